#include "classes.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

#include "blocks.hpp"
#include "pruning.hpp"

namespace asym_native {
namespace {

// Everything the sweeps keep, per node, for its classes (categories x 20
// doubles a class): the partial below (scaled to a largest entry of 1; on
// the way back up it is replaced by its adjoint), the partial lifted to the
// upper end of the node's branch, the factor the scaling took out and the
// log of all factors taken out below the node.
struct Sweeps {
    const ClassTree& tree;
    const ClassInputs& in;
    const ClassOutputs& out;
    int width;
    std::vector<double> lifting;    // nodes x categories x 20 x 20, transposed
    std::vector<double*> partial, lifted, factor, log_scale;   // per node, into the arena
    std::vector<std::vector<int>> present;   // per state code, the states its tip holds
    std::vector<double> sums;                // nodes x categories x 20 x 20
    std::vector<double> root_states;

    Sweeps(const ClassTree& tree_, const ClassInputs& in_, const ClassOutputs& out_)
        : tree(tree_), in(in_), out(out_), width(in_.categories * kSize),
          lifting(Transposed(in_.matrices,
                             static_cast<std::size_t>(tree_.nodes) * in_.categories)),
          partial(tree_.nodes), lifted(tree_.nodes), factor(tree_.nodes),
          log_scale(tree_.nodes), present(in_.states), root_states(kSize, 0.0) {
        for (int code = 0; code < in.states; ++code)
            for (int b = 0; b < kSize; ++b)
                if (in.tips[code * kSize + b] != 0.0) present[code].push_back(b);
    }

    std::size_t Classes(int node) const {
        return static_cast<std::size_t>(tree.class_offsets[node + 1] - tree.class_offsets[node]);
    }
    bool IsLeaf(int node) const {
        return tree.child_offsets[node] == tree.child_offsets[node + 1];
    }
    int Children(int node) const {
        return static_cast<int>(tree.child_offsets[node + 1] - tree.child_offsets[node]);
    }
    int Child(int node, int j) const {
        return static_cast<int>(tree.child_list[tree.child_offsets[node] + j]);
    }
    // The class (local to the child) of child j of node's class c.
    std::size_t ChildClass(int node, std::size_t c, int j) const {
        const std::int64_t global =
            tree.child_class[tree.link_offsets[node] + static_cast<std::int64_t>(c) *
                                                           Children(node) + j];
        return static_cast<std::size_t>(global - tree.class_offsets[Child(node, j)]);
    }
    const double* Matrix(int node, int k) const {
        return in.matrices + (static_cast<std::size_t>(node) * in.categories + k) * kCells;
    }
};

// The pruning at one node, for a block of its classes; at the root also the
// likelihood, the expected root states and, when the sweep back up follows,
// the adjoint the root's classes start it from.
class Down {
public:
    Down(Sweeps& s, int node, bool up) : s_(s), node_(node), up_(up), root_states_(kSize) {}

    ASYM_WIDE_LOOPS void Run(std::size_t start, std::size_t stop) {
        std::fill(root_states_.begin(), root_states_.end(), 0.0);
        for (std::size_t c = start; c < stop; ++c) Class(c);
    }

    void Commit(std::size_t, std::size_t) const {
        if (node_ != 0 || !up_) return;
        for (int a = 0; a < kSize; ++a) s_.root_states[a] += root_states_[a];
    }

private:
    ASYM_WIDE_LOOPS void Class(std::size_t c) {
        const int width = s_.width;
        double* partial = &s_.partial[node_][c * width];
        if (s_.IsLeaf(node_)) {
            const std::int64_t code = s_.tree.class_code[s_.tree.class_offsets[node_] + c];
            for (int k = 0; k < s_.in.categories; ++k)
                std::copy_n(s_.in.tips + code * kSize, kSize, partial + k * kSize);
            s_.log_scale[node_][c] = 0.0;
        } else {
            double scale = 0.0;
            for (int j = 0; j < s_.Children(node_); ++j) {
                const int child = s_.Child(node_, j);
                const std::size_t at = s_.ChildClass(node_, c, j);
                const double* lifted = &s_.lifted[child][at * width];
                if (j == 0) {
                    std::copy_n(lifted, width, partial);
                } else {
                    for (int x = 0; x < width; ++x) partial[x] *= lifted[x];
                }
                scale += s_.log_scale[child][at];
            }
            const double largest = *std::max_element(partial, partial + width);
            for (int x = 0; x < width; ++x) partial[x] /= largest;
            s_.factor[node_][c] = largest;
            s_.log_scale[node_][c] = scale + std::log(largest);
        }
        if (node_ != 0) {
            for (int k = 0; k < s_.in.categories; ++k)
                Lift(&s_.lifting[(static_cast<std::size_t>(node_) * s_.in.categories + k) *
                                 kCells],
                     partial + k * kSize, &s_.lifted[node_][c * width + k * kSize]);
            return;
        }
        Root(c, partial);
    }

