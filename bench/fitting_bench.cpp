// Speed of Molbrint's search: the literal move against the fast one, move by
// move and replicate by replicate, and whole runs at three decimal places of
// the literal single-threaded program against the fast one on every core.
// Every pair of runs is also compared: the figures count only if the
// reports are the same byte for byte.
//
//   fitting_bench                     everything (three hours: the literal
//                                     program at 3 places is slow)
//   fitting_bench --no-literal-100    skips the 100-replicate literal runs
//   fitting_bench --sections=replicates,whole10,whole100,thousand
//                 --matrices=sample,mt12,env
//                                     some of the tables, for some matrices
//   fitting_bench --profile literal|fast [replicates [places]]
//                                     one search on one thread (default: one
//                                     replicate at 2 places), for valgrind
//                                     --tool=callgrind
//
// Matrices: the matrix files that Tessivar writes for the sample alignment,
// for tests/data/mt12_human_mouse.fa and for the denser
// tests/data/env_sivcpz_vs_hiv1.fa.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "fitting/fast_move.h"
#include "fitting/matrix_intake.h"
#include "fitting/molbrint_run.h"
#include "fitting/search.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    std::exit(1);
  }
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

struct Matrix {
  std::string name;
  std::string file_text;
  ObservedTables observed;
};

std::vector<Matrix> Matrices() {
  // The build compiles this file by its full path: the project lies above it.
  const std::filesystem::path golden =
      std::filesystem::path(__FILE__).parent_path().parent_path() / "tests" / "e2e" / "golden";
  std::vector<Matrix> matrices;
  for (const auto& [name, file] : {std::pair{"sample", "tessivar_sample.matrix.txt"},
                                   std::pair{"mt12 human-mouse", "mt12_human_mouse.matrix.txt"},
                                   std::pair{"env SIVcpz-HIV-1", "env_sivcpz_vs_hiv1.matrix.txt"}}) {
    Matrix m{name, ReadFile(golden / file), {}};
    m.observed = ReadObservedTables(m.file_text);
    matrices.push_back(std::move(m));
  }
  return matrices;
}

// ---------------------------------------------------------------------------
// Replicate by replicate.

struct MoveTally {
  int64_t moves = 0;
  int64_t evaluations = 0;
};

// Times each replicate from its mark to the next mark (or the end).
struct TimingObserver : SearchObserver {
  std::vector<double> seconds;
  std::vector<double> BigD;
  Clock::time_point started;
  std::function<void(int16_t)> on_begin;
  void ReplicateBegins(int16_t k) override {
    Close();
    started = Clock::now();
    if (on_begin) on_begin(k);
  }
  void ReplicateFinished(int16_t, double D) override { BigD.push_back(D); }
  void Close() {
    if (started != Clock::time_point{}) seconds.push_back(Seconds(started));
    started = Clock::time_point{};
  }
};

struct ReplicateFigures {
  std::vector<double> seconds;
  std::vector<MoveTally> tallies;  // per replicate
  std::vector<double> BigD;
};

ReplicateFigures PerReplicate(const ObservedTables& observed, int16_t replicates, bool literal) {
  ReplicateFigures figures;
  MoveTally current;
  TimingObserver observer;
  observer.on_begin = [&](int16_t k) {
    if (k > 1) figures.tallies.push_back(current);
    current = MoveTally{};
  };
  MoveEngine engine;
  const MoveFunction move = [&](const ObservedTables& o, const AminoAcidOrder& order, AminoAcidTable& TAI, int x,
                                const SweepGrid& grid, double BigD) {
    ++current.moves;
    if (literal) {
      current.evaluations += grid.NumDivisions + 1;
      return MoveLiteral(o, order, TAI, x, grid, BigD);
    }
    const int64_t before = engine.Counters().evaluations;
    const double D = engine.Move(o, order, TAI, x, grid, BigD);
    current.evaluations += engine.Counters().evaluations - before;
    return D;
  };
  std::mt19937 generator(20260101);
  RunSearch(observed, {replicates, 3, 1000}, generator, observer, move);
  observer.Close();
  figures.tallies.push_back(current);
  figures.seconds = observer.seconds;
  figures.BigD = observer.BigD;
  return figures;
}

