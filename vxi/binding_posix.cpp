// The host's VISA library on POSIX systems: dlopen, then dlsym by name.
#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "vxi/binding_loader.h"

namespace {

// Tried in this order: the name the dynamic linker resolves on its own search
// path first (LD_LIBRARY_PATH, ld.so.cache), then the SONAMEs of LibreVisa and
// NI-VISA, NI's 64-bit install paths, Keysight's IO Libraries and R&S VISA.
const char* const libraryNames[] = {
    "libvisa.so",
    "libvisa.so.0",
    "libvisa.so.7",
    "/usr/vxipnp/linux/lib64/libvisa.so",
    "/opt/ni-visa/usr/local/vxipnp/linux/lib64/libvisa.so",
    "libiovisa.so",
    "/opt/keysight/iolibs/libktvisa32.so",
    "librsvisa.so",
    "/usr/lib64/librsvisa.so",
    nullptr,
};

// A candidate that simply is not installed is no news; any other failure (a
// missing dependency, a file that is no library, the one library the operator
// named) is what the operator needs to read.
bool simplyAbsent(const char* name, bool named, const char* error) {
  if (named) return false;
  if (std::strchr(name, '/') != nullptr) {
    struct stat info;
    return stat(name, &info) != 0;
  }
  size_t length = std::strlen(name);
  static const char notFound[] = ": cannot open shared object file";
  return std::strncmp(error, name, length) == 0 &&
         std::strncmp(error + length, notFound, sizeof notFound - 1) == 0;
}

template <typename Function>
void bindSymbol(void* handle, Function& slot, const char* symbol) {
  slot = reinterpret_cast<Function>(dlsym(handle, symbol));
}

}  // namespace

const char* const* loaderLibraryNames() { return libraryNames; }

void* loaderOpen(const char* name, bool named, VisaFunctions* functions, char* problem,
                 size_t problemSize) {
  void* handle = dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* error = dlerror();
    if (error == nullptr) error = "cannot be loaded";
    if (simplyAbsent(name, named, error)) return nullptr;
    // The loader's text names the file itself, or the dependency it lacks.
    if (std::strncmp(error, name, std::strlen(name)) == 0)
      snprintf(problem, problemSize, "%s", error);
    else
      snprintf(problem, problemSize, "%s: %s", name, error);
    return nullptr;
  }
  VisaFunctions& f = *functions;
#define VISA_BIND(result, name, ordinal, parameters, arguments) bindSymbol(handle, f.name, #name);
  VISA_FUNCTIONS(VISA_BIND)
#undef VISA_BIND
  return handle;
}

void loaderClose(void* handle) { dlclose(handle); }
