// Both programs as built, under hostile input, cut-off dialogues and failing
// disks: whatever comes in, a program does its job or stops with its
// documented run-time error. It never dies by a signal, never hangs, never
// reports success over a failed write, and never changes its input file.

#include <sys/stat.h>

#include <csignal>
#include <functional>
#include <sstream>
#include <vector>

#include "common/fields.h"
#include "tests/e2e/e2e_support.h"

using e2e::EndsWith;
using e2e::kLetters;
using e2e::MolbrintSession;
using e2e::Sandbox;
using test_matrix::MatrixFile;

namespace {

// Every run is bounded, so a hang fails its test instead of holding up the
// suite (timeout's own status is 124, or 128 + the signal it passed on).
const std::string kBounded = "timeout 600";
// Molbrint seeds from the clock: freezing it makes two runs comparable.
const std::string kBoundedFixedClock = kBounded + " " + e2e::kFixedClock;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
constexpr bool kSanitized = __has_feature(address_sanitizer);
#else
constexpr bool kSanitized = false;
#endif

constexpr char kInputEnded[] = "The input ended before an answer was given.\n";

// The run-time error report is the last thing printed: its line, the trace
// lines, one empty line.
void ExpectEndsWithRuntimeError(const Sandbox::Outcome& outcome, int code, const std::string& what) {
  EXPECT_EQ(outcome.status, code) << what << "\n" << outcome.transcript;
  const std::size_t report = outcome.transcript.rfind("Runtime error " + std::to_string(code) + " at $");
  ASSERT_NE(report, std::string::npos) << what << "\n" << outcome.transcript;
  EXPECT_EQ(outcome.transcript.find("\n\n", report), outcome.transcript.size() - 2) << what << "\n"
                                                                                    << outcome.transcript;
}

std::string DistinctMatrix() {
  return MatrixFile([](int a, int b) { return std::to_string((a * 7 + b * 3) % 40); });
}
std::string ZeroMatrix() {
  return MatrixFile([](int, int) { return "0"; });
}

// The 20 x 20 counts of a matrix file whose counts all stand apart.
std::vector<std::vector<long>> ReadMatrix(const std::string& text) {
  std::istringstream in(text);
  std::string line;
  std::getline(in, line);
  std::getline(in, line);
  std::vector<std::vector<long>> counts;
  while (std::getline(in, line)) {
    std::istringstream row(line);
    std::string label;
    row >> label;
    counts.emplace_back(20);
    for (long& count : counts.back()) row >> count;
  }
  return counts;
}

struct TessivarResult {
  Sandbox::Outcome outcome;
  std::string report, matrix;
};

TessivarResult RunTessivar(const std::string& alignment, const std::string& prefix = kBounded) {
  Sandbox folder("Tessivar");
  folder.Put("in.txt", alignment);
  TessivarResult result;
  result.outcome = folder.Run("in\nreport\nmatrix\nq\n", prefix);
  result.report = folder.Has("report.txt") ? folder.Get("report.txt") : "(none)";
  result.matrix = folder.Has("matrix.txt") ? folder.Get("matrix.txt") : "(none)";
  return result;
}

MolbrintSession RunMolbrint(const std::string& matrix, const std::string& answers) {
  return e2e::RunMolbrint(matrix, answers, kBoundedFixedClock);
}

struct FileState {
  std::string content;
  ino_t inode = 0;
  timespec modified{};
  bool operator==(const FileState& other) const {
    return content == other.content && inode == other.inode && modified.tv_sec == other.modified.tv_sec &&
           modified.tv_nsec == other.modified.tv_nsec;
  }
};

FileState StateOf(const e2e::fs::path& path) {
  struct stat info {};
  stat(path.c_str(), &info);
  return {e2e::ReadFile(path), info.st_ino, info.st_mtim};
}

}  // namespace

