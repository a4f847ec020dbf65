// USGS digital orthophoto quadrangles: 8-bit gray or RGB pixels behind a keyword or a
// fixed-field text header. The image is either the whole raster or the bounding box of
// the quadrangle (pixels outside it filled); the image is also the mask source that
// says which pixels lie inside the quadrangle. Header sizes are checked against the
// file before use, and no extraction reads outside the raster.
#pragma once

#include <cstdint>

#include "image/kxi_maskSource.h"
#include "readers/OldImageReader.h"

namespace Kestrimond {

class KXIOStreamInf;

class DOQImage : public Image, public KXIMaskSource {
public:
  DOQImage() = default;
  ~DOQImage() override;

  KX_STATUS initialize(const KXFileSpec& spec, bool clip);
  void setClipValue(uint8_t value) {
    m_fillOutside = true;
    m_fillValue = value;
  }

  void pixelExtract(const ImageRect& rect, uint8_t* buffer) override;
  void getMetadata(KXIMetadataDatabase& db) override;
  void dispose() override { release(); }

  KX_STATUS getMask(const KXIScene& scene, KXIMask& mask) override;
  KX_STATUS getArea(const KXIScene& scene, double& area) override;
  KX_STATUS getBBoxScene(const KXIScene& scene, KXIScene& bbox) const override;
  const char* getName() const override;
  const char* getLayer() const override { return nullptr; }

  // First and last box column of box row r inside the quadrangle (may lie outside
  // the box).
  void getQuadSpan(int32_t r, int32_t& first, int32_t& last) const;

  int16_t getPCSCode() const { return m_pcs; }
  uint16_t getDatum() const { return m_datum; }
  uint16_t getUnits() const { return m_units; }
  uint16_t getCoordinateSystem() const { return m_coordSys; }
  int32_t getZone() const { return m_zone; }
  bool isClipped() const { return m_clip; }
  int32_t getBoxColumn() const { return m_boxCol; }
  int32_t getBoxRow() const { return m_boxRow; }
  uint32_t getSamples() const { return m_samples; }
  int32_t getLines() const { return m_lines; }
  const char* getQuadrangleName() const { return m_quadName; }
  const char* getQuadrant() const { return m_quadrant; }
  const char* getState(int i) const { return m_states[i]; }
  const char* getNation(int i) const { return m_nations[i]; }

  // EPSG projected-system code of a state-plane zone code; throws the zone's status.
  static int16_t spcsCode(int32_t zone, uint16_t datum);

private:
  class HeaderText;
  void readKeywordHeader();
  void readFixedHeader();
  KX_STATUS computeCodes();
  uint64_t headerBytes() const;

  KXIOStreamInf* m_stream = nullptr;
  double m_xOrigin = 0.0, m_yOrigin = 0.0;
  double m_xRes = 0.0, m_yRes = 0.0;
  double m_neX = 0.0, m_neY = 0.0, m_nwX = 0.0, m_nwY = 0.0;
  double m_seX = 0.0, m_seY = 0.0, m_swX = 0.0, m_swY = 0.0;
  int32_t m_neCol = 0, m_neRow = 0, m_nwCol = 0, m_nwRow = 0;
  int32_t m_seCol = 0, m_seRow = 0, m_swCol = 0, m_swRow = 0;
  uint16_t m_coordSys = 0;
  uint16_t m_datum = 0;
  int16_t m_pcs = 0;
  bool m_clip = false;
  int32_t m_boxWidth = 0, m_boxHeight = 0, m_boxCol = 0, m_boxRow = 0;
  uint32_t m_samples = 0;
  int32_t m_lines = 0;
  int32_t m_zone = 0;
  int32_t m_bandCode = 0;
  uint32_t m_month = 0, m_day = 0, m_year = 0;
  char m_states[4][3] = {};
  char m_nations[2][3] = {};
  char m_quadName[39] = {};
  char m_quadrant[3] = {};
  uint16_t m_units = 0;
  bool m_fillOutside = false;
  uint8_t m_fillValue = 0;
  bool m_keywordHeader = false;
};

class DOQImageReader : public OldImageReader {
public:
  static DOQImageReader* create();
  KX_STATUS initialize(const KXFileSpec& spec, bool clip, bool useWorldFile);
  KXIMaskSource* getMask() const override;

protected:
  DOQImageReader() = default;
};

}  // namespace Kestrimond
