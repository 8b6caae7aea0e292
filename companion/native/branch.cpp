#include "branch.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "blocks.hpp"
#include "pruning.hpp"

namespace asym_native {
namespace {

constexpr int CELLS = SIZE * SIZE;

class Sums {
public:
    Sums(const Branch& branch, const double* matrices, int count, double* logs, double* sums)
        : b_(branch), matrices_(matrices), count_(count), logs_(logs), sums_(sums),
          outer_(static_cast<std::size_t>(branch.categories) * CELLS),
          block_logs_(count), block_sums_(static_cast<std::size_t>(count) * outer_.size()) {}

    void run(std::size_t start, std::size_t stop) {
        std::fill(block_logs_.begin(), block_logs_.end(), 0.0);
        std::fill(block_sums_.begin(), block_sums_.end(), 0.0);
        const int categories = b_.categories;
        const double weight = 1.0 / categories;
        for (std::size_t p = start; p < stop; ++p) {
            // outside_a down_b of every category: the likelihood at any
            // matrices is its inner product with them.
            for (int k = 0; k < categories; ++k) {
                const double* outside = b_.outside + (k * b_.patterns + p) * SIZE;
                const double* down = b_.down + (k * b_.patterns + p) * SIZE;
                double* outer = &outer_[k * CELLS];
                for (int a = 0; a < SIZE; ++a)
                    for (int c = 0; c < SIZE; ++c) outer[a * SIZE + c] = outside[a] * down[c];
            }
            for (int m = 0; m < count_; ++m) {
                const double* matrices = matrices_ + static_cast<std::size_t>(m) * outer_.size();
                double likelihood = 0.0;
                for (int k = 0; k < categories; ++k) {
                    double category = 0.0;
                    for (int x = 0; x < CELLS; ++x)
                        category += matrices[k * CELLS + x] * outer_[k * CELLS + x];
                    likelihood += weight * category;
                }
                block_logs_[m] += b_.weights[p] * std::log(likelihood);
                const double factor = b_.weights[p] / likelihood;
                double* sums = &block_sums_[m * outer_.size()];
                for (std::size_t x = 0; x < outer_.size(); ++x) sums[x] += factor * outer_[x];
            }
        }
    }

    void commit(std::size_t, std::size_t) const {
        for (int m = 0; m < count_; ++m) logs_[m] += block_logs_[m];
        for (std::size_t x = 0; x < block_sums_.size(); ++x) sums_[x] += block_sums_[x];
    }

private:
    const Branch& b_;
    const double* matrices_;
    int count_;
    double* logs_;
    double* sums_;
    std::vector<double> outer_, block_logs_, block_sums_;
};

}  // namespace

void branch_sums(const Branch& branch, const double* matrices, int count, double* logs,
                 double* sums, int threads, std::size_t block) {
    in_blocks(branch.patterns, block, threads,
              [&] { return Sums(branch, matrices, count, logs, sums); });
}

}  // namespace asym_native
