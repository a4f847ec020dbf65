/*
 * Writes an image stage as a TIFF through libtiff, with optional GeoTIFF tags, into a
 * KXIOStreamInf. writeBegin chooses classic or BigTIFF, opens the handle on client procedures that
 * forward to the stream and has setTags fill the directory; writeStrip then adds scanlines, and
 * writeEnd flushes and closes. libtiff's errors arrive through ErrorHandler in m_errors, which is
 * tested besides the return values and which takeError turns into a status. Rows are numbered by
 * m_nextRow alone, so strips have to come from the top down.
 */
#include "apps/export/TIFFImageWriter.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include <tiffio.h>
#include <xtiffio.h>

#include "image/kxi_geoCoord.h"
#include "image/kxi_imageStage.h"
#include "image/kxi_pixel.h"
#include "image/kxi_sample.h"
#include "image/kxi_scene.h"
#include "image/kxi_sceneBuffer.h"
#include "image/kxi_status.h"
#include "readers/kxi_geoTIFFMetadata.h"
#include "readers/kxi_tiffMetadata.h"
#include "support/kx_cNumericLocaleMonitor.h"
#include "support/kx_ioStreamInf.h"
#include "support/kx_ioStreamUtils.h"
#include "support/kx_utilException.h"
#include "support/kx_utilStatusData.h"
#include "support/kxi_metadataDatabase.h"
#include "support/kxi_metadataEditor.h"
#include "support/kxi_metadataRecord.h"

