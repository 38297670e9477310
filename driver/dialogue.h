// Console dialogue with the operator: line reads with a length limit, yes/no
// questions and the closing prompt. Everything reads consoleIn and writes
// consoleOut.
#pragma once

#include <cstdint>

constexpr int32_t REPLY_SIZE = 256;
// Answers to questions and to the closing prompt are read this far.
constexpr int32_t ANSWER_READ_MAX = 9;

// The one line buffer of console input.
extern char reply[REPLY_SIZE];

// Reads one whole line, of any length, and keeps its first maxChars
// characters (1 to REPLY_SIZE - 1) in reply, the line end among them when it
// falls within; the rest of the line is read and dropped, so that it answers
// nothing else. Returns the number of characters kept, or -1 at the end of
// input (reply then empty). A stop signal stops the run here.
int32_t readReply(int32_t maxChars);

// Called right before a prompt or question is printed: input typed ahead on
// a terminal is dropped, so that only an answer typed after it is shown
// counts.
void askBegins();

// What an answer other than the explicit opposite means: "(y/n)[n]? " questions
// are yes only for a first character 'y', "(y/n)[y]? " questions are no only
// for a first character 'n'. The end of input is no for both.
enum class AnswerDefault { no, yes };

// Prints the question (printf format) and reads the answer; 1 = yes, 0 = no.
int32_t askQuestion(AnswerDefault answerDefault, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// "\nPress Enter to exit." and one line read; the end of input ends it too.
void waitForExit();