TEST(FaultsEndToEndTest, EndOfInputAtTheQuestionsLeftToCover) {
  // The first questions are covered beside each program's session tests;
  // these are the overwrite question and questions asked a second time.
  const struct {
    const char* program;
    const char* answers;
  } cases[] = {
      {"Tessivar", "missing\n"},            // the input question again
      {"Tessivar", "in\nold\n"},            // overwrite question of the main output
      {"Tessivar", "in\nold\nn\n"},         // the main output question again
      {"Molbrint", "in\nold\n"},            // overwrite question of the report
      {"Molbrint", "in\nreport\n0\n"},      // replicates asked again
      {"Molbrint", "in\nreport\n1\n4\n"},   // precision asked again
      {"Molbrint", "in\nreport\n \n\t\n"},  // blank lines while a number is awaited
  };
  for (const auto& c : cases) {
    Sandbox folder(c.program);
    folder.Put("in.txt", std::string(c.program) == "Tessivar" ? ">a\nAC\n>b\nAD\n" : ZeroMatrix());
    folder.Put("old.txt", "old");
    const auto outcome = folder.Run(c.answers, kBounded);
    const std::string what = std::string(c.program) + " with " + c.answers;
    EXPECT_EQ(outcome.status, 1) << what;
    EXPECT_TRUE(EndsWith(outcome.transcript, kInputEnded)) << what << "\n" << outcome.transcript;
  }
}

TEST(FaultsEndToEndTest, MolbrintFileFailuresAreRuntimeErrors) {
  const struct {
    const char* what;
    const char* answers;
    int status;
  } cases[] = {
      {"report in a missing folder", "in\nnofolder/report\n", 2},
      {"folder as the report name", "in\ndir.txt\n", 21},
      {"report on a full device", "in\nfull\ny\n1\n1\nq\n", 101},
  };
  for (const auto& c : cases) {
    Sandbox folder("Molbrint");
    folder.Put("in.txt", DistinctMatrix());
    e2e::fs::create_directory(folder / "dir.txt");
    e2e::fs::create_symlink("/dev/full", folder / "full.txt");
    const auto outcome = folder.Run(c.answers, kBounded);
    ExpectEndsWithRuntimeError(outcome, c.status, c.what);
    EXPECT_EQ(outcome.transcript.find("All done."), std::string::npos) << c.what;
  }
}

TEST(FaultsEndToEndTest, ResultsAreOnDiskWhileTheClosingQuestionWaits) {
  // A closed terminal window (SIGHUP) or a Ctrl-C (SIGINT) at the closing
  // question ends the program there; every file must already be complete.
  const std::string closing_prompt = "All done. Enter \"q\" to quit: ";
  for (const int signal : {SIGHUP, SIGINT}) {
    {
      Sandbox folder("Tessivar");
      folder.Put("sample.txt", e2e::ReadFile(e2e::fs::path(TEST_SOURCE_DIR) / ".." / "sample" / "sample.txt"));
      const auto outcome = folder.RunAndSignal("sample\nreport\nmatrix\n", closing_prompt, signal);
      EXPECT_EQ(outcome.signal, signal) << outcome.transcript;
      EXPECT_EQ(folder.Get("report.txt"), e2e::ReadFile(e2e::GoldenDir() / "tessivar_sample.report.txt")) << signal;
      EXPECT_EQ(folder.Get("matrix.txt"), e2e::ReadFile(e2e::GoldenDir() / "tessivar_sample.matrix.txt")) << signal;
    }
    {
      Sandbox folder("Molbrint");
      folder.PutFixture("molbrint_mt12_matrix.txt");
      const auto outcome =
          folder.RunAndSignal("molbrint_mt12_matrix\nreport\n3\n1\n", closing_prompt, signal, e2e::kFixedClock);
      EXPECT_EQ(outcome.signal, signal) << outcome.transcript;
      EXPECT_EQ(folder.Get("report.txt"), e2e::ReadFile(e2e::GoldenDir() / "molbrint_sample_1dp.report.txt")) << signal;
    }
  }
}

TEST(FaultsEndToEndTest, WholeNumberAnswersThatAreNoNumbersAreError106) {
  const char* const answers[] = {
      "in\nreport\nten\n",         "in\nreport\n2.5\n",         "in\nreport\n4294967296\n",
      "in\nreport\n2147483648\n",  "in\nreport\n-2147483649\n", "in\nreport\n1\n2.5\n",
      "in\nreport\n1\n$\n",        "in\nreport\n1\n0x1g\n",
  };
  for (const char* a : answers) {
    Sandbox folder("Molbrint");
    folder.Put("in.txt", ZeroMatrix());
    ExpectEndsWithRuntimeError(folder.Run(a, kBounded), 106, a);
    // The report was created before the questions and is left empty.
    EXPECT_EQ(folder.Get("report.txt"), "") << a;
  }
}

