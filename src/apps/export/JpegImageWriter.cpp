/*
 * Compresses a gray or RGB image stage to JPEG one interleaved row at a time. initialize fixes the
 * sample depth, writeBegin creates the matching encoder over the output stream, writeStrip gathers
 * the separate bands into m_row8 or m_row16 and hands the rows over, and writeEnd finishes the
 * compression. m_encoder links these calls: while it is null, as before writeBegin or after a
 * failed strip, writeStrip refuses to run. Rows are encoded in order of arrival, so strips have to
 * come from the top down.
 */
#include "apps/export/JpegImageWriter.h"

#include <cstdio>
#include <string>

#include "apps/export/JpegImageWriterBuild.h"
#include "apps/export/TIFFImageWriter.h"
#include "image/kxi_imageStage.h"
#include "image/kxi_pixel.h"
#include "image/kxi_scene.h"
#include "image/kxi_sceneBuffer.h"
#include "support/kx_utilStatusData.h"

namespace Kestrimond {

namespace {

// The largest sample the 12-bit encoder takes: its tables end there.
constexpr uint16_t Max12BitSample = 4095;

}  // namespace

JpegImageWriter::JpegImageWriter() : KXIGeoFileImageWriter(true) {}

// Defined here because the header only forward-declares JpegBuildEncoder, and unique_ptr needs the
// complete type to delete it.
JpegImageWriter::~JpegImageWriter() = default;

KX_STATUS JpegImageWriter::initialize(KXIImageStage* source, int quality, int smoothing) {
  m_quality = quality;
  m_smoothing = smoothing;
  KX_STATUS status = init(source);
  if (status != KX_STS_Success) return status;
  const KXIDataType type = source->getDataType();
  if (type != KXI_DATATYPE_UINT8 && type != KXI_DATATYPE_UINT16)
    return KXUtilStatusData::push(KX_STS_WriterUnsupportedDatatype);
  const KXIColorSpace cs = source->getColorSpace();
  if (cs != KXI_COLORSPACE_GRAYSCALE && cs != KXI_COLORSPACE_RGB)
    return KXUtilStatusData::push(KX_STS_WriterUnsupportedColorspace);
  // writeBegin picks the encoder and writeStrip casts the band data by this flag, so strips must
  // keep the source's data type.
  m_eightBit = type == KXI_DATATYPE_UINT8;
  return KX_STS_Success;
}

// Pushes the text as the argument of the status message, with null as an empty string, and returns
// the status so that callers can report and leave in one step.
KX_STATUS JpegImageWriter::jpegError(const char* message) {
  KXUtilStatusData::pushBegin(KX_STS_JPEGError);
  KXUtilStatusData::pushString(message != nullptr ? message : "");
  KXUtilStatusData::pushEnd();
  return KX_STS_JPEGError;
}

KX_STATUS JpegImageWriter::writeBegin(const KXIScene& scene) {
  KX_STATUS status = KXIGeoFileImageWriter::writeBegin(scene);
  if (status != KX_STS_Success) return status;
  const KXIImageStage* source = getSourceImageStage();
  const KXIColorSpace cs = source->getColorSpace();
  if (cs != KXI_COLORSPACE_GRAYSCALE && cs != KXI_COLORSPACE_RGB)
    return KXUtilStatusData::push(KX_STS_WriterUnsupportedColorspace);
  // Also destroys an encoder left over from an earlier run.
  m_encoder.reset(m_eightBit ? createJpegEncoder8() : createJpegEncoder12());
  if (m_encoder == nullptr) return KX_STS_OutOfMemory;
  status = m_encoder->begin(getStream(), uint32_t(scene.getNumCols()), uint32_t(scene.getNumRows()),
                            source->getNumBands(), m_quality, m_smoothing);
  return status == KX_STS_Success ? status : jpegError(m_encoder->message());
}

KX_STATUS JpegImageWriter::writeStrip(KXISceneBuffer& strip, const KXIScene& stripScene) {
  if (m_encoder == nullptr) return jpegError("compressor not started");
  const uint32_t cols = strip.getNumCols(), rows = strip.getNumRows();
  const uint16_t bands = strip.getNumBands();
  const size_t rowSamples = size_t(cols) * bands;
  try {
    if (m_eightBit) m_row8.resize(rowSamples);
    else m_row16.resize(rowSamples);
  } catch (...) {
    return KX_STS_OutOfMemory;
  }
  // Rows of a band are stepped by this length, while only cols samples are taken from each.
  const size_t total = strip.getTotalNumCols();
  for (uint32_t r = 0; r < rows; ++r) {
    for (uint16_t c = 0; c < bands; ++c) {
      if (m_eightBit) {
        const uint8_t* in = static_cast<const uint8_t*>(strip.getBandData(c)) + r * total;
        // Pixel x of band c goes to x * bands + c: with three bands, pixel 2 of band 1 lands at
        // index 7.
        for (uint32_t x = 0; x < cols; ++x) m_row8[size_t(x) * bands + c] = in[x];
      } else {
        const uint16_t* in = static_cast<const uint16_t*>(strip.getBandData(c)) + r * total;
        for (uint32_t x = 0; x < cols; ++x) {
          // Larger samples would index past the encoder's tables.
          if (in[x] > Max12BitSample) {
            char text[96];
            std::snprintf(text, sizeof text, "sample value %u above the 12-bit limit of %u", unsigned(in[x]),
                          unsigned(Max12BitSample));
            // Earlier rows may already be compressed, so the run cannot go on. The text is a local
            // array and outlives the encoder.
            m_encoder.reset();
            return jpegError(text);
          }
          m_row16[size_t(x) * bands + c] = in[x];
        }
      }
    }
    const void* row = m_eightBit ? static_cast<const void*>(m_row8.data()) : static_cast<const void*>(m_row16.data());
    if (m_encoder->writeRows(row, 1, rowSamples) != KX_STS_Success) {
      // The encoder has destroyed its compressor: the failed write ends here, and the
      // end step finds nothing left to finish.
      const KX_STATUS status = jpegError(m_encoder->message());
      // Waits until here because message() was read from the encoder.
      m_encoder.reset();
      return status;
    }
  }
  return KX_STS_Success;
}

KX_STATUS JpegImageWriter::writeEnd() {
  if (m_encoder != nullptr) {
    const KX_STATUS status = m_encoder->finish();
    // Copied because the text belongs to the encoder, which the next statement destroys.
    const std::string message = m_encoder->message();
    m_encoder.reset();
    if (status != KX_STS_Success) {
      deleteOutput();
      return jpegError(message.c_str());
    }
  }
  return KXIGeoFileImageWriter::writeEnd();
}

KX_STATUS JpegImageWriter::deleteOutput() {
  // The encoder was given the output stream in writeBegin, so it goes before the base class deals
  // with that output.
  m_encoder.reset();
  return KXIGeoFileImageWriter::deleteOutput();
}

}  // namespace Kestrimond
