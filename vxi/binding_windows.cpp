// The host's VISA library on Windows. A 64-bit program loads visa64.dll, or
// the VISA32.dll that every installation puts beside it and that forwards to
// it; a 32-bit program loads VISA32.dll, the 32-bit one (SysWOW64 on a 64-bit
// Windows). Both are loaded by their full path in the system directory, and
// the current directory is taken out of the DLL search order for the
// process, so that a VISA32.dll dropped into the current or the download
// directory is never taken for the installed VISA. No LOAD_LIBRARY_SEARCH_*
// flag is used: Windows 7 without update KB2533623 refuses them all with
// "The parameter is incorrect". A full path with LOAD_WITH_ALTERED_SEARCH_PATH
// lets a vendor's VISA find its own DLLs beside it, as Windows normally
// would. --visa-library= loads exactly the file named.
//
// Each function is bound by the standard's export ordinal (the list in
// visa.h), never by name. Where the library exports the name as well, the
// name must lead to the same function: a library whose export table
// disagrees with the standard would send bus accesses to the wrong function,
// so it is refused.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "common/wide_path.h"
#include "vxi/binding_loader.h"
#include "vxi/binding_windows_seam.h"
#include "vxi/visa_ordinals.h"

WindowsLoaderCalls windowsLoaderCalls = {GetSystemDirectoryW, GetSystemWow64DirectoryW,
                                         LoadLibraryExW};

namespace {

constexpr bool PROGRAM_64_BIT = sizeof(void*) == 8;
const char* const names64[] = {"visa64.dll", "VISA32.dll", nullptr};
const char* const names32[] = {"VISA32.dll", nullptr};
const char* const* const libraryNames = PROGRAM_64_BIT ? names64 : names32;

// Windows' own text for an error code, without its line end. Some texts
// hold the file's name as an insert ("%1 is not a valid Win32
// application"): `file` stands there.
void systemMessage(DWORD code, const char* file, char* text, size_t size) {
  char raw[512];
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                nullptr, code, 0, raw, sizeof raw, nullptr);
  if (length == 0) {
    snprintf(text, size, "error %lu", static_cast<unsigned long>(code));
    return;
  }
  while (length > 0 && (raw[length - 1] == '\r' || raw[length - 1] == '\n' ||
                        raw[length - 1] == ' ' || raw[length - 1] == '.'))
    raw[--length] = '\0';
  size_t used = 0;
  text[0] = '\0';
  for (const char* c = raw; *c != '\0' && used + 1 < size; ++c) {
    bool insert = c[0] == '%' && c[1] == '1';
    int written = insert ? snprintf(text + used, size - used, "%s", file)
                         : snprintf(text + used, size - used, "%c", *c);
    used += static_cast<size_t>(written);
    if (insert) ++c;
  }
}

// The full path of the library `name` in the directory `directory` gives
// (the system directory, say); false when there is none.
bool pathIn(UINT(WINAPI* directory)(LPWSTR, UINT), const char* name, wchar_t* path,
            size_t size) {
  UINT length = directory(path, static_cast<UINT>(size));
  if (length == 0 || length + 2 + std::strlen(name) > size) return false;
  path[length++] = L'\\';
  for (const char* c = name; *c != '\0'; ++c) path[length++] = static_cast<wchar_t>(*c);
  path[length] = L'\0';
  return true;
}

bool exists(const wchar_t* path) { return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES; }

// A 64-bit program on a station whose VISA is 32-bit only: said, with the
// build that can use it. Nothing when there is no 32-bit VISA32.dll either.
void noteOnly32BitVisa(const char* name, char* problem, size_t problemSize) {
  wchar_t path[MAX_PATH + 32];
  if (!PROGRAM_64_BIT || std::strcmp(name, "VISA32.dll") != 0 ||
      !pathIn(windowsLoaderCalls.wow64Directory, name, path, MAX_PATH + 32) || !exists(path))
    return;
  char shown[MAX_PATH * 3];
  if (WideCharToMultiByte(CP_UTF8, 0, path, -1, shown, sizeof shown, nullptr, nullptr) == 0)
    snprintf(shown, sizeof shown, "%s", name);
  snprintf(problem, problemSize,
           "only a 32-bit VISA is installed (%s), which this 64-bit program cannot load; "
           "use the 32-bit q7340romupdate (the -win32.zip)",
           shown);
}

// Loads one of the standard's names from the system directory.
HMODULE loadFromSystemDirectory(const char* name, char* problem, size_t problemSize) {
  wchar_t path[MAX_PATH + 32];
  if (!pathIn(windowsLoaderCalls.systemDirectory, name, path, MAX_PATH + 32)) {
    char reason[256];
    systemMessage(GetLastError(), name, reason, sizeof reason);
    snprintf(problem, problemSize, "%s: the system directory is not known: %s", name, reason);
    return nullptr;
  }
  HMODULE module = windowsLoaderCalls.loadLibrary(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (module != nullptr) return module;
  DWORD error = GetLastError();
  // A candidate that is simply not installed is no news to the operator.
  if (error == ERROR_MOD_NOT_FOUND && !exists(path)) {
    noteOnly32BitVisa(name, problem, problemSize);
    return nullptr;
  }
  char reason[256];
  systemMessage(error, name, reason, sizeof reason);
  snprintf(problem, problemSize, "%s: %s", name, reason);
  return nullptr;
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
  // Neither the VISA nor any DLL it brings is looked for in the current directory.
  SetDllDirectoryW(L"");
  HMODULE module = nullptr;
  if (!named) {
    module = loadFromSystemDirectory(name, problem, problemSize);
    if (module == nullptr) return nullptr;
  } else {
    // Exactly this file: a name without a directory is taken in the current
    // directory, not looked for along the search path.
    // The name is UTF-8, as every path inside the program.
    wchar_t full[MAX_PATH];
    DWORD length = GetFullPathNameW(widePath(name).c_str(), MAX_PATH, full, nullptr);
    if (length == 0 || length >= MAX_PATH) {
      char reason[256];
      systemMessage(length == 0 ? GetLastError() : ERROR_FILENAME_EXCED_RANGE, name, reason,
                    sizeof reason);
      snprintf(problem, problemSize, "%s: %s", name, reason);
      return nullptr;
    }
    module = LoadLibraryExW(full, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (module == nullptr) {
      char reason[256];
      systemMessage(GetLastError(), name, reason, sizeof reason);
      snprintf(problem, problemSize, "%s: %s", name, reason);
      return nullptr;
    }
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
