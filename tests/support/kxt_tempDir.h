// A scratch folder for one test, removed with everything in it when the object dies.
#pragma once

#include <string>

namespace kxt {

class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return m_path; }
  // path() + "/" + name
  std::string file(const std::string& name) const;

private:
  std::string m_path;
};

}  // namespace kxt
