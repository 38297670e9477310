// Output files on Windows: paths are UTF-8, opened with the wide functions.
// The report is written to a new file beside its
// target, flushed and moved over it with MoveFileEx(MOVEFILE_REPLACE_EXISTING
// | MOVEFILE_WRITE_THROUGH). The directory is held open for the run without
// leave to delete, so it cannot be renamed or swapped for another while the
// run lasts; the temporary file is made new (CREATE_NEW), never opened where
// something already stands.
#include "driver/file_replace.h"

#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/console.h"
#include "common/wide_path.h"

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

// The C runtime's error number for the errors a path gives most often.
int errnoOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return ENOENT;
    case ERROR_ACCESS_DENIED: return EACCES;
    case ERROR_INVALID_NAME: return EINVAL;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    default: return 0;
  }
}

// The text for an error code: the C runtime's for the errors a path gives
// most often, so that a refusal reads as on other systems, and Windows' own,
// without its line end, for the rest.
void systemText(DWORD error, char* why, size_t whySize) {
  if (why == nullptr || whySize == 0) return;
  int code = errnoOf(error);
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

FILE* streamFile(int32_t stream) { return stream == 2 ? consoleErr : consoleOut; }

// The volume and file index of an open handle.
bool identityOf(HANDLE handle, uint64_t* device, uint64_t* inode) {
  BY_HANDLE_FILE_INFORMATION information;
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr ||
      GetFileInformationByHandle(handle, &information) == 0)
    return false;
  *device = information.dwVolumeSerialNumber;
  *inode = (static_cast<uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
  return true;
}

// 1 or 2 when the file at `path` (open as `handle`) is the program's
// standard output or error.
int32_t standardStreamOf(HANDLE handle) {
  uint64_t device = 0, inode = 0;
  if (!identityOf(handle, &device, &inode)) return 0;
  for (int32_t stream = 1; stream <= 2; ++stream) {
    int fd = _fileno(streamFile(stream));
    HANDLE own = fd >= 0 ? reinterpret_cast<HANDLE>(_get_osfhandle(fd)) : INVALID_HANDLE_VALUE;
    uint64_t ownDevice = 0, ownInode = 0;
    if (identityOf(own, &ownDevice, &ownInode) && ownDevice == device && ownInode == inode)
      return stream;
  }
  return 0;
}

bool writeToStream(int32_t stream, const char* data, size_t size) {
  FILE* file = streamFile(stream);
  std::fflush(file);
  errno = 0;
  bool written = std::fwrite(data, 1, size, file) == size && std::fflush(file) == 0;
  if (!written && errno == 0) errno = EIO;
  std::clearerr(file);
  return written;
}

// Whether an existing path is an ordinary file on a disk: a device ("NUL",
// "COM1"), a pipe or a directory is not.
int32_t checkExisting(const char* path, DWORD attributes, char* why, size_t whySize) {
  if (attributes & FILE_ATTRIBUTE_DIRECTORY)
    return refuse(why, whySize, "a directory, not a regular file");
  HANDLE file =
      CreateFileW(widePath(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return refuseWithSystemText(why, whySize);
  DWORD type = GetFileType(file);
  CloseHandle(file);
  if (type != FILE_TYPE_DISK) return refuse(why, whySize, "a device, not a regular file");
  return 0;
}

bool inDeviceNamespace(const char* path) {
  return std::strncmp(path, "\\\\.\\", 4) == 0 || std::strncmp(path, "//./", 4) == 0;
}

}  // namespace

int32_t outputTargetResolve(const char* path, OutputTarget* target, char* why, size_t whySize) {
  *target = OutputTarget{};
  if (path == nullptr || path[0] == '\0') return refuse(why, whySize, "no file named");
  if (std::strlen(path) >= sizeof target->name) return refuse(why, whySize, std::strerror(ENAMETOOLONG));
  std::snprintf(target->name, sizeof target->name, "%s", path);
  // A character that no file name may hold makes the whole path invalid,
  // whether or not its directory exists.
  if (GetFileAttributesW(widePath(path).c_str()) == INVALID_FILE_ATTRIBUTES &&
      GetLastError() == ERROR_INVALID_NAME)
    return refuse(why, whySize, std::strerror(EINVAL));
  if (!inDeviceNamespace(path)) {
    HANDLE existing =
        CreateFileW(widePath(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (existing != INVALID_HANDLE_VALUE) {
      target->stream = standardStreamOf(existing);
      target->exists = identityOf(existing, &target->device, &target->inode);
      CloseHandle(existing);
      if (target->stream != 0) return 0;
    }
  }
  // The directory stays open, shared for reading and writing but not for
  // deleting: it can be neither renamed nor replaced during the run.
  std::string directory = directoryOf(path);
  HANDLE held = CreateFileW(widePath(directory.c_str()).c_str(), FILE_LIST_DIRECTORY,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (held == INVALID_HANDLE_VALUE) {
    DWORD attributes = GetFileAttributesW(widePath(directory.c_str()).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
      return refuse(why, whySize, std::strerror(ENOTDIR));
    return refuseWithSystemText(why, whySize);
  }
  if (!target->exists && !identityOf(held, &target->device, &target->inode)) {
    CloseHandle(held);
    return refuseWithSystemText(why, whySize);
  }
  target->directory = reinterpret_cast<intptr_t>(held);
  return 0;
}

int32_t fileReplaceCheck(const char* path, OutputTarget* target, char* why, size_t whySize) {
  if (outputTargetResolve(path, target, why, whySize) != 0) return -1;
  if (target->stream != 0) return 0;
  DWORD attributes = GetFileAttributesW(widePath(path).c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if (checkExisting(path, attributes, why, whySize) == 0) return 0;
  } else {
    DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND) return 0;
    systemText(error, why, whySize);
  }
  outputTargetRelease(target);
  return -1;
}

int32_t fileReplaceAtomically(const OutputTarget* target, const char* data, size_t size) {
  if (target->stream != 0) return writeToStream(target->stream, data, size) ? 0 : -1;
  const char* path = target->name;
  // What the name holds now: only a regular file, or nothing, is replaced.
  DWORD attributes = GetFileAttributesW(widePath(path).c_str());
  char why[128];
  if (attributes != INVALID_FILE_ATTRIBUTES &&
      ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
       checkExisting(path, attributes, why, sizeof why) != 0)) {
    errno = EINVAL;
    return -1;
  }
  std::string temporary =
      std::string(path) + ".tmp." + std::to_string(static_cast<unsigned long>(GetCurrentProcessId()));
  std::wstring wideTemporary = widePath(temporary.c_str());
  HANDLE file = CreateFileW(wideTemporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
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
  int error = written ? 0 : errnoOf(GetLastError());
  written = written && FlushFileBuffers(file) != 0;
  written = CloseHandle(file) != 0 && written;
  if (written && MoveFileExW(wideTemporary.c_str(), widePath(path).c_str(),
                             MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0)
    return 0;
  DeleteFileW(wideTemporary.c_str());
  errno = error != 0 ? error : EIO;
  return -1;
}

int32_t fileStreamOpen(const char* path, OutputTarget* target, char* why, size_t whySize) {
  // Disks and volumes are reached through the device namespace; the null
  // device and the console keep their plain names (NUL, CON).
  if (path != nullptr && inDeviceNamespace(path))
    return refuse(why, whySize, "a device, which the trace would overwrite");
  if (outputTargetResolve(path, target, why, whySize) != 0) return -1;
  if (target->stream != 0) return 0;
  // A device such as the console opens only as existing; a new file is made.
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
  std::wstring widePathName = widePath(path);
  HANDLE file = CreateFileW(widePathName.c_str(), GENERIC_WRITE, share, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_NOT_FOUND)
    file = CreateFileW(widePathName.c_str(), GENERIC_WRITE, share, nullptr, OPEN_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    refuseWithSystemText(why, whySize);
    outputTargetRelease(target);
    return -1;
  }
  target->file = reinterpret_cast<intptr_t>(file);
  target->regular = GetFileType(file) == FILE_TYPE_DISK;
  if (target->regular && SetEndOfFile(file) == 0) {
    refuseWithSystemText(why, whySize);
    outputTargetRelease(target);
    return -1;
  }
  target->whole = 0;
  return 0;
}

int32_t fileStreamWrite(OutputTarget* target, const char* line, size_t size) {
  if (target->stream != 0) return writeToStream(target->stream, line, size) ? 0 : errno;
  HANDLE file = reinterpret_cast<HANDLE>(target->file);
  if (target->file == -1) return EBADF;
  const char* rest = line;
  size_t left = size;
  while (left > 0) {
    DWORD done = 0;
    if (WriteFile(file, rest, static_cast<DWORD>(left), &done, nullptr) == 0 || done == 0) {
      int error = errnoOf(GetLastError());
      if (target->regular) {  // the line's first part, if written, is taken back
        LARGE_INTEGER whole;
        whole.QuadPart = static_cast<LONGLONG>(target->whole);
        if (SetFilePointerEx(file, whole, nullptr, FILE_BEGIN) != 0) SetEndOfFile(file);
      }
      return error != 0 ? error : EIO;
    }
    rest += done;
    left -= done;
  }
  target->whole += size;
  return 0;
}

int32_t outputTargetRelease(OutputTarget* target) {
  int32_t error = 0;
  if (target->file != -1 && CloseHandle(reinterpret_cast<HANDLE>(target->file)) == 0) error = EIO;
  if (target->directory != -1) CloseHandle(reinterpret_cast<HANDLE>(target->directory));
  target->file = -1;
  target->directory = -1;
  return error;
}

bool outputTargetsSame(const OutputTarget* a, const OutputTarget* b) {
  if (a->stream != 0 || b->stream != 0) return a->stream == b->stream;
  if (a->exists != b->exists) return false;
  return a->device == b->device && a->inode == b->inode &&
         (a->exists || _stricmp(a->name, b->name) == 0);
}
