// The VISA function table in force, and its default provider: the host's VISA
// library, loaded on the first call through the table by the platform's
// loader (binding_loader.h) and bound function by function. No VISA SDK is
// needed to build or link.
//
// Each member of the host table is a small forwarder: it loads the library if
// that has not been tried yet, and then calls the library's function, or
// answers with a status of the binding's own when there is no library or the
// library lacks the function. The binding's viStatusDesc describes those
// statuses itself, so that the operator reads which libraries were tried, or
// which function is missing, instead of a crash.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "vxi/binding_loader.h"
#include "vxi/visa.h"
#include "vxi/visa_ordinals.h"

namespace {

constexpr size_t PROBLEMS_SIZE = 2048;

struct HostLibrary {
  bool tried;                    // the candidates were tried (once per process)
  void* handle;                  // the library, or null when none could be used
  const char* name;              // the candidate it came from
  VisaFunctions functions;       // the library's functions; null where it lacks one
  const char* missingFunction;   // the last function a call found missing
  char problems[PROBLEMS_SIZE];  // why candidates that exist could not be used
};

HostLibrary host;
const VisaFunctions* installed = nullptr;
const VisaFunctions* front = nullptr;  // a table in front of the provider (the trace), or null
// The library named by visaUseLibrary, as a copy of its own: the binding
// outlives the argument the path came from (a test or a fuzz run calls the
// entry many times in one process).
const char* onlyCandidate[] = {nullptr, nullptr};
char* namedLibrary = nullptr;

const char* const* candidates() {
  return onlyCandidate[0] != nullptr ? onlyCandidate : loaderLibraryNames();
}

// Adds "first second" to the problems, separated from earlier ones by "; ".
void noteProblem(const char* first, const char* second) {
  size_t used = std::strlen(host.problems);
  snprintf(host.problems + used, PROBLEMS_SIZE - used, "%s%s%s", used > 0 ? "; " : "", first,
           second);
}

// What the program cannot do without: a library that lacks one of these is
// refused as a whole, naming what it lacks, rather than failing halfway
// through an update. The others are bound where the library has them.
void listMissing(const VisaFunctions& f, char* missing, size_t size) {
  size_t used = 0;
  missing[0] = '\0';
#define VISA_REQUIRE(member)                                                         \
  if (f.member == nullptr && used < size)                                            \
    used += static_cast<size_t>(                                                     \
        snprintf(missing + used, size - used, "%s%s", used > 0 ? ", " : "", #member));
  VISA_REQUIRE(viOpenDefaultRM) VISA_REQUIRE(viOpen) VISA_REQUIRE(viClose)
  VISA_REQUIRE(viStatusDesc) VISA_REQUIRE(viGetAttribute) VISA_REQUIRE(viSetAttribute)
  VISA_REQUIRE(viMapAddress) VISA_REQUIRE(viPeek16) VISA_REQUIRE(viPeek32)
  VISA_REQUIRE(viPoke16) VISA_REQUIRE(viMoveIn16) VISA_REQUIRE(viMoveOut16)
#undef VISA_REQUIRE
}

bool hostLoaded() {
  if (host.tried) return host.handle != nullptr;
  host.tried = true;
  const bool named = onlyCandidate[0] != nullptr;
  for (const char* const* name = candidates(); *name != nullptr; ++name) {
    VisaFunctions functions{};
    char problem[PROBLEMS_SIZE];
    problem[0] = '\0';
    void* handle = loaderOpen(*name, named, &functions, problem, sizeof problem);
    if (handle == nullptr) {
      if (problem[0] != '\0') noteProblem(problem, "");
      continue;
    }
    char missing[512];
    listMissing(functions, missing, sizeof missing);
    if (missing[0] != '\0') {
      noteProblem(*name, (std::string(" lacks ") + missing).c_str());
      loaderClose(handle);
      continue;
    }
    host.handle = handle;
    host.name = *name;
    host.functions = functions;
    break;
  }
  return host.handle != nullptr;
}

// 0 when the library has the function; otherwise the binding's status for the call.
// The slot is read after the load, which fills it on the first call.
template <typename Function>
ViStatus available(const Function& function, const char* name) {
  if (!hostLoaded()) return VI_ERROR_LIBRARY_NFOUND;
  if (function == nullptr) {
    host.missingFunction = name;
    // A VISA without the word-serial query does not support it: the caller's
    // register-level path takes over.
    return std::strcmp(name, "viVxiCommandQuery") == 0 ? VI_ERROR_NSUP_OPER
                                                       : VI_ERROR_NIMPL_OPER;
  }
  return VI_SUCCESS;
}

// What a call answers without the function. A status function gives the
// binding's status; peeks and pokes have none: a peek reads all ones (what
// an empty bus location gives) and a poke goes nowhere.
template <typename... Parameters, typename... Arguments>
ViStatus unavailable(ViStatus(VISA_CALL*)(Parameters...), ViStatus status, Arguments...) {
  return status;
}
template <typename Value>
void unavailable(void(VISA_CALL*)(ViSession, ViAddr, Value*), ViStatus, ViSession, ViAddr,
                 Value* value) {
  if (value != nullptr) *value = static_cast<Value>(~Value{0});
}
template <typename Value>
void unavailable(void(VISA_CALL*)(ViSession, ViAddr, Value), ViStatus, ViSession, ViAddr,
                 Value) {}

// A forwarder for each function of the list: the library's function, or the
// binding's answer without it.
#define VISA_FORWARD(result, name, ordinal, parameters, arguments)                            \
  result VISA_CALL host_##name parameters {                                                  \
    ViStatus binding = available(host.functions.name, #name);                                 \
    if (binding == VI_SUCCESS) return host.functions.name arguments;                          \
    return unavailable(host.functions.name, binding VISA_MORE_ARGUMENTS arguments);           \
  }
VISA_FUNCTIONS(VISA_FORWARD)
#undef VISA_FORWARD

// Texts of the binding's own failures; everything else is the library's to describe.
ViStatus VISA_CALL describeStatus(ViObject object, ViStatus status, ViChar* description) {
  if (!hostLoaded() && status == VI_ERROR_LIBRARY_NFOUND) {
    snprintf(description, 256, "%s", visaBindingProblem());
    return VI_SUCCESS;
  }
  if (!hostLoaded()) {
    snprintf(description, 256, "no VISA library found (status 0x%08X)",
             static_cast<unsigned>(status));
    return VI_SUCCESS;
  }
  if (status == VI_ERROR_NIMPL_OPER && host.missingFunction != nullptr) {
    snprintf(description, 256, "the VISA library %s lacks the function %s", host.name,
             host.missingFunction);
    return VI_SUCCESS;
  }
  if (host.functions.viStatusDesc == nullptr) {
    snprintf(description, 256, "VISA status 0x%08X (the VISA library %s lacks viStatusDesc)",
             static_cast<unsigned>(status), host.name);
    return VI_SUCCESS;
  }
  return host_viStatusDesc(object, status, description);
}

// Every member its forwarder, by name; viStatusDesc knows the binding's own statuses.
constexpr VisaFunctions hostFunctions() {
  VisaFunctions table{};
#define VISA_FILL(result, name, ordinal, parameters, arguments) table.name = host_##name;
  VISA_FUNCTIONS(VISA_FILL)
#undef VISA_FILL
  table.viStatusDesc = describeStatus;
  return table;
}

constexpr VisaFunctions hostTable = hostFunctions();

// The list's ordinals are the standard's, as the simulator's export file has them.
#define VISA_SAME_ORDINAL(result, name, ordinal, parameters, arguments) \
  static_assert(ordinal == VISA_ORDINAL_##name, #name);
VISA_FUNCTIONS(VISA_SAME_ORDINAL)
#undef VISA_SAME_ORDINAL

}  // namespace

const VisaFunctions& visaProvider() { return installed != nullptr ? *installed : hostTable; }

const VisaFunctions& visa() { return front != nullptr ? *front : visaProvider(); }

void visaInstall(const VisaFunctions* provider) { installed = provider; }

void visaUseTable(const VisaFunctions* table) { front = table; }


const char* const* visaLibraryNames() { return loaderLibraryNames(); }

const char* visaLibraryLoaded() { return host.name; }

int32_t visaUseLibrary(const char* path) {
  if (host.tried) return 0;  // the outcome of the first load holds for the process
  char* copy = nullptr;
  if (path != nullptr) {
    size_t size = std::strlen(path) + 1;
    copy = static_cast<char*>(std::malloc(size));
    if (copy == nullptr) return -1;
    std::memcpy(copy, path, size);
  }
  std::free(namedLibrary);
  namedLibrary = copy;
  onlyCandidate[0] = namedLibrary;
  return 0;
}

ViStatus visaLoadHostLibrary() { return hostLoaded() ? VI_SUCCESS : VI_ERROR_LIBRARY_NFOUND; }

const char* visaBindingProblem() {
  static char text[PROBLEMS_SIZE + 64];
  if (!host.tried || host.handle != nullptr) return nullptr;
  if (host.problems[0] != '\0') {
    snprintf(text, sizeof text, "no usable VISA library: %s", host.problems);
    return text;
  }
  int used = snprintf(text, sizeof text, "no VISA library found; tried");
  for (const char* const* name = candidates(); *name != nullptr; ++name)
    used += snprintf(text + used, sizeof text - static_cast<size_t>(used), "%s %s",
                     name == candidates() ? "" : ",", *name);
  return text;
}
