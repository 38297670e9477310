// The GNU long options, taken before the program's own parser: --help and
// --version answer and end the run at once (no VISA, no closing prompt),
// --visa-library= names the one VISA library to load, and every other
// argument reaches the program's parser as it was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/long_options.h"
#include "tests/driver/program_run.h"
#include "tests/support/test_system.h"

namespace {

// One run of the whole program entry: the arguments after argument 0, what standard output and
// standard error must hold, and the exit status. The name also becomes the test's name through the
// last argument of INSTANTIATE_TEST_SUITE_P, so each must be unique and made only of letters,
// digits and underscores.
struct LongCase {
  std::string name;
  std::vector<std::string> arguments;
  std::string out;
  std::string err;
  int32_t status;
};
// GoogleTest calls this to show a parameter in its messages; printing only the name keeps a
// failing case's message to the name instead of every string of the case.
void PrintTo(const LongCase& c, std::ostream* os) { *os << c.name; }

class LongOption : public ::testing::TestWithParam<LongCase> {};

TEST_P(LongOption, AnswersWithoutASession) {
  const LongCase& c = GetParam();
  ProgramRun run = runProgramNamed("/usr/bin/q7340romupdate", c.arguments, "\n");
  EXPECT_EQ(run.out, c.out);
  EXPECT_EQ(run.err, c.err);
  EXPECT_EQ(run.status, c.status);
  EXPECT_FALSE(run.session.has_value());
}

// Printed after the usage text by --help; the comparison is byte for byte, so the column where
// each description starts is part of what is tested.
const std::string LONG_OPTIONS =
    "    --help               print usage and the long options, and exit\n"
    "    --version            print the version of this program and exit\n"
    "    --list               list the VXI devices of the interface (-V) and exit\n"
    "    --visa-library=PATH  load this VISA library and no other\n"
    "    --visa-trace=FILE    record every VISA call in FILE\n"
    "    --report=FILE        write the run's result as one JSON document to FILE\n";

// Refusals end with status -1 and empty standard output. The escaped cases show how unprintable
// bytes are echoed: the escape byte becomes \x1b and each byte of "é" becomes \xc3 and \xa9, so
// nothing typed can drive the terminal.
INSTANTIATE_TEST_SUITE_P(
    Driver, LongOption,
    ::testing::Values(
        LongCase{"Help", {"--help"}, usageText("q7340romupdate") + LONG_OPTIONS, "", 0},
        LongCase{"HelpWinsOverShortOptions", {"-f", "--help", "-L", "999"},
                 usageText("q7340romupdate") + LONG_OPTIONS, "", 0},
        LongCase{"Version", {"--version"}, "q7340romupdate: version 1.0.1.0\n", "", 0},
        LongCase{"MissingVisaLibrary", {"-q", "--visa-library=/nonexistent/libvisa.so"}, "",
                 "Error: no usable VISA library: " +
                     test_system::missingLibraryText("/nonexistent/libvisa.so") + "\n",
                 -1},
        LongCase{"EmptyVisaLibrary", {"-q", "--visa-library="}, "",
                 "Error: --visa-library= names no library\n", -1},
        // A mistyped long option starts no session, whatever else is given.
        LongCase{"Misspelt", {"-n", "--hel"}, "", "Error: unknown option --hel\n", -1},
        LongCase{"MisspeltVersion", {"--verison"}, "", "Error: unknown option --verison\n", -1},
        LongCase{"RefusedBeforeHelp", {"--help", "--helpx"}, "",
                 "Error: unknown option --helpx\n", -1},
        LongCase{"WithTheValueInTheNextArgument", {"-n", "--report", "/tmp/x"}, "",
                 "Error: option --report needs =FILE\n", -1},
        LongCase{"TraceWithoutValue", {"-n", "--visa-trace"}, "",
                 "Error: option --visa-trace needs =FILE\n", -1},
        LongCase{"LibraryWithoutValue", {"-n", "--visa-library"}, "",
                 "Error: option --visa-library needs =PATH\n", -1},
        // The program takes no operands: "--" marks nothing and is refused.
        LongCase{"DoubleDashAlone", {"-n", "--", "-f"}, "", "Error: unknown option --\n", -1},
        LongCase{"AfterAnOperand", {"-n", "update", "--reprot=x"}, "",
                 "Error: unknown option --reprot=x\n", -1},
        LongCase{"TracePathShownEscaped", {"-n", "--visa-trace=/nonexistent/t\x1b"}, "",
                 std::string("Error: cannot write the VISA trace /nonexistent/t\\x1b: ") +
                     test_system::controlCharacterPathError() + "\n",
                 -1},
        LongCase{"ReportPathShownEscaped", {"-n", "--report=/nonexistent/r\x1b"}, "",
                 std::string("Error: cannot write the report /nonexistent/r\\x1b: ") +
                     test_system::controlCharacterPathError() + "\n",
                 -1},
        LongCase{"ShownEscaped", {"--\x1b[2J\xc3\xa9"}, "",
                 "Error: unknown option --\\x1b[2J\\xc3\\xa9\n", -1},
        // A long option written the Windows way or with one dash would be read
        // letter by letter: "/list /n" as unknown letters and an update.
        LongCase{"SlashList", {"/list", "/n"}, "",
                 "Error: unknown option /list; the long option is --list\n", -1},
        LongCase{"DashList", {"-list", "-n"}, "",
                 "Error: unknown option -list; the long option is --list\n", -1},
        LongCase{"SlashHelp", {"/help"}, "",
                 "Error: unknown option /help; the long option is --help\n", -1},
        LongCase{"DashVersion", {"-version"}, "",
                 "Error: unknown option -version; the long option is --version\n", -1},
        LongCase{"SlashReport", {"-n", "/report=C:\\r.json"}, "",
                 "Error: unknown option /report=C:\\r.json; the long option is "
                 "--report=C:\\r.json\n",
                 -1},
        LongCase{"DashReportWithoutValue", {"-n", "-report"}, "",
                 "Error: unknown option -report; the long option is --report\n", -1},
        LongCase{"SlashTrace", {"-q", "/visa-trace=t.txt"}, "",
                 "Error: unknown option /visa-trace=t.txt; the long option is "
                 "--visa-trace=t.txt\n",
                 -1},
        LongCase{"DashLibraryAfterValidOptions", {"-n", "-f", "-visa-library=v.dll"}, "",
                 "Error: unknown option -visa-library=v.dll; the long option is "
                 "--visa-library=v.dll\n",
                 -1},
        LongCase{"WrongPrefixShownEscaped", {"/report=\x1b"}, "",
                 "Error: unknown option /report=\\x1b; the long option is --report=\\x1b\n",
                 -1}),
    [](const auto& info) { return info.param.name; });

// takeLongOptions knows nothing of short-option values: "--version" is taken even though it
// follows -L, which would read it as its value. Of 7 arguments the two long ones are taken,
// leaving 5; "-h" is not --help, so help stays 0. rest gets a terminating nullptr after the kept
// arguments, so it needs one slot more than argc.
TEST(LongOptions, OnlyTheExactSpellingsAreTakenAndTheRestKeepsItsOrder) {
  const char* argv[] = {"q7", "-n", "--visa-library=/opt/libvisa.so", "-h", "-L",
                        "--version", "/S", nullptr};
  LongOptions options;
  const char* rest[8];
  int32_t count = takeLongOptions(7, argv, &options, rest);
  EXPECT_EQ(options.help, 0);
  EXPECT_EQ(options.version, 1);
  EXPECT_STREQ(options.visaLibrary, "/opt/libvisa.so");
  EXPECT_EQ(options.unknown, nullptr);
  ASSERT_EQ(count, 5);
  EXPECT_EQ(std::vector<std::string>(rest, rest + count),
            (std::vector<std::string>{"q7", "-n", "-h", "-L", "/S"}));
  EXPECT_EQ(rest[count], nullptr);
}

// A misspelling is recorded in unknown and is also dropped from rest: rest keeps 3 of the 5
// arguments. --list is taken even though it follows -V and its value.
TEST(LongOptions, ListIsTakenWhereverItStands) {
  const char* argv[] = {"q7", "-V", "VXI1", "--list", "--lis", nullptr};
  LongOptions options;
  const char* rest[6];
  int32_t count = takeLongOptions(5, argv, &options, rest);
  EXPECT_EQ(options.list, 1);
  EXPECT_STREQ(options.unknown, "--lis");  // only the exact spelling
  EXPECT_EQ(std::vector<std::string>(rest, rest + count),
            (std::vector<std::string>{"q7", "-V", "VXI1"}));
}

// Only whole words that spell a long option are refused; letters keep their
// reading, combined or not, and a word that merely begins like one is the
// letters it is.
TEST(LongOptions, ShortOptionsThatResembleLongOnesAreNotRefused) {
  // Each of these is a short option, a group of letters, or a word that only begins like a long
  // option. It must come back unchanged at rest[1], with a count of 2 and no wrongPrefix recorded.
  for (const char* argument : {"-n", "-r", "-f", "-nr", "-rf", "-nrf", "-q", "-v", "-u", "-R",
                               "/S", "/n", "-l", "-lis", "-listx", "-helpme", "-reports",
                               "/report-x", "-visa", "/", "-"}) {
    const char* argv[] = {"q7", argument, nullptr};
    LongOptions options;
    const char* rest[3];
    EXPECT_EQ(takeLongOptions(2, argv, &options, rest), 2) << argument;
    EXPECT_EQ(options.wrongPrefix, nullptr) << argument;
    EXPECT_STREQ(rest[1], argument);
  }
  // Argument 0 is the program's name, never an option.
  const char* argv[] = {"/list", "-n", nullptr};
  LongOptions options;
  const char* rest[3];
  // The count is not checked here; only that argument 0 is never looked at as an option.
  takeLongOptions(2, argv, &options, rest);
  EXPECT_EQ(options.wrongPrefix, nullptr);
}

// "/version" and "-list" are both long options spelt the wrong way; the earlier one is kept, and
// the later one does not replace it.
TEST(LongOptions, TheFirstWrongSpellingIsTheOneNamed) {
  const char* argv[] = {"q7", "-n", "/version", "-list", nullptr};
  LongOptions options;
  const char* rest[5];
  takeLongOptions(4, argv, &options, rest);
  EXPECT_STREQ(options.wrongPrefix, "/version");
}

}  // namespace
