/*
 * Checks the pure string rules behind file names and folders: completing a typed name with .txt,
 * cutting at 250 characters, and taking the folder from a program path.
 */
#include "common/dialogue.h"

#include <gtest/gtest.h>

// Only a dot in fourth place from the end counts as an extension: "results.csv" stays as it is,
// while "notes.md" has an "s" there and gains ".txt".
TEST(DialogueTest, TxtRuleLooksAtTheFourthCharacterFromTheEnd) {
  const struct {
    const char* typed;
    const char* completed;
  } cases[] = {
      {"results", "results.txt"}, {"results.csv", "results.csv"}, {"data.text", "data.text.txt"},
      {"notes.md", "notes.md.txt"}, {"", ".txt"},                 {".txt", ".txt"},
      {"my data", "my data.txt"}, {"x.txt ", "x.txt .txt"},        {"abc", "abc.txt"},
  };
  for (const auto& c : cases) EXPECT_EQ(CompleteFileName(c.typed), c.completed) << c.typed;
}

TEST(DialogueTest, NamesAndPathsAreCutAt250Characters) {
  // The cut comes after completion: 248 + 4 = 252 characters, so the last two of ".txt" are lost.
  EXPECT_EQ(CompleteFileName(std::string(248, 'a')), std::string(248, 'a') + ".t");
  EXPECT_EQ(CompleteFileName(std::string(300, 'a')), std::string(250, 'a'));
  EXPECT_EQ(FullPath(std::string(200, 'f'), std::string(100, 'n')), std::string(200, 'f') + std::string(50, 'n'));
}

TEST(DialogueTest, ProgramFolderKeepsItsLastSeparator) {
  const struct {
    const char* path;
    const char* folder;
  } cases[] = {
      {"/opt/tools/Tessivar", "/opt/tools/"},
      {"./Tessivar", "./"},
      {"Tessivar", ""},
      {"C:\\tools\\Tessivar.exe", "C:\\tools\\"},
      {"a\\b/c", "a\\b/"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ProgramFolder(c.path), c.folder) << c.path;
  // A separator beyond the 250th character no longer counts.
  EXPECT_EQ(ProgramFolder("/x/" + std::string(260, 'p') + "/Tessivar"), "/x/");
}