namespace Kestrimond {

namespace {

constexpr uint64_t ClassicLimit = uint64_t(1) << 32;
constexpr uint64_t DirectoryAllowance = 1000000;
constexpr size_t MaxMessageBuffer = 1048576;

// ---- libtiff client procedures over a KXIOStreamInf ----

KXIOStreamInf& streamOf(thandle_t handle) { return *static_cast<KXIOStreamInf*>(handle); }

tmsize_t KXIReadProc(thandle_t handle, void* buffer, tmsize_t size) {
  // The stream takes 32-bit counts, so a larger request is refused with 0 instead of being cut
  // down by the cast.
  if (size <= 0 || size > tmsize_t(0xFFFFFFFFu)) return 0;
  return tmsize_t(streamOf(handle).read(static_cast<uint8_t*>(buffer), uint32_t(size)));
}

tmsize_t KXIWriteProc(thandle_t handle, void* buffer, tmsize_t size) {
  if (size <= 0 || size > tmsize_t(0xFFFFFFFFu)) return 0;
  return tmsize_t(streamOf(handle).write(static_cast<const uint8_t*>(buffer), uint32_t(size)));
}

// libtiff's offset is unsigned; the cast to int64_t gives a backward step from the current
// position or the end its sign back. The result is the new absolute position, or all ones on
// failure.
toff_t KXISeekProc(thandle_t handle, toff_t offset, int whence) {
  KXIOStreamInf& stream = streamOf(handle);
  const KXIOSeekDir dir = whence == SEEK_CUR ? KX_IO_SEEK_CURRENT : whence == SEEK_END ? KX_IO_SEEK_END : KX_IO_SEEK_START;
  if (stream.seek(int64_t(offset), dir) != KX_STS_Success) return toff_t(-1);
  return toff_t(stream.tell());
}

// libtiff calls this when the handle closes, so closing the TIFF also closes the stream. A stream
// that is already closed counts as success.
int KXICloseProc(thandle_t handle) {
  KXIOStreamInf& stream = streamOf(handle);
  return stream.isOpen() && stream.close() != KX_STS_Success ? -1 : 0;
}

toff_t KXISizeProc(thandle_t handle) { return toff_t(KXIOStreamUtils::getEndPos(streamOf(handle))); }
// Returning 0 tells libtiff that mapping is unavailable, so it reads through KXIReadProc and the
// unmap procedure has nothing to undo.
int KXIMapFileProc(thandle_t, void**, toff_t*) { return 0; }
void KXIUnmapFileProc(thandle_t, void*, toff_t) {}

// libtiff's message text, "module: message". Each formatting attempt works on its own
// copy of the arguments; a buffer that is too small is doubled up to 1 MiB, beyond
// which the text is dropped and only the error kept.
int ErrorHandler(TIFF*, void* userData, const char* module, const char* format, va_list args) {
  auto* errors = static_cast<TIFFImageWriter::LibtiffErrors*>(userData);
  if (errors == nullptr) return 1;
  // Set before anything is allocated, so the error counts even when its text cannot be stored.
  errors->pending = true;
  // The first text is kept until m_errors is reset; follow-on errors do not overwrite it.
  if (!errors->message.empty()) return 1;
  const char* mod = module != nullptr ? module : "";
  const char* fmt = format != nullptr ? format : "";
  // A first guess at the length: a module of 8 characters and a format of 6 give 32 * 16 + 32 =
  // 544 bytes. It always exceeds the module and its separator, so head stays inside the buffer.
  size_t size = 32 * (std::strlen(mod) + 2 + std::strlen(fmt)) + 32;
  try {
    while (size <= MaxMessageBuffer) {
      std::vector<char> buffer(size);
      const int head = std::snprintf(buffer.data(), size, "%s: ", mod);
      va_list copy;
      va_copy(copy, args);
      const int n = std::vsnprintf(buffer.data() + head, size - size_t(head), fmt, copy);
      va_end(copy);
      if (n >= 0 && size_t(head) + size_t(n) + 1 < size) {
        errors->message = buffer.data();
        break;
      }
      if (n < 0) break;
      size *= 2;
    }
  } catch (...) {
    // The error stays recorded; only its text is lost.
  }
  // Nonzero marks the error as handled, which keeps libtiff from passing it on to its global
  // handler.
  return 1;
}

// Swallows warnings without touching the pending flag, so a warning cannot fail a write.
int WarningHandler(TIFF*, void*, const char*, const char*, va_list) { return 1; }

bool isColorSpaceAccepted(KXIColorSpace cs) {
  // Masking the alpha bits accepts each base space with or without alpha; setTags later declares
  // the alpha band as an extra sample.
  const KXIColorSpace base = KXIColorSpace(cs & ~KXI_COLORSPACE_ALPHA_BITS);
  return base == KXI_COLORSPACE_GRAYSCALE || base == KXI_COLORSPACE_RGB || base == KXI_COLORSPACE_CMYK ||
         base == KXI_COLORSPACE_MULTISPECTRAL;
}

}  // namespace

TIFFImageWriter::TIFFImageWriter(bool writeGeoTIFF) : KXIGeoFileImageWriter(true), m_writeGeoTIFF(writeGeoTIFF) {}

// Closing can still write through the client procedures, so it has to happen while the base part,
// which supplies the stream, exists.
TIFFImageWriter::~TIFFImageWriter() { closeTIFF(); }

GeoTIFFImageWriter::GeoTIFFImageWriter() : TIFFImageWriter(true) { setWriteResolution(false); }

bool TIFFImageWriter::needsBigTIFF(uint64_t pixelBytes) { return pixelBytes + DirectoryAllowance > ClassicLimit; }

KX_STATUS TIFFImageWriter::initialize(KXIImageStage* source) {
  KX_STATUS status = init(source);
  if (status != KX_STS_Success) return status;
  const KXIDataType type = source->getDataType();
  // The range test rests on the order of the enumerators: types between the two ends are accepted.
  if (type < KXI_DATATYPE_UINT8 || type > KXI_DATATYPE_FLOAT64)
    return KXUtilStatusData::push(KX_STS_WriterUnsupportedDatatype);
  if (!isColorSpaceAccepted(source->getColorSpace())) return KXUtilStatusData::push(KX_STS_WriterUnsupportedColorspace);
  return m_stripBuffer.safeResize(1) ? KX_STS_Success : KX_STS_OutOfMemory;
}

// Turns the recorded libtiff error into a status, or pushes the fallback when a call failed
// without reporting anything. With an error pending the library status wins and the fallback is
// ignored.
KX_STATUS TIFFImageWriter::takeError(KX_STATUS fallback) {
  if (!m_errors.pending) return KXUtilStatusData::push(fallback);
  KXUtilStatusData::pushBegin(KX_STS_TIFFWriteLibraryError);
  if (!m_errors.message.empty()) KXUtilStatusData::pushString(m_errors.message.c_str());
  KXUtilStatusData::pushEnd();
  // Cleared only after the text has been pushed. Were it left pending, every later ok test would
  // fail.
  m_errors = LibtiffErrors();
  return KX_STS_TIFFWriteLibraryError;
}

void TIFFImageWriter::closeTIFF() {
  if (m_tiff != nullptr) {
    XTIFFClose(m_tiff);
    m_tiff = nullptr;
  }
}

KX_STATUS TIFFImageWriter::writeBegin(const KXIScene& scene) {
  const char* mode = m_forceBigTIFF ? "w8" : "w4";
  const KXIPixel& pixel = getSourceImageStage()->getPixelProps();
  // This is the uncompressed size, whatever m_compression is, and negative dimensions count as 0.
  const uint64_t bytes = uint64_t(pixel.getNumBytes()) * uint64_t(std::max(scene.getNumCols(), 0)) *
                         uint64_t(std::max(scene.getNumRows(), 0));
  // Decided before the base class begins the output, so an image that is too large is refused up
  // front.
  if (needsBigTIFF(bytes)) {
    if (!m_allowBigTIFF) return KXUtilStatusData::push(KX_STS_TIFFTooLarge);
    mode = "w8";
  }
  KX_STATUS status = KXIGeoFileImageWriter::writeBegin(scene);
  if (status != KX_STS_Success) return status;
  closeTIFF();
  m_errors = LibtiffErrors();
  // Has to precede the open, because libtiff runs the tag extender while it sets up a new handle.
  XTIFFInitialize();  // GeoTIFF tags known to libtiff
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (options == nullptr) return KX_STS_OutOfMemory;
  // The handle keeps this address until it closes, so m_errors must stay in place; it is reset by
  // assignment.
  TIFFOpenOptionsSetErrorHandlerExtR(options, ErrorHandler, &m_errors);
  TIFFOpenOptionsSetWarningHandlerExtR(options, WarningHandler, nullptr);
  KXIOStreamInf* stream = getStream();
  const char* id = stream->getID() != nullptr ? stream->getID() : "stream";
  m_tiff = TIFFClientOpenExt(id, mode, stream, KXIReadProc, KXIWriteProc, KXISeekProc, KXICloseProc, KXISizeProc,
                             KXIMapFileProc, KXIUnmapFileProc, options);
  // The handle has its own copy of these settings once the open returns, so they are freed on both
  // outcomes.
  TIFFOpenOptionsFree(options);
  if (m_tiff == nullptr) {
    // libtiff's own text is dropped here; the status names the file instead, or the stream's id
    // when there is no file spec.
    m_errors = LibtiffErrors();
    KXUtilStatusData::pushBegin(KX_STS_TIFFCannotWrite);
    if (getFileSpec() != nullptr) KXUtilStatusData::pushFileSpec(*getFileSpec());
    else KXUtilStatusData::pushString(id);
    KXUtilStatusData::pushEnd();
    return KX_STS_TIFFCannotWrite;
  }
  status = setTags(scene);
  if (status != KX_STS_Success) return status;
  m_nextRow = 0;
  return KX_STS_Success;
}

KX_STATUS TIFFImageWriter::setTags(const KXIScene& scene) {
  KXIImageStage* source = getSourceImageStage();
  const KXIPixel& pixel = source->getPixelProps();
  const KXIDataType type = pixel.getDataType();
  const uint32_t bytesPerSample = pixel.getMaxBytesPerSample();
  // Floating types are picked out first, since the sign test alone cannot tell them from integers.
  const uint16_t format = type == KXI_DATATYPE_FLOAT32 || type == KXI_DATATYPE_FLOAT64 ? SAMPLEFORMAT_IEEEFP
                          : pixel.isSignedData()                                      ? SAMPLEFORMAT_INT
                                                                                      : SAMPLEFORMAT_UINT;
  // A call passes only if it returns 1 and no error has come through the handler. One pending
  // error therefore fails each later test until takeError clears it.
  auto ok = [&](int result) { return result == 1 && !m_errors.pending; };
  if (!ok(TIFFSetField(m_tiff, TIFFTAG_IMAGEWIDTH, uint32_t(scene.getNumCols()))) ||
      !ok(TIFFSetField(m_tiff, TIFFTAG_IMAGELENGTH, uint32_t(scene.getNumRows()))) ||
      !ok(TIFFSetField(m_tiff, TIFFTAG_SAMPLEFORMAT, format)) ||
      !ok(TIFFSetField(m_tiff, TIFFTAG_BITSPERSAMPLE, uint16_t(8 * bytesPerSample))) ||
      !ok(TIFFSetField(m_tiff, TIFFTAG_COMPRESSION, m_compression)))
    return takeError(KX_STS_TIFFFieldInfoNotSet);
  // Asked before SamplesPerPixel is set, as the strips have always been laid out.
  const uint32_t rowsPerStrip = TIFFDefaultStripSize(m_tiff, 0);
  // The count was worked out for one sample per pixel. With libtiff's usual 8 KB target, a row of
  // 1000 8-bit RGB pixels counts as 1000 bytes and gives 8 rows, so a strip really holds 24000
  // bytes; asking after SamplesPerPixel would give 2 rows and another layout.
  if (!ok(TIFFSetField(m_tiff, TIFFTAG_ROWSPERSTRIP, rowsPerStrip)) ||
      !ok(TIFFSetField(m_tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG)) ||
      !ok(TIFFSetField(m_tiff, TIFFTAG_SAMPLESPERPIXEL, uint16_t(pixel.getNumBands()))))
    return takeError(KX_STS_TIFFFieldInfoNotSet);
  const KXIColorSpace base = pixel.getColorSpaceWithoutAlpha();
  int set = 1;
  // TIFF has no photometric value for multispectral data, so it goes out as min-is-black like
  // gray.
  if (base == KXI_COLORSPACE_GRAYSCALE || base == KXI_COLORSPACE_MULTISPECTRAL) {
    set = TIFFSetField(m_tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  } else if (base == KXI_COLORSPACE_RGB) {
    set = TIFFSetField(m_tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  } else if (base == KXI_COLORSPACE_CMYK) {
    set = TIFFSetField(m_tiff, TIFFTAG_INKSET, INKSET_CMYK);
    // The photometric tag is tried only if the ink set was accepted, so the test below sees the
    // first failure.
    if (ok(set)) set = TIFFSetField(m_tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_SEPARATED);
  } else {
    return KXUtilStatusData::push(KX_STS_TIFFUnsupportedOutput);
  }
  if (!ok(set)) return takeError(KX_STS_TIFFFieldInfoNotSet);
  if (pixel.hasAlphaBand()) {
    // Tells readers whether the colour samples are already multiplied by alpha.
    const uint16_t extra = pixel.hasPreMultipliedAlphaBand() ? EXTRASAMPLE_ASSOCALPHA : EXTRASAMPLE_UNASSALPHA;
    if (!ok(TIFFSetField(m_tiff, TIFFTAG_EXTRASAMPLES, uint16_t(1), &extra)))
      return takeError(KX_STS_TIFFFieldInfoNotSet);
  }
  const KXIMetadataDatabase& metadata = source->getMetadata();
  const struct {
    const char* name;
    uint32_t tag;
  } blobs[] = {{"PShop::ImageResources", TIFFTAG_PHOTOSHOP}, {"ICC::Profile", TIFFTAG_ICCPROFILE}};
  // Both blobs are optional and a missing one is passed over, but a record that is present and not
  // a vector fails the write.
  for (const auto& blob : blobs) {
    const KXIMetadataRecord* record = nullptr;
    if (metadata.get(blob.name, record) != KX_STS_Success || record == nullptr) continue;
    if (!record->isVector()) return KXUtilStatusData::push(KX_STS_TIFFMetadataError);
    uint32_t count = 0;
    const void* data = record->getVectorData(count);
    if (!ok(TIFFSetField(m_tiff, blob.tag, count, data))) return takeError(KX_STS_TIFFFieldInfoNotSet);
  }
  // A missing blob is no error, so whatever the lookups left in the status data is dropped here.
  KXUtilStatusData::clear();
  if (!source->isNaturalDynamicRange()) {
    const KXIPixel& minPixel = source->getMinDynamicRange();
    const KXIPixel& maxPixel = source->getMaxDynamicRange();
    const uint16_t bands = pixel.getNumBands();
    if (type == KXI_DATATYPE_UINT8 || type == KXI_DATATYPE_UINT16) {
      // These two tags take one 16-bit value for the whole image, so the range spans all bands:
      // 10..200, 5..180 and 20..250 become 5 and 250.
      double lo = minPixel.getSample(0).getValueAsDouble(), hi = maxPixel.getSample(0).getValueAsDouble();
      for (uint16_t b = 1; b < bands; ++b) {
        lo = std::min(lo, minPixel.getSample(b).getValueAsDouble());
        hi = std::max(hi, maxPixel.getSample(b).getValueAsDouble());
      }
      if (!ok(TIFFSetField(m_tiff, TIFFTAG_MINSAMPLEVALUE, uint16_t(lo))) ||
          !ok(TIFFSetField(m_tiff, TIFFTAG_MAXSAMPLEVALUE, uint16_t(hi))))
        return takeError(KX_STS_TIFFFieldInfoNotSet);
    } else {
      std::unique_ptr<double[]> lo(new (std::nothrow) double[bands]), hi(new (std::nothrow) double[bands]);
      if (!lo || !hi) return KX_STS_OutOfMemory;
      for (uint16_t b = 0; b < bands; ++b) {
        lo[b] = minPixel.getSample(b).getValueAsDouble();
        hi[b] = maxPixel.getSample(b).getValueAsDouble();
      }
      // Makes libtiff read the next two values as arrays with one double per sample. Their length
      // is SamplesPerPixel, which therefore has to be set by now.
      TIFFSetField(m_tiff, TIFFTAG_PERSAMPLE, PERSAMPLE_MULTI);
      const bool set2 = ok(TIFFSetField(m_tiff, TIFFTAG_SMINSAMPLEVALUE, lo.get())) &&
                        ok(TIFFSetField(m_tiff, TIFFTAG_SMAXSAMPLEVALUE, hi.get()));
      // The mode stays on the handle, so it is put back before a failure of either call is
      // reported.
      TIFFSetField(m_tiff, TIFFTAG_PERSAMPLE, PERSAMPLE_MERGED);
      if (!set2) return takeError(KX_STS_TIFFFieldInfoNotSet);
    }
  }
  if (m_writeGeoTIFF) {
    const KX_STATUS status = setGeoTIFFTags(scene);
    if (status != KX_STS_Success) return status;
  }
  if (m_writeResolution) {
    const KXIGeoCoord& geo = source->getGeoCoord();
    // Resolution is the reciprocal of the pixel size and has no sign: a size of 0.5 gives 2, and
    // -0.25 gives 4.
    const float xres = float(std::fabs(1.0 / geo.getXRes())), yres = float(std::fabs(1.0 / geo.getYRes()));
    if (!ok(TIFFSetField(m_tiff, TIFFTAG_XRESOLUTION, xres)) || !ok(TIFFSetField(m_tiff, TIFFTAG_YRESOLUTION, yres)))
      return takeError(KX_STS_TIFFFieldInfoNotSet);
  }
  return KX_STS_Success;
}

KX_STATUS TIFFImageWriter::setGeoTIFFTags(const KXIScene& scene) {
  KXIImageStage* source = getSourceImageStage();
  auto ok = [&](int result) { return result == 1 && !m_errors.pending; };
  // Exceptions from the metadata classes and from allocation are turned into statuses here, as
  // callers expect a KX_STATUS.
  try {
    // The keys below are added to a copy, so the source's metadata keeps its own values.
    KXIMetadataDatabase copy(source->getMetadata());
    KXIMetadataEditor editor(copy);
    // In the GeoTIFF standard raster type 1 is PixelIsArea: coordinates refer to pixel corners,
    // not centres.
    KX_STATUS status = editor.set_uint16("GEOTIFF_NUM::1025::GTRasterTypeGeoKey", uint16_t(1));
    if (status != KX_STS_Success) return status;
    // The georeference is taken for the scene being written, which may be only a part of the
    // source image.
    const KXIGeoCoord geo = source->getGeoCoord().getGeoCoordForScene(scene);
    status = geo.writeMetadata(copy);
    if (status != KX_STS_Success) return status;
    if (geo.getWKT() != nullptr) {
      status = KXIGeoTIFFMetadata::putWKT(geo.getWKT(), copy);
      if (status != KX_STS_Success) return status;
    }
    IFD directory;
    status = KXIGeoTIFFMetadata::saveMetadata(copy, directory);
    if (status != KX_STS_Success) return status;
    const uint16_t counted[] = {33550, 33920, 33922, 34264, 34735, 34736};
    // Entries are handed over as serialized, with a count and a pointer into directory, which must
    // outlive the loop. Tags the metadata did not produce are skipped.
    for (uint16_t tag : counted) {
      const IFD::Entry* entry = directory.findEntry(tag);
      if (entry == nullptr) continue;
      if (!ok(TIFFSetField(m_tiff, tag, uint32_t(entry->count), entry->data)))
        return takeError(KX_STS_TIFFFieldInfoNotSet);
    }
    if (const IFD::Entry* ascii = directory.findEntry(34737)) {
      // This tag is set as a C string without a count; the copy supplies the terminator that the
      // raw entry may lack.
      std::string text(reinterpret_cast<const char*>(ascii->data), size_t(ascii->count));
      if (!ok(TIFFSetField(m_tiff, 34737, text.c_str()))) return takeError(KX_STS_TIFFFieldInfoNotSet);
    }
    if (const KXIPixel* noData = source->getNoDataPixel()) {
      // Describes 42113 as text passed without a count, the form the set call below uses. It has
      // to be merged into this handle before that call.
      static const TIFFFieldInfo noDataField = {42113, -1, -1, TIFF_ASCII, FIELD_CUSTOM, 1, 0,
                                                const_cast<char*>("GDALNoDataValue")};
      TIFFMergeFieldInfo(m_tiff, &noDataField, 1);
      char text[64];
      {
        // The number needs a point as its decimal mark, -9999.5 and not -9999,5, whatever the
        // user's locale. The inner block confines the guard to this one conversion.
        KXCNumericLocaleMonitor cLocale;
        // Only the first band's value is stored. Eighteen digits are enough for a double to be
        // read back exactly.
        std::snprintf(text, sizeof text, "%.18g", noData->getSample(0).getValueAsDouble());
      }
      if (!ok(TIFFSetField(m_tiff, 42113, text))) return takeError(KX_STS_TIFFFieldInfoNotSet);
    }
  } catch (const KXUtilException& e) {
    return e.getStatus();
  } catch (const std::bad_alloc&) {
    return KX_STS_OutOfMemory;
  }
  return KX_STS_Success;
}

KX_STATUS TIFFImageWriter::writeStrip(KXISceneBuffer& strip, const KXIScene& stripScene) {
  // The handle is null before a successful open and after a scanline failure that closed it.
  if (m_tiff == nullptr) return KXUtilStatusData::push(KX_STS_TIFFWriteDataFailed);
  const KXIPixel& pixel = strip.getPixelProps();
  const uint64_t rowBytes = uint64_t(strip.getNumCols()) * pixel.getNumBands() * pixel.getMaxBytesPerSample();
  const uint64_t bytes = rowBytes * strip.getNumRows();
  // The size is tested in 64 bits before the cast to the buffer's 32-bit size, and an empty strip
  // still asks for one byte.
  if (bytes > 0xFFFFFFFFull || !m_stripBuffer.safeResize(uint32_t(std::max<uint64_t>(bytes, 1))))
    return KXUtilStatusData::push(KX_STS_WriterMemoryAllocation);
  void* block = m_stripBuffer.data();
  KX_STATUS status = strip.exportDataBIP(block);
  if (status != KX_STS_Success) return status;
  for (uint32_t r = 0; r < strip.getNumRows(); ++r) {
    // The sample argument is 0 because the layout is contiguous: one scanline carries the samples
    // of all bands.
    const int result = TIFFWriteScanline(m_tiff, m_stripBuffer.data() + r * rowBytes, m_nextRow, 0);
    // Tested ahead of the result, so an error that libtiff reported counts even if the call
    // returned success, and its text is used.
    if (m_errors.pending) return takeError(KX_STS_TIFFWriteDataFailed);
    if (result < 0) {
      // Drops the handle, so any further strip is refused at the top of this method.
      closeTIFF();
      return KXUtilStatusData::push(KX_STS_TIFFWriteDataFailed);
    }
    ++m_nextRow;
  }
  return KX_STS_Success;
}

KX_STATUS TIFFImageWriter::writeEnd() {
  if (m_tiff != nullptr) {
    // The directory is written by the close; a failure there is a failed write.
    const bool flushed = TIFFFlush(m_tiff) == 1 && !m_errors.pending;
    // XTIFFClose returns nothing, so the verdict has to come from the flush made while the handle
    // was still open.
    closeTIFF();
    if (!flushed) {
      // The status is taken before the output is deleted, so the caller gets the cause of the
      // failed write, not the result of the deletion.
      const KX_STATUS status = takeError(KX_STS_TIFFWriteDataFailed);
      deleteOutput();
      return status;
    }
  }
  return KXIGeoFileImageWriter::writeEnd();
}

KX_STATUS TIFFImageWriter::deleteOutput() {
  // The handle goes first, because closing it can still write to the stream and also closes that
  // stream.
  closeTIFF();
  return KXIGeoFileImageWriter::deleteOutput();
}

}  // namespace Kestrimond
