/*
 * Runs the command line parser in process and checks parsed values, error texts, exit codes and
 * help output word for word. Most cases start from makeParser, parse an Args vector and then query
 * the result by option name. Runs that should end the program go through capture, which collects
 * both output streams and the exit code, while throwingExit keeps the test process alive. Usage
 * errors come from the parsed arguments, configuration errors from wrong declarations or queries,
 * and the two have different texts.
 */
#include "apps/framework/kx_cmdLine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <locale.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "support/kxt_inProcess.h"

using Kestrimond::KXCmdLine;

namespace {

using kxt::Outcome;
using kxt::throwingExit;
using Args = kxt::ArgVector;
const auto capture = kxt::captureRun;

// Full standard error text of a usage error, with the hint line and the blank line after it. Cases
// compare against all of it, so one extra line break in the parser fails them.
std::string usage(const std::string& message) {
  return "tool usage error: " + message + "\nUse -h or -help for list of options.\n\n";
}

// The parser most cases use: a flag, typed single values, arrays of each count rule
// and an extra option.
std::unique_ptr<KXCmdLine> makeParser() {
  auto cmd = std::make_unique<KXCmdLine>("tool", "a short text", "a long text", true);
  // Installed before the options are declared, because a bad declaration ends through the exit
  // handler too, as DeclarationAndQueryErrors shows.
  cmd->setExitHandler(throwingExit);
  cmd->addFlag("quiet", nullptr, "be quiet");
  cmd->addBool("b", "boolean", "a bool", false);
  cmd->addString("s", "string", "a string", false);
  cmd->addSint("n", "signed", "a signed number", false);
  cmd->addUint("j", "numThreads", "an unsigned number", false);
  cmd->addFloat("f", "float", "a float", false);
  // The last argument is the count rule. With -1 each use of the switch adds one value, so "-acc 1
  // -acc -2" gives two elements; with 2 the switch needs two values after it; with 0 it takes all
  // the remaining arguments.
  cmd->addSintArray("acc", nullptr, "accumulating", false, -1);
  cmd->addFloatArray("pair", nullptr, "two floats", false, 2);
  cmd->addStringArray("rest", nullptr, "all the rest", false, 0);
  return cmd;
}

// makeParser's parser after parsing one switch and its value.
std::unique_ptr<KXCmdLine> parsedWith(const char* name, const char* value) {
  // Nothing is captured here, so the helper suits values the parser accepts; a rejected one would
  // leave through the throwing exit handler.
  auto cmd = makeParser();
  Args args{name, value};
  cmd->parse(args.argc(), args.argv());
  return cmd;
}

}  // namespace

// Several values are set under one name and read under the other, such as -string through "s" and
// -n through "signed", so both names must reach the same option.
TEST(KXCmdLineTest, ValuesOfEachKind) {
  auto cmd = makeParser();
  // 4000000000 is above the largest int32_t, 2147483647, but fits in 32 unsigned bits, so -j
  // cannot go through a signed 32-bit type. -rest has to stand last: it takes -x as text, where
  // the parser would otherwise look for a switch of that name.
  Args args{"-quiet", "-b", "TRUE", "-string", "abc", "-n", "-12", "-j", "4000000000", "-f", "-2.5",
            "-acc", "1", "-acc", "-2", "-pair", "1e3", "-inf", "-rest", "-x", "y"};
  cmd->parse(args.argc(), args.argv());
  EXPECT_TRUE(cmd->getFlag("quiet"));
  EXPECT_TRUE(cmd->getBool("boolean"));
  EXPECT_STREQ(cmd->getString("s"), "abc");
  EXPECT_EQ(cmd->getSint("signed"), -12);
  EXPECT_EQ(cmd->getUint("j"), 4000000000u);
  EXPECT_EQ(cmd->getFloat("f"), -2.5);
  int32_t count = 0;
  const int32_t* acc = cmd->getSintArray("acc", count);
  ASSERT_EQ(count, 2);
  EXPECT_EQ(acc[0], 1);
  EXPECT_EQ(acc[1], -2);
  const double* pair = cmd->getFloatArray("pair", count);
  ASSERT_EQ(count, 2);
  EXPECT_EQ(pair[0], 1000.0);
  // -inf is read as a number and not as a switch, since -pair still needs its second value when
  // the parser reaches it.
  EXPECT_EQ(pair[1], -std::numeric_limits<double>::infinity());
  const char* const* rest = cmd->getStringArray("rest", count);
  ASSERT_EQ(count, 2);
  EXPECT_STREQ(rest[0], "-x");
  EXPECT_STREQ(rest[1], "y");
}

