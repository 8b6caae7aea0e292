// Whole searches: the program with the fast move and parallel replicates
// against the literal single-threaded program, compared byte for byte in
// the report, on the console and in the generator's state; and the search on
// several workers against the search on one, call for call.

#include "fitting/search.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "fitting/fast_move.h"
#include "fitting/molbrint_run.h"
#include "tests/fitting/bits.h"
#include "tests/fitting/matrix_fixtures.h"
#include "tests/fitting/search_doubles.h"
#include "tests/matrix_file_builder.h"

namespace {

using fixtures::MatrixKind;

// ---------------------------------------------------------------------------
// Several workers against one.

using search_doubles::RecordingObserver;
using search_doubles::RunawayMove;

// One search boiled down to plain values, so that a run on workers and a run in order can be
// compared member by member with ==. BigD and the indices are held as bits, so a difference in the
// last place counts as a difference.
struct SearchRecord {
  std::vector<int16_t> begun;
  std::vector<RecordingObserver::Event> ended;
  // Empty when the search returned no result; otherwise the bits of the best BigD, the bits of its
  // indices from amino acid 1 up, and the number of the replicate they came from.
  std::optional<std::tuple<uint64_t, std::vector<uint64_t>, int16_t>> best;
  uint32_t next_draw = 0;
};

// Takes one draw from the generator, so it must be called once per search and after the search has
// ended; the draw then shows whether both searches left their generators in the same state.
SearchRecord Record(const RecordingObserver& observer, const std::optional<SearchResult>& best,
                    std::mt19937& generator) {
  SearchRecord record{observer.Begun(), observer.Ended(), std::nullopt, static_cast<uint32_t>(generator())};
  if (best) {
    std::vector<uint64_t> indices;
    for (int a = 1; a <= kNumAminoAcids; ++a) indices.push_back(Bits(best->BestTAI[a]));
    record.best = std::make_tuple(Bits(best->OverallBestBigD), indices, best->best_replicate);
  }
  return record;
}

// MoveFast, with some replicates slowed down so that they finish out of
// order; the results are MoveFast's.
double UnevenMove(const ObservedTables& observed, const AminoAcidOrder& AAOrder, AminoAcidTable& TAI, int x,
                  const SweepGrid& grid, double BigD) {
  // The choice rests on the order, which a move receives as const, so moves given the same order
  // are all slowed or all not: amino acid 3, 6 or 9 at position 2 costs at least 40 microseconds a
  // move, 4 or 5 nothing extra.
  if (AAOrder[2] % 3 == 0) std::this_thread::sleep_for(std::chrono::microseconds(40));
  return MoveFast(observed, AAOrder, TAI, x, grid, BigD);
}

// The replicates as the rules order them, one after the other, with nothing
// passed on but the grid: what RunSearch must do on any number of workers.
std::optional<SearchResult> SearchInOrder(const ObservedTables& observed, const RunParameters& parameters,
                                          std::mt19937& generator, SearchObserver& observer,
                                          const MoveFunction& move) {
  SearchResult best;
  // Declared outside the loop because a replicate starts on the grid the one before it ended on;
  // replicate 1 starts at kFirstUnitDivisions.
  int16_t UnitDivisions = kFirstUnitDivisions;
  for (int16_t RandomIndex = 1; RandomIndex <= parameters.NumRandomInitial; ++RandomIndex) {
    observer.ReplicateBegins(RandomIndex);
    // Each replicate's draws are made when its turn comes, so the generator ends NumRandomInitial
    // replicates' draws further on. A search that draws ahead for its workers must still end in
    // that state.
    const ReplicateOutcome outcome = RunReplicate(observed, StartFromDraws(DrawReplicate(generator)), UnitDivisions,
                                                  parameters.MaxUnitDivisions, move);
    UnitDivisions = outcome.UnitDivisions;
    // Folding in rising RandomIndex fixes the order in which the observer hears of finished
    // replicates and in which they compete for best.
    FoldReplicate(observer, best, RandomIndex, outcome);
  }
  return BestOfRun(best);
}

// Runs each case twice from the same seed, through SearchInOrder and through RunSearch, and
// compares the records. The uneven move lets later replicates finish before earlier ones, which is
// where a search on workers could report out of order or start a replicate on the wrong grid.
TEST(FastSearchTest, AnyNumberOfWorkersMakesTheCallsOfOneReplicateAfterTheOther) {
  const ObservedTables human = fixtures::MatrixFromAlignment(std::string(DATA_DIR) + "/mt12_human_mouse.fa");
  const struct {
    const char* what;
    ObservedTables observed;
    int16_t places, replicates;
    unsigned workers;
    MoveFunction move;
  } cases[] = {
      {"one replicate", human, 1, 1, 2, UnevenMove},
      {"two", human, 1, 2, 2, UnevenMove},
      {"seven on three workers", human, 1, 7, 3, UnevenMove},
      {"forty on eight workers", human, 1, 40, 8, UnevenMove},
      {"beyond the window", human, 1, 200, 2, UnevenMove},
      {"one worker", human, 1, 7, 1, UnevenMove},
      {"two places", human, 2, 7, 2, UnevenMove},
      {"three places", human, 3, 7, 2, UnevenMove},
      {"all zero", ObservedTables{}, 3, 7, 2, MoveFast},
      {"the grid never refines", human, 2, 5, 2, RunawayMove},
  };
  for (const auto& c : cases) {
    const RunParameters parameters{c.replicates, c.places, MaxUnitDivisionsFor(c.places)};
    std::mt19937 in_order_generator(2718);
    RecordingObserver in_order;
    const std::optional<SearchResult> in_order_best =
        SearchInOrder(c.observed, parameters, in_order_generator, in_order, c.move);
    // A fresh generator with the same seed, not the first one carried on: both searches must see
    // the same draws.
    std::mt19937 workers_generator(2718);
    RecordingObserver on_workers;
    const std::optional<SearchResult> workers_best =
        RunSearch(c.observed, parameters, workers_generator, on_workers, c.move, c.workers);

    const SearchRecord expected = Record(in_order, in_order_best, in_order_generator);
    const SearchRecord actual = Record(on_workers, workers_best, workers_generator);
    EXPECT_EQ(actual.begun, expected.begun) << c.what;
    EXPECT_EQ(actual.ended, expected.ended) << c.what;
    // Two empty lists would also be equal, so this makes sure the reference itself reported every
    // replicate, for instance 40 in the case with eight workers.
    EXPECT_EQ(expected.ended.size(), static_cast<std::size_t>(c.replicates)) << c.what;
    EXPECT_EQ(actual.best, expected.best) << c.what;
    EXPECT_EQ(actual.next_draw, expected.next_draw) << c.what;
    // A replicate's mark always comes before its row.
    std::vector<bool> begun(c.replicates + 1, false);
    // The records keep begun and ended replicates in separate lists, which loses how they
    // interleave, so that is checked here on the raw events. The flags have one extra place
    // because replicates count from 1.
    for (const RecordingObserver::Event& e : on_workers.events) {
      if (e.kind == RecordingObserver::Kind::kBegins) begun[e.RandomIndex] = true;
      else EXPECT_TRUE(begun[e.RandomIndex]) << c.what << " replicate " << e.RandomIndex;
    }
  }
}

// ---------------------------------------------------------------------------
// The whole program's output.

struct ProgramOutput {
  std::string report;
  std::string console;
  // First draw after the analysis; it shows whether both programs took the same number of draws.
  uint32_t next_draw = 0;
};

// DoAnalyzeInput on a matrix file, as the main routine calls it after the
// dialogue; the report as it stands once closed.
ProgramOutput RunAnalysis(const CountTable& NAB, int16_t replicates, int16_t places, uint32_t seed,
                          const MoveFunction& move, unsigned workers) {
  // Process id and serial together give each run its own folder, so neither two runs in one
  // process nor two test processes at once share a matrix or a report.
  static int serial = 0;
  const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                       ("fast_search_test_" + std::to_string(getpid()) + "_" + std::to_string(++serial));
  std::filesystem::create_directories(folder);
  {
    // The inner braces end the stream's life, which flushes and closes the file before
    // InputFile::Open reads it.
    std::ofstream matrix(folder / "matrix.txt", std::ios::binary);
    matrix << test_matrix::MatrixFile([&NAB](int a, int b) { return std::to_string(NAB[a][b]); }, 12);
  }
  MolbrintRun run;
  run.MyInput = *InputFile::Open((folder / "matrix.txt").string());
  run.MyOutput = OutputFile::Create((folder / "report.txt").string());
  run.parameters = {replicates, places, MaxUnitDivisionsFor(places)};
  // Empty input: a read from the console meets the end at once. The answers of the dialogue are
  // already in run.parameters.
  std::istringstream in;
  std::ostringstream out;
  Console console(in, out);
  std::mt19937 generator(seed);
  DoAnalyzeInput(run, console, generator, move, workers);
  run.MyOutput.Close();
  run.MyInput.Close();

  ProgramOutput output;
  // Binary, so that line ends and other bytes are compared as they were written.
  std::ifstream report(folder / "report.txt", std::ios::binary);
  output.report.assign(std::istreambuf_iterator<char>(report), std::istreambuf_iterator<char>());
  output.console = out.str();
  output.next_draw = static_cast<uint32_t>(generator());
  std::filesystem::remove_all(folder);
  return output;
}

// The name is a borrowed pointer and the key that Named looks up: the file name for an alignment,
// KindName's text for a random kind.
struct Matrix {
  const char* name;
  CountTable NAB;
};

std::vector<Matrix> Matrices() {
  // One generator makes the random matrices in turn, so adding or reordering kinds can change the
  // matrices made after that point even though the seed is fixed.
  std::mt19937 random(424242);
  std::vector<Matrix> matrices;
  for (const char* file : {"mt12_human_mouse.fa", "env_sivcpz_vs_hiv1.fa"})
    matrices.push_back({file, fixtures::MatrixFromAlignment(std::string(DATA_DIR) + "/" + file).NAB});
  for (const MatrixKind kind : {MatrixKind::kDense, MatrixKind::kSparse, MatrixKind::kOneWay, MatrixKind::kAllZero,
                                MatrixKind::kLopsided, MatrixKind::kHuge})
    matrices.push_back({fixtures::KindName(kind), fixtures::RandomMatrix(kind, random).NAB});
  return matrices;
}

// Returns a reference into the vector, which must outlive its use. An unknown name throws, so a
// misspelt run fails instead of passing without a comparison.
const Matrix& Named(const std::vector<Matrix>& matrices, const std::string& name) {
  for (const Matrix& m : matrices)
    if (name == m.name) return m;
  throw std::runtime_error("no matrix " + name);
}

struct SearchRun {
  const char* matrix;
  int16_t places, replicates;
  uint32_t seed;
};

// Matrix, seed and parameters are the same on both sides; only the move and the number of workers
// differ, so a mismatch points to one of those two.
void ExpectSameOutput(const std::vector<Matrix>& matrices, const SearchRun& r, unsigned workers) {
  const CountTable& NAB = Named(matrices, r.matrix).NAB;
  const ProgramOutput literal = RunAnalysis(NAB, r.replicates, r.places, r.seed, MoveLiteral, 1);
  const ProgramOutput fast = RunAnalysis(NAB, r.replicates, r.places, r.seed, MoveFast, workers);
  const std::string what = std::string(r.matrix) + ", " + std::to_string(r.places) + " places, " +
                           std::to_string(r.replicates) + " replicates, seed " + std::to_string(r.seed);
  EXPECT_EQ(fast.report, literal.report) << what;
  EXPECT_EQ(fast.console, literal.console) << what;
  EXPECT_EQ(fast.next_draw, literal.next_draw) << what;
  // Guards against two reports that agree only because both stopped early: the rule line of a
  // table must be there.
  EXPECT_NE(literal.report.find("---------  ----------\n"), std::string::npos) << what;
}

}  // namespace

