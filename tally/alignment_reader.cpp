#include "tally/alignment_reader.h"

#include <algorithm>
#include <functional>

#include "tally/stretch_pool.h"

AlignmentReader::AlignmentReader(int threads, const AlignmentTally& start) : tally_(start) {
  const auto workers = static_cast<std::size_t>(std::max(threads, 1) - 1);
  const std::size_t stretches = workers == 0 ? 1 : (workers + 1) * kStretchesPerThread;
  readers_.push_back(LayoutReader::AtFileStart());
  while (readers_.size() < stretches) readers_.push_back(LayoutReader::AtGeneHeader());
  stretches_.resize(stretches);
  if (workers > 0) pool_ = std::make_unique<StretchPool>(workers);
}

AlignmentReader::~AlignmentReader() = default;

void AlignmentReader::Feed(std::string_view piece) {
  std::vector<std::size_t> cuts;
  for (std::size_t k = 1; k < readers_.size(); ++k) cuts.push_back(piece.size() * k / readers_.size());
  Feed(piece, cuts);
}

void AlignmentReader::Feed(std::string_view piece, std::span<const std::size_t> cuts) {
  const std::size_t readers = readers_.size();
  const std::size_t count = std::min(cuts.size() + 1, readers);
  const std::function<void(std::size_t)> read = [this, readers](std::size_t k) {
    readers_[(open_ + k) % readers].Feed(stretches_[k]);
  };
  if (count == 1) {  // the whole piece goes on with one stretch: no need to wake the workers
    stretches_[0] = piece;
    read(0);
  } else {
    // Each reader finds where its own stretch ends: the first one from where
    // the last piece left it, every other one from a stretch start. It does
    // so before the stretch is made known, so that no worker reads with it
    // meanwhile.
    pool_->Begin(count, read);
    std::size_t begin = 0;
    for (std::size_t k = 0; k < count; ++k) {
      std::size_t end = piece.size();
      if (k + 1 < count) {
        const std::size_t from = std::max(cuts[k], begin) - begin;
        end = begin + readers_[(open_ + k) % readers].FindStretchStart(piece.substr(begin), from);
      }
      stretches_[k] = piece.substr(begin, end - begin);
      pool_->MakeKnown(k + 1);
      begin = end;
    }
    pool_->ReadTheRest();
  }
  // The reader of the last stretch that is not empty reads on into the next piece.
  std::size_t last = 0;
  for (std::size_t k = 0; k < count; ++k) {
    if (stretches_[k].empty()) continue;
    readers_[(open_ + k) % readers].MoveCountsTo(tally_);
    last = k;
  }
  open_ = (open_ + last) % readers;
}

void AlignmentReader::Finish() {
  for (auto& reader : readers_) {
    reader.Finish();
    reader.MoveCountsTo(tally_);
  }
}
