// The run-parameter questions, answered through string streams.

#include "fitting/run_parameters.h"

#include <gtest/gtest.h>

#include <sstream>

#include "tests/fitting/death_report.h"

namespace {

struct Asked {
  RunParameters parameters;
  std::string transcript;
};

// Runs the whole dialogue on strings. The transcript holds only what the program writes, since the
// answers are not echoed into it. When an answer is unreadable or the input ends, the process
// exits inside AskRunParameters and nothing is returned, so those cases need EXPECT_EXIT.
Asked Ask(const std::string& answers) {
  std::istringstream in(answers);
  std::ostringstream out;
  Console console(in, out);
  Asked asked;
  asked.parameters = AskRunParameters(console);
  asked.transcript = out.str();
  return asked;
}

const std::string kReplicatePrompt = "Number of replicates with random initial orders (1 to 1000): ";
const std::string kPrecisionQuestion =
    "Do you want the asymmetry index precise to 1, 2, or 3 decimal places?\n"
    "(The program is VERY slow with 3 decimal places.)\n"
    "Enter 1, 2, or 3: ";

}  // namespace

TEST(RunParametersTest, AcceptedAnswersSetTheThreeParameters) {
  // The divisions are 10 to the power of the decimal places. Only the first word of a line counts:
  // after "12 foo bar" the next question is answered by the 2 on the following line. $1F is 16 +
  // 15 = 31 and %11 is 3.
  const struct {
    const char* answers;
    int16_t replicates, places, divisions;
  } cases[] = {
      {"1\n1\n", 1, 1, 10},
      {"1000\n3\n", 1000, 3, 1000},
      {"  12  \n2\n", 12, 2, 100},
      {"12 foo bar\n2\n", 12, 2, 100},
      {"\n\n\t7\n\n\n3\n", 7, 3, 1000},     // empty lines wait for the next
      {"12\r\n2\r\n", 12, 2, 100},
      {"$1F\n%11\n", 31, 3, 1000},          // hexadecimal, binary
      {"0x0A\n&2\n", 10, 2, 100},           // hexadecimal, octal
      {"+5\n+1\n", 5, 1, 10},
  };
  for (const auto& c : cases) {
    const Asked asked = Ask(c.answers);
    EXPECT_EQ(asked.parameters.NumRandomInitial, c.replicates) << c.answers;
    EXPECT_EQ(asked.parameters.NumDecimalPlaces, c.places) << c.answers;
    EXPECT_EQ(asked.parameters.MaxUnitDivisions, c.divisions) << c.answers;
  }
}

TEST(RunParametersTest, TranscriptOfAPlainSession) {
  EXPECT_EQ(Ask("20\n2\n").transcript, "\n" + kReplicatePrompt + "\n\n" + kPrecisionQuestion + "\n");
}

TEST(RunParametersTest, RefusedAnswersRepeatTheirQuestion) {
  const std::string again = "Enter a number from 1 to 1000\n" + kReplicatePrompt;
  const std::string precision_again = "Enter 1, 2, or 3.\n" + kPrecisionQuestion;
  // Five answers are refused before 40, then three before 3. Cut to 16 bits, 65537 would turn into
  // an acceptable 1, so the range has to be checked on the wider value.
  const Asked asked = Ask("0\n-5\n1001\n65537\n2000000000\n40\n0\n4\n-1\n3\n");
  EXPECT_EQ(asked.parameters.NumRandomInitial, 40);
  EXPECT_EQ(asked.parameters.NumDecimalPlaces, 3);
  EXPECT_EQ(asked.transcript, "\n" + kReplicatePrompt + again + again + again + again + again + "\n\n" +
                                  kPrecisionQuestion + precision_again + precision_again + precision_again + "\n");
}

TEST(RunParametersTest, AnswerThatIsNotAWholeNumberIsRuntimeError106) {
  // 2147483648 is one more than a signed 32-bit integer holds, so it counts as unreadable, whereas
  // 2000000000 above is read and merely refused. Two of the cases fail only at the second
  // question.
  for (const char* answers : {"12x\n", "ten\n", "2.5\n", "5\nthree\n", "5\n0x\n", "2147483648\n"}) {
    EXPECT_EXIT((ReportOnStderr(), Ask(answers)), testing::ExitedWithCode(106), "Runtime error 106 at \\$") << answers;
  }
}

TEST(RunParametersTest, EndOfInputAtEitherQuestionEndsTheProgram) {
  // Empty lines and refused answers leave the question open, so the input can also run out after
  // them.
  for (const char* answers : {"", "\n\n", "0\n", "5\n", "5\n4\n"}) {
    EXPECT_EXIT(Ask(answers), testing::ExitedWithCode(kExitInputEnded), "") << answers;
  }
}

TEST(RunParametersTest, UniformDrawIsOneOutputOfTheReferenceGeneratorOverTwoToThe32) {
  // The reference generator's first and 10000th outputs for its default seed.
  std::mt19937 generator(5489u);
  EXPECT_EQ(UniformDraw(generator), 3499211612.0 / 4294967296.0);
  // The first draw used one output and 9998 are skipped, so the next is the 10000th. A draw that
  // consumed two outputs would miss it.
  generator.discard(9998);
  EXPECT_EQ(UniformDraw(generator), 4123659995.0 / 4294967296.0);
}
