#include "support/kx_fileReplacer.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "support/kx_utilStatusData.h"

namespace Kestrimond {

namespace {

constexpr int MaxLinkHops = 40;
constexpr int MaxNameAttempts = 100;

std::string folderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string baseOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Six characters from the kernel's random source (a counter stands in when it fails):
// with O_EXCL a name taken by somebody else only costs another attempt.
std::string uniqueTag() {
  static const char Alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  static unsigned counter = 0;
  unsigned char bytes[6];
  if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != ssize_t(sizeof bytes)) {
    const unsigned value = unsigned(getpid()) * 2654435761u + ++counter;
    for (size_t i = 0; i < sizeof bytes; ++i) bytes[i] = (unsigned char)(value >> (i * 5));
  }
  std::string tag;
  for (unsigned char b : bytes) tag += Alphabet[b % (sizeof Alphabet - 1)];
  return tag;
}

KX_STATUS pushFailure(KX_STATUS code, const KXFileSpec& target) {
  KXUtilStatusData::pushBegin(code);
  KXUtilStatusData::pushFileSpec(target);
  KXUtilStatusData::pushEnd();
  return code;
}

void syncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);  // best effort: the rename itself already happened
  ::close(fd);
}

}  // namespace

KXFileReplacer::KXFileReplacer() = default;

KXFileReplacer::~KXFileReplacer() { abandon(); }

bool KXFileReplacer::resolveLinks(const KXFileSpec& path, KXFileSpec& resolved) {
  if (path.empty()) return false;
  try {
    std::string current = path.utf8();
    for (int hop = 0; hop <= MaxLinkHops; ++hop) {
      struct stat info;
      if (lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
        resolved = KXFileSpec(current.c_str());
        return true;
      }
      std::string target(size_t(info.st_size > 0 ? info.st_size : 4096) + 1, '\0');
      const ssize_t n = readlink(current.c_str(), target.data(), target.size());
      if (n < 0 || size_t(n) >= target.size()) return false;
      target.resize(size_t(n));
      current = target.front() == '/' ? target : folderOf(current) + "/" + target;
    }
  } catch (...) {
  }
  return false;
}

bool KXFileReplacer::sameFile(const KXFileSpec& a, const KXFileSpec& b) {
  if (a.empty() || b.empty()) return false;
  struct stat sa, sb;
  const bool hasA = stat(a.utf8(), &sa) == 0;
  const bool hasB = stat(b.utf8(), &sb) == 0;
  if (hasA && hasB) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  if (hasA != hasB) return false;
  KXFileSpec ra, rb;
  if (!resolveLinks(a, ra) || !resolveLinks(b, rb)) return std::strcmp(a.utf8(), b.utf8()) == 0;
  return std::strcmp(ra.utf8(), rb.utf8()) == 0;
}

KX_STATUS KXFileReplacer::begin(const KXFileSpec& target) {
  abandon();
  if (target.empty()) return pushFailure(KX_STS_ReplaceOpenError, target);
  try {
    if (!resolveLinks(target, m_target)) return pushFailure(KX_STS_ReplaceOpenError, target);
    const std::string path = m_target.utf8();
    struct stat info;
    if (stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
      if (S_ISDIR(info.st_mode)) return pushFailure(KX_STS_ReplaceOpenError, target);
      // A device or pipe: there is nothing to preserve and nothing to rename over.
      m_file = std::fopen(path.c_str(), "wb");
      if (m_file == nullptr) return pushFailure(KX_STS_ReplaceOpenError, target);
      m_temp = m_target;
      m_inPlace = true;
      m_open = true;
      return KX_STS_Success;
    }
    const std::string prefix = folderOf(path) + "/." + baseOf(path) + ".";
    for (int attempt = 0; attempt < MaxNameAttempts; ++attempt) {
      const std::string name = prefix + uniqueTag() + ".tmp";
      const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd < 0) {
        if (errno == EEXIST) continue;
        break;
      }
      m_temp = KXFileSpec(name.c_str());
      m_file = fdopen(fd, "w+b");
      if (m_file == nullptr) {
        ::close(fd);
        unlink(name.c_str());
        m_temp = KXFileSpec();
        return KX_STS_OutOfMemory;
      }
      m_open = true;
      return KX_STS_Success;
    }
  } catch (...) {
    reset();
    return KX_STS_OutOfMemory;
  }
  reset();
  return pushFailure(KX_STS_ReplaceOpenError, target);
}

KXIOStreamInf* KXFileReplacer::stream() {
  if (m_file == nullptr) return nullptr;
  if (m_stream == nullptr) {
    m_stream = new (std::nothrow) KXSTDIOStream();
    if (m_stream == nullptr) return nullptr;
    m_stream->initialize(m_file);
  }
  return m_stream;
}

bool KXFileReplacer::closeFile() {
  delete m_stream;
  m_stream = nullptr;
  if (m_file == nullptr) return true;
  const bool ok = std::fflush(m_file) == 0 && (m_inPlace || fsync(fileno(m_file)) == 0);
  const bool closed = std::fclose(m_file) == 0;
  m_file = nullptr;
  return ok && closed;
}

KX_STATUS KXFileReplacer::releaseFile() {
  return closeFile() ? KX_STS_Success : pushFailure(KX_STS_ReplaceWriteError, m_target);
}

KX_STATUS KXFileReplacer::commit() {
  if (!m_open) return KX_STS_BadCallingContext;
  const bool hadFile = m_file != nullptr;
  bool ok = closeFile();
  if (ok && !hadFile && !m_inPlace) {
    // Written by path: sync what the other writer left in the page cache.
    const int fd = ::open(m_temp.utf8(), O_RDONLY | O_CLOEXEC);
    ok = fd >= 0 && fsync(fd) == 0;
    if (fd >= 0) ::close(fd);
  }
  if (m_inPlace) {
    const KXFileSpec target = m_target;
    reset();
    return ok ? KX_STS_Success : pushFailure(KX_STS_ReplaceWriteError, target);
  }
  if (ok && std::rename(m_temp.utf8(), m_target.utf8()) == 0) {
    syncFolder(folderOf(m_target.utf8()));
    reset();
    return KX_STS_Success;
  }
  const KXFileSpec target = m_target;
  abandon();
  return pushFailure(KX_STS_ReplaceWriteError, target);
}

void KXFileReplacer::abandon() {
  delete m_stream;
  m_stream = nullptr;
  if (m_file != nullptr) {
    std::fclose(m_file);
    m_file = nullptr;
  }
  if (m_open && !m_inPlace && !m_temp.empty()) unlink(m_temp.utf8());
  reset();
}

void KXFileReplacer::reset() {
  delete m_stream;
  m_stream = nullptr;
  m_file = nullptr;
  m_open = false;
  m_inPlace = false;
  m_temp = KXFileSpec();
  m_target = KXFileSpec();
}

}  // namespace Kestrimond
