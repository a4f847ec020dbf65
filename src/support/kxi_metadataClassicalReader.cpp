// Classical metadata block reader.
#include "support/kxi_metadataClassicalReader.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "support/kx_ioStreamInf.h"
#include "support/kx_ioStreamReader.h"
#include "support/kx_utilException.h"
#include "support/kxi_metadataClassical.h"

namespace Kestrimond {

namespace {

constexpr KX_STATUS s_formatError = KX_STS_MetadataClassicalFormatError;
// Values are read in pieces of this size, so that a stream whose length cannot be told
// still gets no allocation beyond the bytes it really delivers.
constexpr uint32_t s_chunk = 65536;

// The block's input: the big-endian reader plus what is known of the bytes left.
class BlockInput {
public:
  explicit BlockInput(KXIOStreamInf& stream) : m_reader(stream), m_stream(stream) {
    int64_t position = stream.tell();
    if (position < 0 || stream.seek(0, KX_IO_SEEK_END) != 0) return;
    int64_t end = stream.tell();
    if (stream.seek(position, KX_IO_SEEK_START) != 0) {
      m_broken = true;
      return;
    }
    if (end >= position) m_end = end;
  }

  bool broken() const { return m_broken; }
  KXIOStreamReader<true>& reader() { return m_reader; }

  // Whether n more bytes can be there; true when the length is unknown (the chunked
  // reads below then bound the memory by what arrives).
  bool mayHold(uint64_t n) {
    if (m_end < 0) return true;
    int64_t position = m_stream.tell();
    if (position < 0) return true;
    return position <= m_end && n <= static_cast<uint64_t>(m_end - position);
  }

  // Bytes up to and including a NUL, at most limit of them before it.
  bool readText(std::string& text, uint64_t limit) {
    text.clear();
    for (;;) {
      uint8_t byte;
      if (!m_reader.readUint8(byte)) return false;
      if (byte == 0) return true;
      if (text.size() >= limit) return false;
      text.push_back(static_cast<char>(byte));
    }
  }

  bool readBytes(std::vector<uint8_t>& bytes, uint64_t n) {
    bytes.clear();
    while (bytes.size() < n) {
      size_t piece = static_cast<size_t>(std::min<uint64_t>(s_chunk, n - bytes.size()));
      size_t done = bytes.size();
      bytes.resize(done + piece);
      if (!m_reader.readBytes(bytes.data() + done, static_cast<uint32_t>(piece))) return false;
    }
    return true;
  }

private:
  KXIOStreamReader<true> m_reader;
  KXIOStreamInf& m_stream;
  int64_t m_end = -1;
  bool m_broken = false;
};

// Big-endian values of one width into host order, in place.
void toHostOrder(std::vector<uint8_t>& bytes, uint32_t width) {
  if (width == 1) return;
  for (size_t at = 0; at + width <= bytes.size(); at += width) {
    uint64_t value = 0;
    for (uint32_t i = 0; i < width; ++i) value = (value << 8) | bytes[at + i];
    switch (width) {
      case 2: {
        uint16_t v = static_cast<uint16_t>(value);
        std::memcpy(&bytes[at], &v, 2);
        break;
      }
      case 4: {
        uint32_t v = static_cast<uint32_t>(value);
        std::memcpy(&bytes[at], &v, 4);
        break;
      }
      default:
        std::memcpy(&bytes[at], &value, 8);
        break;
    }
  }
}

}  // namespace

KXIMetadataClassicalReader::KXIMetadataClassicalReader(KXIMetadataDatabase& database, KXIOStreamInf& stream)
    : KXIMetadataReader(database), m_stream(stream) {}

KXIMetadataClassicalReader::~KXIMetadataClassicalReader() = default;

KX_STATUS KXIMetadataClassicalReader::read() {
  try {
    BlockInput input(m_stream);
    if (input.broken()) return s_formatError;
    KXIOStreamReader<true>& reader = input.reader();

    // Only versions 0 and 1 exist; anything else is a block this reader cannot know.
    uint16_t version, reserved;
    if (!reader.readUint16(version) || !reader.readUint16(reserved)) return s_formatError;
    if (version > KXIMetadataClassical::Version) return s_formatError;

    std::string key;
    std::vector<uint8_t> values;
    std::vector<std::string> texts;
    for (;;) {
      uint32_t length;
      if (!reader.readUint32(length)) return s_formatError;
      if (!input.readText(key, MaxKeyLength)) return s_formatError;
      if (key.empty()) return KX_STS_Success;

      uint32_t code, count, numDims;
      if (!reader.readUint32(code) || !reader.readUint32(count) || !reader.readUint32(numDims)) {
        return s_formatError;
      }
      if (numDims > KXIMetadataClassical::MaxDims) return s_formatError;
      uint32_t dims[KXIMetadataClassical::MaxDims];
      for (uint32_t i = 0; i < numDims; ++i) {
        if (!reader.readUint32(dims[i])) return s_formatError;
      }
      KXIMetadataDataType type;
      if (!KXIMetadataClassical::dataType(code, type)) return s_formatError;
      // The record is built from the dimensions: a count that disagrees with them would
      // leave values unread or read past the value area.
      if (KXIMetadataUtils::productOfDims(numDims, dims) != count) return s_formatError;

      const void* data;
      std::vector<const char*> pointers;
      if (type == KXI_METADATA_DATATYPE_ASCII) {
        // Every text takes at least its NUL.
        if (!input.mayHold(count)) return s_formatError;
        texts.clear();
        for (uint32_t i = 0; i < count; ++i) {
          texts.emplace_back();
          if (!input.readText(texts.back(), UINT64_MAX)) return s_formatError;
        }
        pointers.reserve(texts.size());
        for (const std::string& text : texts) pointers.push_back(text.c_str());
        data = pointers.data();
      } else {
        uint32_t width = KXIMetadataUtils::elementSize(type);
        uint64_t bytes = uint64_t{count} * width;
        if (!input.mayHold(bytes)) return s_formatError;
        if (!input.readBytes(values, bytes)) return s_formatError;
        toHostOrder(values, width);
        data = values.data();
      }

      bool isEnd = key == KXIMetadataClassical::EndRecordName;
      if (!isEnd && key != KXIMetadataClassical::StartRecordName) {
        KXIMetadataRecord record(key.c_str(), type, data, numDims, dims);
        m_database.remove(record.getTagName());
        KX_STATUS status = m_database.add(record);
        if (status != KX_STS_Success) return status;
      }
      if (isEnd) return KX_STS_Success;
    }
  } catch (const KXUtilException& e) {
    return e.getStatus();
  } catch (const std::bad_alloc&) {
    return s_formatError;
  }
}

}  // namespace Kestrimond
