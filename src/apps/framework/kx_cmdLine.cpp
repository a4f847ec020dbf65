/*
 * Turns a tool's argument vector into typed values. Each declared switch becomes an Option object
 * whose class decides how many words it takes, how they are converted and how they are printed.
 * Declarations must come before parse, which walks the words with one index and lets the matching
 * option's setArg move that index past whatever it takes. The typed getters then find the option
 * by name, check its kind and read what setArg stored. Bad input from the user ends in usageError,
 * a wrong declaration or query in configError, and both leave through exitWith.
 */
#include "apps/framework/kx_cmdLine.h"

#include <strings.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>

#include "image/kxi_utils.h"
#include "support/kx_cNumericLocaleMonitor.h"
#include "support/kx_utilException.h"

namespace Kestrimond {

namespace {

constexpr char kNoVersion[] = "(no version info)";
// A fixed text, so the printed mask does not depend on the length of the value it hides.
constexpr char kSecretMask[] = "*****";

void defaultExit(int code) { std::exit(code); }

// Case-insensitive equality over the length of the shorter text: "trouble" matches "t",
// and the empty text matches anything. Bool switches have always been read this way.
bool strieq(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    // The casts are needed because tolower is undefined for negative values other than EOF, and a
    // plain char can be negative for bytes from 0x80 up.
    const unsigned char ca = static_cast<unsigned char>(*a);
    const unsigned char cb = static_cast<unsigned char>(*b);
    if (std::tolower(ca) != std::tolower(cb)) return false;
  }
  return true;
}

bool equalNoCase(const char* a, const char* b) { return strcasecmp(a, b) == 0; }

// A whole decimal number: an optional sign and at least one digit, nothing else.
bool isDecimalText(const char* text, bool allowMinus) {
  const char* p = text;
  if (*p == '+' || (allowMinus && *p == '-')) ++p;
  // Refuses the empty text and a lone sign. A minus that is not allowed has not been skipped, so
  // the digit loop rejects it: "-7" fails when allowMinus is false.
  if (*p == '\0') return false;
  for (; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
  }
  return true;
}

// The general template has no body, so an array option of a type without its own word below fails
// to link instead of printing something wrong.
template <class T>
const char* typeWord();
template <>
const char* typeWord<const char*>() { return "STRING"; }
template <>
const char* typeWord<int32_t>() { return "SIGNED-INT"; }
template <>
const char* typeWord<uint32_t>() { return "UNSIGNED-INT"; }
template <>
const char* typeWord<double>() { return "FLOAT"; }

// A switch without a value. Its setArg leaves the index alone, so parse goes on with the word
// right after the switch, and repeating the flag changes nothing.
class OptionFlag final : public KXCmdLine::Option {
public:
  OptionFlag(KXCmdLine& owner, const char* s, const char* l, const char* d)
      : Option(owner, s, l, d, KXCmdLine::KindFlag, false) {}
  int32_t getNumArgs() const override { return 0; }
  void setArg(int&, int, char**) override {
    m_value = 1;
    m_present = true;
  }
  void dumpDerived() const override { std::printf("    value: %d\n", m_value); }
  void showArgMessage() const override {}

  uint8_t m_value = 0;
};

// A switch that needs one value word; the bare switch does not mean true. A repeated switch
// overwrites the earlier value, and one that was never given reads as false.
class OptionBool final : public KXCmdLine::Option {
public:
  OptionBool(KXCmdLine& owner, const char* s, const char* l, const char* d, bool required)
      : Option(owner, s, l, d, KXCmdLine::KindBool, required) {}
  void setArg(int& index, int argc, char** argv) override {
    // The index already stands behind the switch. If the switch is the last of 4 arguments, index
    // is 4 and 4 < 5 reports the missing value before argv is read.
    if (argc < index + 1) m_owner.usageError("not enough arguments for option -%s", displayName());
    m_owner.noteValue(*this, index);
    m_value = m_owner.toBool(argv[index]) ? 1 : 0;
    ++index;
    m_present = true;
  }
  void dumpDerived() const override {
    std::printf("    value: %s\n", m_secret ? kSecretMask : (m_value ? "true" : "false"));
  }
  void showArgMessage() const override { std::printf(" BOOL"); }

