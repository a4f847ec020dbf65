/*
 * Reads TIFF and GeoTIFF images, using libtiff for block decoding and a separately parsed first
 * IFD for the tags. initialize() opens the file, then derives the pixel type, block layout,
 * dynamic range and georeference; the order matters, because later steps use the sizes, depth and
 * compression stored by earlier ones. Decoding runs from decodeBegin(), which allocates the block
 * buffers, through any number of decodeStrip() calls to decodeEnd(). libtiff reaches the file
 * through callbacks on m_stream, and its errors collect in m_errors until takeLibtiffError() turns
 * them into a status.
 */
#include "readers/TIFFXImageReader.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <xtiffio.h>

#include "image/kxi_geoCoord.h"
#include "image/kxi_lut.h"
#include "image/kxi_sampleCopy.h"
#include "image/kxi_pixel.h"
#include "image/kxi_scene.h"
#include "image/kxi_sceneBuffer.h"
#include "readers/kxi_geoTIFFMetadata.h"
#include "readers/kxi_readerOpen.h"
#include "readers/kxi_tiffMetadata.h"
#include "support/kx_fileUtils.h"
#include "support/kx_ioFileStream.h"
#include "support/kx_ioStreamInf.h"
#include "support/kx_ioStreamUtils.h"
#include "support/kx_utilException.h"
#include "support/kx_utilStatusData.h"
#include "support/kxi_metadataAcc.h"
#include "support/kxi_metadataDatabase.h"
#include "support/kxi_metadataEditor.h"

