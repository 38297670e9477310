// Replacing a file the operator names (the run's report) as a whole, and
// only a file: a reader sees the old contents or the whole new ones, and a
// device node, a FIFO or a directory given by mistake is refused, never
// turned into a regular file. And the one check a file written as a stream
// (the VISA trace) needs.
#pragma once

#include <cstddef>
#include <cstdint>

// 0 when `path` may be replaced: it does not exist and its directory does
// (and may be written), or it is, after following symbolic links, a regular
// file. Otherwise -1 and the reason, as a short text, in why.
int32_t fileReplaceCheck(const char* path, char* why, size_t whySize);

// Writes `data` to a temporary file in the directory of the final target of
// `path` (its symbolic links followed), flushes it to disk, renames it over
// the target and flushes the directory. 0, or -1 with errno set; nothing is
// left behind on failure, and a target that is no longer a regular file is
// left alone (EINVAL).
int32_t fileReplaceAtomically(const char* path, const char* data, size_t size);

// 0 when `path` may be written as a stream: a file, a pipe or FIFO, a
// terminal or a character device such as the null device. A disk (a block
// device; on Windows a path in the device namespace, \\.\...) is refused
// with the reason in why: a trace written there would overwrite it.
int32_t fileStreamCheck(const char* path, char* why, size_t whySize);