  uint8_t m_value = 0;
};

// Holds the values of string, integer and float switches, single ones included, as those are
// declared with a count of 1. KindCode is stored in the base so that lookupAs can tell the
// instantiations apart before it casts.
template <class T, int32_t KindCode>
class OptionArray final : public KXCmdLine::Option {
public:
  OptionArray(KXCmdLine& owner, const char* s, const char* l, const char* d, bool required, int32_t numArgs)
      : Option(owner, s, l, d, KindCode, required), m_numArgs(numArgs) {}

  int32_t getNumArgs() const override { return m_numArgs; }

  void setArg(int& index, int argc, char** argv) override {
    try {
      if (m_numArgs == KXCmdLine::UpToNextSwitch) {
        // Only a declared switch name stops the loop, so "-5" is taken as a value unless a switch
        // called "5" exists. No word at all is accepted too: the switch is then present with a
        // count of 0.
        while (index < argc && !m_owner.namesSwitch(argv[index])) {
          m_values.push_back(convert(argv[index]));
          m_owner.noteValue(*this, index);
          ++index;
        }
      } else if (m_numArgs < 0) {
        // One value per occurrence, added to the earlier ones: "-def a -def b" yields a and b.
        if (argc < index + 1) m_owner.usageError("not enough arguments for option -%s", displayName());
        m_values.push_back(convert(argv[index]));
        m_owner.noteValue(*this, index);
        ++index;
      } else {
        // A count of 0 takes all that is left. With a fixed count the words are not checked for
        // switch names: for a switch with one value, "-out -h" stores "-h" as the value and help
        // is not shown.
        const int n = m_numArgs == 0 ? argc - index : m_numArgs;
        if (n < 0 || argc < index + n) m_owner.usageError("not enough arguments for option -%s", displayName());
        // The new values are collected aside and swapped in once all have converted, so a repeated
        // switch replaces the earlier set: "-size 10 20 -size 30 40" leaves 30 and 40. If an exit
        // handler throws during a conversion, the old values and the index are unchanged.
        std::vector<T> values;
        values.reserve(size_t(n));
        for (int k = 0; k < n; ++k) {
          values.push_back(convert(argv[index + k]));
          m_owner.noteValue(*this, index + k);
        }
        m_values.swap(values);
        index += n;
      }
    } catch (const std::bad_alloc&) {
      // Only running out of memory is translated here; an exception thrown by an exit handler out
      // of usageError passes through untouched.
      throw KXUtilException(8);
    }
    m_given = true;
    m_present = true;
  }

  void dumpDerived() const override {
    std::printf("    numArgs: %d  count: %d\n", m_numArgs, int(m_values.size()));
    for (size_t i = 0; i < m_values.size(); ++i) {
      std::printf("    value[%d]: ", int(i));
      if (m_secret) {
        std::printf("%s\n", kSecretMask);
      } else {
        print(m_values[i]);
      }
    }
  }

  void showArgMessage() const override {
    const char* word = typeWord<T>();
    if (m_numArgs == 0 || m_numArgs == KXCmdLine::UpToNextSwitch) {
      std::printf(" %ss...", word);
    } else if (m_numArgs == 1) {
      std::printf(" %s", word);
    } else if (m_numArgs < 0) {
      std::printf(" %s*", word);
    } else {
      // A fixed count above one numbers its words from 0, so three floats show as "FLOAT0 FLOAT1
      // FLOAT2".
      for (int32_t k = 0; k < m_numArgs; ++k) std::printf(" %s%d", word, k);
    }
  }

  // Null tells the caller that the switch was not given. The pointer refers to the option's own
  // vector, so it must not be kept across another parse, which may replace or reallocate the
  // values.
  const T* data() const { return m_given ? m_values.data() : nullptr; }
  int32_t count() const { return int32_t(m_values.size()); }

private:
  // Strings are kept as pointers into argv without a copy. Numbers go through the owner's
  // converters, which do not return for a bad text, so whatever comes back can be stored
  // unchecked.
  T convert(const char* text) {
    if constexpr (std::is_same_v<T, const char*>) {
      return text;
    } else if constexpr (std::is_same_v<T, int32_t>) {
      return m_owner.toSint(text);
    } else if constexpr (std::is_same_v<T, uint32_t>) {
      return m_owner.toUint(text);
    } else {
      return m_owner.toFloat(text);
    }
  }
  static void print(const char* v) { std::printf("%s\n", v); }
  static void print(int32_t v) { std::printf("%d\n", v); }
  static void print(uint32_t v) { std::printf("%u\n", v); }
  static void print(double v) { std::printf("%f\n", v); }