TEST(KXCmdLineTest, AbsentSwitchesHaveNoValue) {
  auto cmd = makeParser();
  Args args{};
  cmd->parse(args.argc(), args.argv());
  EXPECT_FALSE(cmd->isPresent("s"));
  // An absent option answers null for text and arrays and 0 for numbers, without an error, so a
  // caller that must tell 0 from absent has to ask isPresent.
  EXPECT_EQ(cmd->getString("string"), nullptr);
  EXPECT_EQ(cmd->getUint("j"), 0u);
  // Starts at 7 so that the check below proves the getter stores a zero count and does not leave
  // the variable alone.
  int32_t count = 7;
  EXPECT_EQ(cmd->getSintArray("acc", count), nullptr);
  EXPECT_EQ(count, 0);
  // numArgs 0 given with nothing after it: present, with an empty array.
  Args empty{"-rest"};
  auto other = makeParser();
  other->parse(empty.argc(), empty.argv());
  EXPECT_TRUE(other->isPresent("rest"));
  other->getStringArray("rest", count);
  EXPECT_EQ(count, 0);
}

TEST(KXCmdLineTest, RepeatedSingleValueKeepsTheLast) {
  auto cmd = makeParser();
  // A second use of a fixed-count array replaces the whole array: "-pair 1 2 -pair 3 4" leaves two
  // elements, 3 and 4, not four. The accumulating -acc differs in this.
  Args args{"-s", "one", "-string", "two", "-pair", "1", "2", "-pair", "3", "4"};
  cmd->parse(args.argc(), args.argv());
  EXPECT_STREQ(cmd->getString("s"), "two");
  int32_t count = 0;
  const double* pair = cmd->getFloatArray("pair", count);
  ASSERT_EQ(count, 2);
  EXPECT_EQ(pair[0], 3.0);
  EXPECT_EQ(pair[1], 4.0);
}

TEST(KXCmdLineTest, BoolTexts) {
  struct Case {
    const char* text;
    bool value;
  };
  // Whole words are not required, as "t", "fa" and even "trouble" pass, and upper case is as good
  // as lower. Not everything is taken, though: "yes" is a usage error in BadValuesAreUsageErrors.
  const Case cases[] = {{"TRUE", true}, {"t", true}, {"trouble", true}, {"", true},
                        {"F", false}, {"false", false}, {"fa", false}};
  for (const Case& c : cases) EXPECT_EQ(parsedWith("-b", c.text)->getBool("b"), c.value) << c.text;
}

TEST(KXCmdLineTest, FloatTexts) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* text;
    double value;
  };
  // inf may carry a sign and be in either letter case, while the longer word infinity is refused
  // below. The finite values are exact in binary, so EXPECT_EQ needs no tolerance.
  const Case cases[] = {{"1e3", 1000.0}, {"inf", inf}, {"+INF", inf}, {"-Inf", -inf}, {"-0.25", -0.25}, {"7", 7.0}};
  for (const Case& c : cases) EXPECT_EQ(parsedWith("-f", c.text)->getFloat("f"), c.value) << c.text;
}

