// Base of every format reader: keeps all image properties itself (the full override
// chain), checks requests against its magnification range, selects bands for readers
// whose decoder cannot, and names its source in the status of a failed read.
#pragma once

#include "image/kxi_overrideMixins.h"

namespace Kestrimond {

class KXIImageReader : public KXIReaderChain {
public:
  explicit KXIImageReader(bool supportsBandSelection);
  ~KXIImageReader() override;

  bool supportsBandSelection() const { return m_supportsBandSelection; }

  KX_STATUS getDimsAtMag(double mag, uint32_t& width, uint32_t& height) const override;
  uint32_t getModifications(const KXIScene& scene) const override;
  KX_STATUS readBegin(const KXIPixel& pixel, const KXIScene& scene) override;
  KX_STATUS readStrip(KXISceneBuffer& buffer, const KXIScene& stripScene) override;
  KX_STATUS readEnd() override;
  // Bytes of the scene's pixels over 1024.
  int64_t getEncodingCost(const KXIScene& scene) const override;
  // The scene clipped to the image; false when nothing is left.
  bool getReaderScene(const KXIScene& scene, KXIScene& readerScene) const override;
  KXIMaskSource* getMask() const override { return nullptr; }
  bool getPipelineInfo(KXIPipelineInfo) const override { return false; }

  // Names the source (as a rule the file) in status messages.
  virtual const char* getSourceName() const = 0;

protected:
  // Without a source: an empty metadata database only. With one: copies its
  // properties (not strip height, delegates or selectivity) and its metadata, less
  // the classical records that the properties now represent.
  KX_STATUS init(const KXIImage* source);

  // Derives pixel description, dynamic range, special pixels, lookup table and
  // (optionally) geo-referencing from metadata records, then drops the classical
  // records from the reader's own database.
  KX_STATUS loadMetadataIntoObjects(const KXIMetadataDatabase& db, KXIPixel& pixel,
                                    bool readPixelProps, bool readGeoCoord);

private:
  KX_STATUS withSourceContext(KX_STATUS status) const;

  bool m_supportsBandSelection;
};

}  // namespace Kestrimond
