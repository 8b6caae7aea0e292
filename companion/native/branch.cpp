#include "branch.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "blocks.hpp"
#include "pruning.hpp"

namespace asym_native {
namespace {

// Patterns of one class taken at a time: each value of the lifted partials
// and of the buckets is then read once for all of them. A run shorter than
// this is filled up with a row of zeros, whose terms are left out.
constexpr int kRun = 8;

// The sums of one block of patterns. Within a block the patterns of a class
// are taken together: the class's partial below is lifted through every set
// of matrices once, each pattern then takes a dot product and adds its
// outside partial, weighted, to the class's bucket, and the bucket's outer
// product with the class's partial goes into the sums when the class ends.
// Each sum runs in the same order however the patterns are grouped in runs
// and however many sets there are.
class Sums {
public:
    Sums(const Branch& branch, const double* matrices, int count, double* logs, double* sums)
        : b_(branch), count_(count), span_(static_cast<std::size_t>(branch.categories) * kCells),
          width_(static_cast<std::size_t>(branch.categories) * kSize), logs_(logs), sums_(sums),
          transposed_(Transposed(matrices, static_cast<std::size_t>(count) * branch.categories)),
          lifted_(count * width_), bucket_(count * width_), likelihood_(kRun * count),
          zeros_(width_, 0.0), block_logs_(count), block_sums_(count * span_) {}

    ASYM_WIDE_LOOPS void Run(std::size_t start, std::size_t stop) {
        std::fill(block_logs_.begin(), block_logs_.end(), 0.0);
        std::fill(block_sums_.begin(), block_sums_.end(), 0.0);
        for (std::size_t p = start; p < stop;) {
            const std::size_t c = ClassOf(p);
            std::size_t end = p + 1;
            while (end < stop && ClassOf(end) == c) ++end;
            Enter(c);
            for (; p < end; p += std::min<std::size_t>(kRun, end - p))
                Patterns(p, static_cast<int>(std::min<std::size_t>(kRun, end - p)));
            Leave(c);
        }
    }

    void Commit(std::size_t, std::size_t) const {
        for (int m = 0; m < count_; ++m) logs_[m] += block_logs_[m];
        for (std::size_t x = 0; x < block_sums_.size(); ++x) sums_[x] += block_sums_[x];
    }

private:
    std::size_t ClassOf(std::size_t p) const {
        return b_.class_of ? static_cast<std::size_t>(b_.class_of[p]) : p;
    }

    const double* Down(std::size_t c, int k) const {
        return b_.down + (c * b_.categories + k) * kSize;
    }

    const double* Outside(std::size_t p, int k) const {
        return b_.outside + (p * b_.categories + k) * kSize;
    }

    // The class's partial below lifted through every set of matrices, kept
    // with the sets innermost: lifted_[(k * 20 + a) * count + m].
    ASYM_WIDE_LOOPS void Enter(std::size_t c) {
        double one[kSize];
        for (int m = 0; m < count_; ++m)
            for (int k = 0; k < b_.categories; ++k) {
                Lift(&transposed_[m * span_ + k * kCells], Down(c, k), one);
                for (int a = 0; a < kSize; ++a) lifted_[(k * kSize + a) * count_ + m] = one[a];
            }
        std::fill(bucket_.begin(), bucket_.end(), 0.0);
    }

    // The likelihoods of a run of patterns (their partials outside, `rows`)
    // under sets first .. first + W - 1, side by side: likelihood[r * count
    // + m]; each set's sum runs over the categories and amino acids in order.
    template <int W>
    void Likelihoods(const double* const* rows, int first, double* likelihood) const {
        const double weight = 1.0 / b_.categories;
        double total[kRun][W] = {};
        for (int k = 0; k < b_.categories; ++k) {
            double category[kRun][W] = {};
            for (int a = 0; a < kSize; ++a) {
                const double* lifted = &lifted_[(k * kSize + a) * count_ + first];
                for (int r = 0; r < kRun; ++r) {
                    const double value = rows[r][k * kSize + a];
                    for (int w = 0; w < W; ++w) category[r][w] += value * lifted[w];
                }
            }
            for (int r = 0; r < kRun; ++r)
                for (int w = 0; w < W; ++w) total[r][w] += weight * category[r][w];
        }
        for (int r = 0; r < kRun; ++r)
            for (int w = 0; w < W; ++w) likelihood[r * count_ + first + w] = total[r][w];
    }

    // Patterns first .. first + n - 1 (n <= kRun, one class).
    ASYM_WIDE_LOOPS void Patterns(std::size_t first, int n) {
        const double* rows[kRun];
        double factors[kRun];
        for (int r = 0; r < kRun; ++r) rows[r] = r < n ? Outside(first + r, 0) : zeros_.data();
        double* likelihood = likelihood_.data();
        int m = 0;
        for (; m + 4 <= count_; m += 4) Likelihoods<4>(rows, m, likelihood);
        for (; m < count_; ++m) Likelihoods<1>(rows, m, likelihood);
        for (m = 0; m < count_; ++m) {
            for (int r = 0; r < kRun; ++r) {
                factors[r] = 0.0;
                if (r >= n) continue;
                const double value = likelihood[r * count_ + m];
                const double weight = b_.weights[first + r];
                block_logs_[m] += weight * std::log(value);
                factors[r] = weight / value;
            }
            double* bucket = &bucket_[m * width_];
            for (std::size_t x = 0; x < width_; ++x) {
                double sum = bucket[x];
                for (int r = 0; r < kRun; ++r) sum += factors[r] * rows[r][x];
                bucket[x] = sum;
            }
        }
    }

    // The class's bucket times its partial below, into the block's sums.
    ASYM_WIDE_LOOPS void Leave(std::size_t c) {
        for (int m = 0; m < count_; ++m) {
            for (int k = 0; k < b_.categories; ++k) {
                const double* bucket = &bucket_[m * width_ + k * kSize];
                const double* down = Down(c, k);
                double* sums = &block_sums_[m * span_ + k * kCells];
                for (int a = 0; a < kSize; ++a) {
                    const double value = bucket[a];
                    double* row = sums + a * kSize;
                    for (int x = 0; x < kSize; ++x) row[x] += value * down[x];
                }
            }
        }
    }

    const Branch& b_;
    int count_;
    std::size_t span_;     // categories x 20 x 20
    std::size_t width_;    // categories x 20
    double* logs_;
    double* sums_;
    std::vector<double> transposed_, lifted_, bucket_, likelihood_, zeros_, block_logs_,
        block_sums_;
};

}  // namespace

void BranchSums(const Branch& branch, const double* matrices, int count, double* logs,
                 double* sums, int threads, std::size_t block) {
    InBlocks(branch.patterns, block, threads,
              [&] { return Sums(branch, matrices, count, logs, sums); });
}

}  // namespace asym_native
