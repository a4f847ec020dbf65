// Small helpers the segment kinds share to read a text field into a std::string.
#pragma once

#include <memory>
#include <string>

#include "nitf/FieldReader.h"

namespace Kestrimond::Nitf {

inline std::string readText(FieldReader& reader, int n) {
  char* s = nullptr;
  reader.readStr(s, n);
  std::unique_ptr<char[]> owner(s);
  return std::string(s);
}

}  // namespace Kestrimond::Nitf
