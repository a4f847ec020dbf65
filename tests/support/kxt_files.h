// Whole-file helpers for tests that build fixtures on disk.
#pragma once

#include <string>

namespace kxt {

// Creates or truncates path and writes content; throws std::runtime_error on failure.
void writeFile(const std::string& path, const std::string& content);
// The whole content of path; throws std::runtime_error when it cannot be opened.
std::string readFile(const std::string& path);

// Sets or clears the immutable attribute of a file or folder (as root on ext4 this
// makes deletions and renames inside a folder fail). Returns false when unsupported.
bool setImmutable(const std::string& path, bool immutable);

}  // namespace kxt
