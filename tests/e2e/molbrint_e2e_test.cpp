// Molbrint as a person runs it, with the clock fixed so that the random
// generator, and with it the whole session, is the same on every run.

#include "tests/e2e/e2e_support.h"

using e2e::EndsWith;
using e2e::ExpectGolden;
using e2e::MolbrintSession;
using e2e::RunMolbrint;
using test_matrix::MatrixFile;

namespace {

std::string SampleMatrix() { return e2e::ReadFile(e2e::FixtureDir() / "molbrint_mt12_matrix.txt"); }

}  // namespace

TEST(MolbrintEndToEndTest, SessionsMatchGoldenFiles) {
  // The ATP8 and ND5 matrices are Tessivar's of single genes of
  // tests/data/mt12_human_mouse.fa: at three decimal places some ATP8
  // replicates cannot finish, and no ND5 replicate can, since K, R and W
  // only gain substitutions; the report says why.
  const struct {
    const char* name;
    const char* fixture;
    const char* answers;
  } cases[] = {
      {"molbrint_sample_1dp", "molbrint_mt12_matrix.txt", "matrix\nreport\n3\n1\nq\n"},
      {"molbrint_sample_2dp", "molbrint_mt12_matrix.txt", "matrix\nreport\n2\n2\nq\n"},
      {"molbrint_atp8_3dp", "molbrint_atp8_matrix.txt", "matrix\nreport\n5\n3\nq\n"},
      {"molbrint_nd5_3dp", "molbrint_nd5_matrix.txt", "matrix\nreport\n5\n3\nq\n"},
  };
  for (const auto& c : cases) {
    const MolbrintSession session = RunMolbrint(e2e::ReadFile(e2e::FixtureDir() / c.fixture), c.answers);
    EXPECT_EQ(session.outcome.status, 0) << c.name;
    ExpectGolden(std::string(c.name) + ".transcript", session.outcome.transcript);
    ExpectGolden(std::string(c.name) + ".report.txt", session.report);
  }
}

TEST(MolbrintEndToEndTest, RunParameterAnswersAreRefusedAndAskedAgain) {
  // 0 and 1001 refused, "  2 extra words" taken as 2; an empty line waits;
  // 4 refused at the precision question; CR LF answers as well.
  const MolbrintSession session =
      RunMolbrint(SampleMatrix(), "matrix\r\nreport\r\n0\r\n1001\r\n  2 extra words\r\n\r\n4\r\n1\r\n\r\n");
  EXPECT_EQ(session.outcome.status, 0);
  ExpectGolden("molbrint_refusals.transcript", session.outcome.transcript);
  // The same replicates as a plain session with the same answers.
  EXPECT_EQ(session.report, RunMolbrint(SampleMatrix(), "matrix\nreport\n2\n1\nq\n").report);
}

TEST(MolbrintEndToEndTest, AllZeroMatrixWithNineteenReplicates) {
  // Every D-score is 0; nineteen replicates write nineteen marks under a
  // scale that keeps every multiple of 5 above its mark.
  const MolbrintSession session = RunMolbrint(MatrixFile([](int, int) { return "0"; }), "matrix\nreport\n19\n1\nq\n");
  EXPECT_EQ(session.outcome.status, 0);
  ExpectGolden("molbrint_all_zero.transcript", session.outcome.transcript);
  ExpectGolden("molbrint_all_zero.report.txt", session.report);
}

TEST(MolbrintEndToEndTest, WithoutABestReplicateTheReportSaysSo) {
  // Large one-way counts around a cycle A->C->D->A: no indices can explain
  // them, so every D-score stays above the starting best of 1000000. (Six
  // digits, one field wider than the writer's, to keep them apart.)
  const auto cycle = [](int a, int b) {
    return ((a == 1 && b == 2) || (a == 2 && b == 3) || (a == 3 && b == 1)) ? "999999" : "0";
  };
  const MolbrintSession session = RunMolbrint(MatrixFile(cycle, 7), "matrix\nreport\n2\n1\nq\n");
  EXPECT_EQ(session.outcome.status, 0);
  ExpectGolden("molbrint_no_best.report.txt", session.report);
  EXPECT_TRUE(EndsWith(session.report, "\n\nNo replicate finished.\n")) << session.report;
}

TEST(MolbrintEndToEndTest, UnreadableInputIsRuntimeError106) {
  std::string short_row = SampleMatrix();
  short_row.erase(short_row.find('\n', short_row.find("\n     C") + 1) - 6, 6);  // row C one count short
  std::string negative = SampleMatrix();
  negative.replace(negative.find("\n     A") + 7, 6, "    -1");  // the first count of row A
  const struct {
    const char* what;
    std::string matrix;
    const char* answers;
    bool before_the_analysis;  // the report file is then created and still empty
  } cases[] = {
      {"replicates not a number", SampleMatrix(), "matrix\nreport\n12x\n", true},
      {"precision not a number", SampleMatrix(), "matrix\nreport\n1\ntwo\n", true},
      {"short row", short_row, "matrix\nreport\n1\n1\nq\n", false},
      {"negative count", negative, "matrix\nreport\n1\n1\nq\n", false},
  };
  for (const auto& c : cases) {
    const MolbrintSession session = RunMolbrint(c.matrix, c.answers);
    EXPECT_EQ(session.outcome.status, 106) << c.what;
    EXPECT_NE(session.outcome.transcript.find("Runtime error 106 at $"), std::string::npos) << c.what;
    EXPECT_TRUE(EndsWith(session.outcome.transcript, "\n\n")) << c.what;
    if (c.before_the_analysis) {
      EXPECT_EQ(session.report, "") << c.what;
    }
  }
}

TEST(MolbrintEndToEndTest, EndOfInputEndsEveryQuestionButTheLast) {
  for (const char* answers : {"", "matrix\n", "matrix\nreport\n", "matrix\nreport\n1\n"}) {
    const MolbrintSession session = RunMolbrint(SampleMatrix(), answers);
    EXPECT_NE(session.outcome.status, 0) << answers;
    EXPECT_TRUE(EndsWith(session.outcome.transcript, "The input ended before an answer was given.\n")) << answers;
  }
  const MolbrintSession session = RunMolbrint(SampleMatrix(), "matrix\nreport\n1\n1\n");
  EXPECT_EQ(session.outcome.status, 0);
  // One replicate writes no mark; the closing question's first line end
  // ends the bar's empty line.
  EXPECT_TRUE(EndsWith(session.outcome.transcript,
                       "replicate   1\n            \n\nAll done. Enter \"q\" to quit: "));
  EXPECT_TRUE(EndsWith(session.report, "\n"));
}
