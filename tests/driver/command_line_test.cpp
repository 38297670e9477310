// Whole runs of the program's entry up to the update session: options, what
// they print, the prompts, the closing prompt and the exit status, compared
// byte for byte, and the settings the session is handed.
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "driver/dialogue.h"
#include "tests/driver/program_run.h"

namespace {

using Settings = std::function<void(UpdateOptions&)>;
// Changes nothing, so the expected settings stay those of a default-constructed UpdateOptions. It
// is used for a run that reaches the session with every default in place.
const Settings DEFAULTS = [](UpdateOptions&) {};

// Describes one whole run: the arguments and standard input it is given, and the standard output,
// standard error and exit status expected, each compared byte for byte. A session that is present
// means the run must have handed its options on, and it lists only the fields that differ from the
// defaults.
struct TranscriptCase {
  std::string name;
  std::vector<std::string> arguments;
  std::string input;
  std::string out;
  std::string err;
  int32_t status;
  std::optional<Settings> session;  // changes from the defaults; none: no session
  // The value the stub session returns. SessionStatusIsTheExitStatus checks that it becomes the
  // run's own exit status, as -7 does there.
  int32_t sessionStatus = 0;
};

// Builds the expected output of the two device prompts: each shows its default in brackets, then
// the answer as echoed and a line end, with a blank line after both. For example,
// devicePrompts("VXI0","VXI0","128","128") gives "Enter interface [VXI0]: VXI0\nEnter device
// address [128]: 128\n\n".
std::string devicePrompts(const std::string& interfaceShown, const std::string& interfaceEcho,
                          const std::string& addressShown, const std::string& addressEcho) {
  return "Enter interface [" + interfaceShown + "]: " + interfaceEcho + "\n" +
         "Enter device address [" + addressShown + "]: " + addressEcho + "\n\n";
}

// On the LAN path the second prompt asks for an IP address and shows a format hint instead of a
// bracketed default.
std::string lanPrompts(const std::string& interfaceShown, const std::string& interfaceEcho,
                       const std::string& ipEcho) {
  return "Enter interface [" + interfaceShown + "]: " + interfaceEcho + "\n" +
         "Enter IP address (ddd.ddd.ddd.ddd): " + ipEcho + "\n\n";
}

// Built from the same program name the session is expected to receive, so the usage stops and the
// session check agree.
const std::string USAGE = usageText("q7340romupdate");
const std::string SEGMENT_ERROR = "Error: invalid specified rom segment, -S, must be 0 thru 4\n";
// Pressing Enter at both prompts keeps VXI0 and 128, and these defaults are echoed as if they had
// been typed.
const std::string DEFAULT_PROMPTS = devicePrompts("VXI0", "VXI0", "128", "128");
// 47 characters are the longest interface name accepted and 48 are refused; LONG_255 and LONG_256
// mark the same limit for an IP address.
const std::string LONG_47(47, 'A');
const std::string LONG_48(48, 'A');
const std::string LONG_255(255, 'i');
const std::string LONG_256(256, 'i');

// The interface and IP address are character arrays, so they are compared by content with STREQ.
// EXPECT is used rather than ASSERT so that every field that differs is reported in a single run.
void expectSameSettings(const UpdateOptions& actual, const UpdateOptions& expected) {
  EXPECT_STREQ(actual.vxiInterface, expected.vxiInterface);
  EXPECT_STREQ(actual.ipAddress, expected.ipAddress);
  EXPECT_EQ(actual.logicalAddress, expected.logicalAddress);
  EXPECT_EQ(actual.segment, expected.segment);
  EXPECT_EQ(actual.lanboot, expected.lanboot);
  EXPECT_EQ(actual.dumpSegment, expected.dumpSegment);
  EXPECT_EQ(actual.force, expected.force);
  EXPECT_EQ(actual.nonInteractive, expected.nonInteractive);
  EXPECT_EQ(actual.quiet, expected.quiet);
  EXPECT_EQ(actual.revisionOnly, expected.revisionOnly);
  EXPECT_EQ(actual.reboot, expected.reboot);
  EXPECT_EQ(actual.showVersion, expected.showVersion);
  EXPECT_EQ(actual.usageShown, expected.usageShown);
}

class Transcript : public testing::TestWithParam<TranscriptCase> {};

TEST_P(Transcript, MatchesByteForByte) {
  const TranscriptCase& c = GetParam();
  int32_t sessionStatus = c.sessionStatus;
  // The stub session reads no input and only returns the case's status, so any prompts in the
  // output come from the program's entry alone.
  ProgramRun run = runProgram(c.arguments, c.input, [sessionStatus](UpdateOptions*) {
    return sessionStatus;
  });
  EXPECT_EQ(run.out, c.out);
  EXPECT_EQ(run.err, c.err);
  EXPECT_EQ(run.status, c.status);
  // ASSERT stops the test here when session presence differs, because the dereference of
  // run.session below would otherwise be invalid.
  ASSERT_EQ(run.session.has_value(), c.session.has_value());
  if (c.session) {
    // The expected settings start from the defaults and the case's function applies only its own
    // changes.
    UpdateOptions expected;
    (*c.session)(expected);
    expectSameSettings(*run.session, expected);
    EXPECT_EQ(run.sessionProgramName, "q7340romupdate");
  }
}

// gtest prints a failing parameter with this, giving the case's name rather than a dump of its
// bytes.
void PrintTo(const TranscriptCase& c, std::ostream* os) { *os << c.name; }

// The gtest test names come from each case's name field, so names must be unique within an
// instantiation and made of letters and digits only.
std::string caseName(const testing::TestParamInfo<TranscriptCase>& info) {
  return info.param.name;
}

// Usage, version and -S, the stops before anything is connected.
INSTANTIATE_TEST_SUITE_P(
    Stops, Transcript,
    testing::Values(
        TranscriptCase{"Usage", {"-u"}, "\n", CLOSING_PROMPT, USAGE, 0, std::nullopt},
        // The usage stop comes before -S is looked at and before -q makes the run
        // non-interactive.
        TranscriptCase{"UsageBeforeBadSegmentAndQuiet", {"-q", "-u", "-S", "5"}, "\n",
                       CLOSING_PROMPT, USAGE, 0, std::nullopt},
        TranscriptCase{"QuestionMarkNonInteractive", {"-n", "-?"}, "", "", USAGE, 0,
                       std::nullopt},
        TranscriptCase{"UsagePrintedAsOftenAsAsked", {"-u", "-n", "/u"}, "", "", USAGE + USAGE,
                       0, std::nullopt},
        TranscriptCase{"QuietVersion", {"-q", "-v"}, "", VERSION_LINE, "", 0, std::nullopt},
        TranscriptCase{"Version", {"-v"}, "\n", VERSION_LINE + UPDATE_REVISIONS + CLOSING_PROMPT,
                       "", 0, std::nullopt},
        TranscriptCase{"VersionThenBadSegment", {"-v", "-n", "-S7"}, "", VERSION_LINE,
                       SEGMENT_ERROR, -1, std::nullopt},
        TranscriptCase{"SegmentFive", {"-S", "5", "-n"}, "", "", SEGMENT_ERROR, -1, std::nullopt},
        TranscriptCase{"SegmentMinusTwo", {"-S", "-2"}, "\n", CLOSING_PROMPT, SEGMENT_ERROR, -1,
                       std::nullopt},
        TranscriptCase{"QuietBadSegment", {"-q", "-S100"}, "", "", SEGMENT_ERROR, -1,
                       std::nullopt},
        // -v connects nothing, so the address and the interface are not looked at.
        TranscriptCase{"VersionBeforeAddressChecks", {"-v", "-L", "abc", "-V", LONG_48}, "\n",
                       VERSION_LINE + UPDATE_REVISIONS + CLOSING_PROMPT, "", 0, std::nullopt}),
    caseName);

// A -S value is a whole decimal number or nothing at all: a word, an empty
// value or trailing letters are refused, never read as segment 0 or 4.
INSTANTIATE_TEST_SUITE_P(
    SegmentValues, Transcript,
    testing::Values(
        TranscriptCase{"Word", {"-n", "-S", "abc"}, "", "", SEGMENT_ERROR, -1, std::nullopt},
        TranscriptCase{"Empty", {"-n", "-f", "-S", ""}, "", "", SEGMENT_ERROR, -1, std::nullopt},
        TranscriptCase{"TrailingLetter", {"-n", "-S", "4x"}, "", "", SEGMENT_ERROR, -1,
                       std::nullopt},
        TranscriptCase{"Blanks", {"-n", "-S", "  "}, "", "", SEGMENT_ERROR, -1, std::nullopt},
        TranscriptCase{"Huge", {"-n", "-S", "4294967297"}, "", "", SEGMENT_ERROR, -1,
                       std::nullopt},
        TranscriptCase{"RefusedThenReplaced", {"-n", "-S", "x", "-S", "2"}, "", UPDATE_REVISIONS,
                       "", 0,
                       [](UpdateOptions& o) {
                         // The refused "-S x" neither stops the run nor prints an error once "-S
                         // 2" replaces it.
                         o.segment = 2;
                         o.nonInteractive = 1;
                       }},
        TranscriptCase{"MinusOneIsEverySegment", {"-n", "-S", "3", "-S-1"}, "", UPDATE_REVISIONS,
                       "", 0, [](UpdateOptions& o) { o.nonInteractive = 1; }}),
    caseName);

// An option that takes a value and stands last without one is refused before
// anything is opened (it used to be dropped: -L last updated the module at 128).
INSTANTIATE_TEST_SUITE_P(
    MissingValues, Transcript,
    testing::Values(
        TranscriptCase{"Segment", {"-n", "-S"}, "", "", "Error: option -S needs a value\n", -1,
                       std::nullopt},
        TranscriptCase{"Address", {"-n", "-L"}, "", "", "Error: option -L needs a value\n", -1,
                       std::nullopt},
        TranscriptCase{"Interface", {"-V"}, "\n", CLOSING_PROMPT,
                       "Error: option -V needs a value\n", -1, std::nullopt},
        TranscriptCase{"LanAddress", {"-n", "/I"}, "", "", "Error: option -I needs a value\n",
                       -1, std::nullopt},
        TranscriptCase{"Dump", {"-n", "-d"}, "", "", "Error: option -d needs a value\n", -1,
                       std::nullopt},
        // -d keeps its reading: leading digits, 0 when there are none.
        TranscriptCase{"DumpKeepsItsReading", {"-n", "-d", "2x"}, "", UPDATE_REVISIONS, "", 0,
                       [](UpdateOptions& o) {
                         // -d reads the leading digits of "2x" as 2, where -S refuses "4x".
                         o.dumpSegment = 2;
                         o.nonInteractive = 1;
                       }},
        TranscriptCase{"UsageStillComesFirst", {"-n", "-u", "-S"}, "", "", USAGE, 0,
                       std::nullopt}),
    caseName);

// What the options hand to the session.
INSTANTIATE_TEST_SUITE_P(
    Options, Transcript,
    testing::Values(
        TranscriptCase{"SegmentNinetyNineMeansLanboot", {"-S", "99", "-n"}, "", UPDATE_REVISIONS,
                       "", 0,
                       [](UpdateOptions& o) {
                         // Segment 99 selects lanboot and leaves segment at its default value.
                         o.lanboot = 1;
                         o.nonInteractive = 1;
                       }},
        TranscriptCase{"SegmentWithBlanksTaken", {"-n", "-S", " 3 "}, "", UPDATE_REVISIONS, "",
                       0,
                       [](UpdateOptions& o) {
                         // Blanks around a number are accepted, so " 3 " becomes 3, while a value
                         // made only of blanks is refused.
                         o.segment = 3;
                         o.nonInteractive = 1;
                       }},
        TranscriptCase{"SegmentSeparatorsAndLaterWins", {"-n", "-S=3", "-S:2"}, "",
                       UPDATE_REVISIONS, "", 0,
                       [](UpdateOptions& o) {
                         // "=" or ":" may stand between the letter and the value; the later -S, 2,
                         // replaces the earlier 3.
                         o.segment = 2;
                         o.nonInteractive = 1;
                       }},
        TranscriptCase{"OnlyFirstLetterCounts", {"-fq", "-n"}, "", UPDATE_REVISIONS, "", 0,
                       [](UpdateOptions& o) {
                         // Only the f of "-fq" is read, so quiet stays 0 and the output still
                         // shows the revision table.
                         o.force = 1;
                         o.nonInteractive = 1;
                       }},
        TranscriptCase{"SlashOptions", {"/f", "/n", "/S", "1"}, "", UPDATE_REVISIONS, "", 0,
                       [](UpdateOptions& o) {
                         // "/" introduces an option just as "-" does, and "/S" takes its value
                         // from the next argument.
                         o.force = 1;
                         o.nonInteractive = 1;
                         o.segment = 1;
                       }},
        TranscriptCase{"NonOptionStopsParsing", {"-n", "update", "-f", "-q"}, "",
                       UPDATE_REVISIONS, "", 0,
                       [](UpdateOptions& o) { o.nonInteractive = 1; }},
        TranscriptCase{"UnknownLettersAndLoneDashIgnored", {"-x", "-", "-n", "-Z"}, "",
                       UPDATE_REVISIONS, "", 0,
                       [](UpdateOptions& o) { o.nonInteractive = 1; }},
        TranscriptCase{"QuietIsNonInteractiveAndSilent", {"-q"}, "", "", "", 0,
                       [](UpdateOptions& o) {
                         // -q alone turns both fields on; nothing is printed, not even the
                         // revision table.
                         o.quiet = 1;
                         o.nonInteractive = 1;
                       }},
        TranscriptCase{"RebootShowsNoTable", {"-R", "-n", "-L", "12"}, "", "", "", 0,
                       [](UpdateOptions& o) {
                         // With -R the output is empty, without the revision table, and the
                         // address 12 is still handed on.
                         o.reboot = 1;
                         o.nonInteractive = 1;
                         o.logicalAddress = 12;
                       }},
        TranscriptCase{"DumpSegment", {"-d", "3", "-n"}, "", UPDATE_REVISIONS, "", 0,
                       [](UpdateOptions& o) {
                         o.dumpSegment = 3;
                         o.nonInteractive = 1;
                       }},
        TranscriptCase{"RevisionOnlyOverridesQuietAndStaysInteractive", {"-r", "-q"},
                       "\n\n\n", UPDATE_REVISIONS + DEFAULT_PROMPTS + CLOSING_PROMPT, "", 0,
                       [](UpdateOptions& o) { o.revisionOnly = 1; }},
        TranscriptCase{"LanAddressAskedInsteadOfDevice", {"-I", "10.0.0.1"}, "\n\n\n",
                       UPDATE_REVISIONS + lanPrompts("IP", "IP", "10.0.0.1") + CLOSING_PROMPT,
                       "", 0,
                       [](UpdateOptions& o) {
                         // -I makes the interface "IP", which sends the prompts down the LAN path
                         // with the given address shown as the answer.
                         std::strcpy(o.vxiInterface, "IP");
                         std::strcpy(o.ipAddress, "10.0.0.1");
                       }},
        TranscriptCase{"InterfaceAfterLanTakesTheRunOffIt", {"-I", "10.0.0.1", "-V", "VXI2"},
                       "\n\n\n",
                       UPDATE_REVISIONS + devicePrompts("VXI2", "VXI2", "128", "128") +
                           CLOSING_PROMPT,
                       "", 0,
                       [](UpdateOptions& o) {
                         // The later -V replaces the interface, but the IP address set by -I is
                         // still handed on.
                         std::strcpy(o.vxiInterface, "VXI2");
                         std::strcpy(o.ipAddress, "10.0.0.1");
                       }},
        TranscriptCase{"SessionStatusIsTheExitStatus", {"-n"}, "", UPDATE_REVISIONS, "", -7,
                       [](UpdateOptions& o) { o.nonInteractive = 1; }, -7}),
    caseName);

// The prompts: what is taken, what is kept and what is echoed.
INSTANTIATE_TEST_SUITE_P(
    Prompts, Transcript,
    testing::Values(
        TranscriptCase{"EnterKeepsTheDefaults", {}, "\n\n\n",
                       UPDATE_REVISIONS + DEFAULT_PROMPTS + CLOSING_PROMPT, "", 0, DEFAULTS},
        TranscriptCase{"TypedValues", {"-V", "VXI1", "-L", "3"}, "VXI7\n200\n\n",
                       UPDATE_REVISIONS + devicePrompts("VXI1", "VXI7", "3", "200") +
                           CLOSING_PROMPT,
                       "", 0,
                       [](UpdateOptions& o) {
                         // Typed answers replace the option values shown in brackets: VXI7 over
                         // VXI1, and 200 over 3.
                         std::strcpy(o.vxiInterface, "VXI7");
                         o.logicalAddress = 200;
                       }},
        // One character and its line end is a line that counts.
        TranscriptCase{"OneCharacterTaken", {}, "X\n0\n\n",
                       UPDATE_REVISIONS + devicePrompts("VXI0", "X", "128", "0") + CLOSING_PROMPT,
                       "", 0,
                       [](UpdateOptions& o) {
                         // Address 0 is accepted when it is typed.
                         std::strcpy(o.vxiInterface, "X");
                         o.logicalAddress = 0;
                       }},
        TranscriptCase{"EndOfInputKeepsValuesAndEndsTheRun", {"-L", "5"}, "",
                       UPDATE_REVISIONS + devicePrompts("VXI0", "VXI0", "5", "5") +
                           CLOSING_PROMPT,
                       "", 0, [](UpdateOptions& o) { o.logicalAddress = 5; }},
        TranscriptCase{"InterfaceBeginningWithIpIsLan", {}, "IPX\n192.168.1.2\n\n",
                       UPDATE_REVISIONS + lanPrompts("VXI0", "IPX", "192.168.1.2") +
                           CLOSING_PROMPT,
                       "", 0,
                       [](UpdateOptions& o) {
                         // "IPX" begins with IP, so the second prompt asks for an IP address
                         // rather than a device address.
                         std::strcpy(o.vxiInterface, "IPX");
                         std::strcpy(o.ipAddress, "192.168.1.2");
                       }},
        // 47 characters fill the read; the last of them stands where the line end
        // would, so 46 are taken. The rest of that line is dropped with it: the
        // next prompt reads a line of its own.
        TranscriptCase{"LongInterfaceLineEndIsDropped", {}, LONG_47 + "\n7\n\n",
                       UPDATE_REVISIONS +
                           devicePrompts("VXI0", std::string(46, 'A'), "128", "7") +
                           CLOSING_PROMPT,
                       "", 0,
                       [](UpdateOptions& o) {
                         std::strcpy(o.vxiInterface, std::string(46, 'A').c_str());
                         o.logicalAddress = 7;
                       }},
        TranscriptCase{"LongInterfaceRestIsDropped", {}, LONG_47 + "9\n\n\n",
                       UPDATE_REVISIONS +
                           devicePrompts("VXI0", std::string(46, 'A'), "128", "128") +
                           CLOSING_PROMPT,
                       "", 0,
                       [](UpdateOptions& o) { std::strcpy(o.vxiInterface, std::string(46, 'A').c_str()); }},
        // The end of input cuts an answer short of its line end: it is kept whole.
        TranscriptCase{"AddressWithoutLineEndKeptWhole", {}, "VXI0\n129",
                       UPDATE_REVISIONS + devicePrompts("VXI0", "VXI0", "128", "129") +
                           CLOSING_PROMPT,
                       "", 0, [](UpdateOptions& o) { o.logicalAddress = 129; }},
        TranscriptCase{"OneDigitWithoutLineEndKept", {}, "\n7",
                       UPDATE_REVISIONS + devicePrompts("VXI0", "VXI0", "128", "7") +
                           CLOSING_PROMPT,
                       "", 0, [](UpdateOptions& o) { o.logicalAddress = 7; }},
        TranscriptCase{"InterfaceWithoutLineEndKeptWhole", {}, "VXI1",
                       UPDATE_REVISIONS + devicePrompts("VXI0", "VXI1", "128", "128") +
                           CLOSING_PROMPT,
                       "", 0, [](UpdateOptions& o) { std::strcpy(o.vxiInterface, "VXI1"); }},
        TranscriptCase{"VeryLongAddressLineIsOneAnswer", {}, "\n" + std::string(300, '1') + "\n5\n",
                       UPDATE_REVISIONS + "Enter interface [VXI0]: VXI0\n"
                                          "Enter device address [128]: " + std::string(254, '1') +
                           "\n" + CLOSING_PROMPT,
                       "Error: invalid logical address " + std::string(254, '1') +
                           ", must be 0 thru 255\n",
                       -1, std::nullopt}),
    caseName);

// Values no field or module could take are refused before anything is opened.
INSTANTIATE_TEST_SUITE_P(
    Refusals, Transcript,
    testing::Values(
        TranscriptCase{"InterfaceTooLong", {"-n", "-V", LONG_48}, "", "",
                       "Error: interface name longer than 47 characters\n", -1, std::nullopt},
        TranscriptCase{"InterfaceLongestTaken", {"-n", "-V", LONG_47}, "", UPDATE_REVISIONS, "", 0,
                       [](UpdateOptions& o) {
                         // Exactly 47 characters are accepted and copied whole.
                         std::strcpy(o.vxiInterface, LONG_47.c_str());
                         o.nonInteractive = 1;
                       }},
        TranscriptCase{"InterfaceTooLongReplacedByLaterOne", {"-n", "-V", LONG_48, "-V", "VXI3"},
                       "", UPDATE_REVISIONS, "", 0,
                       [](UpdateOptions& o) {
                         std::strcpy(o.vxiInterface, "VXI3");
                         o.nonInteractive = 1;
                       }},
        TranscriptCase{"IpAddressTooLong", {"-I", LONG_256}, "\n", CLOSING_PROMPT,
                       "Error: IP address longer than 255 characters\n", -1, std::nullopt},
        // -V takes the run off the LAN path, where nothing reads the address.
        TranscriptCase{"IpAddressTooLongThenInterface", {"-n", "-I", LONG_256, "-V", "VXI1"}, "",
                       UPDATE_REVISIONS, "", 0,
                       [](UpdateOptions& o) {
                         std::strcpy(o.vxiInterface, "VXI1");
                         o.nonInteractive = 1;
                       }},
        TranscriptCase{"IpAddressLongestTaken", {"-n", "-I", LONG_255}, "", UPDATE_REVISIONS, "",
                       0,
                       [](UpdateOptions& o) {
                         // -I alone sets the interface to "IP"; with -n no prompt is shown, so all
                         // 255 characters are handed on.
                         std::strcpy(o.vxiInterface, "IP");
                         std::strcpy(o.ipAddress, LONG_255.c_str());
                         o.nonInteractive = 1;
                       }},
        TranscriptCase{"UsageStopComesFirst", {"-n", "-u", "-V", LONG_48, "-L", "999"}, "", "",
                       USAGE, 0, std::nullopt},
        TranscriptCase{"AddressAboveRange", {"-n", "-L", "256"}, "", "",
                       "Error: invalid logical address 256, must be 0 thru 255\n", -1,
                       std::nullopt},
        TranscriptCase{"AddressBelowRange", {"-L-1"}, "\n", CLOSING_PROMPT,
                       "Error: invalid logical address -1, must be 0 thru 255\n", -1,
                       std::nullopt},
        // 2^32 + 128 must not wrap around to the default address, nor be shown clamped.
        TranscriptCase{"AddressDoesNotWrap", {"-n", "-L", "4294967424"}, "", "",
                       "Error: invalid logical address 4294967424, must be 0 thru 255\n", -1,
                       std::nullopt},
        // Text that is no number is refused as typed, never read as address 0
        // (the slot-0 controller); blanks around a number do not count.
        TranscriptCase{"AddressNotANumber", {"-n", "-L", "abc"}, "", "",
                       "Error: invalid logical address abc, must be 0 thru 255\n", -1,
                       std::nullopt},
        TranscriptCase{"AddressWithTrailingLetters", {"-n", "-L", "12x"}, "", "",
                       "Error: invalid logical address 12x, must be 0 thru 255\n", -1,
                       std::nullopt},
        TranscriptCase{"AddressEmpty", {"-n", "-L", ""}, "", "",
                       "Error: invalid logical address , must be 0 thru 255\n", -1,
                       std::nullopt},
        TranscriptCase{"AddressWithBlanksTaken", {"-n", "-L", " 64 "}, "", UPDATE_REVISIONS, "",
                       0,
                       [](UpdateOptions& o) {
                         // " 64 " is read as 64; blanks around the number are ignored.
                         o.logicalAddress = 64;
                         o.nonInteractive = 1;
                       }},
        TranscriptCase{"RefusedAddressReplacedByLaterOne", {"-n", "-L", "abc", "-L", "7"}, "",
                       UPDATE_REVISIONS, "", 0,
                       [](UpdateOptions& o) {
                         // A refused -L does not end the run once a later valid -L replaces it.
                         o.logicalAddress = 7;
                         o.nonInteractive = 1;
                       }},
        TranscriptCase{"TypedAddressNotANumberRefusedAsTyped", {}, "\nl28\n\n",
                       UPDATE_REVISIONS + "Enter interface [VXI0]: VXI0\n"
                                          "Enter device address [128]: l28\n" + CLOSING_PROMPT,
                       "Error: invalid logical address l28, must be 0 thru 255\n", -1,
                       std::nullopt},
        TranscriptCase{"AddressLimitsTaken", {"-n", "-L", "255"}, "", UPDATE_REVISIONS, "", 0,
                       [](UpdateOptions& o) {
                         // 255 is the top of the accepted range, and it is taken.
                         o.logicalAddress = 255;
                         o.nonInteractive = 1;
                       }},
        // What is echoed into the error line cannot drive the terminal.
        TranscriptCase{"TypedAddressEscapedInTheErrorLine", {}, "\n\x1b[2J\xff" "1\n\n",
                       UPDATE_REVISIONS + "Enter interface [VXI0]: VXI0\n"
                                          "Enter device address [128]: \x1b[2J\xff" "1\n" +
                           CLOSING_PROMPT,
                       "Error: invalid logical address \\x1b[2J\\xff1, must be 0 thru 255\n", -1,
                       std::nullopt},
        TranscriptCase{"AddressOptionEscapedInTheErrorLine", {"-n", "-L", "1\t2"}, "", "",
                       "Error: invalid logical address 1\\x092, must be 0 thru 255\n", -1,
                       std::nullopt},
        TranscriptCase{"TypedAddressRefusedAfterItsEcho", {}, "\n256\n\n",
                       UPDATE_REVISIONS + "Enter interface [VXI0]: VXI0\n"
                                          "Enter device address [128]: 256\n" + CLOSING_PROMPT,
                       "Error: invalid logical address 256, must be 0 thru 255\n", -1,
                       std::nullopt}),
    caseName);

// Every argument is parsed, however many: an option after the 1024th counts.
TEST(ManyArguments, AreAllParsed) {
  // 1030 ignored "-x" arguments push "-S 5" past the 1024th position; refusing it shows that the
  // last arguments were still parsed.
  std::vector<std::string> arguments{"-n"};
  for (int i = 0; i < 1030; ++i) arguments.push_back("-x");
  arguments.insert(arguments.end(), {"-S", "5"});
  ProgramRun refused = runProgram(arguments, "");
  EXPECT_EQ(refused.err, SEGMENT_ERROR);
  EXPECT_EQ(refused.status, -1);
  EXPECT_FALSE(refused.session.has_value());

  // The same arguments with a valid segment must reach the session with segment 1.
  arguments.back() = "1";
  ProgramRun one = runProgram(arguments, "");
  ASSERT_TRUE(one.session.has_value());
  EXPECT_EQ(one.session->segment, 1);
}

TEST(ProgramName, IsArgumentZeroAfterItsLastSlashOnly) {
  // Only "/" separates the name: "./build/q7" is shown as "q7", while the backslash path is shown
  // whole.
  EXPECT_EQ(runProgramNamed("./build/q7", {"-u", "-n"}, "").err, usageText("q7"));
  EXPECT_EQ(runProgramNamed("C:\\vxi\\q7.exe", {"-u", "-n"}, "").err,
            usageText("C:\\vxi\\q7.exe"));
}

// The session reads its answers from the same input, after the prompts.
TEST(Session, AsksItsQuestionsAfterThePrompts) {
  // Starts at -1 so the test can tell that the question was actually asked and answered.
  int32_t answer = -1;
  // Two line ends keep the defaults at both prompts, "y" answers the session's question, the next
  // line end answers the closing prompt, and "left" should remain unread.
  ProgramRun run = runProgram({"-V", "VXI5"}, "\n\ny\n\nleft", [&answer](UpdateOptions*) {
    answer = askQuestion(AnswerDefault::no, "Program new ROM segments now (y/n)[n]? ");
    return 0;
  });
  EXPECT_EQ(answer, 1);
  EXPECT_EQ(run.out, UPDATE_REVISIONS + devicePrompts("VXI5", "VXI5", "128", "128") +
                         "Program new ROM segments now (y/n)[n]? " + CLOSING_PROMPT);
  // Shows that input is read only up to the closing prompt's line.
  EXPECT_EQ(run.inputLeft, "left");
}

}  // namespace
