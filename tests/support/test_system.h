// What tests ask of the operating system that POSIX and Windows spell
// differently: setting and removing environment variables, and a fresh
// private directory for a test's files.
#pragma once

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>

namespace test_system {

inline void setVariable(const char* name, const char* value) {
#ifdef _WIN32
  _putenv_s(name, value);
#else
  setenv(name, value, 1);
#endif
}

inline void unsetVariable(const char* name) {
#ifdef _WIN32
  _putenv_s(name, "");  // an empty value removes the variable
#else
  unsetenv(name);
#endif
}

// A new directory "prefix-XXXXXXXX" under the system's temporary directory.
inline std::filesystem::path makeTemporaryDirectory(const std::string& prefix) {
  std::random_device seed;
  std::mt19937_64 random(seed());
  for (;;) {
    char unique[16];
    std::snprintf(unique, sizeof unique, "%08x", static_cast<unsigned>(random()));
    std::filesystem::path path = std::filesystem::temp_directory_path() / (prefix + "-" + unique);
    if (std::filesystem::create_directory(path)) return path;
  }
}

// A directory of this test process's own under the system's temporary
// directory, made on first use and removed as the process ends: the files of
// tests that run at the same time (ctest -j, or two build trees) never meet.
inline const std::filesystem::path& processDirectory() {
  struct Directory {
    std::filesystem::path path = makeTemporaryDirectory("q7340-test");
    ~Directory() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  };
  static const Directory directory;
  return directory.path;
}

// What the VISA binding says of a library file that is not there: the
// loader's own text.
inline std::string missingLibraryText(const std::string& path) {
#ifdef _WIN32
  char text[256];
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                nullptr, ERROR_MOD_NOT_FOUND, 0, text, sizeof text, nullptr);
  std::string reason(text, length);
  return path + ": " + reason.substr(0, reason.find_last_not_of("\r\n. ") + 1);
#else
  return path + ": cannot open shared object file: No such file or directory";
#endif
}

// The system's text for opening "/nonexistent/" followed by a name with a
// control character: no such directory on POSIX; an invalid name on Windows.
inline const char* controlCharacterPathError() {
#ifdef _WIN32
  return std::strerror(EINVAL);
#else
  return std::strerror(ENOENT);
#endif
}

}  // namespace test_system
