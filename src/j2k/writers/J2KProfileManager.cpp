/*
 * Loads compression settings from an XML profile by feeding it through expat, and hands the
 * current settings to a profile writer for saving. The start callback remembers the element name,
 * the text callback passes the value to the matching parameter setter, and the end callback
 * forgets the name. An Include starts a nested parse from inside the start callback, on the same
 * parameters and the same chain of open profiles. Failures are kept in the parse state, because
 * nothing may be thrown through expat, and are returned when the parse ends.
 */
#include "j2k/writers/J2KProfileManager.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "j2k/J2KProfileWriter.h"
#include "j2k/writers/JPCWriterParams.h"
#include "j2k/writers/KXExpat.h"
#include "support/kx_fileUtils.h"
#include "support/kx_ioFileStream.h"
#include "support/kx_ioStreamUtils.h"
#include "support/kx_utilException.h"

namespace Kestrimond {

// What the callbacks share during the parse of one profile. Each nested profile gets its own
// element and result, while manager, params and chain are those of the outermost read.
struct J2KProfileParseState {
  J2KProfileManager* manager = nullptr;
  JPCWriterParams* params = nullptr;
  std::vector<std::string>* chain = nullptr;
  std::string element;  // empty outside a value element
  KX_STATUS result = 0;

  // Being a friend of the manager, this struct gives the free callback functions their way to the
  // private readNested.
  KX_STATUS include(const KXFileSpec& spec) { return manager->readNested(spec, *params, *chain); }

