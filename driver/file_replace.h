// The files the operator names for a run's output: the report, replaced as a
// whole, and the VISA trace, written as a stream.
//
// A path is resolved once, before the run: to one of the program's own
// standard streams (/dev/stdout, /dev/fd/2, or any path that is the same
// file), which is then written where it stands and never replaced; or to a
// name in a directory that stays open for the run, so that nothing swapped
// into the path later can redirect the write. A symbolic link is followed
// only where the kernel's protection of shared directories would follow it:
// its owner is the caller or the directory's owner, or the directory is not
// sticky and world-writable. A device node, a FIFO or a directory given as
// the report by mistake is refused, never turned into a regular file.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t OUTPUT_NAME_MAX = 4096;

// A resolved output path.
struct OutputTarget {
  int32_t stream = 0;       // 1 or 2: the program's standard output or error; 0: a file
  intptr_t directory = -1;  // the directory that holds the file, held open
  char name[OUTPUT_NAME_MAX] = {};  // the file's name in that directory
  bool exists = false;      // the file was there when the path was resolved
  uint64_t device = 0;      // the file's identity when it exists, the directory's otherwise
  uint64_t inode = 0;
  intptr_t file = -1;       // the trace's open file
  bool regular = false;     // the trace's file is a regular file: it can be cut back
  uint64_t whole = 0;       // bytes of whole lines in the trace's file
};

// Resolves `path`: 0, or -1 with the reason in why. Nothing is checked but
// that the path leads somewhere; the target is released by the caller.
int32_t outputTargetResolve(const char* path, OutputTarget* target, char* why, size_t whySize);

// Resolves `path` as the report: 0 when it may be replaced (a regular file,
// or no file yet in a directory that exists and may be written) or is a
// standard stream; otherwise -1 and the reason, as a short text, in why.
int32_t fileReplaceCheck(const char* path, OutputTarget* target, char* why, size_t whySize);

// Writes `data` as the new contents of the target: to the standard stream it
// is, appended; or into a temporary file in its directory, flushed to disk,
// renamed over the name and the directory flushed. 0, or -1 with errno set;
// nothing is left behind on failure, and a name that is no longer a regular
// file is left alone (EINVAL).
int32_t fileReplaceAtomically(const OutputTarget* target, const char* data, size_t size);

// Resolves and opens `path` as the trace: a file (created or emptied), a
// pipe or FIFO that has a reader, a terminal or a character device such as
// the null device, or a standard stream. A disk (a block device; on Windows a
// path in the device namespace, \\.\...) is refused: a trace written there
// would overwrite it. 0, or -1 with the reason in why.
int32_t fileStreamOpen(const char* path, OutputTarget* target, char* why, size_t whySize);

// Writes one whole line to the trace's file: 0, or an errno value. A line
// that could not be written whole is cut off again where the file can be cut
// (a regular file), so that the trace ends after its last whole line.
int32_t fileStreamWrite(OutputTarget* target, const char* line, size_t size);

// Closes what the target holds open; 0, or an errno value when closing the
// trace's file failed.
int32_t outputTargetRelease(OutputTarget* target);

// Whether two resolved targets are the same file.
bool outputTargetsSame(const OutputTarget* a, const OutputTarget* b);
