// In-memory metadata boxes of JP2/JPX files (XML, UUID, label, number list,
// association, and a raw copy of boxes from a stream). Each reads itself from an open
// input box and writes itself, with its exact length, on a stream or inside a parent.
#pragma once

#include <cstdint>

#include "j2k/j2k_boxReader.h"
#include "j2k/j2k_boxWriter.h"
#include "support/kx_ioStreamInf.h"
#include "support/kx_list.h"
#include "support/kx_status.h"

namespace Kestrimond {

class J2KFamilySource;

enum JPXBoxType : int32_t {
  JPX_BOX_XML = 1,
  JPX_BOX_UUID = 2,
  JPX_BOX_LABEL = 3,
  JPX_BOX_NLIST = 4,
  JPX_BOX_ASSOC = 5,
  JPX_BOX_RAW = 6,
};

class JPXBox {
public:
  virtual ~JPXBox() = default;
  virtual JPXBoxType getType() const = 0;
  // Writes the box on target when given, else inside parent. 0 or a status.
  virtual KX_STATUS write(KXIOStreamInf* target, J2KOutputBox* parent) const = 0;
  virtual KX_STATUS read(J2KInputBox* box) = 0;
  // The whole box as write() produces it (header included); for a raw box, what its
  // stream holds from the current position. 0 when it cannot be told.
  virtual uint64_t getBoxLength() const = 0;

  // Opens the output box for content of that length on target or inside parent.
  static KX_STATUS openOutput(J2KOutputBox& out, KXIOStreamInf* target, J2KOutputBox* parent, uint32_t type,
                              uint64_t contentLength);

protected:
  JPXBox() = default;
};

class JPXBoxXML : public JPXBox {
public:
  JPXBoxXML() = default;
  ~JPXBoxXML() override;
  JPXBoxXML(const JPXBoxXML&) = delete;
  JPXBoxXML& operator=(const JPXBoxXML&) = delete;
  JPXBoxType getType() const override { return JPX_BOX_XML; }
  KX_STATUS write(KXIOStreamInf* target, J2KOutputBox* parent) const override;
  KX_STATUS read(J2KInputBox* box) override;
  uint64_t getBoxLength() const override { return J2KOutputBox::boxLength(m_length); }

  // Copies; throws KXUtilException(8) when memory runs out.
  void setXML(const uint8_t* bytes, uint32_t length);
  void setXML(const char* text);
  void getXML(const uint8_t*& bytes, uint32_t& length) const {
    bytes = m_bytes;
    length = m_length;
  }

private:
  uint8_t* m_bytes = nullptr;
  uint32_t m_length = 0;
};

class JPXBoxUUID : public JPXBox {
public:
  JPXBoxUUID() = default;
  ~JPXBoxUUID() override;
  JPXBoxUUID(const JPXBoxUUID&) = delete;
  JPXBoxUUID& operator=(const JPXBoxUUID&) = delete;
  JPXBoxType getType() const override { return JPX_BOX_UUID; }
  KX_STATUS write(KXIOStreamInf* target, J2KOutputBox* parent) const override;
  // 50910 for a box shorter than its 16-byte identifier.
  KX_STATUS read(J2KInputBox* box) override;
  uint64_t getBoxLength() const override { return J2KOutputBox::boxLength(16 + uint64_t(m_length)); }

  void setData(const uint8_t identifier[16], const uint8_t* data, uint32_t length);
  void getData(const uint8_t*& identifier, const uint8_t*& data, uint32_t& length) const {
    identifier = m_id;
    data = m_data;
    length = m_length;
  }

private:
  uint8_t m_id[16] = {};
  uint8_t* m_data = nullptr;
  uint32_t m_length = 0;
};

class JPXBoxLabel : public JPXBox {
public:
  JPXBoxLabel() = default;
  ~JPXBoxLabel() override;
  JPXBoxLabel(const JPXBoxLabel&) = delete;
  JPXBoxLabel& operator=(const JPXBoxLabel&) = delete;
  JPXBoxType getType() const override { return JPX_BOX_LABEL; }
  KX_STATUS write(KXIOStreamInf* target, J2KOutputBox* parent) const override;
  KX_STATUS read(J2KInputBox* box) override;
  uint64_t getBoxLength() const override { return J2KOutputBox::boxLength(m_length); }

