#include "support/kx_fileUtils.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "support/kx_utilException.h"

namespace Kestrimond {

namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};
using DirPtr = std::unique_ptr<DIR, DirCloser>;

const char* textOf(const KXFileSpec& spec) { return spec.utf8() ? spec.utf8() : ""; }

// How a walk sees one entry. Links are classified by what they point to, except that a
// link to a folder is never entered by the recursive operations.
enum class EntryKind { File, Directory, LinkToFile, LinkToDirectory, Other };

EntryKind classify(const char* path) {
  struct stat info;
  if (lstat(path, &info) != 0)
    return EntryKind::Other;
  if (S_ISREG(info.st_mode))
    return EntryKind::File;
  if (S_ISDIR(info.st_mode))
    return EntryKind::Directory;
  if (S_ISLNK(info.st_mode) && stat(path, &info) == 0) {
    if (S_ISREG(info.st_mode))
      return EntryKind::LinkToFile;
    if (S_ISDIR(info.st_mode))
      return EntryKind::LinkToDirectory;
  }
  return EntryKind::Other;
}

struct Entry {
  KXFileSpec path;
  EntryKind kind;
};

// Every entry of dir except "." and "..", in the directory's own order.
KX_STATUS listEntries(const KXFileSpec& dir, std::vector<Entry>& entries) {
  if (!KXFileUtils::isDirectory(dir))
    return KX_STS_FileInvalidSpec;
  DirPtr handle(opendir(textOf(dir)));
  if (!handle)
    return KX_STS_FileInvalidSpec;
  try {
    while (dirent* entry = readdir(handle.get())) {
      if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
        continue;
      KXFileSpec path(dir, entry->d_name);
      EntryKind kind = classify(textOf(path));
      entries.push_back({std::move(path), kind});
    }
  } catch (const KXUtilException& e) {
    return e.getStatus();
  } catch (const std::bad_alloc&) {
    return KX_STS_OutOfMemory;
  }
  return KX_STS_Success;
}

bool isRegularFile(const char* path) {
  struct stat info;
  return stat(path, &info) == 0 && S_ISREG(info.st_mode);
}

// Copies the whole of src onto dst, both open; false on any read or write failure.
bool copyBytes(std::FILE* src, std::FILE* dst) {
  constexpr size_t ChunkSize = 65536;
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[ChunkSize]);
  if (!buffer)
    return false;
  for (;;) {
    size_t done = std::fread(buffer.get(), 1, ChunkSize, src);
    if (done > 0 && std::fwrite(buffer.get(), 1, done, dst) != done)
      return false;
    if (done < ChunkSize)
      return std::ferror(src) == 0;
  }
}

std::string tempName(const char* prefix) { return std::string(prefix ? prefix : "kxi") + "XXXXXX"; }

// The folder for temporary files when the caller names none.
const char* tempFolder() {
  const char* folder = std::getenv("TMPDIR");
  if (!folder)
    folder = std::getenv("TEMP");
  if (!folder)
    folder = "/tmp";
  return folder;
}

KX_STATUS makeTemp(const KXFileSpec& dir, const char* prefix, KXFileSpec& out, int& fd) {
  fd = -1;
  try {
    std::string name = tempName(prefix);
    KXFileSpec folder = dir.empty() ? KXFileSpec(tempFolder()) : dir;
    if (!KXFileUtils::fileExists(folder))
      folder = KXFileSpec(".");
    out = KXFileSpec(folder, name.c_str());
  } catch (...) {
    return KX_STS_OutOfMemory;
  }
  // mkstemp creates the file with O_EXCL and mode 0600: never an existing file or link,
  // never readable or writable by others.
  fd = mkostemp(const_cast<char*>(out.utf8()), O_CLOEXEC);
  return fd < 0 ? KX_STS_FileMkTempError : KX_STS_Success;
}

}  // namespace

KXFileSpec KXFileUtils::cwd() {
  char* path = getcwd(nullptr, 0);  // sized by the C library: no length limit
  if (!path)
    return KXFileSpec();
  KXFileSpec result;
  try {
    result = KXFileSpec(path);
  } catch (...) {
  }
  std::free(path);
  return result;
}

