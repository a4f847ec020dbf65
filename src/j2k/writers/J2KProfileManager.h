// Reads a Jp2Profile file into writer parameters and writes one from them. Included
// profiles are read at the point of their Include element; a chain of includes that comes
// back to a profile already being read, or that nests deeper than 16, is refused.
#pragma once

#include <string>
#include <vector>

#include "support/kx_fileSpec.h"
#include "support/kx_status.h"

namespace Kestrimond {

class JPCWriterParams;
struct J2KProfileParseState;

inline constexpr KX_STATUS KX_STS_J2KProfileVersion = 50927;
inline constexpr KX_STATUS KX_STS_J2KProfileRead = 50928;
inline constexpr KX_STATUS KX_STS_J2KProfileBadData = 50930;
inline constexpr KX_STATUS KX_STS_J2KProfileOpen = 50931;

class J2KProfileManager {
public:
  // Deepest Include nesting accepted; the profile named to read() is depth 0.
  static constexpr int kMaxIncludeDepth = 16;

  J2KProfileManager() = default;
  ~J2KProfileManager() = default;

  // A relative spec missing from the working folder is looked for in the folder named by
  // KXI_PROFILE_HOME (50931 when unset or not there). Settings are applied as they are
  // met; the first failing element's status is returned, later elements still applied.
  KX_STATUS read(const KXFileSpec& fileSpec, JPCWriterParams& params);
  KX_STATUS write(const KXFileSpec& fileSpec, const JPCWriterParams& params);

private:
  friend struct J2KProfileParseState;
  KX_STATUS readNested(const KXFileSpec& fileSpec, JPCWriterParams& params, std::vector<std::string>& chain);
};

}  // namespace Kestrimond
