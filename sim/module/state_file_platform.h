// The file system's part of the flash state file, one source file per
// platform: state_file_posix.cpp (flock, mkostemp, fsync, rename) and
// state_file_windows.cpp (LockFileEx, FlushFileBuffers, MoveFileEx). Every
// reason is a short text ending in the system's own message.
#pragma once

#include <cstdint>
#include <string>

namespace sim::module {

// The path a save replaces in *target: through a symbolic link, the file it
// names. False, with the reason, for a link to nothing: the first save would
// replace the link with a file, and the run's changes would never reach the
// file it was meant to name.
bool resolvedStatePath(const std::string& path, std::string* target, std::string* reason);

// True when the path names a regular file, or nothing (*missing).
bool stateRegularOrMissing(const std::string& path, bool* missing, std::string* reason);

// The whole content of a regular file of at most MAX_STATE_FILE_BYTES,
// opened so that a FIFO or device put there meanwhile is refused, not waited on.
bool readStateBounded(const std::string& path, std::string* text, bool* missing,
                      std::string* reason);

// A temporary file "PATH.tmp-XXXXXX" beside the target, flushed to the disk,
// then put in place of the target in one step; stateFileBeforeRename is
// called between the two.
bool writeStateAtomically(const std::string& path, const std::string& text,
                          std::string* reason);

// The lock on "PATH.lock", waited for up to waitSeconds of the shared clock.
typedef intptr_t StateLock;
constexpr StateLock NO_STATE_LOCK = -1;
StateLock takeStateLock(const std::string& path, double waitSeconds, std::string* reason);
void releaseStateLock(StateLock lock);

// Removes what a run killed between writing and renaming left behind. Only
// the holder of the lock may: nobody else is saving.
void removeStaleStateTemporaries(const std::string& path);

}  // namespace sim::module
