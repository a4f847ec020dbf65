// One band's sample description: source band, data type, colour, precision and one
// value held in the type's native host representation at the start of 8 value bytes.
#pragma once

#include <cstdint>

#include "image/kxi_colorSpace.h"
#include "image/kxi_dataType.h"
#include "support/kx_status.h"

namespace Kestrimond {

class KXISample {
public:
  KXISample();
  // value may be null; otherwise its first getNumBytes(type) bytes are copied.
  KXISample(unsigned short sourceBand, KXIColor color, KXIDataType type, const void* value);
  KXISample(const KXISample& other);
  virtual ~KXISample();
  virtual KXISample& operator=(const KXISample& other);

  unsigned short getSourceBandIndex() const { return m_sourceBand; }
  KXIDataType getDataType() const { return m_dataType; }
  KXIColor getColor() const { return m_color; }
  uint32_t getNumBytes() const { return m_numBytes; }
  uint32_t getPrecision() const { return m_precision; }
  // 0 counts as 1; never more than 8 bits per byte of the type.
  void setPrecision(uint32_t bits);

  const void* getValueAddr() const { return m_value; }
  void* getValueAddr() { return m_value; }
  void setValueAddr(const void* value);

  // Raw typed access: the bytes are stored or read as given, whatever the data type.
  void setValueUint8(uint8_t v);
  void setValueSint8(int8_t v);
  void setValueUint16(uint16_t v);
  void setValueSint16(int16_t v);
  void setValueUint32(uint32_t v);
  void setValueSint32(int32_t v);
  void setValueFloat32(float v);
  void setValueFloat64(double v);
  uint8_t getValueUint8() const;
  int8_t getValueSint8() const;
  uint16_t getValueUint16() const;
  int16_t getValueSint16() const;
  uint32_t getValueUint32() const;
  int32_t getValueSint32() const;
  float getValueFloat32() const;
  double getValueFloat64() const;

  // Integer types keep the low bits of v truncated toward zero (wrap-around, no
  // clamping); NaN and infinities store 0. Floats round or store v.
  void setValueFromDouble(double v);
  // A quiet NaN for an invalid type.
  double getValueAsDouble() const;

  bool isValueMin() const;
  bool isValueMax() const;
  void setValueToMin();
  void setValueToMax();
  // Keep the smaller (larger) value, compared in this sample's type.
  void setValueToMin(const KXISample& other);
  void setValueToMax(const KXISample& other);

  // 50016 when the data types differ, else 50017 when the colours differ.
  KX_STATUS checkImpedance(const KXISample& other) const;

  bool operator==(const KXISample& other) const;
  bool operator!=(const KXISample& other) const { return !(*this == other); }

private:
  template <class T>
  void store(T v);
  template <class T>
  T load() const;

  unsigned short m_sourceBand;
  KXIDataType m_dataType;
  KXIColor m_color;
  uint32_t m_numBytes;
  uint32_t m_precision;
  alignas(8) unsigned char m_value[8];
};

}  // namespace Kestrimond
