/*
 * Writes new content to a second file in the target's folder and renames it over the target. There
 * are two ways in: begin() makes a named temporary file at once, while prepareKeeping() first
 * records which file is to be replaced and openTemp() then makes the temporary file; commit()
 * sends that second way on to commitKeeping(). Names are created, renamed and removed relative to
 * m_folderFd, so all of them stay in one folder even if it is moved meanwhile. m_open marks a
 * replacement that can be committed, and a finished or abandoned one ends in reset(), which closes
 * the folder.
 */
#include "support/kx_fileReplacer.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "support/kx_utilStatusData.h"

namespace Kestrimond {

namespace {

// Hops 0 to 40 give 41 looks: forty links can be followed, and the last look has to find a name
// that is no link. This also ends a cycle of links.
constexpr int MaxLinkHops = 40;
constexpr int MaxNameAttempts = 100;

// Works on the text alone and never returns an empty string: "a/b" gives "a", "/f" gives "/" and
// "f" gives ".".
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
    // The product spreads the process id over the value and the counter makes successive calls
    // differ. Shifts of 0, 5, 10, 15, 20 and 25 bits then give each byte its own window of it.
    const unsigned value = unsigned(getpid()) * 2654435761u + ++counter;
    for (size_t i = 0; i < sizeof bytes; ++i) bytes[i] = (unsigned char)(value >> (i * 5));
  }
  std::string tag;
  // There are 62 characters to choose from: a byte of 200 gives 200 % 62 = 14, which is 'o'. The -
  // 1 keeps the terminating zero out of the choice.
  for (unsigned char b : bytes) tag += Alphabet[b % (sizeof Alphabet - 1)];
  return tag;
}

// Hands the code back so that callers can report and return in one statement. The target must
// still be set here, so callers that clear m_target first pass a copy.
KX_STATUS pushFailure(KX_STATUS code, const KXFileSpec& target) {
  KXUtilStatusData::pushBegin(code);
  KXUtilStatusData::pushFileSpec(target);
  KXUtilStatusData::pushEnd();
  return code;
}

bool g_anonymousTempAllowed = true;

// Copies the extended attributes of one open file onto another, best effort: a name
// the target refuses (a security label, say) is skipped.
void copyXattrs(int from, int to) {
  // With a size of 0 the call only reports how long the name list is.
  const ssize_t size = flistxattr(from, nullptr, 0);
  if (size <= 0) return;
  std::vector<char> names(size_t(size) + 1, '\0');
  const ssize_t got = flistxattr(from, names.data(), names.size() - 1);
  if (got <= 0) return;
  std::vector<char> value;
  // The list holds zero-terminated names one after another, so each step is the name's length plus
  // one. The step is taken before the checks below, so that continue moves on to the next name.
  for (size_t at = 0; at < size_t(got);) {
    const char* name = names.data() + at;
    at += std::strlen(name) + 1;
    const ssize_t length = fgetxattr(from, name, nullptr, 0);
    if (length < 0 || length > 65536) continue;
    value.assign(size_t(length) + 1, '\0');
    const ssize_t read = fgetxattr(from, name, value.data(), size_t(length));
    if (read < 0) continue;
    fsetxattr(to, name, value.data(), size_t(read), 0);
  }
}

}  // namespace

void KXFileReplacer::setAnonymousTempAllowed(bool allowed) { g_anonymousTempAllowed = allowed; }

// Overwrites m_folderFd without closing it, so callers run abandon() first.
KX_STATUS KXFileReplacer::openFolder(const std::string& folder) {
  m_folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return m_folderFd >= 0 ? KX_STS_Success : KX_STS_ReplaceOpenError;
}

KXFileReplacer::KXFileReplacer() = default;

KXFileReplacer::~KXFileReplacer() { abandon(); }

