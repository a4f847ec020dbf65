// Base of the readers that hand a whole single-block segment to one inner reader of
// another format and forward every request to it.
#pragma once

#include "image/kxi_rc.h"
#include "nitf/ImageReader.h"

namespace Kestrimond {
class J2KImageReader;
}

namespace Kestrimond::Nitf {

class SimpleReader : public ImageReader {
public:
  KX_STATUS getDimsAtMag(double mag, uint32_t& width, uint32_t& height) const override;

protected:
  // openStream: the inner reader expects the data stream open before each request.
  explicit SimpleReader(bool openStream) : ImageReader(true), m_openStream(openStream) {}
  ~SimpleReader() override;
  KX_STATUS decodeBegin(const KXIPixel& pixel, const KXIScene& scene) override;
  KX_STATUS decodeStrip(KXISceneBuffer& buffer, const KXIScene& scene) override;
  KX_STATUS decodeEnd() override;

  RC<KXIImageStage> m_inner;

private:
  void openDataStream();
  bool m_openStream;
};

class RawSimpleReader : public SimpleReader {
public:
  static RawSimpleReader* create();
  KX_STATUS initialize(KXIOStreamInf* dataStream, NITFReaderManager* manager, const ImageSegment* segment,
                       bool useWorldFile);

protected:
  RawSimpleReader() : SimpleReader(true) {}
};

class JpegSimpleReader : public SimpleReader {
public:
  static JpegSimpleReader* create();
  KX_STATUS initialize(KXIOStreamInf* dataStream, NITFReaderManager* manager, const ImageSegment* segment,
                       bool useWorldFile);

protected:
  JpegSimpleReader() : SimpleReader(true) {}
};

// JPEG 2000 segments, blocked or not: the blocks are the codestream's tiles.
class Jp2SimpleReader : public SimpleReader {
public:
  static Jp2SimpleReader* create();
  // Kept (not copied) for initialize.
  KX_STATUS setTileMaskList(const uint32_t* tiles, uint32_t count) override;
  KX_STATUS initialize(KXIOStreamInf* dataStream, NITFReaderManager* manager, const ImageSegment* segment,
                       bool useWorldFile);

protected:
  Jp2SimpleReader() : SimpleReader(false) {}

private:
  const uint32_t* m_tiles = nullptr;
  uint32_t m_numTiles = 0;
};

}  // namespace Kestrimond::Nitf