TEST(KXCmdLineTest, FloatsAreReadInTheCLocaleWhateverTheProcessLocale) {
  // A locale whose decimal separator is a comma, when the machine has one.
  const char* previous = setlocale(LC_NUMERIC, nullptr);
  // Copied before the locale changes, because a later setlocale call may overwrite the text that
  // the returned pointer refers to.
  std::string saved = previous != nullptr ? previous : "C";
  const char* candidates[] = {"de_DE.UTF-8", "fr_FR.UTF-8", "de_DE.utf8", "C.UTF-8"};
  // The first locale the machine accepts stays set. If just C.UTF-8 or none is there, the decimal
  // separator remains as it was or is a point; the checks still hold but then say little about
  // commas.
  for (const char* name : candidates) {
    if (setlocale(LC_NUMERIC, name) != nullptr) break;
  }
  auto cmd = makeParser();
  Args args{"-f", "2.5"};
  cmd->parse(args.argc(), args.argv());
  EXPECT_EQ(cmd->getFloat("f"), 2.5);
  Args comma{"-f", "2,5"};
  auto other = makeParser();
  // Parsed while the changed locale is still in force. A locale-aware conversion would read 2,5 as
  // two and a half under a comma locale, so the refusal shows that the parser does not follow the
  // process locale.
  Outcome o = capture([&] { other->parse(comma.argc(), comma.argv()); });
  // The locale belongs to the whole process and must go back before later tests run. The check
  // above is an EXPECT for that reason: a failed ASSERT would return early and skip this line.
  setlocale(LC_NUMERIC, saved.c_str());
  EXPECT_TRUE(o.exited);
  EXPECT_EQ(o.err, usage("expected float argument (got 2,5)"));
}

TEST(KXCmdLineTest, BadValuesAreUsageErrors) {
  struct Case {
    std::vector<const char*> args;
    std::string message;
  };
  // The limits are tried one step outside: 2147483648 is 2^31, -2147483649 is one below the
  // int32_t minimum and 4294967296 is 2^32. Leading blanks, hexadecimal and trailing letters are
  // refused as well. 1e999 overflows a double and is an error, although inf can be asked for by
  // name. A lone -b is reported as -boolean, because messages prefer the long name, and of two
  // unknown switches the first is named.
  const Case cases[] = {
      {{"-b", "yes"}, "expected bool argument (got yes)"},
      {{"-n", "abc"}, "expected integer argument (got abc)"},
      {{"-n", "12x"}, "expected integer argument (got 12x)"},
      {{"-n", ""}, "expected integer argument (got )"},
      {{"-n", "2147483648"}, "expected integer argument (got 2147483648)"},
      {{"-n", "-2147483649"}, "expected integer argument (got -2147483649)"},
      {{"-n", "1.5"}, "expected integer argument (got 1.5)"},
      {{"-j", "-1"}, "expected integer argument (got -1)"},
      {{"-j", "4294967296"}, "expected integer argument (got 4294967296)"},
      {{"-j", " 3"}, "expected integer argument (got  3)"},
      {{"-acc", "0x10"}, "expected integer argument (got 0x10)"},
      {{"-f", ""}, "expected float argument (got )"},
      {{"-f", "-"}, "expected float argument (got -)"},
      {{"-f", "1.5abc"}, "expected float argument (got 1.5abc)"},
      {{"-f", "infinity"}, "expected float argument (got infinity)"},
      {{"-f", "1e999"}, "expected float argument (got 1e999)"},
      {{"-f", "nan"}, "expected float argument (got nan)"},
      {{"-numThreads"}, "not enough arguments for option -numThreads"},
      {{"-pair", "1"}, "not enough arguments for option -pair"},
      {{"-acc"}, "not enough arguments for option -acc"},
      {{"-b"}, "not enough arguments for option -boolean"},
      {{"-nope", "-other"}, "unrecognized switch -nope"},
      {{"-"}, "unrecognized switch -"},
      {{"bare", "-nope"}, "extra arguments found (bare ...)"},
  };
  for (const Case& c : cases) {
    auto cmd = makeParser();
    // Built from a vector, Args takes the program name as its first element, so it must be put in
    // here. The brace lists in the other tests hold the arguments alone.
    std::vector<std::string> texts{"tool"};
    texts.insert(texts.end(), c.args.begin(), c.args.end());
    Args args(texts);
    Outcome o = capture([&] { cmd->parse(args.argc(), args.argv()); });
    EXPECT_TRUE(o.exited) << c.message;
    EXPECT_EQ(o.code, 1) << c.message;
    // The whole stream is compared, so the parser must stop at the first error and print nothing
    // else.
    EXPECT_EQ(o.err, usage(c.message));
    EXPECT_EQ(o.out, "");
  }
}

