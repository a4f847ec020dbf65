// Editing the metadata packets of a ZG3/ZG4 file without touching its image data: the
// descriptors the source holds (old list), those the result will hold (new list) and the
// pending add, copy, modify and remove actions, run against a copied packet database or
// one descriptor at a time against a packet writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "support/kx_ioStreamInf.h"
#include "zg3/zg3_db.h"
#include "zg3/zg3_list.h"
#include "zg3/zg3_packetDB.h"
#include "zg3/zg3_types.h"

namespace Kestrimond {

class ZG3Container;
class ZG3PacketWriter;

// Writes the body of a new metadata packet.
class ZG3MetadataAdderDelegate {
public:
  virtual ~ZG3MetadataAdderDelegate() = default;
  virtual KX_STATUS invoke(const ZG3MetadataDesc& desc, KXIOStreamInf& out) = 0;
  // True: the bytes written are prefixed with their 32-bit count.
  virtual bool useLength() { return true; }
};

// Turns an old metadata body into a new one.
class ZG3MetadataModifierDelegate {
public:
  virtual ~ZG3MetadataModifierDelegate() = default;
  virtual KX_STATUS invoke(const ZG3MetadataDesc& desc, KXIOStreamInf& in, KXIOStreamInf& out) = 0;
  virtual bool useLength() { return true; }
};

// Copies the rest of its own stream.
class CopierDelegate : public ZG3MetadataAdderDelegate {
public:
  explicit CopierDelegate(KXIOStreamInf* stream) : stream(stream) {}
  KX_STATUS invoke(const ZG3MetadataDesc& desc, KXIOStreamInf& out) override;

private:
  std::unique_ptr<KXIOStreamInf> stream;
};

class ZG3MetadataInternalAdderDelegate : public DBIndirectStreamDelegate {
public:
  ZG3MetadataInternalAdderDelegate(const ZG3MetadataDesc& desc, ZG3MetadataAdderDelegate* adder, bool ownsAdder)
      : desc(desc), adder(adder), ownsAdder(ownsAdder) {}
  ~ZG3MetadataInternalAdderDelegate() override;
  KX_STATUS invoke(KXIOStreamInf& out) override;

private:
  ZG3MetadataDesc desc;
  ZG3MetadataAdderDelegate* adder;
  bool ownsAdder;
};

class ZG3MetadataInternalModifierDelegate : public DBIndirectStreamDelegate {
public:
  ZG3MetadataInternalModifierDelegate(const ZG3MetadataDesc& desc, ZG3MetadataModifierDelegate* modifier,
                                      bool ownsModifier, KXIOStreamInf* input, bool ownsInput)
      : desc(desc), modifier(modifier), ownsModifier(ownsModifier), input(input), ownsInput(ownsInput) {}
  ~ZG3MetadataInternalModifierDelegate() override;
  KX_STATUS invoke(KXIOStreamInf& out) override;

private:
  ZG3MetadataDesc desc;
  ZG3MetadataModifierDelegate* modifier;
  bool ownsModifier;
  KXIOStreamInf* input;
  bool ownsInput;
};

// The allocation pair handed to the memory streams of metadata editing.
void* mynew(size_t size);
void mydelete(void* p);

class ZG3MetadataSupport {
public:
  class Action {
  public:
    enum Kind { ADD = 1, COPY = 2, MODIFY = 3, REMOVE = 4 };
    Action(Kind kind, const ZG3MetadataDesc& desc, ZG3MetadataSupport& support)
        : kind(kind), desc(desc), support(&support) {}
    virtual ~Action() = default;
    virtual KX_STATUS doAction(ZG3PacketDB* db) = 0;
    virtual KX_STATUS doAction(ZG3PacketWriter& writer) = 0;

    Kind kind;
    ZG3MetadataDesc desc;
    ZG3MetadataSupport* support;
  };

  explicit ZG3MetadataSupport(const ZG3Container* container);
  ~ZG3MetadataSupport();
  ZG3MetadataSupport(const ZG3MetadataSupport&) = delete;
  ZG3MetadataSupport& operator=(const ZG3MetadataSupport&) = delete;

  KX_STATUS initialize();

  const ZG3List<ZG3MetadataDesc>& getOldList() const { return oldList; }
  const ZG3List<ZG3MetadataDesc>& getNewList() const { return newList; }
  bool containedInOldList(const ZG3MetadataDesc& desc) const { return oldList.contains(desc); }
  bool containedInNewList(const ZG3MetadataDesc& desc) const { return newList.contains(desc); }
  size_t getNumPendingActions() const { return actions.size(); }
  const ZG3List<Action*>& getActions() const { return actions; }

  KX_STATUS requestAdd(const ZG3MetadataDesc& desc, ZG3MetadataAdderDelegate& adder);
  KX_STATUS requestRemove(const ZG3MetadataDesc& desc);
  KX_STATUS requestModify(const ZG3MetadataDesc& desc, ZG3MetadataModifierDelegate& modifier);
  KX_STATUS requestCopy(const ZG3MetadataDesc& desc);
  KX_STATUS requestCopyImage(uint32_t imageNumber);
  KX_STATUS requestCopyAll(bool listOnly);

  KX_STATUS execute(ZG3PacketDB* db);
  KX_STATUS execute(ZG3PacketWriter& writer);
  KX_STATUS execute(const ZG3MetadataDesc& desc, ZG3PacketWriter& writer);

  // Writes the body bytes of the source's packet, without the count, to out.
  KX_STATUS extract(const ZG3MetadataDesc& desc, KXIOStreamInf& out) const;

  static ZG3PacketType packetTypeOf(const ZG3MetadataDesc& desc);

private:
  KX_STATUS appendAction(Action* action);
  void dropFirstPendingAction(const ZG3MetadataDesc& desc);

  ZG3List<Action*> actions;
  const ZG3Container* container;
  ZG3List<ZG3MetadataDesc> oldList;
  ZG3List<ZG3MetadataDesc> newList;
};

}  // namespace Kestrimond
