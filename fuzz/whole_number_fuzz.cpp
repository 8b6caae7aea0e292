// The whole-number reading of the dialogue, on arbitrary bytes: the word is
// read as the reference says or refused with run-time error 106, and the
// rest of its line is always discarded, whatever the line end.

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>

#include "common/console.h"
#include "common/whole_number.h"
#include "fuzz/fuzz_support.h"

namespace {

bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 32; }

// What must be left unread after the word: everything behind the first line
// end that follows it (a CR LF pair is one line end).
std::string_view RestAfterLineEnd(std::string_view text, std::size_t from) {
  const std::size_t end = text.find_first_of("\r\n", from);
  if (end == std::string_view::npos) return {};
  std::size_t next = end + 1;
  if (text[end] == '\r' && next < text.size() && text[next] == '\n') ++next;
  return text.substr(next);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  // The bare word reader first.
  const std::optional<int32_t> parsed = ParseWholeNumber(text);
  const std::optional<int32_t> reference = fuzz::ReferenceWholeNumber(text);
  FUZZ_CHECK(parsed == reference, "word of %zu bytes: read %s, reference %s", size,
             parsed ? std::to_string(*parsed).c_str() : "refused",
             reference ? std::to_string(*reference).c_str() : "refused");

  // Then the console question. Input holding no word at all would end the
  // program at the end of input, which the end-to-end tests cover.
  std::size_t start = 0;
  while (start < text.size() && IsBlank(text[start])) ++start;
  if (start == text.size()) return 0;
  std::size_t stop = start;
  while (stop < text.size() && !IsBlank(text[stop])) ++stop;
  const std::optional<int32_t> expected = fuzz::ReferenceWholeNumber(text.substr(start, stop - start));
  // A word ended by a line end takes just that line end with it; one ended
  // by a blank takes the rest of its line.
  const std::string_view expected_rest = RestAfterLineEnd(text, stop);

  std::istringstream in{std::string(text)};
  std::ostringstream out;
  Console console(in, out);
  std::optional<int32_t> answer;
  int error = 0;
  try {
    answer = console.ReadWholeNumber();
  } catch (const RuntimeErrorRaised& raised) {
    error = raised.code;
  }
  FUZZ_CHECK(answer == expected, "console answer differs from the reference");
  FUZZ_CHECK(expected || error == 106, "a word that is no number gave error %d, not 106", error);
  const std::string rest(std::istreambuf_iterator<char>(in), {});
  FUZZ_CHECK(rest == expected_rest, "after the number %zu bytes are left, expected %zu", rest.size(),
             expected_rest.size());
  FUZZ_CHECK(out.str().empty(), "reading a number wrote to the console");
  return 0;
}