TEST(KXCmdLineTest, HelpAndVersionComeBeforeUnknownSwitches) {
  struct Case {
    std::vector<const char*> args;
    const char* outStart;
  };
  // Help and version succeed with code 0 on standard output whichever side of the unknown switch
  // they stand on. With both -h and -help given, the short text is printed.
  const Case cases[] = {
      {{"-nope", "-h"}, "Usage: tool "},
      {{"-?", "-nope"}, "Usage: tool "},
      {{"-help", "-nope"}, "tool: (no version info)\na long text\n"},
      {{"-version", "-nope"}, "(no version info)\n"},
      {{"-h", "-help"}, "Usage: tool "},
  };
  for (const Case& c : cases) {
    auto cmd = makeParser();
    std::vector<std::string> texts{"tool"};
    texts.insert(texts.end(), c.args.begin(), c.args.end());
    Args args(texts);
    Outcome o = capture([&] { cmd->parse(args.argc(), args.argv()); });
    EXPECT_TRUE(o.exited);
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(o.err, "");
    // rfind with start position 0 can match at the very beginning or not at all, so this is a
    // prefix test. The rest of the text depends on the declared options and the build.
    EXPECT_EQ(o.out.rfind(c.outStart, 0), 0u) << o.out;
  }
}

TEST(KXCmdLineTest, VersionNumbersText) {
  auto cmd = makeParser();
  cmd->setVersionNumbers(9, 1, 0);
  // Three numbers are given; the parser adds the remaining two parts itself.
  EXPECT_STREQ(cmd->getVersionString(), "9.1.0.3982.kestrimond");
  Args args{"-v"};
  Outcome o = capture([&] { cmd->parse(args.argc(), args.argv()); });
  // Build date and time vary, hence the wildcards, but the part in brackets is fixed, so the test
  // passes for a Linux gcc release build.
  EXPECT_THAT(o.out, testing::MatchesRegex("Version 9\\.1\\.0\\.3982\\.kestrimond\nBuilt .* .* \\(linux, gcc, release\\)\n"));
  // Null takes the version away again, and the getter then answers a placeholder text, not null.
  cmd->setVersionString(nullptr);
  EXPECT_STREQ(cmd->getVersionString(), "(no version info)");
}

