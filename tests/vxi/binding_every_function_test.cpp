// Every function of the program's VISA list, called once through the real
// binding of the simulator's library (dlopen by name on Linux, the DLL by
// ordinal on Windows) with the program's VISA trace in front of it. The
// simulator writes the name of each function it runs to its own trace
// (Q7SIM_TRACE), so a member bound to its neighbour's function, or a trace
// wrapper calling the wrong one, shows as a name out of place.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "vxi/visa.h"
#include "vxi/visa_trace.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> listedFunctions() {
  return {
#define VISA_NAME(result, name, ordinal, parameters, arguments) #name,
      VISA_FUNCTIONS(VISA_NAME)
#undef VISA_NAME
  };
}

std::vector<std::string> readLines(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// The function each line of the simulator's trace names: "viOpen(...) = 0".
std::vector<std::string> simulatorCalls(const fs::path& path) {
  std::vector<std::string> names;
  for (const std::string& line : readLines(path)) names.push_back(line.substr(0, line.find('(')));
  return names;
}

// The function each line of the program's trace names: {"t":..,"fn":"viOpen",..}.
std::vector<std::string> programTraceCalls(const fs::path& path) {
  std::vector<std::string> names;
  for (const std::string& line : readLines(path)) {
    size_t start = line.find("\"fn\":\"");
    if (start == std::string::npos) continue;  // the header
    start += 6;
    names.push_back(line.substr(start, line.find('"', start) - start));
  }
  return names;
}

// The program's trace into a plain file of the test's.
FILE* traceFile = nullptr;
const VisaTraceSink kTraceToFile = {
    [](const char* line, size_t size) -> int32_t {
      return std::fwrite(line, 1, size, traceFile) == size ? 0 : EIO;
    },
    []() -> int32_t { return std::fclose(traceFile) == 0 ? 0 : EIO; }};

ViStatus VISA_CALL ignoreEvent(ViSession, ViEventType, ViEvent, ViAddr) { return VI_SUCCESS; }

fs::path scratchDirectory() {
  std::random_device random;
  fs::path directory = fs::temp_directory_path() /
                       ("q7-every-function-" + std::to_string(random()) + std::to_string(random()));
  fs::create_directories(directory);
  return directory;
}

TEST(BindingToSimulator, EveryFunctionLandsInTheFunctionOfItsName) {
  fs::path directory = scratchDirectory();
  fs::path simulatorTrace = directory / "simulator.txt";
  fs::path programTrace = directory / "program.txt";
#ifdef _WIN32
  _putenv_s("Q7SIM_TRACE", simulatorTrace.string().c_str());
#else
  setenv("Q7SIM_TRACE", simulatorTrace.c_str(), 1);
#endif
  ASSERT_EQ(visaUseLibrary(Q7_SIM_LIBRARY), 0);
  ASSERT_EQ(visaLoadHostLibrary(), VI_SUCCESS) << visaBindingProblem();
  traceFile = std::fopen(programTrace.string().c_str(), "wb");
  ASSERT_NE(traceFile, nullptr);
  visaTraceStart(&kTraceToFile, "test");

  const VisaFunctions& v = visa();
  ViSession rm = 0, vi = 0;
  ViAddr a16 = nullptr;
  ViFindList list = 0;
  ViUInt32 count = 0, word = 0;
  ViUInt16 half = 0;
  ViUInt8 byte = 0;
  ViChar text[256] = {};
  ViUInt16 halves[2] = {};
  ViUInt32 words[1] = {};
  ViByte message[] = {'*', 'I', 'D', 'N', '?'};
  // The slot-0 controller's ID register, inside the A16 window.
  auto slot0 = [&](int offset) { return static_cast<void*>(static_cast<char*>(a16) + 0xC000 + offset); };
  // One call per function; arguments that the simulator takes, or refuses
  // without harm: only the name of the function that ran matters here.
  const std::map<std::string, std::function<void()>> calls = {
      {"viOpenDefaultRM", [&] { v.viOpenDefaultRM(&rm); }},
      {"viOpen", [&] { v.viOpen(rm, "VXI0::MEMACC", VI_NULL, 0, &vi); }},
      {"viClose", [&] { v.viClose(0x7FFFFFF0); }},
      {"viFindRsrc", [&] { v.viFindRsrc(rm, "VXI0::?*INSTR", &list, &count, text); }},
      {"viFindNext", [&] { v.viFindNext(list, text); }},
      {"viClear", [&] { v.viClear(vi); }},
      {"viStatusDesc", [&] { v.viStatusDesc(vi, VI_ERROR_TMO, text); }},
      {"viGetAttribute", [&] { v.viGetAttribute(vi, VI_ATTR_TMO_VALUE, &word); }},
      {"viSetAttribute", [&] { v.viSetAttribute(vi, VI_ATTR_TMO_VALUE, 2000); }},
      {"viMapAddress",
       [&] { v.viMapAddress(vi, VI_A16_SPACE, 0, 0x10000, VI_FALSE, nullptr, &a16); }},
      {"viUnmapAddress", [&] { v.viUnmapAddress(vi); }},
      {"viPeek8", [&] { v.viPeek8(vi, slot0(0), &byte); }},
      {"viPeek16", [&] { v.viPeek16(vi, slot0(0), &half); }},
      {"viPeek32", [&] { v.viPeek32(vi, slot0(0), &word); }},
      {"viPoke16", [&] { v.viPoke16(vi, slot0(0x20), 0); }},
      {"viPoke32", [&] { v.viPoke32(vi, slot0(0x20), 0); }},
      {"viMoveIn16", [&] { v.viMoveIn16(vi, VI_A16_SPACE, 0xC000, 2, halves); }},
      {"viMoveIn32", [&] { v.viMoveIn32(vi, VI_A16_SPACE, 0xC000, 1, words); }},
      {"viMoveOut16", [&] { v.viMoveOut16(vi, VI_A16_SPACE, 0xC020, 2, halves); }},
      {"viMoveOut32", [&] { v.viMoveOut32(vi, VI_A16_SPACE, 0xC020, 1, words); }},
      {"viWrite", [&] { v.viWrite(vi, message, sizeof message, &count); }},
      {"viIn16", [&] { v.viIn16(vi, VI_A16_SPACE, 0xC000, &half); }},
      {"viOut16", [&] { v.viOut16(vi, VI_A16_SPACE, 0xC020, 0); }},
      {"viVxiCommandQuery", [&] { v.viVxiCommandQuery(vi, VI_VXI_CMD16_RESP16, 0xCFFF, &word); }},
      {"viInstallHandler",
       [&] { v.viInstallHandler(vi, VI_EVENT_VXI_SIGP, ignoreEvent, nullptr); }},
      {"viUninstallHandler",
       [&] { v.viUninstallHandler(vi, VI_EVENT_VXI_SIGP, ignoreEvent, nullptr); }},
      {"viEnableEvent", [&] { v.viEnableEvent(vi, VI_EVENT_VXI_SIGP, VI_HNDLR, VI_NULL); }},
      {"viDisableEvent", [&] { v.viDisableEvent(vi, VI_EVENT_VXI_SIGP, VI_HNDLR); }},
      {"viLock", [&] { v.viLock(vi, VI_EXCLUSIVE_LOCK, 0, nullptr, nullptr); }},
      {"viUnlock", [&] { v.viUnlock(vi); }},
  };

  // Each in the order of the list, so that neighbours follow one another.
  const std::vector<std::string> listed = listedFunctions();
  for (const std::string& name : listed) {
    auto call = calls.find(name);
    ASSERT_NE(call, calls.end()) << name << " is in the list but not called here";
    call->second();
  }
  EXPECT_EQ(calls.size(), listed.size());
  ASSERT_EQ(visaTraceClose(), 0);

  // The program's trace reads the library's implementation version for its
  // header once the resource manager is open.
  std::vector<std::string> reached = listed;
  reached.insert(reached.begin() + 1, "viGetAttribute");
  EXPECT_EQ(simulatorCalls(simulatorTrace), reached);
  EXPECT_EQ(programTraceCalls(programTrace), listed);
  std::error_code ignored;
  fs::remove_all(directory, ignored);
}

}  // namespace
