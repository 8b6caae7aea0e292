#pragma once
// The address space a program's threads take beside its data.
//
// Left to the system, each thread reserves a stack as large as the main
// thread may grow to (8 MB on most Linux systems), and each thread that
// allocates may get an allocation arena of its own (64 MB of address space
// reserved each): a program that starts a thread per core would, under an
// address limit, run short for its threads alone, and how short would
// depend on the machine's cores and on which thread allocated first. The
// reading and fitting threads recurse nowhere and allocate little: they get
// stacks of kThreadStackBytes and share one arena, so that the memory a
// run needs follows its data, whatever the machine.

#include <cstddef>

inline constexpr std::size_t kThreadStackBytes = 2 * 1024 * 1024;

/// Sets both for every thread started from here on (std::thread included).
/// Call at the top of main, before any thread.
void KeepThreadMemoryModest();