bool KXFileUtils::isValidPath(const KXFileSpec& spec) { return !spec.empty(); }

std::FILE* KXFileUtils::open(const KXFileSpec& spec, const char* mode) {
  if (!mode || spec.empty())
    return nullptr;
  return std::fopen(spec.utf8(), mode);
}

std::FILE* KXFileUtils::reopen(const KXFileSpec& spec, const char* mode, std::FILE* file) {
  if (!mode || spec.empty() || !file)
    return nullptr;
  return std::freopen(spec.utf8(), mode, file);
}

KX_STATUS KXFileUtils::touch(const KXFileSpec& spec) {
  std::FILE* file = open(spec, "a+b");
  if (!file)
    return KX_STS_Failure;
  std::fclose(file);
  return KX_STS_Success;
}

bool KXFileUtils::fileExists(const KXFileSpec& spec) { return fileExists(spec.utf8()); }

bool KXFileUtils::fileExists(const char* path) {
  struct stat info;
  return path != nullptr && stat(path, &info) == 0;
}

KX_STATUS KXFileUtils::getStats(const KXFileSpec& spec, KXFileStat& stats) {
  struct stat info;
  if (spec.empty() || stat(spec.utf8(), &info) != 0)
    return KX_STS_FileNotFoundError;
  stats.size = static_cast<int64_t>(info.st_size);
  stats.accessTime = info.st_atime;
  stats.modificationTime = info.st_mtime;
  stats.statusChangeTime = info.st_ctime;
  stats.isDirectory = S_ISDIR(info.st_mode);
  return KX_STS_Success;
}

int64_t KXFileUtils::getFileSize(const KXFileSpec& spec) {
  KXFileStat stats;
  return getStats(spec, stats) == KX_STS_Success ? stats.size : -1;
}

time_t KXFileUtils::getAccessTime(const KXFileSpec& spec) {
  KXFileStat stats;
  return getStats(spec, stats) == KX_STS_Success ? stats.accessTime : 0;
}

bool KXFileUtils::isDirectory(const KXFileSpec& spec) {
  KXFileStat stats;
  return getStats(spec, stats) == KX_STS_Success && stats.isDirectory;
}

KX_STATUS KXFileUtils::deleteFile(const KXFileSpec& spec) { return deleteFile(spec.utf8()); }

KX_STATUS KXFileUtils::deleteFile(const char* path) {
  return path != nullptr && unlink(path) == 0 ? KX_STS_Success : KX_STS_FileDeleteError;
}

KX_STATUS KXFileUtils::copyFile(const KXFileSpec& src, const KXFileSpec& dst) {
  if (!fileExists(src))
    return KX_STS_Failure;
  // Copying a file onto itself would truncate it before the first byte is read.
  struct stat from, to;
  if (stat(textOf(src), &from) == 0 && stat(textOf(dst), &to) == 0 && from.st_dev == to.st_dev &&
      from.st_ino == to.st_ino)
    return KX_STS_Failure;
  FilePtr in(open(src, "rb"));
  if (!in)
    return KX_STS_Failure;
  std::FILE* out = open(dst, "wb");
  if (!out)
    return KX_STS_Failure;
  bool copied = copyBytes(in.get(), out);
  // The close flushes the last buffered bytes: its failure is a failed copy too.
  bool closed = std::fclose(out) == 0;
  if (copied && closed)
    return KX_STS_Success;
  // Only a regular file is removed: a device or pipe given as destination stays.
  struct stat info;
  if (lstat(textOf(dst), &info) == 0 && S_ISREG(info.st_mode))
    unlink(textOf(dst));
  return KX_STS_Failure;
}

