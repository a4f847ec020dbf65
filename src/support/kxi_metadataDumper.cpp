// Metadata dumper: record and formatted text layouts.
#include "support/kxi_metadataDumper.h"

#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "support/kx_ioStdioStream.h"
#include "support/kx_ioStreamInf.h"
#include "support/kx_ioStreamUtils.h"
#include "support/kx_utilException.h"

namespace Kestrimond {

namespace {

// Width that proper name, colon and padding fill in the formatted layout.
constexpr size_t s_labelWidth = 41;

KX_STATUS printFailure(KXIOStreamInf& stream) {
  KX_STATUS status = stream.getLastError();
  // A stream that cannot say why must still not turn a cut-short dump into success.
  return status != KX_STS_Success ? status : KX_STS_Failure;
}

// The format attribute lets the compiler check the arguments against the format string. A negative
// count from vprint is the sign of failure, and the stream is then asked for the reason.
__attribute__((format(printf, 2, 3))) KX_STATUS print(KXIOStreamInf& stream, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int32_t written = KXIOStreamUtils::vprint(stream, format, args);
  va_end(args);
  return written < 0 ? printFailure(stream) : KX_STS_Success;
}

// "%.Nf" as in the C locale: the tools set the user's locale, whose decimal separator
// must not leak into dumps that other programs parse.
KX_STATUS printFixed(KXIOStreamInf& stream, double value, int precision, const char* suffix) {
  // Large enough for any finite double at the precisions used here: the largest has 309 digits
  // before the point, and sign, point and six decimals bring it to 317.
  char text[400];
  // std::to_chars writes no terminating NUL, so one byte of the buffer is held back for it.
  auto result = std::to_chars(text, text + sizeof(text) - 1, value, std::chars_format::fixed, precision);
  if (result.ec != std::errc()) return KX_STS_Failure;
  *result.ptr = '\0';
  return print(stream, "%s%s", text, suffix);
}

bool isNumeric(KXIMetadataDataType type) {
  return type != KXI_METADATA_DATATYPE_ASCII && KXIMetadataUtils::isValidDataType(type);
}

// The value at index of a numeric record, widened to double.
double numericValue(const KXIMetadataRecord& record, const void* data, uint64_t index) {
  // The values are copied out with memcpy below, which needs no alignment of the address. A double
  // holds every 32-bit integer exactly, so widening loses nothing.
  const uint8_t* at = static_cast<const uint8_t*>(data) + index * KXIMetadataUtils::elementSize(record.getDataType());
  switch (record.getDataType()) {
    case KXI_METADATA_DATATYPE_UINT8: return *at;
    // The cast restores the sign: the byte 0xFF becomes -1 and not 255.
    case KXI_METADATA_DATATYPE_SINT8: return static_cast<int8_t>(*at);
    case KXI_METADATA_DATATYPE_UINT16: { uint16_t v; std::memcpy(&v, at, 2); return v; }
    case KXI_METADATA_DATATYPE_SINT16: { int16_t v; std::memcpy(&v, at, 2); return v; }
    case KXI_METADATA_DATATYPE_UINT32: { uint32_t v; std::memcpy(&v, at, 4); return v; }
    case KXI_METADATA_DATATYPE_SINT32: { int32_t v; std::memcpy(&v, at, 4); return v; }
    case KXI_METADATA_DATATYPE_FLOAT32: { float v; std::memcpy(&v, at, 4); return v; }
    case KXI_METADATA_DATATYPE_FLOAT64: { double v; std::memcpy(&v, at, 8); return v; }
    default: return 0.0;
  }
}

// Both layouts print their values through here. The type is checked first, because the switch
// below sends whatever it does not list to the integer case.
KX_STATUS printValue(const KXIMetadataRecord& record, KXIOStreamInf& stream, uint64_t index) {
  KXIMetadataDataType type = record.getDataType();
  if (!KXIMetadataUtils::isValidDataType(type)) return KX_STS_MetadataUnsupportedDatatype;
  uint32_t numDims;
  const uint32_t* dims;
  const void* data = record.getArrayData(numDims, dims);
  // A record with a zero dimension has no value to print, whatever index is asked for.
  if (data == nullptr || index >= record.getNumValues()) return KX_STS_BadFunctionParameter;
  switch (type) {
    case KXI_METADATA_DATATYPE_ASCII:
      // The array of a text record holds pointers to NUL-terminated strings, so index selects a
      // whole string and not a character.
      return print(stream, "%s", static_cast<const char* const*>(data)[index]);
    case KXI_METADATA_DATATYPE_FLOAT32:
    case KXI_METADATA_DATATYPE_FLOAT64:
      return printFixed(stream, numericValue(record, data, index), 6, "");
    // Kept apart from the other integers because its upper half does not fit an int: 3000000000
    // has to go through %u.
    case KXI_METADATA_DATATYPE_UINT32: {
      uint32_t value;
      std::memcpy(&value, static_cast<const uint8_t*>(data) + 4 * index, 4);
      return print(stream, "%u", value);
    }
    default:
      // The remaining integer types all fit an int exactly.
      return print(stream, "%d", static_cast<int>(numericValue(record, data, index)));
  }
}

// Decides by tag number, with both ends of a range included. A number in no range, such as 104 or
// 136, is left out. Tag 113 is printed normally but dropped when skipImageProperties is set, while
// 112 is printed either way.
bool printsInFormattedLayout(KXIMetadataTag tag, bool skipImageProperties) {
  static const struct {
    KXIMetadataTag first, last;
    bool imageProperty;
  } ranges[] = {
      {100, 103, false}, {105, 112, false}, {113, 114, true}, {115, 115, false}, {116, 116, true},
      {117, 118, false}, {119, 120, true},  {121, 121, false}, {124, 129, false}, {130, 133, true},
      {134, 135, false}, {137, 140, false}, {143, 143, false}, {600, 611, false}, {700, 700, false},
      {900, 903, false},
  };
  for (const auto& range : ranges) {
    // The ranges do not overlap, so the first match settles the answer.
    if (tag >= range.first && tag <= range.last) return !(range.imageProperty && skipImageProperties);
  }
  return false;
}

// The comparisons are strict, so a size exactly on a limit keeps the smaller unit: 1024 prints as
// "1024.00 bytes", 1536 as "1.50 KB" and 1048576 as "1024.00 KB".
KX_STATUS printFileSize(KXIOStreamInf& stream, double size) {
  if (size > 1073741824.0) return printFixed(stream, size / 1073741824.0, 2, " GB");
  if (size > 1048576.0) return printFixed(stream, size / 1048576.0, 2, " MB");
  if (size > 1024.0) return printFixed(stream, size / 1024.0, 2, " KB");
  return printFixed(stream, size, 2, " bytes");
}

}  // namespace

// With a null stream the dumper makes its own on stdout and deletes it later. A stream passed in
// stays the caller's and must outlive the dumper, which keeps only the pointer.
KXIMetadataDumper::KXIMetadataDumper(const KXIMetadataDatabase& database, KXIOStreamInf* stream, bool brief)
    : KXIMetadataWriter(database), m_stream(stream), m_ownsStream(false), m_brief(brief) {
  if (m_stream != nullptr) return;
  auto* own = new (std::nothrow) KXSTDIOStream();
  if (own == nullptr) throw KXUtilException(KX_STS_OutOfMemory);
  own->initialize(stdout);
  m_stream = own;
  m_ownsStream = true;
}

KXIMetadataDumper::~KXIMetadataDumper() {
  if (m_ownsStream) delete m_stream;
}

// Record numbers are positions in the database, starting at 0. The first failure ends the dump,
// and the text already written stays in the stream.
KX_STATUS KXIMetadataDumper::write() const {
  for (uint32_t i = 0; i < m_database.getIndexCount(); ++i) {
    const KXIMetadataRecord* record = nullptr;
    KX_STATUS status = m_database.getDataByIndex(i, record);
    if (status != KX_STS_Success) return status;
    status = print(*m_stream, "Record %u:\n", i);
    if (status != KX_STS_Success) return status;
    // Only the record's body is replaced; its number and the blank line after it are still
    // printed, so the numbering of the others does not change.
    if (!m_writeInputFilename && record->getTag() == KXI_METADATA_TAG_INPUT_NAME) {
      status = print(*m_stream, "  Tag: IMAGE::INPUT_NAME\n   filename suppressed\n");
    } else {
      status = writeRecord(*record, *m_stream, m_brief);
    }
    if (status != KX_STS_Success) return status;
    status = print(*m_stream, "\n");
    if (status != KX_STS_Success) return status;
  }
  return KX_STS_Success;
}

KX_STATUS KXIMetadataDumper::writeFormatted(bool skipImageProperties) const {
  for (uint32_t i = 0; i < m_database.getIndexCount(); ++i) {
    const KXIMetadataRecord* record = nullptr;
    KX_STATUS status = m_database.getDataByIndex(i, record);
    if (status != KX_STS_Success) return status;
    // A record that this layout leaves out also returns success, so it does not end the loop.
    status = writeFormattedRecord(*record, *m_stream, skipImageProperties);
    if (status != KX_STS_Success) return status;
  }
  return KX_STS_Success;
}

KX_STATUS KXIMetadataDumper::writeRecord(const KXIMetadataRecord& record, KXIOStreamInf& stream, bool brief) {
  const char* typeName = KXIMetadataUtils::name(record.getDataType());
  // Passing a null pointer to %s is undefined, hence the substitute text for a type without a
  // name.
  KX_STATUS status = print(stream, "  Tag: %s\n  Type: %s", record.getTagName(), typeName ? typeName : "(null)");
  if (status != KX_STS_Success) return status;
  const uint32_t numDims = record.getNumDims();
  const uint32_t* dims = record.getDims();
  // The dimensions follow the type name directly: a record of 2 by 3 values shows "[2][3]" after
  // it.
  for (uint32_t d = 0; d < numDims; ++d) {
    status = print(stream, "[%u]", dims[d]);
    if (status != KX_STS_Success) return status;
  }
  status = print(stream, "\n  Data: \n");
  if (status != KX_STS_Success) return status;

  const uint64_t count = record.getNumValues();
  // A record without values ends after its "Data:" heading, before any counter is set up.
  if (count == 0) return KX_STS_Success;
  std::vector<uint32_t> counters;
  try {
    counters.assign(numDims, 0);
  } catch (const std::bad_alloc&) {
    return KX_STS_OutOfMemory;
  }
  // The counters run through the subscripts in row-major order, so value i is the one at
  // the counters' flat position.
  for (uint64_t i = 0; i < count; ++i) {
    status = print(stream, "    ");
    if (status != KX_STS_Success) return status;
    // The indent is already out, so the dots line up with the values. A record of exactly
    // BriefValueCount values gets no dots, since the loop ends before this test could succeed.
    if (brief && i == BriefValueCount) return print(stream, "...\n");
    for (uint32_t d = 0; d < numDims; ++d) {
      status = print(stream, "[%u]", counters[d]);
      if (status != KX_STS_Success) return status;
    }
    status = print(stream, ": ");
    if (status != KX_STS_Success) return status;
    status = printValue(record, stream, i);
    if (status != KX_STS_Success) return status;
    status = print(stream, "\n");
    if (status != KX_STS_Success) return status;
    // Steps the counters like an odometer, last subscript fastest. With dimensions 2 and 3, after
    // [0][2] the last counter reaches 3 and returns to 0, and the carry gives [1][0].
    for (uint32_t d = numDims; d-- > 0;) {
      if (++counters[d] < dims[d]) break;
      counters[d] = 0;
    }
  }
  return KX_STS_Success;
}

KX_STATUS KXIMetadataDumper::writeRecordData(const KXIMetadataRecord& record, KXIOStreamInf& stream,
                                             int32_t index) {
  // Refused before the cast, which would turn a negative index into a huge unsigned one. The upper
  // limit is checked in printValue().
  if (index < 0) return KX_STS_BadFunctionParameter;
  return printValue(record, stream, static_cast<uint64_t>(index));
}

KX_STATUS KXIMetadataDumper::writeFormattedRecord(const KXIMetadataRecord& record, KXIOStreamInf& stream,
                                                  bool skipImageProperties) {
  const KXIMetadataTag tag = record.getTag();
  const char* properName = KXIMetadataUtils::lookupProperName(tag);
  // A record without a proper name, or one the layout leaves out, writes nothing and counts as
  // success.
  if (properName == nullptr || !printsInFormattedLayout(tag, skipImageProperties)) return KX_STS_Success;

  const size_t nameLength = std::strlen(properName);
  // A name of 10 characters gets 41 - 10 - 1 = 30 spaces after its colon. From 40 characters on
  // the padding is 0; without the test the unsigned subtraction would wrap for longer names. The
  // two fixed spaces in the format still separate name and value.
  const int padding = nameLength + 1 < s_labelWidth ? static_cast<int>(s_labelWidth - nameLength - 1) : 0;
  KX_STATUS status = print(stream, "%s:%*s  ", properName, padding, "");
  if (status != KX_STS_Success) return status;

  const KXIMetadataDataType type = record.getDataType();
  const uint64_t count = record.getNumValues();
  uint32_t numDims;
  const uint32_t* dims;
  const void* data = record.getArrayData(numDims, dims);
  // The count test guards the access to element 0. A creation date that is not text, or has no
  // value, goes to the general loop below.
  if (tag == KXI_METADATA_TAG_CREATION_DATE && type == KXI_METADATA_DATATYPE_ASCII && count >= 1) {
    const char* text = static_cast<const char* const*>(data)[0];
    size_t length = std::strlen(text);
    while (length > 0 && std::strchr(" \t\n\r\f\v", text[length - 1]) != nullptr) --length;
    // The precision cuts off the trailing white space at output, so the record's own text is not
    // modified.
    status = print(stream, "%.*s", static_cast<int>(length), text);
  } else if (tag == KXI_METADATA_TAG_INPUT_FILE_SIZE && isNumeric(type) && count >= 1) {
    status = printFileSize(stream, numericValue(record, data, 0));
  } else {
    // Vectors, and arrays of more dimensions alike, print their values in storage order.
    for (uint64_t i = 0; i < count && status == KX_STS_Success; ++i) {
      // The separator goes before each value but the first, so three values print as "1, 2, 3". An
      // empty record prints just its label and the line end.
      if (i > 0) status = print(stream, ", ");
      if (status == KX_STS_Success) status = printValue(record, stream, i);
    }
  }
  if (status != KX_STS_Success) return status;
  return print(stream, "\n");
}

}  // namespace Kestrimond
