/*
 * Builds, reads and writes the tagged geo box: a 16-byte header, a run of typed chunks and a
 * 6-byte end record. MDBox owns its chunks and looks them up by type, while each chunk owns its
 * data and converts itself to and from bytes. For writing, chunks are added, GetMDBoxLen gives the
 * buffer size and WriteMDBox fills it. For reading, ReadMDBox walks the records and has a new
 * chunk object parse each known one, after which the getters return the first chunk of their type.
 */
#include "j2k/MDBox.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "j2k/j2k_support.h"
#include "support/kx_utilException.h"

namespace Kestrimond {

const uint8_t verMajor = 1;
const uint8_t verMinor = 4;
const uint8_t buildNo = 7;
// In the numbering of IsZBQFeatureSet this sets feature 1 alone, the lowest bit of the first byte.
const uint8_t ZBQEncoderFeaturesFlags[8] = {0x01, 0, 0, 0, 0, 0, 0, 0};

const uint8_t GeoMDChunk::ZBQ_UUID[16] = {0x96, 0xa9, 0xf1, 0xf1, 0xdc, 0x98, 0x40, 0x2d,
                                          0xa7, 0xae, 0xd6, 0x8e, 0x34, 0x45, 0x18, 0x09};
const uint8_t GeoMDChunk::GeoTIFF_UUID[16] = {0xb1, 0x4b, 0xf8, 0xbd, 0x08, 0x3d, 0x4b, 0x43,
                                              0xa5, 0xae, 0x8c, 0xd7, 0xd5, 0xa6, 0xce, 0x03};

namespace {

constexpr uint32_t kHeaderLength = 16;
constexpr uint32_t kOldHeaderLength = 32;  // version 1.0.50
// Packed as in SetVersionNo, giving 0x1032.
constexpr uint16_t kOldVersion = (1 << 12) | (0 << 8) | 50;

uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24); }
void putLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    p[i] = uint8_t(v >> (8 * i));
}
// Gathers the bytes from the highest down, so the result does not depend on the byte order of the
// machine. The value 1.0 is stored as 00 00 00 00 00 00 F0 3F.
double leDouble(const uint8_t* p) {
  uint64_t bits = 0;
  for (int i = 7; i >= 0; --i)
    bits = (bits << 8) | p[i];
  double value;
  std::memcpy(&value, &bits, 8);
  return value;
}
void putLeDouble(uint8_t* p, double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, 8);
  for (int i = 0; i < 8; ++i)
    p[i] = uint8_t(bits >> (8 * i));
}

}  // namespace

// ---- chunks

MDChunk::~MDChunk() { delete[] m_data; }

// The copy is made before the old data is freed, so running out of memory leaves the chunk's data
// as it was. A length of zero stores a null pointer.
bool MDChunk::setData(const uint8_t* data, uint32_t length) {
  uint8_t* copy = nullptr;
  if (length) {
    copy = new (std::nothrow) uint8_t[length];
    if (!copy)
      return false;
    std::memcpy(copy, data, length);
  }
  delete[] m_data;
  m_data = copy;
  m_length = length;
  return true;
}

bool MDChunk::SerialIn(const uint8_t* bytes, uint32_t length) {
  if (length < 6)
    return false;
  uint32_t dataLength = le32(bytes + 2);
  // Subtracting from the checked length cannot wrap, whereas adding 6 to a huge dataLength could.
  // With length 54, a dataLength of 48 fits and 49 is refused.
  if (dataLength > length - 6 || !acceptsLength(dataLength))
    return false;
  m_type = bytes[0];
  m_flag = bytes[1];
  return setData(bytes + 6, dataLength);
}

// Does not check for room: the buffer must hold 6 + getLength() bytes. The type is cut to its low
// byte.
bool MDChunk::SerialOut(uint8_t* bytes, uint32_t& length) const {
  bytes[0] = uint8_t(m_type);
  bytes[1] = m_flag;
  putLe32(bytes + 2, m_length);
  if (m_length)
    std::memcpy(bytes + 6, m_data, m_length);
  length = 6 + m_length;
  return true;
}

