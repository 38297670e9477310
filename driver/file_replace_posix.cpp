// Replacing a file as a whole on POSIX systems: the checks of what the path
// names, and the temporary file renamed over the final target of its
// symbolic links.
#include "driver/file_replace.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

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
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// What a path that exists but is no regular file is.
const char* kindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory, not a regular file";
  if (S_ISFIFO(mode)) return "a FIFO, not a regular file";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device node, not a regular file";
  if (S_ISSOCK(mode)) return "a socket, not a regular file";
  return "not a regular file";
}

// The file that replacing `path` replaces: its symbolic links followed when
// it exists, the path itself when it does not.
bool finalTarget(const char* path, std::string* target) {
  char resolved[PATH_MAX];
  if (realpath(path, resolved) != nullptr) {
    *target = resolved;
    return true;
  }
  if (errno != ENOENT) return false;
  *target = path;
  return true;
}

// The directory exists, is one, and a file can be made in it.
int32_t checkDirectory(const std::string& directory, char* why, size_t whySize) {
  struct stat status;
  if (stat(directory.c_str(), &status) != 0) return refuse(why, whySize, std::strerror(errno));
  if (!S_ISDIR(status.st_mode)) return refuse(why, whySize, std::strerror(ENOTDIR));
  if (access(directory.c_str(), W_OK | X_OK) != 0)
    return refuse(why, whySize, std::strerror(errno));
  return 0;
}

bool writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t written = write(fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      if (written == 0) errno = EIO;
      return false;
    }
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

// The new file gets the mode of the one it replaces, or the usual mode of a
// new file.
mode_t modeFor(const std::string& target) {
  struct stat status;
  if (stat(target.c_str(), &status) == 0) return status.st_mode & 07777;
  mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

}  // namespace

int32_t fileReplaceCheck(const char* path, char* why, size_t whySize) {
  if (path == nullptr || path[0] == '\0') return refuse(why, whySize, "no file named");
  struct stat status;
  if (stat(path, &status) == 0) {
    if (!S_ISREG(status.st_mode)) return refuse(why, whySize, kindOf(status.st_mode));
    std::string target;
    if (!finalTarget(path, &target)) return refuse(why, whySize, std::strerror(errno));
    return checkDirectory(directoryOf(target), why, whySize);
  }
  if (errno != ENOENT) return refuse(why, whySize, std::strerror(errno));
  if (lstat(path, &status) == 0) return refuse(why, whySize, "a symbolic link to nothing");
  return checkDirectory(directoryOf(path), why, whySize);
}

int32_t fileReplaceAtomically(const char* path, const char* data, size_t size) {
  char why[128];
  if (fileReplaceCheck(path, why, sizeof why) != 0) {
    errno = EINVAL;
    return -1;
  }
  std::string target;
  if (!finalTarget(path, &target)) return -1;
  std::string directory = directoryOf(target);
  size_t slash = target.find_last_of('/');
  std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  std::string temporary = directory + "/." + base + ".XXXXXX";
  int fd = mkstemp(temporary.data());
  if (fd < 0) return -1;
  bool written = fchmod(fd, modeFor(target)) == 0 && writeAll(fd, data, size) && fsync(fd) == 0;
  int saved = errno;
  if (close(fd) != 0 && written) {
    written = false;
    saved = errno;
  }
  if (written && rename(temporary.c_str(), target.c_str()) == 0) {
    // The rename itself reaches the disk with the directory.
    int directoryFd = open(directory.c_str(), O_RDONLY | O_DIRECTORY);
    if (directoryFd >= 0) {
      fsync(directoryFd);
      close(directoryFd);
    }
    return 0;
  }
  if (written) saved = errno;
  unlink(temporary.c_str());
  errno = saved;
  return -1;
}

int32_t fileStreamCheck(const char* path, char* why, size_t whySize) {
  struct stat status;
  if (path != nullptr && stat(path, &status) == 0 && S_ISBLK(status.st_mode))
    return refuse(why, whySize, "a block device, which the trace would overwrite");
  return 0;
}
