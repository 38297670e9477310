// UTF-8 paths in UTF-16 for Windows' file functions.
#include "common/wide_path.h"

#include <windows.h>

std::wstring widePath(const char* utf8) {
  int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, nullptr, 0);
  if (size <= 0) return std::wstring();
  std::wstring result(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, result.data(), size);
  result.resize(static_cast<size_t>(size - 1));  // without the terminating null
  return result;
}