TEST(FaultsEndToEndTest, WholeNumberAnswersInOtherBasesAreTheNumbersTheyDenote) {
  const struct {
    const char* replicates;
    const char* precision;
    int NumRandomInitial;
  } cases[] = {
      {"$1F", "&1", 31}, {"0x1f", "%1", 31}, {"&17", "0X1", 15}, {"%101", "$1", 5}, {"+5", "+1", 5},
  };
  for (const auto& c : cases) {
    const MolbrintSession run =
        RunMolbrint(ZeroMatrix(), std::string("matrix\nreport\n") + c.replicates + "\n" + c.precision + "\nq\n");
    EXPECT_EQ(run.outcome.status, 0) << c.replicates << "\n" << run.outcome.transcript;
    // The progress scale ends with the replicate total, and the report
    // has a row for the last replicate and none beyond.
    EXPECT_NE(run.outcome.transcript.find("replicate   1"), std::string::npos) << c.replicates;
    EXPECT_NE(run.outcome.transcript.find(FormatInteger(c.NumRandomInitial, 4) + "\n"), std::string::npos)
        << c.replicates;
    EXPECT_NE(run.report.find("\n" + FormatInteger(c.NumRandomInitial, 8) + FormatReal(0.0, 13, 3) + "\n"),
              std::string::npos)
        << c.replicates << "\n" << run.report;
    EXPECT_EQ(run.report.find("\n" + FormatInteger(c.NumRandomInitial + 1, 8) + FormatReal(0.0, 13, 3) + "\n"),
              std::string::npos)
        << c.replicates;
  }
}

TEST(FaultsEndToEndTest, DamagedMatrixFilesAreReadAsDecided) {
  const std::string answers = "matrix\nreport\n2\n1\nq\n";
  const std::string plain = DistinctMatrix();
  const MolbrintSession reference = RunMolbrint(plain, answers);
  ASSERT_EQ(reference.outcome.status, 0) << reference.outcome.transcript;

  // Counts beyond the twentieth are skipped with the rest of their line.
  std::string long_rows;
  std::istringstream lines(plain);
  std::string line;
  for (int n = 0; std::getline(lines, line); ++n) long_rows += line + (n >= 2 ? "     9 junk 12x" : "") + "\n";
  EXPECT_EQ(RunMolbrint(long_rows, answers).report, reference.report);

  // A file that ends early reads the missing counts as 0.
  const std::size_t cut = plain.find("\n     M");
  const MolbrintSession early = RunMolbrint(plain.substr(0, cut), answers);
  EXPECT_EQ(early.outcome.status, 0);
  const std::string zero_filled = MatrixFile([](int a, int b) {
    return a < 11 ? std::to_string((a * 7 + b * 3) % 40) : std::string("0");
  });
  EXPECT_EQ(early.report, RunMolbrint(zero_filled, answers).report);

  // Counts of 32767 and above are counts; the pair total of column N shows
  // them whole (A->C and C->A here).
  const MolbrintSession wide = RunMolbrint(MatrixFile([](int a, int b) {
                                            if (a == 1 && b == 2) return std::string("32767");
                                            if (a == 2 && b == 1) return std::string("40000");
                                            return std::string(a == b ? "99999" : "3");
                                          }),
                                          answers);
  EXPECT_EQ(wide.outcome.status, 0) << wide.outcome.transcript;
  EXPECT_NE(wide.report.find(" 72767   "), std::string::npos) << wide.report;

  // Letters where a count belongs, and a count beyond 32 bits, are 106.
  for (const char* bad : {" x", " 1e3", " 2147483648"}) {
    const MolbrintSession run =
        RunMolbrint(MatrixFile([bad](int a, int b) { return a == 5 && b == 7 ? std::string(bad) : "1"; }), answers);
    ExpectEndsWithRuntimeError(run.outcome, 106, bad);
  }
}

