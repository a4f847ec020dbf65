/*
 * Reads a JPEG image through one of two interchangeable decoders and reports its size, pixel type
 * and metadata to the base reader. Both initialize forms record the data length and the stream,
 * then meet in commonSetup, which picks the decoder and sets the properties from the header it
 * read. Strips are passed straight to that decoder, which keeps the decompression state between
 * calls. An initialize must have succeeded before strips are asked for.
 */
#include "readers/JpegImageReader.h"

#include <new>

#include "image/kxi_pixel.h"
#include "readers/kxi_readerOpen.h"
#include "support/kx_fileSpec.h"
#include "support/kx_fileUtils.h"
#include "support/kx_ioFileStream.h"
#include "support/kx_ioStreamInf.h"
#include "support/kx_ioStreamUtils.h"
#include "support/kx_utilException.h"
#include "support/kx_utilStatusData.h"
#include "support/kxi_metadataEditor.h"

namespace Kestrimond {

namespace {

// Records the decoder's message only for KX_STS_JPEGInternalError and hands the status back
// unchanged, so that it can wrap a return value.
KX_STATUS pushed(KX_STATUS status, const char* message) {
  if (status == KX_STS_JPEGInternalError) {
    KXUtilStatusData::pushBegin(status);
    KXUtilStatusData::pushString(message);
    KXUtilStatusData::pushEnd();
  }
  return status;
}

}  // namespace

JpegImageReader* JpegImageReader::create() { return new (std::nothrow) JpegImageReader(); }

JpegImageReader::~JpegImageReader() {
  // The decoder was set up on m_stream, so it goes before the stream is closed.
  m_decoder.reset();
  if (m_ownsStream)
    KXIOStreamUtils::closeStream(m_stream);
}

const char* JpegImageReader::getSourceName() const { return m_stream ? m_stream->getID() : nullptr; }

KX_STATUS JpegImageReader::initialize(const KXFileSpec& spec, bool useWorldFile) {
  try {
    if (!KXFileUtils::fileExists(spec))
      return KX_STS_BadFunctionParameter;
    KX_STATUS status = init(useWorldFile);
    if (status != KX_STS_Success)
      return status;
    m_dataLength = KXFileUtils::getFileSize(spec);
    m_stream = KXIOStreamUtils::openFileStream(spec, "rb");
    if (m_stream == nullptr)
      return pushCannotOpenFile(spec);
    // Set as soon as the stream is open, so that the destructor closes it whichever later step
    // fails.
    m_ownsStream = true;
    status = KXIMetadataEditor(*getOwnMetadata()).setInputName(spec.utf8());
    if (status == KX_STS_Success)
      status = commonSetup();
    if (status != KX_STS_Success)
      return status;
    // The world file is read after commonSetup, whose default coordinates would otherwise be set
    // over it.
    bool found = false;
    return readWorldFile(spec, found, true);
  } catch (const KXUtilException& e) {
    return e.getStatus();
  } catch (const std::bad_alloc&) {
    return KX_STS_OutOfMemory;
  }
}

KX_STATUS JpegImageReader::initialize(KXIOStreamInf* stream, bool takeOwnership) {
  try {
    if (stream == nullptr)
      return KX_STS_BadFunctionParameter;
    KX_STATUS status = init(false);
    if (status != KX_STS_Success)
      return status;
    if (stream->getID() != nullptr) {
      status = KXIMetadataEditor(*getOwnMetadata()).setInputName(stream->getID());
      if (status != KX_STS_Success)
        return status;
    }
    m_dataLength = KXIOStreamUtils::getEndPos(*stream);
    m_stream = stream;
    // Up to here a failure leaves the stream with the caller, even when takeOwnership is true;
    // from here on the destructor closes it in that case.
    m_ownsStream = takeOwnership;
    return commonSetup();
  } catch (const KXUtilException& e) {
    return e.getStatus();
  } catch (const std::bad_alloc&) {
    return KX_STS_OutOfMemory;
  }
}

KX_STATUS JpegImageReader::commonSetup() {
  // The decoder opens the stream itself when it needs input, so one handed over open is closed
  // first.
  if (m_stream->isOpen())
    m_stream->close();
  JpegBuildDecoder::Info info;
  m_eightBit = true;
  m_decoder.reset(createJpegDecoder8());
  KX_STATUS status = m_decoder ? m_decoder->setup(m_stream, m_nitfOverrideYCC, info) : KX_STS_OutOfMemory;
  if (status != KX_STS_Success) {
    // Any failure of the 8-bit build (a 12-bit precision above all) hands over to the
    // 12-bit build; only its failure is reported.
    m_decoder.reset();
    m_eightBit = false;
    // The failed attempt may have filled in some header values, so the second starts from the
    // defaults.
    info = JpegBuildDecoder::Info();
    m_decoder.reset(createJpegDecoder12());
    if (!m_decoder)
      return KX_STS_OutOfMemory;
    status = m_decoder->setup(m_stream, m_nitfOverrideYCC, info);
    if (status != KX_STS_Success)
      return pushed(status, m_decoder->message());
  }
  KXIColorSpace colorSpace = info.components == 1   ? KXI_COLORSPACE_GRAYSCALE
                             : info.components == 3 ? KXI_COLORSPACE_RGB
                                                    : KXI_COLORSPACE_CMYK;
  setDimensions(info.width, info.height);
  status = setPixelProps(KXIPixel(colorSpace, static_cast<unsigned short>(info.components),
                                  m_eightBit ? KXI_DATATYPE_UINT8 : KXI_DATATYPE_UINT16));
  // The 12-bit samples, 0 to 4095, travel in 16-bit words, so the depth in use has to be set apart
  // from the data type.
  if (status == KX_STS_Success && !m_eightBit)
    status = setPixelBPS(12);
  if (status == KX_STS_Success)
    status = setStripHeight(info.recommendedRows);
  if (status != KX_STS_Success)
    return status;
  // Rows are decoded in order from the top, and going back makes the decoder restart, so selective
  // access is not offered.
  setIsSelective(false);
  status = setDefaultGeoCoord(*this);
  if (status == KX_STS_Success)
    status = setBackgroundPixel(nullptr);
  if (status == KX_STS_Success)
    status = setNoDataPixel(nullptr);
  KXIMetadataEditor editor(*getOwnMetadata());
  if (status == KX_STS_Success)
    status = editor.set_input_format("JPEG");
  if (status == KX_STS_Success)
    status = editor.set_input_file_size(static_cast<double>(m_dataLength));
  return status;
}

KX_STATUS JpegImageReader::decodeBegin(const KXIPixel&, const KXIScene&) { return KX_STS_Success; }
KX_STATUS JpegImageReader::decodeEnd() { return KX_STS_Success; }

KX_STATUS JpegImageReader::decodeStrip(KXISceneBuffer& buffer, const KXIScene& scene) {
  if (!m_decoder)
    return KX_STS_BadFunctionParameter;
  KX_STATUS status = m_decoder->decodeStrip(buffer, scene);
  return status == KX_STS_Success ? status : pushed(status, m_decoder->message());
}

}  // namespace Kestrimond