    void Root(std::size_t c, double* partial) {
        const ClassInputs& in = s_.in;
        const double weight = 1.0 / in.categories;
        double joint[kSize];
        double likelihood = 0.0;
        for (int a = 0; a < kSize; ++a) {
            joint[a] = 0.0;
            for (int k = 0; k < in.categories; ++k)
                joint[a] += weight * in.root[a] * partial[k * kSize + a];
            likelihood += joint[a];
        }
        s_.out.site[c] = std::log(likelihood) + s_.log_scale[0][c];
        if (!up_) return;
        const double columns = in.root_weights[c];
        for (int a = 0; a < kSize; ++a) root_states_[a] += columns * (joint[a] / likelihood);
        // d (columns log L) / d partial, in the partial's scale, per category
        // without its weight (the sums are taken so).
        for (int k = 0; k < in.categories; ++k)
            for (int a = 0; a < kSize; ++a)
                partial[k * kSize + a] = columns * in.root[a] / likelihood;
    }

    Sweeps& s_;
    int node_;
    bool up_;
    std::vector<double> root_states_;
};

// The sweep back up across the branch above `node` (child j of its
// parent), for a block of the node's classes: each class's adjoint at the
// branch's upper end gathered from the parent's classes that hold it, the
// branch's sums, and the adjoint of the class's partial below, which then
// takes the partial's place.
class Up {
public:
    Up(Sweeps& s, int parent, int j)
        : s_(s), parent_(parent), j_(j), node_(s.Child(parent, j)),
          leaf_(s.IsLeaf(node_)), gathered_(s.width), term_(s.width),
          sums_(static_cast<std::size_t>(s.in.categories) * kCells) {}

    ASYM_WIDE_LOOPS void Run(std::size_t start, std::size_t stop) {
        std::fill(sums_.begin(), sums_.end(), 0.0);
        for (std::size_t c = start; c < stop; ++c) Class(c);
    }

    void Commit(std::size_t, std::size_t) const {
        double* sums = &s_.sums[static_cast<std::size_t>(node_) * sums_.size()];
        for (std::size_t x = 0; x < sums_.size(); ++x) sums[x] += sums_[x];
    }

private:
    ASYM_WIDE_LOOPS void Class(std::size_t c) {
        const int width = s_.width;
        const int categories = s_.in.categories;
        const std::int64_t global = s_.tree.class_offsets[node_] + static_cast<std::int64_t>(c);
        const std::int64_t parent_first = s_.tree.class_offsets[parent_];
        std::fill(gathered_.begin(), gathered_.end(), 0.0);
        for (std::int64_t at = s_.tree.parent_offsets[global];
             at < s_.tree.parent_offsets[global + 1]; ++at) {
            const auto above = static_cast<std::size_t>(s_.tree.parent_list[at] - parent_first);
            const double* adjoint = &s_.partial[parent_][above * width];
            const double inverse = 1.0 / s_.factor[parent_][above];
            for (int x = 0; x < width; ++x) term_[x] = adjoint[x] * inverse;
            for (int i = 0; i < s_.Children(parent_); ++i) {
                if (i == j_) continue;
                const int sibling = s_.Child(parent_, i);
                const double* lifted =
                    &s_.lifted[sibling][s_.ChildClass(parent_, above, i) * width];
                for (int x = 0; x < width; ++x) term_[x] *= lifted[x];
            }
            for (int x = 0; x < width; ++x) gathered_[x] += term_[x];
        }
        double* partial = &s_.partial[node_][c * width];
        for (int k = 0; k < categories; ++k) {
            const double* upper = &gathered_[k * kSize];
            const double* lower = partial + k * kSize;
            double* sums = &sums_[k * kCells];
            if (leaf_) {
                const std::int64_t code = s_.tree.class_code[global];
                for (int a = 0; a < kSize; ++a)
                    for (const int b : s_.present[code])
                        sums[a * kSize + b] += upper[a] * lower[b];
                continue;
            }
            for (int a = 0; a < kSize; ++a) {
                const double value = upper[a];
                double* row = sums + a * kSize;
                for (int b = 0; b < kSize; ++b) row[b] += value * lower[b];
            }
        }
        if (leaf_) return;
        // The adjoint below the branch: P' times the adjoint above it.
        for (int k = 0; k < categories; ++k) {
            const double* matrix = s_.Matrix(node_, k);
            double* below = partial + k * kSize;
            std::fill(below, below + kSize, 0.0);
            for (int a = 0; a < kSize; ++a) {
                const double value = gathered_[k * kSize + a];
                for (int b = 0; b < kSize; ++b) below[b] += value * matrix[a * kSize + b];
            }
        }
    }

