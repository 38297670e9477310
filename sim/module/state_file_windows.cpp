// The flash state file's part in the file system on Windows: LockFileEx on
// the lock file; a temporary file flushed with FlushFileBuffers and put in
// place with MoveFileEx (MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH),
// which replaces the target in one step.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "common/clock.h"
#include "sim/module/state_file.h"
#include "sim/module/state_file_platform.h"

namespace sim::module {

namespace {

// TEMP_INFIX and TEMP_UNIQUE_LENGTH together fix the shape of temporary names, so createTemporary
// and removeStaleStateTemporaries must agree on both: a state file "s.bin" gets temporaries such
// as "s.bin.tmp-0a1b2c".
constexpr const char* TEMP_INFIX = ".tmp-";
constexpr size_t TEMP_UNIQUE_LENGTH = 6;
// Pause between the non-blocking lock attempts in takeStateLock.
constexpr int LOCK_POLL_MS = 50;

// "what: the system's reason", from GetLastError.
std::string systemError(const std::string& what, DWORD code = GetLastError()) {
  // The default argument calls GetLastError at each call, so systemError must run before any other
  // system call replaces the last error.
  char text[256];
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                nullptr, code, 0, text, sizeof text, nullptr);
  // Trailing CR, LF, period and space are stripped so the system text joins cleanly after "what:
  // "; if FormatMessage yields nothing, the numeric code is reported instead.
  while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n' ||
                        text[length - 1] == '.' || text[length - 1] == ' '))
    --length;
  if (length == 0) return what + ": error " + std::to_string(code);
  return what + ": " + std::string(text, length);
}

size_t lastSeparator(const std::string& path) { return path.find_last_of("/\\"); }

std::string directoryOf(const std::string& path) {
  size_t slash = lastSeparator(path);
  // A bare file name has "." as its directory, so "s.bin" is searched as ".\\s.bin.tmp-*".
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

std::string baseNameOf(const std::string& path) {
  size_t slash = lastSeparator(path);
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Both a missing file and a missing directory on the way to it count as missing.
bool missingCode(DWORD code) {
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
}

// WriteFile may write fewer bytes than asked, so the loop continues from where it stopped; a
// zero-byte write counts as failure so the loop cannot spin forever.
bool writeAll(HANDLE file, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    DWORD wrote = 0;
    if (!WriteFile(file, text.data() + done, static_cast<DWORD>(text.size() - done), &wrote,
                   nullptr) ||
        wrote == 0)
      return false;
    done += wrote;
  }
  return true;
}

// A new file "PATH.tmp-XXXXXX" that no other run made.
HANDLE createTemporary(const std::string& path, std::string* temp) {
  // The counter makes each name in one process differ even when the process id and tick count
  // repeat between calls.
  static unsigned counter = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char unique[16];
    unsigned mixed = static_cast<unsigned>(GetCurrentProcessId() * 7919u + GetTickCount()) + counter++;
    // Masking to 24 bits and padding with %06x always gives exactly TEMP_UNIQUE_LENGTH hex digits:
    // 0x1234567 becomes "234567", and 5 becomes "000005".
    std::snprintf(unique, sizeof unique, "%06x", mixed & 0xFFFFFFu);
    *temp = path + TEMP_INFIX + unique;
    // CREATE_NEW fails when the name already exists, and share mode 0 keeps other openers out
    // while the file is written.
    HANDLE file = CreateFileA(temp->c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    // Only a name clash leads to another try; any other failure returns at once with its last
    // error still set for the caller to format. After 100 clashes the result is
    // INVALID_HANDLE_VALUE.
    if (file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS) return file;
  }
  return INVALID_HANDLE_VALUE;
}

}  // namespace

bool resolvedStatePath(const std::string& path, std::string* target, std::string*) {
  char full[MAX_PATH];
  // GetFullPathNameA returns the needed size when the buffer is too small, so length >= MAX_PATH
  // means it did not fit; then, as on failure (0), the path is kept as given and the call still
  // succeeds.
  DWORD length = GetFullPathNameA(path.c_str(), MAX_PATH, full, nullptr);
  *target = length == 0 || length >= MAX_PATH ? path : std::string(full, length);
  return true;
}

bool stateRegularOrMissing(const std::string& path, bool* missing, std::string* reason) {
  *missing = false;
  DWORD attributes = GetFileAttributesA(path.c_str());
  // A path that exists but cannot be examined returns false; a missing one returns true with
  // *missing set, though *reason is still filled.
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    DWORD code = GetLastError();
    *missing = missingCode(code);
    *reason = systemError("cannot read", code);
    return *missing;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    *reason = "not a regular file";
    return false;
  }
  return true;
}

