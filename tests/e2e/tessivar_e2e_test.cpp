// Tessivar as a person runs it: the dialogue, both files, and the failures.

#include <sys/stat.h>

#include "tests/e2e/e2e_support.h"

using e2e::ExpectGolden;
using e2e::Sandbox;

namespace {

// The program prints this last and adds no line end after it, so a transcript of a run that
// reaches the end without further output must end in exactly these characters.
constexpr char kClosingPrompt[] = "All done. Enter \"q\" to quit: ";

// Counts occurrences of the needle rather than whole lines. The search resumes one character after
// each hit, so overlapping hits count too: "aa" is found twice in "aaa". The count comes back as
// text, which is why callers compare it with "3" or "22" and not with a number.
std::string CountLines(const std::string& text, const std::string& needle) {
  std::size_t count = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
  return std::to_string(count);
}

}  // namespace

// The four answers are, in order, the input name, the main output, the matrix output and the
// closing question. Names are typed without an extension, yet the files are stored and read back
// with ".txt".
TEST(TessivarEndToEndTest, SampleSessionMatchesGoldenFiles) {
  Sandbox folder("Tessivar");
  folder.Put("sample.txt", e2e::ReadFile(e2e::fs::path(TEST_SOURCE_DIR) / ".." / "sample" / "sample.txt"));
  auto outcome = folder.Run("sample\nreport\nmatrix\nq\n");
  EXPECT_EQ(outcome.status, 0);
  ExpectGolden("tessivar_sample.transcript", outcome.transcript);
  ExpectGolden("tessivar_sample.report.txt", folder.Get("report.txt"));
  ExpectGolden("tessivar_sample.matrix.txt", folder.Get("matrix.txt"));
}

TEST(TessivarEndToEndTest, RealAlignmentsMatchGoldenFiles) {
  for (const char* name : {"mt12_human_mouse", "env_sivcpz_vs_hiv1"}) {
    Sandbox folder("Tessivar");
    folder.Put("alignment.txt", e2e::ReadFile(e2e::DataDir() / (std::string(name) + ".fa")));
    // The closing question gets an empty line here instead of "q", and the run must still end with
    // status 0.
    auto outcome = folder.Run("alignment\nreport\nmatrix\n\n");
    EXPECT_EQ(outcome.status, 0) << name;
    ExpectGolden(std::string(name) + ".report.txt", folder.Get("report.txt"));
    ExpectGolden(std::string(name) + ".matrix.txt", folder.Get("matrix.txt"));
  }
}

// Both variants are held to the golden files of the plain LF run in
// RealAlignmentsMatchGoldenFiles, so a change to those files affects this test as well.
TEST(TessivarEndToEndTest, LineEndsOfTheAnswersAndOfTheAlignmentDoNotMatter) {
  const std::string alignment = e2e::ReadFile(e2e::DataDir() / "mt12_human_mouse.fa");
  std::string crlf, cr;
  for (char c : alignment) {
    // Both branches must be strings because CR LF is two characters; the CR-only copy below can
    // swap one character for another.
    crlf += (c == '\n') ? std::string("\r\n") : std::string(1, c);
    cr += (c == '\n') ? '\r' : c;
  }
  for (const auto& [text, answers] : {std::pair{crlf, std::string("alignment\r\nreport\r\nmatrix\r\nq\r\n")},
                                      std::pair{cr, std::string("alignment\rreport\rmatrix\rq\r")}}) {
    Sandbox folder("Tessivar");
    folder.Put("alignment.txt", text);
    auto outcome = folder.Run(answers);
    EXPECT_EQ(outcome.status, 0);
    ExpectGolden("mt12_human_mouse.report.txt", folder.Get("report.txt"));
    ExpectGolden("mt12_human_mouse.matrix.txt", folder.Get("matrix.txt"));
  }
}

TEST(TessivarEndToEndTest, DialogueRefusesAsksAgainAndConfirmsOverwriting) {
  Sandbox folder("Tessivar");
  folder.Put("in.txt", ">g sp. 1\nACDW\n>g sp. 2\nACEY\n");
  folder.Put("old.txt", "old content");
  // A missing input; then the main output exists: refused by "n", by an
  // empty LF line (which swallows the next line), then accepted by "Yes";
  // the matrix name repeats the main output's (just created, so it exists)
  // and is refused; then the input's own name is confirmed, which must not
  // destroy the input; finally a fresh name.
  const std::string answers =
      "abc\n"
      "in\n"
      "old\nn\n"
      "old\n\nswallowed\n"
      "old\nYes\n"
      "old\nn\n"
      "in.txt\ny\n"
      "mat\n"
      "x\n";
  // The last answer, "x", goes to the closing question, which takes any of the answers used in
  // these tests and not just "q".
  auto outcome = folder.Run(answers);
  EXPECT_EQ(outcome.status, 0);
  ExpectGolden("tessivar_dialogue.transcript", outcome.transcript);
  EXPECT_EQ(folder.Get("in.txt"), ">g sp. 1\nACDW\n>g sp. 2\nACEY\n");
  EXPECT_NE(folder.Get("old.txt"), "old content");
  EXPECT_TRUE(folder.Has("mat.txt"));
}

