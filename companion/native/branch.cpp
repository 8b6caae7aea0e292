/*
 * Evaluates one branch at several sets of matrices while the partials at its two ends stay fixed.
 * Each thread owns a Sums object: Run fills its block totals, and Commit adds them to the caller's
 * arrays, one block at a time in block order. The arrays are added to and not cleared here, so
 * they must start at zero.
 */
#include "branch.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "blocks.hpp"
#include "pruning.hpp"

namespace asym_native {
namespace {

class Sums {
public:
    Sums(const Branch& branch, const double* matrices, int count, double* logs, double* sums)
        : b_(branch), count_(count), logs_(logs), sums_(sums),
          transposed_(Transposed(matrices, static_cast<std::size_t>(count) * branch.categories)),
          outer_(kTile * branch.categories * kCells),
          block_logs_(count),
          block_sums_(static_cast<std::size_t>(count) * branch.categories * kCells) {}

    void Run(std::size_t start, std::size_t stop) {
        // One object serves many blocks, so what the last block left must go before new patterns
        // are added.
        std::fill(block_logs_.begin(), block_logs_.end(), 0.0);
        std::fill(block_sums_.begin(), block_sums_.end(), 0.0);
        // A block of 40 patterns is taken as 0 to 16, 16 to 32 and 32 to 40; outer_ has room for
        // one full tile.
        for (std::size_t first = start; first < stop; first += kTile)
            Tile(first, std::min(first + kTile, stop));
    }

    void Commit(std::size_t, std::size_t) const {
        for (int m = 0; m < count_; ++m) logs_[m] += block_logs_[m];
        for (std::size_t x = 0; x < block_sums_.size(); ++x) sums_[x] += block_sums_[x];
    }

private:
    // Patterns first to last, a few at a time, so that one set of matrices
    // and its sums stay in the cache while they are taken.
    void Tile(std::size_t first, std::size_t last) {
        const int categories = b_.categories;
        const double weight = 1.0 / categories;
        const std::size_t span = static_cast<std::size_t>(categories) * kCells;
        // outside_a down_c of every category, which the sums add up.
        for (std::size_t p = first; p < last; ++p) {
            // These products do not depend on the matrices, so they are formed once per tile and
            // reused for all count_ sets below.
            for (int k = 0; k < categories; ++k) {
                const double* outside = b_.outside + (k * b_.patterns + p) * kSize;
                const double* down = b_.down + (k * b_.patterns + p) * kSize;
                double* outer = &outer_[(p - first) * span + k * kCells];
                for (int a = 0; a < kSize; ++a)
                    for (int c = 0; c < kSize; ++c) outer[a * kSize + c] = outside[a] * down[c];
            }
        }
        for (int m = 0; m < count_; ++m) {
            const double* transposed = &transposed_[m * span];
            double* sums = &block_sums_[m * span];
            for (std::size_t p = first; p < last; ++p) {
                double likelihood = 0.0;
                for (int k = 0; k < categories; ++k) {
                    double lifted[kSize];
                    Lift(transposed + k * kCells, b_.down + (k * b_.patterns + p) * kSize, lifted);
                    const double* outside = b_.outside + (k * b_.patterns + p) * kSize;
                    double category = 0.0;
                    for (int a = 0; a < kSize; ++a) category += outside[a] * lifted[a];
                    likelihood += weight * category;
                }
                block_logs_[m] += b_.weights[p] * std::log(likelihood);
                // The category weight 1/K enters the likelihood but not this factor, so a caller
                // who needs it in the sums must apply it.
                const double factor = b_.weights[p] / likelihood;
                const double* outer = &outer_[(p - first) * span];
                for (std::size_t x = 0; x < span; ++x) sums[x] += factor * outer[x];
            }
        }
    }

    static constexpr std::size_t kTile = 16;
    const Branch& b_;
    int count_;
    double* logs_;
    double* sums_;
    std::vector<double> transposed_, outer_, block_logs_, block_sums_;
};

}  // namespace

void BranchSums(const Branch& branch, const double* matrices, int count, double* logs,
                 double* sums, int threads, std::size_t block) {
    // The objects hold references and raw pointers into the arguments; that holds because InBlocks
    // joins its threads before it returns.
    InBlocks(branch.patterns, block, threads,
              [&] { return Sums(branch, matrices, count, logs, sums); });
}

}  // namespace asym_native
