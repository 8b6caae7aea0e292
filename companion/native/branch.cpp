#include "branch.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "blocks.hpp"
#include "pruning.hpp"

namespace asym_native {
namespace {

// Patterns of one class taken at a time: each value of the lifted partials
// and of the buckets is then read once for all of them. A run shorter than
// this is filled up with a row of zeros, whose terms are left out.
constexpr int kRun = 8;

// Sets of matrices taken at a time, so that their sums (kChunk x categories
// x 20 x 20) stay in the cache while a block's classes add to them.
constexpr int kChunk = 8;

// Classes whose outer products are added together: each entry of the sums
// is then read and written once for all of them, and still takes their
// terms in the order of the classes.
constexpr int kGroup = 8;

// The sums of one block of patterns, one chunk of the sets at a time.
// Within a block the patterns of a class are taken together: the class's
// partial below is lifted through the chunk's matrices once, each pattern
// then takes a dot product and adds its outside partial, weighted, to the
// class's bucket, and once kGroup classes are done their buckets' outer
// products with their partials go into the sums. Each sum runs in the
// same order however the patterns are grouped in runs, the sets in chunks
// and the classes in groups, and however many sets there are.
class Sums {
public:
    Sums(const Branch& branch, const double* matrices, int count, double* logs, double* sums)
        : b_(branch), count_(count), span_(static_cast<std::size_t>(branch.categories) * kCells),
          width_(static_cast<std::size_t>(branch.categories) * kSize), logs_(logs), sums_(sums),
          transposed_(Transposed(matrices, static_cast<std::size_t>(count) * branch.categories)),
          lifted_(kChunk * width_), bucket_(kGroup * kChunk * width_),
          likelihood_(kRun * kChunk), zeros_(width_, 0.0), block_logs_(count),
          block_sums_(count * span_) {}

    ASYM_WIDE_LOOPS void Run(std::size_t start, std::size_t stop) {
        std::fill(block_logs_.begin(), block_logs_.end(), 0.0);
        std::fill(block_sums_.begin(), block_sums_.end(), 0.0);
        for (first_ = 0; first_ < count_; first_ += kChunk) {
            sets_ = std::min(kChunk, count_ - first_);
            for (std::size_t p = start; p < stop;) {
                const std::size_t c = ClassOf(p);
                std::size_t end = p + 1;
                while (end < stop && ClassOf(end) == c) ++end;
                Enter(c);
                for (; p < end; p += std::min<std::size_t>(kRun, end - p))
                    Patterns(p, static_cast<int>(std::min<std::size_t>(kRun, end - p)));
                Leave(c);
            }
            Flush();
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

    // The bucket of the pending class `slot` for set `s` of the chunk.
    double* Bucket(int slot, int s) { return &bucket_[(slot * kChunk + s) * width_]; }

    // The class's partial below lifted through the chunk's matrices, kept
    // with the sets innermost: lifted_[(k * 20 + a) * kChunk + s].
    ASYM_WIDE_LOOPS void Enter(std::size_t c) {
        double one[kSize];
        for (int s = 0; s < sets_; ++s)
            for (int k = 0; k < b_.categories; ++k) {
                Lift(&transposed_[(first_ + s) * span_ + k * kCells], Down(c, k), one);
                for (int a = 0; a < kSize; ++a) lifted_[(k * kSize + a) * kChunk + s] = one[a];
            }
        std::fill(Bucket(pending_, 0), Bucket(pending_, 0) + kChunk * width_, 0.0);
    }

    // The likelihoods of a run of patterns (their partials outside, `rows`)
    // under the chunk's sets first .. first + W - 1, side by side:
    // likelihood[r * kChunk + s]; each set's sum runs over the categories
    // and amino acids in order.
    template <int W>
    void Likelihoods(const double* const* rows, int first, double* likelihood) const {
        // The W sets side by side in one vector (GCC's vector extension,
        // lane by lane the same operations as one set at a time).
        typedef double Lanes __attribute__((vector_size(W * sizeof(double))));
        const double weight = 1.0 / b_.categories;
        Lanes total[kRun] = {};
        for (int k = 0; k < b_.categories; ++k) {
            Lanes category[kRun] = {};
            for (int a = 0; a < kSize; ++a) {
                Lanes lifted;
                std::memcpy(&lifted, &lifted_[(k * kSize + a) * kChunk + first], sizeof lifted);
                for (int r = 0; r < kRun; ++r) category[r] += rows[r][k * kSize + a] * lifted;
            }
            for (int r = 0; r < kRun; ++r) total[r] += weight * category[r];
        }
        for (int r = 0; r < kRun; ++r)
            std::memcpy(&likelihood[r * kChunk + first], &total[r], sizeof total[r]);
    }

    // Patterns first .. first + n - 1 (n <= kRun, one class).
    ASYM_WIDE_LOOPS void Patterns(std::size_t first, int n) {
        const double* rows[kRun];
        double factors[kRun];
        for (int r = 0; r < kRun; ++r) rows[r] = r < n ? Outside(first + r, 0) : zeros_.data();
        double* likelihood = likelihood_.data();
        int s = 0;
        for (; s + 4 <= sets_; s += 4) Likelihoods<4>(rows, s, likelihood);
        for (; s < sets_; ++s) Likelihoods<1>(rows, s, likelihood);
        for (s = 0; s < sets_; ++s) {
            for (int r = 0; r < kRun; ++r) {
                factors[r] = 0.0;
                if (r >= n) continue;
                const double value = likelihood[r * kChunk + s];
                const double weight = b_.weights[first + r];
                block_logs_[first_ + s] += weight * std::log(value);
                factors[r] = weight / value;
            }
            double* bucket = Bucket(pending_, s);
            for (std::size_t x = 0; x < width_; ++x) {
                double sum = bucket[x];
                for (int r = 0; r < kRun; ++r) sum += factors[r] * rows[r][x];
                bucket[x] = sum;
            }
        }
    }

    void Leave(std::size_t c) {
        pending_class_[pending_++] = c;
        if (pending_ == kGroup) Flush();
    }

    // The pending classes' buckets times their partials below, into the
    // block's sums, in the order of the classes.
    void Flush() {
        int slot = 0;
        if (pending_ == kGroup) {
            Add<kGroup>(0);
            slot = kGroup;
        }
        for (; slot < pending_; ++slot) Add<1>(slot);
        pending_ = 0;
    }

    template <int N>
    ASYM_WIDE_LOOPS void Add(int slot) {
        // Copies, which the sums cannot alias: the loops then vectorise.
        double down[N][kSize];
        double upper[kSize][N];
        for (int k = 0; k < b_.categories; ++k) {
            for (int g = 0; g < N; ++g)
                std::copy_n(Down(pending_class_[slot + g], k), kSize, down[g]);
            for (int s = 0; s < sets_; ++s) {
                for (int g = 0; g < N; ++g) {
                    const double* bucket = Bucket(slot + g, s) + k * kSize;
                    for (int a = 0; a < kSize; ++a) upper[a][g] = bucket[a];
                }
                double* sums = &block_sums_[(first_ + s) * span_ + k * kCells];
                for (int a = 0; a < kSize; ++a) {
                    double* row = sums + a * kSize;
                    for (int x = 0; x < kSize; ++x) {
                        double total = row[x];
                        for (int g = 0; g < N; ++g) total += upper[a][g] * down[g][x];
                        row[x] = total;
                    }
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
    int first_ = 0;   // the chunk's first set
    int sets_ = 0;    // and its number of sets
    int pending_ = 0;   // classes whose buckets wait to be added
    std::size_t pending_class_[kGroup] = {};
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
