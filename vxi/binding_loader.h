// What the host library binding (binding.cpp) asks of the platform's loader:
// the library names it tries by default, and loading one library with every
// function the program uses bound. binding_posix.cpp does it with dlopen and
// dlsym by name; binding_windows.cpp with LoadLibraryEx from the system
// directory and GetProcAddress by the standard's export ordinals.
#pragma once

#include <cstddef>

#include "vxi/visa.h"

// The names tried in order when the operator names no library; ends with a
// null pointer.
const char* const* loaderLibraryNames();

// Loads the library `name` (a default candidate, or the one file the operator
// named when `named` is set) and fills *functions, leaving null the functions
// it lacks. Returns the library's handle, or null with the reason in
// `problem` ("" when a default candidate is simply not installed, which is no
// news to the operator). A problem names the library itself.
void* loaderOpen(const char* name, bool named, VisaFunctions* functions, char* problem,
                 size_t problemSize);

// Lets go of a library that loaderOpen returned.
void loaderClose(void* handle);