TEST(KXCmdLineTest, UsageTexts) {
  KXCmdLine cmd("tool", "does things", "Does things at length.", true);
  cmd.setExitHandler(throwingExit);
  cmd.addFlag("ps", "processStats", "show performance data");
  // Hides the switch from both usage texts below while parsing still accepts it. It is set by the
  // short name and later queried by the long one.
  cmd.setUndocumented("ps");
  cmd.addString("i", "inputFile", "input file", true);
  cmd.addBool("b", nullptr, "a bool", false);
  cmd.addUint("j", "numThreads", "threads", false);
  cmd.addFloatArray("two", nullptr, "two floats", false, 2);
  cmd.addSintArray("acc", nullptr, "accumulating", false, -1);
  cmd.addStringArray("rest", nullptr, "everything else", false, 0);
  // Bare arguments now go to inputFile. The usage texts therefore show it without a dash, and in
  // the short form without brackets too, because it is also required.
  cmd.setExtra("inputFile");
  EXPECT_TRUE(cmd.getUndocumented("processStats"));
  Outcome shortText = capture([&] { cmd.showShortUsageMessage(); });
  // Options appear in the order they were declared, so moving a declaration above changes the
  // expected text. FLOAT0 FLOAT1, the star and the dots show count rules 2, -1 and 0.
  EXPECT_EQ(shortText.out,
            "Usage: tool [-h] [-help] [-v] [-credits]  STRING [-b BOOL] [-j UNSIGNED-INT] "
            "[-two FLOAT0 FLOAT1] [-acc SIGNED-INT*] [-rest STRINGs...] \ndoes things\n");
  Outcome longText = capture([&] { cmd.showLongUsageMessage(); });
  EXPECT_EQ(longText.out,
            "tool: (no version info)\nDoes things at length.\n"
            "\n  -h or -?\n  show short usage message\n"
            "\n  -help\n  show detailed usage message\n"
            "\n  -v or -version\n  show version information\n"
            "\n  -credits\n  show credits and copyrights\n"
            "\n  i or inputFile STRING\n  [required]\n  input file\n"
            "\n  -b BOOL\n  a bool\n"
            "\n  -j or -numThreads UNSIGNED-INT\n  threads\n"
            "\n  -two FLOAT0 FLOAT1\n  two floats\n"
            "\n  -acc SIGNED-INT*\n  accumulating\n"
            "\n  -rest STRINGs...\n  everything else\n"
            "\n");
  // The expected text is that of numThreads alone: a hidden switch and an unknown name add
  // nothing.
  Outcome one = capture([&] {
    cmd.showLongUsageMessage("numThreads");
    cmd.showLongUsageMessage("ps");
    cmd.showLongUsageMessage("nothing");
  });
  EXPECT_EQ(one.out, "\n  -j or -numThreads UNSIGNED-INT\n  threads\n");
  // The undocumented switch still parses.
  Args args{"-processStats", "file.zbl"};
  cmd.parse(args.argc(), args.argv());
  EXPECT_TRUE(cmd.getFlag("ps"));
  EXPECT_STREQ(cmd.getString("i"), "file.zbl");
}

TEST(KXCmdLineTest, RequiredSwitchesAreReportedInOrder) {
  KXCmdLine cmd("tool", "s", "l", true);
  cmd.setExitHandler(throwingExit);
  cmd.addString("i", "inputFile", "input", true);
  cmd.addString("o", nullptr, "output", true);
  cmd.setExtra("i");
  Args none{};
  // Both required options are missing and the first declared one is reported. Its message has no
  // dash, since it was made the extra option.
  Outcome o = capture([&] { cmd.parse(none.argc(), none.argv()); });
  EXPECT_EQ(o.err, usage("required inputFile argument(s) not present"));
  Args withInput{"in.tif"};
  // The same parser is used again after the failed run. The bare in.tif now fills inputFile, so
  // the check moves on to -o.
  o = capture([&] { cmd.parse(withInput.argc(), withInput.argv()); });
  EXPECT_EQ(o.err, usage("required switch -o not present"));
}

