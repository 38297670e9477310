/*
 * Sends all console text through consoleWrite, whether it comes from printf-style or string calls:
 * text bound for consoleOut or consoleErr is first handed to the registered listeners, then
 * written and flushed at once. A failed write or flush does not interrupt the caller. Instead the
 * first errno for each stream is kept in a slot until consoleTakeFailure returns it and clears the
 * slot.
 */
#include "common/console.h"

#include <cerrno>
#include <cstdlib>

FILE* consoleIn = stdin;
FILE* consoleOut = stdout;
FILE* consoleErr = stderr;

namespace {

constexpr int MAX_LISTENERS = 4;
ConsoleListener listeners[MAX_LISTENERS];
int listenerCount = 0;
int outFailure = 0;  // errno of the first failed write since the last take
int errFailure = 0;

// Streams are matched by pointer against the current consoleOut and consoleErr, so failures on any
// other stream are not kept. Only the first failure is kept, and an errno of 0 is stored as EIO so
// that a kept failure never reads as none.
void keepFailure(FILE* stream, int error) {
  int* kept = stream == consoleOut ? &outFailure : stream == consoleErr ? &errFailure : nullptr;
  if (kept != nullptr && *kept == 0) *kept = error != 0 ? error : EIO;
}

}  // namespace

void consoleWrite(const void* data, size_t size, FILE* stream) {
  const char* text = static_cast<const char*>(data);
  if (stream == consoleOut || stream == consoleErr)
    for (int i = 0; i < listenerCount; ++i) listeners[i](stream == consoleErr, text, size);
  errno = 0;
  bool written = size == 0 || std::fwrite(text, 1, size, stream) == size;
  if (!written) keepFailure(stream, errno);
  errno = 0;
  // A flush failure is kept only when the write succeeded, so the write's own errno is not
  // replaced by the flush's.
  if (std::fflush(stream) != 0 && written) keepFailure(stream, errno);
  // The failure is kept above; the stream is left without an error that a
  // later write would trip over.
  std::clearerr(stream);
}

void consolePuts(const char* text, FILE* stream) {
  size_t size = 0;
  while (text[size] != '\0') ++size;
  consoleWrite(text, size, stream);
}

void consoleVprintf(FILE* stream, const char* format, va_list arguments) {
  char small[512];
  va_list again;
  va_copy(again, arguments);
  // vsnprintf returns the full length needed. For example, a 600-character result overflows the
  // 512-byte buffer, so it is formatted again into a 601-byte heap block from the copy `again`,
  // because this pass has used up `arguments`.
  int size = std::vsnprintf(small, sizeof small, format, arguments);
  if (size < 0) {
    va_end(again);
    return;
  }
  if (static_cast<size_t>(size) < sizeof small) {
    consoleWrite(small, static_cast<size_t>(size), stream);
  } else {
    char* large = static_cast<char*>(std::malloc(static_cast<size_t>(size) + 1));
    if (large != nullptr) {
      std::vsnprintf(large, static_cast<size_t>(size) + 1, format, again);
      consoleWrite(large, static_cast<size_t>(size), stream);
      std::free(large);
    }
  }
  va_end(again);
}

void consolePrintf(FILE* stream, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  consoleVprintf(stream, format, arguments);
  va_end(arguments);
}

int consoleTakeFailure(FILE* stream) {
  int* kept = stream == consoleOut ? &outFailure : stream == consoleErr ? &errFailure : nullptr;
  if (kept == nullptr) return 0;
  std::fflush(stream);
  int failure = *kept;
  *kept = 0;
  return failure;
}

void consoleListen(ConsoleListener listener) {
  if (listenerCount < MAX_LISTENERS) listeners[listenerCount++] = listener;
}

void consoleListenersClear() { listenerCount = 0; }
