/*
 * Rewrites the codestream of a JPEG 2000 reader with its packets copied as they are. initialize
 * has the rewriter open the codestream inside the source's stream and keeps the byte count of each
 * layer; the length and write calls then run that rewriter with a layout made afresh from the
 * parameters, so the two agree only while the parameters stay unchanged. All three go through
 * withSource, which makes sure the stream is open and then runs one step.
 */
#include "j2k/writers/JPCMetadataEditor.h"

#include <cstdint>

#include "image/kxi_pixel.h"

#include "j2k/J2KCodestream.h"
#include "j2k/Jpeg2000CompressedSource.h"
#include "j2k/Jpeg2000ReaderSource.h"
#include "j2k/writers/JPCWriterParams.h"

namespace Kestrimond {

JPCMetadataEditor::JPCMetadataEditor(JPCReader* reader, JPCWriterParams& params)
    : JPCWriterBase(params), m_reader(reader) {
  if (m_reader != nullptr)
    m_reader->retain();
}

JPCMetadataEditor::~JPCMetadataEditor() {
  if (m_reader != nullptr)
    m_reader->release();
}

// These getters need a non-null reader; initialize answers 7 when there is none, so its status
// comes first.
const KXIPixel& JPCMetadataEditor::getPixelProps() const { return m_reader->getPixelProps(); }
unsigned JPCMetadataEditor::getWidth() const { return m_reader->getWidth(); }
unsigned JPCMetadataEditor::getHeight() const { return m_reader->getHeight(); }

J2KRewriteLayout JPCMetadataEditor::rewriteLayout() const {
  J2KRewriteLayout l = JPCWriterBase::rewriteLayout();
  // A byte budget (compression ratio, or the last layer's budget) keeps the leading
  // layers that fit it, at least one: packets are copied, never re-coded.
  double budget = -1.0;
  const KXIPixel& pixel = getPixelProps();
  double pixels = double(getWidth()) * double(getHeight());
  if (params().getCompressionRatio() > 0.0f) {
    // Three one-byte bands at ratio 10 give 2.4 bits per pixel, which for 1000 x 1000 pixels is a
    // budget of 300000 bytes.
    double bitsPerPixel = double(pixel.getSample(0).getNumBytes()) * 8.0 * pixel.getNumBands() /
                          double(params().getCompressionRatio());
    budget = bitsPerPixel * pixels * 0.125;
  } else if (params().getLayerRatesBytes() != nullptr && params().getLayers() > 0) {
    int64_t last = params().getLayerRatesBytes()[params().getLayers() - 1];
    // INT64_MAX marks a layer without a limit; the budget then stays negative and no layers are
    // cut.
    if (last != INT64_MAX)
      budget = double(last);
  }
  if (budget >= 0.0) {
    double total = 0.0;
    uint32_t keep = 0;
    // Layers of 100, 200 and 400 bytes under a budget of 350 keep two, since the running total
    // goes 100, 300, 700. A first layer of 400 bytes would still be kept.
    for (long long bytes : m_layerBytes) {
      total += double(bytes);
      if (keep > 0 && total > budget)
        break;
      ++keep;
    }
    l.layers = keep;
  }
  return l;
}

// The source's stream is open only around each access.
KX_STATUS JPCMetadataEditor::withSource(KX_STATUS (JPCMetadataEditor::*step)(KXIOStreamInf*), KXIOStreamInf* out) {
  Jpeg2000ReaderSource* source = m_reader->getReaderSource();
  if (source == nullptr || source->getControl() == nullptr || source->getCompressedSource() == nullptr)
    return 7;
  // Already open: a caller (the box copy around this codestream) holds it open.
  bool wasOpen = source->getCompressedSource()->getStream().isOpen();
  KX_STATUS status = wasOpen ? 0 : source->getControl()->tempOpen();
  if (status != 0)
    return status;
  status = (this->*step)(out);
  // Only a stream opened here is closed, and it is closed even when the step failed; the step's
  // error then takes precedence over the one from closing.
  KX_STATUS closed = wasOpen ? 0 : source->getControl()->tempClose();
  return status != 0 ? status : closed;
}

KX_STATUS JPCMetadataEditor::openStep(KXIOStreamInf*) {
  J2KCodestream* codestream = m_reader->getUnderlyingCodestream();
  Jpeg2000ReaderSource* source = m_reader->getReaderSource();
  if (codestream == nullptr || source->getCompressedSource() == nullptr)
    return 7;
  const J2KCodestreamInfo& info = codestream->getInfo();
  KX_STATUS status = m_rewriter.open(source->getCompressedSource()->getStream(), info.offset, info.length);
  if (status != 0)
    return status;
  // rewriteLayout counts its budget against these sizes, so this step must run before any length
  // or write.
  m_layerBytes.assign(m_rewriter.layerBytes().begin(), m_rewriter.layerBytes().end());
  return 0;
}

KX_STATUS JPCMetadataEditor::writeStep(KXIOStreamInf* out) { return m_rewriter.write(*out, rewriteLayout()); }

KX_STATUS JPCMetadataEditor::initialize() {
  if (m_reader == nullptr)
    return 7;
  return withSource(&JPCMetadataEditor::openStep, nullptr);
}

// The steps share one signature with no room for a result, so the length travels through m_length.
KX_STATUS JPCMetadataEditor::lengthStep(KXIOStreamInf*) { return m_rewriter.write(nullptr, rewriteLayout(), &m_length); }

KX_STATUS JPCMetadataEditor::getCodestreamLength(uint64_t& length) {
  KX_STATUS status = withSource(&JPCMetadataEditor::lengthStep, nullptr);
  length = m_length;
  return status;
}

KX_STATUS JPCMetadataEditor::writeCodestream(KXIOStreamInf& out, const KXIScene&) {
  return withSource(&JPCMetadataEditor::writeStep, &out);
}

}  // namespace Kestrimond
