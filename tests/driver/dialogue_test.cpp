// Line reads with limits, the two kinds of yes/no question and the closing prompt.
#include <cctype>
#include <string>

#include <gtest/gtest.h>

#include "driver/dialogue.h"
#include "tests/driver/program_run.h"

namespace {

struct QuestionCase {
  AnswerDefault answerDefault;
  std::string input;
  int32_t yes;
};

class Question : public testing::TestWithParam<QuestionCase> {};

// The case's name, from what is typed: "Answer_y", "Answer_Capital_Y",
// "Answer_Space_y", "Answer_x_WithoutLineEnd", "EmptyLine", "EndOfInput".
std::string answerName(const QuestionCase& c) {
  const std::string& input = c.input;
  if (input.empty()) return "EndOfInput";
  if (input == "\n") return "EmptyLine";
  std::string name = "Answer", word;
  auto endWord = [&] {
    if (!word.empty()) name += "_" + word;
    word.clear();
  };
  for (char c : input) {
    if (c == ' ' || std::isupper(static_cast<unsigned char>(c))) {
      endWord();
      name += c == ' ' ? std::string("_Space") : std::string("_Capital_") + c;
    } else if (c != '\n') {
      word += c;
    }
  }
  endWord();
  if (input.back() != '\n') name += "_WithoutLineEnd";
  return name;
}
std::string caseName(const testing::TestParamInfo<QuestionCase>& info) {
  return answerName(info.param);
}
// ctest shows the printed parameter in the test's name.
void PrintTo(const QuestionCase& c, std::ostream* os) { *os << answerName(c); }

TEST_P(Question, FirstCharacterDecidesCaseSensitively) {
  const QuestionCase& c = GetParam();
  ConsoleCapture console(c.input);
  EXPECT_EQ(askQuestion(c.answerDefault, "Program ROM segment %d now (y/n)[n]? ", 3), c.yes);
  EXPECT_EQ(console.out(), "Program ROM segment 3 now (y/n)[n]? ");
}

INSTANTIATE_TEST_SUITE_P(
    DefaultNo, Question,
    testing::Values(QuestionCase{AnswerDefault::no, "y\n", 1},
                    QuestionCase{AnswerDefault::no, "yes\n", 1},
                    QuestionCase{AnswerDefault::no, "Y\n", 0},
                    QuestionCase{AnswerDefault::no, "n\n", 0},
                    QuestionCase{AnswerDefault::no, "\n", 0},
                    QuestionCase{AnswerDefault::no, " y\n", 0},
                    QuestionCase{AnswerDefault::no, "", 0}),  // end of input
    caseName);
INSTANTIATE_TEST_SUITE_P(
    DefaultYes, Question,
    testing::Values(QuestionCase{AnswerDefault::yes, "n\n", 0},
                    QuestionCase{AnswerDefault::yes, "no\n", 0},
                    QuestionCase{AnswerDefault::yes, "N\n", 1},
                    QuestionCase{AnswerDefault::yes, "y\n", 1},
                    QuestionCase{AnswerDefault::yes, "\n", 1},
                    QuestionCase{AnswerDefault::yes, "x", 1},
                    QuestionCase{AnswerDefault::yes, "", 0}),  // end of input: no reboot
    caseName);

// A long answer is one answer: what lies beyond its first characters never
// answers the next question ("yes please program it" used to reboot the
// module as well).
TEST(Dialogue, AnswerConsumesItsWholeLine) {
  ConsoleCapture console("yes please program it\nn\nnext\n");
  EXPECT_EQ(askQuestion(AnswerDefault::no, "Program new ROM segments now (y/n)[n]? "), 1);
  EXPECT_EQ(askQuestion(AnswerDefault::yes, "Reboot Q7340 module now (y/n)[y]? "), 0);
  EXPECT_EQ(console.inputLeft(), "next\n");
}

TEST(Dialogue, ReadReplyKeepsTheFirstCharactersOfEachLine) {
  ConsoleCapture console("abcdef\nxy\nabcd\nlast");
  EXPECT_EQ(readReply(4), 4);
  EXPECT_STREQ(reply, "abcd");
  EXPECT_EQ(readReply(4), 3);
  EXPECT_STREQ(reply, "xy\n");
  EXPECT_EQ(readReply(4), 4);  // exactly the limit: the line end is dropped with the line
  EXPECT_STREQ(reply, "abcd");
  EXPECT_EQ(readReply(255), 4);  // a last line without its line end
  EXPECT_STREQ(reply, "last");
  EXPECT_EQ(readReply(255), -1);
  EXPECT_STREQ(reply, "");
}

TEST(Dialogue, ReadReplyNeverWritesBeyondTheBuffer) {
  std::string longLine(5000, 'a');
  ConsoleCapture console(longLine + "\nrest\n");
  EXPECT_EQ(readReply(1000), REPLY_SIZE - 1);
  EXPECT_EQ(std::string(reply), std::string(REPLY_SIZE - 1, 'a'));
  EXPECT_EQ(console.inputLeft(), "rest\n");
}

TEST(Dialogue, ClosingPromptReadsOneLine) {
  ConsoleCapture console("0123456789\nrest\n");
  waitForExit();
  EXPECT_EQ(console.out(), "\nPress Enter to exit.");
  EXPECT_EQ(console.inputLeft(), "rest\n");
}

}  // namespace
