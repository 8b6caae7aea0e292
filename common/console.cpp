/*
 * Reads answers byte by byte through Get, which reports the end of the input as -1 and turns a bad
 * stream into a run-time error. The readers take the line end along with the answer, so the next
 * question starts on a fresh line. Where an answer is required, a missing one leads to InputEnded,
 * which does not return.
 */
#include "common/console.h"

#include <cerrno>

#include "common/failure.h"
#include "common/whole_number.h"

void Console::Write(std::string_view text) {
  out_.write(text.data(), static_cast<std::streamsize>(text.size()));
  out_.flush();
  if (!out_) RuntimeError(kErrorWriteFailed, "writing to the console");
}

void Console::WriteLine(std::string_view text) {
  std::string line(text);
  line += '\n';
  Write(line);
}

int Console::Get() {
  int c = in_.get();
  if (c == std::char_traits<char>::eof()) {
    if (in_.bad()) RuntimeError(errno != 0 ? ErrorNumberFromErrno(errno) : kErrorReadFailed, "reading the console");
    return -1;
  }
  // Bytes come back as 0 to 255, so a byte of 0xFF is not mistaken for the -1 that marks the end.
  return static_cast<unsigned char>(c);
}

void Console::SkipLineEnd(int c) {
  if (c == '\r' && in_.peek() == '\n') in_.get();
}

void Console::DiscardRestOfLine() {
  for (int c = Get(); c != -1; c = Get()) {
    if (c == '\n' || c == '\r') {
      SkipLineEnd(c);
      return;
    }
  }
}

std::string Console::ReadName() {
  std::string name;
  int c = Get();
  if (c == -1) InputEnded();
  // Reading goes on past the limit, otherwise the excess characters would be taken as the next
  // answer.
  for (; c != -1 && c != '\n' && c != '\r'; c = Get())
    if (name.size() < kMaxNameLength) name += static_cast<char>(c);
  SkipLineEnd(c);
  return name;
}

std::optional<char> Console::TryReadAnswerChar() {
  int c = Get();
  if (c == -1) return std::nullopt;
  // Even when the character is itself a line end, the discarding goes on to
  // the next line end: an empty answer line at a terminal swallows the next.
  DiscardRestOfLine();
  return static_cast<char>(c);
}

char Console::ReadAnswerChar() {
  std::optional<char> answer = TryReadAnswerChar();
  if (!answer) InputEnded();
  return *answer;
}

int32_t Console::ReadWholeNumber() {
  int c = Get();
  while (c != -1 && c <= 32) c = Get();
  if (c == -1) InputEnded();
  std::string word;
  for (; c != -1 && c > 32; c = Get()) word += static_cast<char>(c);
  // A word stopped by a line end has already used up its line; discarding here too would swallow
  // the next answer.
  if (c == '\n' || c == '\r') SkipLineEnd(c);
  else if (c != -1) DiscardRestOfLine();
  std::optional<int32_t> number = ParseWholeNumber(word);
  if (!number) RuntimeError(kErrorInvalidNumber, "reading a whole number from the console");
  return *number;
}

void Console::InputEnded() {
  Write("\nThe input ended before an answer was given.\n");
  EndProcess(kExitInputEnded);
}
