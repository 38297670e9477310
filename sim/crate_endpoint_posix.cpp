// The mainframe's endpoint on POSIX systems: a Unix-domain socket and a lock
// file (flock) in a directory only the user can enter.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sim/crate_endpoint.h"

namespace sim {
namespace {

// 64-bit FNV-1a: names the endpoint after the state file's path.
uint64_t pathHash(const std::string& text) {
  uint64_t hash = 0xcbf29ce484222325ull;
  // Each byte is XORed in before the multiply, and the product wraps modulo 2^64.
  for (unsigned char c : text) hash = (hash ^ c) * 0x100000001b3ull;
  return hash;
}

bool endpointDirectory(std::string* directory, std::string* error) {
  // The runtime directory counts only when it is absolute; otherwise a /tmp directory named by the
  // user id is used.
  const char* runtime = getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/') {
    *directory = std::string(runtime) + "/q7340-vxisim";
  } else {
    *directory = "/tmp/q7340-vxisim-" + std::to_string(getuid());
  }
  // An existing entry is accepted here; the lstat check below decides whether it may be used.
  if (mkdir(directory->c_str(), 0700) != 0 && errno != EEXIST) {
    *error = *directory + ": " + strerror(errno);
    return false;
  }
  // Not a link, the user's own, no one else's to enter: nobody else can
  // put a socket there for the client to talk to.
  struct stat info;
  // lstat, so a symbolic link at this path fails S_ISDIR instead of being followed.
  if (lstat(directory->c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
      info.st_uid != getuid() || (info.st_mode & 077) != 0) {
    *error = *directory + ": not a directory of this user's alone";
    return false;
  }
  return true;
}

}  // namespace

std::string absolutePath(const std::string& path) {
  if (path.empty() || path[0] == '/') return path;
  char here[4096];
  // On failure the relative path comes back unchanged; . and .. are never folded here.
  if (getcwd(here, sizeof here) == nullptr) return path;
  return std::string(here) + "/" + path;
}

bool crateEndpointFor(const std::string& stateFile, CrateEndpoint* endpoint, std::string* error) {
  std::string directory;
  if (!endpointDirectory(&directory, error)) return false;
  char name[64];
  if (stateFile.empty()) {
    static std::atomic<unsigned> made{0};
    // The pid separates processes; the atomic counter separates the private endpoints of one
    // process, across threads too.
    snprintf(name, sizeof name, "private-%ld-%u", static_cast<long>(getpid()), made++);
    endpoint->shared = false;
  } else {
    // The file's directory resolved, so that two spellings of one file meet.
    std::string canonical = stateFile;
    size_t slash = stateFile.rfind('/');
    // For /home/u/../u/s.db the parent resolves to /home/u and /home/u/s.db is hashed; if realpath
    // fails, the path is hashed as given.
    std::string parent = slash == std::string::npos || slash == 0 ? "/" : stateFile.substr(0, slash);
    if (char* resolved = realpath(parent.c_str(), nullptr)) {
      canonical = std::string(resolved) + stateFile.substr(slash);
      free(resolved);
    }
    snprintf(name, sizeof name, "%016llx", static_cast<unsigned long long>(pathHash(canonical)));
    endpoint->shared = true;
  }
  endpoint->socketPath = directory + "/" + name + ".sock";
  endpoint->lockPath = directory + "/" + name + ".lock";
  // The >= leaves room for the terminating NUL, so connectTo can copy the path without truncating
  // it.
  if (endpoint->socketPath.size() >= sizeof(sockaddr_un{}.sun_path)) {
    *error = endpoint->socketPath + ": too long for a socket's name";
    return false;
  }
  return true;
}

bool sendMessage(int socket, const std::vector<uint8_t>& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL turns a vanished peer into an EPIPE error instead of a SIGPIPE; a zero return
    // also fails, so the loop cannot spin.
    ssize_t n = send(socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

bool receiveMessage(int socket, MessageBuffer* buffer, std::vector<uint8_t>* message) {
  constexpr size_t READ_AHEAD = 64 * 1024;
  std::vector<uint8_t>& bytes = buffer->bytes;
  for (;;) {
    size_t held = bytes.size() - buffer->start;
    if (held >= 4) {
      const uint8_t* header = bytes.data() + buffer->start;
      // Little endian; header[3] is widened first so that the shift into bit 31 stays unsigned.
      uint32_t length = header[0] | header[1] << 8 | header[2] << 16 | uint32_t{header[3]} << 24;
      // Checked before any more is read, so a bad length word cannot make the buffer grow without
      // bound.
      if (length > CRATE_MAX_MESSAGE) return false;
      if (held >= 4 + size_t{length}) {
        message->assign(header + 4, header + 4 + length);
        buffer->start += 4 + length;
        // A fully consumed buffer is emptied, so the usual case of one message per read never
        // moves bytes.
        if (buffer->start == bytes.size()) {
          bytes.clear();
          buffer->start = 0;
        }
        return true;
      }
    }
    // Compacting only before a read keeps the unfinished message at the front; for example, 10
    // bytes held under a header that says 20 need 14 more.
    if (buffer->start > 0) {  // keep only the message under way
      bytes.erase(bytes.begin(), bytes.begin() + static_cast<long>(buffer->start));
      buffer->start = 0;
    }
    uint8_t chunk[READ_AHEAD];
    ssize_t n = recv(socket, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    // Zero means the peer closed; a message cut off by that close is dropped.
    if (n <= 0) return false;
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
}

bool endpointHeld(const CrateEndpoint& endpoint) {
  int fd = open(endpoint.lockPath.c_str(), O_RDONLY | O_CLOEXEC);
  // A missing lock file means no mainframe has made one.
  if (fd < 0) return false;
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  // A whole-file write probe conflicts with any lock another process holds, and F_GETLK reports
  // that lock without taking one.
  bool held = fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
  close(fd);
  return held;
}

int connectTo(const CrateEndpoint& endpoint) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  snprintf(address.sun_path, sizeof address.sun_path, "%s", endpoint.socketPath.c_str());
  while (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (errno == EINTR) continue;
    // errno is saved across close so that the caller sees why connect failed.
    int saved = errno;
    close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

}  // namespace sim
