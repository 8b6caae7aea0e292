/*
 * Checks that the composition and site tallies read from a two-species alignment depend on the
 * text alone, not on how it is fed or shared among threads. Helpers feed one text whole, in pieces
 * or in stretches, and the resulting tallies are turned into a line of text that is compared with
 * a hand-worked string or with the plain reading. A reader is built, fed, finished and only then
 * asked for its tally. The last tests start from preset tallies to reach the 32-bit limit without
 * a huge input.
 */
#include "tally/alignment_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/alphabet.h"
#include "tally/alignment_reader_plain.h"

namespace {

// The tallies as text: non-zero composition counts and totals of both species,
// then every non-zero site count as "a>b=n". Row and column 22 and every
// slot 0 are listed too when they are not zero, which they never should be.
template <typename Count>
std::string Describe(const Tallies<Count>& tally) {
  std::ostringstream out;
  for (int species : {AlignmentTally::kSpecies1, AlignmentTally::kSpecies2}) {
    out << "sp" << species << ":";
    // The total has the slot at which this loop stops. It is printed apart, even when it is 0, so
    // an empty tally still gives "total 0" for both species.
    for (int16_t n = 0; n < AlignmentTally::kTotalSlot; ++n)
      if (tally.AACountArray[species][n] != 0) out << ' ' << NumberToLetter(n) << tally.AACountArray[species][n];
    out << " total " << tally.AACountArray[species][AlignmentTally::kTotalSlot] << "; ";
  }
  out << "sites:";
  // Rows and columns run in index order, which fixes the order in which expected strings must list
  // their sites.
  for (int16_t a = 0; a <= kIndexGap; ++a)
    for (int16_t b = 0; b <= kIndexGap; ++b)
      if (tally.TotalArray[a][b] != 0)
        out << ' ' << NumberToLetter(a) << '>' << NumberToLetter(b) << '=' << tally.TotalArray[a][b];
  return out.str();
}

// The piece size must not be 0, or the loop would never advance. substr shortens the last piece,
// and an empty text goes to Finish without any Feed.
AlignmentTally ReadInPieces(std::string_view text, std::size_t piece) {
  AlignmentReader reader;
  for (std::size_t at = 0; at < text.size(); at += piece) reader.Feed(text.substr(at, piece));
  reader.Finish();
  return reader.Tally();
}

// The empty Feed between the halves must leave the reader's state alone, even in the middle of a
// header or between CR and LF. A split beyond the end of the text would make substr throw.
AlignmentTally ReadSplitAt(std::string_view text, std::size_t split) {
  AlignmentReader reader;
  reader.Feed(text.substr(0, split));
  reader.Feed("");
  reader.Feed(text.substr(split));
  reader.Finish();
  return reader.Tally();
}

// Two threads, the file in one piece cut into two stretches near `cut`.
AlignmentTally ReadInStretches(std::string_view text, std::size_t cut) {
  AlignmentReader reader(2);
  // Two threads take one cut, as the number of cuts is one less than the number of threads.
  const std::size_t cuts[] = {cut};
  reader.Feed(text, cuts);
  reader.Finish();
  return reader.Tally();
}

// Every case is read plainly, and by the reader whole, one byte at a time,
// split in two pieces at every position and cut into two stretches near
// every position: the tallies must depend neither on where the pieces of the
// file end nor on where its stretches begin.
void ExpectTallies(std::string_view text, const std::string& expected) {
  // The plain reading is held to the same expected string, so the reference used for the random
  // texts is itself checked on the hand-worked cases.
  EXPECT_EQ(expected, Describe(ReadAlignmentPlainly(text))) << "plain";
  // The extra 1 keeps the piece size above 0 for the empty text.
  EXPECT_EQ(expected, Describe(ReadInPieces(text, text.size() + 1))) << "whole";
  EXPECT_EQ(expected, Describe(ReadInPieces(text, 1))) << "byte by byte";
  // Both halves hold at least one character here; texts of length 0 or 1 skip the loop. The
  // assertion leaves at the first bad position instead of reporting every later one.
  for (std::size_t split = 1; split < text.size(); ++split) {
    ASSERT_EQ(expected, Describe(ReadSplitAt(text, split))) << "split at " << split;
    ASSERT_EQ(expected, Describe(ReadInStretches(text, split))) << "stretches cut near " << split;
  }
}

struct ReaderCase {
  const char* what;
  std::string text;
  std::string expected;
};

// Expects a text written with LF alone and swaps each one for the given line end, which may be two
// characters long.
std::string WithLineEnds(std::string text, std::string_view line_end) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += line_end;
    else out += c;
  }
  return out;
}