TEST(FaultsEndToEndTest, CutOrGarbledFilesNeverEndInASignal) {
  // Cut at many places, or with bytes overwritten by binary garbage, a file
  // is still one the rules can read: both programs must end normally.
  const std::string alignment = ">g1\nACDEFGHIKLMNPQRSTVWYX\n>g1\nYWVTSRQPNMLKIHGFEDCAX\n>g2\nMKV\n>g2\nMKI\n";
  const std::string matrix = DistinctMatrix();
  for (std::size_t step = 0; step < 8; ++step) {
    std::string cut_alignment = alignment.substr(0, alignment.size() * step / 8);
    std::string garbled = alignment;
    for (std::size_t at = step; at < garbled.size(); at += 9) garbled[at] = static_cast<char>(at * 37 + step);
    for (const std::string& text : {cut_alignment, garbled}) {
      const TessivarResult run = RunTessivar(text);
      EXPECT_EQ(run.outcome.status, 0) << text << "\n" << run.outcome.transcript;
      EXPECT_EQ(ReadMatrix(run.matrix).size(), 20u);
    }
    const MolbrintSession cut_matrix = RunMolbrint(matrix.substr(0, matrix.size() * step / 8), "matrix\nreport\n1\n1\nq\n");
    EXPECT_EQ(cut_matrix.outcome.status, 0) << cut_matrix.outcome.transcript;
  }
}

TEST(FaultsEndToEndTest, AlignmentVariantsGiveTheTalliesOfTheirPlainForm) {
  // (The literal is split where a letter would continue a hexadecimal escape.)
  constexpr char kBinary[] = ">a\0\xff\nA\0C\x01" "D\x80\xfe\n\x7f" "E\x1a\n>b\xc3\xa9\nAC\0\0DY\xff\n";
  const struct {
    const char* what;
    std::string variant, plain;
  } cases[] = {
      {"no header: the first line is taken as one", "ACDW\nACEY\n>h\nACDWACEY\n", ">x\nACEY\n>h\nACDWACEY\n"},
      {"only headers", ">a\n>b\n>c\n>d\n", ""},
      {"'>' inside a line starts a header", ">h\nAC>junk ACDE\nDE\n>x\nAC\n", ">h\nAC\n>junk ACDE\nDE\n>x\nAC\n"},
      {"lower case is skipped", ">a\nacdefghik\n>b\nACdefGHIK\n", ">a\n>b\nACGHIK\n"},
      {"CR line ends", ">a\rACDE\r>b\rACDY\r>c\rWW\r>d\rW\r", ">a\nACDE\n>b\nACDY\n>c\nWW\n>d\nW\n"},
      {"CR LF line ends", ">a\r\nACDE\r\n>b\r\nACDY\r\n>c\r\nWW\r\n>d\r\nW", ">a\nACDE\n>b\nACDY\n>c\nWW\n>d\nW\n"},
      {"NUL, control and bytes above 127 are skipped", std::string(kBinary, sizeof kBinary - 1), ">a\nACDE\n>b\nACDY\n"},
  };
  for (const auto& c : cases) {
    const TessivarResult variant = RunTessivar(c.variant);
    const TessivarResult plain = RunTessivar(c.plain);
    EXPECT_EQ(variant.outcome.status, 0) << c.what;
    EXPECT_EQ(variant.report, plain.report) << c.what;
    EXPECT_EQ(variant.matrix, plain.matrix) << c.what;
  }
}

TEST(FaultsEndToEndTest, AProteinOfOneHundredThousandResiduesIsTalliedWhole) {
  // sp. 2 is sp. 1 shifted by one letter: every site is a substitution of
  // amino acid a by the next one, 5000 times each.
  std::string sp1, sp2;
  for (int i = 0; i < 100000; ++i) {
    sp1 += kLetters[i % 20];
    sp2 += kLetters[(i + 1) % 20];
    if (i % 60 == 59) sp1 += '\n', sp2 += '\n';
  }
  const TessivarResult run = RunTessivar(">long sp. 1\n" + sp1 + "\n>long sp. 2\n" + sp2 + "\n");
  ASSERT_EQ(run.outcome.status, 0) << run.outcome.transcript;
  const auto counts = ReadMatrix(run.matrix);
  ASSERT_EQ(counts.size(), 20u);
  for (int a = 0; a < 20; ++a)
    for (int b = 0; b < 20; ++b) EXPECT_EQ(counts[a][b], b == (a + 1) % 20 ? 5000 : 0) << a << "," << b;
  EXPECT_NE(run.report.find("100000"), std::string::npos);
}