  int32_t m_numArgs;
  bool m_given = false;  // before the switch is seen the array does not exist
  std::vector<T> m_values;
};

using OptionString = OptionArray<const char*, KXCmdLine::KindString>;
using OptionSintArray = OptionArray<int32_t, KXCmdLine::KindSint>;
using OptionUintArray = OptionArray<uint32_t, KXCmdLine::KindUint>;
using OptionFloatArray = OptionArray<double, KXCmdLine::KindFloat>;

// Uses the non-throwing new so that a failed allocation surfaces as KXUtilException, the same type
// setArg throws, and not as bad_alloc.
template <class O, class... A>
std::unique_ptr<KXCmdLine::Option> makeOption(A&&... args) {
  O* option = new (std::nothrow) O(std::forward<A>(args)...);
  if (option == nullptr) throw KXUtilException(8);
  return std::unique_ptr<KXCmdLine::Option>(option);
}

}  // namespace

KXCmdLine::Option::Option(KXCmdLine& owner, const char* shortName, const char* longName, const char* description,
                          int32_t kind, bool required)
    : m_owner(owner),
      m_shortName(shortName),
      m_longName(longName),
      m_required(required),
      m_description(description),
      m_kind(kind) {
  // The short name is mandatory because find compares it without a null test; the long name may be
  // null and is tested wherever it is used.
  if (shortName == nullptr) owner.configError("no option name set (Option ctor)");
  if (description == nullptr) owner.configError("no description set (Option ctor)");
}

KXCmdLine::Option::~Option() = default;

const char* KXCmdLine::Option::displayName() const { return m_longName != nullptr ? m_longName : m_shortName; }

KXCmdLine::KXCmdLine(const char* appName, const char* shortDescription, const char* longDescription,
                     bool standardOptions)
    : m_appName(appName),
      m_shortDescription(shortDescription),
      m_longDescription(longDescription),
      m_version(kNoVersion),
      m_standardOptions(standardOptions),
      m_exitHandler(defaultExit) {
  // The exit handler is still defaultExit at this point, since a caller can install another one
  // only after construction. A null argument therefore ends the process.
  if (appName == nullptr) configError("app name not set (KXCmdLine ctor)");
  if (shortDescription == nullptr) configError("app short desc not set (KXCmdLine ctor)");
  if (longDescription == nullptr) configError("app long desc not set (KXCmdLine ctor)");
  // These names go through add like a tool's own, so with standard options on, a tool that
  // declares "h", "?", "help", "v", "version" or "credits" again gets a configuration error.
  if (standardOptions) {
    addFlag("h", "?", "show short usage message");
    addFlag("help", nullptr, "show detailed usage message");
    addFlag("v", "version", "show version information");
    addFlag("credits", nullptr, "show credits and copyrights");
  }
}

KXCmdLine::~KXCmdLine() = default;

// Sets m_exiting before the handler runs, so isExiting is already true for code that executes
// while a throwing handler unwinds the stack.
void KXCmdLine::exitWith(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  m_exiting = true;
  m_exitHandler(code);
  // An exit handler that returns cannot resume a run that has been ended.
  std::exit(code);
}

// For mistakes on the command line. Standard output is flushed first so that text already printed
// comes before the message when both streams share a destination.
void KXCmdLine::usageError(const char* format, ...) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s %s: ", m_appName != nullptr ? m_appName : "", "usage error");
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fprintf(stderr, "\nUse -h or -help for list of options.\n\n");
  exitWith(1);
}

// For mistakes in the tool's own declarations or queries, hence no hint at -h. The constructor can
// call it with a null app name, which is why the name is tested.
void KXCmdLine::configError(const char* format, ...) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s %s: ", m_appName != nullptr ? m_appName : "", "KXCmdLine configuration error");
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fprintf(stderr, "\n");
  exitWith(1);
}

