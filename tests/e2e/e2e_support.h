#pragma once
// Running the built programs as a person would: from a folder of their own,
// with the answers piped into standard input, and comparing what they print
// and write with golden files byte for byte. UPDATE_GOLDEN=1 rewrites the
// golden files from the current output instead of comparing. Also what the
// end-to-end tests share: the letters, the fixed clock, a Molbrint session.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/matrix_file_builder.h"

namespace e2e {

namespace fs = std::filesystem;

/// The twenty amino-acid letters in index order.
inline constexpr char kLetters[] = "ACDEFGHIKLMNPQRSTVWY";

/// Freezes the clock, and so Molbrint's seed, at 1767225600 seconds since
/// 1970 (UTC), however long the program takes to start. A command prefix;
/// another prefix (a timeout) may stand in front of it.
inline const std::string kFixedClock = "env TZ=UTC faketime -f '2026-01-01 00:00:00'";

inline bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

inline std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

inline void WriteFile(const fs::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
}

inline fs::path GoldenDir() { return fs::path(TEST_SOURCE_DIR) / "e2e" / "golden"; }
inline fs::path FixtureDir() { return fs::path(TEST_SOURCE_DIR) / "e2e" / "fixtures"; }
inline fs::path DataDir() { return fs::path(DATA_DIR); }

/// A fresh folder that holds a link to a built program and its files, a
/// program folder of its own; removed again at the end of the test.
class Sandbox {
 public:
  explicit Sandbox(const std::string& program) : program_(program) {
    std::string pattern = (fs::temp_directory_path() / "asym-e2e-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
    fs::create_symlink(fs::path(PROGRAM_DIR) / program, path_ / program);
  }
  ~Sandbox() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& Path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

  void Put(const std::string& name, const std::string& content) const { WriteFile(path_ / name, content); }
  void PutFixture(const std::string& name) const { fs::copy_file(FixtureDir() / name, path_ / name); }
  std::string Get(const std::string& name) const { return ReadFile(path_ / name); }
  bool Has(const std::string& name) const { return fs::exists(path_ / name); }

  struct Outcome {
    std::string transcript;  ///< everything the program printed
    int status = -1;         ///< exit status, or -1 when it did not exit normally
    int signal = 0;          ///< the signal that ended it, or 0
  };

  /// Runs the program with `answers` as its standard input. The program is
  /// started by its full path from another working directory, so it must
  /// find its files through that path. `prefix` goes in front of the
  /// command (for example a faketime call that fixes the clock);
  /// `invocation` replaces the program's full path when given.
  Outcome Run(const std::string& answers, const std::string& prefix = "", const std::string& invocation = "") const {
    WriteFile(path_ / ".answers", answers);
    std::string program = invocation.empty() ? "'" + (path_ / program_).string() + "'" : invocation;
    std::string command = "cd / && " + prefix + " " + program + " < '" +
                          (path_ / ".answers").string() + "' > '" + (path_ / ".transcript").string() + "' 2>&1";
    int raw = std::system(command.c_str());
    Outcome outcome;
    outcome.transcript = ReadFile(path_ / ".transcript");
    fs::remove(path_ / ".answers");
    fs::remove(path_ / ".transcript");
    if (raw != -1 && WIFEXITED(raw)) outcome.status = WEXITSTATUS(raw);
    return outcome;
  }

  /// Starts the program as Run() does, but its standard input stays open
  /// after `answers`. Once what it has printed ends with `wait_for`, sends
  /// `signal` to its process group, as a terminal does to the program in
  /// front when its window closes (SIGHUP) or Ctrl-C is pressed (SIGINT).
  /// A program that never prints `wait_for` is killed after ten minutes.
  Outcome RunAndSignal(const std::string& answers, const std::string& wait_for, int signal,
                       const std::string& prefix = "") const {
    const fs::path transcript = path_ / ".transcript";
    const std::string command = prefix + " '" + (path_ / program_).string() + "'";
    int input[2];
    if (pipe(input) != 0) return {};
    const pid_t child = fork();
    if (child == 0) {
      setpgid(0, 0);
      dup2(input[0], STDIN_FILENO);
      close(input[0]);
      close(input[1]);
      const int out = open(transcript.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(out, STDOUT_FILENO);
      dup2(out, STDERR_FILENO);
      close(out);
      if (chdir("/") != 0) _exit(127);
      execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    setpgid(child, child);  // also here, so the group exists before any signal
    close(input[0]);
    if (write(input[1], answers.data(), answers.size()) != static_cast<ssize_t>(answers.size())) ADD_FAILURE();

    Outcome outcome;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
    int raw = 0;
    bool ended = false;
    for (;;) {
      outcome.transcript = ReadFile(transcript);
      if (EndsWith(outcome.transcript, wait_for)) break;
      if (waitpid(child, &raw, WNOHANG) == child) {
        ended = true;
        break;
      }
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "no \"" << wait_for << "\" within ten minutes:\n" << outcome.transcript;
        signal = SIGKILL;
        break;
      }
      usleep(20'000);
    }
    if (!ended) {
      kill(-child, signal);
      waitpid(child, &raw, 0);
    }
    close(input[1]);
    outcome.transcript = ReadFile(transcript);
    fs::remove(transcript);
    if (WIFEXITED(raw)) outcome.status = WEXITSTATUS(raw);
    if (WIFSIGNALED(raw)) outcome.signal = WTERMSIG(raw);
    return outcome;
  }

 private:
  std::string program_;
  fs::path path_;
};

inline bool UpdatingGolden() {
  const char* flag = std::getenv("UPDATE_GOLDEN");
  return flag != nullptr && std::string(flag) == "1";
}

/// Compares `actual` with the golden file `name`; on a difference writes
/// `name`.new beside the build's working directory for inspection.
inline void ExpectGolden(const std::string& name, const std::string& actual) {
  fs::path golden = GoldenDir() / name;
  if (UpdatingGolden()) {
    WriteFile(golden, actual);
    return;
  }
  ASSERT_TRUE(fs::exists(golden)) << "missing golden file " << golden << " (run with UPDATE_GOLDEN=1)";
  std::string expected = ReadFile(golden);
  if (expected != actual) {
    WriteFile(fs::current_path() / (name + ".new"), actual);
    // Point at the first differing line so a failure is readable.
    std::istringstream e(expected), a(actual);
    std::string el, al;
    int line = 1;
    while (std::getline(e, el) && std::getline(a, al) && el == al) ++line;
    ADD_FAILURE() << name << " differs from its golden file at line " << line << "\n  expected: " << el
                  << "\n  actual:   " << al << "\n  (whole output in " << (fs::current_path() / (name + ".new")) << ")";
  }
}

/// What a Molbrint run printed and the report it left.
struct MolbrintSession {
  Sandbox::Outcome outcome;
  std::string report;  ///< "(no report file)" when there is none
};

/// Runs Molbrint with `matrix` as matrix.txt and `answers` as its input,
/// the clock fixed (`prefix`); the report is expected as report.txt.
inline MolbrintSession RunMolbrint(const std::string& matrix, const std::string& answers,
                                   const std::string& prefix = kFixedClock) {
  Sandbox folder("Molbrint");
  folder.Put("matrix.txt", matrix);
  MolbrintSession session;
  session.outcome = folder.Run(answers, prefix);
  session.report = folder.Has("report.txt") ? folder.Get("report.txt") : "(no report file)";
  return session;
}

}  // namespace e2e
