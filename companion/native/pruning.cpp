/*
 * Computes the log-likelihood of site patterns on a tree by pruning from the leaves to node 0,
 * and, when more than site is asked for, a second pass from the root to the leaves that yields
 * slopes and sums for each branch. Evaluate builds one Shared that the threads only read, and each
 * thread works with its own Sweep. Run collects the sums of a block and Commit adds them to the
 * totals in block order. Both passes rely on the numbering of nodes: the root is 0 and a child has
 * a higher number than its parent.
 */
#include "pruning.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "blocks.hpp"

namespace asym_native {
namespace {

// Divides by the largest entry and returns it.
double Rescale(double* values, int count) {
    // One divisor serves the whole array, categories included, so the ratios between entries
    // survive and the caller can account for the scale with a single number.
    const double largest = *std::max_element(values, values + count);
    for (int x = 0; x < count; ++x) values[x] /= largest;
    return largest;
}

// A negative column marks an internal node; for a leaf it is the column of the pattern's codes to
// read.
bool IsLeaf(const Tree& tree, int node) { return tree.leaf_column[node] >= 0; }

// What the threads share: the matrices transposed, and the lifted partials
// (and slopes) of every leaf for every state code, which depend on the code
// alone.
struct Shared {
    const Tree& tree;
    const Inputs& in;
    int width;                       // categories x 20
    double weight;                   // of each category
    // Whether any output beyond site is wanted; without one the second pass is skipped altogether.
    bool up;
    std::vector<double> lifting;     // nodes x categories x 20 x 20, transposed
    std::vector<double> sloping;     // the same of the derivatives
    // Internal nodes keep unused rows of zeros, so a row is found from node and code alone: with 4
    // categories (width 80) and 22 codes, node 3 with code 5 starts at (3 * 22 + 5) * 80 = 5680.
    std::vector<double> leaf_lifted; // nodes x states x width (leaves only)
    std::vector<double> leaf_slope;
    std::vector<std::vector<int>> present;  // per state code, the states a leaf's partial holds

    Shared(const Tree& tree_, const Inputs& in_, const Outputs& out)
        : tree(tree_), in(in_), width(in_.categories * kSize), weight(1.0 / in_.categories),
          up(out.gradient || out.sums || out.root_states || out.gene_sums) {
        const std::size_t matrices = static_cast<std::size_t>(tree.nodes) * in.categories;
        lifting = Transposed(in.matrices, matrices);
        // Without derivatives the slope tables stay empty, so the gradient may be asked for only
        // when derivatives are given.
        if (in.derivatives) sloping = Transposed(in.derivatives, matrices);
        const std::size_t table = static_cast<std::size_t>(tree.nodes) * in.states * width;
        leaf_lifted.assign(table, 0.0);
        if (in.derivatives) leaf_slope.assign(table, 0.0);
        for (int node = 0; node < tree.nodes; ++node) {
            if (!IsLeaf(tree, node)) continue;
            for (int code = 0; code < in.states; ++code) {
                const double* tip = in.tips + code * kSize;
                for (int k = 0; k < in.categories; ++k) {
                    const std::size_t matrix =
                        (static_cast<std::size_t>(node) * in.categories + k) * kCells;
                    const std::size_t at =
                        (static_cast<std::size_t>(node) * in.states + code) * width + k * kSize;
                    // A leaf's partial is its tip vector, the same in each category, so its
                    // product with the branch's matrix can be made once here and merely looked up
                    // for each pattern.
                    Lift(&lifting[matrix], tip, &leaf_lifted[at]);
                    if (in.derivatives) Lift(&sloping[matrix], tip, &leaf_slope[at]);
                }
            }
        }
        present.resize(in.states);
        for (int code = 0; code < in.states; ++code)
            for (int b = 0; b < kSize; ++b)
                if (in.tips[code * kSize + b] != 0.0) present[code].push_back(b);
    }

    const double* Matrix(int node, int k) const {
        return in.matrices + (static_cast<std::size_t>(node) * in.categories + k) * kCells;
    }
};

// One thread's partials for the pattern at hand and its sums over the
// patterns of the block at hand.
class Sweep {
public:
    Sweep(const Shared& shared, const Outputs& out, std::size_t block)
        : s_(shared), out_(out), nodes_(shared.tree.nodes), width_(shared.width),
          down_(nodes_ * width_), lifted_(nodes_ * width_), above_(nodes_ * width_),
          outside_(width_), slope_(kSize), down_at_(nodes_), lifted_at_(nodes_),
          slope_at_(nodes_), code_at_(nodes_),
          sums_(nodes_ * width_ * kSize),
          gradient_(nodes_ * shared.in.categories), root_states_(kSize) {
        // Room for a whole block, because the sums per gene are added only at Commit. gene_sums
        // therefore has to come together with gene_offsets.
        if (shared.in.gene_offsets) {
            kept_outside_.resize(block * nodes_ * width_);
            kept_down_.resize(block * nodes_ * width_);
        }
    }