// Only the last component is examined; links in the folders above it are left to the kernel. A
// name that lstat cannot read counts as resolved, so a target that does not exist yet is accepted.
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
      // Some links, such as those under /proc, report a size of 0 and get 4096 bytes instead. The
      // extra byte shows truncation: a link that grew since lstat fills the buffer and is refused
      // below.
      std::string target(size_t(info.st_size > 0 ? info.st_size : 4096) + 1, '\0');
      const ssize_t n = readlink(current.c_str(), target.data(), target.size());
      if (n < 0 || size_t(n) >= target.size()) return false;
      target.resize(size_t(n));
      // A relative link counts from the folder that holds it: "/a/l" pointing to "b" becomes
      // "/a/b".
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
  // Neither file exists, so only names can be compared; unresolvable links leave just the original
  // texts.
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
    // A target that does not exist falls through to the temporary file, and the rename then
    // creates it.
    if (stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
      if (S_ISDIR(info.st_mode)) return pushFailure(KX_STS_ReplaceOpenError, target);
      // A device or pipe: there is nothing to preserve and nothing to rename over.
      m_file = std::fopen(path.c_str(), "wb");
      if (m_file == nullptr) return pushFailure(KX_STS_ReplaceOpenError, target);
      // No folder is opened and m_tempName stays empty in this mode, so there is no name to rename
      // or unlink later.
      m_temp = m_target;
      m_inPlace = true;
      m_open = true;
      return KX_STS_Success;
    }
    const std::string folder = folderOf(path);
    m_targetName = baseOf(path);
    if (openFolder(folder) != KX_STS_Success) {
      reset();
      return pushFailure(KX_STS_ReplaceOpenError, target);
    }
    for (int attempt = 0; attempt < MaxNameAttempts; ++attempt) {
      const std::string name = "." + m_targetName + "." + uniqueTag() + ".tmp";
      // O_EXCL refuses a name that exists, so an existing file is never opened here. EEXIST leads
      // to another tag; a different error ends the loop.
      const int fd = ::openat(m_folderFd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd < 0) {
        if (errno == EEXIST) continue;
        break;
      }
      m_tempName = name;
      m_temp = KXFileSpec((folder + "/" + name).c_str());
      m_file = fdopen(fd, "w+b");
      if (m_file == nullptr) {
        ::close(fd);
        // abandon() would not remove the name, as m_open is still false. It has to go before
        // reset() closes the folder.
        removeTempName();
        reset();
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

KX_STATUS KXFileReplacer::prepareKeeping(const KXFileSpec& target) {
  abandon();
  m_linkCount = 0;
  if (target.empty()) return KX_STS_ReplaceNotFound;
  try {
    // realpath also resolves links in the folders of the path and fails for a missing file, so
    // unlike begin() this needs an existing target.
    char* real = realpath(target.utf8(), nullptr);
    if (real == nullptr) return errno == ENOENT || errno == ENOTDIR ? KX_STS_ReplaceNotFound : KX_STS_ReplaceOpenError;
    const std::string path = real;
    std::free(real);
    m_targetName = baseOf(path);
    if (openFolder(folderOf(path)) != KX_STS_Success) {
      reset();
      return KX_STS_ReplaceOpenError;
    }
    struct stat info;
    // The resolved path contained no link, so one found here was put there since; it is not
    // followed and fails the regular file test below.
    if (fstatat(m_folderFd, m_targetName.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      reset();
      return KX_STS_ReplaceNotFound;
    }
    m_linkCount = uint32_t(info.st_nlink);
    if (!S_ISREG(info.st_mode) || info.st_nlink != 1) {
      reset();
      m_linkCount = uint32_t(info.st_nlink);
      return KX_STS_ReplaceNotRegular;
    }
    m_target = KXFileSpec(path.c_str());
    m_device = uint64_t(info.st_dev);
    m_inode = uint64_t(info.st_ino);
    // 07777 keeps the permission, set-id and sticky bits and drops the file type.
    m_mode = uint32_t(info.st_mode & 07777);
    m_uid = uint32_t(info.st_uid);
    m_gid = uint32_t(info.st_gid);
    m_keeping = true;
    return KX_STS_Success;
  } catch (...) {
    reset();
    return KX_STS_OutOfMemory;
  }
}

KX_STATUS KXFileReplacer::openSource(int& fd) const {
  fd = -1;
  if (!m_keeping || m_folderFd < 0) return KX_STS_BadCallingContext;
  // O_NONBLOCK keeps the open from hanging if a pipe now has the name, and O_NOFOLLOW refuses a
  // link. The identity is then checked on the descriptor, which later changes to the path cannot
  // affect.
  const int opened = ::openat(m_folderFd, m_targetName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (opened < 0) return KX_STS_ReplaceMoved;
  struct stat info;
  if (fstat(opened, &info) != 0 || uint64_t(info.st_dev) != m_device || uint64_t(info.st_ino) != m_inode) {
    ::close(opened);
    return KX_STS_ReplaceMoved;
  }
  fd = opened;
  return KX_STS_Success;
}

KX_STATUS KXFileReplacer::openTemp() {
  if (!m_keeping || m_folderFd < 0 || m_open) return KX_STS_BadCallingContext;
  int fd = -1;
  // Mode 0600 keeps other users out until keepAttributes() sets the final mode. Without O_EXCL
  // such a file may still be given a name, which commitKeeping() relies on.
  if (g_anonymousTempAllowed) fd = ::openat(m_folderFd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) {
    try {
      std::string name = "/proc/self/fd/" + std::to_string(m_folderFd) + "/kxiXXXXXX";
      fd = mkostemp(name.data(), O_CLOEXEC);
      // The last nine characters are "kxi" and the six that mkostemp filled in: the name relative
      // to the folder.
      if (fd >= 0) m_tempName = name.substr(name.size() - 9);
    } catch (...) {
      return KX_STS_OutOfMemory;
    }
  }
  if (fd < 0) return KX_STS_ReplaceTempError;
  m_file = fdopen(fd, "w+b");
  if (m_file == nullptr) {
    ::close(fd);
    removeTempName();
    return KX_STS_OutOfMemory;
  }
  // Whole files go through here: a large buffer saves most write calls.
  std::setvbuf(m_file, nullptr, _IOFBF, size_t(1) << 20);
  m_open = true;
  return KX_STS_Success;
}

// The order matters: changing the owner can clear set-id bits and copying an access list can alter
// the mode, so fchmod comes last.
bool KXFileReplacer::keepAttributes(int fd) {
  // Owner and group where allowed (the group alone when only that is permitted).
  if (fchown(fd, uid_t(m_uid), gid_t(m_gid)) != 0) fchown(fd, uid_t(-1), gid_t(m_gid));
  struct stat now;
  if (fstat(fd, &now) != 0) return false;
  // Decided by what the file now has, not by what fchown returned. If either differs, a mode of
  // 04755 is applied as 0755, so that the file does not run with another owner's rights.
  const bool ownersKept = uint32_t(now.st_uid) == m_uid && uint32_t(now.st_gid) == m_gid;
  const int source = ::openat(m_folderFd, m_targetName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (source >= 0) {
    copyXattrs(source, fd);
    ::close(source);
  }
  const mode_t mode = mode_t(ownersKept ? m_mode : m_mode & ~uint32_t(S_ISUID | S_ISGID));
  return fchmod(fd, mode) == 0;
}

KX_STATUS KXFileReplacer::commitKeeping() {
  const KXFileSpec target = m_target;
  // After releaseFile() there is no descriptor left to sync or link, so in this mode the content
  // must be written through file() or stream().
  if (m_file == nullptr) {
    abandon();
    return pushFailure(KX_STS_ReplaceWriteError, target);
  }
  const int fd = fileno(m_file);
  // The flush moves buffered bytes to the kernel before fsync, and ferror catches a write that
  // failed earlier. Attributes are set before the sync so that it covers them too.
  bool ok = std::fflush(m_file) == 0 && std::ferror(m_file) == 0 && keepAttributes(fd) && fsync(fd) == 0;
  if (!ok) {
    abandon();
    return pushFailure(KX_STS_ReplaceWriteError, target);
  }
  struct stat info;
  // Checked before the anonymous file gets a name, so a failure here leaves nothing in the folder.
  if (fstatat(m_folderFd, m_targetName.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
      uint64_t(info.st_dev) != m_device || uint64_t(info.st_ino) != m_inode) {
    abandon();
    return pushFailure(KX_STS_ReplaceMoved, target);
  }
  // A process killed between naming the anonymous file and the rename leaves it under
  // its name (complete): nothing else runs between the two.
  if (m_tempName.empty()) {
    // Give the anonymous file a unique name in the folder.
    const std::string source = "/proc/self/fd/" + std::to_string(fd);
    ok = false;
    for (int attempt = 0; attempt < MaxNameAttempts; ++attempt) {
      const std::string name = "kxi" + uniqueTag();
      // AT_SYMLINK_FOLLOW makes the link lead to the open file rather than to the /proc entry.
      // linkat never replaces an existing name, so EEXIST just means trying another tag.
      if (linkat(AT_FDCWD, source.c_str(), m_folderFd, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        m_tempName = name;
        ok = true;
        break;
      }
      if (errno != EEXIST) break;
    }
  }
  if (!ok) {
    abandon();
    return pushFailure(KX_STS_ReplaceWriteError, target);
  }
  if (renameat(m_folderFd, m_tempName.c_str(), m_folderFd, m_targetName.c_str()) != 0) {
    abandon();
    return pushFailure(KX_STS_ReplaceWriteError, target);
  }
  m_tempName.clear();
  // The target is already replaced at this point, so a failed folder sync is recorded instead of
  // returned as an error.
  m_folderSyncFailed = fsync(m_folderFd) != 0;
  std::fclose(m_file);
  m_file = nullptr;
  reset();
  return KX_STS_Success;
}

// Made on first use and owned by the replacer: the pointer is dead after releaseFile(), commit()
// or abandon().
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
  // Pipes and many devices refuse fsync, so a file written in place is only flushed. The close
  // below runs even when this failed, and both results count.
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
  m_folderSyncFailed = false;
  if (m_keeping) return commitKeeping();
  // Must be read before closeFile() clears m_file; it tells whether the content was already synced
  // there.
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
  if (ok && renameat(m_folderFd, m_tempName.c_str(), m_folderFd, m_targetName.c_str()) == 0) {
    m_folderSyncFailed = fsync(m_folderFd) != 0;  // the rename itself already happened
    m_tempName.clear();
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
  // Must come before reset(), which forgets the name and closes the folder that unlinkat needs.
  // reset() runs even when nothing is open, as prepareKeeping() alone already holds the folder.
  if (m_open && !m_inPlace) removeTempName();
  reset();
}

void KXFileReplacer::removeTempName() {
  if (!m_tempName.empty() && m_folderFd >= 0) unlinkat(m_folderFd, m_tempName.c_str(), 0);
  m_tempName.clear();
}

// Drops m_file without closing it, so callers close it first. m_linkCount and m_folderSyncFailed
// are left alone, so they can still be read after a commit or a refusal.
void KXFileReplacer::reset() {
  delete m_stream;
  m_stream = nullptr;
  m_file = nullptr;
  m_open = false;
  m_inPlace = false;
  m_temp = KXFileSpec();
  m_target = KXFileSpec();
  if (m_folderFd >= 0) ::close(m_folderFd);
  m_folderFd = -1;
  m_keeping = false;
  m_targetName.clear();
  m_tempName.clear();
}

}  // namespace Kestrimond
