// The program started by a process that gives it no standard handle (a
// service, a scheduler, a parent that closed its own): the update runs as it
// would with those streams on NUL, nothing it writes lands in a file it opens
// itself, and the run does not fail for want of a console.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

struct ClosedCase {
  const char* name;
  bool inputClosed;
  bool outputClosed;
  bool errorClosed;
};
void PrintTo(const ClosedCase& c, std::ostream* os) { *os << c.name; }

class ScratchDirectory {
 public:
  ScratchDirectory() {
    char base[MAX_PATH + 1];
    GetTempPathA(sizeof base, base);
    path_ = std::string(base) + "q7closed-" + std::to_string(GetCurrentProcessId()) + "-" +
            std::to_string(GetTickCount());
    CreateDirectoryA(path_.c_str(), nullptr);
  }
  ~ScratchDirectory() {
    for (const char* name : {"\\trace", "\\errors", "\\state", "\\state.lock"})
      DeleteFileA((path_ + name).c_str());
    RemoveDirectoryA(path_.c_str());
  }
  std::string file(const char* name) const { return path_ + "\\" + name; }

 private:
  std::string path_;
};

HANDLE inheritable(const std::string& path, DWORD access, DWORD creation) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                     creation, FILE_ATTRIBUTE_NORMAL, nullptr);
}

std::string contents(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// The program's exit status, or -1000 when it could not be run or did not end.
DWORD runWithHandles(const std::string& commandLine, HANDLE input, HANDLE output, HANDLE error) {
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input;
  startup.hStdOutput = output;
  startup.hStdError = error;
  PROCESS_INFORMATION process{};
  std::string line = commandLine;
  if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                      &startup, &process))
    return static_cast<DWORD>(-1000);
  DWORD status = static_cast<DWORD>(-1000);
  if (WaitForSingleObject(process.hProcess, 120000) == WAIT_OBJECT_0)
    GetExitCodeProcess(process.hProcess, &status);
  else
    TerminateProcess(process.hProcess, 1);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return status;
}

class ClosedStreams : public ::testing::TestWithParam<ClosedCase> {};

TEST_P(ClosedStreams, UpdateRunsAndItsTraceStaysATrace) {
  const ClosedCase& c = GetParam();
  ScratchDirectory scratch;
  SetEnvironmentVariableA("Q7SIM_STATE_FILE", scratch.file("state").c_str());
  SetEnvironmentVariableA("Q7SIM_MODULE", "older");
  SetEnvironmentVariableA("Q7SIM_PROGRAM_SECONDS", "0.05");
  SetEnvironmentVariableA("Q7SIM_BOOT_SECONDS", "0.2");
  SetEnvironmentVariableA("Q7SIM_DRAIN_BYTES_PER_SECOND", "50000000");

  HANDLE nul = inheritable("NUL", GENERIC_READ, OPEN_EXISTING);
  HANDLE errors = inheritable(scratch.file("errors"), GENERIC_WRITE, CREATE_ALWAYS);
  ASSERT_NE(nul, INVALID_HANDLE_VALUE);
  ASSERT_NE(errors, INVALID_HANDLE_VALUE);
  std::string commandLine = std::string("\"") + Q7_PROGRAM_FILE + "\" -f -n -S 1" +
                            " --visa-library=" + Q7_SIM_DLL +
                            " --visa-trace=" + scratch.file("trace");
  DWORD status = runWithHandles(commandLine, c.inputClosed ? nullptr : nul,
                                c.outputClosed ? nullptr : errors,
                                c.errorClosed ? nullptr : errors);
  CloseHandle(nul);
  CloseHandle(errors);

  EXPECT_EQ(status, 0u);
  // What the run said, if it could say anything: the transcript of an update,
  // never an error about its own streams.
  std::string said = contents(scratch.file("errors"));
  EXPECT_EQ(said.find("cannot write"), std::string::npos) << said;
  // Every line of the trace is one of its records, none a line of the transcript.
  std::string trace = contents(scratch.file("trace"));
  ASSERT_FALSE(trace.empty());
  std::istringstream lines(trace);
  std::string record;
  while (std::getline(lines, record)) ASSERT_EQ(record.substr(0, 1), "{") << record;
}

INSTANTIATE_TEST_SUITE_P(
    NullHandles, ClosedStreams,
    ::testing::Values(ClosedCase{"Output", false, true, false},
                      ClosedCase{"OutputAndError", false, true, true},
                      ClosedCase{"All", true, true, true}),
    [](const ::testing::TestParamInfo<ClosedCase>& info) { return std::string(info.param.name); });

}  // namespace