// A device or pipe put there meanwhile is refused by its type, not read.
bool readStateBounded(const std::string& path, std::string* text, bool* missing,
                      std::string* reason) {
  *missing = false;
  // Sharing read, write and delete lets other processes replace the file by rename while this
  // handle reads it.
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    DWORD code = GetLastError();
    *missing = missingCode(code);
    *reason = systemError("cannot read", code);
    return false;
  }
  bool sound = true;
  // A handle that is not a disk file skips the read loop entirely and is refused.
  if (GetFileType(file) != FILE_TYPE_DISK) {
    *reason = "not a regular file";
    sound = false;
  }
  text->clear();
  char buffer[4096];
  // The loop ends at end of file (got 0), on a read error, or when the next chunk would go past
  // MAX_STATE_FILE_BYTES; on failure *text may hold partial content.
  while (sound) {
    DWORD got = 0;
    if (!ReadFile(file, buffer, sizeof buffer, &got, nullptr)) {
      *reason = systemError("cannot read");
      sound = false;
    } else if (got == 0) {
      break;
    } else if (text->size() + got > MAX_STATE_FILE_BYTES) {
      *reason = "larger than " + std::to_string(MAX_STATE_FILE_BYTES) + " bytes";
      sound = false;
    } else {
      text->append(buffer, got);
    }
  }
  CloseHandle(file);
  return sound;
}

bool writeStateAtomically(const std::string& path, const std::string& text,
                          std::string* reason) {
  std::string temp;
  HANDLE file = createTemporary(path, &temp);
  if (file == INVALID_HANDLE_VALUE) {
    *reason = systemError("cannot create a temporary file beside it");
    return false;
  }
  // The flush comes before the rename so the data is on disk before the name points at it; the
  // error code is captured at once because CloseHandle would replace it.
  bool written = writeAll(file, text) && FlushFileBuffers(file);
  DWORD cause = GetLastError();
  // A failed close only counts when everything before it succeeded, so the earliest failure's
  // cause is the one reported.
  if (!CloseHandle(file) && written) {
    written = false;
    cause = GetLastError();
  }
  // When set, the hook runs with the temporary complete and closed, just before it replaces the
  // state file.
  if (written && stateFileBeforeRename != nullptr) stateFileBeforeRename();
  // MOVEFILE_REPLACE_EXISTING lets the move overwrite an existing state file, and
  // MOVEFILE_WRITE_THROUGH makes the call return only after the move has been flushed.
  if (written && !MoveFileExA(temp.c_str(), path.c_str(),
                              MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    written = false;
    cause = GetLastError();
  }
  if (!written) {
    // On any failure the temporary is removed and the state file keeps its earlier content.
    DeleteFileA(temp.c_str());
    *reason = systemError("cannot write", cause);
    return false;
  }
  return true;
}

StateLock takeStateLock(const std::string& path, double waitSeconds, std::string* reason) {
  const std::string lockPath = path + ".lock";
  // OPEN_ALWAYS creates the lock file on first use, and nothing here deletes it; the lock belongs
  // to this handle, not to the file's existence.
  HANDLE file = CreateFileA(lockPath.c_str(), GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    *reason = systemError("cannot open its lock file " + lockPath);
    return NO_STATE_LOCK;
  }
  const double start = elapsedSeconds();
  for (;;) {
    OVERLAPPED whole{};
    // Exclusive lock on one byte at offset 0 (the zeroed OVERLAPPED), without blocking; the open
    // handle itself becomes the StateLock.
    if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &whole))
      return reinterpret_cast<StateLock>(file);
    DWORD code = GetLastError();
    // Lock violation or pending I/O means another holder and leads to a retry; any other error
    // ends the wait at once.
    if (code != ERROR_LOCK_VIOLATION && code != ERROR_IO_PENDING) {
      *reason = systemError("cannot lock " + lockPath, code);
    } else if (elapsedSeconds() - start > waitSeconds) {
      char waited[32];
      std::snprintf(waited, sizeof waited, "%g", waitSeconds);
      *reason = "in use by another run (" + lockPath + " stayed locked for " + waited + " s)";
    } else {
      // With waitSeconds 1 and 50 ms pauses, roughly 20 attempts are made before giving up.
      sleepMilliseconds(LOCK_POLL_MS);
      continue;
    }
    CloseHandle(file);
    return NO_STATE_LOCK;
  }
}

void releaseStateLock(StateLock lock) {
  // Closing the handle drops the byte lock taken in takeStateLock.
  if (lock != NO_STATE_LOCK) CloseHandle(reinterpret_cast<HANDLE>(lock));
}

void removeStaleStateTemporaries(const std::string& path) {
  const std::string directory = directoryOf(path);
  const std::string prefix = baseNameOf(path) + TEMP_INFIX;
  WIN32_FIND_DATAA found;
  // The wildcard matches any suffix, so the length check below narrows deletion to names
  // createTemporary could have made.
  HANDLE search = FindFirstFileA((directory + "\\" + prefix + "*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    std::string name = found.cFileName;
    // Only names with exactly six characters after the infix are deleted; "s.bin.tmp-old" is kept,
    // and file contents are not looked at.
    if (name.size() == prefix.size() + TEMP_UNIQUE_LENGTH)
      DeleteFileA((directory + "\\" + name).c_str());
  } while (FindNextFileA(search, &found));
  FindClose(search);
}

}  // namespace sim::module
