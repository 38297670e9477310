// The Windows entry point: the command line is taken as UTF-16 (wmain) and
// each argument handed on in UTF-8, so that a path outside the ANSI code
// page (Łódź.json, 测试.json) reaches the program whole instead of as a
// best-fit name or question marks. Files are opened with the wide functions.
#include <windows.h>

#include <string>
#include <vector>

#include "driver/main.h"

namespace {

std::string utf8Of(const wchar_t* text) {
  int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return std::string();
  std::string result(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, result.data(), size, nullptr, nullptr);
  result.resize(static_cast<size_t>(size - 1));  // without the terminating null
  return result;
}

}  // namespace

int wmain(int argc, wchar_t* argv[]) {
  std::vector<std::string> arguments;
  for (int i = 0; i < argc; ++i) arguments.push_back(utf8Of(argv[i]));
  std::vector<const char*> pointers;
  for (const std::string& argument : arguments) pointers.push_back(argument.c_str());
  pointers.push_back(nullptr);
  return programMain(argc, pointers.data());
}
