// Paths are UTF-8 inside the program; Windows' file functions take them as
// UTF-16. Windows only.
#pragma once

#include <string>

// The UTF-16 form of a UTF-8 path; empty when the path is not valid UTF-8,
// which no file function then finds.
std::wstring widePath(const char* utf8);