constexpr int kSp1 = AlignmentTally::kSpecies1;
constexpr int kSp2 = AlignmentTally::kSpecies2;
constexpr int kTotal = AlignmentTally::kTotalSlot;
constexpr int16_t kA = 1;

// The sequences of gene 1 are broken at different letters: ACD/EF against ACE/FD. Sites pair by
// their position in the whole sequence, so the third pair is D>E and the fifth F>D, across the
// line ends.
const char kTwoGenes[] = ">gene 1 sp. 1\nACD\nEF\n>gene 1 sp. 2\nACE\nFD\n>gene 2 sp. 1\nWY\n>gene 2 sp. 2\nYW\n";
const char kTwoGenesTallies[] =
    "sp1: A1 C1 D1 E1 F1 W1 Y1 total 7; sp2: A1 C1 D1 E1 F1 W1 Y1 total 7; "
    "sites: A>A=1 C>C=1 D>E=1 E>F=1 F>D=1 W>Y=1 Y>W=1";

TEST(AlignmentReaderTest, LineEndsGiveTheSameTallies) {
  for (const char* line_end : {"\n", "\r", "\r\n"}) {
    SCOPED_TRACE(testing::Message() << "line end " << (line_end[0] == '\n' ? "LF" : line_end[1] ? "CRLF" : "CR"));
    ExpectTallies(WithLineEnds(kTwoGenes, line_end), kTwoGenesTallies);
    // Without a line end after the last sequence, too.
    const std::string text = WithLineEnds(kTwoGenes, line_end);
    // Takes off one character for LF or CR and two for CRLF, so that no half of a line end is left
    // behind.
    ExpectTallies(text.substr(0, text.size() - std::string_view(line_end).size()), kTwoGenesTallies);
  }
}