// Matches the whole name with case, without the leading dash. Returns null for an unknown name,
// which parse and namesSwitch rely on; callers that cannot go on without the option use lookup or
// report the null themselves.
KXCmdLine::Option* KXCmdLine::find(const char* name) const {
  if (name == nullptr) return nullptr;
  for (const auto& option : m_options) {
    if (std::strcmp(option->m_shortName, name) == 0) return option.get();
  }
  for (const auto& option : m_options) {
    if (option->m_longName != nullptr && std::strcmp(option->m_longName, name) == 0) return option.get();
  }
  return nullptr;
}

KXCmdLine::Option* KXCmdLine::lookup(const char* name) {
  Option* option = find(name);
  if (option == nullptr) configError("switch name -%s invalid", name != nullptr ? name : "");
  return option;
}

// The kind test must come before the cast: static_cast checks nothing at run time, and the kind
// code is the only record of which class the option really is.
template <class T>
T* KXCmdLine::lookupAs(const char* name, int32_t kind) {
  Option* option = lookup(name);
  if (option->m_kind != kind) configError("wrong type used for getting value of option %s", option->displayName());
  return static_cast<T*>(option);
}

// Both names are checked against the short and long names of all earlier options, so a word on the
// command line can mean only one option.
void KXCmdLine::add(std::unique_ptr<Option> option) {
  if (find(option->m_shortName) != nullptr) configError("switch name -%s is not unique", option->m_shortName);
  if (option->m_longName != nullptr && find(option->m_longName) != nullptr) {
    configError("switch name -%s is not unique", option->m_longName);
  }
  try {
    // Room grows in steps of 64. A reallocation moves only the unique_ptrs, not the options, so
    // m_extraOption and other raw Option pointers stay valid.
    if (m_options.size() == m_options.capacity()) m_options.reserve(m_options.size() + 64);
    m_options.push_back(std::move(option));
  } catch (const std::bad_alloc&) {
    configError("could not grow the options array");
  }
}

void KXCmdLine::addFlag(const char* s, const char* l, const char* d) { add(makeOption<OptionFlag>(*this, s, l, d)); }
void KXCmdLine::addBool(const char* s, const char* l, const char* d, bool r) {
  add(makeOption<OptionBool>(*this, s, l, d, r));
}
// A single value is an array with a count of 1, so the array getters work on these switches as
// well.
void KXCmdLine::addString(const char* s, const char* l, const char* d, bool r) { addStringArray(s, l, d, r, 1); }
void KXCmdLine::addSint(const char* s, const char* l, const char* d, bool r) { addSintArray(s, l, d, r, 1); }
void KXCmdLine::addUint(const char* s, const char* l, const char* d, bool r) { addUintArray(s, l, d, r, 1); }
void KXCmdLine::addFloat(const char* s, const char* l, const char* d, bool r) { addFloatArray(s, l, d, r, 1); }
void KXCmdLine::addStringArray(const char* s, const char* l, const char* d, bool r, int32_t n) {
  add(makeOption<OptionString>(*this, s, l, d, r, n));
}
void KXCmdLine::addSintArray(const char* s, const char* l, const char* d, bool r, int32_t n) {
  add(makeOption<OptionSintArray>(*this, s, l, d, r, n));
}
void KXCmdLine::addUintArray(const char* s, const char* l, const char* d, bool r, int32_t n) {
  add(makeOption<OptionUintArray>(*this, s, l, d, r, n));
}
void KXCmdLine::addFloatArray(const char* s, const char* l, const char* d, bool r, int32_t n) {
  add(makeOption<OptionFloatArray>(*this, s, l, d, r, n));
}

// Chooses the option that receives words without a leading dash. It must already be declared, and
// there can be only one.
void KXCmdLine::setExtra(const char* name) {
  if (m_extraOption != nullptr) configError("setExtra already declared for option %s", m_extraOption->displayName());
  Option* option = find(name);
  if (option == nullptr) configError("option %s invalid", name != nullptr ? name : "");
  // A flag's setArg does not advance the index, so as the extra option it would keep parse on the
  // same word forever.
  if (option->m_kind == KindFlag) configError("option %s is of type Flag, can't be declared Extra", name);
  option->m_extra = true;
  m_extraOption = option;
}

void KXCmdLine::setUndocumented(const char* name) {
  Option* option = find(name);
  if (option == nullptr) configError("option %s invalid", name != nullptr ? name : "");
  option->m_undocumented = true;
}

bool KXCmdLine::getUndocumented(const char* name) {
  Option* option = find(name);
  if (option == nullptr) configError("option %s invalid", name != nullptr ? name : "");
  return option->m_undocumented;
}

