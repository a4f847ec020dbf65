// Static file-system operations over paths: existence and status, deletion, copying
// and moving of files and folders, listings, temporary files, lookup along PATH.
// Recursive walks never follow symbolic links to folders, so a link cycle cannot trap
// them, and a failed copy never leaves a partial destination behind.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <vector>

#include "support/kx_fileSpec.h"
#include "support/kx_status.h"

namespace Kestrimond {

inline constexpr KX_STATUS KX_STS_FileDeleteError = 3030;     // "delete error"
inline constexpr KX_STATUS KX_STS_FileMoveError = 3031;       // "move error"
inline constexpr KX_STATUS KX_STS_FileCreateDirError = 3032;  // "createdir error"
inline constexpr KX_STATUS KX_STS_FileInvalidSpec = 3033;     // "invalid filespec error"
inline constexpr KX_STATUS KX_STS_FileNotFoundError = 3035;   // "The file was not found"
inline constexpr KX_STATUS KX_STS_FileMkTempError = 3037;     // "mktemp error"

struct KXFileStat {
  int64_t size = 0;
  time_t accessTime = 0;
  time_t modificationTime = 0;
  time_t statusChangeTime = 0;
  bool isDirectory = false;
};

class KXFileUtils {
public:
  KXFileUtils() = delete;

  // The current working directory, of any length; an empty spec when it is unknown.
  static KXFileSpec cwd();
  static bool isValidPath(const KXFileSpec& spec);

  // fopen / freopen of the path; null when the mode is null.
  static std::FILE* open(const KXFileSpec& spec, const char* mode);
  static std::FILE* reopen(const KXFileSpec& spec, const char* mode, std::FILE* file);
  // Creates the file when absent; 1 when it cannot be opened.
  static KX_STATUS touch(const KXFileSpec& spec);

  // Files and folders alike.
  static bool fileExists(const KXFileSpec& spec);
  static bool fileExists(const char* path);
  static KX_STATUS getStats(const KXFileSpec& spec, KXFileStat& stats);
  static int64_t getFileSize(const KXFileSpec& spec);  // -1 on failure
  static time_t getAccessTime(const KXFileSpec& spec);  // 0 on failure
  static bool isDirectory(const KXFileSpec& spec);

  static KX_STATUS deleteFile(const KXFileSpec& spec);
  static KX_STATUS deleteFile(const char* path);

  // Copies the bytes of src into dst (created or truncated). 1 on any read, write or
  // close failure, and dst is then removed.
  static KX_STATUS copyFile(const KXFileSpec& src, const KXFileSpec& dst);
  // rename; across file systems a copy into a temporary file beside dst that replaces
  // dst only once complete, then the deletion of src (3030 when that fails).
  static KX_STATUS moveFile(const KXFileSpec& src, const KXFileSpec& dst);

  static KX_STATUS createDirectory(const KXFileSpec& spec, bool recursive);
  // Appends the regular files and the folders found directly in dir (links followed).
  static KX_STATUS getContents(const KXFileSpec& dir, std::vector<KXFileSpec>& files,
                               std::vector<KXFileSpec>& directories);
  // Appends every regular file below dir; links to folders are not entered.
  static KX_STATUS RecurseFiles(const KXFileSpec& dir, std::vector<KXFileSpec>& files);
  // Recursive deletion removes links themselves, never what they point to.
  static KX_STATUS deleteDir(const KXFileSpec& spec, bool recursive);
  static KX_STATUS copyDirectory(const KXFileSpec& src, const KXFileSpec& dst);
  static KX_STATUS moveDirectory(const KXFileSpec& src, const KXFileSpec& dst);

  // Locates a regular file named on a command line: a bare name along PATH, a relative
  // path below the working directory, an absolute path as it stands.
  static KX_STATUS getFullPath(const char* name, KXFileSpec& out);

  // Creates a new empty file, readable and writable by its owner only, named prefix
  // (default "kxi") and six unique characters, in dir or else TMPDIR, TEMP, /tmp
  // (or "." when that folder does not exist). The caller deletes it.
  static KX_STATUS createTempFile(const KXFileSpec& dir, const char* prefix, KXFileSpec& out);
  // The same, handing the file back open for reading and writing ("w+b"), so that
  // nobody can swap it between creation and use.
  static KX_STATUS createTempFile(const KXFileSpec& dir, const char* prefix, KXFileSpec& out,
                                  std::FILE*& file);
};

}  // namespace Kestrimond
