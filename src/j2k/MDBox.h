// The payload of the system's geo box ("ZBQG"): a small header and a list of chunks,
// the first normally the six numbers of the affine geo-referencing. Multi-byte numbers
// are little-endian. Reading never looks outside the given length.
#pragma once

#include <cstdint>

#include "support/kx_list.h"

namespace Kestrimond {

extern const uint8_t verMajor;
extern const uint8_t verMinor;
extern const uint8_t buildNo;
extern const uint8_t ZBQEncoderFeaturesFlags[8];

class MDChunk {
public:
  virtual ~MDChunk();
  MDChunk(const MDChunk&) = delete;
  MDChunk& operator=(const MDChunk&) = delete;

  // Reads type, flag, data length and data from a chunk of `length` bytes; false when
  // the chunk does not fit, the data is refused, or memory runs out.
  virtual bool SerialIn(const uint8_t* bytes, uint32_t length);
  // Writes the 6 header bytes and the data; length is set to the bytes written.
  virtual bool SerialOut(uint8_t* bytes, uint32_t& length) const;
  virtual bool display(uint8_t*, uint32_t&) const { return true; }

  int getType() const { return m_type; }
  uint8_t getFlag() const { return m_flag; }
  const uint8_t* getData() const { return m_data; }
  uint32_t getLength() const { return m_length; }

protected:
  MDChunk(int type, uint8_t flag) : m_type(type), m_flag(flag) {}
  // Replaces the data by a copy; false when memory runs out.
  bool setData(const uint8_t* data, uint32_t length);
  virtual bool acceptsLength(uint32_t) const { return true; }

  int m_type;
  uint8_t m_flag;
  uint8_t* m_data = nullptr;
  uint32_t m_length = 0;
};

class GeoMDChunk : public MDChunk {
public:
  static const uint8_t ZBQ_UUID[16];
  static const uint8_t GeoTIFF_UUID[16];

  explicit GeoMDChunk(int type);
  GeoMDChunk(int type, double x, double y, double xres, double yres, double xrot, double yrot);
  void getValues(double& xres, double& yres, double& xrot, double& yrot, double& x, double& y) const;

protected:
  bool acceptsLength(uint32_t length) const override { return length == 48; }
};

class UserMDChunk : public MDChunk {
public:
  explicit UserMDChunk(int type) : MDChunk(type, 0) {}
  // The whole file: throws KXUtilException 50980 when it cannot be opened, 50981 when
  // it reads short, 8 when memory runs out.
  UserMDChunk(int type, const char* path);
};

class CmdLineMDChunk : public MDChunk {
public:
  explicit CmdLineMDChunk(int type) : MDChunk(type, 0) {}
  // The text and its NUL.
  CmdLineMDChunk(int type, const char* text);
};

class OpSysMDChunk : public MDChunk {
public:
  explicit OpSysMDChunk(int type) : MDChunk(type, 0) {}
};

class GeoTiffMDBox {
public:
  // An owned copy; throws KXUtilException(8) when memory runs out.
  GeoTiffMDBox(const uint8_t* bytes, uint32_t length);
  ~GeoTiffMDBox();
  GeoTiffMDBox(const GeoTiffMDBox&) = delete;
  GeoTiffMDBox& operator=(const GeoTiffMDBox&) = delete;
  const uint8_t* getData() const { return m_data; }
  uint32_t getLength() const { return m_length; }

private:
  uint8_t* m_data = nullptr;
  uint32_t m_length = 0;
};

class MDBox {
public:
  MDBox();
  explicit MDBox(int);
  explicit MDBox(GeoMDChunk* chunk);
  ~MDBox();
  MDBox(const MDBox&) = delete;
  MDBox& operator=(const MDBox&) = delete;

  void SetVersionNo(uint8_t major, uint8_t minor, uint8_t build);
  void GetVersionNo(uint8_t& major, uint8_t& minor, uint8_t& build) const;
  static void GetCurrentVersionNo(uint8_t& major, uint8_t& minor, uint8_t& build);

  void SetZBQFeatures();
  // Clears feature n (from 1); false for n < 1, beyond the 64 features, or not set.
  bool UnsetZBQFeature(int n);
  bool IsZBQFeatureSet(int n) const;
  const uint8_t* GetFeatureFlags() const { return m_features; }
  uint8_t GetBoxFlag() const { return m_boxFlag; }

  // Takes the chunk over (deleted with the box, also when appending fails).
  void AddMDChunk(MDChunk* chunk);
  void DelMDChunk(int type);
  uint32_t GetNumMDChunks() const { return m_chunks.getCount(); }
  const MDChunk* GetMDChunk(uint32_t index) const { return m_chunks[index]; }
  bool HasGeoMDChunk() const;
  bool GetGeoData(double& xres, double& yres, double& xrot, double& yrot, double& x, double& y) const;
  static void GetDefaultGeoData(double& xres, double& yres, double& xrot, double& yrot, double& x, double& y);
  bool GetUserMetadata(uint32_t& length, const uint8_t*& data) const;
  bool GetCmdLineMetadata(uint32_t& length, const uint8_t*& data) const;

  uint32_t GetMDBoxLen() const;
  // Writes GetMDBoxLen() bytes; false when the box holds more than 255 chunks (the
  // count is one byte).
  bool WriteMDBox(uint8_t* bytes, uint32_t& length) const;
  // 0: read whole; 1: a chunk of unknown type (and all after it) skipped; 2: malformed;
  // 0xFFFFFFFF: no "ZBQG" tag, or memory ran out.
  uint32_t ReadMDBox(const uint8_t* bytes, uint32_t length);

private:
  const MDChunk* firstOfType(int type) const;
  bool chunkData(int type, uint32_t& length, const uint8_t*& data) const;

  uint16_t m_version = 0;
  uint8_t m_features[8] = {};
  uint8_t m_boxFlag = 0;
  KXList<MDChunk*> m_chunks;
};

}  // namespace Kestrimond