// Must be called before parse: noteValue looks at m_secret while the words are being taken, and
// words taken earlier would show in clear in the argv list of dump.
void KXCmdLine::setSecret(const char* name) {
  Option* option = find(name);
  if (option == nullptr) configError("option %s invalid", name != nullptr ? name : "");
  option->m_secret = true;
}

// Marks by position in argv, so that isSecretArg can answer for a word without knowing its option.
// Indexes outside the last parsed line are ignored.
void KXCmdLine::noteValue(const Option& option, int index) {
  if (option.m_secret && index >= 0 && size_t(index) < m_secretArgs.size()) m_secretArgs[size_t(index)] = true;
}

bool KXCmdLine::isSecretArg(int index) const {
  return index >= 0 && size_t(index) < m_secretArgs.size() && m_secretArgs[size_t(index)];
}

// Takes only build and branch from getVersionInfo; the three numbers shown are the caller's. For
// 2, 1, 0 with build 57 and branch "main" the text is "2.1.0.57.main", cut off at 255 characters.
void KXCmdLine::setVersionNumbers(int32_t major, int32_t minor, int32_t revision) {
  int ignoredMajor = 0, ignoredMinor = 0, ignoredRevision = 0, build = 0;
  const char* branch = "";
  KXIUtils::getVersionInfo(ignoredMajor, ignoredMinor, ignoredRevision, build, branch);
  char text[256];
  std::snprintf(text, sizeof text, "%d.%d.%d.%d.%s", major, minor, revision, build, branch);
  m_version = text;
  std::snprintf(text, sizeof text, "Built %s %s (%s, %s, %s)", __DATE__, __TIME__, "linux", "gcc", "release");
  m_build = text;
  m_versionNumbers = true;
}

void KXCmdLine::setVersionString(const char* text) {
  m_version = text != nullptr ? text : kNoVersion;
  m_build.clear();
  m_versionNumbers = false;
}

bool KXCmdLine::namesSwitch(const char* word) const {
  return word != nullptr && word[0] == '-' && find(word + 1) != nullptr;
}

// Reads the whole line first, then answers the help and version switches, and only then reports
// unknown or missing switches. That order lets "-h" work on a line that lacks required switches.
void KXCmdLine::parse(int argc, char** argv) {
  m_argc = argc;
  m_argv = argv;
  // Must be sized before the first setArg, because noteValue drops indexes beyond this vector.
  m_secretArgs.assign(argc > 0 ? size_t(argc) : 0, false);
  // The first unknown switch is only remembered, so a later "-h" still shows the usage. A bad
  // value or an unexpected bare word, by contrast, ends the run inside the loop.
  const char* firstUnknown = nullptr;
  int index = 1;
  while (index < argc) {
    const char* arg = argv[index];
    if (arg[0] == '-') {
      ++index;
      Option* option = find(arg + 1);
      if (option != nullptr) {
        option->setArg(index, argc, argv);
      } else if (firstUnknown == nullptr) {
        firstUnknown = arg + 1;
      }
    } else {
      // A bare word needs an extra option. That option takes as many words as its count says, so
      // with a count of 1 a second bare word replaces the first, while -1 collects them.
      if (m_extraOption == nullptr) usageError("extra arguments found (%s ...)", arg);
      m_extraOption->setArg(index, argc, argv);
      m_extraOption->m_present = true;
    }
  }
  // Without the standard options these names may not exist, and isPresent would end the run with a
  // configuration error.
  if (m_standardOptions) {
    if (isPresent("h")) {
      showShortUsageMessage();
      exitWith(0);
    }
    if (isPresent("help")) {
      showLongUsageMessage();
      exitWith(0);
    }
    if (isPresent("v")) {
      if (m_versionNumbers) {
        std::printf("Version %s\n%s\n", m_version.c_str(), m_build.c_str());
      } else {
        std::printf("%s\n", m_version.c_str());
      }
      exitWith(0);
    }
  }
  if (firstUnknown != nullptr) usageError("unrecognized switch -%s", firstUnknown);
  // Presence is what counts here, not the number of values. An extra option is named without a
  // dash, as the user types only its values.
  for (const auto& option : m_options) {
    if (option->m_required && !option->m_present) {
      if (option->m_extra) usageError("required %s argument(s) not present", option->displayName());
      usageError("required switch -%s not present", option->displayName());
    }
  }
}

