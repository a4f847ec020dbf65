// Object database: an ordered list of typed entries, each holding its object, or the
// place of its bytes in a stream (loaded on first use), or a delegate that makes the
// object or its bytes. The loader walks headers back to back, or follows the index one
// entry carries; every length it meets is checked against the bytes that remain.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "support/kx_ioStreamInf.h"
#include "support/kx_ioStreamReader.h"
#include "zg3/zg3_list.h"

namespace Kestrimond {

class DB;
class DBObject;
class DBObjectProxy;
class KXIProgressDelegate;
class KXIInterruptDelegate;

// Abstract key of an entry.
class DBObjectType {
public:
  virtual ~DBObjectType() = default;
  virtual DBObjectType* createCopy() const = 0;
  // Pattern match; the left operand is the pattern.
  virtual bool operator==(const DBObjectType& other) const = 0;
  virtual KX_STATUS readHeader(KXIOStreamReader<true>& reader, int64_t& dataLength) = 0;
  virtual KX_STATUS rewriteHeader(KXIOStreamWriter<true>& writer, int64_t position, int64_t length) const = 0;
  virtual KX_STATUS writeHeader(KXIOStreamWriter<true>& writer, int64_t& position) const = 0;
};

// Abstract object of an entry; keeps its own copy of the type it was made for.
class DBObject {
public:
  explicit DBObject(const DBObjectType& type);
  virtual ~DBObject();
  DBObject(const DBObject&) = delete;
  DBObject& operator=(const DBObject&) = delete;

  const DBObjectType& getType() const { return *type; }

  virtual bool operator==(const DBObject& other) const { return *type == other.getType(); }
  virtual DBObject* createCopy() const = 0;
  // A copy that will belong to another database; objects bound to their database (the
  // contents packet) bind the copy to the new one.
  virtual DBObject* createCopyFor(DB&) const { return createCopy(); }
  virtual KX_STATUS read(KXIOStreamReader<true>& reader, int64_t length) = 0;
  virtual KX_STATUS write(KXIOStreamWriter<true>& writer) = 0;

protected:
  DBObjectType* type;
};

class DBIndirectObjectDelegate {
public:
  virtual ~DBIndirectObjectDelegate() = default;
  virtual KX_STATUS invoke(const DBObjectType& type, DBObject*& object) = 0;
};

// Writes an entry's data bytes into the stream when the database is written.
class DBIndirectStreamDelegate {
public:
  virtual ~DBIndirectStreamDelegate() = default;
  virtual KX_STATUS invoke(KXIOStreamInf& out) = 0;
};

class DBObjectProxyImp {
public:
  explicit DBObjectProxyImp(DBObjectProxy& proxy) : proxy(&proxy) {}
  virtual ~DBObjectProxyImp() = default;

  virtual DBObjectProxyImp* newCopy(DBObjectProxy& other) const = 0;
  virtual KX_STATUS loadObject(DBObject*& object) = 0;
  virtual DBObject* getObject() { return nullptr; }
  virtual KX_STATUS writeData(KXIOStreamWriter<true>& writer, int64_t packetStart) = 0;

  KX_STATUS write(KXIOStreamWriter<true>& writer, KXIOStreamWriter<true>& indexWriter);
  KX_STATUS rewrite(KXIOStreamWriter<true>& writer);

  DBObjectProxy* proxy;
  int64_t rewritePosition = 0;
};

class DBObjectProxyImpStream : public DBObjectProxyImp {
public:
  DBObjectProxyImpStream(DBObjectProxy& proxy, KXIOStreamInf& stream, int64_t offset, int64_t length)
      : DBObjectProxyImp(proxy), stream(&stream), offset(offset), length(length) {}
  DBObjectProxyImp* newCopy(DBObjectProxy& other) const override;
  KX_STATUS loadObject(DBObject*& object) override;
  KX_STATUS writeData(KXIOStreamWriter<true>& writer, int64_t packetStart) override;