KX_STATUS KXFileUtils::moveFile(const KXFileSpec& src, const KXFileSpec& dst) {
  if (!src.empty() && !dst.empty() && std::rename(src.utf8(), dst.utf8()) == 0)
    return KX_STS_Success;
  if (!isRegularFile(textOf(src)))
    return KX_STS_Failure;
  // Across file systems: copy into a fresh file beside dst and rename it over dst only
  // once the copy is complete, so that a failure leaves dst as it was.
  KXFileSpec temp;
  std::FILE* out = nullptr;
  KX_STATUS status;
  try {
    status = createTempFile(dst.dirname(), ".kxmove", temp, out);
  } catch (const KXUtilException& e) {
    return e.getStatus();
  }
  if (status != KX_STS_Success)
    return KX_STS_Failure;
  FilePtr in(open(src, "rb"));
  bool copied = in && copyBytes(in.get(), out);
  in.reset();
  struct stat info;
  if (copied && stat(src.utf8(), &info) == 0)
    fchmod(fileno(out), info.st_mode & 07777);
  bool closed = std::fclose(out) == 0;
  if (!copied || !closed || std::rename(temp.utf8(), dst.utf8()) != 0) {
    unlink(temp.utf8());
    return KX_STS_Failure;
  }
  return deleteFile(src);
}

KX_STATUS KXFileUtils::createDirectory(const KXFileSpec& spec, bool recursive) {
  if (spec.empty())
    return KX_STS_FileCreateDirError;
  if (isDirectory(spec))
    return KX_STS_Success;
  if (recursive) {
    KXFileSpec parent;
    try {
      parent = spec.dirname();
    } catch (const KXUtilException& e) {
      return e.getStatus();
    }
    // The recursion ends at "/" or ".", which exist.
    if (parent != spec) {
      KX_STATUS status = createDirectory(parent, true);
      if (status != KX_STS_Success)
        return status;
    }
  }
  if (mkdir(spec.utf8(), 0777) == 0 || isDirectory(spec))
    return KX_STS_Success;
  return KX_STS_FileCreateDirError;
}

KX_STATUS KXFileUtils::getContents(const KXFileSpec& dir, std::vector<KXFileSpec>& files,
                                   std::vector<KXFileSpec>& directories) {
  std::vector<Entry> entries;
  KX_STATUS status = listEntries(dir, entries);
  if (status != KX_STS_Success)
    return status;
  for (Entry& entry : entries) {
    if (entry.kind == EntryKind::Directory || entry.kind == EntryKind::LinkToDirectory)
      directories.push_back(std::move(entry.path));
    else if (entry.kind == EntryKind::File || entry.kind == EntryKind::LinkToFile)
      files.push_back(std::move(entry.path));
  }
  return KX_STS_Success;
}

KX_STATUS KXFileUtils::RecurseFiles(const KXFileSpec& dir, std::vector<KXFileSpec>& files) {
  std::vector<Entry> entries;
  KX_STATUS status = listEntries(dir, entries);
  if (status != KX_STS_Success)
    return status;
  std::vector<KXFileSpec> subdirectories;
  for (Entry& entry : entries) {
    if (entry.kind == EntryKind::Directory)
      subdirectories.push_back(std::move(entry.path));
    else if (entry.kind == EntryKind::File || entry.kind == EntryKind::LinkToFile)
      files.push_back(std::move(entry.path));
  }
  for (const KXFileSpec& subdirectory : subdirectories) {
    status = RecurseFiles(subdirectory, files);
    if (status != KX_STS_Success)
      return status;
  }
  return KX_STS_Success;
}

KX_STATUS KXFileUtils::deleteDir(const KXFileSpec& spec, bool recursive) {
  if (recursive) {
    // A link to a folder is not a folder to empty: its target belongs to somebody else.
    if (classify(textOf(spec)) == EntryKind::LinkToDirectory)
      return KX_STS_FileDeleteError;
    std::vector<Entry> entries;
    KX_STATUS status = listEntries(spec, entries);
    if (status != KX_STS_Success)
      return status;
    for (const Entry& entry : entries) {
      if (entry.kind != EntryKind::Directory)
        continue;
      status = deleteDir(entry.path, true);
      if (status != KX_STS_Success)
        return status;
    }
    // Everything else, links included, is removed as an entry: a link's target stays.
    for (const Entry& entry : entries) {
      if (entry.kind == EntryKind::Directory)
        continue;
      status = deleteFile(entry.path);
      if (status != KX_STS_Success)
        return status;
    }
  }
  return !spec.empty() && rmdir(spec.utf8()) == 0 ? KX_STS_Success : KX_STS_FileDeleteError;
}

