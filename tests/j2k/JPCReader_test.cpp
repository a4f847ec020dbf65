// The codestream reader through the reader manager over raw codestreams: decodes equal
// OpenJPEG's own decode of the same codestream (scenes, magnifications, band subsets,
// layers, precisions, strip heights, thread counts), and the reader's edge cases.
#include "j2k/JPCReader.h"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include "image/kxi_pixel.h"
#include "image/kxi_scene.h"
#include "image/kxi_sceneBuffer.h"
#include "j2k/J2KImageReader.h"
#include "j2k/Jpeg2000ReaderManager.h"
#include "j2k/Jpeg2000ReaderSource.h"
#include "kxt_j2kFixtures.h"
#include "j2k/j2k_markerReader.h"
#include "support/kx_fileSpec.h"
#include "support/kx_ioFileStream.h"
#include "support/kx_ioStreamUtils.h"
#include "support/kx_ioSubStream.h"
#include "support/kxt_j2kBytes.h"
#include "support/kx_utilStatusData.h"
#include "support/kxi_metadataDatabase.h"
#include "support/kxt_files.h"
#include "support/kxt_tempDir.h"

using namespace Kestrimond;
using namespace kxt;

namespace {

std::string asString(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A codestream file opened as the readers open it: J2KImageReader over the file.
struct OpenedFile {
  // Members are destroyed in reverse order, so the image reader goes before the temporary
  // directory that holds its file.
  TempDir dir;
  RC<J2KImageReader> image;
  KX_STATUS status = 0;

  // Writes the codestream to disk and opens it. The outcome is kept in status and not asserted,
  // because a constructor cannot use ASSERT; each test checks status before it touches the reader.
  OpenedFile(const std::vector<uint8_t>& code, bool persistent = true, const std::vector<uint32_t>* mask = nullptr,
             const char* name = "image.j2c") {
    const std::string path = dir.file(name);
    writeFile(path, asString(code));
    // create() hands over one reference and the assignment to image takes a second, so the release
    // leaves the RC as the sole owner. Releasing before the assignment would drop the last
    // reference.
    J2KImageReader* reader = J2KImageReader::create();
    image = reader;
    reader->release();
    // The tile mask goes in before initialize, so it is already in place when the reader opens the
    // file. A null list skips the call, while an empty list still makes it with a count of 0.
    if (mask != nullptr) image->setTileMaskList(mask->data(), uint32_t(mask->size()));
    status = image->initialize(KXFileSpec(path.c_str()), persistent, -1.0f, false);
  }
  JPCReader& reader() const { return *image->getReader(); }
};

// What the reader must deliver for band k of a decode: the reference sample through the
// sample contract, signed 8-bit bytes less the level offset.
int32_t expectedValue(const J2KEncodeSpec& spec, int32_t reference, unsigned precision) {
  // Up to 8 bits the sample is first taken in unsigned form, and signed data then loses half of
  // the output range. At precision 8, v = 127 gives 127 - 128 = -1, and v = 0 gives -128. At
  // precision 5 the offset is 16. The casts reduce the result to the signed byte that the buffer
  // stores.
  if (spec.precision <= 8) {
    const int32_t v = j2kExpectedSample(reference, spec.precision, spec.isSigned, precision, false);
    return spec.isSigned ? int32_t(int8_t(uint8_t(v - (1 << (precision - 1))))) : v;
  }
  // Above 8 bits no offset is taken off here: the sign is passed on to the sample contract, which
  // delivers the final value.
  return j2kExpectedSample(reference, spec.precision, spec.isSigned, precision, spec.isSigned);
}

// Reads one sample of any of the four integer types widened to int32_t, so that a comparison does
// not depend on the buffer's type. The index steps by the buffer's total column count, and types
// other than the first three are read as signed 16-bit.
int32_t bufferValue(const KXISceneBuffer& buffer, uint16_t band, uint32_t x, uint32_t y) {
  const size_t i = size_t(y) * buffer.getTotalNumCols() + x;
  switch (buffer.getPixelProps().getDataType()) {
    case KXI_DATATYPE_UINT8:
      return static_cast<const uint8_t*>(buffer.getBandData(band))[i];
    case KXI_DATATYPE_SINT8:
      return static_cast<const int8_t*>(buffer.getBandData(band))[i];
    case KXI_DATATYPE_UINT16:
      return static_cast<const uint16_t*>(buffer.getBandData(band))[i];
    default:
      return static_cast<const int16_t*>(buffer.getBandData(band))[i];
  }
}

// One decode request. The scene is given in fractions and the precision as a difference, so that
// the same rows fit codestreams of different sizes and depths.
struct Decode {
  const char* name;
  std::vector<unsigned short> bands;  // empty: all
  unsigned level;
  double fx, fy, fw, fh;  // scene as fractions of the image at that level; fw 0: all
  uint16_t layers;        // 0: all
  int precisionDelta;
  uint32_t stripHeight;
  int threads;
};

// Runs one decode and compares each delivered sample with the reference decode at the same level
// and layer count. A failed ASSERT leaves this helper alone, so the caller goes on with its next
// decode.
void checkDecode(const J2KEncodeSpec& spec, const std::vector<uint8_t>& code, JPCReader& reader, const Decode& d) {
  SCOPED_TRACE(d.name);
  // The cap on TBB's parallelism holds as long as this object lives, so it covers the read below
  // and ends on return.
  tbb::global_control threads(tbb::global_control::max_allowed_parallelism, size_t(d.threads));
  // Each level halves the image, so level 2 is magnification 0.25, which a double holds exactly.
  const double mag = std::ldexp(1.0, -int(d.level));
  uint32_t w = 0, h = 0;
  ASSERT_EQ(reader.getDimsAtMag(mag, w, h), 0u);
  // Rounding down keeps the crop inside the image: at w = 33, fx 0.2 and fw 0.6 give x = 6 and sw
  // = 19, ending at 25. The minimum of 1 keeps a tiny level from giving an empty scene. The choice
  // for the height also hangs on fw, so fw 0 runs both sides to the image's edge.
  const uint32_t x = uint32_t(d.fx * w), y = uint32_t(d.fy * h);
  const uint32_t sw = d.fw > 0 ? std::max<uint32_t>(1, uint32_t(d.fw * w)) : w - x;
  const uint32_t sh = d.fw > 0 ? std::max<uint32_t>(1, uint32_t(d.fh * h)) : h - y;
  const uint16_t layers = d.layers ? d.layers : reader.getParameter_MaxLayers();
  // The reader is shared by all decodes of a codestream, so each one sets its own layer count and
  // precision and depends on nothing left by the one before.
  ASSERT_EQ(reader.setParameter_Layers(layers), 0u);
  const unsigned precision = unsigned(int(spec.precision) + d.precisionDelta);
  ASSERT_EQ(reader.setParameter_Precision(uint8_t(precision)), 0u);
  std::vector<unsigned short> bands = d.bands;
  if (bands.empty()) {
    for (unsigned short b = 0; b < spec.components; ++b) bands.push_back(b);
  }
  // The pixel is built after the precision is set, from the properties the reader then reports.
  // Its bands follow the order of the request, so buffer band k holds image band bands[k], also
  // when a band is repeated.
  const KXIPixel pixel(reader.getPixelProps(), bands.data(), uint16_t(bands.size()));
  KXISceneBuffer buffer(pixel, sw, sh);
  ASSERT_EQ(reader.setStripHeight(d.stripHeight), 0u);
  ASSERT_EQ(reader.read(KXIScene(x, y, sw, sh, mag), buffer), 0u) << getLastStatusString(0);
  // The reference is the whole image at this level, so a crop is compared by adding x and y to the
  // buffer's position.
  const std::vector<ZG3Grid> reference = j2kReferenceDecode(code, d.level, layers);
  for (uint16_t k = 0; k < bands.size(); ++k) {
    // The reference planes are in codestream component order, so the requested band goes through
    // the reader's band-to-component table first.
    const ZG3Grid& plane = reference[reader.getBandComponents()[bands[k]]];
    for (uint32_t row = 0; row < sh; ++row) {
      for (uint32_t col = 0; col < sw; ++col) {
        ASSERT_EQ(bufferValue(buffer, k, col, row), expectedValue(spec, plane.at(x + col, y + row), precision))
            << "band " << bands[k] << " at " << col << "," << row;
      }
    }
  }
  ASSERT_EQ(reader.setParameter_Precision(spec.precision), 0u);
}

}  // namespace

TEST(JPCReader, DecodesEqualOpenJPEGOverCodestreamTable) {
  for (const CodestreamCase& c : j2kCodestreamTable()) {
    SCOPED_TRACE(c.name);
    const std::vector<ZG3Grid> source = j2kPatternPlanes(c.spec, 21);
    const std::vector<uint8_t> code = j2kEncode(c.spec, source);
    OpenedFile file(code);
    ASSERT_EQ(file.status, 0u);
    JPCReader& reader = file.reader();
    EXPECT_EQ(reader.getWidth(), c.spec.width);
    EXPECT_EQ(reader.getHeight(), c.spec.height);
    EXPECT_EQ(reader.getLevels(), c.spec.levels);
    EXPECT_EQ(reader.getParameter_MaxLayers(), c.spec.layers);
    EXPECT_EQ(reader.getParameter_Wavelet97(), c.spec.irreversible);
    EXPECT_EQ(reader.getParameter_UsingYCbCr(), c.spec.colourTransform);
    // The reader's progression values start at 1 where the spec's start at 0, so order 0 reads
    // back as 1.
    EXPECT_EQ(int(reader.getParameter_ProgressionOrder()), c.spec.order + 1);
    // The deepest level that may be asked for. A small image can stop short of its coded levels,
    // so the level comes from the minimum magnification: 1/16 gives 4. The rounding absorbs any
    // error of the logarithm.
    const unsigned low =
        std::min<unsigned>(c.spec.levels, unsigned(std::lround(-std::log2(reader.getMinMagnification()))));
    const unsigned short last = uint16_t(c.spec.components - 1);
    // The bits that lift the samples to the full width of their storage type: 12-bit data gets +4
    // to reach 16, and 8-bit data gets 0.
    const int up = (c.spec.precision <= 8 ? 8 : 16) - c.spec.precision;
    // The rows vary strip height, threads, level, crop, band order, layers and precision together.
    // With one component, last is 0 and the reversed and repeated lists both become {0, 0}. The
    // row with -3 needs at least 4 bits of precision, since a precision of 0 is refused.
    const Decode decodes[] = {
        {"whole", {}, 0, 0, 0, 0, 0, 0, 0, 64, 1},
        {"whole, one-row strips, 8 threads", {}, 0, 0, 0, 0, 0, 0, 0, 1, 8},
        {"reduced crop, bands reversed", {last, 0}, low, 0.2, 0.3, 0.6, 0.5, 0, 0, 7, 2},
        {"crop, first layer, precision down", {0}, 0, 0.5, 0.1, 0.5, 0.8, 1, -3, 16, 1},
        {"level 1, precision up", {}, std::min(1u, low), 0.1, 0.1, 0.7, 0.7, 0, up, 5, 2},
        {"band repeated", {last, last}, 0, 0.0, 0.5, 1.0, 0.5, 0, 0, 9, 1},
    };
    for (const Decode& d : decodes) checkDecode(c.spec, code, reader, d);
  }
}

// Compares with the encoder's input and not with a second decode, so a fault shared with the
// reference decoder would show as well. The 32 x 32 tiles do not divide 83 x 61: the last column
// of tiles is 19 wide and the last row 29 high.
TEST(JPCReader, LosslessDecodesEqualTheSourceSamples) {
  auto spec = j2kSpec(83, 61, 3, 8, false);
  spec.colourTransform = true;
  spec.tileWidth = 32;
  spec.tileHeight = 32;
  spec.levels = 3;
  const std::vector<ZG3Grid> source = j2kPatternPlanes(spec, 4);
  OpenedFile file(j2kEncode(spec, source));
  ASSERT_EQ(file.status, 0u);
  KXISceneBuffer buffer(file.image->getPixelProps(), 83, 61);
  ASSERT_EQ(file.image->read(KXIScene(0, 0, 83, 61, 1.0), buffer), 0u);
  for (uint16_t b = 0; b < 3; ++b) {
    for (uint32_t y = 0; y < 61; ++y)
      for (uint32_t x = 0; x < 83; ++x) ASSERT_EQ(bufferValue(buffer, b, x, y), source[b].at(x, y));
  }
}

// Checks the smallest magnification offered, the width at a given one, and the refusal of half the
// minimum. No samples are decoded, so the patched level count need not agree with the packets.
TEST(JPCReader, MagnificationRangeAndLevelSizes) {
  struct Case {
    const char* name;
    uint32_t width, height, originX;
    uint8_t levels;
    uint8_t statedLevels;  // the COD's level count as the file states it
    double minMag;
    double mag;
    uint32_t wantWidth;
  };
  // Level widths come from rounding both edges up. With origin 1 and width 4 the columns run from
  // 1 to 5, so level 1 is ceil(5/2) - ceil(1/2) = 3 - 1 = 2 wide. The 512 image at level 4 is 512
  // / 16 = 32.
  const Case cases[] = {
      // OpenJPEG's encoder refuses more levels than the size allows; the header says 5.
      {"20x20 five levels stops at level 1", 20, 20, 0, 4, 5, 0.5, 0.5, 10},
      {"origin 1 width 4 at level 1", 4, 40, 1, 1, 1, 0.5, 0.5, 2},
      {"no levels", 30, 30, 0, 0, 0, 1.0, 1.0, 30},
      {"big image keeps every level", 512, 512, 0, 4, 4, 1.0 / 16, 1.0 / 16, 32},
  };
  for (const Case& c : cases) {
    auto spec = j2kSpec(c.width, c.height, 1, 8, false);
    spec.originX = c.originX;
    spec.levels = c.levels;
    std::vector<uint8_t> code = j2kEncode(spec, j2kPatternPlanes(spec, 1));
    auto stream = memStream(code);
    J2KCodestreamInfo info;
    ASSERT_EQ(J2KMarkerReader::read(*stream, 0, -1, false, info), 0u);
    for (const J2KMarkerSegment& m : info.mainMarkers) {
      // From the start of the marker, the level count follows the marker (2 bytes), the segment
      // length (2), the style (1), the progression (1), the layers (2) and the component transform
      // (1), which makes offset 9. A single byte is overwritten, so no length or later offset
      // changes.
      if (m.marker == J2K_MARKER_COD) code[size_t(m.offset) + 9] = c.statedLevels;  // SPcod's level count
    }
    OpenedFile file(code);
    ASSERT_EQ(file.status, 0u) << c.name;
    EXPECT_EQ(file.reader().getLevels(), c.statedLevels) << c.name;
    EXPECT_DOUBLE_EQ(file.reader().getMinMagnification(), c.minMag) << c.name;
    EXPECT_DOUBLE_EQ(file.reader().getMaxMagnification(), 1.0) << c.name;
    uint32_t w = 0, h = 0;
    ASSERT_EQ(file.reader().getDimsAtMag(c.mag, w, h), 0u) << c.name;
    EXPECT_EQ(w, c.wantWidth) << c.name;
    // Half the minimum magnification is one level too deep, and the call reports that as a status
    // instead of falling back to the smallest level.
    EXPECT_EQ(file.reader().getDimsAtMag(c.minMag / 2, w, h), 50015u) << c.name;
  }
}

// Both ends of each range are tried with the nearest value outside it: precisions 1 to 16 are
// accepted, and layers 1 to 3 for a codestream of three.
TEST(JPCReader, ParameterLimits) {
  auto spec = j2kSpec(40, 40, 1, 12, false);
  spec.layers = 3;
  OpenedFile file(j2kEncode(spec, j2kPatternPlanes(spec, 2)));
  ASSERT_EQ(file.status, 0u);
  JPCReader& reader = file.reader();
  EXPECT_EQ(reader.getPixelProps().getDataType(), KXI_DATATYPE_UINT16);
  EXPECT_EQ(reader.getPixelProps().getSample(0).getPrecision(), 12u);
  struct Case {
    int precision;
    KX_STATUS want;
  };
  for (const Case& c : {Case{16, 0}, Case{17, 50912}, Case{0, 50912}, Case{1, 0}, Case{12, 0}})
    EXPECT_EQ(reader.setParameter_Precision(uint8_t(c.precision)), c.want) << c.precision;
  EXPECT_EQ(reader.getParameter_DefaultPrecision(), 12);
  EXPECT_EQ(reader.getParameter_MaxPrecision(), 16);
  // The struct is reused here and its precision field carries a layer count. A count of 0 is
  // refused and does not stand for all layers.
  for (const Case& c : {Case{0, 50915}, Case{1, 0}, Case{3, 0}, Case{4, 50915}})
    EXPECT_EQ(reader.setParameter_Layers(uint16_t(c.precision)), c.want) << "layers " << c.precision;
}

TEST(JPCReader, SecondDecodeNeedsPersistence) {
  auto spec = j2kSpec(32, 32, 1, 8, false);
  const std::vector<uint8_t> code = j2kEncode(spec, j2kPatternPlanes(spec, 3));
  // The same codestream is opened both ways. The first read succeeds in either mode; without
  // persistence the second one returns 50953, although the scene and the buffer are unchanged.
  for (bool persistent : {true, false}) {
    OpenedFile file(code, persistent);
    ASSERT_EQ(file.status, 0u);
    KXISceneBuffer buffer(file.image->getPixelProps(), 32, 32);
    ASSERT_EQ(file.image->read(KXIScene(0, 0, 32, 32, 1.0), buffer), 0u);
    EXPECT_EQ(file.image->read(KXIScene(0, 0, 32, 32, 1.0), buffer), persistent ? 0u : 50953u);
  }
}

TEST(JPCReader, MaskedTilesOfSignedBytesComeOutLessTheOffset) {
  auto spec = j2kSpec(64, 32, 1, 8, true);
  spec.tileWidth = spec.tileHeight = 16;  // 4 x 2 tiles
  spec.levels = 2;
  const std::vector<uint8_t> code = j2kEncode(spec, j2kPatternPlanes(spec, 8));
  // The samples are signed 8-bit and are read at their own precision, so the reference values
  // compare with the buffer directly.
  const std::vector<int32_t> reference = j2kReferenceDecode(code)[0].values;
  const std::vector<uint32_t> none, all{0, 1, 2, 3, 4, 5, 6, 7}, one{5};
  for (const auto* list : {&none, &all, &one}) {
    OpenedFile file(code, true, list);
    ASSERT_EQ(file.status, 0u);
    KXISceneBuffer buffer(file.image->getPixelProps(), 64, 32);
    ASSERT_EQ(file.image->read(KXIScene(0, 0, 64, 32, 1.0), buffer), 0u);
    for (uint32_t y = 0; y < 32; ++y) {
      for (uint32_t x = 0; x < 64; ++x) {
        // Tiles are numbered along the rows, four to a row. Tile 5 is therefore column 1 of row 1
        // and covers x 16 to 31 and y 16 to 31.
        const bool masked = std::count(list->begin(), list->end(), (y / 16) * 4 + x / 16) != 0;
        // A masked tile is filled with 127 in unsigned terms. Signed bytes are delivered less the
        // offset of 128, so the buffer holds -1.
        ASSERT_EQ(bufferValue(buffer, 0, x, y), masked ? 127 - 128 : reference[y * 64 + x]) << x << "," << y;
      }
    }
  }
}

TEST(JPCReader, TruncatedTileDataDecodesWhatIsThere) {
  ASSERT_EQ(KXUtilStatusData::initialize(), 0u);
  const auto [source, code, ends] = j2kFourTiles();
  ASSERT_EQ(ends.size(), 4u);
  // Cut inside each tile's data: the tiles before the cut come out whole.
  for (uint32_t cutTile = 0; cutTile < 4; ++cutTile) {
    SCOPED_TRACE(cutTile);
    // Stops 40 bytes before the end of this tile's data, so the tile has begun but is incomplete,
    // and the later tiles are absent altogether.
    const size_t cut = size_t(ends[cutTile] - 40);
    OpenedFile file(std::vector<uint8_t>(code.begin(), code.begin() + long(cut)));
    ASSERT_EQ(file.status, 0u) << getLastStatusString(int32_t(file.status));
    KXISceneBuffer buffer(file.image->getPixelProps(), 64, 64);
    ASSERT_EQ(file.image->read(KXIScene(0, 0, 64, 64, 1.0), buffer), 0u) << getLastStatusString(50905);
    // The cut tile and those after it are not compared. With cutTile 0 the check is just that
    // opening and reading succeed.
    for (uint32_t tile = 0; tile < cutTile; ++tile) {
      for (uint32_t y = 0; y < 32; ++y) {
        for (uint32_t x = 0; x < 32; ++x) {
          // The tile number gives the position in the 2 x 2 grid: tile 3 is column 1, row 1, so
          // its samples start at (32, 32).
          const uint32_t sx = (tile % 2) * 32 + x, sy = (tile / 2) * 32 + y;
          ASSERT_EQ(bufferValue(buffer, 0, sx, sy), source[0].at(sx, sy)) << "tile " << tile;
        }
      }
    }
  }
}

TEST(JPCReader, PacketsClaimingMoreThanTheirTilePartFailAWholeCodestream) {
  // A whole codestream (every tile-part inside the data) is decoded strictly: a packet
  // whose code-block bytes run past its tile-part is a fault, never skipped leniently
  // (OpenJPEG 2.5.0 then reads past its buffers at discarded levels or layers). A cut
  // codestream still decodes what it holds.
  ASSERT_EQ(KXUtilStatusData::initialize(), 0u);
  const kxt::Bytes code = kxt::encodeJ2K({.width = 24, .height = 20, .components = 3, .resolutions = 4, .layers = 3,
                                          .order = 2, .codeblockWidth = 16, .codeblockHeight = 16, .mct = true,
                                          .plt = true, .tlm = true});
  auto stream = kxt::memStream(code);
  J2KCodestreamInfo info;
  ASSERT_EQ(J2KMarkerReader::read(*stream, 0, -1, true, info), 0u);
  ASSERT_EQ(info.tileParts.size(), 1u);
  const size_t data = size_t(info.tileParts[0].dataOffset);
  // The offsets used below reach up to 303 bytes into the tile-part's data, so the encoded stream
  // has to be longer than that for the damage and the cut to land inside the packets.
  ASSERT_GT(code.size(), data + 311);
  // The damage overwrites 94 bytes in place. The size and the tile-part length stay as they were,
  // so the codestream still counts as whole and the strict path is taken.
  kxt::Bytes damaged = code;
  std::fill(damaged.begin() + long(data + 209), damaged.begin() + long(data + 303), uint8_t(0xB2));
  // Here the tile-part length runs past the end of the data, which is what marks the codestream as
  // cut.
  const kxt::Bytes cut(code.begin(), code.begin() + long(data + 300));
  kxt::Bytes cutToEnd = cut;  // its tile-part's length 0: up to the data's end
  // The length field lies 6 bytes into the tile-part header, after the marker, the segment length
  // and the tile index, and takes 4 bytes.
  std::fill(cutToEnd.begin() + long(info.tileParts[0].offset + 6), cutToEnd.begin() + long(info.tileParts[0].offset + 10),
            uint8_t(0));
  const struct Case {
    const char* name;
    const kxt::Bytes& bytes;
    KX_STATUS status;
  } cases[] = {{"damaged packets", damaged, 50905}, {"cut inside the packets", cut, 0},
                  {"cut inside a tile-part of length 0", cutToEnd, 0}, {"whole", code, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenedFile file(c.bytes);
    // Opening succeeds for the damaged stream too; its fault appears when the packets are decoded.
    ASSERT_EQ(file.status, 0u);
    KXISceneBuffer buffer(file.image->getPixelProps(), 24, 20);
    EXPECT_EQ(file.image->read(KXIScene(0, 0, 24, 20, 1.0), buffer), c.status);
    // Clears the recorded status so that a failure in one case is not carried into the next.
    KXUtilStatusData::clear();
  }
}

TEST(JPCReader, MissingFileAndRawCodestreamFacts) {
  TempDir dir;
  RC<J2KImageReader> image;
  J2KImageReader* reader = J2KImageReader::create();
  image = reader;
  reader->release();
  EXPECT_EQ(image->initialize(KXFileSpec(dir.file("none.j2c").c_str()), true, -1.0f, false), 50950u);

  auto spec = j2kSpec(32, 32, 1, 8, false);
  OpenedFile file(j2kEncode(spec, j2kPatternPlanes(spec, 3)));
  ASSERT_EQ(file.status, 0u);
  Jpeg2000ReaderManager& manager = *file.image->getManager();
  EXPECT_TRUE(manager.isJPC());
  EXPECT_FALSE(manager.isJP2());
  EXPECT_FALSE(manager.hasGML());
  EXPECT_EQ(manager.getNumCodestreams(), 1u);
  // An index past the last codestream gives a null pointer, so a caller can test for the end
  // without asking for the count.
  EXPECT_EQ(manager.getImageInfo(1), nullptr);
  EXPECT_EQ(manager.getImageInfo(0)->width, 32u);
  uint8_t* bytes = nullptr;
  uint32_t length = 0;
  // A raw codestream has no boxes around it, so asking for a metadata box is answered with a
  // status.
  EXPECT_EQ(manager.readMetadataBox(J2KUtils::kxi_uuid, bytes, length), 50911u);
}

TEST(JPCReader, ProfileCarriesTheCodingChoices) {
  auto spec = j2kSpec(96, 64, 3, 8, false);
  spec.tileWidth = 48;
  spec.tileHeight = 32;
  spec.levels = 2;
  spec.layers = 2;
  spec.order = 3;
  // Two levels make three resolutions, so there is one precinct size for each.
  spec.precincts = {{32, 32}, {64, 64}, {128, 128}};
  OpenedFile file(j2kEncode(spec, j2kPatternPlanes(spec, 2)));
  ASSERT_EQ(file.status, 0u);
  const int* widths = nullptr;
  const int* heights = nullptr;
  uint32_t count = 0;
  file.reader().getParameter_Precincts(widths, heights, count);
  ASSERT_EQ(count, 3u);
  EXPECT_EQ(widths[0], 32);
  EXPECT_EQ(heights[2], 128);
  uint32_t w = 0, h = 0;
  EXPECT_EQ(file.reader().getParameter_NthPrecinct(w, h, 1), 0u);
  EXPECT_EQ(w, 64u);
  // The valid indices are 0 to 2; index 3 is answered with 1 rather than one of the larger status
  // codes seen elsewhere.
  EXPECT_EQ(file.reader().getParameter_NthPrecinct(w, h, 3), 1u);
  // The codestream holds two layers. The profile is expected to state 1, so it reports the layers
  // chosen for decoding and not those stored.
  ASSERT_EQ(file.reader().setParameter_Layers(1), 0u);
  const std::string path = file.dir.file("profile.xml");
  ASSERT_EQ(file.image->writeProfile(KXFileSpec(path.c_str())), 0u);
  const std::string xml = readFile(path);
  // The strings include their line breaks and indentation, so a change in the XML layout fails
  // here as well. PCRL is the name of progression order 3.
  for (const char* want : {"<tileSize>\n      48 32\n", "<layers>\n      1\n", "PCRL", "32 32  64 64  128 128"})
    EXPECT_NE(xml.find(want), std::string::npos) << want << "\n" << xml;
}

namespace {

// The codestream with a tile-part header COD that OpenJPEG refuses (code-blocks of
// 1024 x 1024) put into the first tile-part of `tile`.
std::vector<uint8_t> withBadTileCod(const std::vector<uint8_t>& code, uint16_t tile) {
  auto stream = memStream(code);
  J2KCodestreamInfo info;
  // EXPECT is used because ASSERT returns without a value and cannot stand in a function that
  // returns a vector.
  EXPECT_EQ(J2KMarkerReader::read(*stream, 0, -1, true, info), 0u);
  for (const J2KTilePart& part : info.tileParts) {
    if (part.tile != tile) continue;
    // The segment is 14 bytes long, and its length field says 12 because the marker is not
    // counted. The two 8s are code-block exponents less 2, so each side is 2 to the power 10 =
    // 1024. The 2 before them is the level count, the same as the caller's spec has.
    const Bytes cod = concat({be16(0xFF52), be16(12), {0, 0}, be16(1), {0, 2, 8, 8, 0, 1}});
    // The tile-part header opens with a 12-byte segment, the 2-byte marker and 10 bytes after it.
    // The new COD goes directly behind that, still ahead of the tile's data.
    std::vector<uint8_t> out(code.begin(), code.begin() + part.offset + 12);
    out.insert(out.end(), cod.begin(), cod.end());
    out.insert(out.end(), code.begin() + part.offset + 12, code.end());
    // The tile-part is now 14 bytes longer, and its length must say so or the next tile-part would
    // be looked for too early. It is stored with the high byte first: 500 becomes 514, written as
    // 00 00 02 02.
    const uint32_t psot = uint32_t(part.length + int64_t(cod.size()));
    for (int i = 0; i < 4; ++i) out[size_t(part.offset) + 6 + size_t(i)] = uint8_t(psot >> (24 - 8 * i));
    return out;
  }
  ADD_FAILURE() << "no tile " << tile;
  return code;
}

}  // namespace

TEST(JPCReader, DecodeFailingMidSceneReportsTheCodecErrorAndTheReaderDecodesAgain) {
  ASSERT_EQ(KXUtilStatusData::initialize(), 0u);
  auto spec = j2kSpec(64, 64, 1, 8, false);
  spec.tileWidth = spec.tileHeight = 32;
  spec.levels = 2;
  const std::vector<ZG3Grid> source = j2kPatternPlanes(spec, 12);
  // Tile 2 is the lower left of four, so the upper two tiles stay decodable. The bad header does
  // not stop the file from opening.
  OpenedFile file(withBadTileCod(j2kEncode(spec, source), 2));
  ASSERT_EQ(file.status, 0u) << getLastStatusString(int32_t(file.status));
  // With strips of 8 rows, four strips of the upper tiles come before the first one that needs
  // tile 2, so the failure falls in the middle of the scene.
  ASSERT_EQ(file.image->setStripHeight(8), 0u);
  KXISceneBuffer buffer(file.image->getPixelProps(), 64, 64);
  ASSERT_EQ(file.image->read(KXIScene(0, 0, 64, 64, 1.0), buffer), 50905u);
  const std::string text = getLastStatusString(50905);
  // rfind with position 0 tests for a prefix.
  EXPECT_EQ(text.rfind("JP2: internal error (", 0), 0u) << text;
  EXPECT_EQ(text.find("decoding failed"), std::string::npos) << "OpenJPEG's own text expected: " << text;
  // The first tile row still decodes.
  KXISceneBuffer top(file.image->getPixelProps(), 64, 32);
  // The same reader is used again after the failure. Rows 0 to 31 need just tiles 0 and 1, so the
  // bad tile is not touched.
  ASSERT_EQ(file.image->read(KXIScene(0, 0, 64, 32, 1.0), top), 0u);
  for (uint32_t y = 0; y < 32; ++y)
    for (uint32_t x = 0; x < 64; ++x) ASSERT_EQ(bufferValue(top, 0, x, y), source[0].at(x, y));
}

TEST(JPCReader, CodestreamInAWindowOfAnotherFile) {
  auto spec = j2kSpec(50, 40, 3, 8, false);
  spec.levels = 3;
  const std::vector<ZG3Grid> source = j2kPatternPlanes(spec, 13);
  const std::vector<uint8_t> code = j2kEncode(spec, source);
  TempDir dir;
  const std::string path = dir.file("container.bin");
  std::string content(1000, 'x');
  content += asString(code);
  content += std::string(300, 'y');
  writeFile(path, content);
  // The parent, the window and the reader are declared in this order so that they are destroyed in
  // reverse, each before the stream it reads from.
  std::unique_ptr<KXIOStreamInf> parent(KXIOStreamUtils::openFileStream(path.c_str(), "rb"));
  ASSERT_NE(parent, nullptr);
  KXIOSubStream window;
  // The third argument is the end offset in the parent, not a length, so the 1000 leading bytes
  // are added to the codestream's size. The filler on both sides would show up if an offset were
  // taken from the parent's start or a read ran past the window.
  ASSERT_EQ(window.initialize(parent.get(), 1000, 1000 + int64_t(code.size()), false), 0u);
  RC<J2KImageReader> image;
  J2KImageReader* reader = J2KImageReader::create();
  image = reader;
  reader->release();
  ASSERT_EQ(image->initialize(&window, true, -1.0f, false), 0u);
  for (double mag : {1.0, 0.5}) {
    uint32_t w = 0, h = 0;
    ASSERT_EQ(image->getDimsAtMag(mag, w, h), 0u);
    KXISceneBuffer buffer(image->getPixelProps(), w, h);
    ASSERT_EQ(image->read(KXIScene(0, 0, w, h, mag), buffer), 0u);
    const std::vector<ZG3Grid> reference = j2kReferenceDecode(code, mag == 1.0 ? 0 : 1);
    for (uint16_t b = 0; b < 3; ++b) {
      for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) ASSERT_EQ(bufferValue(buffer, b, x, y), reference[b].at(x, y));
    }
  }
}

namespace {

// Reaches the decode step itself, behind the stage's own scene checks.
class DirectReader : public JPCReader {
public:
  using JPCReader::decodeBegin;
  using JPCReader::decodeEnd;
};

}  // namespace

TEST(JPCReader, SceneMissingTheImageIsAnInvalidRegion) {
  auto spec = j2kSpec(40, 30, 1, 8, false);
  spec.levels = 2;
  OpenedFile file(j2kEncode(spec, j2kPatternPlanes(spec, 4)));
  ASSERT_EQ(file.status, 0u);
  // A reader of the derived class is built by hand on the file's manager. It is declared after
  // file, so it is destroyed while the manager still exists.
  RC<DirectReader> reader;
  auto* direct = new DirectReader();
  reader = direct;
  direct->release();
  Jpeg2000ReaderManager* manager = file.image->getManager();
  ASSERT_EQ(reader->initialize(manager, manager->getReaderSource(), 0, true, -1.0f, KXIMetadataDatabase()), 0u);
  struct Case {
    KXIScene scene;
    KX_STATUS want;
  };
  // The image is 40 x 30, so x = 40 is the first column outside it. At 0.5 it is 20 x 15 and y =
  // 15 is the first row outside. The last scene reaches to (44, 34) but overlaps the image by 4 x
  // 4, which is enough.
  const Case cases[] = {
      {KXIScene(40, 0, 8, 8, 1.0), 50906},
      {KXIScene(0, 15, 4, 4, 0.5), 50906},
      {KXIScene(36, 26, 8, 8, 1.0), 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(reader->decodeBegin(reader->getPixelProps(), c.scene), c.want) << c.scene.getX() << "," << c.scene.getY();
    // Called after a refused begin as well, so that the one reader starts each case from an ended
    // decode.
    reader->decodeEnd();
  }
}

TEST(JPCReader, ReadersOfOneCodestreamOutliveEachOther) {
  auto spec = j2kSpec(40, 30, 3, 8, false);
  spec.levels = 2;
  spec.tileWidth = spec.tileHeight = 16;
  const std::vector<ZG3Grid> source = j2kPatternPlanes(spec, 6);
  OpenedFile file(j2kEncode(spec, source));
  ASSERT_EQ(file.status, 0u);
  Jpeg2000ReaderManager* manager = file.image->getManager();
  JPCReader* first = nullptr;
  JPCReader* second = nullptr;
  ASSERT_EQ(manager->createImageStage(0, true, -1.0f, first), 0u);
  ASSERT_EQ(manager->createImageStage(0, true, -1.0f, second), 0u);
  // createImageStage hands over a reference for each reader. The second is moved into an RC, while
  // the first stays a plain pointer so that the test can choose the moment of its release.
  RC<JPCReader> kept(second);
  second->release();
  // Interleaved strips of two readers, then the first reader goes.
  KXISceneBuffer a(second->getPixelProps(), 40, 30), b(second->getPixelProps(), 40, 30);
  ASSERT_EQ(first->setStripHeight(4), 0u);
  ASSERT_EQ(second->setStripHeight(4), 0u);
  ASSERT_EQ(first->readBegin(first->getPixelProps(), KXIScene(0, 0, 40, 30, 1.0)), 0u);
  ASSERT_EQ(second->readBegin(second->getPixelProps(), KXIScene(0, 0, 40, 30, 1.0)), 0u);
  // Both readers have strips of 4 rows, so one strip scene serves for both and strip i starts at
  // row i * 4. For 30 rows that makes 8 strips, the last with 2 rows, which is why the window's
  // height is taken from the strip.
  for (uint32_t i = 0; i < second->getNumStrips(); ++i) {
    const KXIScene strip = second->getStripScene(i);
    KXISceneBuffer wa(a, 0, i * 4, 40, uint32_t(strip.getNumRows())), wb(b, 0, i * 4, 40, uint32_t(strip.getNumRows()));
    ASSERT_EQ(first->readStrip(wa, strip), 0u);
    ASSERT_EQ(second->readStrip(wb, strip), 0u);
  }
  ASSERT_EQ(first->readEnd(), 0u);
  ASSERT_EQ(second->readEnd(), 0u);
  // From here on the second reader is on its own. Its full read shows that what both readers drew
  // from the manager did not go with the first.
  first->release();
  KXISceneBuffer c(second->getPixelProps(), 40, 30);
  ASSERT_EQ(second->read(KXIScene(0, 0, 40, 30, 1.0), c), 0u);
  for (uint16_t band = 0; band < 3; ++band) {
    for (uint32_t y = 0; y < 30; ++y) {
      for (uint32_t x = 0; x < 40; ++x) {
        ASSERT_EQ(bufferValue(a, band, x, y), source[band].at(x, y));
        ASSERT_EQ(bufferValue(b, band, x, y), source[band].at(x, y));
        ASSERT_EQ(bufferValue(c, band, x, y), source[band].at(x, y));
      }
    }
  }
}

TEST(JPCReader, RateLimitReadsOnlyItsBytes) {
  auto spec = j2kSpec(64, 48, 3, 8, false);
  spec.levels = 3;
  spec.layers = 4;
  spec.colourTransform = true;
  const std::vector<uint8_t> code = j2kEncode(spec, j2kPatternPlanes(spec, 14));
  const float rate = 2.0f;  // bits per pixel: 2 * 0.125 * 64 * 48 = 768 bytes
  const size_t limit = 768;
  // If the whole codestream fitted the limit, the limited and the full decode could not differ and
  // the test would show nothing.
  ASSERT_LT(limit, code.size());
  // The limited reader must match a reader of a file that ends after 768 bytes, so the limit
  // counts from the start of the codestream and includes its headers.
  OpenedFile limited(code), cut(std::vector<uint8_t>(code.begin(), code.begin() + long(limit))), whole(code);
  ASSERT_EQ(limited.status, 0u);
  ASSERT_EQ(cut.status, 0u);
  JPCReader* reader = nullptr;
  ASSERT_EQ(limited.image->getManager()->createImageStage(0, true, rate, reader), 0u);
  RC<JPCReader> kept(reader);
  reader->release();
  KXISceneBuffer a(reader->getPixelProps(), 64, 48), b(reader->getPixelProps(), 64, 48), c(reader->getPixelProps(), 64, 48);
  ASSERT_EQ(reader->read(KXIScene(0, 0, 64, 48, 1.0), a), 0u);
  ASSERT_EQ(cut.image->read(KXIScene(0, 0, 64, 48, 1.0), b), 0u);
  ASSERT_EQ(whole.image->read(KXIScene(0, 0, 64, 48, 1.0), c), 0u);
  bool differsFromWhole = false;
  for (uint16_t band = 0; band < 3; ++band) {
    for (uint32_t y = 0; y < 48; ++y) {
      for (uint32_t x = 0; x < 64; ++x) {
        ASSERT_EQ(bufferValue(a, band, x, y), bufferValue(b, band, x, y));
        differsFromWhole = differsFromWhole || bufferValue(a, band, x, y) != bufferValue(c, band, x, y);
      }
    }
  }
  // Guards against a rate that is ignored: the last layers must be missing somewhere in the image.
  EXPECT_TRUE(differsFromWhole);
}