    Sweeps& s_;
    int parent_;
    int j_;
    int node_;
    bool leaf_;
    std::vector<double> gathered_, term_, sums_;
};

// Storage kept from call to call: the sweeps of one fit take the same sizes
// every time, and the fresh pages of a new allocation cost about as much as
// the sweep that fills them.
std::vector<double>& Arena(std::size_t size) {
    static std::vector<double> arena;
    if (arena.size() < size) arena.resize(size);
    return arena;
}

std::mutex arena_mutex;

}  // namespace

void ReleaseClassStorage() {
    const std::lock_guard lock(arena_mutex);
    std::vector<double>().swap(Arena(0));
}

void EvaluateClasses(const ClassTree& tree, const ClassInputs& in, const ClassOutputs& out,
                     int threads, std::size_t block) {
    Sweeps s(tree, in, out);
    const bool up = out.gradient || out.sums || out.root_states;
    const std::size_t width = static_cast<std::size_t>(s.width);
    std::size_t size = 0;
    for (int node = 0; node < tree.nodes; ++node)
        size += s.Classes(node) * (2 * width + 2);
    const std::lock_guard lock(arena_mutex);
    double* free = Arena(size).data();
    for (int node = 0; node < tree.nodes; ++node) {
        const std::size_t classes = s.Classes(node);
        for (auto* part : {&s.partial, &s.lifted}) {
            (*part)[node] = free;
            free += classes * width;
        }
        for (auto* part : {&s.factor, &s.log_scale}) {
            (*part)[node] = free;
            free += classes;
        }
    }
    for (int node = tree.nodes - 1; node >= 0; --node)
        InBlocks(s.Classes(node), block, threads, [&] { return Down(s, node, up); });
    if (!up) return;
    const std::size_t span = static_cast<std::size_t>(in.categories) * kCells;
    s.sums.assign(static_cast<std::size_t>(tree.nodes) * span, 0.0);
    for (int node = 0; node < tree.nodes; ++node) {
        if (s.IsLeaf(node)) continue;
        for (int j = 0; j < s.Children(node); ++j)
            InBlocks(s.Classes(s.Child(node, j)), block, threads,
                     [&] { return Up(s, node, j); });
    }
    if (out.root_states) std::copy(s.root_states.begin(), s.root_states.end(), out.root_states);
    if (out.sums) std::copy(s.sums.begin(), s.sums.end(), out.sums);
    if (!out.gradient || !in.derivatives) return;
    const double weight = 1.0 / in.categories;
    for (int node = 1; node < tree.nodes; ++node)
        for (int k = 0; k < in.categories; ++k) {
            const std::size_t at = (static_cast<std::size_t>(node) * in.categories + k) * kCells;
            double total = 0.0;
            for (int x = 0; x < kCells; ++x) total += s.sums[at + x] * in.derivatives[at + x];
            out.gradient[static_cast<std::size_t>(node) * in.categories + k] = weight * total;
        }
}

}  // namespace asym_native
