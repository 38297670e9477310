// The system calls of the Windows VISA loader (binding_windows.cpp), as one
// record that a test may replace: a system directory of the test's own, or a
// loader that refuses the LOAD_LIBRARY_SEARCH_* flags as Windows 7 does
// without update KB2533623. The program never changes it.
#pragma once

#include <windows.h>

struct WindowsLoaderCalls {
  UINT(WINAPI* systemDirectory)(LPWSTR path, UINT size);  // GetSystemDirectoryW
  // GetSystemWow64DirectoryW: where a 64-bit Windows keeps its 32-bit DLLs.
  UINT(WINAPI* wow64Directory)(LPWSTR path, UINT size);
  HMODULE(WINAPI* loadLibrary)(LPCWSTR path, HANDLE reserved, DWORD flags);  // LoadLibraryExW
};

extern WindowsLoaderCalls windowsLoaderCalls;
