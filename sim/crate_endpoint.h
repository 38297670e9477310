// Where the mainframe process serving a state file listens, and the little
// the client and the mainframe share about reaching each other: a message
// sent whole, a message read whole. POSIX: crate_endpoint_posix.cpp.
#pragma once

#include <string>

#include "sim/crate_messages.h"

namespace sim {

// One mainframe's socket and the lock its process holds while it serves.
// A state file has one endpoint, named after its absolute path, in a
// directory of the user's own ($XDG_RUNTIME_DIR/q7340-vxisim, else
// /tmp/q7340-vxisim-UID); a client without a state file gets a private one.
struct CrateEndpoint {
  std::string socketPath;
  std::string lockPath;
  bool shared = true;  // false: a private mainframe, which ends with its client
};

// The endpoint of the mainframe that serves the state file (an absolute
// path), or a new private one for an empty path. False, with the reason, when
// the directory cannot be made or is not the user's own.
bool crateEndpointFor(const std::string& stateFile, CrateEndpoint* endpoint, std::string* error);

// The path made absolute against the working directory; unchanged when it
// already is, or empty.
std::string absolutePath(const std::string& path);

// Bytes read from a socket ahead of the messages they belong to: a message
// usually comes with one read, its length word included.
struct MessageBuffer {
  std::vector<uint8_t> bytes;
  size_t start = 0;  // where the next message begins in bytes
};

// Whole messages over a connected socket. False when the other side went or
// the message is not sound; EINTR is retried.
bool sendMessage(int socket, const std::vector<uint8_t>& bytes);
bool receiveMessage(int socket, MessageBuffer* buffer, std::vector<uint8_t>* message);

// Whether a process holds the endpoint's lock: a mainframe starting,
// serving or ending.
bool endpointHeld(const CrateEndpoint& endpoint);

// A connection to the endpoint's socket, or -1 (errno says why).
int connectTo(const CrateEndpoint& endpoint);

}  // namespace sim