  // Keeps the first failure; later ones, often mere consequences, do not replace it.
  void fail(KX_STATUS sts) {
    if (result == 0 && sts != 0) result = sts;
  }
};

namespace {

constexpr KX_STATUS kStsMemory = 8;

// Decimal digits from p on, saturated to INT_MAX so that a huge number reaches the
// setters as one they refuse instead of wrapping round to one they might accept.
int readDigits(const char*& p) {
  long long value = 0;
  while (std::isdigit(static_cast<unsigned char>(*p))) {
    // Capping at every digit keeps the product small: at the cap, 2147483648 * 10 + 9 still fits
    // in 64 bits. Thus "99999999999" ends as 2147483647, however many digits follow.
    value = std::min<long long>(value * 10 + (*p - '0'), static_cast<long long>(INT_MAX) + 1);
    ++p;
  }
  return static_cast<int>(std::min<long long>(value, INT_MAX));
}

// A decimal integer with an optional sign, as atoi reads it (0 without digits).
long long readInteger(const char* text) {
  const char* p = text;
  while (std::isspace(static_cast<unsigned char>(*p))) ++p;
  bool negative = false;
  // A sign is consumed either way, but only a minus negates. Reading stops at the first character
  // that is no digit, so "-12x" gives -12.
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  long long value = readDigits(p);
  return negative ? -value : value;
}

// Tokens of digits; blanks before a token are skipped and the character that ends a
// token is dropped, so "256 256  128 128" and "3|4" both read as intended.
bool aToIArray(const char* text, std::vector<int>& out) {
  try {
    const char* p = text;
    for (;;) {
      while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
      if (*p == '\0') break;
      // A character that starts no number still yields a 0. "3|4" gives 3 and 4, but "3||4" gives
      // 3, 0 and 4, so the count checks in applyText also catch stray separators.
      out.push_back(readDigits(p));
      // Without this test, the step below would move past the terminating zero when the text ends
      // in a digit.
      if (*p == '\0') break;
      ++p;
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// Only the exact lower-case words match; "True" or a word with blanks around it is refused and
// leaves value as it was.
bool readBool(const char* text, bool& value) {
  if (std::strcmp(text, "true") == 0) value = true;
  else if (std::strcmp(text, "false") == 0) value = false;
  else return false;
  return true;
}

// Applies one element's text to the parameters and returns the setter's status. Range checks come
// before the narrowing casts, since a cast value could look valid to the setter.
KX_STATUS applyText(J2KProfileParseState& state, const char* text) {
  JPCWriterParams& params = *state.params;
  const std::string& name = state.element;
  if (name == "name") return params.setProfileName(text);
  if (name == "description") return params.setProfileDescription(text);
  if (name == "levels") {
    long long levels = readInteger(text);
    // Unchecked, 300 would be cut to 300 - 256 = 44 and accepted as a different level count.
    if (levels < 0 || levels > UCHAR_MAX) return KX_STS_J2KProfileBadData;
    return params.setNumZoomLevels(static_cast<unsigned char>(levels));
  }
  if (name == "layers") {
    long long layers = readInteger(text);
    // A negative count would turn into a huge unsigned one in the cast.
    if (layers < 0) return KX_STS_J2KProfileBadData;
    return params.setLayers(static_cast<unsigned>(layers));
  }
  if (name == "tileSize" || name == "codeblockSize") {
    std::vector<int> values;
    if (!aToIArray(text, values) || values.size() != 2) return KX_STS_J2KProfileBadData;
    return name == "tileSize" ? params.setTileSize(values[0], values[1])
                              : params.setCodeblockSize(values[0], values[1]);
  }
  if (name == "precinctSize") {
    std::vector<int> values;
    // Values come in width and height pairs, so an odd count is refused.
    if (!aToIArray(text, values) || values.size() % 2 != 0) return KX_STS_J2KProfileBadData;
    std::vector<int> widths, heights;
    try {
      widths.reserve(values.size() / 2);
      heights.reserve(values.size() / 2);
    } catch (const std::bad_alloc&) {
      // Thrown rather than returned; onText turns it back into a status. Once both vectors are
      // reserved, the push_back calls below need no more memory.
      throw KXUtilException(kStsMemory);
    }
    // "256 256 128 128" becomes widths 256, 128 and heights 256, 128, keeping the order of the
    // pairs.
    for (size_t i = 0; i < values.size(); i += 2) {
      widths.push_back(values[i]);
      heights.push_back(values[i + 1]);
    }
    return params.setPrecincts(widths.data(), heights.data(), static_cast<int>(widths.size()));
  }
  if (name == "progressionOrder") {
    // Compares against the name of each order in turn, which relies on the enumerators from LRCP
    // to CPRL being consecutive.
    for (int32_t order = J2K_ORDER_LRCP; order <= J2K_ORDER_CPRL; ++order)
      if (std::strcmp(text, j2kProgressionOrderName(order)) == 0)
        return params.setProgressionOrder(static_cast<J2KProgressionOrder>(order));
    return KX_STS_J2KProfileBadData;
  }
  if (name == "pltMarkers" || name == "wavelet97" || name == "ycc") {
    bool value = false;
    if (!readBool(text, value)) return KX_STS_J2KProfileBadData;
    if (name == "pltMarkers") return params.setPLTMarkersUsed(value);
    if (name == "wavelet97") return params.setWavelet97(value);
    return params.setUsingYCbCr(value);
  }
  if (name == "tlmMarkers") {
    long long count = readInteger(text);
    if (count < 0 || count > 255) return KX_STS_J2KProfileBadData;
    return params.setTilePartLengthMarkers(static_cast<unsigned char>(count));
  }
  if (name == "tilePart") {
    int flags = 0;
    // "none" must be tested first, because its letters would be refused in the loop. Otherwise
    // letters combine in any order and case: "R|L" and "lr" set the same two flags, and empty text
    // sets none.
    if (std::strcmp(text, "none") != 0) {
      for (const char* p = text; *p != '\0'; ++p) {
        switch (*p) {
          case 'C': case 'c': flags |= J2K_TILEPART_C; break;
          case 'L': case 'l': flags |= J2K_TILEPART_L; break;
          case 'R': case 'r': flags |= J2K_TILEPART_R; break;
          case ' ': case '\t': case '|': break;
          default: return KX_STS_J2KProfileBadData;
        }
      }
    }
    return params.setTilePartFlags(static_cast<J2KTilePartFlags>(flags));
  }
  if (name == "rsiz") {
    if (std::strcmp(text, "profile0") == 0) params.setRsizProfile(J2K_PROFILE_0);
    else if (std::strcmp(text, "profile1") == 0) params.setRsizProfile(J2K_PROFILE_1);
    else if (std::strcmp(text, "profile2") == 0) params.setRsizProfile(J2K_PROFILE_2);
    else return KX_STS_J2KProfileBadData;
    return 0;
  }
  if (name == "pltSplits" || name == "comMarkers") {
    bool value = false;
    if (!readBool(text, value)) return KX_STS_J2KProfileBadData;
    if (name == "pltSplits") params.setPLTLayerSplit(value);
    else params.setEmitComments(value);
    return 0;
  }
  if (name == "compressionRatio") {
    // Profiles are written in the C locale; from_chars reads them the same whatever the
    // process locale. Text that is no number reads as 0, as atof would.
    const char* p = text;
    // from_chars accepts a minus but not a leading plus, so the plus is skipped here.
    if (*p == '+') ++p;
    double ratio = 0.0;
    // Reading stops where the number ends, so "12.5:1" gives 12.5. On failure ratio keeps its
    // initial 0.
    std::from_chars(p, p + std::strlen(p), ratio);
    return params.setCompressionRatio(static_cast<float>(ratio));
  }
  if (name == "flushPeriod") {
    long long rows = readInteger(text);
    return params.setFlushPeriod(static_cast<int>(std::clamp<long long>(rows, INT_MIN, INT_MAX)));
  }
  // Elements with no setting of their own, such as grouping elements or Include, are accepted and
  // ignored.
  return 0;
}

void onStart(void* userData, const char* name, const char** attributes) {
  auto& state = *static_cast<J2KProfileParseState*>(userData);
  // The root returns without setting a name, so text directly inside it is ignored.
  state.element.clear();
  if (std::strcmp(name, "Jp2Profile") == 0) {
    // expat passes attributes as name and value pairs ended by a null. The version must come first
    // and match exactly.
    bool known = attributes != nullptr && attributes[0] != nullptr && std::strcmp(attributes[0], "version") == 0 &&
                 (std::strcmp(attributes[1], "1.0") == 0 || std::strcmp(attributes[1], "1.1") == 0);
    // The parse goes on after a wrong version; the failure shows in the final status.
    if (!known) state.fail(KX_STS_J2KProfileVersion);
    return;
  }
  try {
    state.element = name;
  } catch (const std::bad_alloc&) {
    state.fail(kStsMemory);
    return;
  }
  if (std::strcmp(name, "Include") == 0) {
    if (attributes == nullptr || attributes[0] == nullptr || std::strcmp(attributes[0], "file") != 0) {
      state.fail(KX_STS_J2KProfileBadData);
      return;
    }
    try {
      // The included profile is read completely before the next element of this one, so settings
      // that follow the Include are applied after the included ones.
      state.fail(state.include(KXFileSpec(attributes[1])));
    } catch (const KXUtilException& e) {
      state.fail(e.getStatus());
    } catch (const std::bad_alloc&) {
      state.fail(kStsMemory);
    }
  }
}

// Clearing the name keeps blanks and line breaks between elements from being taken as values.
void onEnd(void* userData, const char*) { static_cast<J2KProfileParseState*>(userData)->element.clear(); }

void onText(void* userData, const char* text) {
  auto& state = *static_cast<J2KProfileParseState*>(userData);
  if (state.element.empty()) return;
  try {
    // The text of each call is applied as a complete value.
    state.fail(applyText(state, text));
  } catch (const KXUtilException& e) {
    // Nothing is thrown through expat; the status is returned once the parse is over.
    state.fail(e.getStatus());
  } catch (const std::bad_alloc&) {
    state.fail(kStsMemory);
  }
}

}  // namespace

// Starts with an empty chain and turns exceptions from anywhere in the nested reads into statuses.
KX_STATUS J2KProfileManager::read(const KXFileSpec& fileSpec, JPCWriterParams& params) {
  try {
    std::vector<std::string> chain;
    return readNested(fileSpec, params, chain);
  } catch (const KXUtilException& e) {
    return e.getStatus();
  } catch (const std::bad_alloc&) {
    return kStsMemory;
  }
}

KX_STATUS J2KProfileManager::readNested(const KXFileSpec& fileSpec, JPCWriterParams& params,
                                        std::vector<std::string>& chain) {
  KXFileSpec spec(fileSpec);
  if (!KXFileUtils::fileExists(spec)) {
    const char* home = std::getenv("KXI_PROFILE_HOME");
    if (home == nullptr) return KX_STS_J2KProfileOpen;
    // The original spec is joined to the home folder, so "web.xml" is sought there under the same
    // name.
    spec = KXFileSpec(KXFileSpec(home), fileSpec);
    if (!KXFileUtils::fileExists(spec)) return KX_STS_J2KProfileOpen;
  }

  // A profile met again while it is still being read would include itself without end.
  if (static_cast<int>(chain.size()) > kMaxIncludeDepth) return KX_STS_J2KProfileBadData;
  std::string identity;
  // The resolved path makes different spellings of one file, such as "a.xml" and "./a.xml",
  // compare equal. realpath allocates the result, which must go back through free.
  if (char* resolved = ::realpath(spec.n_str(), nullptr)) {
    identity = resolved;
    std::free(resolved);
  } else {
    // If the path cannot be resolved, its spelling serves as the identity.
    identity = spec.utf8() != nullptr ? spec.utf8() : "";
  }
  if (std::find(chain.begin(), chain.end(), identity) != chain.end()) return KX_STS_J2KProfileBadData;

  KXIOFileStream* stream = KXIOStreamUtils::openFileStream(spec, "rb");
  if (stream == nullptr) return KX_STS_J2KProfileRead;

  // Includes are read during parse(), so the profile must be on the chain before that. It is taken
  // off afterwards, which lets two Include elements side by side name the same file; only a
  // profile still open is refused.
  chain.push_back(identity);
  J2KProfileParseState state;
  state.manager = this;
  state.params = &params;
  state.chain = &chain;
  KXExpat expat(*stream, &state);
  expat.registerStartHandler(&onStart);
  expat.registerEndHandler(&onEnd);
  expat.registerCharHandler(&onText);
  KX_STATUS sts = expat.parse();
  chain.pop_back();
  KXIOStreamUtils::closeStream(stream);
  // A failure of the parse itself outranks one recorded for an element.
  return sts != 0 ? sts : state.result;
}

KX_STATUS J2KProfileManager::write(const KXFileSpec& fileSpec, const JPCWriterParams& params) {
  int tileW = 0, tileH = 0, cbW = 0, cbH = 0, precincts = 0;
  const int* precinctW = nullptr;
  const int* precinctH = nullptr;
  params.getTileSize(tileW, tileH);
  params.getCodeblockSize(cbW, cbH);
  params.getPrecincts(precinctW, precinctH, precincts);
  // The marker settings are passed by address, so they need local variables that live through the
  // call.
  bool plt = params.getPLTMarkersUsed();
  uint8_t tlm = params.getTilePartLengthMarkers();
  return J2KProfileWriter().write(fileSpec, params.getProfileName(), params.getProfileDescription(),
                                  params.getNumZoomLevels(), static_cast<int>(params.getLayers()), tileW, tileH,
                                  precinctW, precinctH, precincts, params.getProgressionOrder(), cbW, cbH, &plt,
                                  &tlm, params.getWavelet97(), params.getUsingYCbCr(), params.getTilePartFlags(),
                                  params.getCompressionRatio(), params.getFlushPeriod());
}

}  // namespace Kestrimond