  void setLabel(const char* text);
  // NUL-terminated; null before a label is set.
  const char* getLabel() const { return m_text; }

private:
  char* m_text = nullptr;
  uint32_t m_length = 0;  // without the NUL
};

class JPXBoxNList : public JPXBox {
public:
  JPXBoxType getType() const override { return JPX_BOX_NLIST; }
  KX_STATUS write(KXIOStreamInf* target, J2KOutputBox* parent) const override;
  KX_STATUS read(J2KInputBox* box) override;
  uint64_t getBoxLength() const override { return J2KOutputBox::boxLength(4 * uint64_t(m_numbers.getCount())); }

  KX_STATUS addNumber(uint32_t value) { return m_numbers.pushBack(value); }
  uint32_t getNumNumbers() const { return m_numbers.getCount(); }
  uint32_t getNumber(uint32_t index) const { return m_numbers[index]; }

private:
  KXList<uint32_t> m_numbers;
};

class JPXBoxAssoc : public JPXBox {
public:
  JPXBoxAssoc() = default;
  ~JPXBoxAssoc() override;
  JPXBoxAssoc(const JPXBoxAssoc&) = delete;
  JPXBoxAssoc& operator=(const JPXBoxAssoc&) = delete;
  JPXBoxType getType() const override { return JPX_BOX_ASSOC; }
  // Nothing is written without a first box.
  KX_STATUS write(KXIOStreamInf* target, J2KOutputBox* parent) const override;
  // 6: associations are built by the metadata walk (jpxReadMetaBox).
  KX_STATUS read(J2KInputBox*) override { return KX_STS_UnreachableCode; }
  uint64_t getBoxLength() const override;

  // Takes the box over (deleting a previous first box).
  void setFirst(JPXBox* box);
  const JPXBox* getFirst() const { return m_first; }
  // Takes the box over; on failure (8) the box is deleted.
  KX_STATUS addAssoc(JPXBox* box);
  uint32_t getNumAssoc() const { return m_others.getCount(); }
  const JPXBox* getAssoc(uint32_t index) const { return m_others[index]; }

private:
  uint64_t contentLength() const;

  JPXBox* m_first = nullptr;
  KXList<JPXBox*> m_others;
};

class JPXBoxRaw : public JPXBox {
public:
  JPXBoxType getType() const override { return JPX_BOX_RAW; }
  // Copies the boxes of the stream from its position (the first only by default),
  // each with its type and contents. 50905 for a malformed header or contents that
  // end before their length; a stream error as the stream reports it.
  KX_STATUS write(KXIOStreamInf* target, J2KOutputBox* parent) const override;
  KX_STATUS read(J2KInputBox*) override { return KX_STS_UnreachableCode; }
  uint64_t getBoxLength() const override;

  void setData(KXIOStreamInf* stream, bool firstBoxOnly = true) {
    m_stream = stream;
    m_firstBoxOnly = firstBoxOnly;
  }

private:
  KXIOStreamInf* m_stream = nullptr;
  bool m_firstBoxOnly = true;
};

// The metadata object of an open input box: an association (built from its sub-boxes),
// label, number list, uuid or XML box; null for any other type. 0 or a status.
KX_STATUS jpxReadMetaBox(J2KInputBox& box, JPXBox*& object);
// Every top-level metadata box of the file after the signature, in file order,
// appended to list (which owns them: free with jpxFreeMetaBoxes).
KX_STATUS jpxSetupMetaBoxes(J2KFamilySource& family, KXList<JPXBox*>& list);
void jpxFreeMetaBoxes(KXList<JPXBox*>& list);

}  // namespace Kestrimond