TEST(AlignmentReaderTest, StateMachine) {
  // Made of a countable letter, so any header character that leaked into a sequence would show up
  // as A in the tallies.
  const std::string long_header(300, 'A');
  // Symbols that hold no position are dropped before pairing: A-C 1D* and AC-D both come down to
  // A, C, D. Where sp. 2 is the longer, A against CDE pairs only A>C; D and E count towards the
  // composition and must not meet the D and E that the previous, longer gene had at those
  // positions. A '>' in mid-line works like one at the start of a line, so AC>ACDE gives the
  // sequence AC and a header.
  const ReaderCase cases[] = {
      {"empty file", "", "sp1: total 0; sp2: total 0; sites:"},
      {"header only", ">only a header", "sp1: total 0; sp2: total 0; sites:"},
      {"header line only", ">only a header\n", "sp1: total 0; sp2: total 0; sites:"},
      {"first character consumed whatever it is, rest of its line is header", "ACD\nAC\n>h\nAC\n",
       "sp1: A1 C1 total 2; sp2: A1 C1 total 2; sites: A>A=1 C>C=1"},
      {"empty first line with LF: the second line is the header", "\n>h1\nAC\n>h2\nAC\n",
       "sp1: A1 C1 total 2; sp2: A1 C1 total 2; sites: A>A=1 C>C=1"},
      {"empty first line with CR: the second line is the header", "\r>h1\rAC\r>h2\rAC\r",
       "sp1: A1 C1 total 2; sp2: A1 C1 total 2; sites: A>A=1 C>C=1"},
      {"empty first line with CRLF: LF ends an empty header, the next '>' ends an empty sp. 1",
       "\r\n>h1\r\nAC\r\n>h2\r\nDE\r\n", "sp1: D1 E1 total 2; sp2: A1 C1 total 2; sites:"},
      {"'>' mid-line ends the sequence, the rest of the line is header", ">h\nAC>ACDE\nDE\n>x ACD\nAC\n",
       "sp1: A2 C2 total 4; sp2: D1 E1 total 2; sites: A>D=1 C>E=1"},
      {"lower case counts and pairs nothing", ">h\nacd\n>h\nACD\n", "sp1: total 0; sp2: A1 C1 D1 total 3; sites:"},
      {"gaps, digits, blanks, tabs, marks and BJOUZ hold no position; X is counted",
       ">h\nA-C 1D*\tX.\n>h\nAC-D B?J*O2U Z X\n",
       "sp1: A1 C1 D1 X1 total 4; sp2: A1 C1 D1 X1 total 4; sites: A>A=1 C>C=1 D>D=1 X>X=1"},
      {"empty sp. 1: sp. 2 is composition only", ">h1\n>h2\nACD\n", "sp1: total 0; sp2: A1 C1 D1 total 3; sites:"},
      {"sp. 2 longer than its sp. 1, after a longer gene", ">a\nACDE\n>b\nACDE\n>c\nA\n>d\nCDE\n",
       "sp1: A2 C1 D1 E1 total 5; sp2: A1 C2 D2 E2 total 7; sites: A>A=1 A>C=1 C>C=1 D>D=1 E>E=1"},
      {"sp. 1 longer than its sp. 2", ">a\nACD\n>b\nA\n", "sp1: A1 C1 D1 total 3; sp2: A1 total 1; sites: A>A=1"},
      {"last gene without sp. 2", ">a\nA\n>b\nC\n>c\nDE\n", "sp1: A1 D1 E1 total 3; sp2: C1 total 1; sites: A>C=1"},
      {"file ends in the sp. 2 header", ">a\nAC\n>b", "sp1: A1 C1 total 2; sp2: total 0; sites:"},
      {"last gene ends at its '>'", ">a\nA\n>b\nC\n>c\n>", "sp1: A1 total 1; sp2: C1 total 1; sites: A>C=1"},
      {"blank lines and blanks after the last sequence", ">a\nAC\n>b\nAC\n\n  \n\n\n",
       "sp1: A1 C1 total 2; sp2: A1 C1 total 2; sites: A>A=1 C>C=1"},
      {"symbols in headers, long ones included, are never counted",
       ">" + long_header + "\nC\n>" + long_header + "\nD\n>" + long_header + "\nE\n",
       "sp1: C1 E1 total 2; sp2: D1 total 1; sites: C>D=1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectTallies(c.text, c.expected);
  }
}

// ExpectTallies is not used here, because it would read a text of some fifty thousand characters
// again for every split position.
TEST(AlignmentReaderTest, SequencesBeyondTenThousandSymbolsAreTalliedInFull) {
  // Gene 1: 12000 A then 13000 C against 12000 C then 13000 A, in lines of 60.
  // Gene 2 is short and must pair with its own sp. 1, not with gene 1's.
  std::string sp1 = std::string(12000, 'A') + std::string(13000, 'C');
  // The letters swap after 12000 symbols, so 12000 sites are A>C and 13000 are C>A. Losing or
  // shifting symbols in a long sequence would change these numbers. In gene 2 only W>Y pairs, and
  // the two D's add to sp. 2's composition alone.
  std::string sp2 = std::string(12000, 'C') + std::string(13000, 'A');
  auto lines = [](const std::string& residues) {
    std::string out;
    for (std::size_t at = 0; at < residues.size(); at += 60) out += residues.substr(at, 60) + "\n";
    return out;
  };
  const std::string text = ">g1\n" + lines(sp1) + ">g1\n" + lines(sp2) + ">g2\nW\n>g2\nYDD\n";
  const std::string expected =
      "sp1: A12000 C13000 W1 total 25001; sp2: A13000 C12000 D2 Y1 total 25003; sites: A>C=12000 C>A=13000 W>Y=1";
  EXPECT_EQ(expected, Describe(ReadInPieces(text, text.size())));
  EXPECT_EQ(expected, Describe(ReadInPieces(text, 4093)));
}

// Texts made of the characters the rules treat differently, in pieces of
// random sizes, on one to four threads with stretches cut at random: the
// reader must equal the plain reading on every one.
TEST(AlignmentReaderTest, EqualsThePlainReadingOnRandomTexts) {
  // '>' and LF are listed twice to come up more often, which gives short sequences and many
  // changes of state. Lower case, gaps, blanks and CR are there because each is treated in its own
  // way.
  const std::string_view alphabet = "ACDWYX-a* >>\r\n\n";
  std::mt19937 random(11);
  const auto draw = [&random](std::size_t low, std::size_t high) {
    return std::uniform_int_distribution<std::size_t>(low, high)(random);
  };
  for (int round = 0; round < 300; ++round) {
    // Length 0 is allowed, and then Feed is never called.
    std::string text(draw(0, 400), ' ');
    for (char& c : text) c = alphabet[draw(0, alphabet.size() - 1)];
    const int threads = static_cast<int>(draw(1, 4));
    AlignmentReader reader(threads);
    for (std::size_t at = 0, piece = draw(1, 100); at < text.size(); at += piece) {
      const std::string_view part = std::string_view(text).substr(at, piece);
      std::vector<std::size_t> cuts(threads - 1);
      // The bounds are inclusive and the draws independent, so cuts may coincide or lie at either
      // end and leave some stretches empty.
      for (auto& cut : cuts) cut = draw(0, part.size());
      // The cuts are handed over in ascending order, as the ends of successive stretches.
      std::sort(cuts.begin(), cuts.end());
      reader.Feed(part, cuts);
    }
    reader.Finish();
    ASSERT_EQ(Describe(ReadAlignmentPlainly(text)), Describe(reader.Tally())) << threads << " threads: " << text;
  }
}

// The program's own cutting, at near equal shares, on a file of many genes.
TEST(AlignmentReaderTest, ThreadsDoNotChangeTheTallies) {
  std::string text = ">leading header\n";
  // Lengths and letters follow different cycles, so either species may be the longer or be empty.
  // Gene 9 sets 22 L against 52 X, a gap and a Y, and its next '>' comes in mid-line. CRLF and LF
  // are mixed within each gene.
  for (int gene = 0; gene < 2000; ++gene) {
    text += std::string(gene % 7 * 11, "ACDEFGHIKLMNPQRSTVWYX"[gene % 21]) + "\r\n>sp. 2\r\n";
    text += std::string(gene % 5 * 13, "WYACX"[gene % 5]) + (gene % 9 == 0 ? "-Y>gene\n" : "\n>gene\n");
  }
  const std::string expected = Describe(ReadAlignmentPlainly(text));
  for (int threads = 1; threads <= 4; ++threads) {
    // Pieces of 997 make many small feeds whose ends fall at changing places in a gene; the other
    // size feeds the whole text at once.
    for (std::size_t piece : {std::size_t{997}, text.size()}) {
      AlignmentReader reader(threads);
      for (std::size_t at = 0; at < text.size(); at += piece) reader.Feed(std::string_view(text).substr(at, piece));
      reader.Finish();
      EXPECT_EQ(expected, Describe(reader.Tally())) << threads << " threads, pieces of " << piece;
    }
  }
}

// The reader adds to the tally it is given, so one A in each species raises INT32_MAX - 1 to
// exactly INT32_MAX. The overflow check must not fire one step too early.
TEST(AlignmentReaderTest, ReachingTheLargestCountIsNoOverflow) {
  AlignmentTally start;
  start.AACountArray[kSp1][kA] = INT32_MAX - 1;
  start.AACountArray[kSp1][kTotal] = INT32_MAX - 1;
  start.TotalArray[kA][kA] = INT32_MAX - 1;
  AlignmentReader reader(1, start);
  reader.Feed(">h\nA\n>h\nA\n");
  reader.Finish();
  EXPECT_EQ(INT32_MAX, reader.Tally().AACountArray[kSp1][kA]);
  EXPECT_EQ(INT32_MAX, reader.Tally().AACountArray[kSp1][kTotal]);
  EXPECT_EQ(INT32_MAX, reader.Tally().TotalArray[kA][kA]);
  EXPECT_EQ(1, reader.Tally().AACountArray[kSp2][kA]);
}

TEST(AlignmentReaderTest, CountPastTheLargestIsRuntimeError215) {
  struct OverflowCase {
    const char* what;
    // Picks the one counter to preset. The others start at 0, so each case can overflow only in
    // the place it names.
    int32_t* (*count)(AlignmentTally&);
  };
  const OverflowCase cases[] = {
      {"sp. 1 composition slot", [](AlignmentTally& t) { return &t.AACountArray[kSp1][kA]; }},
      {"sp. 1 total", [](AlignmentTally& t) { return &t.AACountArray[kSp1][kTotal]; }},
      {"sp. 2 composition slot", [](AlignmentTally& t) { return &t.AACountArray[kSp2][kA]; }},
      {"sp. 2 total", [](AlignmentTally& t) { return &t.AACountArray[kSp2][kTotal]; }},
      {"site count", [](AlignmentTally& t) { return &t.TotalArray[kA][kA]; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AlignmentTally start;
    *c.count(start) = INT32_MAX;
    // The reader ends the process, so it runs in a child whose exit code is checked. If an
    // overflow went unnoticed, the child would reach std::exit(0) and the case would fail on the
    // code.
    EXPECT_EXIT(
        {
          AlignmentReader reader(1, start);
          reader.Feed(">h\nA\n>h\nA\n");
          reader.Finish();
          std::exit(0);
        },
        testing::ExitedWithCode(215), "");
  }
}

}  // namespace
