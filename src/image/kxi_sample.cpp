/*
 * Holds one numeric value whose type is chosen at run time, and converts, compares and stores it.
 * The value lives in raw bytes, and typed access copies it in or out with memcpy, which avoids
 * aliasing trouble. Double is the common exchange form: a switch on the data type picks the
 * matching store or load, and the helpers for a type's limits build on that. Comparing two samples
 * for the smaller or larger value works in the native type instead.
 */
#include "image/kxi_sample.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "image/kxi_status.h"
#include "image/kxi_utils.h"

namespace Kestrimond {

namespace {

// A non-negative integral double below 2^64 as an unsigned 64-bit integer.
uint64_t toUint64(double v) {
  // This is 2^63. A value from here up is converted without its top bit, which is then added back:
  // 2^63 + 2048 is reduced to 2048 and gets 2^63 added again.
  const double two63 = 9223372036854775808.0;
  if (v >= two63) return static_cast<uint64_t>(v - two63) + (uint64_t{1} << 63);
  return static_cast<uint64_t>(v);
}

// The low 64 bits of trunc(v) as two's complement, defined for every finite v:
// fmod is exact, so values beyond the 64-bit range still give their true low bits.
// NaN and infinities have no low bits; they give 0.
uint64_t lowBitsOfTruncated(double v) {
  if (!std::isfinite(v)) return 0;
  const double t = std::fmod(std::trunc(v), 18446744073709551616.0);  // |t| < 2^64, exact
  // fmod keeps the sign of its first argument, so negative values are negated in unsigned
  // arithmetic: -1.5 truncates to -1 and gives 2^64 - 1, the two's complement pattern of -1.
  if (t < 0) return uint64_t{0} - toUint64(-t);
  return toUint64(t);
}

template <class T>
bool lessIn(const void* a, const void* b) {
  T x, y;
  std::memcpy(&x, a, sizeof(T));
  std::memcpy(&y, b, sizeof(T));
  // False when either operand is NaN, which the minimum and maximum tracking below relies on.
  return x < y;
}

// Whether the value at a is smaller than the one at b, compared in type.
bool valueLess(KXIDataType type, const void* a, const void* b) {
  switch (type) {
    case KXI_DATATYPE_UINT8: return lessIn<uint8_t>(a, b);
    case KXI_DATATYPE_SINT8: return lessIn<int8_t>(a, b);
    case KXI_DATATYPE_UINT16: return lessIn<uint16_t>(a, b);
    case KXI_DATATYPE_SINT16: return lessIn<int16_t>(a, b);
    case KXI_DATATYPE_UINT32: return lessIn<uint32_t>(a, b);
    case KXI_DATATYPE_SINT32: return lessIn<int32_t>(a, b);
    case KXI_DATATYPE_FLOAT32: return lessIn<float>(a, b);
    case KXI_DATATYPE_FLOAT64: return lessIn<double>(a, b);
    default: return false;
  }
}

bool isNaNValue(KXIDataType type, const void* value) {
  if (type == KXI_DATATYPE_FLOAT32) {
    float f;
    std::memcpy(&f, value, sizeof f);
    return std::isnan(f);
  }
  if (type == KXI_DATATYPE_FLOAT64) {
    double d;
    std::memcpy(&d, value, sizeof d);
    return std::isnan(d);
  }
  return false;
}

}  // namespace

// Without a type the sample has zero bytes, so setValueFromDouble and the setters for the type's
// limits leave it unchanged.
KXISample::KXISample()
    : m_sourceBand(0xFFFF), m_dataType(KXI_DATATYPE_INVALID), m_color(KXI_COLOR_INVALID), m_numBytes(0), m_precision(0) {
  std::memset(m_value, 0, sizeof m_value);
}

KXISample::KXISample(unsigned short sourceBand, KXIColor color, KXIDataType type, const void* value)
    : m_sourceBand(sourceBand), m_dataType(type), m_color(color), m_numBytes(KXIUtils::getNumBytes(type)) {
  // Full precision is the starting point, for example 16 bits for a two-byte type. The value is
  // cleared before the copy, so bytes beyond the type's size are zero.
  m_precision = 8 * m_numBytes;
  std::memset(m_value, 0, sizeof m_value);
  if (value) std::memcpy(m_value, value, m_numBytes);
}

KXISample::KXISample(const KXISample& other)
    : m_sourceBand(other.m_sourceBand),
      m_dataType(other.m_dataType),
      m_color(other.m_color),
      m_numBytes(other.m_numBytes),
      m_precision(other.m_precision) {
  std::memcpy(m_value, other.m_value, sizeof m_value);
}

KXISample::~KXISample() = default;

KXISample& KXISample::operator=(const KXISample& other) {
  m_sourceBand = other.m_sourceBand;
  m_dataType = other.m_dataType;
  m_color = other.m_color;
  m_numBytes = other.m_numBytes;
  m_precision = other.m_precision;
  // memmove permits source and target to be the same bytes, so self-assignment is harmless.
  std::memmove(m_value, other.m_value, sizeof m_value);
  return *this;
}

void KXISample::setPrecision(uint32_t bits) {
  if (bits == 0) bits = 1;
  // For a two-byte type, 12 stays 12 and 40 becomes 16. A type without bytes ends at 0, whatever
  // was asked for.
  m_precision = bits < 8 * m_numBytes ? bits : 8 * m_numBytes;
}

// The pointer may lead into this sample's own value, since getValueAddr hands that out; memmove
// copes with the overlap. Null leaves the value as it is.
void KXISample::setValueAddr(const void* value) {
  if (value) std::memmove(m_value, value, m_numBytes);
}

// T must fit the 8 value bytes. Nothing consults the data type here: storing a uint8_t in a wider
// sample replaces its first byte and keeps the others.
template <class T>
void KXISample::store(T v) {
  std::memcpy(m_value, &v, sizeof v);
}

template <class T>
T KXISample::load() const {
  T v;
  std::memcpy(&v, m_value, sizeof v);
  return v;
}

void KXISample::setValueUint8(uint8_t v) { store(v); }
void KXISample::setValueSint8(int8_t v) { store(v); }
void KXISample::setValueUint16(uint16_t v) { store(v); }
void KXISample::setValueSint16(int16_t v) { store(v); }
void KXISample::setValueUint32(uint32_t v) { store(v); }
void KXISample::setValueSint32(int32_t v) { store(v); }
void KXISample::setValueFloat32(float v) { store(v); }
void KXISample::setValueFloat64(double v) { store(v); }
uint8_t KXISample::getValueUint8() const { return load<uint8_t>(); }
int8_t KXISample::getValueSint8() const { return load<int8_t>(); }
uint16_t KXISample::getValueUint16() const { return load<uint16_t>(); }
int16_t KXISample::getValueSint16() const { return load<int16_t>(); }
uint32_t KXISample::getValueUint32() const { return load<uint32_t>(); }
int32_t KXISample::getValueSint32() const { return load<int32_t>(); }
float KXISample::getValueFloat32() const { return load<float>(); }
double KXISample::getValueFloat64() const { return load<double>(); }

void KXISample::setValueFromDouble(double v) {
  // Integer targets: a direct double-to-integer conversion is undefined outside the
  // target's range, so the wrap-around goes through the exact low 64 bits.
  const uint64_t bits = lowBitsOfTruncated(v);
  // With 300 (0x12C) a UINT8 sample keeps 0x2C, which is 44; -1 becomes 255 in UINT8 and stays -1
  // in SINT8. Signed targets go through the unsigned type of the same width, so the bit pattern is
  // cut first and reinterpreted afterwards.
  switch (m_dataType) {
    case KXI_DATATYPE_UINT8: store(static_cast<uint8_t>(bits)); break;
    case KXI_DATATYPE_SINT8: store(static_cast<int8_t>(static_cast<uint8_t>(bits))); break;
    case KXI_DATATYPE_UINT16: store(static_cast<uint16_t>(bits)); break;
    case KXI_DATATYPE_SINT16: store(static_cast<int16_t>(static_cast<uint16_t>(bits))); break;
    case KXI_DATATYPE_UINT32: store(static_cast<uint32_t>(bits)); break;
    case KXI_DATATYPE_SINT32: store(static_cast<int32_t>(static_cast<uint32_t>(bits))); break;
    case KXI_DATATYPE_FLOAT32: store(static_cast<float>(v)); break;
    case KXI_DATATYPE_FLOAT64: store(v); break;
    default: break;
  }
}

// The integer types here have at most 32 bits and fit a double exactly, so no precision is lost on
// the way out.
double KXISample::getValueAsDouble() const {
  switch (m_dataType) {
    case KXI_DATATYPE_UINT8: return load<uint8_t>();
    case KXI_DATATYPE_SINT8: return load<int8_t>();
    case KXI_DATATYPE_UINT16: return load<uint16_t>();
    case KXI_DATATYPE_SINT16: return load<int16_t>();
    case KXI_DATATYPE_UINT32: return load<uint32_t>();
    case KXI_DATATYPE_SINT32: return load<int32_t>();
    case KXI_DATATYPE_FLOAT32: return load<float>();
    case KXI_DATATYPE_FLOAT64: return load<double>();
    default: return std::numeric_limits<double>::quiet_NaN();
  }
}

// A NaN value compares unequal and gives false, as does a type without bytes, which has no limits
// to compare with.
bool KXISample::isValueMin() const {
  if (m_numBytes == 0) return false;
  return getValueAsDouble() == KXIUtils::getMinValue(m_dataType);
}

bool KXISample::isValueMax() const {
  if (m_numBytes == 0) return false;
  return getValueAsDouble() == KXIUtils::getMaxValue(m_dataType);
}

void KXISample::setValueToMin() {
  if (m_numBytes == 0) return;
  setValueFromDouble(KXIUtils::getMinValue(m_dataType));
}

void KXISample::setValueToMax() {
  if (m_numBytes == 0) return;
  setValueFromDouble(KXIUtils::getMaxValue(m_dataType));
}

// A NaN held here stays, while a NaN in other is not smaller and is ignored. Both values are read
// in this sample's type, so other has to have the same type for a meaningful result.
void KXISample::setValueToMin(const KXISample& other) {
  if (isNaNValue(m_dataType, m_value)) return;
  if (valueLess(m_dataType, other.m_value, m_value)) std::memmove(m_value, other.m_value, sizeof m_value);
}

// The mirror of setValueToMin with the operands exchanged. Equal values cause no copy.
void KXISample::setValueToMax(const KXISample& other) {
  if (isNaNValue(m_dataType, m_value)) return;
  if (valueLess(m_dataType, m_value, other.m_value)) std::memmove(m_value, other.m_value, sizeof m_value);
}

// The data type is tested first, so a sample that differs in both reports the type. Source band,
// precision and value do not count.
KX_STATUS KXISample::checkImpedance(const KXISample& other) const {
  if (m_dataType != other.m_dataType) return KX_STS_DatatypeImpedanceMismatch;
  if (m_color != other.m_color) return KX_STS_ColorspaceImpedanceMismatch;
  return KX_STS_Success;
}

// Values are compared as bytes, not as numbers: 0.0 and -0.0 differ, and a NaN equals another with
// the same bits. The cap of 8 keeps memcmp inside the value array.
bool KXISample::operator==(const KXISample& other) const {
  return m_sourceBand == other.m_sourceBand && m_color == other.m_color && m_dataType == other.m_dataType &&
         m_precision == other.m_precision && m_numBytes == other.m_numBytes &&
         std::memcmp(m_value, other.m_value, m_numBytes <= 8 ? m_numBytes : 8) == 0;
}

}  // namespace Kestrimond
