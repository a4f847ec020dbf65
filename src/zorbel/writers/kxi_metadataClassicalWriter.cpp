// Classical metadata block writer.
#include "zorbel/writers/kxi_metadataClassicalWriter.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "support/kx_ioStdioStream.h"
#include "support/kx_ioStreamInf.h"
#include "support/kx_ioStreamReader.h"
#include "support/kx_utilException.h"
#include "support/kxi_metadataClassical.h"

namespace Kestrimond {

namespace {

constexpr KX_STATUS s_formatError = KX_STS_MetadataClassicalFormatError;

bool writeAll(KXIOStreamWriter<true>& writer, const char* bytes, size_t n) {
  while (n > 0) {
    uint32_t piece = static_cast<uint32_t>(std::min<size_t>(n, UINT32_MAX));
    if (!writer.writeBytes(reinterpret_cast<const uint8_t*>(bytes), piece)) return false;
    bytes += piece;
    n -= piece;
  }
  return true;
}

bool writeValues(KXIOStreamWriter<true>& writer, KXIMetadataDataType type, const void* data, uint64_t count) {
  for (uint64_t i = 0; i < count; ++i) {
    bool ok = false;
    switch (type) {
      case KXI_METADATA_DATATYPE_UINT8:
      case KXI_METADATA_DATATYPE_SINT8:
        ok = writer.writeUint8(static_cast<const uint8_t*>(data)[i]);
        break;
      case KXI_METADATA_DATATYPE_UINT16:
      case KXI_METADATA_DATATYPE_SINT16:
        ok = writer.writeUint16(static_cast<const uint16_t*>(data)[i]);
        break;
      case KXI_METADATA_DATATYPE_UINT32:
      case KXI_METADATA_DATATYPE_SINT32:
      case KXI_METADATA_DATATYPE_FLOAT32: {
        // Floats go out as their IEEE bit pattern.
        uint32_t bits;
        std::memcpy(&bits, static_cast<const uint8_t*>(data) + 4 * i, 4);
        ok = writer.writeUint32(bits);
        break;
      }
      case KXI_METADATA_DATATYPE_FLOAT64: {
        uint64_t bits;
        std::memcpy(&bits, static_cast<const uint8_t*>(data) + 8 * i, 8);
        ok = writer.writeUint64(bits);
        break;
      }
      case KXI_METADATA_DATATYPE_ASCII: {
        const char* text = static_cast<const char* const*>(data)[i];
        ok = writeAll(writer, text, std::strlen(text)) && writer.writeUint8(0);
        break;
      }
    }
    if (!ok) return false;
  }
  return true;
}

KX_STATUS writeRecord(KXIOStreamWriter<true>& writer, const KXIMetadataRecord& record) {
  const char* name = record.getTagName();
  size_t nameLength = std::strlen(name);
  // An empty name is where a reader stops: every record after it would be lost.
  if (nameLength == 0) return s_formatError;
  uint32_t numDims = 0;
  const uint32_t* dims = nullptr;
  const void* data = record.getArrayData(numDims, dims);
  // The length and count fields are 32 bits wide; a record that overflows them cannot be
  // carried, and a truncated field would corrupt the rest of the block.
  uint64_t length = uint64_t{nameLength} + 12 + 4 * uint64_t{numDims};
  uint64_t count = KXIMetadataUtils::productOfDims(numDims, dims);
  if (length > UINT32_MAX || count > UINT32_MAX) return s_formatError;

  uint32_t code = KXIMetadataClassical::typeCode(record.getDataType());
  if (!writer.writeUint32(static_cast<uint32_t>(length)) || !writeAll(writer, name, nameLength) ||
      !writer.writeUint8(0) || !writer.writeUint32(code) || !writer.writeUint32(static_cast<uint32_t>(count)) ||
      !writer.writeUint32(numDims)) {
    return s_formatError;
  }
  for (uint32_t i = 0; i < numDims; ++i) {
    if (!writer.writeUint32(dims[i])) return s_formatError;
  }
  if (code == KXIMetadataClassical::InvalidTypeCode) return s_formatError;
  if (data == nullptr || count < 1) return KX_STS_Success;
  return writeValues(writer, record.getDataType(), data, count) ? KX_STS_Success : s_formatError;
}

KX_STATUS writeFrameRecord(KXIOStreamWriter<true>& writer, const char* name) {
  const uint16_t one = 1;
  KXIMetadataRecord record(name, KXI_METADATA_DATATYPE_UINT16, &one);
  return writeRecord(writer, record);
}

}  // namespace

KXIMetadataClassicalWriter::KXIMetadataClassicalWriter(const KXIMetadataDatabase& database, KXIOStreamInf& stream,
                                                       bool withMarkers)
    : KXIMetadataWriter(database), m_stream(stream), m_withMarkers(withMarkers) {}

KXIMetadataClassicalWriter::~KXIMetadataClassicalWriter() = default;

KX_STATUS KXIMetadataClassicalWriter::write() const {
  try {
    KXIMetadataDatabase sorted(m_database);
    sorted.sort();
    KXIOStreamWriter<true> writer(m_stream);

    if (m_withMarkers && !writer.writeBytes(KXIMetadataClassical::LeadIn, 2)) return KX_STS_Failure;
    if (!writer.writeUint16(KXIMetadataClassical::Version) || !writer.writeUint16(0)) return s_formatError;

    KX_STATUS status = writeFrameRecord(writer, KXIMetadataClassical::StartRecordName);
    if (status != KX_STS_Success) return status;
    for (uint32_t i = 0; i < sorted.getIndexCount(); ++i) {
      const KXIMetadataRecord* record = nullptr;
      status = sorted.getDataByIndex(i, record);
      if (status != KX_STS_Success) return status;
      status = writeRecord(writer, *record);
      if (status != KX_STS_Success) return status;
    }
    status = writeFrameRecord(writer, KXIMetadataClassical::EndRecordName);
    if (status != KX_STS_Success) return status;

    if (m_withMarkers) {
      return writer.writeBytes(KXIMetadataClassical::MarkerTrailer, 2) ? KX_STS_Success : KX_STS_Failure;
    }
    return writer.writeBytes(KXIMetadataClassical::PlainTrailer, 4) ? KX_STS_Success : s_formatError;
  } catch (const KXUtilException& e) {
    return e.getStatus();
  } catch (const std::bad_alloc&) {
    return KX_STS_OutOfMemory;
  }
}

KX_STATUS KXIMetadataClassicalWriter::writeMetadata(const KXIMetadataDatabase& database, FILE* file) {
  KXSTDIOStream stream;
  KX_STATUS status = stream.initialize(file);
  if (status != KX_STS_Success) return status;
  return KXIMetadataClassicalWriter(database, stream, true).write();
}

}  // namespace Kestrimond
