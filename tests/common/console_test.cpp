/*
 * Drives Console through string streams and checks two things per read: the value returned and the
 * input left for the next question. The second matters because answers come from one shared
 * stream, so a read that takes too little or too much shifts the answers that follow. Cases that
 * end the program run as death tests and are judged by their exit code.
 */
#include "common/console.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

// The streams are declared before console because members are constructed in declaration order and
// console is handed both of them.
struct ScriptedConsole {
  explicit ScriptedConsole(const std::string& input) : in(input), console(in, out) {}
  std::istringstream in;
  std::ostringstream out;
  Console console;
  // Drains the stream, so it belongs after the reads under test; a second call returns an empty
  // string.
  std::string Rest() { return std::string(std::istreambuf_iterator<char>(in), {}); }
};

}  // namespace

TEST(ConsoleTest, NamesEndAtEveryKindOfLineEnd) {
  for (const char* input : {"data\nnext", "data\rnext", "data\r\nnext"}) {
    ScriptedConsole s(input);
    EXPECT_EQ(s.console.ReadName(), "data") << input;
    // If the LF of a CR LF stayed behind, the rest would be "\nnext" and the next name would come
    // out empty.
    EXPECT_EQ(s.Rest(), "next") << input;
  }
}

TEST(ConsoleTest, NamesKeepBlanksAndAreCutAt250) {
  ScriptedConsole blanks(" my data \n\n");
  EXPECT_EQ(blanks.console.ReadName(), " my data ");
  EXPECT_EQ(blanks.console.ReadName(), "");

  ScriptedConsole long_line(std::string(300, 'a') + "\nnext\n");
  EXPECT_EQ(long_line.console.ReadName(), std::string(250, 'a'));
  // The 50 characters beyond the cut are dropped with their line; they do not turn up as the next
  // name.
  EXPECT_EQ(long_line.console.ReadName(), "next");
}

TEST(ConsoleTest, ALastLineWithoutLineEndIsAName) {
  ScriptedConsole s("last");
  EXPECT_EQ(s.console.ReadName(), "last");
}

TEST(ConsoleTest, AnswerCharacterDiscardsUpToTheNextLineEnd) {
  const struct {
    const char* input;
    char answer;
    const char* rest;
  } cases[] = {
      {"yes\nnext", 'y', "next"},
      {"n\r\nnext", 'n', "next"},
      {"Y\rnext", 'Y', "next"},
      // An empty line answers with its line end; a lone LF then swallows the
      // following line, a CR LF only itself.
      {"\nswallowed\nnext", '\n', "next"},
      {"\r\nnext", '\r', "next"},
      {" y\nnext", ' ', "next"},
  };
  for (const auto& c : cases) {
    ScriptedConsole s(c.input);
    EXPECT_EQ(s.console.ReadAnswerChar(), c.answer) << c.input;
    EXPECT_EQ(s.Rest(), c.rest) << c.input;
  }
}

TEST(ConsoleTest, ClosingAnswerAcceptsTheEndOfInput) {
  ScriptedConsole s("");
  // Unlike ReadAnswerChar, which ends the program here, this call reports the end of input as an
  // empty optional.
  EXPECT_FALSE(s.console.TryReadAnswerChar().has_value());
}

TEST(ConsoleTest, WholeNumbersSkipBlanksAcrossLinesAndDiscardTheRest) {
  const struct {
    const char* input;
    int32_t number;
    const char* rest;
  } cases[] = {
      {"12\nnext", 12, "next"},
      {"  12  \nnext", 12, "next"},
      {"\n\n\t 12 more words\nnext", 12, "next"},
      {"12\r\nnext", 12, "next"},
      {"$1F\n", 31, ""},
      {"-5", -5, ""},
  };
  for (const auto& c : cases) {
    ScriptedConsole s(c.input);
    EXPECT_EQ(s.console.ReadWholeNumber(), c.number) << c.input;
    EXPECT_EQ(s.Rest(), c.rest) << c.input;
  }
}

TEST(ConsoleDeathTest, AWordThatIsNoNumberIsError106) {
  // 4294967296 is 2 to the 32nd, which would wrap to 0 if the value were merely truncated to 32
  // bits.
  for (const char* input : {"12x\n", "ten\n", "2.5\n", "4294967296\n"}) {
    // The statement runs in a child process, so the exit leaves the other cases running. The empty
    // pattern accepts whatever is written to stderr.
    EXPECT_EXIT(
        {
          ScriptedConsole s(input);
          s.console.ReadWholeNumber();
        },
        ::testing::ExitedWithCode(106), "")
        << input;
  }
}

TEST(ConsoleDeathTest, TheEndOfInputAtAQuestionEndsTheProgram) {
  EXPECT_EXIT(
      {
        ScriptedConsole s("");
        s.console.ReadName();
      },
      ::testing::ExitedWithCode(kExitInputEnded), "");
  // Blanks and line ends are skipped while a number is awaited, so input made only of them reaches
  // the end as well.
  EXPECT_EXIT(
      {
        ScriptedConsole s("  \n \n");
        s.console.ReadWholeNumber();
      },
      ::testing::ExitedWithCode(kExitInputEnded), "");
  EXPECT_EXIT(
      {
        ScriptedConsole s("");
        s.console.ReadAnswerChar();
      },
      ::testing::ExitedWithCode(kExitInputEnded), "");
}