TEST(KXCmdLineTest, DeclarationAndQueryErrors) {
  struct Case {
    std::function<void(KXCmdLine&)> fn;
    std::string message;
  };
  // Messages use the long name where there is one: getUint("n") complains about option signed, and
  // the second setExtra names string, the option that already holds the role. Signed and unsigned
  // are separate types for the getters.
  const Case cases[] = {
      {[](KXCmdLine& c) { c.addFlag("quiet", nullptr, "again"); }, "switch name -quiet is not unique"},
      {[](KXCmdLine& c) { c.addFlag("x", "numThreads", "long clash"); }, "switch name -numThreads is not unique"},
      {[](KXCmdLine& c) { c.addFlag("j", nullptr, "short clashes with a short"); }, "switch name -j is not unique"},
      {[](KXCmdLine& c) { c.addFlag(nullptr, nullptr, "d"); }, "no option name set (Option ctor)"},
      {[](KXCmdLine& c) { c.addFlag("z", nullptr, nullptr); }, "no description set (Option ctor)"},
      {[](KXCmdLine& c) { c.setExtra("quiet"); }, "option quiet is of type Flag, can't be declared Extra"},
      {[](KXCmdLine& c) { c.setExtra("missing"); }, "option missing invalid"},
      {[](KXCmdLine& c) { c.setExtra("s"); c.setExtra("n"); }, "setExtra already declared for option string"},
      {[](KXCmdLine& c) { c.setUndocumented("missing"); }, "option missing invalid"},
      {[](KXCmdLine& c) { c.isPresent("missing"); }, "switch name -missing invalid"},
      {[](KXCmdLine& c) { c.getFlag("s"); }, "wrong type used for getting value of option string"},
      {[](KXCmdLine& c) { c.getUint("n"); }, "wrong type used for getting value of option signed"},
      {[](KXCmdLine& c) {
         // The type matches here, so the getter gets past the type check and fails on the count:
         // two values cannot be returned as one.
         Args a{"-pair", "1", "2"};
         c.parse(a.argc(), a.argv());
         c.getFloat("pair");
       },
       "got more than one arg from FLOAT option pair"},
      {[](KXCmdLine& c) {
         // Same rule for an accumulating option, where two uses of the switch make the two values.
         Args a{"-acc", "1", "-acc", "2"};
         c.parse(a.argc(), a.argv());
         c.getSint("acc");
       },
       "got more than one arg from SIGNED-INT option acc"},
  };
  for (const Case& c : cases) {
    // A fresh parser for each case, as the callbacks change its declarations and values.
    auto cmd = makeParser();
    Outcome o = capture([&] { c.fn(*cmd); });
    EXPECT_TRUE(o.exited) << c.message;
    EXPECT_EQ(o.code, 1);
    // Unlike a usage error, this text has no help hint, because the mistake lies in the program
    // and not in what its user typed.
    EXPECT_EQ(o.err, "tool KXCmdLine configuration error: " + c.message + "\n");
  }
}

TEST(KXCmdLineTest, NegativeNumbersFollowTheirSwitch) {
  auto cmd = makeParser();
  // A switch that needs a value takes the next argument whatever it begins with. So -s swallows
  // "-quiet" as its text and the quiet flag stays absent.
  Args args{"-n", "-5", "-f", "-1e-3", "-s", "-quiet"};
  cmd->parse(args.argc(), args.argv());
  EXPECT_EQ(cmd->getSint("n"), -5);
  EXPECT_EQ(cmd->getFloat("f"), -1e-3);
  EXPECT_STREQ(cmd->getString("s"), "-quiet");
  EXPECT_FALSE(cmd->isPresent("quiet"));
}

TEST(KXCmdLineTest, SecretValuesAreMasked) {
  auto cmd = makeParser();
  cmd->addString("password", nullptr, "a secret", false);
  // Comes after addString, because the option is looked up by name.
  cmd->setSecret("password");
  Args args{"-s", "visible", "-password", "hunter2"};
  cmd->parse(args.argc(), args.argv());
  EXPECT_STREQ(cmd->getString("password"), "hunter2");
  // Positions count the program name as 0, so -s is 1, its value 2, -password 3 and its value 4.
  // The value is marked, and the ordinary one is not.
  EXPECT_FALSE(cmd->isSecretArg(2));
  EXPECT_TRUE(cmd->isSecretArg(4));
  // Masking affects what is printed; getString above still returns the real text, which the
  // program needs.
  Outcome o = capture([&] { cmd->dump(); });
  EXPECT_THAT(o.out, testing::HasSubstr("visible"));
  EXPECT_THAT(o.out, testing::HasSubstr("*****"));
  EXPECT_THAT(o.out, testing::Not(testing::HasSubstr("hunter2")));
}