  KXIOStreamInf* stream;
  int64_t offset;
  int64_t length;  // -1: to the end of the stream
};

class DBObjectProxyImpObject : public DBObjectProxyImp {
public:
  DBObjectProxyImpObject(DBObjectProxy& proxy, DBObject* object) : DBObjectProxyImp(proxy), object(object) {}
  DBObjectProxyImp* newCopy(DBObjectProxy& other) const override;
  KX_STATUS loadObject(DBObject*& out) override;
  DBObject* getObject() override { return object.get(); }
  KX_STATUS writeData(KXIOStreamWriter<true>& writer, int64_t packetStart) override;

  std::unique_ptr<DBObject> object;
};

// Copies of an indirect entry share its delegate, which goes with the last of them.
class DBObjectProxyImpIndirectObject : public DBObjectProxyImp {
public:
  DBObjectProxyImpIndirectObject(DBObjectProxy& proxy, std::shared_ptr<DBIndirectObjectDelegate> delegate)
      : DBObjectProxyImp(proxy), delegate(std::move(delegate)) {}
  DBObjectProxyImp* newCopy(DBObjectProxy& other) const override;
  KX_STATUS loadObject(DBObject*& object) override;
  KX_STATUS writeData(KXIOStreamWriter<true>& writer, int64_t packetStart) override;

  std::shared_ptr<DBIndirectObjectDelegate> delegate;
};

class DBObjectProxyImpIndirectStream : public DBObjectProxyImp {
public:
  DBObjectProxyImpIndirectStream(DBObjectProxy& proxy, std::shared_ptr<DBIndirectStreamDelegate> delegate)
      : DBObjectProxyImp(proxy), delegate(std::move(delegate)) {}
  DBObjectProxyImp* newCopy(DBObjectProxy& other) const override;
  KX_STATUS loadObject(DBObject*& object) override;
  KX_STATUS writeData(KXIOStreamWriter<true>& writer, int64_t packetStart) override;

  std::shared_ptr<DBIndirectStreamDelegate> delegate;
};

// One entry of a database.
class DBObjectProxy {
public:
  DBObjectProxy(DB& db, const DBObjectType& type);
  // A copy of another database's entry: type copy and implementation copy.
  DBObjectProxy(DB& db, const DBObjectProxy& other);
  virtual ~DBObjectProxy();
  DBObjectProxy(const DBObjectProxy&) = delete;
  DBObjectProxy& operator=(const DBObjectProxy&) = delete;

  virtual bool operator==(const DBObjectProxy& other) const;
  // The held object, loading it first when needed; the entry keeps ownership.
  virtual KX_STATUS loadObject(DBObject*& object);

  DBObject* getObject() const { return imp ? imp->getObject() : nullptr; }
  const DBObjectType& getType() const { return *type; }
  DB& getDB() const { return *db; }

  KX_STATUS write(KXIOStreamWriter<true>& writer);
  KX_STATUS writeData(KXIOStreamWriter<true>& writer);
  KX_STATUS rewrite(KXIOStreamWriter<true>& writer);

  void createProxyImpStream(KXIOStreamInf& stream, int64_t offset, int64_t length);
  void createProxyImpObject(DBObject* object);
  void createProxyImpIndirectObject(std::shared_ptr<DBIndirectObjectDelegate> delegate);
  void createProxyImpIndirectStream(std::shared_ptr<DBIndirectStreamDelegate> delegate);

