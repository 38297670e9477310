// Output files on POSIX systems: the path walked one component at a time
// from a directory descriptor, links followed by the rule of shared
// directories, and every later step done on what was opened (openat,
// renameat, fstat), never on the path again.
#include "driver/file_replace.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>

#include "common/console.h"

namespace {

// As many links as the kernel follows in one path.
constexpr int MAX_LINKS = 40;

int32_t refuse(char* why, size_t whySize, const char* reason) {
  if (why != nullptr && whySize > 0) std::snprintf(why, whySize, "%s", reason);
  return -1;
}

// What a path that exists but is no regular file is.
const char* kindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory, not a regular file";
  if (S_ISFIFO(mode)) return "a FIFO, not a regular file";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device node, not a regular file";
  if (S_ISSOCK(mode)) return "a socket, not a regular file";
  return "not a regular file";
}

FILE* streamFile(int32_t stream) { return stream == 2 ? consoleErr : consoleOut; }

// 1 or 2 when `path` names the program's standard output or error: by one of
// the names of its descriptors, or as the same file. 0 otherwise.
int32_t standardStreamOf(const char* path) {
  const std::string self = "/proc/" + std::to_string(getpid()) + "/fd/";
  for (int32_t stream = 1; stream <= 2; ++stream) {
    const std::string number = std::to_string(stream);
    const char* device = stream == 1 ? "/dev/stdout" : "/dev/stderr";
    if (std::strcmp(path, device) == 0 || path == "/dev/fd/" + number ||
        path == "/proc/self/fd/" + number || path == self + number)
      return stream;
  }
  struct stat named;
  if (stat(path, &named) != 0) return 0;
  for (int32_t stream = 1; stream <= 2; ++stream) {
    struct stat open;
    int fd = fileno(streamFile(stream));
    if (fd >= 0 && fstat(fd, &open) == 0 && open.st_dev == named.st_dev &&
        open.st_ino == named.st_ino)
      return stream;
  }
  return 0;
}

// The kernel's rule for links in shared directories (protected_symlinks):
// a link in a sticky, world-writable directory is followed only when the
// caller or the directory's owner owns it.
bool linkMayBeFollowed(int directory, const struct stat& link) {
  struct stat status;
  if (fstat(directory, &status) != 0) return false;
  bool shared = (status.st_mode & S_ISVTX) != 0 && (status.st_mode & S_IWOTH) != 0;
  return !shared || link.st_uid == geteuid() || link.st_uid == status.st_uid;
}

std::deque<std::string> componentsOf(const std::string& path) {
  std::deque<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    parts.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  // "a/b/" names b as a directory; "a//b" and "a/./b" name a/b.
  std::deque<std::string> kept;
  for (size_t i = 0; i < parts.size(); ++i) {
    bool last = i + 1 == parts.size();
    if (parts[i] == "." || (parts[i].empty() && !last)) continue;
    kept.push_back(parts[i].empty() ? "." : parts[i]);
  }
  if (kept.empty()) kept.push_back(".");
  return kept;
}

// Replaces the directory held in *directory by `next`.
void moveTo(int* directory, int next) {
  close(*directory);
  *directory = next;
}

