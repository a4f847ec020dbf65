// The switch parser of the command-line tools. A tool declares its switches, parses once
// and queries by short or long name. Every usage or declaration error is printed and
// ends the run through the exit handler: parse returns only for an acceptable line.
// String values point into the argument vector, which must outlive the parser.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Kestrimond {

class KXCmdLine {
public:
  using ExitHandler = void (*)(int);

  // Kind codes of the option records.
  enum Kind : int32_t { KindBool = 0, KindFlag = 1, KindSint = 2, KindUint = 3, KindFloat = 4, KindString = 5 };

  class Option {
  public:
    Option(KXCmdLine& owner, const char* shortName, const char* longName, const char* description,
           int32_t kind, bool required);
    virtual ~Option();
    // The declared value count (0 for a flag, 1 for a Bool, the array's numArgs otherwise).
    virtual int32_t getNumArgs() const { return 1; }
    // Takes the option's values starting at argv[index] and steps index past them.
    virtual void setArg(int& index, int argc, char** argv) = 0;
    // One line of the option's values for dump (secret values masked).
    virtual void dumpDerived() const = 0;
    virtual void showArgMessage() const = 0;

    // The long name when there is one, else the short name: the name messages use.
    const char* displayName() const;

    KXCmdLine& m_owner;
    bool m_present = false;
    const char* m_shortName;
    const char* m_longName;
    bool m_required;
    const char* m_description;
    bool m_extra = false;
    int32_t m_kind;
    bool m_undocumented = false;
    bool m_secret = false;
  };

  KXCmdLine(const char* appName, const char* shortDescription, const char* longDescription,
            bool standardOptions);
  ~KXCmdLine();
  KXCmdLine(const KXCmdLine&) = delete;
  KXCmdLine& operator=(const KXCmdLine&) = delete;

  void addFlag(const char* shortName, const char* longName, const char* description);
  void addBool(const char* shortName, const char* longName, const char* description, bool required);
  void addString(const char* shortName, const char* longName, const char* description, bool required);
  void addSint(const char* shortName, const char* longName, const char* description, bool required);
  void addUint(const char* shortName, const char* longName, const char* description, bool required);
  void addFloat(const char* shortName, const char* longName, const char* description, bool required);
  // numArgs: N > 0 exactly N values, 0 every remaining argument, -1 one value per
  // occurrence (accumulating), UpToNextSwitch the words up to the next word that names a
  // declared switch (accumulating over occurrences; shown in usage texts like 0).
  static constexpr int32_t UpToNextSwitch = -2;
  void addStringArray(const char* shortName, const char* longName, const char* description, bool required,
                      int32_t numArgs);
  void addSintArray(const char* shortName, const char* longName, const char* description, bool required,
                    int32_t numArgs);
  void addUintArray(const char* shortName, const char* longName, const char* description, bool required,
                    int32_t numArgs);
  void addFloatArray(const char* shortName, const char* longName, const char* description, bool required,
                     int32_t numArgs);

  void setExtra(const char* name);
  void setUndocumented(const char* name);
  bool getUndocumented(const char* name);
  // A secret option's values never appear in clear in anything the tools print
  // (dump, the process statistics' argument line): they show as "*****".
  void setSecret(const char* name);
  // True when argv[index] of the last parse was taken as a secret option's value.
  bool isSecretArg(int index) const;

  void setVersionNumbers(int32_t major, int32_t minor, int32_t revision);
  void setVersionString(const char* text);
  const char* getVersionString() const { return m_version.c_str(); }
  void setExitHandler(ExitHandler handler) { m_exitHandler = handler; }
  const char* getAppName() const { return m_appName; }
  // True once the exit handler was called (an exit handler that unwinds is on its way).
  bool isExiting() const { return m_exiting; }

  void parse(int argc, char** argv);

  bool isPresent(const char* name);
  bool getFlag(const char* name);
  bool getBool(const char* name);
  const char* getString(const char* name);
  int32_t getSint(const char* name);
  uint32_t getUint(const char* name);
  double getFloat(const char* name);
  const char* const* getStringArray(const char* name);
  const char* const* getStringArray(const char* name, int32_t& count);
  const int32_t* getSintArray(const char* name);
  const int32_t* getSintArray(const char* name, int32_t& count);
  const uint32_t* getUintArray(const char* name);
  const uint32_t* getUintArray(const char* name, int32_t& count);
  const double* getFloatArray(const char* name);
  const double* getFloatArray(const char* name, int32_t& count);

  [[noreturn]] void usageError(const char* format, ...) __attribute__((format(printf, 2, 3)));
  [[noreturn]] void configError(const char* format, ...) __attribute__((format(printf, 2, 3)));

  void showShortUsageMessage();
  void showLongUsageMessage();
  void showLongUsageMessage(const char* name);
  void dump();

  // Value conversions; a text that is not a value of the kind is a usage error.
  // Integers: a whole decimal number within the type's range. Floats: a number in the
  // C locale with no trailing text, or inf, +inf, -inf. Bools: a text that begins
  // like "true" or "false", whatever the case (the empty text reads true).
  uint32_t toUint(const char* text);
  int32_t toSint(const char* text);
  double toFloat(const char* text);
  bool toBool(const char* text);

  // True when the word names a declared switch ("-" and a short or long name).
  bool namesSwitch(const char* word) const;
  // Records that argv[index] was taken as a value of the option (secret bookkeeping).
  void noteValue(const Option& option, int index);

private:
  [[noreturn]] void exitWith(int code);
  Option* find(const char* name) const;
  Option* lookup(const char* name);
  template <class T>
  T* lookupAs(const char* name, int32_t kind);
  void add(std::unique_ptr<Option> option);
  void showOptionBlock(const Option& option);

  const char* m_appName;
  const char* m_shortDescription;
  const char* m_longDescription;
  std::vector<std::unique_ptr<Option>> m_options;
  std::string m_version;
  std::string m_build;
  bool m_versionNumbers = false;
  bool m_standardOptions;
  Option* m_extraOption = nullptr;
  int m_argc = -1;
  char** m_argv = nullptr;
  std::vector<bool> m_secretArgs;
  ExitHandler m_exitHandler;
  bool m_exiting = false;
};

}  // namespace Kestrimond
