/*
 * Turns the metadata boxes of a JPEG 2000 family file into objects and writes such objects back as
 * boxes. Reading walks the file's top-level boxes, makes an object for each supported type and
 * descends into associations, whose children they own. Writing goes either to a stream or into an
 * open parent box, and a box's content length must be known before it is opened, so lengths are
 * worked out ahead of the bytes. A raw box skips the objects and copies whole boxes from a stream.
 */
#include "j2k/JPXBoxSupport.h"

#include <cstring>
#include <new>

#include "j2k/j2k_familySource.h"
#include "j2k/j2k_support.h"
#include "support/kx_ioStreamUtils.h"
#include "support/kx_utilException.h"

namespace Kestrimond {

namespace {

// Returns a new array the caller owns, with room for extra bytes that are left unset. It throws
// when memory runs out, so callers copy first and free their old data afterwards.
uint8_t* copyBytes(const uint8_t* bytes, uint32_t length, uint32_t extra = 0) {
  uint8_t* copy = new (std::nothrow) uint8_t[size_t(length) + extra];
  if (!copy)
    throw KXUtilException(KX_STS_OutOfMemory);
  // The source pointer may be null when the length is 0, and memcpy must not be given a null
  // pointer.
  if (length)
    std::memcpy(copy, bytes, length);
  return copy;
}

// Replaces data by the rest of the box (kept as it was when the read fails).
KX_STATUS takeRest(J2KInputBox& box, uint8_t*& data, uint32_t& length) {
  // Reads into locals and swaps only on success; the array then belongs to data.
  uint8_t* bytes = nullptr;
  uint32_t count = 0;
  KX_STATUS status = J2KUtils::readBoxBytes(box, bytes, count);
  if (status != KX_STS_Success)
    return status;
  delete[] data;
  data = bytes;
  length = count;
  return KX_STS_Success;
}

// Box header of a raw stream: type and content length, after checking the length
// against the bytes the stream still holds; the stream is left at the contents.
KX_STATUS readRawHeader(KXIOStreamInf& stream, int64_t end, bool& found, uint32_t& type, uint64_t& contentLength) {
  found = false;
  int64_t position = stream.tell();
  if (position < 0)
    return stream.getLastError() ? stream.getLastError() : KX_STS_Failure;
  // Nothing left is the normal end: success with found still false.
  if (end - position <= 0)
    return KX_STS_Success;
  J2KBoxHeader header;
  KX_STATUS status = j2kReadBoxHeader(stream, position, end - position, header);
  if (status != KX_STS_Success)
    return status;
  type = header.type;
  // The header's length covers the whole box, so a 20-byte box with an 8-byte header has 12 bytes
  // of contents.
  contentLength = header.length - header.headerLength;
  found = true;
  return KX_STS_Success;
}

}  // namespace

KX_STATUS JPXBox::openOutput(J2KOutputBox& out, KXIOStreamInf* target, J2KOutputBox* parent, uint32_t type,
                             uint64_t contentLength) {
  // The stream wins when both are given. Children of an association are written with a null
  // target, which leads them to the parent.
  if (target)
    return out.open(*target, type, contentLength);
  if (parent)
    return out.open(*parent, type, contentLength);
  return KX_STS_NullPointerDereferenced;
}

// Writes one box holding the given byte runs.
static KX_STATUS writeSimple(KXIOStreamInf* target, J2KOutputBox* parent, uint32_t type,
                             std::initializer_list<std::pair<const uint8_t*, uint32_t>> runs) {
  // Summed in 64 bits, since a UUID's 16 bytes plus data near the 32-bit limit would overflow. An
  // identifier and 10 data bytes give 26.
  uint64_t length = 0;
  for (const auto& r : runs)
    length += r.second;
  J2KOutputBox out;
  KX_STATUS status = JPXBox::openOutput(out, target, parent, type, length);
  if (status != KX_STS_Success)
    return status;
  for (const auto& r : runs)
    if (!out.write(r.first, r.second))
      return KX_STS_J2KCannotWriteFile;
  return out.close();
}

// ---- XML

JPXBoxXML::~JPXBoxXML() { delete[] m_bytes; }

void JPXBoxXML::setXML(const uint8_t* bytes, uint32_t length) {
  // Copying before the delete keeps the old contents if the allocation throws, and lets the caller
  // pass this object's own bytes.
  uint8_t* copy = copyBytes(bytes, length);
  delete[] m_bytes;
  m_bytes = copy;
  m_length = length;
}

void JPXBoxXML::setXML(const char* text) {
  // A null text gives empty contents.
  size_t length = text ? std::strlen(text) : 0;
  setXML(reinterpret_cast<const uint8_t*>(text), uint32_t(length));
}

KX_STATUS JPXBoxXML::write(KXIOStreamInf* target, J2KOutputBox* parent) const {
  return writeSimple(target, parent, j2kBoxType("xml "), {{m_bytes, m_length}});
}

KX_STATUS JPXBoxXML::read(J2KInputBox* box) { return takeRest(*box, m_bytes, m_length); }

// ---- UUID

JPXBoxUUID::~JPXBoxUUID() { delete[] m_data; }

void JPXBoxUUID::setData(const uint8_t identifier[16], const uint8_t* data, uint32_t length) {
  uint8_t* copy = copyBytes(data, length);
  delete[] m_data;
  m_data = copy;
  m_length = length;
  std::memcpy(m_id, identifier, 16);
}

KX_STATUS JPXBoxUUID::write(KXIOStreamInf* target, J2KOutputBox* parent) const {
  return writeSimple(target, parent, j2kBoxType("uuid"), {{m_id, 16}, {m_data, m_length}});
}

KX_STATUS JPXBoxUUID::read(J2KInputBox* box) {
  uint8_t id[16];
  // Fewer than 16 bytes cannot hold the identifier; the object keeps its former values.
  if (!box->readBytes(id, 16)) {
    box->close();
    return KX_STS_J2KErrorReadingMetadata;
  }
  // The identifier is taken over only once the data has been read, so the two change together or
  // not at all.
  KX_STATUS status = takeRest(*box, m_data, m_length);
  if (status == KX_STS_Success)
    std::memcpy(m_id, id, 16);
  return status;
}

// ---- Label

JPXBoxLabel::~JPXBoxLabel() { delete[] m_text; }

void JPXBoxLabel::setLabel(const char* text) {
  uint32_t length = text ? uint32_t(std::strlen(text)) : 0;
  // One extra byte holds the terminating zero, which m_length leaves out: "abc" takes 4 bytes and
  // has length 3. The box is written without the zero.
  uint8_t* copy = copyBytes(reinterpret_cast<const uint8_t*>(text), length, 1);
  copy[length] = 0;
  delete[] m_text;
  m_text = reinterpret_cast<char*>(copy);
  m_length = length;
}

KX_STATUS JPXBoxLabel::write(KXIOStreamInf* target, J2KOutputBox* parent) const {
  return writeSimple(target, parent, j2kBoxType("lbl "), {{reinterpret_cast<const uint8_t*>(m_text), m_length}});
}

KX_STATUS JPXBoxLabel::read(J2KInputBox* box) {
  uint8_t* bytes = nullptr;
  uint32_t length = 0;
  KX_STATUS status = J2KUtils::readBoxBytes(*box, bytes, length);
  if (status != KX_STS_Success)
    return status;
  // Where size_t has 32 bits, adding the terminator to this length would wrap the allocation size
  // to 0.
  if (length == UINT32_MAX) {
    delete[] bytes;
    return KX_STS_J2KErrorReadingMetadata;
  }
  char* text = new (std::nothrow) char[size_t(length) + 1];
  if (!text) {
    delete[] bytes;
    return KX_STS_OutOfMemory;
  }
  if (length)
    std::memcpy(text, bytes, length);
  text[length] = 0;
  delete[] bytes;
  delete[] m_text;
  m_text = text;
  m_length = length;
  return KX_STS_Success;
}

// ---- Number list

KX_STATUS JPXBoxNList::write(KXIOStreamInf* target, J2KOutputBox* parent) const {
  J2KOutputBox out;
  // Each number takes 4 bytes, so three numbers make 12 bytes of contents.
  KX_STATUS status = openOutput(out, target, parent, j2kBoxType("nlst"), 4 * uint64_t(m_numbers.getCount()));
  if (status != KX_STS_Success)
    return status;
  for (uint32_t i = 0; i < m_numbers.getCount(); ++i)
    if (!out.writeUint32(m_numbers[i]))
      return KX_STS_J2KCannotWriteFile;
  return out.close();
}

KX_STATUS JPXBoxNList::read(J2KInputBox* box) {
  uint32_t value;
  // Reads whole numbers only: 14 bytes of contents give three numbers, and the last 2 bytes are
  // left unread.
  while (box->getRemaining() >= 4) {
    if (!box->readUint32(value))
      return KX_STS_J2KErrorReadingMetadata;
    KX_STATUS status = m_numbers.pushBack(value);
    if (status != KX_STS_Success)
      return status;
  }
  return KX_STS_Success;
}

// ---- Association

JPXBoxAssoc::~JPXBoxAssoc() {
  // The association owns its first box and all the others, so deleting it frees the whole tree
  // below it.
  delete m_first;
  for (uint32_t i = 0; i < m_others.getCount(); ++i)
    delete m_others[i];
}

void JPXBoxAssoc::setFirst(JPXBox* box) {
  // Takes ownership of the box. Setting the same box again must not free it.
  if (box != m_first)
    delete m_first;
  m_first = box;
}

// Takes ownership even on failure, when the box is deleted here; the caller must not delete it
// again.
KX_STATUS JPXBoxAssoc::addAssoc(JPXBox* box) {
  KX_STATUS status = m_others.pushBack(box);
  if (status != KX_STS_Success)
    delete box;
  return status;
}

// Adds up the children's full lengths, headers included. This has to match what write sends out,
// as the box is opened with this length.
uint64_t JPXBoxAssoc::contentLength() const {
  uint64_t length = m_first ? m_first->getBoxLength() : 0;
  for (uint32_t i = 0; i < m_others.getCount(); ++i)
    length += m_others[i] ? m_others[i]->getBoxLength() : 0;
  return length;
}

// Without a first box the length is 0 and write puts out nothing. The two must agree, because a
// parent counts this length in its own.
uint64_t JPXBoxAssoc::getBoxLength() const { return m_first ? J2KOutputBox::boxLength(contentLength()) : 0; }

KX_STATUS JPXBoxAssoc::write(KXIOStreamInf* target, J2KOutputBox* parent) const {
  if (!m_first)
    return KX_STS_Success;
  J2KOutputBox out;
  KX_STATUS status = openOutput(out, target, parent, j2kBoxType("asoc"), contentLength());
  if (status != KX_STS_Success)
    return status;
  if ((status = m_first->write(nullptr, &out)) != KX_STS_Success)
    return status;
  for (uint32_t i = 0; i < m_others.getCount(); ++i)
    if (m_others[i] && (status = m_others[i]->write(nullptr, &out)) != KX_STS_Success)
      return status;
  return out.close();
}

// ---- Raw

uint64_t JPXBoxRaw::getBoxLength() const {
  if (!m_stream)
    return 0;
  // The stream's position marks where the boxes begin. It is noted here and restored at the end,
  // so that a later write starts at the same box.
  int64_t start = m_stream->tell();
  int64_t end = KXIOStreamUtils::getEndPos(*m_stream);
  uint64_t total = 0;
  bool found = true;
  while (found) {
    uint32_t type;
    uint64_t content = 0;
    if (readRawHeader(*m_stream, end, found, type, content) != KX_STS_Success) {
      // One unreadable header makes the whole length 0, even after good boxes.
      total = 0;
      break;
    }
    if (!found)
      break;
    // Counts the length the box will have when written with a new header, which is not taken from
    // the source's header.
    total += J2KOutputBox::boxLength(content);
    if (m_firstBoxOnly || m_stream->seek(int64_t(content), KX_IO_SEEK_CURRENT) != KX_STS_Success)
      break;
  }
  m_stream->seek(start, KX_IO_SEEK_START);
  return total;
}

KX_STATUS JPXBoxRaw::write(KXIOStreamInf* target, J2KOutputBox* parent) const {
  if (!m_stream)
    return KX_STS_NullPointerDereferenced;
  int64_t end = KXIOStreamUtils::getEndPos(*m_stream);
  if (end < 0)
    return m_stream->getLastError() ? m_stream->getLastError() : KX_STS_Failure;
  uint8_t buffer[4096];
  for (;;) {
    bool found = false;
    uint32_t type = 0;
    uint64_t content = 0;
    KX_STATUS status = readRawHeader(*m_stream, end, found, type, content);
    // The end of the stream also returns here, with success. The stream stays behind the last box
    // copied, so a second write needs it to be repositioned.
    if (status != KX_STS_Success || !found)
      return status;
    J2KOutputBox out;
    if ((status = openOutput(out, target, parent, type, content)) != KX_STS_Success)
      return status;
    for (uint64_t left = content; left > 0;) {
      // Contents are copied in pieces of at most 4096 bytes: 10,000 bytes go as 4096, 4096 and
      // 1808.
      uint32_t chunk = left < sizeof buffer ? uint32_t(left) : uint32_t(sizeof buffer);
      if (m_stream->read(buffer, chunk) != chunk) {
        KX_STATUS error = m_stream->getLastError();
        // A short read without a more specific stream error means the box claims more than the
        // stream holds, so it counts as malformed data.
        return error && error != KX_STS_StreamReadError ? error : j2kMalformed("box contents end early");
      }
      if (!out.write(buffer, chunk))
        return KX_STS_J2KCannotWriteFile;
      left -= chunk;
    }
    if ((status = out.close()) != KX_STS_Success)
      return status;
    if (m_firstBoxOnly)
      return KX_STS_Success;
  }
}

// ---- The metadata walk

KX_STATUS jpxReadMetaBox(J2KInputBox& box, JPXBox*& object) {
  // Success with a null object means the box type is not one that is kept, so callers must test
  // the pointer. A non-null object belongs to the caller.
  object = nullptr;
  JPXBox* made = nullptr;
  switch (box.getType()) {
  case j2kBoxType("lbl "):
    made = new (std::nothrow) JPXBoxLabel;
    break;
  case j2kBoxType("nlst"):
    made = new (std::nothrow) JPXBoxNList;
    break;
  case j2kBoxType("uuid"):
    made = new (std::nothrow) JPXBoxUUID;
    break;
  case j2kBoxType("xml "):
    made = new (std::nothrow) JPXBoxXML;
    break;
  case j2kBoxType("asoc"): {
    JPXBoxAssoc* assoc = new (std::nothrow) JPXBoxAssoc;
    if (!assoc)
      return KX_STS_OutOfMemory;
    J2KInputBox sub;
    bool found = false, first = true;
    KX_STATUS status = box.openFirstSub(sub, found);
    for (; status == KX_STS_Success && found; status = sub.openNext(found), first = false) {
      JPXBox* child = nullptr;
      if ((status = jpxReadMetaBox(sub, child)) != KX_STS_Success)
        break;
      // The first child is taken by position, even when its type gave no object; the association
      // then has no first box and writes nothing. Later children without an object are left out.
      if (first)
        assoc->setFirst(child);
      else if (child && (status = assoc->addAssoc(child)) != KX_STS_Success)
        break;
    }
    if (status != KX_STS_Success) {
      // Also frees the children attached so far. A child that addAssoc could not store has already
      // been deleted there.
      delete assoc;
      return status;
    }
    object = assoc;
    return KX_STS_Success;
  }
  default:
    return KX_STS_Success;
  }
  if (!made)
    return KX_STS_OutOfMemory;
  KX_STATUS status = made->read(&box);
  if (status != KX_STS_Success) {
    delete made;
    return status;
  }
  object = made;
  return KX_STS_Success;
}

// On failure the objects already added stay in the list, and the caller frees them with
// jpxFreeMetaBoxes.
KX_STATUS jpxSetupMetaBoxes(J2KFamilySource& family, KXList<JPXBox*>& list) {
  J2KInputBox box;
  bool found = false;
  KX_STATUS status = family.openFirstBox(box, found);
  if (status != KX_STS_Success || !found)
    return status;
  // The signature box is skipped.
  for (status = box.openNext(found); status == KX_STS_Success && found; status = box.openNext(found)) {
    JPXBox* object = nullptr;
    if ((status = jpxReadMetaBox(box, object)) != KX_STS_Success)
      return status;
    if (object && (status = list.pushBack(object)) != KX_STS_Success) {
      // The list takes the object only when pushBack succeeds, so it is deleted here otherwise.
      delete object;
      return status;
    }
  }
  return status;
}

void jpxFreeMetaBoxes(KXList<JPXBox*>& list) {
  for (uint32_t i = 0; i < list.getCount(); ++i)
    delete list[i];
  // Emptying the list leaves no pointers to deleted objects, so it can be filled or freed again.
  list.clear();
}

}  // namespace Kestrimond
