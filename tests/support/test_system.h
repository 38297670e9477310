// What tests ask of the operating system that POSIX and Windows spell
// differently: setting and removing environment variables, and a fresh
// private directory for a test's files.
#pragma once

#include <cstdlib>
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

}  // namespace test_system