TEST(FaultsEndToEndTest, AFiftyMegabyteLineWithoutLineEnd) {
  // Memory follows the longest sequence, not the file: a header or an
  // sp. 2 sequence of any length is read in constant memory; an sp. 1
  // sequence is kept whole for pairing. (Address limits do not work with
  // AddressSanitizer's shadow memory, so sanitized builds run unlimited.)
  std::string residues;
  residues.reserve(50'000'000);
  while (residues.size() < 50'000'000) residues += kLetters;
  const struct {
    const char* what;
    std::string text;
    long address_limit_kb;
    const char* species_totals;  // sp. 1 and sp. 2 residue totals in the report
  } cases[] = {
      {"one header line", ">" + residues, 64 * 1024, nullptr},
      {"an sp. 2 sequence", ">h\nACD\n>h\n" + residues, 64 * 1024, "50000000"},
      {"an sp. 1 sequence", ">h\n" + residues, 64 * 1024 + 8 * 50'000, "50000000"},
  };
  const TessivarResult empty = RunTessivar("");
  for (const auto& c : cases) {
    const std::string prefix =
        kSanitized ? kBounded : "ulimit -v " + std::to_string(c.address_limit_kb) + " && " + kBounded;
    const TessivarResult run = RunTessivar(c.text, prefix);
    EXPECT_EQ(run.outcome.status, 0) << c.what << "\n" << run.outcome.transcript;
    if (c.species_totals == nullptr) {
      EXPECT_EQ(run.report, empty.report) << c.what;
    } else {
      EXPECT_NE(run.report.find(c.species_totals), std::string::npos) << c.what;
    }
    // One site at most (A->A of the three-residue gene); everything else
    // is composition only.
    const auto counts = ReadMatrix(run.matrix);
    ASSERT_EQ(counts.size(), 20u) << c.what;
    long sites = 0;
    for (const auto& row : counts)
      for (long count : row) sites += count;
    EXPECT_LE(sites, 3) << c.what;
  }
}

TEST(FaultsEndToEndTest, TheInputFileIsNeverChangedWhateverTheAnswers) {
  const struct {
    const char* program;
    const char* answers;
  } cases[] = {
      {"Tessivar", "in\nreport\nmatrix\nq\n"},
      {"Tessivar", "in\n./in.txt\ny\nreport\nhard\ny\nin.txt\ny\nlink\ny\nmatrix\nq\n"},
      {"Tessivar", "in\nfull\ny\nmatrix\nq\n"},
      {"Tessivar", "in\nreport\n"},
      {"Molbrint", "in\nin\ny\nhard\ny\n./in.txt\ny\nlink\ny\nreport\n1\n1\nq\n"},
      {"Molbrint", "in\nreport\nten\n"},
      {"Molbrint", "in\nfull\ny\n1\n1\nq\n"},
      {"Molbrint", "in\nreport\n1\n"},
  };
  for (const auto& c : cases) {
    Sandbox folder(c.program);
    folder.Put("in.txt", std::string(c.program) == "Tessivar" ? ">a\nACDEF\n>b\nACDEY\n" : DistinctMatrix());
    e2e::fs::create_hard_link(folder / "in.txt", folder / "hard.txt");
    e2e::fs::create_symlink(folder / "in.txt", folder / "link.txt");
    e2e::fs::create_symlink("/dev/full", folder / "full.txt");
    const FileState before = StateOf(folder / "in.txt");
    const auto outcome = folder.Run(c.answers, kBounded);
    EXPECT_NE(outcome.status, 124) << c.answers;
    EXPECT_TRUE(StateOf(folder / "in.txt") == before) << c.program << " with " << c.answers;
  }
}

TEST(FaultsEndToEndTest, RunningOutOfMemoryIsARuntimeErrorNotASignal) {
  if (kSanitized) GTEST_SKIP() << "address limits do not work with AddressSanitizer's shadow memory";
  // A long sp. 1 sequence is kept whole, and so is the matrix file: under
  // an address limit too small for either, the program must still end by
  // its run-time error (the system's "out of memory", 12), not by abort.
  std::string residues;
  while (residues.size() < 50'000'000) residues += kLetters;
  const std::string limited = "ulimit -v " + std::to_string(48 * 1024) + " && " + kBounded;
  {
    Sandbox folder("Tessivar");
    folder.Put("in.txt", ">h\n" + residues);
    ExpectEndsWithRuntimeError(folder.Run("in\nreport\nmatrix\nq\n", limited), 12, "Tessivar");
  }
  {
    Sandbox folder("Molbrint");
    folder.Put("in.txt", ZeroMatrix() + residues);
    ExpectEndsWithRuntimeError(folder.Run("in\nreport\n1\n1\nq\n", limited), 12, "Molbrint");
  }
}