// What the literal program can do in a test's time: every matrix, one to
// forty replicates at one decimal place, fewer at two and three.
TEST(FastSearchTest, ReportsAreTheLiteralProgramsByteForByte) {
  const std::vector<Matrix> matrices = Matrices();
  const SearchRun runs[] = {
      {"mt12_human_mouse.fa", 1, 1, 1},   {"mt12_human_mouse.fa", 1, 2, 2},  {"mt12_human_mouse.fa", 1, 7, 3},
      {"mt12_human_mouse.fa", 1, 40, 4},  {"mt12_human_mouse.fa", 2, 2, 5},  {"mt12_human_mouse.fa", 3, 1, 6},
      {"env_sivcpz_vs_hiv1.fa", 1, 7, 7}, {"env_sivcpz_vs_hiv1.fa", 2, 1, 8}, {"dense", 1, 7, 9},
      {"dense", 2, 1, 10},                {"sparse", 1, 40, 11},              {"sparse", 2, 2, 12},
      {"one-way", 1, 7, 13},              {"one-way", 2, 1, 14},              {"all-zero", 1, 7, 15},
      {"all-zero", 3, 2, 16},             {"lopsided", 1, 7, 17},             {"huge counts", 1, 2, 18},
  };
  // Alternates two and three workers by the place in the list: run 0 gets 2, run 1 gets 3, run 2
  // gets 2 again.
  for (size_t k = 0; k < std::size(runs); ++k) ExpectSameOutput(matrices, runs[k], 2 + k % 2);
}

// Every matrix at every precision with 1 to 40 replicates (at three places
// up to 7: there a literal replicate takes 5 to 50 seconds; the benchmark
// compares 10 and 100). About an hour of the literal program; run with
// --gtest_also_run_disabled_tests.
TEST(FastSearchTest, DISABLED_EveryCombinationIsTheLiteralProgramsByteForByte) {
  const std::vector<Matrix> matrices = Matrices();
  for (const Matrix& m : matrices)
    for (const int16_t places : {1, 2, 3})
      for (const int16_t replicates : {1, 2, 7, 40})
        for (const uint32_t seed : {1001u, 1002u}) {
          // At three places this leaves seed 1001 with 1, 2 and 7 replicates: 3 runs a matrix,
          // beside the 16 at one and two places (2 precisions x 4 replicate counts x 2 seeds).
          if (places == 3 && (seed != 1001u || replicates > 7)) continue;
          ExpectSameOutput(matrices, {m.name, places, replicates, seed}, DefaultWorkerCount());
        }
}
