// A temporary file that goes away when closed, for a test's console streams.
// The Microsoft runtime's tmpfile picks its names from a counter of its own,
// so two test processes at once can pick the same name and one of them gets
// no file: it simply tries the next name.
#pragma once

#include <cstdio>

inline FILE* scratchFile() {
  for (int attempt = 0; attempt < 1000; ++attempt)
    if (FILE* file = std::tmpfile()) return file;
  return nullptr;
}