bool KXCmdLine::isPresent(const char* name) { return lookup(name)->m_present; }

// An absent flag reads as false, but an undeclared name or one of another kind ends the run.
bool KXCmdLine::getFlag(const char* name) { return lookupAs<OptionFlag>(name, KindFlag)->m_value != 0; }

bool KXCmdLine::getBool(const char* name) { return lookupAs<OptionBool>(name, KindBool)->m_value != 0; }

namespace {

// Shared by the four single-value getters. T is the element type behind data(), so an absent
// switch gives a null string or 0. More than one stored value is a configuration error, as
// choosing one silently would hide a wrong declaration.
template <class O>
auto single(KXCmdLine& cmd, O* option, const char* name, const char* word) {
  using T = std::remove_cv_t<std::remove_pointer_t<decltype(option->data())>>;
  if (option->data() == nullptr) return T{};
  if (option->count() != 1) cmd.configError("got more than one arg from %s option %s", word, name);
  return option->data()[0];
}

}  // namespace

const char* KXCmdLine::getString(const char* name) {
  return single(*this, lookupAs<OptionString>(name, KindString), name, "STRING");
}
int32_t KXCmdLine::getSint(const char* name) {
  return single(*this, lookupAs<OptionSintArray>(name, KindSint), name, "SIGNED-INT");
}
uint32_t KXCmdLine::getUint(const char* name) {
  return single(*this, lookupAs<OptionUintArray>(name, KindUint), name, "UNSIGNED-INT");
}
double KXCmdLine::getFloat(const char* name) {
  return single(*this, lookupAs<OptionFloatArray>(name, KindFloat), name, "FLOAT");
}

const char* const* KXCmdLine::getStringArray(const char* name) {
  int32_t count = 0;
  return getStringArray(name, count);
}
// Returns null with a count of 0 while the switch has not been given. The array belongs to the
// option and must not be freed.
const char* const* KXCmdLine::getStringArray(const char* name, int32_t& count) {
  OptionString* option = lookupAs<OptionString>(name, KindString);
  count = option->count();
  return option->data();
}
const int32_t* KXCmdLine::getSintArray(const char* name) {
  int32_t count = 0;
  return getSintArray(name, count);
}
const int32_t* KXCmdLine::getSintArray(const char* name, int32_t& count) {
  OptionSintArray* option = lookupAs<OptionSintArray>(name, KindSint);
  count = option->count();
  return option->data();
}
const uint32_t* KXCmdLine::getUintArray(const char* name) {
  int32_t count = 0;
  return getUintArray(name, count);
}
const uint32_t* KXCmdLine::getUintArray(const char* name, int32_t& count) {
  OptionUintArray* option = lookupAs<OptionUintArray>(name, KindUint);
  count = option->count();
  return option->data();
}
const double* KXCmdLine::getFloatArray(const char* name) {
  int32_t count = 0;
  return getFloatArray(name, count);
}
const double* KXCmdLine::getFloatArray(const char* name, int32_t& count) {
  OptionFloatArray* option = lookupAs<OptionFloatArray>(name, KindFloat);
  count = option->count();
  return option->data();
}

// The text is checked first because strtoull would accept leading blanks, trailing text and a
// minus sign, which it wraps to a huge value. The wider type then makes the range test possible:
// 4294967295 passes and 4294967296 is refused.
uint32_t KXCmdLine::toUint(const char* text) {
  if (!isDecimalText(text, false)) usageError("expected integer argument (got %s)", text);
  errno = 0;
  const unsigned long long value = std::strtoull(text, nullptr, 10);
  if (errno != 0 || value > std::numeric_limits<uint32_t>::max()) {
    usageError("expected integer argument (got %s)", text);
  }
  return uint32_t(value);
}

// Works like toUint but allows a minus: -2147483648 is accepted, 2147483648 is not.
int32_t KXCmdLine::toSint(const char* text) {
  if (!isDecimalText(text, true)) usageError("expected integer argument (got %s)", text);
  errno = 0;
  const long long value = std::strtoll(text, nullptr, 10);
  if (errno != 0 || value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) {
    usageError("expected integer argument (got %s)", text);
  }
  return int32_t(value);
}