TEST(TessivarEndToEndTest, FilesAreLookedForBesideTheProgramNotInTheWorkingDirectory) {
  Sandbox folder("Tessivar");
  folder.Put("in.txt", ">a\nAC\n>b\nAD\n");
  // Run() starts the program by its full path from "/", so only the
  // program's own folder can hold in.txt.
  auto outcome = folder.Run("in\nout\nmat\nq\n");
  EXPECT_EQ(outcome.status, 0);
  EXPECT_TRUE(folder.Has("out.txt"));
  EXPECT_TRUE(folder.Has("mat.txt"));
  // Started by a bare name (found through PATH), it uses the working directory.
  auto bare = folder.Run("in\nout2\nmat2\nq\n",
                         "cd '" + folder.Path().string() + "' && export PATH='" + folder.Path().string() + "':$PATH &&",
                         "Tessivar");
  // The second run shares the folder with the first, so it uses new output names; reusing "out"
  // would bring up the overwrite question and shift every later answer by one.
  EXPECT_EQ(bare.status, 0) << bare.transcript;
  EXPECT_TRUE(folder.Has("out2.txt"));
}

TEST(TessivarEndToEndTest, EndOfInputAtAnyQuestionEndsWithAClearLine) {
  // The first three stop at the input, main output and matrix names. The fourth repeats "out",
  // which exists by then, so the input ends at the overwrite question.
  const std::string partial[] = {"", "in\n", "in\nout\n", "in\nout\nout\n"};
  for (const std::string& answers : partial) {
    Sandbox folder("Tessivar");
    folder.Put("in.txt", ">a\nAC\n>b\nAD\n");
    auto outcome = folder.Run(answers);
    EXPECT_NE(outcome.status, 0) << answers;
    EXPECT_NE(outcome.transcript.find("The input ended before an answer was given.\n"), std::string::npos) << answers;
  }
  // At the closing question the end of the input is an ordinary answer.
  Sandbox folder("Tessivar");
  folder.Put("in.txt", ">a\nAC\n>b\nAD\n");
  auto outcome = folder.Run("in\nout\nmat\n");
  EXPECT_EQ(outcome.status, 0);
  // If the transcript were shorter than the prompt, the subtraction would wrap around and substr
  // would throw, which also fails the test.
  EXPECT_EQ(outcome.transcript.substr(outcome.transcript.size() - std::string(kClosingPrompt).size()), kClosingPrompt);
  EXPECT_EQ(CountLines(folder.Get("mat.txt"), "\n"), "22");
}

TEST(TessivarEndToEndTest, FileFailuresAreRuntimeErrors) {
  const struct {
    const char* what;
    const char* answers;
    int status;
  } cases[] = {
      {"output in a missing folder", "in\nnofolder/out\n", 2},
      {"folder as an output name", "in\ndir.txt\n", 21},
      {"matrix in a missing folder", "in\nout\nnofolder/mat\n", 2},
      {"report on a full device", "in\nfull\ny\nmat\nq\n", 101},
      {"matrix on a full device", "in\nout\nfull\ny\nq\n", 101},
  };
  for (const auto& c : cases) {
    Sandbox folder("Tessivar");
    folder.Put("in.txt", ">a\nACDEFGHIKLMNPQRSTVWY\n>b\nACDEFGHIKLMNPQRSTVWY\n");
    e2e::fs::create_directory(folder / "dir.txt");
    // Writes to /dev/full fail for lack of space. The link already exists when its name is typed,
    // hence the "y" after "full" in the answers.
    e2e::fs::create_symlink("/dev/full", folder / "full.txt");
    auto outcome = folder.Run(c.answers);
    EXPECT_EQ(outcome.status, c.status) << c.what;
    // The exit status and the number in the message must agree; what follows the "$" is left open.
    std::string expected = "Runtime error " + std::to_string(c.status) + " at $";
    EXPECT_NE(outcome.transcript.find(expected), std::string::npos) << c.what << "\n" << outcome.transcript;
    EXPECT_EQ(outcome.transcript.substr(outcome.transcript.size() - 2), "\n\n") << c.what;
    EXPECT_EQ(outcome.transcript.find("All done."), std::string::npos) << c.what;
  }
}

TEST(TessivarEndToEndTest, AnOutputNamedLikeTheInputIsRefusedAfterConfirmation) {
  Sandbox folder("Tessivar");
  const std::string alignment = ">a\nACDEF\n>b\nACDEY\n";
  folder.Put("in.txt", alignment);
  // A second name for the input, so comparing the typed names alone would not notice the clash.
  e2e::fs::create_symlink(folder / "in.txt", folder / "link.txt");
  auto outcome = folder.Run("in\nlink\ny\nout\nin\ny\nout\ny\nmat\nq\n");
  EXPECT_EQ(outcome.status, 0);
  // One refusal each for "link" as the main output, then "in" and "out" as the matrix: the main
  // output is protected just like the input, even after a "y".
  EXPECT_EQ(CountLines(outcome.transcript, "is in use by this run"), "3");
  EXPECT_EQ(folder.Get("in.txt"), alignment);
}
