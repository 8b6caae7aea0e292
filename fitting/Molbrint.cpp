// Molbrint: fits one asymmetry index to each amino acid from the directional
// substitution matrix that Tessivar writes, by a grid search repeated from
// random initial orders, and writes the D-scores, the indices and the
// observed against the expected proportion of every pair.

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <iostream>
#include <new>
#include <random>

#include "common/console.h"
#include "common/dialogue.h"
#include "common/failure.h"
#include "common/thread_memory.h"
#include "fitting/fast_move.h"
#include "fitting/molbrint_run.h"

int main(int argc, char** argv) {
  KeepThreadMemoryModest();
  // Seeded before anything is printed, from the calendar clock's whole
  // seconds as a 32-bit value: runs started within one second repeat
  // each other.
  std::mt19937 generator(static_cast<uint32_t>(std::time(nullptr)));
  // The matrix file is held in memory whole; running out of it is a
  // failure the system reports, to end like any other and not by abort.
  std::set_new_handler([] { RuntimeError(ErrorNumberFromErrno(ENOMEM), "allocating memory"); });

  Console console(std::cin, std::cout);
  const std::string folder = ProgramFolder(argc > 0 ? argv[0] : "");

  PrintBanner(console, "Molbrint");
  MolbrintRun run;
  run.MyInput = AskInputFile(console, folder);
  run.MyOutput = AskOutputFile(console, folder, "Name of the output file: ", {run.MyInput.Identity()});
  run.parameters = AskRunParameters(console);

  // The fast move gives the literal move's results bit for bit; the
  // replicates that no longer depend on each other run on every core.
  DoAnalyzeInput(run, console, generator, MoveFast, DefaultWorkerCount());
  // The report is on disk before the closing question waits: a window
  // closed or a Ctrl-C there loses nothing, and a failed write ends the run
  // before "All done." could claim success.
  run.MyOutput.Close();
  run.MyInput.Close();

  AskClosingQuestion(console);
  return 0;
}