// Walks `path` to the directory that holds its last component and that
// component's name. Returns 0, or -1 with the reason.
int32_t walk(const char* path, OutputTarget* target, char* why, size_t whySize) {
  int directory = open(path[0] == '/' ? "/" : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory < 0) return refuse(why, whySize, std::strerror(errno));
  std::deque<std::string> rest = componentsOf(path);
  int links = 0;
  bool lastWasLink = false;
  while (!rest.empty()) {
    std::string name = rest.front();
    rest.pop_front();
    bool last = rest.empty();
    struct stat status;
    bool found = fstatat(directory, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
    if (!found && (errno != ENOENT || !last)) {
      int error = errno;
      close(directory);
      return refuse(why, whySize, std::strerror(error));
    }
    if (found && S_ISLNK(status.st_mode)) {
      char text[OUTPUT_NAME_MAX];
      ssize_t length = ++links > MAX_LINKS ? (errno = ELOOP, -1)
                       : !linkMayBeFollowed(directory, status)
                           ? (errno = EACCES, -1)
                           : readlinkat(directory, name.c_str(), text, sizeof text - 1);
      if (length < 0) {
        int error = errno;
        close(directory);
        if (error == EACCES)
          return refuse(why, whySize,
                        "a symbolic link of another user in a shared directory");
        return refuse(why, whySize, std::strerror(error));
      }
      text[length] = '\0';
      std::deque<std::string> linked = componentsOf(text);
      rest.insert(rest.begin(), linked.begin(), linked.end());
      if (text[0] == '/') {
        int root = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (root < 0) {
          int error = errno;
          close(directory);
          return refuse(why, whySize, std::strerror(error));
        }
        moveTo(&directory, root);
      }
      lastWasLink = lastWasLink || last;
      continue;
    }
    if (!last) {
      int next = openat(directory, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (next < 0) {
        int error = errno;
        close(directory);
        return refuse(why, whySize, std::strerror(error));
      }
      moveTo(&directory, next);
      continue;
    }
    if (!found && lastWasLink) {
      close(directory);
      return refuse(why, whySize, "a symbolic link to nothing");
    }
    if (name.size() >= sizeof target->name || name == "..") {
      close(directory);
      return refuse(why, whySize, name == ".." ? kindOf(S_IFDIR) : std::strerror(ENAMETOOLONG));
    }
    std::snprintf(target->name, sizeof target->name, "%s", name.c_str());
    if (!found && fstat(directory, &status) != 0) {
      int error = errno;
      close(directory);
      return refuse(why, whySize, std::strerror(error));
    }
    target->directory = directory;
    target->exists = found;
    target->device = static_cast<uint64_t>(status.st_dev);
    target->inode = static_cast<uint64_t>(status.st_ino);
    return 0;
  }
  close(directory);
  return refuse(why, whySize, "no file named");
}

}  // namespace

int32_t outputTargetResolve(const char* path, OutputTarget* target, char* why, size_t whySize) {
  *target = OutputTarget{};
  if (path == nullptr || path[0] == '\0') return refuse(why, whySize, "no file named");
  target->stream = standardStreamOf(path);
  if (target->stream != 0) return 0;
  return walk(path, target, why, whySize);
}

namespace {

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

bool writeToStream(int32_t stream, const char* data, size_t size) {
  FILE* file = streamFile(stream);
  std::fflush(file);
  errno = 0;
  bool written = std::fwrite(data, 1, size, file) == size && std::fflush(file) == 0;
  if (!written && errno == 0) errno = EIO;
  std::clearerr(file);
  return written;
}

// A new file in the directory, under a name of its own: its descriptor, or -1.
int makeTemporary(int directory, const char* name, mode_t mode, std::string* temporary) {
  std::string base = std::string(name).substr(0, 200);
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, ".%06lx",
                  static_cast<unsigned long>(random() ^ (getpid() << 8)) & 0xFFFFFFul);
    *temporary = "." + base + suffix;
    int fd = openat(directory, temporary->c_str(),
                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      if (fchmod(fd, mode) == 0) return fd;
      int error = errno;
      close(fd);
      unlinkat(directory, temporary->c_str(), 0);
      errno = error;
      return -1;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

}  // namespace

int32_t fileReplaceCheck(const char* path, OutputTarget* target, char* why, size_t whySize) {
  if (outputTargetResolve(path, target, why, whySize) != 0) return -1;
  if (target->stream != 0) return 0;
  int directory = static_cast<int>(target->directory);
  struct stat status;
  if (target->exists && fstatat(directory, target->name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
      !S_ISREG(status.st_mode)) {
    outputTargetRelease(target);
    return refuse(why, whySize, kindOf(status.st_mode));
  }
  if (faccessat(directory, ".", W_OK | X_OK, 0) != 0) {
    int error = errno;
    outputTargetRelease(target);
    return refuse(why, whySize, std::strerror(error));
  }
  return 0;
}

int32_t fileReplaceAtomically(const OutputTarget* target, const char* data, size_t size) {
  if (target->stream != 0) return writeToStream(target->stream, data, size) ? 0 : -1;
  int directory = static_cast<int>(target->directory);
  if (directory < 0) {
    errno = EBADF;
    return -1;
  }
  // What the name holds now: only a regular file, or nothing, is replaced;
  // a link or node put there meanwhile is left alone.
  struct stat status;
  mode_t mode = 0;
  if (fstatat(directory, target->name, &status, AT_SYMLINK_NOFOLLOW) == 0) {
    if (!S_ISREG(status.st_mode)) {
      errno = EINVAL;
      return -1;
    }
    mode = status.st_mode & 07777;
  } else if (errno == ENOENT) {
    mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  } else {
    return -1;
  }
  std::string temporary;
  int fd = makeTemporary(directory, target->name, mode, &temporary);
  if (fd < 0) return -1;
  struct stat written;
  bool done = writeAll(fd, data, size) && fsync(fd) == 0 && fstat(fd, &written) == 0;
  if (done && (!S_ISREG(written.st_mode) || written.st_nlink != 1 ||
               static_cast<size_t>(written.st_size) != size)) {
    done = false;
    errno = EIO;
  }
  int saved = errno;
  if (close(fd) != 0 && done) {
    done = false;
    saved = errno;
  }
  if (done && renameat(directory, temporary.c_str(), directory, target->name) == 0) {
    fsync(directory);  // the rename reaches the disk with the directory
    return 0;
  }
  if (done) saved = errno;
  unlinkat(directory, temporary.c_str(), 0);
  errno = saved;
  return -1;
}

int32_t fileStreamOpen(const char* path, OutputTarget* target, char* why, size_t whySize) {
  if (outputTargetResolve(path, target, why, whySize) != 0) return -1;
  if (target->stream != 0) return 0;
  int directory = static_cast<int>(target->directory);
  struct stat status;
  if (target->exists && fstatat(directory, target->name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISBLK(status.st_mode)) {
    outputTargetRelease(target);
    return refuse(why, whySize, "a block device, which the trace would overwrite");
  }
  // Not blocking: a FIFO that nobody reads is refused at once, not waited on.
  int fd = openat(directory, target->name,
                  O_WRONLY | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) {
    int error = errno;
    outputTargetRelease(target);
    return refuse(why, whySize, error == ENXIO ? "no reader" : std::strerror(error));
  }
  target->file = fd;
  const char* problem = nullptr;
  if (fstat(fd, &status) != 0)
    problem = std::strerror(errno);
  else if (S_ISBLK(status.st_mode))
    problem = "a block device, which the trace would overwrite";
  else if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
    problem = std::strerror(errno);
  else if (S_ISREG(status.st_mode) && ftruncate(fd, 0) != 0)
    problem = std::strerror(errno);
  if (problem != nullptr) {
    refuse(why, whySize, problem);
    outputTargetRelease(target);
    return -1;
  }
  target->regular = S_ISREG(status.st_mode);
  target->whole = 0;
  return 0;
}

int32_t fileStreamWrite(OutputTarget* target, const char* line, size_t size) {
  if (target->stream != 0) return writeToStream(target->stream, line, size) ? 0 : errno;
  int fd = static_cast<int>(target->file);
  if (fd < 0) return EBADF;
  if (writeAll(fd, line, size)) {
    target->whole += size;
    return 0;
  }
  int error = errno;
  // The line's first part, if written, is taken back. Should that fail too,
  // the write's failure is still the one the caller hears about.
  if (target->regular && ftruncate(fd, static_cast<off_t>(target->whole)) != 0) {
  }
  return error;
}

int32_t outputTargetRelease(OutputTarget* target) {
  int32_t error = 0;
  if (target->file >= 0 && close(static_cast<int>(target->file)) != 0) error = errno;
  if (target->directory >= 0) close(static_cast<int>(target->directory));
  target->file = -1;
  target->directory = -1;
  return error;
}

bool outputTargetsSame(const OutputTarget* a, const OutputTarget* b) {
  if (a->stream != 0 || b->stream != 0) return a->stream == b->stream;
  if (a->exists != b->exists) return false;
  return a->device == b->device && a->inode == b->inode &&
         (a->exists || std::strcmp(a->name, b->name) == 0);
}