// ---------------------------------------------------------------------------
// Whole runs, through the program's analysis routine.

struct RunFigures {
  double seconds = 0.0;
  std::string report;
  std::string console;
};

RunFigures WholeRun(const Matrix& matrix, int16_t replicates, const MoveFunction& move, unsigned workers) {
  static int serial = 0;
  const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                       ("fitting_bench_" + std::to_string(getpid()) + "_" + std::to_string(++serial));
  std::filesystem::create_directories(folder);
  {
    std::ofstream out(folder / "matrix.txt", std::ios::binary);
    out << matrix.file_text;
  }
  MolbrintRun run;
  run.MyInput = *InputFile::Open((folder / "matrix.txt").string());
  run.MyOutput = OutputFile::Create((folder / "report.txt").string());
  run.parameters = {replicates, 3, 1000};
  std::istringstream in;
  std::ostringstream out;
  Console console(in, out);
  std::mt19937 generator(1767225600);  // 2026-01-01 00:00:00 UTC
  RunFigures figures;
  const Clock::time_point start = Clock::now();
  DoAnalyzeInput(run, console, generator, move, workers);
  figures.seconds = Seconds(start);
  run.MyOutput.Close();
  run.MyInput.Close();
  figures.report = ReadFile(folder / "report.txt");
  figures.console = out.str();
  std::filesystem::remove_all(folder);
  return figures;
}

// The machine may be shared: a fast run is short, so it is timed three times
// and the quickest counts (the reports must agree every time).
RunFigures QuickestOfThree(const Matrix& matrix, int16_t replicates, const MoveFunction& move, unsigned workers) {
  RunFigures best = WholeRun(matrix, replicates, move, workers);
  for (int again = 0; again < 2; ++again) {
    RunFigures next = WholeRun(matrix, replicates, move, workers);
    if (next.report != best.report || next.console != best.console) next.report = "(a repeat differs)";
    if (next.seconds < best.seconds || next.report != best.report) best = std::move(next);
  }
  return best;
}

// The one-minute load average: above the cores in use, someone else was
// running too and the figure is pessimistic.
double Load() {
  double load = 0.0;
  std::ifstream("/proc/loadavg") >> load;
  return load;
}

const char* Same(const RunFigures& a, const RunFigures& b) {
  return (a.report == b.report && a.console == b.console) ? "identical" : "DIFFERENT";
}

// One search on the human-mouse matrix on one thread, for a profiler.
void Profile(const std::string& which, int16_t replicates, int16_t places) {
  const Matrix matrix = Matrices()[1];
  std::mt19937 generator(20260101);
  TimingObserver observer;
  MoveTally tally;
  MoveEngine engine;
  const bool literal = which == "literal";
  const MoveFunction move = [&](const ObservedTables& o, const AminoAcidOrder& order, AminoAcidTable& TAI, int x,
                                const SweepGrid& grid, double BigD) {
    ++tally.moves;
    if (!literal) return engine.Move(o, order, TAI, x, grid, BigD);
    tally.evaluations += grid.NumDivisions + 1;
    return MoveLiteral(o, order, TAI, x, grid, BigD);
  };
  RunSearch(matrix.observed, {replicates, places, MaxUnitDivisionsFor(places)}, generator, observer, move);
  if (!literal) tally.evaluations = engine.Counters().evaluations;
  std::printf("%s, %d replicates at %d places: %zu finished, %lld moves, %lld evaluations\n", which.c_str(),
              replicates, places, observer.BigD.size(), static_cast<long long>(tally.moves),
              static_cast<long long>(tally.evaluations));
}

