// The flash state file's part in the file system on POSIX systems: flock on
// the lock file, mkostemp, fsync and rename for the atomic replacement.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/clock.h"
#include "sim/module/state_file.h"
#include "sim/module/state_file_platform.h"

namespace sim::module {

namespace {

constexpr const char* TEMP_INFIX = ".tmp-";
constexpr const char* TEMP_UNIQUE = "XXXXXX";
constexpr int LOCK_POLL_MS = 50;

// "what: the system's reason", from errno.
std::string systemError(const std::string& what) { return what + ": " + std::strerror(errno); }

std::string directoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseNameOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool writeAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t wrote = write(fd, text.data() + done, text.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    done += static_cast<size_t>(wrote);
  }
  return true;
}

// The permissions of the file being replaced, or the usual ones of a new file.
mode_t modeFor(const std::string& path) {
  struct stat status {};
  if (stat(path.c_str(), &status) == 0) return status.st_mode & 0777;
  mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

}  // namespace

bool resolvedStatePath(const std::string& path, std::string* target, std::string* reason) {
  *target = path;
  if (char* resolved = realpath(path.c_str(), nullptr)) {
    *target = resolved;
    std::free(resolved);
  } else if (struct stat link {}; lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
    char to[4096];
    ssize_t length = readlink(path.c_str(), to, sizeof to - 1);
    to[length > 0 ? length : 0] = '\0';
    *reason = std::string("a symbolic link to nothing (") + to + ")";
    return false;
  }
  return true;
}

bool stateRegularOrMissing(const std::string& path, bool* missing, std::string* reason) {
  struct stat status {};
  *missing = false;
  if (stat(path.c_str(), &status) != 0) {
    *missing = errno == ENOENT;
    *reason = systemError("cannot read");
    return *missing;
  }
  if (!S_ISREG(status.st_mode)) {
    *reason = "not a regular file";
    return false;
  }
  return true;
}

// Opened without blocking, so that a FIFO put there in the meantime is
// refused, not waited on.
bool readStateBounded(const std::string& path, std::string* text, bool* missing,
                      std::string* reason) {
  *missing = false;
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    *missing = errno == ENOENT;
    *reason = systemError("cannot read");
    return false;
  }
  struct stat status {};
  bool sound = true;
  if (fstat(fd, &status) != 0) {
    *reason = systemError("cannot read");
    sound = false;
  } else if (!S_ISREG(status.st_mode)) {
    *reason = "not a regular file";
    sound = false;
  }
  const std::string tooLarge = "larger than " + std::to_string(MAX_STATE_FILE_BYTES) + " bytes";
  text->clear();
  char buffer[4096];
  while (sound) {
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      *reason = systemError("cannot read");
      sound = false;
    } else if (got == 0) {
      break;
    } else if (text->size() + static_cast<size_t>(got) > MAX_STATE_FILE_BYTES) {
      *reason = tooLarge;
      sound = false;
    } else {
      text->append(buffer, static_cast<size_t>(got));
    }
  }
  close(fd);
  return sound;
}

// A temporary file beside the target, flushed to the disk, then renamed over
// it: readers see the old content or the new one, whatever happens between.
bool writeStateAtomically(const std::string& path, const std::string& text,
                          std::string* reason) {
  std::string temp = path + TEMP_INFIX + TEMP_UNIQUE;
  int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) {
    *reason = systemError("cannot create a temporary file beside it");
    return false;
  }
  bool written = fchmod(fd, modeFor(path)) == 0 && writeAll(fd, text) && fsync(fd) == 0;
  int cause = errno;
  if (close(fd) != 0 && written) {
    written = false;
    cause = errno;
  }
  if (written && stateFileBeforeRename != nullptr) stateFileBeforeRename();
  if (written && rename(temp.c_str(), path.c_str()) != 0) {
    written = false;
    cause = errno;
  }
  if (!written) {
    unlink(temp.c_str());
    errno = cause;
    *reason = systemError("cannot write");
    return false;
  }
  // The rename reaches the disk with its directory.
  int directory = ::open(directoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory >= 0) {
    (void)fsync(directory);
    close(directory);
  }
  return true;
}

// The lock file's descriptor, locked; NO_STATE_LOCK when it cannot be made
// or another run keeps it locked for the whole wait.
StateLock takeStateLock(const std::string& path, double waitSeconds, std::string* reason) {
  const std::string lockPath = path + ".lock";
  int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) {
    *reason = systemError("cannot open its lock file " + lockPath);
    return NO_STATE_LOCK;
  }
  const double start = elapsedSeconds();
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) {
      *reason = systemError("cannot lock " + lockPath);
    } else if (elapsedSeconds() - start > waitSeconds) {
      char waited[32];
      std::snprintf(waited, sizeof waited, "%g", waitSeconds);
      *reason = "in use by another run (" + lockPath + " stayed locked for " + waited + " s)";
    } else {
      sleepMilliseconds(LOCK_POLL_MS);
      continue;
    }
    close(fd);
    return NO_STATE_LOCK;
  }
  return fd;
}

void releaseStateLock(StateLock lock) {
  if (lock != NO_STATE_LOCK) close(static_cast<int>(lock));
}

void removeStaleStateTemporaries(const std::string& path) {
  const std::string prefix = baseNameOf(path) + TEMP_INFIX;
  const size_t length = prefix.size() + std::strlen(TEMP_UNIQUE);
  DIR* directory = opendir(directoryOf(path).c_str());
  if (directory == nullptr) return;
  while (const dirent* entry = readdir(directory)) {
    std::string name = entry->d_name;
    if (name.size() == length && name.compare(0, prefix.size(), prefix) == 0)
      (void)unlinkat(dirfd(directory), name.c_str(), 0);
  }
  closedir(directory);
}

}  // namespace sim::module