// Starts with 48 zero bytes, so getValues has data to read even before SerialIn fills the chunk.
GeoMDChunk::GeoMDChunk(int type) : MDChunk(type, 1) {
  uint8_t zeros[48] = {};
  if (!setData(zeros, 48))
    throw KXUtilException(KX_STS_OutOfMemory);
}

// The stored order differs from the parameter order: xres, xrot, yrot, yres, x, y, eight bytes
// each. getValues relies on the same offsets.
GeoMDChunk::GeoMDChunk(int type, double x, double y, double xres, double yres, double xrot, double yrot)
    : MDChunk(type, 1) {
  uint8_t values[48];
  putLeDouble(values, xres);
  putLeDouble(values + 8, xrot);
  putLeDouble(values + 16, yrot);
  putLeDouble(values + 24, yres);
  putLeDouble(values + 32, x);
  putLeDouble(values + 40, y);
  if (!setData(values, 48))
    throw KXUtilException(KX_STS_OutOfMemory);
}

// Reads fixed offsets without a check, so the chunk must hold 48 bytes; the constructors and
// acceptsLength see to that.
void GeoMDChunk::getValues(double& xres, double& yres, double& xrot, double& yrot, double& x, double& y) const {
  xres = leDouble(m_data);
  xrot = leDouble(m_data + 8);
  yrot = leDouble(m_data + 16);
  yres = leDouble(m_data + 24);
  x = leDouble(m_data + 32);
  y = leDouble(m_data + 40);
}

UserMDChunk::UserMDChunk(int type, const char* path) : MDChunk(type, 0) {
  std::FILE* file = path ? std::fopen(path, "rb") : nullptr;
  if (!file)
    throw KXUtilException(KX_STS_J2KInternalError1);
  // Stays -1 when the seek to the end fails, so the test below covers both that and a failing
  // ftell.
  long size = -1;
  if (std::fseek(file, 0, SEEK_END) == 0)
    size = std::ftell(file);
  if (size < 0 || size > long(UINT32_MAX) || std::fseek(file, 0, SEEK_SET) != 0) {
    std::fclose(file);
    throw KXUtilException(KX_STS_J2KInternalError2);
  }
  uint8_t* data = size ? new (std::nothrow) uint8_t[size_t(size)] : nullptr;
  if (size && !data) {
    std::fclose(file);
    throw KXUtilException(KX_STS_OutOfMemory);
  }
  size_t got = size ? std::fread(data, 1, size_t(size), file) : 0;
  std::fclose(file);
  if (got != size_t(size)) {
    // The buffer is not yet in m_data, so the base destructor would not free it when this throws.
    delete[] data;
    throw KXUtilException(KX_STS_J2KInternalError2);
  }
  m_data = data;
  m_length = uint32_t(size);
}

CmdLineMDChunk::CmdLineMDChunk(int type, const char* text) : MDChunk(type, 0) {
  size_t length = text ? std::strlen(text) : 0;
  // Leaves room for the NUL, so length + 1 still fits in 32 bits.
  if (length >= UINT32_MAX)
    throw KXUtilException(KX_STS_OutOfMemory);
  uint8_t* data = new (std::nothrow) uint8_t[length + 1];
  if (!data)
    throw KXUtilException(KX_STS_OutOfMemory);
  if (length)
    std::memcpy(data, text, length);
  data[length] = 0;
  m_data = data;
  // The stored length counts the NUL: "abc" gives 4 bytes, and a null or empty text gives 1.
  m_length = uint32_t(length + 1);
}

GeoTiffMDBox::GeoTiffMDBox(const uint8_t* bytes, uint32_t length) {
  if (length) {
    m_data = new (std::nothrow) uint8_t[length];
    if (!m_data)
      throw KXUtilException(KX_STS_OutOfMemory);
    std::memcpy(m_data, bytes, length);
  }
  m_length = length;
}

GeoTiffMDBox::~GeoTiffMDBox() { delete[] m_data; }

// ---- box

MDBox::MDBox() = default;

// The argument is not used; it only selects the constructor that sets the feature flags, which the
// default constructor leaves clear.
MDBox::MDBox(int) { SetZBQFeatures(); }

MDBox::MDBox(GeoMDChunk* chunk) {
  SetZBQFeatures();
  AddMDChunk(chunk);
}

