// What the crate as a process of its own costs: one rehearsed forced update
// (-f -n, every segment and lanboot, about 7.1 MB of images) with the
// wrapper's module timings, run twice in one go on the real clock:
//
//   in-process  the program's entry in this process over a sim::Mainframe;
//   crate       the built program over the simulator's libvisa.so, a client
//               of a q7340-vxisim started for it.
//
// It prints each one's wall time and host CPU time (for the crate, the
// program's and the mainframe's together), and how the crate compares: its
// CPU under 1 s and its wall time within the in-process one plus 10 %.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/console.h"
#include "driver/driver.h"
#include "sim/mainframe.h"
#include "sim/visa_table.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

// The wrapper's timings (sim/q7340romupdate-sim.in): 1 s a programming
// function, 3 s a boot; the module's own drain rate.
const std::vector<std::string> SETTINGS = {"Q7SIM_MODULE=older", "Q7SIM_PROGRAM_SECONDS=1",
                                           "Q7SIM_BOOT_SECONDS=3"};

double wallSeconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

double cpuSeconds(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

struct Cost {
  double wall = 0;
  double cpu = 0;
  double mainframeCpu = 0;  // of that, the mainframe's
  int status = -1;
};

Cost inProcess() {
  sim::MainframeConfig config;
  config.module.flash = sim::module::olderModuleFlash();
  config.module.programTime = 1;
  config.module.bootTime = 3;
  sim::Mainframe mainframe(config);
  mainframe.logEnabled = false;
  sim::install(mainframe);
  consoleOut = fopen("/dev/null", "w");
  consoleErr = stderr;
  const char* argv[] = {"q7340romupdate", "-f", "-n", nullptr};
  Cost cost;
  double wall = wallSeconds(), cpu = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
  cost.status = q7340Main(3, argv);
  cost.cpu = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpu;
  cost.wall = wallSeconds() - wall;
  sim::uninstall();
  return cost;
}

std::string output(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  std::string text;
  char buffer[512];
  while (pipe != nullptr && fgets(buffer, sizeof buffer, pipe) != nullptr) text += buffer;
  if (pipe != nullptr) pclose(pipe);
  return text;
}

// User and system time of a process so far, from /proc/PID/stat.
double processCpu(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

Cost throughCrate(const fs::path& directory) {
  const std::string stateFile = (directory / "module-state").string();
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry)
    if (std::string(*entry).rfind("Q7SIM_", 0) != 0) environment.push_back(*entry);
  environment.insert(environment.end(), SETTINGS.begin(), SETTINGS.end());
  environment.push_back("Q7SIM_STATE_FILE=" + stateFile);
  environment.push_back("LD_LIBRARY_PATH=" Q7_BENCH_SIMVISA_DIR);
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string program = Q7_BENCH_PROGRAM;
  std::vector<char*> argv = {program.data(), const_cast<char*>("-f"), const_cast<char*>("-n"),
                             nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);

  Cost cost;
  double wall = wallSeconds();
  pid_t child = 0;
  if (posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) return cost;
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  cost.wall = wallSeconds() - wall;
  cost.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  cost.cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
             static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;

  const std::string crate = std::string(Q7_BENCH_SIMVISA_DIR) + "/q7340-vxisim";
  std::string status_text = output(crate + " status --state-file=" + stateFile);
  size_t at = status_text.find("mainframe: process ");
  pid_t mainframe = at == std::string::npos ? 0 : atoi(status_text.c_str() + at + 19);
  double mainframeCpu = mainframe > 0 ? processCpu(mainframe) : -1;
  output(crate + " stop --state-file=" + stateFile);
  if (mainframeCpu < 0) {
    std::fprintf(stderr, "crate_bench: the mainframe's CPU time could not be read\n");
    cost.status = -1;
  }
  cost.cpu += mainframeCpu;
  cost.mainframeCpu = mainframeCpu;
  return cost;
}

}  // namespace

int main() {
  std::string pattern = (fs::temp_directory_path() / "q7340-crate-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return 1;
  Cost crate = throughCrate(pattern);
  Cost local = inProcess();
  fs::remove_all(pattern);

  std::printf("Rehearsed forced update (-f -n), program 1 s, boot 3 s, real clock\n");
  std::printf("  in-process      wall %6.2f s   host CPU %5.3f s   exit %d\n", local.wall, local.cpu,
              local.status);
  std::printf("  crate process   wall %6.2f s   host CPU %5.3f s   exit %d  (program %.3f s, mainframe %.3f s)\n",
              crate.wall, crate.cpu, crate.status, crate.cpu - crate.mainframeCpu, crate.mainframeCpu);
  bool cpuOk = crate.cpu < 1.0;
  bool wallOk = crate.wall <= local.wall * 1.10;
  std::printf("  crate CPU under 1 s: %s; crate wall within in-process + 10 %% (%.2f s): %s\n",
              cpuOk ? "yes" : "NO", local.wall * 1.10, wallOk ? "yes" : "NO");
  return local.status == 0 && crate.status == 0 ? 0 : 1;
}