    void Run(std::size_t start, std::size_t stop) {
        // The sums cover one block only; leftovers of the previous block have already been
        // committed and would be counted twice.
        std::fill(sums_.begin(), sums_.end(), 0.0);
        std::fill(gradient_.begin(), gradient_.end(), 0.0);
        std::fill(root_states_.begin(), root_states_.end(), 0.0);
        for (std::size_t p = start; p < stop; ++p) Pattern(p, p - start, out_);
    }

    // Adds this block's sums (patterns start to stop) to the totals.
    void Commit(std::size_t start, std::size_t stop) const {
        // Runs while InBlocks holds its mutex and in block order, so the additions, and with them
        // the rounding, come in the same order on any number of threads.
        const Outputs& out = out_;
        if (out.sums)
            for (std::size_t x = 0; x < sums_.size(); ++x) out.sums[x] += sums_[x];
        if (out.gradient)
            for (std::size_t x = 0; x < gradient_.size(); ++x) out.gradient[x] += gradient_[x];
        if (out.root_states)
            for (int a = 0; a < kSize; ++a) out.root_states[a] += root_states_[a];
        // There is no per-thread copy of the sums per gene: they go from the kept partials
        // straight into the shared array, before the next Run overwrites those partials.
        if (out.gene_sums)
            for (std::size_t p = start; p < stop; ++p) AddGenes(out, p, p - start);
    }

private:

    // Pattern `p`, the `slot`-th of its block.
    void Pattern(std::size_t p, std::size_t slot, const Outputs& out) {
        const Inputs& in = s_.in;
        const int categories = in.categories;
        double scale = 0.0;
        // Counting down reaches children before their parent, so each lifted_at_ entry read below
        // already belongs to this pattern.
        for (int node = nodes_ - 1; node >= 0; --node) {
            const std::int64_t column = s_.tree.leaf_column[node];
            if (column >= 0) {
                const int code = in.codes[p * in.leaves + static_cast<std::size_t>(column)];
                const std::size_t at = (static_cast<std::size_t>(node) * in.states + code) * width_;
                code_at_[node] = code;
                // Leaves copy nothing: they only point into the shared tables.
                lifted_at_[node] = &s_.leaf_lifted[at];
                slope_at_[node] = in.derivatives ? &s_.leaf_slope[at] : nullptr;
                continue;
            }
            double* partial = &down_[node * width_];
            const std::int64_t first = s_.tree.child_offsets[node];
            const std::int64_t last = s_.tree.child_offsets[node + 1];
            // The product starts from the first child, so an internal node needs at least one.
            std::copy_n(lifted_at_[s_.tree.child_list[first]], width_, partial);
            for (std::int64_t c = first + 1; c < last; ++c) {
                const double* other = lifted_at_[s_.tree.child_list[c]];
                for (int x = 0; x < width_; ++x) partial[x] *= other[x];
            }
            // Products over many branches would underflow on a large tree. The divisor is taken
            // out here and its logarithm kept, to be added back at the root.
            scale += std::log(Rescale(partial, width_));
            down_at_[node] = partial;
            // The root has no branch above it, so there is nothing to lift.
            if (node == 0) continue;
            for (int k = 0; k < categories; ++k)
                Lift(&s_.lifting[(static_cast<std::size_t>(node) * categories + k) * kCells],
                     partial + k * kSize, &lifted_[node * width_ + k * kSize]);
            lifted_at_[node] = &lifted_[node * width_];
        }
        const double* at_root = down_at_[0];
        double likelihood = 0.0;
        for (int k = 0; k < categories; ++k) {
            double category = 0.0;
            for (int a = 0; a < kSize; ++a) category += at_root[k * kSize + a] * in.root[a];
            likelihood += s_.weight * category;
        }
        // Puts the divisors back: a scaled likelihood of 0.5 after divisors 0.1 and 0.2 gives log
        // 0.5 + log 0.1 + log 0.2 = log 0.01. Each pattern has its own element, so this write
        // needs no lock.
        out.site[p] = std::log(likelihood) + scale;
        if (s_.up) Upward(p, slot, out);
    }

