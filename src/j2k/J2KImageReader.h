// A whole JPEG 2000 stream or file as one image stage: the reader of its first
// codestream, behind a filter that owns the byte source and keeps the manager. This is
// the way to open a codestream held in a window of another file (a KXIOSubStream over
// an image segment, say) as an image stage.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "image/kxi_imageFilter.h"
#include "image/kxi_rc.h"
#include "j2k/JPCReader.h"

namespace Kestrimond {

class Jpeg2000ReaderManager;
class Jpeg2000ReaderStreamSource;
class KXFileSpec;
class KXIOStreamInf;

class J2KImageReader : public KXIImageFilter {
public:
  static J2KImageReader* create();

  // Before initialize: the list is kept (pointer only) until the manager copies it.
  KX_STATUS setTileMaskList(const uint32_t* tiles, uint32_t count);
  // The stream stays the caller's; no world file is looked for.
  KX_STATUS initialize(KXIOStreamInf* stream, bool persistent, float rate, bool useWorldFile);
  KX_STATUS initialize(const KXFileSpec& file, bool persistent, float rate, bool useWorldFile);

  JPCReader* getReader() const { return m_reader.get(); }
  Jpeg2000ReaderManager* getManager() const { return m_manager.get(); }
  Jpeg2000ReaderStreamSource* getReaderSouce() const { return m_source.get(); }

  uint16_t getParameter_Layers() const { return m_reader->getParameter_Layers(); }
  uint16_t getParameter_MinLayers() const { return m_reader->getParameter_MinLayers(); }
  uint16_t getParameter_MaxLayers() const { return m_reader->getParameter_MaxLayers(); }
  uint16_t getParameter_DefaultLayers() const { return m_reader->getParameter_DefaultLayers(); }
  KX_STATUS setParameter_Layers(uint16_t layers) { return m_reader->setParameter_Layers(layers); }
  uint8_t getParameter_Precision() const { return m_reader->getParameter_Precision(); }
  uint8_t getParameter_MinPrecision() const { return m_reader->getParameter_MinPrecision(); }
  uint8_t getParameter_MaxPrecision() const { return m_reader->getParameter_MaxPrecision(); }
  uint8_t getParameter_DefaultPrecision() const { return m_reader->getParameter_DefaultPrecision(); }
  KX_STATUS setParameter_Precision(uint8_t precision) { return m_reader->setParameter_Precision(precision); }
  void getParameter_TileSize(uint32_t& width, uint32_t& height) const {
    m_reader->getParameter_TileSize(width, height);
  }
  J2KProgressionOrder getParameter_ProgressionOrder() const { return m_reader->getParameter_ProgressionOrder(); }
  void getParameter_CodeblockSize(uint32_t& width, uint32_t& height) const {
    m_reader->getParameter_CodeblockSize(width, height);
  }
  bool getParameter_Wavelet97() const { return m_reader->getParameter_Wavelet97(); }
  bool getParameter_UsingYCbCr() const { return m_reader->getParameter_UsingYCbCr(); }
  uint8_t getNumLevels() const { return m_reader->getLevels(); }
  KX_STATUS writeProfile(const KXFileSpec& file) const { return m_reader->writeProfile(file); }
  KX_STATUS readMetadataBox(const uint8_t uuid[16], KXIOStreamInf& stream);

  uint32_t getModifications(const KXIScene& scene) const override;
  int64_t getEncodingCost(const KXIScene& scene) const override;

protected:
  J2KImageReader();
  ~J2KImageReader() override;

private:
  KX_STATUS open(bool persistent, float rate);

  std::unique_ptr<Jpeg2000ReaderStreamSource> m_source;
  RC<Jpeg2000ReaderManager> m_manager;
  RC<JPCReader> m_reader;
  const uint32_t* m_maskedTiles = nullptr;
  uint32_t m_numMaskedTiles = 0;
};

}  // namespace Kestrimond
