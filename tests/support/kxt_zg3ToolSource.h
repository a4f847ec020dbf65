// The image side of a decoder tool over an image description alone: sizes and
// projections from the description, no crop, no background or no-data pixel, and an
// optional plain geo-referencing (upper left 500, 900; pixels 2 by 3).
#pragma once

#include <string>

#include "zg3/zg3_decoderTool.h"
#include "zg3/zg3_imageInfo.h"
#include "zg3/zg3_types.h"

namespace kxt {

class ZG3InfoSource : public Kestrimond::ZG3DecoderToolSource {
public:
  explicit ZG3InfoSource(const Kestrimond::ZG3ImageInfo& info, std::string name = "synth.zbl")
      : m_info(info), m_name(std::move(name)) {}

  const Kestrimond::ZG3ImageInfo& getImageInfo() const override { return m_info; }
  uint32_t getNumLevels() const override { return m_info.numLevels; }
  Kestrimond::KX_STATUS getDimsAtLevel(int level, int32_t& w, int32_t& h) const override {
    const int32_t dims[2] = {m_info.width, int32_t(m_info.height)};
    int32_t out[2] = {0, 0};
    const Kestrimond::KX_STATUS s = Kestrimond::ZG3Projectors::projectImageDims(dims, level, out);
    w = out[0];
    h = out[1];
    return s;
  }
  Kestrimond::KX_STATUS projectToScale(const Kestrimond::ZG3Rect& rect, int level,
                                       Kestrimond::ZG3Rect& out) const override {
    Kestrimond::ZG3Projectors::projectRect(rect, level, out);
    return 0;
  }
  const Kestrimond::KXIPixel* getBackgroundPixel() const override { return nullptr; }
  const Kestrimond::KXIPixel* getNoDataPixel() const override { return nullptr; }
  bool hasGeoData() const override { return geo; }
  double getGeoXUL() const override { return geo ? 500.0 : 0.0; }
  double getGeoYUL() const override { return geo ? 900.0 : 0.0; }
  double getGeoXResolution() const override { return geo ? 2.0 : 1.0; }
  double getGeoYResolution() const override { return geo ? 3.0 : 1.0; }
  const char* getSourceName() const override { return m_name.c_str(); }

  bool geo = false;

private:
  const Kestrimond::ZG3ImageInfo& m_info;
  std::string m_name;
};

}  // namespace kxt
