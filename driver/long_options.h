// The GNU long options, taken before the program's own option parser sees the
// arguments: --help, --version, --list, --visa-library=PATH, --visa-trace=FILE
// and --report=FILE, exactly so written, wherever they stand. Every other argument
// that begins with "--" is refused, "--" alone included: the program takes no
// operands, so an end-of-options mark has nothing to guard, and a mistyped
// long option must not start a session. A long option written the Windows
// way or with one dash ("/list", "-list", "/report=x.json") is refused as
// well: read letter by letter it would be a row of unknown letters around
// a -n or -r, and "/list /n" would program the flash. Every remaining
// argument reaches that parser unchanged and in order.
#pragma once

#include <cstdint>
#include <cstdio>

struct LongOptions {
  int32_t help = 0;                   // --help: the usage text on standard output, exit 0
  int32_t version = 0;                // --version: the version line, exit 0
  int32_t list = 0;                   // --list: the VXI devices of the interface, and stop
  const char* visaLibrary = nullptr;  // --visa-library=PATH: that VISA library and no other
  const char* visaTrace = nullptr;    // --visa-trace=FILE: every VISA call recorded in FILE
  const char* report = nullptr;       // --report=FILE: the run's result, as JSON, in FILE
  const char* unknown = nullptr;      // the first argument beginning "--" that is none of these
  const char* needsValue = nullptr;   // the first of them written without "=": "--report=FILE"
  const char* wrongPrefix = nullptr;  // the first long option written after "/" or one "-"
};

// Fills `options` from the long options among argv[1..argc-1] and copies
// argument 0 and every other argument, in order, into `rest`, which holds
// argc + 1 entries (a null follows them); returns how many went to `rest`.
int32_t takeLongOptions(int32_t argc, const char* const argv[], LongOptions* options,
                        const char* rest[]);

// Prints the "Error: " line for a refused long option on consoleErr and
// returns -1; returns 0 when none was refused.
int32_t refuseLongOptions(const LongOptions* options);

// The long options, one line each, as --help shows them after the usage text.
void printLongOptions(FILE* out);