MDBox::~MDBox() {
  for (uint32_t i = 0; i < m_chunks.getCount(); ++i)
    delete m_chunks[i];
}

void MDBox::SetVersionNo(uint8_t major, uint8_t minor, uint8_t build) {
  // Four bits each for major and minor, eight for build: 1, 4, 7 becomes 0x1407. Higher bits of
  // major and minor are dropped, so a major of 16 is stored as 0.
  m_version = uint16_t(((major & 0x0f) << 12) | ((minor & 0x0f) << 8) | build);
}

void MDBox::GetVersionNo(uint8_t& major, uint8_t& minor, uint8_t& build) const {
  major = uint8_t(m_version >> 12);
  minor = uint8_t((m_version >> 8) & 0x0f);
  build = uint8_t(m_version & 0xff);
}

void MDBox::GetCurrentVersionNo(uint8_t& major, uint8_t& minor, uint8_t& build) {
  major = verMajor;
  minor = verMinor;
  build = buildNo;
}

void MDBox::SetZBQFeatures() { std::memcpy(m_features, ZBQEncoderFeaturesFlags, 8); }

bool MDBox::IsZBQFeatureSet(int n) const {
  if (n < 1 || n > 64)
    return false;
  // Features count from 1 and fill each byte from its lowest bit: feature 10 is bit 1 of byte 1.
  return (m_features[(n - 1) / 8] >> ((n - 1) % 8)) & 1;
}

bool MDBox::UnsetZBQFeature(int n) {
  // This test also rejects numbers out of range, so the index below stays inside the 8 bytes.
  if (!IsZBQFeatureSet(n))
    return false;
  m_features[(n - 1) / 8] &= uint8_t(~(1u << ((n - 1) % 8)));
  return true;
}

// A null chunk is ignored. When appending fails the chunk is deleted before the throw, so the
// caller must not delete it in either case.
void MDBox::AddMDChunk(MDChunk* chunk) {
  if (chunk && m_chunks.pushBack(chunk) != KX_STS_Success) {
    delete chunk;
    throw KXUtilException(KX_STS_OutOfMemory);
  }
}

// Removes the first chunk of the type only; a later one of the same type then becomes the one the
// getters find.
void MDBox::DelMDChunk(int type) {
  for (uint32_t i = 0; i < m_chunks.getCount(); ++i)
    if (m_chunks[i]->getType() == type) {
      delete m_chunks[i];
      m_chunks.removeAt(i);
      return;
    }
}

const MDChunk* MDBox::firstOfType(int type) const {
  for (uint32_t i = 0; i < m_chunks.getCount(); ++i)
    if (m_chunks[i]->getType() == type)
      return m_chunks[i];
  return nullptr;
}

bool MDBox::HasGeoMDChunk() const { return firstOfType(0) != nullptr; }

bool MDBox::GetGeoData(double& xres, double& yres, double& xrot, double& yrot, double& x, double& y) const {
  const MDChunk* chunk = firstOfType(0);
  // Chunks of type 0 are made only as geo chunks, with exactly 48 bytes.
  if (!chunk || chunk->getLength() != 48)
    return false;
  static_cast<const GeoMDChunk*>(chunk)->getValues(xres, yres, xrot, yrot, x, y);
  return true;
}

// Unit steps without rotation, yres being negative as in a north-up image.
void MDBox::GetDefaultGeoData(double& xres, double& yres, double& xrot, double& yrot, double& x, double& y) {
  xres = 1;
  yres = -1;
  xrot = 0;
  yrot = 0;
  x = 0.5;
  y = 0.5;
}

// The pointer is lent: it is valid only while the chunk stays in the box with its data unchanged.
// Without such a chunk the outputs are left untouched.
bool MDBox::chunkData(int type, uint32_t& length, const uint8_t*& data) const {
  const MDChunk* chunk = firstOfType(type);
  if (!chunk)
    return false;
  length = chunk->getLength();
  data = chunk->getData();
  return true;
}

bool MDBox::GetUserMetadata(uint32_t& length, const uint8_t*& data) const { return chunkData(1, length, data); }

bool MDBox::GetCmdLineMetadata(uint32_t& length, const uint8_t*& data) const { return chunkData(2, length, data); }