    void Upward(std::size_t p, std::size_t slot, const Outputs& out) {
        const Inputs& in = s_.in;
        const int categories = in.categories;
        const double* at_root = down_at_[0];
        double joint[kSize];
        double total = 0.0;
        for (int a = 0; a < kSize; ++a) {
            joint[a] = 0.0;
            for (int k = 0; k < categories; ++k)
                joint[a] += s_.weight * in.root[a] * at_root[k * kSize + a];
            total += joint[a];
        }
        // Dividing by total cancels the scaling of the root's partial, so the 20 shares sum to 1
        // and the pattern adds exactly its weight.
        for (int a = 0; a < kSize; ++a) root_states_[a] += in.weights[p] * (joint[a] / total);
        // Above the root stand only the root frequencies, the same in each category; this starts
        // the recursion.
        for (int k = 0; k < categories; ++k) std::copy_n(in.root, kSize, &above_[k * kSize]);
        // Counting up reaches a parent before its children, so above_ of a node has been filled
        // when its turn comes.
        for (int node = 0; node < nodes_; ++node) {
            if (IsLeaf(s_.tree, node)) continue;
            const std::int64_t first = s_.tree.child_offsets[node];
            const std::int64_t last = s_.tree.child_offsets[node + 1];
            for (std::int64_t c = first; c < last; ++c) {
                const int child = static_cast<int>(s_.tree.child_list[c]);
                double* outside = outside_.data();
                std::copy_n(&above_[node * width_], width_, outside);
                // Everything outside the child's branch: what lies above the node times the lifted
                // partials of the other children. With children A, B and C, the one for B is above
                // * A * C. Multiplying the others, rather than dividing B out, also works where
                // B's entry is 0.
                for (std::int64_t o = first; o < last; ++o) {
                    if (o == c) continue;
                    const double* sibling = lifted_at_[s_.tree.child_list[o]];
                    for (int x = 0; x < width_; ++x) outside[x] *= sibling[x];
                }
                // The divisor can be dropped here, because what OnBranch derives from this partial
                // is divided by a likelihood that carries the same factor.
                Rescale(outside, width_);
                // Has to come before the next child, which reuses the same outside buffer.
                OnBranch(child, outside, p, slot, out);
                if (IsLeaf(s_.tree, child)) continue;
                for (int k = 0; k < categories; ++k) {
                    double* above = &above_[child * width_ + k * kSize];
                    const double* matrix = s_.Matrix(child, k);
                    // Carries the outside partial down the branch as a row vector times the
                    // matrix. Going row by row reads the untransposed matrix in memory order.
                    std::fill(above, above + kSize, 0.0);
                    for (int a = 0; a < kSize; ++a) {
                        const double value = outside[k * kSize + a];
                        for (int b = 0; b < kSize; ++b) above[b] += value * matrix[a * kSize + b];
                    }
                }
            }
        }
    }

    // The branch above `node`, with the partial outside it at its upper end.
    void OnBranch(int node, const double* outside, std::size_t p, std::size_t slot,
                const Outputs& out) {
        const Inputs& in = s_.in;
        const int categories = in.categories;
        const bool leaf = IsLeaf(s_.tree, node);
        const double* lifted = lifted_at_[node];
        // The pattern's likelihood seen from this branch, up to the scale factors of the two
        // partials. Those factors also stand in the numerators below and cancel.
        double here = 0.0;
        for (int k = 0; k < categories; ++k) {
            double category = 0.0;
            for (int a = 0; a < kSize; ++a)
                category += outside[k * kSize + a] * lifted[k * kSize + a];
            here += s_.weight * category;
        }
        const double coefficient = in.weights[p] / here;
        // The weighted slope of the log-likelihood for each category's matrix: with pattern weight
        // 3, category weight 0.25, a slope product of 0.05 and here = 0.2, the entry gains 3 *
        // 0.25 * 0.05 / 0.2 = 0.1875.
        if (out.gradient) {
            for (int k = 0; k < categories; ++k) {
                const double* slope = slope_.data();
                if (leaf) {
                    slope = slope_at_[node] + k * kSize;
                } else {
                    // An internal node's down partial changes with the pattern, so its slope is
                    // worked out here and not looked up.
                    Lift(&s_.sloping[(static_cast<std::size_t>(node) * categories + k) * kCells],
                         down_at_[node] + k * kSize, slope_.data());
                }
                double category = 0.0;
                for (int a = 0; a < kSize; ++a) category += outside[k * kSize + a] * slope[a];
                gradient_[node * categories + k] += s_.weight * category * coefficient;
            }
        }
        if (out.sums) {
            for (int k = 0; k < categories; ++k) {
                double* sums = &sums_[(static_cast<std::size_t>(node) * categories + k) * kCells];
                AddOuter(sums, outside + k * kSize, coefficient, node, k, leaf);
            }
        }
        if (out.gene_sums) {
            const std::size_t at = (slot * nodes_ + node) * width_;
            // The pattern's weight is left out, since AddGenes multiplies by each gene's own count
            // instead. A leaf's down partial is not kept, as it can be found again from its code.
            for (int x = 0; x < width_; ++x) kept_outside_[at + x] = outside[x] / here;
            if (!leaf) std::copy_n(down_at_[node], width_, &kept_down_[at]);
        }
    }