KX_STATUS KXFileUtils::copyDirectory(const KXFileSpec& src, const KXFileSpec& dst) {
  if (!isDirectory(src))
    return KX_STS_FileInvalidSpec;
  KX_STATUS status = createDirectory(dst, true);
  if (status != KX_STS_Success)
    return status;
  std::vector<Entry> entries;
  status = listEntries(src, entries);
  for (size_t i = 0; status == KX_STS_Success && i < entries.size(); ++i) {
    const Entry& entry = entries[i];
    if (entry.kind != EntryKind::Directory && entry.kind != EntryKind::File &&
        entry.kind != EntryKind::LinkToFile)
      continue;  // links to folders and special files are not copied
    try {
      KXFileSpec target(dst, entry.path.basename());
      status = entry.kind == EntryKind::Directory ? copyDirectory(entry.path, target)
                                                  : copyFile(entry.path, target);
    } catch (const KXUtilException& e) {
      status = e.getStatus();
    }
  }
  if (status != KX_STS_Success)
    deleteDir(dst, true);
  return status;
}

KX_STATUS KXFileUtils::moveDirectory(const KXFileSpec& src, const KXFileSpec& dst) {
  if (!isDirectory(src))
    return KX_STS_FileInvalidSpec;
  if (!dst.empty() && std::rename(src.utf8(), dst.utf8()) == 0)
    return KX_STS_Success;
  if (copyDirectory(src, dst) != KX_STS_Success)
    return KX_STS_FileMoveError;
  return deleteDir(src, true);
}

KX_STATUS KXFileUtils::getFullPath(const char* name, KXFileSpec& out) {
  out = KXFileSpec();
  if (!name)
    return KX_STS_BadFunctionParameter;
  try {
    if (!std::strchr(name, '/') && !std::strchr(name, '\\')) {
      const char* path = std::getenv("PATH");
      if (!path)
        return KX_STS_Failure;
      std::string entries(path);
      size_t begin = 0;
      while (begin <= entries.size()) {
        size_t end = entries.find(':', begin);
        if (end == std::string::npos)
          end = entries.size();
        if (end > begin) {
          KXFileSpec candidate(entries.substr(begin, end - begin).c_str(), name);
          if (isRegularFile(candidate.utf8())) {
            out = candidate;
            return KX_STS_Success;
          }
        }
        begin = end + 1;
      }
      return KX_STS_Failure;
    }
    const char* firstSeparator = std::strpbrk(name, "/\\");
    KXFileSpec candidate = firstSeparator == name ? KXFileSpec(name) : KXFileSpec(cwd(), name);
    if (!isRegularFile(textOf(candidate)))
      return KX_STS_Failure;
    out = candidate;
    return KX_STS_Success;
  } catch (...) {
    out = KXFileSpec();
    return KX_STS_OutOfMemory;
  }
}

KX_STATUS KXFileUtils::createTempFile(const KXFileSpec& dir, const char* prefix, KXFileSpec& out) {
  int fd;
  KX_STATUS status = makeTemp(dir, prefix, out, fd);
  if (status != KX_STS_Success)
    return status;
  if (::close(fd) != 0) {
    unlink(out.utf8());
    return KX_STS_FileMkTempError;
  }
  return KX_STS_Success;
}

KX_STATUS KXFileUtils::createTempFile(const KXFileSpec& dir, const char* prefix, KXFileSpec& out,
                                      std::FILE*& file) {
  file = nullptr;
  int fd;
  KX_STATUS status = makeTemp(dir, prefix, out, fd);
  if (status != KX_STS_Success)
    return status;
  file = fdopen(fd, "w+b");
  if (!file) {
    ::close(fd);
    unlink(out.utf8());
    return KX_STS_FileMkTempError;
  }
  return KX_STS_Success;
}

}  // namespace Kestrimond