void ReplicateTable(const std::vector<Matrix>& matrices) {
  std::printf("## Replicates (one thread each way; replicate 1 also runs the grids of 10 and 100 steps)\n\n");
  std::printf(
      "| matrix | replicate | moves | evaluations/move literal | fast | fewer | s literal | s fast | faster | load |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|---|\n");
  for (const Matrix& m : matrices) {
    const ReplicateFigures literal = PerReplicate(m.observed, 3, true);
    const ReplicateFigures fast = PerReplicate(m.observed, 3, false);
    const bool same = literal.BigD == fast.BigD;
    for (size_t k = 0; k < literal.tallies.size() && k < fast.tallies.size(); ++k) {
      const double lit = double(literal.tallies[k].evaluations) / literal.tallies[k].moves;
      const double fst = double(fast.tallies[k].evaluations) / fast.tallies[k].moves;
      std::printf("| %s | %zu%s | %lld | %.0f | %.2f | %.2f%% | %.3f | %.5f | %.0fx | %.2f |\n", m.name.c_str(), k + 1,
                  same ? "" : " (D-SCORES DIFFER)", static_cast<long long>(literal.tallies[k].moves), lit, fst,
                  100.0 * (1.0 - fst / lit), literal.seconds[k], fast.seconds[k], literal.seconds[k] / fast.seconds[k],
                  Load());
      std::fflush(stdout);
    }
  }
}

void WholeRunTable(const std::vector<Matrix>& matrices, int16_t replicates, unsigned cores) {
  std::printf("\n## Whole runs of %d replicates (the analysis routine: literal on 1 thread, fast on %u)\n\n",
              replicates, cores);
  std::printf("| matrix | replicates | s literal | s fast | faster | reports | load |\n");
  std::printf("|---|---|---|---|---|---|---|\n");
  for (const Matrix& m : matrices) {
    const RunFigures literal = WholeRun(m, replicates, MoveLiteral, 1);
    const RunFigures fast = QuickestOfThree(m, replicates, MoveFast, cores);
    std::printf("| %s | %d | %.1f | %.3f | %.0fx | %s | %.2f |\n", m.name.c_str(), replicates, literal.seconds,
                fast.seconds, literal.seconds / fast.seconds, Same(literal, fast), Load());
    std::fflush(stdout);
  }
}

void ThousandTable(const std::vector<Matrix>& matrices, unsigned cores) {
  std::printf("\n## The fast program alone, 1000 replicates\n\n");
  std::printf("| matrix | s on 1 thread | s on %u | parallel gain | reports | load |\n|---|---|---|---|---|---|\n",
              cores);
  for (const Matrix& m : matrices) {
    const RunFigures one = QuickestOfThree(m, 1000, MoveFast, 1);
    const RunFigures all = QuickestOfThree(m, 1000, MoveFast, cores);
    std::printf("| %s | %.2f | %.2f | %.2fx | %s | %.2f |\n", m.name.c_str(), one.seconds, all.seconds,
                one.seconds / all.seconds, Same(one, all), Load());
    std::fflush(stdout);
  }
}

// Whether `item` is in the comma-separated `list`; an empty list holds all.
bool Listed(const std::string& list, const std::string& item) {
  return list.empty() || ("," + list + ",").find("," + item + ",") != std::string::npos;
}

}  // namespace

int main(int argc, char** argv) {
  bool literal100 = true;
  std::string sections, names;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--no-literal-100") == 0) literal100 = false;
    if (std::strncmp(argv[i], "--sections=", 11) == 0) sections = argv[i] + 11;
    if (std::strncmp(argv[i], "--matrices=", 11) == 0) names = argv[i] + 11;
    if (std::strcmp(argv[i], "--profile") == 0 && i + 1 < argc) {
      const int replicates = (i + 2 < argc) ? std::atoi(argv[i + 2]) : 1;
      const int places = (i + 3 < argc) ? std::atoi(argv[i + 3]) : 2;
      Profile(argv[i + 1], static_cast<int16_t>(replicates), static_cast<int16_t>(places));
      return 0;
    }
  }
  const unsigned cores = DefaultWorkerCount();
  std::printf("Molbrint search, 3 decimal places; %u cores; fast = fast move on %u workers\n\n", cores, cores);
  std::vector<Matrix> matrices;
  for (Matrix& m : Matrices())
    if (Listed(names, m.name.substr(0, m.name.find(' ')))) matrices.push_back(std::move(m));

  if (Listed(sections, "replicates")) ReplicateTable(matrices);
  if (Listed(sections, "whole10")) WholeRunTable(matrices, 10, cores);
  if (Listed(sections, "whole100") && literal100) WholeRunTable(matrices, 100, cores);
  if (Listed(sections, "thousand")) ThousandTable(matrices, cores);
  return 0;
}
