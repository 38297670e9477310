// The host's VISA library on Windows. The standard names visa64.dll for
// 64-bit programs, and every installation also puts a VISA32.dll there that
// forwards to it; both are loaded from the system directory only, so that a
// VISA32.dll dropped into the current or the download directory is never
// taken for the installed VISA. --visa-library= loads exactly the file named.
//
// Each function is bound by the standard's export ordinal (visa_ordinals.h),
// never by name. Where the library exports the name as well, the name must
// lead to the same function: a library whose export table disagrees with the
// standard would send bus accesses to the wrong function, so it is refused.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "vxi/binding_loader.h"
#include "vxi/visa_ordinals.h"

namespace {

const char* const libraryNames[] = {"visa64.dll", "VISA32.dll", nullptr};

// Windows' own text for an error code, without its line end.
void systemMessage(DWORD code, char* text, size_t size) {
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                nullptr, code, 0, text, static_cast<DWORD>(size), nullptr);
  if (length == 0) {
    snprintf(text, size, "error %lu", static_cast<unsigned long>(code));
    return;
  }
  while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n' ||
                        text[length - 1] == ' ' || text[length - 1] == '.'))
    text[--length] = '\0';
}

bool inSystemDirectory(const char* name) {
  char path[MAX_PATH];
  UINT length = GetSystemDirectoryA(path, MAX_PATH);
  if (length == 0 || length + 1 + std::strlen(name) >= MAX_PATH) return false;
  snprintf(path + length, MAX_PATH - length, "\\%s", name);
  return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
}

// The standard's function at this ordinal, or null.
const char* standardFunctionAt(int ordinal) {
  switch (ordinal) {
#define VISA_ORDINAL_NAME(name, number) \
  case number: return #name;
    VISA_ORDINAL_TABLE(VISA_ORDINAL_NAME)
#undef VISA_ORDINAL_NAME
    default: return nullptr;
  }
}

// The ordinal under which the library's export table holds this address, or
// 0 (a forwarded export resolves into another library and has none here).
int exportOrdinalOf(HMODULE module, FARPROC address) {
  const BYTE* base = reinterpret_cast<const BYTE*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& entry = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  if (entry.VirtualAddress == 0) return 0;
  const auto* exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + entry.VirtualAddress);
  const auto* functions = reinterpret_cast<const DWORD*>(base + exports->AddressOfFunctions);
  for (DWORD i = 0; i < exports->NumberOfFunctions; ++i)
    if (functions[i] != 0 && base + functions[i] == reinterpret_cast<const BYTE*>(address))
      return static_cast<int>(exports->Base + i);
  return 0;
}

// "ordinal 266, the standard's viPoke16" and its kin.
void describeOrdinal(int ordinal, char* text, size_t size) {
  const char* standard = standardFunctionAt(ordinal);
  if (ordinal == 0)
    snprintf(text, size, "no ordinal of its own");
  else if (standard != nullptr)
    snprintf(text, size, "ordinal %d, the standard's %s", ordinal, standard);
  else
    snprintf(text, size, "ordinal %d, which the standard gives no function used here", ordinal);
}

struct Binder {
  HMODULE module;
  const char* library;
  char* problem;
  size_t problemSize;

  // Binds one function by its ordinal; false, with the problem written, when
  // the library exports its name for another function.
  template <typename Function>
  bool bind(Function& slot, const char* name, int ordinal) {
    FARPROC byOrdinal = GetProcAddress(module, MAKEINTRESOURCEA(ordinal));
    FARPROC byName = GetProcAddress(module, name);
    slot = reinterpret_cast<Function>(reinterpret_cast<void*>(byOrdinal));
    if (byName == nullptr || byName == byOrdinal) return true;
    char named[160];
    describeOrdinal(exportOrdinalOf(module, byName), named, sizeof named);
    snprintf(problem, problemSize,
             "%s exports %s as %s, while ordinal %d, the standard's %s, %s; a library whose "
             "exports disagree with the VISA standard is not used",
             library, name, named, ordinal, name,
             byOrdinal == nullptr ? "is missing" : "is another function");
    return false;
  }
};

}  // namespace

const char* const* loaderLibraryNames() { return libraryNames; }

void* loaderOpen(const char* name, bool named, VisaFunctions* functions, char* problem,
                 size_t problemSize) {
  HMODULE module = nullptr;
  if (named) {
    // Exactly this file: a name without a directory is taken in the current
    // directory, not looked for along the search path.
    char full[MAX_PATH];
    DWORD length = GetFullPathNameA(name, MAX_PATH, full, nullptr);
    if (length == 0 || length >= MAX_PATH) {
      char reason[256];
      systemMessage(length == 0 ? GetLastError() : ERROR_FILENAME_EXCED_RANGE, reason,
                    sizeof reason);
      snprintf(problem, problemSize, "%s: %s", name, reason);
      return nullptr;
    }
    module = LoadLibraryExA(full, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  } else {
    module = LoadLibraryExA(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  }
  if (module == nullptr) {
    DWORD error = GetLastError();
    if (!named && error == ERROR_MOD_NOT_FOUND && !inSystemDirectory(name)) return nullptr;
    char reason[256];
    systemMessage(error, reason, sizeof reason);
    snprintf(problem, problemSize, "%s: %s", name, reason);
    return nullptr;
  }
  Binder binder{module, name, problem, problemSize};
  VisaFunctions& f = *functions;
  bool sound = true;
#define VISA_BIND(result, name, ordinal, parameters, arguments) \
  sound = sound && binder.bind(f.name, #name, ordinal);
  VISA_FUNCTIONS(VISA_BIND)
#undef VISA_BIND
  if (sound) return module;
  FreeLibrary(module);
  return nullptr;
}

void loaderClose(void* handle) { FreeLibrary(static_cast<HMODULE>(handle)); }