double KXCmdLine::toFloat(const char* text) {
  if (equalNoCase(text, "+inf") || equalNoCase(text, "inf")) return std::numeric_limits<double>::infinity();
  if (equalNoCase(text, "-inf")) return -std::numeric_limits<double>::infinity();
  double value = 0.0;
  char* end = nullptr;
  {
    // The tools set the user's locale; numbers on a command line stay in the C form.
    KXCNumericLocaleMonitor cLocale;
    // strtod sets errno on a range error but does not clear it on success, so a stale ERANGE would
    // make a good number fail the test below.
    errno = 0;
    value = std::strtod(text, &end);
  }
  // Only the three texts above mean infinity: no "infinity", no overflow to it, no NaN.
  if (end == text || *end != '\0' || errno == ERANGE || !std::isfinite(value)) {
    usageError("expected float argument (got %s)", text);
  }
  return value;
}

// The comparison covers only the shorter text, so "T", "true" and "tx" all read true, while "1"
// and "yes" match neither word and are usage errors.
bool KXCmdLine::toBool(const char* text) {
  if (strieq(text, "t") || strieq(text, "true")) return true;
  if (strieq(text, "f") || strieq(text, "false")) return false;
  usageError("expected bool argument (got %s)", text);
}

// Prints one line with optional switches in brackets. An optional flag h, a required Bool x and an
// optional extra string give "[-h] -x BOOL [ STRING]", as showArgMessage starts with a blank.
void KXCmdLine::showShortUsageMessage() {
  std::printf("Usage: %s ", m_appName);
  for (const auto& option : m_options) {
    if (option->m_undocumented) continue;
    if (!option->m_required) std::printf("[");
    if (!option->m_extra) std::printf("-%s", option->m_shortName);
    option->showArgMessage();
    if (!option->m_required) std::printf("]");
    std::printf(" ");
  }
  std::printf("\n%s\n", m_shortDescription);
}

void KXCmdLine::showOptionBlock(const Option& option) {
  const char* prefix = option.m_extra ? "" : "-";
  std::printf("\n  %s%s", prefix, option.m_shortName);
  if (option.m_longName != nullptr) std::printf(" or %s%s", prefix, option.m_longName);
  option.showArgMessage();
  std::printf("\n");
  if (option.m_required) std::printf("  [required]\n");
  std::printf("  %s\n", option.m_description);
}

void KXCmdLine::showLongUsageMessage() {
  if (m_versionNumbers) {
    std::printf("%s: Version %s\n%s\n", m_appName, m_version.c_str(), m_build.c_str());
  } else {
    std::printf("%s: %s\n", m_appName, m_version.c_str());
    if (!m_build.empty()) std::printf("%s\n", m_build.c_str());
  }
  std::printf("%s\n", m_longDescription);
  for (const auto& option : m_options) {
    if (!option->m_undocumented) showOptionBlock(*option);
  }
  std::printf("\n");
}

// Prints nothing for an unknown or undocumented name; unlike the getters it does not end the run.
void KXCmdLine::showLongUsageMessage(const char* name) {
  const Option* option = find(name);
  if (option != nullptr && !option->m_undocumented) showOptionBlock(*option);
}

void KXCmdLine::dump() {
  std::printf("KXCmdLine %s\n", m_appName);
  std::printf("  short description: %s\n", m_shortDescription);
  std::printf("  version: %s\n", m_version.c_str());
  std::printf("  build: %s\n", m_build.c_str());
  std::printf("  standard options: %s\n", m_standardOptions ? "true" : "false");
  std::printf("  argc: %d\n", m_argc);
  // Before parse m_argc is -1 and the loop does not run. Secret words have to be masked here as
  // well as in dumpDerived, since the same value appears both in argv and in its option.
  for (int i = 0; i < m_argc && m_argv != nullptr; ++i) {
    std::printf("  argv[%d]: %s\n", i, isSecretArg(i) ? kSecretMask : m_argv[i]);
  }
  for (const auto& option : m_options) {
    std::printf("  option -%s (%s) kind %d present %d required %d extra %d undocumented %d\n", option->m_shortName,
                option->m_longName != nullptr ? option->m_longName : "", option->m_kind, option->m_present,
                option->m_required, option->m_extra, option->m_undocumented);
    option->dumpDerived();
  }
}

}  // namespace Kestrimond
