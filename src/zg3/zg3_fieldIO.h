// Single big-endian fields of the ZG3/ZG4 formats through the stream reader and writer,
// chosen by the field's C++ type; each call transfers the whole value or fails.
#pragma once

#include <cstdint>
#include <cstring>

#include "support/kx_ioStreamReader.h"

namespace Kestrimond {

// Moves fixed-size numbers between memory and a big-endian stream. Overload resolution on the
// variable's type picks the field width, so changing the declared type of a variable passed to
// zg3Read or zg3Write also changes how many bytes are transferred. Where the width is a run-time
// value, zg3ReadWidth and zg3WriteWidth select the field from a byte count and hold the value in
// 64 bits. Failure is reported through the bool result, which lets callers chain fields with ||
// and stop at the first that fails.
inline bool zg3Read(KXIOStreamReader<true>& r, uint8_t& v) { return r.readUint8(v); }
inline bool zg3Read(KXIOStreamReader<true>& r, int8_t& v) { return r.readInt8(v); }
inline bool zg3Read(KXIOStreamReader<true>& r, uint16_t& v) { return r.readUint16(v); }
inline bool zg3Read(KXIOStreamReader<true>& r, int16_t& v) { return r.readInt16(v); }
inline bool zg3Read(KXIOStreamReader<true>& r, uint32_t& v) { return r.readUint32(v); }
inline bool zg3Read(KXIOStreamReader<true>& r, int32_t& v) { return r.readInt32(v); }
inline bool zg3Read(KXIOStreamReader<true>& r, uint64_t& v) { return r.readUint64(v); }
inline bool zg3Read(KXIOStreamReader<true>& r, int64_t& v) { return r.readInt64(v); }
inline bool zg3Read(KXIOStreamReader<true>& r, double& v) { return r.readDouble(v); }
// 32-bit IEEE floats travel as their bit pattern.
inline bool zg3Read(KXIOStreamReader<true>& r, float& v) {
  // v is assigned after the full 32 bits have arrived, so a failed read leaves it as it was.
  // memcpy keeps the bits without a numeric conversion: 0x3F800000 becomes 1.0f, not
  // 1065353216.0f.
  uint32_t bits = 0;
  if (!r.readUint32(bits)) return false;
  std::memcpy(&v, &bits, sizeof v);
  return true;
}

inline bool zg3Write(KXIOStreamWriter<true>& w, uint8_t v) { return w.writeUint8(v); }
inline bool zg3Write(KXIOStreamWriter<true>& w, int8_t v) { return w.writeInt8(v); }
inline bool zg3Write(KXIOStreamWriter<true>& w, uint16_t v) { return w.writeUint16(v); }
inline bool zg3Write(KXIOStreamWriter<true>& w, int16_t v) { return w.writeInt16(v); }
inline bool zg3Write(KXIOStreamWriter<true>& w, uint32_t v) { return w.writeUint32(v); }
inline bool zg3Write(KXIOStreamWriter<true>& w, int32_t v) { return w.writeInt32(v); }
inline bool zg3Write(KXIOStreamWriter<true>& w, uint64_t v) { return w.writeUint64(v); }
inline bool zg3Write(KXIOStreamWriter<true>& w, int64_t v) { return w.writeInt64(v); }
inline bool zg3Write(KXIOStreamWriter<true>& w, double v) { return w.writeDouble(v); }
inline bool zg3Write(KXIOStreamWriter<true>& w, float v) {
  uint32_t bits = 0;
  std::memcpy(&bits, &v, sizeof bits);
  return w.writeUint32(bits);
}

// An unsigned field of 0, 1, 2, 4 or 8 bytes, widened.
inline bool zg3ReadWidth(KXIOStreamReader<true>& r, uint32_t width, uint64_t& value) {
  // Width 0 consumes nothing and yields 0, while a width outside the list, such as 3, fails
  // without touching the stream.
  switch (width) {
    case 0: value = 0; return true;
    case 1: { uint8_t v; if (!r.readUint8(v)) return false; value = v; return true; }
    case 2: { uint16_t v; if (!r.readUint16(v)) return false; value = v; return true; }
    case 4: { uint32_t v; if (!r.readUint32(v)) return false; value = v; return true; }
    case 8: return r.readUint64(value);
    default: return false;
  }
}

// The value is cut to the low bytes of the field, so the caller must pick a width that holds it:
// 0x1234 with width 1 stores 0x34.
inline bool zg3WriteWidth(KXIOStreamWriter<true>& w, uint32_t width, uint64_t value) {
  switch (width) {
    case 0: return true;
    case 1: return w.writeUint8(uint8_t(value));
    case 2: return w.writeUint16(uint16_t(value));
    case 4: return w.writeUint32(uint32_t(value));
    case 8: return w.writeUint64(value);
    default: return false;
  }
}

}  // namespace Kestrimond
