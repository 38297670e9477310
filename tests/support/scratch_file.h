// A temporary file that goes away when closed, for a test's console streams.
//
// On Windows not tmpfile: the Microsoft runtime picks its names from a
// counter of its own and, under Wine, opens them without an exclusive create,
// so two test processes at once could share one file (one run then read the
// other's output as its input). Here the name carries the process and a
// counter of this process, and the create fails rather than open a file that
// is already there.
#pragma once

#include <cstdio>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <string>

inline FILE* scratchFile() {
  static unsigned counter = 0;
  char directory[MAX_PATH + 1];
  DWORD length = GetTempPathA(sizeof directory, directory);
  if (length == 0 || length > MAX_PATH) return nullptr;
  for (int attempt = 0; attempt < 1000; ++attempt) {
    std::string path = std::string(directory) + "q7scratch-" +
                       std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++counter) +
                       "-" + std::to_string(GetTickCount());
    int fd = _open(path.c_str(), _O_CREAT | _O_EXCL | _O_RDWR | _O_BINARY | _O_TEMPORARY,
                   _S_IREAD | _S_IWRITE);
    if (fd < 0) continue;
    if (FILE* file = _fdopen(fd, "w+b")) return file;
    _close(fd);
    return nullptr;
  }
  return nullptr;
}
#else
inline FILE* scratchFile() { return std::tmpfile(); }
#endif