    // sums[a][b] += (outside[a] * factor) * down[b] for category k of `node`,
    // the down partial a leaf's tip (only its nonzero states) or the kept one.
    void AddOuter(double* sums, const double* outside, double factor, int node, int k,
                   bool leaf) const {
        if (leaf) {
            const int code = code_at_[node];
            const double* tip = s_.in.tips + code * kSize;
            for (int a = 0; a < kSize; ++a) {
                const double scaled = outside[a] * factor;
                // Zero entries of the tip would add nothing, so a code with one nonzero state
                // costs 20 additions instead of 400.
                for (const int b : s_.present[code]) sums[a * kSize + b] += scaled * tip[b];
            }
            return;
        }
        const double* down = down_at_[node] + k * kSize;
        for (int a = 0; a < kSize; ++a) {
            const double scaled = outside[a] * factor;
            double* row = sums + a * kSize;
            for (int b = 0; b < kSize; ++b) row[b] += scaled * down[b];
        }
    }

    void AddGenes(const Outputs& out, std::size_t p, std::size_t slot) const {
        const Inputs& in = s_.in;
        const int categories = in.categories;
        // Entries of pattern p run from gene_offsets[p] up to gene_offsets[p + 1]: with offsets 0,
        // 2, 5, pattern 1 has entries 2, 3 and 4. A pattern with equal offsets adds nothing.
        for (std::int64_t g = in.gene_offsets[p]; g < in.gene_offsets[p + 1]; ++g) {
            const double count = in.gene_count[g];
            double* gene = out.gene_sums
                + static_cast<std::size_t>(in.gene_index[g]) * nodes_ * categories * kCells;
            // Starts at 1 because the root has no branch, and its kept rows are never filled.
            for (int node = 1; node < nodes_; ++node) {
                const std::size_t at = (slot * nodes_ + node) * width_;
                const std::int64_t column = s_.tree.leaf_column[node];
                for (int k = 0; k < categories; ++k) {
                    double* sums =
                        gene + (static_cast<std::size_t>(node) * categories + k) * kCells;
                    const double* outside = &kept_outside_[at + k * kSize];
                    if (column >= 0) {
                        // Read again from the input, because code_at_ holds only the codes of the
                        // last pattern that was run.
                        const int code = in.codes[p * in.leaves + static_cast<std::size_t>(column)];
                        const double* tip = in.tips + code * kSize;
                        for (int a = 0; a < kSize; ++a)
                            for (const int b : s_.present[code])
                                sums[a * kSize + b] += count * (outside[a] * tip[b]);
                        continue;
                    }
                    const double* down = &kept_down_[at + k * kSize];
                    for (int a = 0; a < kSize; ++a)
                        for (int b = 0; b < kSize; ++b)
                            sums[a * kSize + b] += count * (outside[a] * down[b]);
                }
            }
        }
    }

    const Shared& s_;
    const Outputs& out_;
    int nodes_;
    int width_;
    std::vector<double> down_, lifted_, above_, outside_, slope_;
    // Pointers into this object's buffers or the shared tables, set anew for each pattern and
    // meaningful only for that one.
    std::vector<const double*> down_at_, lifted_at_, slope_at_;
    std::vector<int> code_at_;
    std::vector<double> sums_, gradient_, root_states_;
    // Per pattern of the block and node, for the sums per gene: the outside
    // partial over the pattern's likelihood, and the down partial (internal nodes).
    std::vector<double> kept_outside_, kept_down_;
};

}  // namespace

// Makes each column contiguous, without touching the input: entry a = 1, b = 3 moves from place 23
// to place 3 * 20 + 1 = 61 of its matrix.
std::vector<double> Transposed(const double* matrices, std::size_t count) {
    std::vector<double> found(count * kCells);
    for (std::size_t m = 0; m < count; ++m)
        for (int a = 0; a < kSize; ++a)
            for (int b = 0; b < kSize; ++b)
                found[m * kCells + b * kSize + a] = matrices[m * kCells + a * kSize + b];
    return found;
}

void Evaluate(const Tree& tree, const Inputs& in, const Outputs& out, int threads,
              std::size_t block) {
    // Built once before the threads start and then only read, so it needs no lock; it outlives
    // them because InBlocks joins before returning.
    const Shared shared(tree, in, out);
    InBlocks(in.patterns, block, threads, [&] { return Sweep(shared, out, block); });
}

}  // namespace asym_native
