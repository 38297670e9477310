// Line reads, yes/no questions and the closing prompt.
#include "driver/dialogue.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "common/console.h"
#include "driver/run_stop.h"
#include "driver/terminal.h"

char reply[REPLY_SIZE];

namespace {

// One character of console input. A read cut short by a stop signal is where
// the run stops; one cut short by anything else is tried again.
int readCharacter() {
  for (;;) {
    errno = 0;
    int c = std::fgetc(consoleIn);
    if (c != EOF || !std::ferror(consoleIn) || errno != EINTR) return c;
    std::clearerr(consoleIn);
    stopIfSignalled(true);
  }
}

}  // namespace

void askBegins() {
  // What was typed before the prompt was shown answers nothing.
  terminalDiscardTypeAhead(consoleIn);
}

int32_t readReply(int32_t maxChars) {
  if (maxChars < 1) maxChars = 1;
  if (maxChars > REPLY_SIZE - 1) maxChars = REPLY_SIZE - 1;
  // The prompt is shown before the operator types.
  std::fflush(consoleOut);
  stopIfSignalled(true);
  int32_t length = 0;
  int c = EOF;
  while (length < maxChars && (c = readCharacter()) != EOF) {
    reply[length++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  reply[length] = '\0';
  if (length == 0) return -1;
  // The rest of a longer line belongs to this answer too: it must not answer
  // the next prompt.
  if (c != '\n' && c != EOF) {
    while ((c = readCharacter()) != EOF && c != '\n') {
    }
  }
  return length;
}

int32_t askQuestion(AnswerDefault answerDefault, const char* format, ...) {
  askBegins();
  va_list arguments;
  va_start(arguments, format);
  consoleVprintf(consoleOut, format, arguments);
  va_end(arguments);

  if (readReply(ANSWER_READ_MAX) < 0) return 0;
  if (answerDefault == AnswerDefault::no) return reply[0] == 'y' ? 1 : 0;
  return reply[0] == 'n' ? 0 : 1;
}

void waitForExit() {
  runStepIs(nullptr);
  askBegins();
  consolePuts("\nPress Enter to exit.", consoleOut);
  readReply(ANSWER_READ_MAX);
}
