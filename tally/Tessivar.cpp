// Tessivar: tallies the composition and the directional substitutions of an
// alignment of protein pairs from two species, tests every amino-acid pair
// for asymmetric substitution, and writes a tally report and a matrix file.

#include <cerrno>
#include <iostream>
#include <new>

#include "common/console.h"
#include "common/dialogue.h"
#include "common/failure.h"
#include "common/thread_memory.h"
#include "tally/tessivar_run.h"

int main(int argc, char** argv) {
  KeepThreadMemoryModest();
  // The longest sp. 1 sequence is held in memory; running out of it is a
  // failure the system reports, to end like any other and not by abort.
  std::set_new_handler([] { RuntimeError(ErrorNumberFromErrno(ENOMEM), "allocating memory"); });
  Console console(std::cin, std::cout);
  const std::string folder = ProgramFolder(argc > 0 ? argv[0] : "");

  PrintBanner(console, "Tessivar");
  TessivarRun run;
  run.MyInput = AskInputFile(console, folder);
  run.MyOutput = AskOutputFile(console, folder, "Name of the main output file: ", {run.MyInput.Identity()});
  run.MyMatrixOutput = AskOutputFile(console, folder, "Name of the substitution matrix output file: ",
                                     {run.MyInput.Identity(), run.MyOutput.Identity()});

  DoAnalyzeInput(run);
  // The results are on disk before the closing question waits: a window
  // closed or a Ctrl-C there loses nothing, and a failed write ends the run
  // before "All done." could claim success.
  run.MyMatrixOutput.Close();
  run.MyOutput.Close();
  run.MyInput.Close();

  AskClosingQuestion(console);
  return 0;
}