namespace Kestrimond {

namespace {

constexpr KX_STATUS CannotReadFile = 7014;

// One decoded block may not exceed this: the sizes come from the file.
constexpr uint64_t MaxBlockBytes = uint64_t(1) << 30;
// Nor may libtiff allocate more than this for one buffer on our behalf.
constexpr tmsize_t MaxLibtiffAlloc = tmsize_t(1) << 30;

// ---- libtiff client procedures over a KXIOStreamInf ----

KXIOStreamInf& streamOf(thandle_t handle) { return *static_cast<KXIOStreamInf*>(handle); }

// tmsize_t can exceed the 32-bit count passed to the stream, so large requests go in pieces of at
// most 1 << 30 bytes. A short piece ends the loop, and the bytes read so far are returned, which
// lets libtiff see the shortfall.
tmsize_t KXIReadProc(thandle_t handle, void* buffer, tmsize_t size) {
  KXIOStreamInf& stream = streamOf(handle);
  uint8_t* out = static_cast<uint8_t*>(buffer);
  tmsize_t done = 0;
  while (done < size) {
    const uint32_t chunk = static_cast<uint32_t>(std::min<tmsize_t>(size - done, 1 << 30));
    const uint32_t got = stream.read(out + done, chunk);
    done += got;
    if (got < chunk)
      break;
  }
  return done;
}

// The handle is opened for reading, so writing nothing is the right answer.
tmsize_t KXIWriteProc(thandle_t, void*, tmsize_t) { return 0; }

// libtiff expects the new absolute position back, or -1 cast to toff_t on failure.
toff_t KXISeekProc(thandle_t handle, toff_t offset, int whence) {
  KXIOStreamInf& stream = streamOf(handle);
  const KXIOSeekDir dir = whence == SEEK_CUR ? KX_IO_SEEK_CURRENT : whence == SEEK_END ? KX_IO_SEEK_END : KX_IO_SEEK_START;
  if (stream.seek(static_cast<int64_t>(offset), dir) != KX_STS_Success)
    return static_cast<toff_t>(-1);
  return static_cast<toff_t>(stream.tell());
}

// Reached from XTIFFClose() in the destructor. The stream has often been closed already by open()
// or decodeStrip(), so a closed stream counts as success. The stream object itself stays alive;
// the reader deletes it.
int KXICloseProc(thandle_t handle) {
  KXIOStreamInf& stream = streamOf(handle);
  if (stream.isOpen() && stream.close() != KX_STS_Success)
    return -1;
  return 0;
}

toff_t KXISizeProc(thandle_t handle) { return static_cast<toff_t>(KXIOStreamUtils::getEndPos(streamOf(handle))); }

// Returning 0 tells libtiff that the file cannot be mapped, so it uses the read and seek
// procedures.
int KXIMapFileProc(thandle_t, void**, toff_t*) { return 0; }
void KXIUnmapFileProc(thandle_t, void*, toff_t) {}

// ---- libtiff errors: recorded per handle, reported after the call returns ----

int ErrorHandler(TIFF*, void* userData, const char* module, const char* format, va_list args) {
  // userData is the m_errors of the reader that opened the handle, so readers do not see each
  // other's errors.
  auto* errors = static_cast<TIFFXImageReader::LibtiffErrors*>(userData);
  if (errors == nullptr)
    return 1;
  // Set before the text is built: if an allocation below fails, the error is still known to have
  // happened.
  errors->pending = true;
  try {
    std::string text = module ? std::string(module) + ": " : std::string(": ");
    va_list copy;
    // The arguments may be walked twice, and a va_list is spent after one use, so each vsnprintf
    // gets its own copy. The first call also yields the full length; a text of 600 characters does
    // not fit in small and is formatted again into 601 bytes. From 1 << 20 characters on, just the
    // module prefix is kept.
    va_copy(copy, args);
    char small[512];
    const int n = std::vsnprintf(small, sizeof small, format ? format : "", copy);
    va_end(copy);
    if (n >= 0 && static_cast<size_t>(n) < sizeof small) {
      text += small;
    } else if (n >= 0 && n < (1 << 20)) {
      std::vector<char> big(static_cast<size_t>(n) + 1);
      va_copy(copy, args);
      std::vsnprintf(big.data(), big.size(), format, copy);
      va_end(copy);
      text += big.data();
    }
    // One failure can raise several reports; the first is kept until takeLibtiffError() clears it.
    if (errors->message.empty())
      errors->message = std::move(text);
  } catch (...) {
    // The error itself is recorded; only its text is lost.
  }
  return 1;  // handled: libtiff's process-wide handler is not called
}

// Returning 1 marks the warning as handled, so it is dropped without reaching libtiff's global
// handler.
int WarningHandler(TIFF*, void*, const char*, const char*, va_list) { return 1; }

KX_STATUS pushLibtiffError(const std::string& message) {
  KXUtilStatusData::pushBegin(KX_STS_TIFFLibraryError);
  KXUtilStatusData::pushString(message.c_str());
  KXUtilStatusData::pushEnd();
  return KX_STS_TIFFLibraryError;
}

const char* compressionName(uint32_t code) {
  switch (code) {
    case 2: return "Run-length encoding";
    case 3: return "CCITT group 3 fax";
    case 4: return "CCITT group 4 fax";
    case 5: return "Limpel-Ziv-Welsh (LZW)";
    case 6: return "Old JPEG";
    case 7: return "Standard JPEG";
    case 32766: return "NeXT run-length";
    case 34661: return "Standard JBIG";
    case 32771: return "CCITT run-length encoding";
    case 32773: return "Pack-bits encoding";
    case 32809: return "ThunderScan";
    case 32908: return "Pixar image format";
    case 32909: return "Pixer image format";
    case 32946: return "Deflate method (for PNG)";
    case 32947: return "Desktop Color Separation";
    default: return "Unknown";
  }
}

// Value 0 of a tag as an unsigned number, or the default when the tag is absent.
uint64_t tagValue(const IFD& ifd, uint16_t tag, uint64_t absent) {
  // A tag that is present but has no values or no data is treated like a missing one.
  const IFD::Entry* entry = ifd.findEntry(tag);
  if (entry == nullptr || entry->count == 0 || entry->data == nullptr)
    return absent;
  // Read as an integer because a double is exact only up to 2^53. memcpy is used since the data
  // need not be aligned for 64-bit access.
  if (entry->type == IFD::TYPE_LONG8 || entry->type == IFD::TYPE_IFD8) {
    // BigTIFF may store any count or size as a 64-bit value.
    uint64_t value;
    std::memcpy(&value, entry->data, 8);
    return value;
  }
  const double v = entry->getValueAsDouble(0);
  // The negated test also catches NaN. The upper bound is the largest double below 2^64, so the
  // cast that follows stays defined.
  if (!(v >= 0.0) || v > 18446744073709549568.0)
    return absent;
  return static_cast<uint64_t>(v);
}

// Reads a block sample in host byte order without assuming alignment. Widths other than 1 and 2
// are read as 4 bytes, so callers must not pass narrower data under such a width.
uint32_t readValue(const uint8_t* p, uint32_t bytes) {
  switch (bytes) {
    case 1: return *p;
    case 2: { uint16_t v; std::memcpy(&v, p, 2); return v; }
    default: { uint32_t v; std::memcpy(&v, p, 4); return v; }
  }
}

void writeValue(uint8_t* p, uint32_t bytes, uint32_t v) {
  switch (bytes) {
    case 1: *p = static_cast<uint8_t>(v); break;
    case 2: { uint16_t w = static_cast<uint16_t>(v); std::memcpy(p, &w, 2); break; }
    default: std::memcpy(p, &v, 4); break;
  }
}

}  // namespace

// The message is copied before m_errors is cleared, so the next libtiff call starts with a clean
// record. The fallback text serves failures that libtiff did not report itself, such as a block
// that came back short.
KX_STATUS TIFFXImageReader::takeLibtiffError(const char* fallback) {
  const std::string message = m_errors.message.empty() ? std::string(fallback) : m_errors.message;
  m_errors.pending = false;
  m_errors.message.clear();
  return pushLibtiffError(message);
}

// ---- unpacking ----

KX_STATUS unpackBlock(const uint8_t* src, uint8_t* dst, uint64_t count, uint16_t bits, bool asIndices) {
  // Spreads packed values over whole bytes, or over 16-bit words for 12 bits. src must start on a
  // byte boundary, so loadBlock() calls this once per row. dst needs count bytes for 1 and 4 bits
  // and 2 * count bytes for 12 bits.
  switch (bits) {
    case 1: {
      // Palette bits must stay 0 and 1 to work as indexes; other 1-bit images are stretched to 0
      // and 255.
      const uint8_t on = asIndices ? 1 : 255;
      for (uint64_t i = 0; i < count; ++i)
        dst[i] = (src[i >> 3] & (0x80 >> (i & 7))) ? on : 0;
      return KX_STS_Success;
    }
    // The high half of a byte is the earlier value: 0xA3 gives 10, then 3. Values keep their range
    // of 0 to 15.
    case 4:
      for (uint64_t i = 0; i < count; ++i)
        dst[i] = (i & 1) ? (src[i >> 1] & 0x0F) : (src[i >> 1] >> 4);
      return KX_STS_Success;
    // Two values share three bytes: 0x12 0x34 0x56 gives 0x123 for the even position and 0x456 for
    // the odd one. An odd count uses just the first two bytes of the last group.
    case 12: {
      uint16_t* out = reinterpret_cast<uint16_t*>(dst);
      for (uint64_t i = 0; i < count; ++i) {
        const uint8_t* p = src + (i / 2) * 3;
        const uint16_t v = (i & 1) ? uint16_t(((p[1] & 0x0F) << 8) | p[2]) : uint16_t((p[0] << 4) | (p[1] >> 4));
        std::memcpy(out + i, &v, 2);
      }
      return KX_STS_Success;
    }
    default:
      return KX_STS_TIFFInternalError;
  }
}

// ---- construction ----

TIFFXImageReader::TIFFXImageReader(int32_t kind) : KXIGeoImageReader(true), m_kind(kind) {}

// The kind decides whether initialize() looks at GeoTIFF tags: it skips them for kind 1 and reads
// them for other kinds, 3 included.
TIFFXImageReader* TIFFXImageReader::create() { return new (std::nothrow) TIFFXImageReader(3); }
TIFFImageReader* TIFFImageReader::create() { return new (std::nothrow) TIFFImageReader(); }
GeoTIFFImageReader* GeoTIFFImageReader::create() { return new (std::nothrow) GeoTIFFImageReader(); }

// The handle goes first, because closing it calls KXICloseProc() on m_stream; deleting the stream
// earlier would leave that call with a dangling pointer.
TIFFXImageReader::~TIFFXImageReader() {
  if (m_tiff != nullptr)
    XTIFFClose(m_tiff);
  delete m_stream;
}

// ---- initialize ----

KX_STATUS TIFFXImageReader::initialize(const KXFileSpec& spec, bool useWorldFile) {
  // The helpers report most failures as a status, but stream, pixel and container code may throw.
  // Both exception types are turned into a status here so that callers have one way to check.
  try {
    KX_STATUS status = init(useWorldFile);
    if (status != KX_STS_Success)
      return status;
    m_spec = spec;
    m_useWorldFile = useWorldFile;
    IFD ifd;
    status = open(ifd);
    if (status == KX_STS_Success)
      status = readPixelProps(ifd);
    if (status == KX_STS_Success)
      status = readLayout(ifd);
    if (status == KX_STS_Success)
      status = readDynamicRange(ifd);
    if (status == KX_STS_Success)
      status = readTIFFMetadata(ifd);
    // Georeferences are applied from weakest to strongest, each replacing the one before: the
    // default from open(), the resolution tags, the GeoTIFF tags, then the world file. Changing
    // the order of these steps changes which one wins.
    bool geoTIFFUsed = false;
    if (status == KX_STS_Success && m_kind != 1)
      status = readGeoTIFF(ifd, geoTIFFUsed);
    bool worldFile = false;
    if (status == KX_STS_Success && useWorldFile)
      status = readWorldFile(worldFile);
    if (status != KX_STS_Success)
      return status;
    KXIMetadataEditor editor(*getOwnMetadata());
    // The label names the strongest source that was really applied, so a world file hides the
    // GeoTIFF label.
    status = editor.set_input_format(worldFile ? "TIFF w/ World File" : geoTIFFUsed ? "GeoTIFF" : "TIFF");
    if (status == KX_STS_Success)
      status = editor.set_input_file_size(static_cast<double>(KXFileUtils::getFileSize(m_spec)));
    if (status != KX_STS_Success)
      return status;
    // Selective access needs uncompressed data and blocks whose height differs from the image's;
    // an image stored as one full-height strip does not qualify.
    setIsSelective(m_compression == 1 && m_blockHeight != getHeight());
    return KX_STS_Success;
  } catch (const KXUtilException& e) {
    return e.getStatus();
  } catch (const std::bad_alloc&) {
    return KX_STS_OutOfMemory;
  }
}

KX_STATUS TIFFXImageReader::open(IFD& ifd) {
  m_stream = KXIOStreamUtils::openFileStream(m_spec, "rb");
  if (m_stream == nullptr) return pushCannotOpenFile(m_spec);
  // Must run before the handle is opened, since tag extensions apply to handles opened afterwards.
  XTIFFInitialize();  // GeoTIFF tags known to libtiff
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (options == nullptr)
    return KX_STS_OutOfMemory;
  // Passing the handlers as open options makes them active during the open itself. libtiff keeps
  // the address of m_errors, so that member must live as long as m_tiff. The options object is
  // copied from and can be freed straight after the open.
  TIFFOpenOptionsSetErrorHandlerExtR(options, ErrorHandler, &m_errors);
  TIFFOpenOptionsSetWarningHandlerExtR(options, WarningHandler, nullptr);
  TIFFOpenOptionsSetMaxSingleMemAlloc(options, MaxLibtiffAlloc);
  // In the mode string, r opens for reading and m turns memory mapping off.
  m_tiff = TIFFClientOpenExt(m_spec.n_str(), "rm", m_stream, KXIReadProc, KXIWriteProc, KXISeekProc, KXICloseProc,
                             KXISizeProc, KXIMapFileProc, KXIUnmapFileProc, options);
  TIFFOpenOptionsFree(options);
  // An error reported during the open counts as failure even if a handle came back; the destructor
  // then closes that handle.
  if (m_tiff == nullptr || m_errors.pending)
    return takeLibtiffError("cannot open TIFF");
  if (!m_stream->isOpen()) {
    KX_STATUS status = m_stream->open();
    if (status != KX_STS_Success)
      return status;
  }
  // libtiff has moved the stream while reading the directory, so the IFD parser must start again
  // from byte 0.
  if (m_stream->seek(0, KX_IO_SEEK_START) != KX_STS_Success)
    return m_stream->getLastError();
  KX_STATUS status = ifd.readFirstIFD(*m_stream);
  if (status != KX_STS_Success)
    return status;
  // The file stays closed between uses. libtiff holds the stream object, not an open file, so
  // decodeStrip() can simply reopen it before reading.
  status = m_stream->close();
  if (status != KX_STS_Success)
    return status;

  KXIMetadataEditor editor(*getOwnMetadata());
  status = editor.setInputName(m_spec.utf8());
  if (status != KX_STS_Success)
    return status;
  // Later code passes coordinates as signed ints, so larger sizes are refused before they are
  // narrowed.
  const uint64_t width = tagValue(ifd, 256, 0), height = tagValue(ifd, 257, 0);
  if (width > INT32_MAX || height > INT32_MAX)
    return CannotReadFile;
  setDimensions(static_cast<uint32_t>(width), static_cast<uint32_t>(height));
  status = setDefaultGeoCoord(*this);
  if (status != KX_STS_Success)
    return status;
  m_compression = static_cast<uint32_t>(tagValue(ifd, 259, 0));
  return KX_STS_Success;
}

KX_STATUS TIFFXImageReader::readPixelProps(const IFD& ifd) {
  // Absent tags mean 1 bit, unsigned and, further down, one sample per pixel. The type chosen
  // below describes samples in memory, while m_bitsPerSample keeps the depth in the file: 12-bit
  // data has type UINT16 but a depth of 12.
  const uint64_t bits = tagValue(ifd, 258, 1);
  const uint64_t format = tagValue(ifd, 339, 1);
  KXIDataType type;
  switch (format) {
    case 1:
    case 2: {
      const bool sign = format == 2;
      // Depths the block handlers lay out: 1, 4 and 12 bits are unpacked (unsigned only),
      // 8, 16 and 32 bits are taken as they are.
      if (bits == 8)
        type = sign ? KXI_DATATYPE_SINT8 : KXI_DATATYPE_UINT8;
      else if (bits == 16)
        type = sign ? KXI_DATATYPE_SINT16 : KXI_DATATYPE_UINT16;
      else if (bits == 32)
        type = sign ? KXI_DATATYPE_SINT32 : KXI_DATATYPE_UINT32;
      else if (!sign && (bits == 1 || bits == 4))
        type = KXI_DATATYPE_UINT8;
      else if (!sign && bits == 12)
        type = KXI_DATATYPE_UINT16;
      else
        return KX_STS_TIFFUnsupportedBitsPerSample;
      break;
    }
    case 3:
      // Half floats and other float widths would be copied into samples of another size.
      if (bits == 32)
        type = KXI_DATATYPE_FLOAT32;
      else if (bits == 64)
        type = KXI_DATATYPE_FLOAT64;
      else
        return KX_STS_TIFFUnsupportedBitsPerSample;
      break;
    default:
      return KX_STS_TIFFInternalError;
  }
  m_bitsPerSample = static_cast<uint16_t>(bits);
  const uint64_t spp = tagValue(ifd, 277, 1);
  if (spp == 0 || spp > 0xFFFF)
    return CannotReadFile;
  m_samplesPerPixel = static_cast<uint16_t>(spp);
  // Capped rather than truncated: 65538 cast to 16 bits would become 2 and pass for RGB, whereas
  // 0xFFFF ends in the unsupported case.
  m_photometric = static_cast<uint16_t>(std::min<uint64_t>(tagValue(ifd, 262, 0), 0xFFFF));

  // A single extra sample with value 1 or 2 counts as alpha, and its flag is combined with the
  // colour space below. Several extra samples, or another value, leave the image without alpha.
  uint32_t alphaBits = 0;
  uint32_t alphaBands = 0;
  const IFD::Entry* extra = ifd.findEntry(338);
  if (extra != nullptr && extra->count == 1) {
    const double v = extra->getValueAsDouble(0);
    if (v == 1.0)
      alphaBits = 0x30000, alphaBands = 1;
    else if (v == 2.0)
      alphaBits = 0x10000, alphaBands = 1;
  }

  uint32_t colorSpace;
  uint32_t bands = m_samplesPerPixel;
  switch (m_photometric) {
    // Gray means one sample besides alpha: two samples are gray when one is alpha and
    // multispectral otherwise.
    case 0:
    case 1:
      colorSpace = spp == alphaBands + 1 ? KXI_COLORSPACE_GRAYSCALE : KXI_COLORSPACE_MULTISPECTRAL;
      break;
    case 2:
      colorSpace = spp == alphaBands + 3 ? KXI_COLORSPACE_RGB : KXI_COLORSPACE_MULTISPECTRAL;
      break;
    case 3: {
      // Palette indices: the table has 2^bits entries per colour.
      if (format == 3 || bits > 16)
        return KX_STS_TIFFUnsupportedBitsPerSample;
      const IFD::Entry* map = ifd.findEntry(320);
      // 8 bits give 256 entries, so the map must hold at least 768 shorts. The 16-bit limit above
      // keeps this at 65536 entries.
      const uint64_t entries = uint64_t(1) << bits;
      if (map == nullptr || map->type != IFD::TYPE_SHORT || map->count < 3 * entries)
        return CannotReadFile;
      std::vector<uint8_t> table(3 * entries);
      bool gray = true;
      for (uint64_t i = 0; i < entries; ++i) {
        uint16_t rgb[3];
        for (int c = 0; c < 3; ++c) {
          // The map holds all reds, then all greens, then all blues, and table keeps that order.
          // Only the high byte of each 16-bit colour is stored, so 0xFFFF becomes 255, but the
          // gray test compares all 16 bits.
          std::memcpy(&rgb[c], map->data + 2 * (c * entries + i), 2);
          table[c * entries + i] = static_cast<uint8_t>(rgb[c] >> 8);
        }
        gray = gray && rgb[0] == rgb[1] && rgb[1] == rgb[2];
      }
      KXIPixelLookupTable lut(KXIPixel(KXI_COLORSPACE_RGB, 3, KXI_DATATYPE_UINT8), static_cast<unsigned>(entries));
      lut.setTableEntries(table.data());
      KX_STATUS status = setPixelLookupTable(&lut);
      if (status != KX_STS_Success)
        return status;
      m_palette = true;
      // With a gray map the indexes are delivered as they are. Otherwise the index band is
      // replaced by three colour bands: one sample without alpha becomes 3 bands, index plus alpha
      // becomes 4. m_colourPalette tells fillStrip() to look the colours up.
      if (gray) {
        colorSpace = KXI_COLORSPACE_GRAYSCALE;
      } else {
        colorSpace = KXI_COLORSPACE_RGB;
        bands = alphaBands + 3;
        m_colourPalette = bands != m_samplesPerPixel;
      }
      break;
    }
    case 5:
      colorSpace = tagValue(ifd, 332, 1) == 1 ? KXI_COLORSPACE_CMYK : KXI_COLORSPACE_MULTISPECTRAL;
      break;
    case 6:
      // YCbCr is accepted only as three-sample JPEG, because there libtiff can convert to RGB
      // while decoding. The colour mode must be set before any block is read; the rest of the code
      // then sees ordinary RGB samples. This test needs m_compression, which open() has stored.
      if (m_compression != 7 || spp != 3)
        return KX_STS_TIFFUnsupportedColorspace;
      colorSpace = KXI_COLORSPACE_RGB;
      TIFFSetField(m_tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
      break;
    default:
      return KX_STS_TIFFUnsupportedColorspace;
  }
  // A colour space whose band count disagrees with the file is described as
  // multispectral rather than with samples that do not exist.
  if (colorSpace == KXI_COLORSPACE_CMYK && bands != alphaBands + 4)
    colorSpace = KXI_COLORSPACE_MULTISPECTRAL;
  // Alpha needs another band to apply to, so a lone band loses the flag.
  if (alphaBands && bands < 2)
    alphaBits = 0;
  const KXIPixel pixel(static_cast<KXIColorSpace>(colorSpace | alphaBits), static_cast<unsigned short>(bands), type);
  KX_STATUS status = setPixelProps(pixel);
  // Looked-up colours come from 8-bit table entries, whatever the width of the index; other images
  // report the depth in the file, such as 12. The cap keeps the value within uint8_t.
  if (status == KX_STS_Success)
    status = setPixelBPS(static_cast<uint8_t>(m_palette && m_colourPalette ? 8 : std::min<uint16_t>(m_bitsPerSample, 255)));
  if (status != KX_STS_Success)
    return status;

  // This is GDAL's no-data tag, which holds the number as text. It is handled after
  // setPixelProps() because the no-data pixel is built from the stored properties. Text that does
  // not start with a number gives 0.
  const IFD::Entry* noData = ifd.findEntry(42113);
  if (noData != nullptr && noData->count > 0 && noData->data != nullptr) {
    double value;
    if (noData->type == IFD::TYPE_ASCII) {
      // Exactly the entry's bytes: the text need not be terminated in the file.
      const std::string text(reinterpret_cast<const char*>(noData->data),
                             strnlen(reinterpret_cast<const char*>(noData->data), noData->count));
      value = std::strtod(text.c_str(), nullptr);
    } else {
      value = noData->getValueAsDouble(0);
    }
    KXIPixel noDataPixel(getPixelProps());
    noDataPixel.setSampleValuesFromDouble(value);
    status = setNoDataPixel(&noDataPixel);
  }
  return status;
}

KX_STATUS TIFFXImageReader::readLayout(const IFD& ifd) {
  const uint64_t planar = tagValue(ifd, 284, 1);
  if (planar != 1 && planar != 2) {
    KXUtilStatusData::pushBegin(KX_STS_TIFFUnsupportedPlanarConfig);
    KXUtilStatusData::pushInt32(static_cast<int32_t>(std::min<uint64_t>(planar, INT32_MAX)));
    KXUtilStatusData::pushEnd();
    return KX_STS_TIFFUnsupportedPlanarConfig;
  }
  // One sample per pixel looks the same in both layouts, so it is treated as planar; fillStrip()
  // then reads it with a step of one value.
  m_interleaved = planar == 1 && m_samplesPerPixel > 1;
  m_tiled = TIFFIsTiled(m_tiff) != 0;
  uint64_t blockWidth, blockHeight;
  if (m_tiled) {
    blockWidth = tagValue(ifd, 322, 0);
    blockHeight = tagValue(ifd, 323, 0);
  } else {
    blockWidth = getWidth();
    // The strips as libtiff presents them: it chops one large uncompressed strip into
    // strips of a few rows. Without RowsPerStrip the whole image is one strip.
    uint32_t rowsPerStrip = 0;
    if (!TIFFGetFieldDefaulted(m_tiff, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip))
      rowsPerStrip = getHeight();
    // RowsPerStrip may be far larger than the image, as its default is, so it is cut to the image
    // height.
    blockHeight = std::min<uint64_t>(rowsPerStrip, getHeight());
  }
  // A zero size would divide by zero in the block counts below.
  if (blockWidth == 0 || blockHeight == 0 || blockWidth > INT32_MAX || blockHeight > INT32_MAX)
    return CannotReadFile;
  m_blockWidth = static_cast<uint32_t>(blockWidth);
  m_blockHeight = static_cast<uint32_t>(blockHeight);
  // Rounded up so that a partial block counts: 1000 columns in tiles of 256 make (1000 + 255) /
  // 256 = 4 across.
  m_blocksAcross = static_cast<int32_t>((getWidth() + blockWidth - 1) / blockWidth);
  m_blocksDown = static_cast<int32_t>((getHeight() + blockHeight - 1) / blockHeight);
  KX_STATUS status = setStripHeight(m_blockHeight);
  if (status != KX_STS_Success)
    return status;
  // Compares the block as used with the block as stored. A 12-bit, single-sample block of 101 x 16
  // takes 101 * 2 * 16 = 3232 bytes unpacked, but 152 bytes per stored row and so 2432 packed. At
  // 8, 16, 32 and 64 bits both sizes agree.
  const uint64_t bytes = (m_bitsPerSample + 7u) / 8u;
  const uint64_t values = m_interleaved ? uint64_t(m_samplesPerPixel) * blockWidth : blockWidth;
  m_blockBufferSize = blockHeight * values * bytes;
  m_packedSize = ((values * m_bitsPerSample + 7) / 8) * blockHeight;
  if (m_packedSize > m_blockBufferSize)
    return pushLibtiffError("packed block larger than its buffer");
  if (m_blockBufferSize > MaxBlockBytes)
    return pushLibtiffError("block too large");
  return KX_STS_Success;
}

KX_STATUS TIFFXImageReader::readDynamicRange(const IFD& ifd) {
  // The sample-format limits (340, 341) are preferred to the older integer ones (280, 281), and
  // each end falls back by itself.
  const IFD::Entry* min = ifd.findEntry(340);
  if (min == nullptr)
    min = ifd.findEntry(280);
  const IFD::Entry* max = ifd.findEntry(341);
  if (max == nullptr)
    max = ifd.findEntry(281);
  const uint16_t bands = getNumBands();
  // The limits must match the delivered bands, not the stored samples: a palette expanded to three
  // colours needs three values. A mismatch is no error; the image just gets no range.
  if (min == nullptr || max == nullptr || min->count != bands || max->count != bands)
    return KX_STS_Success;
  KXIPixel minPixel(getPixelProps()), maxPixel(getPixelProps());
  bool differs = false;
  for (uint16_t b = 0; b < bands; ++b) {
    // A scratch pixel: it is filled with the band's minimum, its sample b goes to minPixel, and
    // the same is then done for the maximum.
    KXIPixel one(getPixelProps());
    one.setSampleValuesFromDouble(min->getValueAsDouble(b));
    minPixel.setSampleValueAddr(b, one.getSampleValueAddr(b));
    one.setSampleValuesFromDouble(max->getValueAsDouble(b));
    maxPixel.setSampleValueAddr(b, one.getSampleValueAddr(b));
    differs = differs || min->getValueAsDouble(b) != max->getValueAsDouble(b);
  }
  // Limits that are equal in every band describe no range and are ignored.
  return differs ? setDynamicRange(minPixel, maxPixel) : KX_STS_Success;
}

KX_STATUS TIFFXImageReader::readTIFFMetadata(const IFD& ifd) {
  const IFD::Entry* xEntry = ifd.findEntry(282);
  const IFD::Entry* yEntry = ifd.findEntry(283);
  float xRes = xEntry ? static_cast<float>(xEntry->getValueAsDouble(0)) : 0.0f;
  float yRes = yEntry ? static_cast<float>(yEntry->getValueAsDouble(0)) : 0.0f;
  // True only for NaN, which is then handled like a missing resolution.
  if (xRes != xRes)
    xRes = 0.0f;
  if (yRes != yRes)
    yRes = 0.0f;
  KX_STATUS status = KX_STS_Success;
  // One given resolution is enough; the other becomes 1. With xRes 2, no yRes and 101 rows, the
  // origin is y = 100 and the steps are 0.5 and -1, which puts the last row at y = 0.
  if (xRes != 0.0f || yRes != 0.0f) {
    if (xRes == 0.0f)
      xRes = 1.0f;
    if (yRes == 0.0f)
      yRes = 1.0f;
    KXIGeoCoord geo;
    const float y = static_cast<float>(getHeight() - 1.0f) / yRes;
    geo.set(0.0, y, 1.0 / xRes, -1.0 / yRes, 0.0, 0.0);
    status = setGeoCoord(geo);
    if (status != KX_STS_Success)
      return status;
  }
  KXIMetadataEditor editor(*getOwnMetadata());
  if (m_compression != 1)
    status = editor.set_string("IMAGE::INPUT_COMPRESSION_FORMAT", compressionName(m_compression));
  const struct {
    uint16_t tiffTag;
    KXIMetadataTag record;
  } blobs[] = {{34377, 501}, {34675, 500}};
  // Copies the raw bytes of two tags into metadata records. Absent or empty tags are skipped, as
  // are those too long for the 32-bit count, and after a failure the remaining ones are left
  // alone.
  for (const auto& blob : blobs) {
    const IFD::Entry* entry = ifd.findEntry(blob.tiffTag);
    if (status != KX_STS_Success || entry == nullptr || entry->data == nullptr || entry->count == 0)
      continue;
    const uint64_t bytes = entry->dataSize();
    if (bytes == 0 || bytes > UINT32_MAX)
      continue;
    status = editor.set_uint8(blob.record, entry->data, static_cast<uint32_t>(bytes));
  }
  return status;
}

KX_STATUS TIFFXImageReader::readGeoTIFF(const IFD& ifd, bool& used) {
  used = false;
  if (!KXIGeoTIFFMetadata::hasGeoTIFFTags(ifd))
    return KX_STS_Success;
  KXIMetadataDatabase& db = *getOwnMetadata();
  KX_STATUS status = KXIGeoTIFFMetadata::loadMetadata(ifd, db);
  if (status != KX_STS_Success)
    return status;
  KXIGeoCoord geo;
  status = KXIMetadataAcc(db).getGeoCoord(geo);
  // GeoTIFF tags may hold metadata without a usable position. What was loaded stays in the
  // database, the earlier georeference is kept and used remains false.
  if (status == KX_STS_MetadataTagNotFound)
    return KX_STS_Success;
  if (status != KX_STS_Success)
    return status;
  // The position is taken out of the database first and then set through setGeoCoord(), the same
  // route the other georeference sources take.
  status = KXIMetadataEditor(db).removeGeoCoord();
  if (status == KX_STS_Success)
    status = setGeoCoord(geo);
  used = status == KX_STS_Success;
  return status;
}

KX_STATUS TIFFXImageReader::readWorldFile(bool& found) {
  found = false;
  KXFileSpec worldFile = m_spec.replaceSuffix("tfw");
  // Only the first suffix is tested for existence; if the second file is missing too,
  // readWorldFile() tells so through found and the current georeference stays.
  if (!KXFileUtils::fileExists(worldFile))
    worldFile = m_spec.replaceSuffix("tifw");
  KXIGeoCoord geo(getGeoCoord());
  KX_STATUS status = geo.readWorldFile(worldFile, false, found);
  if (status != KX_STS_Success || !found)
    return status;
  return setGeoCoord(geo);
}

// ---- decoding ----

KX_STATUS TIFFXImageReader::decodeBegin(const KXIPixel&, const KXIScene&) {
  // The buffers are allocated once and reused for each block until decodeEnd(). decodeStrip()
  // takes a null m_block as a sign that this step was left out.
  m_block.reset(new (std::nothrow) uint8_t[m_blockBufferSize]);
  if (m_block == nullptr)
    return KX_STS_OutOfMemory;
  // loadBlock() decides by the presence of this second buffer whether it reads into it and
  // unpacks, or reads straight into m_block.
  if (m_packedSize != m_blockBufferSize) {
    m_packed.reset(new (std::nothrow) uint8_t[m_packedSize]);
    if (m_packed == nullptr)
      return KX_STS_OutOfMemory;
  }
  return KX_STS_Success;
}

KX_STATUS TIFFXImageReader::decodeEnd() {
  m_block.reset();
  m_packed.reset();
  return KX_STS_Success;
}

KX_STATUS TIFFXImageReader::loadBlock(uint32_t index, uint32_t rows, uint32_t valuesPerPixel) {
  // Row sizes use the full block width even at the right edge, because tiles are stored at full
  // width.
  const uint64_t valuesPerRow = uint64_t(valuesPerPixel) * m_blockWidth;
  const uint64_t packedRow = (valuesPerRow * m_bitsPerSample + 7) / 8;
  const uint64_t unpackedRow = valuesPerRow * ((m_bitsPerSample + 7u) / 8u);
  // Only rows that belong to the image are requested: 1000 rows in strips of 64 leave 40 for the
  // last strip.
  const uint64_t want = packedRow * rows;
  uint8_t* target = m_packed ? m_packed.get() : m_block.get();
  tmsize_t got = m_tiled ? TIFFReadEncodedTile(m_tiff, index, target, static_cast<tmsize_t>(want))
                         : TIFFReadEncodedStrip(m_tiff, index, target, static_cast<tmsize_t>(want));
  // A short count is an error even if libtiff reported none, since m_block would still hold rows
  // of an earlier block.
  if (got != static_cast<tmsize_t>(want) || m_errors.pending)
    return takeLibtiffError("short block read");
  if (m_packed) {
    // Unpacked row by row, because each packed row is padded to a whole byte and the next one
    // starts on a fresh byte.
    for (uint32_t r = 0; r < rows; ++r) {
      KX_STATUS status = unpackBlock(m_packed.get() + r * packedRow, m_block.get() + r * unpackedRow, valuesPerRow,
                                     m_bitsPerSample, m_palette);
      if (status != KX_STS_Success)
        return status;
    }
  }
  return KX_STS_Success;
}

KX_STATUS TIFFXImageReader::fillStrip(KXISceneBuffer& buffer, const KXIScene& scene) {
  int ulx, uly, lrx, lry;
  scene.getPoints(ulx, uly, lrx, lry);
  // The signed tests come first; after them the corners can be converted to unsigned and used as
  // offsets.
  if (ulx < 0 || uly < 0 || lrx < ulx || lry < uly || uint32_t(lrx) >= getWidth() || uint32_t(lry) >= getHeight())
    return KX_STS_BadFunctionParameter;
  const uint32_t bytes = (m_bitsPerSample + 7u) / 8u;
  const uint32_t spp = m_samplesPerPixel;
  const uint32_t valuesPerPixel = m_interleaved ? spp : 1;
  const uint64_t unpackedRow = uint64_t(valuesPerPixel) * m_blockWidth * bytes;
  // Without a colour palette the table stays null, and samples, gray palette indexes included, are
  // copied as they are.
  const KXIPixelLookupTable* table = m_colourPalette ? getPixelLookupTable() : nullptr;
  const uint8_t* entries = table ? static_cast<const uint8_t*>(table->getTableEntries()) : nullptr;
  const uint32_t tableSize = table ? table->getTableSize() : 0;
  const uint16_t outBands = buffer.getNumBands();

  // Visits just the blocks that meet the scene: rows 100 to 300 with a block height of 128 touch
  // block rows 0 to 2.
  for (uint32_t blockRow = uint32_t(uly) / m_blockHeight; blockRow <= uint32_t(lry) / m_blockHeight; ++blockRow) {
    const uint32_t rowStart = blockRow * m_blockHeight;
    const uint32_t rowsInBlock = std::min(m_blockHeight, getHeight() - rowStart);
    // The part of this block inside the scene, in image coordinates. In the example above, block
    // row 0 gives rows 100 to 127 and block row 2 gives 256 to 300.
    const uint32_t r0 = std::max<uint32_t>(uly, rowStart), r1 = std::min<uint32_t>(lry, rowStart + rowsInBlock - 1);
    for (uint32_t blockCol = uint32_t(ulx) / m_blockWidth; blockCol <= uint32_t(lrx) / m_blockWidth; ++blockCol) {
      const uint32_t colStart = blockCol * m_blockWidth;
      const uint32_t c0 = std::max<uint32_t>(ulx, colStart);
      const uint32_t c1 = std::min<uint32_t>(lrx, colStart + m_blockWidth - 1);
      const uint32_t blockIndex = blockRow * uint32_t(m_blocksAcross) + blockCol;
      // Remembers which plane m_block holds. Interleaved data and the three palette colours then
      // decode a block once for several bands, while separate planes decode again when the plane
      // changes.
      int32_t loadedPlane = -1;
      for (uint16_t b = 0; b < outBands; ++b) {
        const uint16_t source = buffer.getSourceBandIndex(b);
        // The file sample this band reads: palette colours read the index (sample 0),
        // the bands after them the samples after the index.
        const bool colour = table != nullptr && source < 3;
        // Output bands 0 to 2 of a palette image share sample 0, so band 3 reads sample 3 - 2 = 1.
        const uint32_t fileSample = table != nullptr ? (colour ? 0u : source - 2u) : source;
        if (fileSample >= spp)
          return KX_STS_BadFunctionParameter;
        const int32_t plane = m_interleaved ? 0 : int32_t(fileSample);
        if (loadedPlane != plane) {
          // Separate planes are numbered one after another: with 3 blocks across and 2 down, plane
          // 2 starts at block 12.
          const uint64_t index = m_interleaved ? blockIndex
                                               : uint64_t(fileSample) * m_blocksDown * m_blocksAcross + blockIndex;
          KX_STATUS status = loadBlock(static_cast<uint32_t>(index), rowsInBlock, valuesPerPixel);
          if (status != KX_STS_Success)
            return status;
          loadedPlane = plane;
        }
        const uint32_t outBytes = buffer.getPixelProps().getSample(b).getNumBytes();
        uint8_t* band = static_cast<uint8_t*>(buffer.getBandData(b));
        const uint64_t stride = uint64_t(buffer.getTotalNumCols()) * outBytes;
        // Interleaved data needs the sample's place within the pixel; a separate plane holds
        // nothing but that sample.
        const uint64_t offset = m_interleaved ? fileSample : 0;
        for (uint32_t r = r0; r <= r1; ++r) {
          const uint8_t* src = m_block.get() + uint64_t(r - rowStart) * unpackedRow;
          uint8_t* dst = band + uint64_t(r - uly) * stride + uint64_t(c0 - ulx) * outBytes;
          // Equal widths need no conversion, so the whole run is copied, stepping over the other
          // samples of each pixel.
          if (!colour && bytes == outBytes) {
            kxiCopySamples(dst, outBytes, src + (uint64_t(c0 - colStart) * valuesPerPixel + offset) * bytes,
                           size_t(valuesPerPixel) * bytes, c1 - c0 + 1, bytes);
            continue;
          }
          for (uint32_t c = c0; c <= c1; ++c, dst += outBytes) {
            const uint8_t* value = src + (uint64_t(c - colStart) * valuesPerPixel + offset) * bytes;
            if (colour) {
              // Indices past the table take its last entry.
              const uint32_t index = std::min(readValue(value, bytes), tableSize - 1);
              // The table is stored colour by colour, so green for index 5 of 256 entries is at 1
              // * 256 + 5 = 261.
              writeValue(dst, outBytes, entries[uint64_t(source) * tableSize + index]);
            } else {
              std::memcpy(dst, value, std::min(bytes, outBytes));
            }
          }
        }
      }
    }
  }
  return KX_STS_Success;
}

KX_STATUS TIFFXImageReader::invertWhiteIsZero(KXISceneBuffer& buffer, const KXIScene& scene) {
  // Photometric 0 stores white as 0. Complementing each byte turns the scale round, so an 8-bit 10
  // becomes 245, and on 16-bit samples it works in either byte order.
  if (m_photometric != 0)
    return KX_STS_Success;
  const uint32_t cols = scene.getNumCols(), rows = scene.getNumRows();
  for (uint16_t b = 0; b < buffer.getNumBands(); ++b) {
    const uint32_t bytes = buffer.getPixelProps().getSample(b).getNumBytes();
    if (bytes != 1 && bytes != 2)
      return KX_STS_TIFFInternalError;
    uint8_t* band = static_cast<uint8_t*>(buffer.getBandData(b));
    for (uint32_t r = 0; r < rows; ++r) {
      // Rows are spaced by the buffer's full width, but only the scene's columns are changed.
      uint8_t* row = band + uint64_t(r) * buffer.getTotalNumCols() * bytes;
      for (uint64_t i = 0; i < uint64_t(cols) * bytes; ++i)
        row[i] = static_cast<uint8_t>(~row[i]);
    }
  }
  return KX_STS_Success;
}

KX_STATUS TIFFXImageReader::decodeStrip(KXISceneBuffer& buffer, const KXIScene& scene) {
  if (m_block == nullptr)
    return KX_STS_BadFunctionParameter;
  KX_STATUS status = m_stream->open();
  if (status != KX_STS_Success)
    return status;
  // Exceptions are caught here so that the close below runs on this path as well.
  try {
    status = fillStrip(buffer, scene);
  } catch (const KXUtilException& e) {
    status = e.getStatus();
  }
  // Closed after success and failure alike, as the next strip opens the stream again. A decoding
  // error takes precedence over a close error.
  KX_STATUS closed = m_stream->close();
  if (status == KX_STS_Success)
    status = closed;
  // Runs once per strip, after all its blocks are in place; a second pass would undo the
  // inversion.
  if (status == KX_STS_Success)
    status = invertWhiteIsZero(buffer, scene);
  return status;
}

}  // namespace Kestrimond