uint32_t MDBox::GetMDBoxLen() const {
  // The 16-byte header and the 6-byte end record. One geo chunk adds 6 + 48, giving 76. The sum is
  // kept in 64 bits and capped, so it cannot wrap to a small size.
  uint64_t length = 22;
  for (uint32_t i = 0; i < m_chunks.getCount(); ++i)
    length += 6 + uint64_t(m_chunks[i]->getLength());
  return length > UINT32_MAX ? UINT32_MAX : uint32_t(length);
}

bool MDBox::WriteMDBox(uint8_t* bytes, uint32_t& length) const {
  length = 0;
  if (m_chunks.getCount() > 255)
    return false;
  std::memcpy(bytes, "ZBQG", 4);
  bytes[4] = uint8_t(m_version);
  bytes[5] = uint8_t(m_version >> 8);
  std::memcpy(bytes + 6, m_features, 8);
  bytes[14] = uint8_t(m_chunks.getCount());
  bytes[15] = m_boxFlag;
  uint32_t position = kHeaderLength;
  for (uint32_t i = 0; i < m_chunks.getCount(); ++i) {
    uint32_t written = 0;
    m_chunks[i]->SerialOut(bytes + position, written);
    position += written;
  }
  // The end record has the shape of a chunk header with type 0xFF and no data. It is not included
  // in the chunk count.
  const uint8_t end[6] = {0xFF, 0, 0, 0, 0, 0};
  std::memcpy(bytes + position, end, 6);
  length = position + 6;
  return true;
}

// Chunks are appended to those the box already has, and those read before a malformed record stay
// in the list.
uint32_t MDBox::ReadMDBox(const uint8_t* bytes, uint32_t length) {
  if (!bytes || length < 4 || std::memcmp(bytes, "ZBQG", 4) != 0)
    return 0xFFFFFFFFu;
  if (length < kHeaderLength)
    return 2;
  m_version = uint16_t(bytes[4] | (bytes[5] << 8));
  std::memcpy(m_features, bytes + 6, 8);
  uint32_t position = kHeaderLength;
  uint32_t count = bytes[14];
  m_boxFlag = bytes[15];
  // The old layout has a 32-byte header with the count and box flag in its last two bytes, so the
  // values taken from bytes 14 and 15 are replaced.
  if (m_version == kOldVersion) {
    if (length < kOldHeaderLength)
      return 2;
    count = bytes[30];
    m_boxFlag = bytes[31];
    position = kOldHeaderLength;
  }
  uint32_t result = 0;
  for (uint32_t i = 0; i < count; ++i) {
    // Position never passes length, because the header and each record were checked first, so this
    // subtraction cannot wrap.
    if (length - position < 6)
      return 2;
    uint32_t dataLength = le32(bytes + position + 2);
    if (dataLength > length - position - 6)
      return 2;
    uint8_t type = bytes[position];
    // After the first unknown type no more chunks are stored, but the walk goes on so that a bad
    // length is still reported as 2.
    if (result == 0 && type <= 2) {
      MDChunk* chunk = nullptr;
      try {
        chunk = type == 0   ? static_cast<MDChunk*>(new GeoMDChunk(0))
                : type == 1 ? static_cast<MDChunk*>(new UserMDChunk(1))
                            : static_cast<MDChunk*>(new CmdLineMDChunk(2));
      } catch (...) {
        return 0xFFFFFFFFu;
      }
      if (!chunk)
        return 0xFFFFFFFFu;
      // A refused chunk is not kept: its zeroed data would read as values.
      if (!chunk->SerialIn(bytes + position, 6 + dataLength)) {
        delete chunk;
        return 2;
      }
      if (m_chunks.pushBack(chunk) != KX_STS_Success) {
        delete chunk;
        return 0xFFFFFFFFu;
      }
    } else {
      // The layout of an unknown chunk says nothing about those after it.
      result = 1;
    }
    position += 6 + dataLength;
  }
  // Exactly the end record must remain; its contents are not compared. With one geo chunk, 76 - 16
  // - 54 leaves 6.
  if (length - position != 6)
    return 2;
  return result;
}

}  // namespace Kestrimond
