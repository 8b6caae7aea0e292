// The tree likelihood's sweeps over site patterns and gamma categories, on
// plain arrays: pruning down the tree, the partials outside every branch on
// the way up, and the sums over patterns that the gradient, the mapping and
// the counts per gene need. asym/tree/likelihood.py holds the same steps in
// NumPy and calls this when the module is built.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace asym_native {

inline constexpr int kSize = 20;
inline constexpr int kCells = kSize * kSize;

// The hot loops are built twice, for AVX2 and for any x86-64, and the
// processor's own is chosen when the module loads. Each sum keeps its order
// and no multiply is fused with an add (-ffp-contract=off), so both give
// the same numbers to the last bit; only the width of the vectors differs.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define ASYM_WIDE_LOOPS __attribute__((target_clones("avx2", "default")))
#else
#define ASYM_WIDE_LOOPS
#endif

// `count` 20 x 20 matrices, each transposed.
std::vector<double> Transposed(const double* matrices, std::size_t count);

// out = matrix v for one category, from the matrix transposed (column b of
// the matrix is row b of `transposed`), so that the inner loop runs along
// contiguous memory (it vectorises) and each out[a] sums over b in order;
// the sums stay in registers until they are done.
inline void Lift(const double* transposed, const double* v, double* out) {
    double total[kSize] = {};
#pragma GCC unroll 20
    for (int b = 0; b < kSize; ++b) {
        const double value = v[b];
        const double* column = transposed + b * kSize;
        for (int a = 0; a < kSize; ++a) total[a] += column[a] * value;
    }
    for (int a = 0; a < kSize; ++a) out[a] = total[a];
}

// A rooted tree in preorder (node 0 the root): the children of node n are
// child_list[child_offsets[n] .. child_offsets[n + 1]); a leaf's column of
// the codes is leaf_column[n], -1 for an internal node.
struct Tree {
    int nodes;
    const std::int64_t* child_offsets;
    const std::int64_t* child_list;
    const std::int64_t* leaf_column;
};

struct Inputs {
    const std::uint8_t* codes;     // patterns x leaves, state codes
    std::size_t patterns;
    std::size_t leaves;
    const double* weights;         // patterns
    const double* tips;            // states x 20: the partials a leaf starts from
    int states;
    int categories;
    const double* matrices;        // nodes x categories x 20 x 20, P(t) per branch
    const double* derivatives;     // the same of dP/dt, or null
    const double* root;            // 20, composition at the root
    // The genes of each pattern: gene_index / gene_count from
    // gene_offsets[p] to gene_offsets[p + 1]; null for no sums per gene.
    const std::int64_t* gene_offsets;
    const std::int64_t* gene_index;
    const double* gene_count;
};

// Each output is filled when it is not null; site always.
struct Outputs {
    double* site;          // patterns: log-likelihood per pattern
    double* gradient;      // nodes x categories: d lnL / d length
    double* sums;          // nodes x categories x 20 x 20, weighted by pattern / likelihood
    double* root_states;   // 20: expected count of each state at the root
    double* gene_sums;     // genes x nodes x categories x 20 x 20, by 1 / likelihood
};

// Patterns go in blocks of `block`, shared among `threads` threads; the sums
// of each block are added to the totals in block order, so the results do
// not depend on the number of threads.
void Evaluate(const Tree& tree, const Inputs& in, const Outputs& out, int threads,
              std::size_t block);

}  // namespace asym_native
