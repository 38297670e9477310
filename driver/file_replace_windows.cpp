// Replacing a file as a whole on Windows: the checks of what the path names,
// and a temporary file beside it, flushed and moved over it with
// MoveFileEx(MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH).
#include "driver/file_replace.h"

#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

int32_t refuse(char* why, size_t whySize, const char* reason) {
  if (why != nullptr && whySize > 0) std::snprintf(why, whySize, "%s", reason);
  return -1;
}

std::string directoryOf(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  if (slash == std::string::npos) return ".";
  return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

// The text for an error code: the C runtime's for the errors a path gives
// most often, so that a report's refusal reads as on other systems, and
// Windows' own, without its line end, for the rest.
void systemText(DWORD error, char* why, size_t whySize) {
  if (why == nullptr || whySize == 0) return;
  int code = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? ENOENT
             : error == ERROR_ACCESS_DENIED                                 ? EACCES
             : error == ERROR_INVALID_NAME                                  ? EINVAL
                                                                            : 0;
  if (code != 0) {
    std::snprintf(why, whySize, "%s", std::strerror(code));
    return;
  }
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                nullptr, error, 0, why, static_cast<DWORD>(whySize), nullptr);
  while (length > 0 && (why[length - 1] == '\n' || why[length - 1] == '\r' ||
                        why[length - 1] == '.' || why[length - 1] == ' '))
    why[--length] = '\0';
  if (length == 0) std::snprintf(why, whySize, "error %lu", static_cast<unsigned long>(error));
}

int32_t refuseWithSystemText(char* why, size_t whySize) {
  systemText(GetLastError(), why, whySize);
  return -1;
}

int32_t checkDirectory(const std::string& directory, char* why, size_t whySize) {
  DWORD attributes = GetFileAttributesA(directory.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return refuseWithSystemText(why, whySize);
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return refuse(why, whySize, std::strerror(ENOTDIR));
  return 0;
}

// Whether an existing path is an ordinary file on a disk: a device ("NUL",
// "COM1"), a pipe or a directory is not.
int32_t checkExisting(const char* path, DWORD attributes, char* why, size_t whySize) {
  if (attributes & FILE_ATTRIBUTE_DIRECTORY)
    return refuse(why, whySize, "a directory, not a regular file");
  HANDLE file = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return refuseWithSystemText(why, whySize);
  DWORD type = GetFileType(file);
  CloseHandle(file);
  if (type != FILE_TYPE_DISK) return refuse(why, whySize, "a device, not a regular file");
  return 0;
}

}  // namespace

int32_t fileReplaceCheck(const char* path, char* why, size_t whySize) {
  if (path == nullptr || path[0] == '\0') return refuse(why, whySize, "no file named");
  DWORD attributes = GetFileAttributesA(path);
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if (checkExisting(path, attributes, why, whySize) != 0) return -1;
    return checkDirectory(directoryOf(path), why, whySize);
  }
  DWORD error = GetLastError();
  if (error != ERROR_FILE_NOT_FOUND) {
    systemText(error, why, whySize);
    return -1;
  }
  return checkDirectory(directoryOf(path), why, whySize);
}

int32_t fileReplaceAtomically(const char* path, const char* data, size_t size) {
  char why[128];
  if (fileReplaceCheck(path, why, sizeof why) != 0) {
    errno = EINVAL;
    return -1;
  }
  std::string temporary =
      std::string(path) + ".tmp." + std::to_string(static_cast<unsigned long>(GetCurrentProcessId()));
  HANDLE file = CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    errno = EACCES;
    return -1;
  }
  bool written = true;
  while (written && size > 0) {
    DWORD chunk = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
    DWORD done = 0;
    written = WriteFile(file, data, chunk, &done, nullptr) != 0 && done > 0;
    data += done;
    size -= done;
  }
  written = written && FlushFileBuffers(file) != 0;
  written = CloseHandle(file) != 0 && written;
  if (written && MoveFileExA(temporary.c_str(), path,
                             MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0)
    return 0;
  DeleteFileA(temporary.c_str());
  errno = EIO;
  return -1;
}

int32_t fileStreamCheck(const char* path, char* why, size_t whySize) {
  // Disks and volumes are reached through the device namespace; the null
  // device and the console keep their plain names (NUL, CON).
  if (path != nullptr &&
      (std::strncmp(path, "\\\\.\\", 4) == 0 || std::strncmp(path, "//./", 4) == 0))
    return refuse(why, whySize, "a device, which the trace would overwrite");
  return 0;
}
