#include "common/failure.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// A stable "address" for a call site, so that the same failure always shows
// the same eight digits whatever the build.
uint32_t SiteAddress(const std::source_location& where) {
  uint32_t hash = 2166136261u;
  std::string_view file = where.file_name();
  if (auto slash = file.find_last_of('/'); slash != std::string_view::npos) file.remove_prefix(slash + 1);
  for (char c : file) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
  hash = (hash ^ where.line()) * 16777619u;
  return 0x00400000u | (hash & 0x000FFFFFu);
}

}  // namespace

// Weak, so that a fuzz target can link one of its own that hands the error
// back to the target instead of ending the process.
[[gnu::weak]] void RuntimeError(int code, std::string_view routine, std::source_location where) {
  std::string_view file = where.file_name();
  if (auto slash = file.find_last_of('/'); slash != std::string_view::npos) file.remove_prefix(slash + 1);
  // Console output is unbuffered in spirit: everything before this line has
  // already been flushed, so the report follows the last prompt directly.
  std::fflush(stdout);
  std::printf("Runtime error %d at $%08X\n", code, SiteAddress(where));
  std::printf("  $%08X  %.*s\n", SiteAddress(where), static_cast<int>(routine.size()), routine.data());
  std::printf("  $%08X  %.*s, line %u\n", SiteAddress(where) ^ 0x1000u, static_cast<int>(file.size()), file.data(),
              static_cast<unsigned>(where.line()));
  std::printf("\n");
  EndProcess(code);
}

int ErrorNumberFromErrno(int error) {
  switch (error) {
    case ENOENT: return kErrorFileNotFound;
    case EACCES:
    case EPERM: return kErrorAccessDenied;
    default: return error;
  }
}

int32_t CheckedAdd(int32_t a, int32_t b, std::source_location where) {
  int32_t sum;
  if (__builtin_add_overflow(a, b, &sum)) RuntimeError(kErrorOverflow, "integer overflow", where);
  return sum;
}
