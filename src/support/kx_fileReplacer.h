// Crash-safe replacement of one file: the new content goes to a temporary file created
// exclusively beside the target, and only commit() puts it in the target's place
// (flush, fsync, rename, folder sync). Until then the target keeps its bytes; abandon()
// or the destructor removes the temporary file. Invariant: the replacer never removes
// or truncates anything it did not create, except that a target which exists and is
// not a regular file (a device, a pipe) is written in place, as renaming over it would
// replace the device node rather than feed it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "support/kx_fileSpec.h"
#include "support/kx_ioStdioStream.h"
#include "support/kx_status.h"

namespace Kestrimond {

// "error opening file": the temporary file (or an in-place target) cannot be created.
inline constexpr KX_STATUS KX_STS_ReplaceOpenError = 50004;
// "error writing file": flushing, syncing or renaming failed; the target is unchanged.
inline constexpr KX_STATUS KX_STS_ReplaceWriteError = 50005;
// "move error": the file to replace is no longer the one that was read.
inline constexpr KX_STATUS KX_STS_ReplaceMoved = 3031;
// "invalid filespec error": a file that cannot be replaced by renaming (not a regular
// file, or a file with more than one link).
inline constexpr KX_STATUS KX_STS_ReplaceNotRegular = 3033;
// "The file was not found".
inline constexpr KX_STATUS KX_STS_ReplaceNotFound = 3035;
// "mktemp error": no temporary file in the target's folder.
inline constexpr KX_STATUS KX_STS_ReplaceTempError = 3037;

class KXFileReplacer {
public:
  KXFileReplacer();
  // Abandons a replacement that was begun and not committed.
  ~KXFileReplacer();
  KXFileReplacer(const KXFileReplacer&) = delete;
  KXFileReplacer& operator=(const KXFileReplacer&) = delete;

  // Starts replacing target. A symbolic link (or a chain of them, at most 40) is
  // followed: the file it names is the one replaced and the link stays. The temporary
  // file gets the mode of a newly created file (0666 less the umask). An earlier
  // replacement still open is abandoned first. 50004 with a pushed frame naming the
  // target when nothing can be created; 8 when memory runs out.
  KX_STATUS begin(const KXFileSpec& target);

  // Rewriting an existing file in its own place, in two steps. prepareKeeping resolves
  // the target (every link in the path; a link stays a link), opens its folder and
  // records the file's identity (device, inode), mode, owner and group, before anybody
  // reads it. 3035 when it does not exist, 3033 when it is not a regular file or has
  // more than one link (a rename would split the link): linkCount() tells which.
  // Nothing is created.
  KX_STATUS prepareKeeping(const KXFileSpec& target);
  // Creates the anonymous temporary file in the target's folder (O_TMPFILE, else a
  // "kxi" file made by mkostemp through the folder); 3037 when neither works. commit
  // then gives it the target's mode, owner, group and extended attributes (as far as
  // allowed; set-id bits only when owner and group are kept), syncs it, links it under
  // a unique name, checks the target still names the recorded file (else 3031, the
  // target untouched), renames it over the target and syncs the folder.
  KX_STATUS openTemp();
  // Opens the prepared target for reading, checking it is still the file prepareKeeping
  // recorded (3031 otherwise). Reading through this descriptor (or its /proc/self/fd
  // name) keeps reading that file even when somebody swaps the path meanwhile. The
  // caller closes it.
  KX_STATUS openSource(int& fd) const;
  // The link count read by prepareKeeping (0 before).
  uint32_t linkCount() const { return m_linkCount; }
  // True when the last commit replaced the target but the folder could not be synced.
  bool folderSyncFailed() const { return m_folderSyncFailed; }
  // Tests: false forces the named (mkostemp) temporary file in openTemp.
  static void setAnonymousTempAllowed(bool allowed);

  // The open file to write the new content to (binary, at its start); null when no
  // replacement is open or after releaseFile.
  std::FILE* file() const { return m_file; }
  // A stream over file() that never closes it; null when no file is open.
  KXIOStreamInf* stream();
  // Closes the file handle but keeps the replacement open, so that other code can
  // write the temporary file by its path (tempPath) before commit. 50005 when the
  // close reports a failed write (the replacement stays open; abandon it).
  KX_STATUS releaseFile();

  // Where the content goes until commit: the temporary file, or the target itself
  // when it is written in place. Empty when no replacement is open.
  const KXFileSpec& tempPath() const { return m_temp; }
  // The file that commit replaces (the links resolved).
  const KXFileSpec& targetPath() const { return m_target; }
  bool isOpen() const { return m_open; }
  bool isInPlace() const { return m_inPlace; }

  // Makes the new content the target's: flushes and syncs the temporary file, renames
  // it over the target and syncs the folder. On any failure the temporary file is
  // removed, the target is unchanged and 50005 is returned (a frame names the target).
  // 4 when no replacement is open.
  KX_STATUS commit();
  // Closes and removes the temporary file; the target is untouched. Nothing to do
  // when no replacement is open.
  void abandon();

  // The file a path names once symbolic links are followed (the path itself when it
  // names no link); false when a link cannot be read or the chain is too long.
  static bool resolveLinks(const KXFileSpec& path, KXFileSpec& resolved);
  // True when both paths name the same existing file (same device and inode), or,
  // when either does not exist, when their resolved texts are equal.
  static bool sameFile(const KXFileSpec& a, const KXFileSpec& b);

private:
  // Flushes, syncs and closes the file; false when any step failed.
  bool closeFile();
  void reset();
  KX_STATUS openFolder(const std::string& folder);
  bool keepAttributes(int fd);
  KX_STATUS commitKeeping();
  void removeTempName();

  KXFileSpec m_target;
  KXFileSpec m_temp;
  std::FILE* m_file = nullptr;
  KXSTDIOStream* m_stream = nullptr;
  bool m_open = false;
  bool m_inPlace = false;
  bool m_keeping = false;     // prepareKeeping mode
  int m_folderFd = -1;        // the target's folder
  std::string m_targetName;   // the target's name in that folder
  std::string m_tempName;     // the temporary file's name in it (empty: anonymous)
  uint64_t m_device = 0;
  uint64_t m_inode = 0;
  uint32_t m_mode = 0;
  uint32_t m_uid = 0;
  uint32_t m_gid = 0;
  uint32_t m_linkCount = 0;
  bool m_folderSyncFailed = false;
};

}  // namespace Kestrimond