  DB* db;
  DBObjectType* type;
  DBObjectProxyImp* imp = nullptr;
};

// A stream that stores nothing and only counts positions.
class KXIONullStream : public KXIOStreamInf {
public:
  ~KXIONullStream() override = default;
  bool isEOF() override { return false; }
  bool isOpen() override { return m_open; }
  KX_STATUS open() override;
  KX_STATUS close() override;
  uint32_t read(uint8_t* buffer, uint32_t count) override;
  uint32_t write(const uint8_t* buffer, uint32_t count) override;
  KX_STATUS seek(int64_t offset, KXIOSeekDir origin) override;
  int64_t tell() override { return m_position; }
  KXIOStreamInf* duplicate() override;
  KX_STATUS getLastError() const override { return KX_STS_Success; }
  const char* getID() const override { return "null://null"; }

private:
  bool m_open = false;
  int64_t m_position = 0;
};

typedef std::function<bool(const DBObjectType& pattern, const DBObjectType& type)> DBMatchFunction;

class DB {
public:
  DB();
  virtual ~DB();
  DB(const DB&) = delete;
  DB& operator=(const DB&) = delete;

  static bool sameTypes(const DBObjectType& pattern, const DBObjectType& type) { return pattern == type; }

  KX_STATUS initialize() { return KX_STS_Success; }

  void setProgressDelegate(KXIProgressDelegate* delegate) { progressDelegate = delegate; }
  void setInterruptDelegate(KXIInterruptDelegate* delegate) { interruptDelegate = delegate; }
  void setIndexStream(KXIOStreamInf* stream) { indexStream = stream; }
  // The registered index stream, else a process-wide null stream.
  KXIOStreamInf& getIndexStream();
  KXIOStreamInf* getRegisteredIndexStream() const { return indexStream; }
  // Expires when the database is destroyed; lets objects that registered something
  // with it withdraw only while it exists.
  std::weak_ptr<DB*> getHandle() const { return handle; }

  size_t getNumObjects() const { return proxies.size(); }
  ZG3List<DBObjectProxy*>& getProxies() { return proxies; }
  const ZG3List<DBObjectProxy*>& getProxies() const { return proxies; }

  DBObjectProxy* addProxy(DBObjectProxy* proxy);
  DBObjectProxy* addProxyByStream(const DBObjectType& type, KXIOStreamReader<true>& reader, int64_t offset,
                                  int64_t length);
  DBObjectProxy* addProxyByObject(DBObject* object);
  DBObjectProxy* addProxyByIndirectObject(const DBObjectType& type, DBIndirectObjectDelegate* delegate);
  DBObjectProxy* addProxyByIndirectStream(const DBObjectType& type, DBIndirectStreamDelegate* delegate);
  KX_STATUS addProxiesByStream(KXIOStreamReader<true>& reader, int64_t length);
  KX_STATUS addProxiesByDB(const DB& other);
  bool removeProxy(DBObjectProxy* proxy);

  KX_STATUS findAllProxies(const DBObjectType& pattern, ZG3List<DBObjectProxy*>& out,
                           const DBMatchFunction& match = sameTypes) const;
  KX_STATUS findProxy(const DBObjectType& pattern, DBObjectProxy*& out,
                      const DBMatchFunction& match = sameTypes) const;
  KX_STATUS loadObject(DBObjectProxy& proxy, DBObject*& out);
  KX_STATUS loadObject(const DBObjectType& pattern, DBObject*& out);
  KX_STATUS loadAllObjects();

  virtual bool operator==(const DB& other) const;
  virtual KX_STATUS loadImage(KXIOStreamReader<true>& reader) { return addProxiesByStream(reader, -1); }
  virtual KX_STATUS write(KXIOStreamWriter<true>& writer);
  virtual DBObjectType* createObjectType() = 0;
  virtual DBObject* createObject(const DBObjectType& type) = 0;
  virtual bool isContents(const DBObjectType& type) = 0;

protected:
  ZG3List<DBObjectProxy*> proxies;
  KXIProgressDelegate* progressDelegate = nullptr;
  KXIInterruptDelegate* interruptDelegate = nullptr;
  KXIOStreamInf* indexStream = nullptr;
  std::shared_ptr<DB*> handle{std::make_shared<DB*>(this)};
};

// The bytes from the stream's position to its end, or -1 when they cannot be measured;
// the position is left where it was.
int64_t zg3RemainingBytes(KXIOStreamInf& stream);

}  // namespace Kestrimond
