// Test-side writer of whole ZG3/ZG4 files from synthesised images: header, classical
// metadata, georeference and planeset packets (and optionally a contents packet) go
// through the production packet and plane writers; the planes are those of the
// production subblock encoder. Several images make a composite file.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kxt_zg3Synth.h"
#include "support/kxi_metadataDatabase.h"
#include "zg3/zg3_georef.h"
#include "zg3/zg3_imageInfo.h"
#include "zg3/zg3_types.h"

namespace Kestrimond {
class KXIOStreamInf;
}

namespace kxt {

struct ZG3SynthFileImage {
  // Not owned; must outlive the write.
  const ZG3SynthImage* image = nullptr;
  // Planes from this one on are dropped (the lossy variant); 32 keeps them all.
  uint8_t keepPlanes = 32;
  // Planeset order: 1 pipe order, 5 subband by subband.
  uint32_t order = 1;
  // Planeset style: 0 interleaved, 2 data-first.
  uint32_t style = 0;
  // Every plane record carries its 16-bit value.
  bool optimizable = false;
  // The classical metadata packet (subtype 1) when set.
  std::shared_ptr<const Kestrimond::KXIMetadataDatabase> metadata;
  // The georeference packet (subtype 3) when set.
  std::shared_ptr<const Kestrimond::ZG3GeorefData> georef;
  // When set, the image is written cropped as a rewriter writes it: the header carries
  // the crop and only what the crop needs is coded (zg3EncodeCroppedPlanes); the file's
  // coefficients are then zg3CroppedCoefficients (whole planes kept only).
  std::optional<ZG3SynthCrop> crop;
  // When set, the image is locked with this password: a security packet carries an
  // image lock (one key) and every plane is enciphered by the production lock as it is
  // written. The planes and coefficients the file reports stay the plain ones.
  std::optional<std::string> lockPassword;
  // Unknown packets (type id 0, kept by readers as raw bytes), written after the image's metadata;
  // each entry is one packet's body.
  std::vector<std::vector<uint8_t>> unknownPackets;
};

enum class ZG3SynthContents {
  None,
  // Version 0.0: the overview image number only.
  Plain,
  // Version 1.0: the overview image number and the index of every packet header; the
  // file is then written through the packet database.
  Indexed,
};

struct ZG3SynthFileSpec {
  // 3.4.0.'a' makes a ZG4 file, any earlier known version a ZG3 file.
  Kestrimond::ZG3Version version = Kestrimond::ZG3Version::getZG4Version();
  // Image i of the file is images[i].
  std::vector<ZG3SynthFileImage> images;
  ZG3SynthContents contents = ZG3SynthContents::None;
  uint32_t overviewImage = 0xFFFFFFFF;
};

struct ZG3SynthFile {
  std::vector<uint8_t> bytes;
  // Per image: the header's image information (planeset order and style filled in),
  // the planes that were written and [band][subband] the coefficients that they decode
  // to without midpoint reconstruction.
  std::vector<std::unique_ptr<Kestrimond::ZG3ImageInfo>> infos;
  std::vector<ZG3SynthPlanes> planes;
  std::vector<std::vector<std::vector<ZG3Grid>>> coefficients;
};

// Throws std::runtime_error when a writer fails (with its status) and
// std::invalid_argument for a description that no valid file holds.
ZG3SynthFile zg3WriteFile(const ZG3SynthFileSpec& spec);

// The same bytes written to a file; throws std::runtime_error when it cannot be written.
ZG3SynthFile zg3WriteFile(const ZG3SynthFileSpec& spec, const std::string& path);

// A composite image: the whole image cut into tiles (row-major, the last row and
// column narrower where the size does not divide), each tile an image of the file with
// its georeference on the common grid, and, last, an overview image: the whole image's
// low-pass band at overviewLevel (clamped to the sample type's range) with pixels
// 2^overviewLevel times as large. Tiles get the whole image's level count or as many as
// their size allows.
struct ZG3SynthComposite {
  // images[0 .. tiles - 1] the tiles, images.back() the overview.
  std::vector<std::unique_ptr<ZG3SynthImage>> images;
  // Upper-left pixel of each tile in the whole image.
  std::vector<std::pair<uint32_t, uint32_t>> origins;
  // Entries point into images; contents indexed, overview the last image.
  ZG3SynthFileSpec spec;
};

ZG3SynthComposite zg3MakeComposite(const ZG3SynthImageSpec& whole, const std::vector<ZG3Grid>& samples,
                                   uint32_t tileWidth, uint32_t tileHeight, uint8_t overviewLevel, double xUL,
                                   double yUL, double pixelSize);

// Makes the overview image the file's first image (image 0) instead of its last; the
// tiles keep their order after it. images and origins are unchanged.
void zg3PutOverviewFirst(ZG3SynthComposite& composite);

// A georeference record for an image of that size: upper-left corner, square pixels,
// north up.
std::shared_ptr<Kestrimond::ZG3GeorefData> zg3MakeGeoref(uint32_t width, uint32_t height, double xUL, double yUL,
                                                         double pixelSize);

// The body of a classical metadata packet for the database (production writer).
std::vector<uint8_t> zg3ClassicalMetadataBytes(const Kestrimond::KXIMetadataDatabase& database);

}  // namespace kxt
