#include "common/read_ahead.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Pieces kept after they are handed over, and let go on another thread, as
// the alignment reader does: the text must arrive whole and in order, no
// buffer may be filled again while kept, and the reading must end.
TEST(ReadAheadTest, KeptPiecesStayIntactUntilLetGo) {
  std::string content;
  for (int line = 0; content.size() < 5'300'000; ++line) content += "line " + std::to_string(line) + "\n";
  const std::string path = testing::TempDir() + "read_ahead_test.txt";
  std::ofstream(path, std::ios::binary) << content;
  auto file = InputFile::Open(path);
  ASSERT_TRUE(file.has_value());

  std::string read;
  std::vector<FilePiece> kept;
  std::vector<std::string> copies;
  std::vector<std::thread> letting_go;
  ReadInPieces(*file, [&](FilePiece piece) {
    read += piece.text;
    copies.emplace_back(piece.text);
    kept.push_back(std::move(piece));
    if (kept.size() == 3) {
      // Every kept piece still holds what it held when handed over.
      for (std::size_t k = 0; k < kept.size(); ++k) ASSERT_EQ(copies[k], kept[k].text);
      letting_go.emplace_back([pieces = std::move(kept)]() mutable { pieces.clear(); });
      kept.clear();
      copies.clear();
    }
  });
  for (auto& thread : letting_go) thread.join();
  EXPECT_EQ(content, read);
  std::remove(path.c_str());
}

}  // namespace
