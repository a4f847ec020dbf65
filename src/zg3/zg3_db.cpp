// Object database: loading headers (walked or indexed), lazy loading, writing with
// deferred rewrites.
#include "zg3/zg3_db.h"

#include <limits>
#include <new>

#include "image/kxi_interruptDelegate.h"
#include "image/kxi_progressDelegate.h"
#include "support/kx_ioMemoryStream.h"
#include "support/kx_ioStreamUtils.h"
#include "support/kx_utilException.h"
#include "zg3/zg3_status.h"

namespace Kestrimond {

namespace {

// A data length of all ones extends the entry to the end of its stream.
constexpr int64_t kToTheEnd = -1;

}  // namespace

// Measures from the current position to the end and puts the position back if finding the end
// moved it. At position 100 of a 250-byte stream the result is 150; at or past the end it is 0.
// Any stream failure gives -1, which callers must tell apart from 0.
int64_t zg3RemainingBytes(KXIOStreamInf& stream) {
  const int64_t position = stream.tell();
  if (position < 0) return -1;
  const int64_t end = KXIOStreamUtils::getEndPos(stream);
  if (end < 0) return -1;
  if (stream.tell() != position && stream.seek(position, KX_IO_SEEK_START) != KX_STS_Success) return -1;
  return end > position ? end - position : 0;
}

// ---------------------------------------------------------------- objects and entries

DBObject::DBObject(const DBObjectType& t) : type(t.createCopy()) {
  if (!type) throw KXUtilException(KX_STS_OutOfMemory);
}

DBObject::~DBObject() { delete type; }

DBObjectProxy::DBObjectProxy(DB& db, const DBObjectType& t) : db(&db), type(t.createCopy()) {
  if (!type) throw KXUtilException(KX_STS_OutOfMemory);
}

// Copies an entry into another database without loading it: the implementation duplicates itself,
// so a stream entry stays a reference to its byte range. An entry without an implementation is
// copied as such.
DBObjectProxy::DBObjectProxy(DB& db, const DBObjectProxy& other) : db(&db), type(other.type->createCopy()) {
  if (!type) throw KXUtilException(KX_STS_OutOfMemory);
  if (other.imp) {
    imp = other.imp->newCopy(*this);
    if (!imp) {
      // The destructor does not run when a constructor throws, so the type copy has to be freed by
      // hand.
      delete type;
      throw KXUtilException(KX_STS_OutOfMemory);
    }
  }
}

DBObjectProxy::~DBObjectProxy() {
  delete imp;
  delete type;
}

// An entry whose getObject gives null equals nothing, not even itself.
bool DBObjectProxy::operator==(const DBObjectProxy& other) const {
  DBObject* mine = getObject();
  DBObject* theirs = other.getObject();
  return mine && theirs && *mine == *theirs;
}

// Returns the object already held, or has the implementation produce it and then replaces that
// implementation with one that owns the object. Later calls therefore get the same object without
// reading again. The entry keeps ownership, so callers must not delete the result.
KX_STATUS DBObjectProxy::loadObject(DBObject*& object) {
  object = nullptr;
  if (!imp) return KX_STS_ZorbelBadContext;
  if (DBObject* held = imp->getObject()) {
    object = held;
    return KX_STS_Success;
  }
  DBObject* loaded = nullptr;
  const KX_STATUS status = imp->loadObject(loaded);
  if (status != KX_STS_Success) {
    // An implementation may have created the object before its reading failed, so whatever it
    // handed back is freed here.
    delete loaded;
    return status;
  }
  auto* replacement = new (std::nothrow) DBObjectProxyImpObject(*this, loaded);
  if (!replacement) {
    delete loaded;
    return KX_STS_ZorbelOutOfMemory;
  }
  // A deferred rewrite position belongs to the entry, not to how it is held.
  replacement->rewritePosition = imp->rewritePosition;
  // The old implementation goes only after the new one exists; until then a failure leaves the
  // entry able to load again.
  delete imp;
  imp = replacement;
  object = loaded;
  return KX_STS_Success;
}

// The entry goes to the given writer and a copy of its header to the database's index stream,
// which is a discarding stream when none is set.
KX_STATUS DBObjectProxy::write(KXIOStreamWriter<true>& writer) {
  if (!imp) return KX_STS_ZorbelBadContext;
  KXIOStreamWriter<true> indexWriter(db->getIndexStream());
  return imp->write(writer, indexWriter);
}

KX_STATUS DBObjectProxy::writeData(KXIOStreamWriter<true>& writer) {
  return imp ? imp->writeData(writer, 0) : KX_STS_ZorbelBadContext;
}

KX_STATUS DBObjectProxy::rewrite(KXIOStreamWriter<true>& writer) {
  return imp ? imp->rewrite(writer) : KX_STS_ZorbelBadContext;
}

// Records only where the data lies; nothing is read until the entry is loaded or written. The
// stream is referred to, not copied, so it must outlive the entry.
void DBObjectProxy::createProxyImpStream(KXIOStreamInf& stream, int64_t offset, int64_t length) {
  delete imp;
  imp = new DBObjectProxyImpStream(*this, stream, offset, length);
}

void DBObjectProxy::createProxyImpObject(DBObject* object) {
  delete imp;
  imp = new DBObjectProxyImpObject(*this, object);
}

void DBObjectProxy::createProxyImpIndirectObject(std::shared_ptr<DBIndirectObjectDelegate> delegate) {
  delete imp;
  imp = new DBObjectProxyImpIndirectObject(*this, std::move(delegate));
}

void DBObjectProxy::createProxyImpIndirectStream(std::shared_ptr<DBIndirectStreamDelegate> delegate) {
  delete imp;
  imp = new DBObjectProxyImpIndirectStream(*this, std::move(delegate));
}

// ---------------------------------------------------------------- implementations

KX_STATUS DBObjectProxyImp::write(KXIOStreamWriter<true>& writer, KXIOStreamWriter<true>& indexWriter) {
  KXIOStreamInf& stream = writer.getStream();
  const int64_t packetStart = stream.tell();
  if (packetStart < 0) return KX_STS_ZorbelWriteError;
  const DBObjectType& type = proxy->getType();
  int64_t lengthPos = 0;
  // The length is not known before the data is written, so the header goes out first and lengthPos
  // remembers where to patch it. With data from 110 to 160, rewriteHeader later stores 50.
  KX_STATUS status = type.writeHeader(writer, lengthPos);
  if (status != KX_STS_Success) return status;
  const int64_t dataStart = stream.tell();
  if (dataStart < 0) return KX_STS_ZorbelWriteError;

  status = writeData(writer, packetStart);
  // The object has written provisional data and wants to be written again later. The start of that
  // data is kept, and the rest of the entry is completed as usual so that the following entries
  // land in their places.
  if (status == KX_STS_ZorbelDBObjectNeedsRewrite)
    rewritePosition = dataStart;
  else if (status != KX_STS_Success)
    return status;

  const int64_t dataEnd = stream.tell();
  if (dataEnd < 0) return KX_STS_ZorbelWriteError;
  const int64_t length = dataEnd - dataStart;
  status = type.rewriteHeader(writer, lengthPos, length);
  if (status != KX_STS_Success) return status;

  // The index gets the header alone, with the same length but no data. addProxiesByStream depends
  // on this when it works out file positions from the index.
  int64_t indexLengthPos = 0;
  status = type.writeHeader(indexWriter, indexLengthPos);
  if (status != KX_STS_Success) return status;
  status = type.rewriteHeader(indexWriter, indexLengthPos, length);
  if (status != KX_STS_Success) return status;
  return rewritePosition > 0 ? KX_STS_ZorbelDBObjectNeedsRewrite : KX_STS_Success;
}

// Second pass for an entry whose write asked for it; without a recorded position the call is
// refused. The data is written over the first version and the header's length is not patched
// again, so it must take up the same number of bytes. The writer's position is restored for the
// next entry.
KX_STATUS DBObjectProxyImp::rewrite(KXIOStreamWriter<true>& writer) {
  if (rewritePosition == 0) return KX_STS_ZorbelBadContext;
  KXIOStreamInf& stream = writer.getStream();
  const int64_t position = stream.tell();
  if (position < 0) return KX_STS_ZorbelIOError;
  if (stream.seek(rewritePosition, KX_IO_SEEK_START) != KX_STS_Success) return KX_STS_ZorbelIOError;
  KX_STATUS status = writeData(writer, 0);
  // Only one repeat is allowed, so an object that still asks for a rewrite counts as a write
  // error.
  if (status == KX_STS_ZorbelDBObjectNeedsRewrite) return KX_STS_ZorbelWriteError;
  if (status != KX_STS_Success) return status;
  if (stream.seek(position, KX_IO_SEEK_START) != KX_STS_Success) return KX_STS_ZorbelIOError;
  return KX_STS_Success;
}

DBObjectProxyImp* DBObjectProxyImpStream::newCopy(DBObjectProxy& other) const {
  return new (std::nothrow) DBObjectProxyImpStream(other, *stream, offset, length);
}

// Creates an empty object of the entry's type and lets it parse its byte range. The object is
// handed out even when opening, seeking or reading fails, and DBObjectProxy::loadObject then
// deletes it.
KX_STATUS DBObjectProxyImpStream::loadObject(DBObject*& object) {
  object = proxy->getDB().createObject(proxy->getType());
  if (!object) return KX_STS_ZorbelBadContext;
  const bool wasOpen = stream->isOpen();
  if (!wasOpen) {
    const KX_STATUS status = stream->open();
    if (status != KX_STS_Success) return status;
  }
  KX_STATUS status = stream->seek(offset, KX_IO_SEEK_START);
  if (status == KX_STS_Success) {
    KXIOStreamReader<true> reader(*stream);
    status = object->read(reader, length);
  }
  // A stream found closed is closed again; one found open stays open, with its position wherever
  // the read left it.
  if (!wasOpen) stream->close();
  return status;
}

// Copies the raw bytes without building an object, so an entry that was not loaded is written out
// unchanged. If the source stream was open its position is restored, otherwise it is closed again.
KX_STATUS DBObjectProxyImpStream::writeData(KXIOStreamWriter<true>& writer, int64_t) {
  const bool wasOpen = stream->isOpen();
  int64_t position = 0;
  if (wasOpen) {
    position = stream->tell();
    if (position < 0) return KX_STS_ZorbelIOError;
  } else {
    const KX_STATUS status = stream->open();
    if (status != KX_STS_Success) return status;
  }
  KX_STATUS status = stream->seek(offset, KX_IO_SEEK_START);
  if (status == KX_STS_Success) {
    // An entry reaching to the end has no byte count, so the largest possible one is passed and
    // the copy stops where the stream ends.
    const uint64_t count = length == kToTheEnd ? std::numeric_limits<uint64_t>::max() : uint64_t(length);
    status = KXIOStreamUtils::copyStream(writer.getStream(), *stream, count);
  }
  if (wasOpen) {
    const KX_STATUS restored = stream->seek(position, KX_IO_SEEK_START);
    if (status == KX_STS_Success) status = restored;
  } else {
    stream->close();
  }
  return status;
}

// A held object is duplicated for the target database, not shared, so each entry deletes its own.
// If the wrapper cannot be allocated, the copy is freed here.
DBObjectProxyImp* DBObjectProxyImpObject::newCopy(DBObjectProxy& other) const {
  DBObject* copy = object->createCopyFor(other.getDB());
  if (!copy) return nullptr;
  auto* result = new (std::nothrow) DBObjectProxyImpObject(other, copy);
  if (!result) delete copy;
  return result;
}

KX_STATUS DBObjectProxyImpObject::loadObject(DBObject*& out) {
  // The pointer is lent: this implementation still owns the object.
  out = object.get();
  return KX_STS_Success;
}

KX_STATUS DBObjectProxyImpObject::writeData(KXIOStreamWriter<true>& writer, int64_t) {
  return object->write(writer);
}

DBObjectProxyImp* DBObjectProxyImpIndirectObject::newCopy(DBObjectProxy& other) const {
  // Both entries share the delegate, which lives until the last of them lets go of it.
  return new (std::nothrow) DBObjectProxyImpIndirectObject(other, delegate);
}

KX_STATUS DBObjectProxyImpIndirectObject::loadObject(DBObject*& object) {
  return delegate->invoke(proxy->getType(), object);
}

// Has the delegate make an object just for this write and frees it afterwards, also when the
// delegate fails after making one. The entry itself stays unloaded.
KX_STATUS DBObjectProxyImpIndirectObject::writeData(KXIOStreamWriter<true>& writer, int64_t) {
  DBObject* made = nullptr;
  KX_STATUS status = delegate->invoke(proxy->getType(), made);
  std::unique_ptr<DBObject> object(made);
  if (status != KX_STS_Success) return status;
  if (!object) return KX_STS_ZorbelBadContext;
  return object->write(writer);
}

DBObjectProxyImp* DBObjectProxyImpIndirectStream::newCopy(DBObjectProxy& other) const {
  return new (std::nothrow) DBObjectProxyImpIndirectStream(other, delegate);
}

// The delegate can only write bytes, so they pass through a temporary stream and are parsed from
// there like an entry in a file. The stream is closed on success and failure alike.
KX_STATUS DBObjectProxyImpIndirectStream::loadObject(DBObject*& object) {
  KXIOStreamInf* temp = KXIOStreamUtils::openTempStream();
  if (!temp) return KX_STS_ZorbelOutOfMemory;
  KX_STATUS status = delegate->invoke(*temp);
  int64_t length = 0;
  if (status == KX_STS_Success) {
    // The position after the delegate has finished is the data length; this holds because it
    // starts writing at the beginning of the stream.
    length = temp->tell();
    if (length < 0 || temp->seek(0, KX_IO_SEEK_START) != KX_STS_Success) status = KX_STS_ZorbelWriteError;
  }
  if (status == KX_STS_Success) {
    object = proxy->getDB().createObject(proxy->getType());
    if (!object) {
      status = KX_STS_ZorbelBadContext;
    } else {
      KXIOStreamReader<true> reader(*temp);
      status = object->read(reader, length);
    }
  }
  KXIOStreamUtils::closeStream(temp);
  return status;
}

KX_STATUS DBObjectProxyImpIndirectStream::writeData(KXIOStreamWriter<true>& writer, int64_t) {
  return delegate->invoke(writer.getStream());
}

// ---------------------------------------------------------------- null stream

KX_STATUS KXIONullStream::open() {
  m_open = true;
  return KX_STS_Success;
}

KX_STATUS KXIONullStream::close() {
  m_open = false;
  return KX_STS_Success;
}

// Counts the bytes as read but leaves the caller's buffer untouched.
uint32_t KXIONullStream::read(uint8_t*, uint32_t count) {
  if (!m_open) return 0;
  m_position += count;
  return count;
}

// Discards the bytes yet advances the position, so code that measures lengths with tell gets the
// same differences as on a real stream.
uint32_t KXIONullStream::write(const uint8_t*, uint32_t count) {
  if (!m_open) return 0;
  m_position += count;
  return count;
}

KX_STATUS KXIONullStream::seek(int64_t offset, KXIOSeekDir origin) {
  if (!m_open) return KX_STS_Failure;
  if (origin == KX_IO_SEEK_START) {
    m_position = offset;
  } else if (origin == KX_IO_SEEK_CURRENT) {
    m_position += offset;
  } else {
    return KX_STS_Failure;
  }
  return KX_STS_Success;
}

KXIOStreamInf* KXIONullStream::duplicate() { return new (std::nothrow) KXIONullStream(); }

// ---------------------------------------------------------------- database

DB::DB() = default;

DB::~DB() {
  while (!proxies.empty()) {
    delete proxies.front();
    proxies.popFront();
  }
}

KXIOStreamInf& DB::getIndexStream() {
  if (indexStream) return *indexStream;
  // One discarding stream serves all databases without an index stream, which spares the writing
  // code a special case. It is opened on each request because a closed one accepts no bytes.
  static KXIONullStream nullStream;
  nullStream.open();
  return nullStream;
}

// On success the database owns the entry and deletes it in its destructor. A null result means it
// was not added and still belongs to the caller.
DBObjectProxy* DB::addProxy(DBObjectProxy* proxy) {
  try {
    proxies.append(proxy);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  return proxy;
}

DBObjectProxy* DB::addProxyByStream(const DBObjectType& type, KXIOStreamReader<true>& reader, int64_t offset,
                                    int64_t length) {
  try {
    std::unique_ptr<DBObjectProxy> proxy(new DBObjectProxy(*this, type));
    proxy->createProxyImpStream(reader.getStream(), offset, length);
    // The entry is released from the smart pointer only after the append, so an exception on the
    // way frees it and the list holds no dangling pointer.
    proxies.append(proxy.get());
    return proxy.release();
  } catch (...) {
    return nullptr;
  }
}

// On success the entry owns the object and takes its type from it. On a null result the caller
// still owns the object, unlike the delegates of the two functions below.
DBObjectProxy* DB::addProxyByObject(DBObject* object) {
  if (!object) return nullptr;
  try {
    std::unique_ptr<DBObjectProxy> proxy(new DBObjectProxy(*this, object->getType()));
    proxy->createProxyImpObject(object);
    try {
      proxies.append(proxy.get());
    } catch (...) {
      // The object stays the caller's when the entry could not be added.
      static_cast<DBObjectProxyImpObject*>(proxy->imp)->object.release();
      throw;
    }
    return proxy.release();
  } catch (...) {
    return nullptr;
  }
}

DBObjectProxy* DB::addProxyByIndirectObject(const DBObjectType& type, DBIndirectObjectDelegate* delegate) {
  try {
    // Ownership of the delegate is taken before anything can fail, so it is destroyed even when
    // null is returned and the caller must not delete it.
    std::shared_ptr<DBIndirectObjectDelegate> shared(delegate);
    std::unique_ptr<DBObjectProxy> proxy(new DBObjectProxy(*this, type));
    proxy->createProxyImpIndirectObject(std::move(shared));
    proxies.append(proxy.get());
    return proxy.release();
  } catch (...) {
    return nullptr;
  }
}

DBObjectProxy* DB::addProxyByIndirectStream(const DBObjectType& type, DBIndirectStreamDelegate* delegate) {
  try {
    // As with indirect objects, the delegate is gone after a failure.
    std::shared_ptr<DBIndirectStreamDelegate> shared(delegate);
    std::unique_ptr<DBObjectProxy> proxy(new DBObjectProxy(*this, type));
    proxy->createProxyImpIndirectStream(std::move(shared));
    proxies.append(proxy.get());
    return proxy.release();
  } catch (...) {
    return nullptr;
  }
}

// Walks header after header until a contents entry appears, then takes the remaining entries from
// its index without visiting them. Say the headers are 10 bytes, A has 100 bytes of data and the
// contents entry 34, namely 4 plus three headers. The walk adds A at 10 and the contents at 120;
// replaying the index from 0 gives 10, 120 and, for a third entry, 164. Only the third is new. If
// bytes are left after the last listed entry, walking resumes there.
KX_STATUS DB::addProxiesByStream(KXIOStreamReader<true>& reader, int64_t length) {
  KXIOStreamInf& stream = reader.getStream();
  const int64_t start = stream.tell();
  if (start < 0) return KX_STS_ZorbelReadError;
  const int64_t available = zg3RemainingBytes(stream);
  if (available < 0) return KX_STS_ZorbelReadError;
  // A negative length asks for everything left in the stream, and a longer one is cut to it.
  if (length < 0 || length > available) length = available;
  if (length <= 0) return KX_STS_Success;
  const int64_t end = start + length;

  int64_t remaining = length;
  bool indexed = false;
  int64_t dataPos = 0;
  int64_t indexEnd = 0;  // end of the data of the entry whose index is being read
  while (remaining > 0) {
    int64_t headerStart = stream.tell();
    if (headerStart < 0) return stream.getLastError();
    std::unique_ptr<DBObjectType> type(createObjectType());
    if (!type) return KX_STS_ZorbelOutOfMemory;
    int64_t dataLength = 0;
    KX_STATUS status = type->readHeader(reader, dataLength);
    if (status != KX_STS_Success) return status;
    const int64_t afterHeader = stream.tell();
    if (afterHeader < 0) return stream.getLastError();

    if (!indexed) {
      dataPos = afterHeader;
      // Lengths come from the file: anything that does not fit in what is left of the
      // walked range is refused, so that no entry reaches past the data.
      if (dataLength != kToTheEnd && (dataLength < 0 || dataLength > end - dataPos)) return KX_STS_ZorbelFormatError;
      if (!addProxyByStream(*type, reader, dataPos, dataLength)) return KX_STS_ZorbelOutOfMemory;
      if (isContents(*type)) {
        // The index lies inside this entry, after its 4-byte first field.
        if (dataLength == kToTheEnd || dataLength < 4) return KX_STS_ZorbelFormatError;
        // From here remaining counts the bytes of the index, not those of the walked range.
        remaining = dataLength;
        indexEnd = dataPos + dataLength;
        if (stream.seek(4, KX_IO_SEEK_CURRENT) != KX_STS_Success) return KX_STS_ZorbelReadError;
        // Moving the start back to the data makes the subtraction below count the 4-byte field as
        // consumed too.
        headerStart = dataPos;
        indexed = true;
        // The index describes the file from the start of the range, so positions are added up
        // again from there.
        dataPos = start;
      } else if (dataLength == kToTheEnd) {
        if (stream.seek(0, KX_IO_SEEK_END) != KX_STS_Success) return KX_STS_ZorbelReadError;
        return KX_STS_Success;
      } else if (stream.seek(dataLength, KX_IO_SEEK_CURRENT) != KX_STS_Success) {
        return KX_STS_ZorbelReadError;
      }
    } else {
      // The header in the file has the length of its copy in the index.
      dataPos += afterHeader - headerStart;
      if (dataLength < 0 || dataLength > end - dataPos) return KX_STS_ZorbelFormatError;
      // Entries in front of the index and the contents entry itself were already added by the
      // walk. Their data starts before the current place in the index, while that of later entries
      // starts behind it, so this test prevents duplicates.
      if (afterHeader < dataPos) {
        if (!addProxyByStream(*type, reader, dataPos, dataLength)) return KX_STS_ZorbelOutOfMemory;
      }
      dataPos += dataLength;
    }

    const int64_t position = stream.tell();
    if (position < 0) return stream.getLastError();
    remaining -= position - headerStart;
    if (remaining == 0) {
      if (!indexed) return KX_STS_Success;
      if (dataPos >= end) return KX_STS_Success;
      // An index lists its own entry, so the walk resumes after it; resuming earlier
      // would read the same index again and never end.
      if (dataPos < indexEnd) return KX_STS_ZorbelFormatError;
      // What is left of the range is counted from its start, since remaining was used up by the
      // index.
      remaining = length - (dataPos - start);
      if (stream.seek(dataPos, KX_IO_SEEK_START) != KX_STS_Success) return KX_STS_ZorbelReadError;
      indexed = false;
    }
  }
  return KX_STS_Success;
}

// Entries are copied in order and without loading them. On failure those already added stay in
// this database.
KX_STATUS DB::addProxiesByDB(const DB& other) {
  for (DBObjectProxy* source : other.proxies) {
    DBObjectProxy* copy = nullptr;
    try {
      copy = new DBObjectProxy(*this, *source);
    } catch (...) {
      return KX_STS_ZorbelOutOfMemory;
    }
    if (!addProxy(copy)) {
      delete copy;
      return KX_STS_ZorbelOutOfMemory;
    }
  }
  return KX_STS_Success;
}

// Takes the entry off the list without deleting it here; the destructor then no longer reaches it,
// so its release is up to the caller.
bool DB::removeProxy(DBObjectProxy* proxy) { return proxies.removeFirst(proxy); }

KX_STATUS DB::findAllProxies(const DBObjectType& pattern, ZG3List<DBObjectProxy*>& out,
                             const DBMatchFunction& match) const {
  for (DBObjectProxy* proxy : proxies)
    if (match(pattern, proxy->getType())) out.append(proxy);
  return KX_STS_Success;
}

// Succeeds with a null entry both when nothing matches and when several do. Callers that need to
// tell the two apart have to use findAllProxies.
KX_STATUS DB::findProxy(const DBObjectType& pattern, DBObjectProxy*& out, const DBMatchFunction& match) const {
  out = nullptr;
  DBObjectProxy* found = nullptr;
  for (DBObjectProxy* proxy : proxies) {
    if (!match(pattern, proxy->getType())) continue;
    if (found) return KX_STS_Success;  // more than one: none
    found = proxy;
  }
  out = found;
  return KX_STS_Success;
}

KX_STATUS DB::loadObject(DBObjectProxy& proxy, DBObject*& out) {
  out = nullptr;
  return proxy.loadObject(out);
}

KX_STATUS DB::loadObject(const DBObjectType& pattern, DBObject*& out) {
  DBObjectProxy* proxy = nullptr;
  KX_STATUS status = findProxy(pattern, proxy);
  // Without a unique match the status is still success and out is not touched, so the caller
  // should set it to null beforehand.
  if (status != KX_STS_Success || !proxy) return status;
  return proxy->loadObject(out);
}

KX_STATUS DB::loadAllObjects() {
  for (DBObjectProxy* proxy : proxies) {
    DBObject* object = nullptr;
    const KX_STATUS status = proxy->loadObject(object);
    if (status != KX_STS_Success) return status;
  }
  return KX_STS_Success;
}

// Compares entry by entry in list order, so the same entries in a different order make the
// databases unequal.
bool DB::operator==(const DB& other) const {
  if (proxies.size() != other.proxies.size()) return false;
  auto it = other.proxies.begin();
  for (DBObjectProxy* proxy : proxies) {
    if (!(*proxy == **it)) return false;
    ++it;
  }
  return true;
}

// Writes all entries in order, then goes back to those that asked for a rewrite, because by then
// the whole layout is in place. Interruption is polled after each entry, and any status other than
// success ends the writing with the output incomplete.
KX_STATUS DB::write(KXIOStreamWriter<true>& writer) {
  const float total = float(proxies.size());
  float done = 0;
  ZG3List<DBObjectProxy*> deferred;
  auto poll = [this]() -> KX_STATUS { return interruptDelegate ? interruptDelegate->getInterruptStatus() : 0; };
  auto report = [this, total](float n) {
    if (progressDelegate) progressDelegate->setProgressStatus(total > 0 ? n / total : 0.0f);
  };

  for (DBObjectProxy* proxy : proxies) {
    report(done);
    KX_STATUS status = proxy->write(writer);
    if (status == KX_STS_ZorbelDBObjectNeedsRewrite) {
      deferred.append(proxy);
    } else if (status != KX_STS_Success) {
      return status;
    } else {
      // A deferred entry counts as done only after its rewrite. With four entries, one of them
      // deferred, the second pass starts at 3 / 4 = 0.75.
      done += 1;
    }
    status = poll();
    if (status != KX_STS_Success) return status;
  }
  for (DBObjectProxy* proxy : deferred) {
    report(done);
    KX_STATUS status = proxy->rewrite(writer);
    if (status != KX_STS_Success) return status;
    status = poll();
    if (status != KX_STS_Success) return status;
    done += 1;
  }
  if (progressDelegate) progressDelegate->setProgressStatus(1.0f);
  return KX_STS_Success;
}

}  // namespace Kestrimond
