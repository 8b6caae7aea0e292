#pragma once
// The console as both programs use it: every write is flushed at once, so a
// prompt stands on the screen before the program waits; answers are read as
// a name, an answer character or a whole number.

#include <cstdint>
#include <istream>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

/// Longest file name or path the programs keep; longer text is cut silently.
constexpr std::size_t kMaxNameLength = 250;

/// Exit status when standard input ends while a question waits for its answer.
constexpr int kExitInputEnded = 1;

class Console {
 public:
  Console(std::istream& in, std::ostream& out) : in_(in), out_(out) {}

  /// Writes `text` and flushes; a failed write is run-time error 101.
  void Write(std::string_view text);
  /// Writes `text` and one line feed.
  void WriteLine(std::string_view text = {});

  /// The next input line up to its line end (LF, CR or CR LF), at most 250
  /// characters kept; the rest of the line is discarded with its line end.
  /// A last line without a line end counts. Ends the program when the input
  /// has ended before any character of the line.
  std::string ReadName();

  /// The next single character, whatever it is (on an empty line the line
  /// end itself); the input is then discarded up to and including the next
  /// line end. Ends the program at the end of the input.
  char ReadAnswerChar();

  /// As ReadAnswerChar, but the end of the input is an answer too (nothing).
  std::optional<char> TryReadAnswerChar();

  /// Skips every character of code 32 or less, across lines; takes the next
  /// word; discards the rest of its line. The word must be a whole number
  /// (run-time error 106 otherwise). Ends the program at the end of input.
  int32_t ReadWholeNumber();

  /// Prints one line saying the input ended and ends the process (EndProcess)
  /// with kExitInputEnded.
  [[noreturn]] void InputEnded();

 private:
  int Get();                 // next byte, or -1 at the end of the input
  void SkipLineEnd(int c);   // c was CR: swallow the LF that may follow it
  void DiscardRestOfLine();  // up to and including the next line end

  std::istream& in_;
  std::ostream& out_;
};
