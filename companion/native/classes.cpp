#include "classes.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <utility>
#include <vector>

#include "blocks.hpp"
#include "pruning.hpp"

namespace asym_native {
namespace {

// Everything the sweeps keep, per node, for its classes: the partial
// lifted to the upper end of the node's branch (categories x 20 doubles a
// class; not at the root), the factor the scaling of the partial below took
// out and the log of all factors taken out below the node; at the root the
// likelihood of each class. The partial below a node is not kept: on the
// way back up it is the product of its children's lifted partials again.
// Once a node's siblings no longer need its lifted partial, the adjoint of
// its partial below takes that place, where its children read it.
struct Sweeps {
    const ClassTree& tree;
    const ClassInputs& in;
    const ClassOutputs& out;
    int width;
    std::vector<double> lifting;    // nodes x categories x 20 x 20, transposed
    std::vector<double*> lifted, factor, log_scale;   // per node, into the arena
    double* likelihood = nullptr;                       // per class of the root
    double* spare = nullptr;   // adjoints waiting for their place
    std::vector<std::vector<int>> present;   // per state code, the states its tip holds
    std::vector<double> sums;                // nodes x categories x 20 x 20
    std::vector<double> root_states;

    Sweeps(const ClassTree& tree_, const ClassInputs& in_, const ClassOutputs& out_)
        : tree(tree_), in(in_), out(out_), width(in_.categories * kSize),
          lifting(Transposed(in_.matrices,
                             static_cast<std::size_t>(tree_.nodes) * in_.categories)),
          lifted(tree_.nodes), factor(tree_.nodes), log_scale(tree_.nodes),
          present(in_.states), root_states(kSize, 0.0) {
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
    const double* Tip(int node, std::size_t c) const {
        return in.tips + tree.class_code[tree.class_offsets[node] + static_cast<std::int64_t>(c)] *
                             kSize;
    }
    // Asks the cache for the children's lifted partials at class c of an
    // internal node, which lie anywhere in their arrays, some classes ahead
    // of their use.
    void Fetch(int node, std::size_t c) const {
        for (int j = 0; j < Children(node); ++j) {
            const double* from = &lifted[Child(node, j)][ChildClass(node, c, j) * width];
            for (int x = 0; x < width; x += 8) __builtin_prefetch(from + x);
        }
    }
    // The product of an internal node's children's lifted partials at its
    // class c: the node's partial below before its scaling.
    void Product(int node, std::size_t c, double* partial) const {
        for (int j = 0; j < Children(node); ++j) {
            const double* from = &lifted[Child(node, j)][ChildClass(node, c, j) * width];
            if (j == 0) {
                std::copy_n(from, width, partial);
            } else {
                for (int x = 0; x < width; ++x) partial[x] *= from[x];
            }
        }
    }
};

// How many classes ahead the partials a class reads are asked for.
constexpr std::size_t kAhead = 4;

// The pruning at one node, for a block of its classes; at the root also the
// likelihood, the expected root states and, when the sweep back up follows,
// each class's likelihood, which the adjoint at the root is made from.
class Down {
public:
    Down(Sweeps& s, int node, bool up)
        : s_(s), node_(node), up_(up), partial_(s.width), root_states_(kSize) {}

    ASYM_WIDE_LOOPS void Run(std::size_t start, std::size_t stop) {
        std::fill(root_states_.begin(), root_states_.end(), 0.0);
        const bool leaf = s_.IsLeaf(node_);
        for (std::size_t c = start; c < stop; ++c) {
            if (!leaf && c + kAhead < stop) s_.Fetch(node_, c + kAhead);
            Class(c);
        }
    }

    void Commit(std::size_t, std::size_t) const {
        if (node_ != 0 || !up_) return;
        for (int a = 0; a < kSize; ++a) s_.root_states[a] += root_states_[a];
    }

private:
    ASYM_WIDE_LOOPS void Class(std::size_t c) {
        const int width = s_.width;
        double* partial = partial_.data();
        if (s_.IsLeaf(node_)) {
            for (int k = 0; k < s_.in.categories; ++k)
                std::copy_n(s_.Tip(node_, c), kSize, partial + k * kSize);
            s_.log_scale[node_][c] = 0.0;
        } else {
            s_.Product(node_, c, partial);
            double scale = 0.0;
            for (int j = 0; j < s_.Children(node_); ++j)
                scale += s_.log_scale[s_.Child(node_, j)][s_.ChildClass(node_, c, j)];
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

    void Root(std::size_t c, const double* partial) {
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
        s_.likelihood[c] = likelihood;
        const double columns = in.root_weights[c];
        for (int a = 0; a < kSize; ++a) root_states_[a] += columns * (joint[a] / likelihood);
    }

    Sweeps& s_;
    int node_;
    bool up_;
    std::vector<double> partial_;
    std::vector<double> root_states_;
};

// The adjoint at the upper end of the branch above `node` (child j of its
// parent), class by class: the sum, over the parent's classes that hold the
// class, of the parent's adjoint over its factor times the siblings' lifted
// partials, taken in the order of the parent's classes.
class Gather {
public:
    Gather(const Sweeps& s, int parent, int j)
        : s_(s), parent_(parent), j_(j), node_(s.Child(parent, j)), term_(s.width) {}

    // Class c's adjoint, written to gathered (categories x 20).
    ASYM_WIDE_LOOPS void Class(std::size_t c, double* gathered) {
        const int width = s_.width;
        const std::int64_t global = s_.tree.class_offsets[node_] + static_cast<std::int64_t>(c);
        const std::int64_t parent_first = s_.tree.class_offsets[parent_];
        std::fill(gathered, gathered + width, 0.0);
        const std::int64_t end = s_.tree.parent_offsets[global + 1];
        for (std::int64_t at = s_.tree.parent_offsets[global]; at < end; ++at) {
            if (at + static_cast<std::int64_t>(kAhead) < end)
                Fetch(static_cast<std::size_t>(s_.tree.parent_list[at + kAhead] - parent_first));
            const auto above = static_cast<std::size_t>(s_.tree.parent_list[at] - parent_first);
            Above(above);
            for (int i = 0; i < s_.Children(parent_); ++i) {
                if (i == j_) continue;
                const int sibling = s_.Child(parent_, i);
                const double* lifted =
                    &s_.lifted[sibling][s_.ChildClass(parent_, above, i) * width];
                for (int x = 0; x < width; ++x) term_[x] *= lifted[x];
            }
            for (int x = 0; x < width; ++x) gathered[x] += term_[x];
        }
    }

    // For EachApart: class c's adjoint into its place in `into`.
    void Do(std::size_t c) { Class(c, into + c * static_cast<std::size_t>(s_.width)); }
    double* into = nullptr;

private:
    // Asks the cache for what Class reads at the parent's class `above`.
    void Fetch(std::size_t above) const {
        const int width = s_.width;
        if (parent_ != 0) {
            const double* adjoint = &s_.lifted[parent_][above * width];
            for (int x = 0; x < width; x += 8) __builtin_prefetch(adjoint + x);
        }
        for (int i = 0; i < s_.Children(parent_); ++i) {
            if (i == j_) continue;
            const double* lifted =
                &s_.lifted[s_.Child(parent_, i)][s_.ChildClass(parent_, above, i) * width];
            for (int x = 0; x < width; x += 8) __builtin_prefetch(lifted + x);
        }
    }

    // The parent's adjoint at its class `above`, over the class's factor.
    void Above(std::size_t above) {
        const int width = s_.width;
        const double inverse = 1.0 / s_.factor[parent_][above];
        if (parent_ != 0) {
            const double* adjoint = &s_.lifted[parent_][above * width];
            for (int x = 0; x < width; ++x) term_[x] = adjoint[x] * inverse;
            return;
        }
        // d (columns log L) / d partial at the root, in the partial's scale,
        // per category without its weight (the sums are taken so).
        const double columns = s_.in.root_weights[above];
        const double likelihood = s_.likelihood[above];
        for (int a = 0; a < kSize; ++a) term_[a] = (columns * s_.in.root[a] / likelihood) * inverse;
        for (int k = 1; k < s_.in.categories; ++k)
            std::copy_n(term_.data(), kSize, &term_[k * kSize]);
    }

    const Sweeps& s_;
    int parent_;
    int j_;
    int node_;
    std::vector<double> term_;
};

// Classes of a node taken together on the way back up: each entry of the
// branch's sums is then read and written once for all of them, and still
// takes their terms in the order of the classes.
constexpr int kGroup = 4;

// Below this many blocks per thread a node's classes are gathered first.
constexpr std::size_t kGatherFirst = 4;

// The sweep back up across the branch above `node` (child j of its
// parent), for a block of the node's classes: each class's adjoint at the
// branch's upper end (gathered here, or read from `gathered`, classes x
// categories x 20, where that was done beforehand), the branch's sums, and
// the adjoint of the class's partial below, written to `adjoint` (the same
// layout).
class Up {
public:
    Up(Sweeps& s, int parent, int j, const double* gathered, double* adjoint)
        : s_(s), node_(s.Child(parent, j)), leaf_(s.IsLeaf(node_)), gather_(s, parent, j),
          before_(gathered), adjoint_(adjoint), gathered_(kGroup * s.width),
          lower_(kGroup * s.width), sums_(static_cast<std::size_t>(s.in.categories) * kCells) {}

    ASYM_WIDE_LOOPS void Run(std::size_t start, std::size_t stop) {
        std::fill(sums_.begin(), sums_.end(), 0.0);
        std::size_t c = start;
        for (; c + kGroup <= stop; c += kGroup) {
            if (!leaf_)
                for (std::size_t next = c + kGroup; next < std::min(c + 2 * kGroup, stop); ++next)
                    s_.Fetch(node_, next);
            Group<kGroup>(c);
        }
        for (; c < stop; ++c) Group<1>(c);
    }

    void Commit(std::size_t, std::size_t) const {
        double* sums = &s_.sums[static_cast<std::size_t>(node_) * sums_.size()];
        for (std::size_t x = 0; x < sums_.size(); ++x) sums[x] += sums_[x];
    }

private:
    // Classes first .. first + N - 1.
    template <int N>
    ASYM_WIDE_LOOPS void Group(std::size_t first) {
        const int width = s_.width;
        const int categories = s_.in.categories;
        const double* gathered = gathered_.data();
        if (before_ != nullptr) {
            gathered = before_ + first * width;
        } else {
            for (int r = 0; r < N; ++r) gather_.Class(first + r, &gathered_[r * width]);
        }
        if (leaf_) {
            for (int r = 0; r < N; ++r) {
                const std::int64_t code = s_.tree.class_code[s_.tree.class_offsets[node_] +
                                                             static_cast<std::int64_t>(first + r)];
                const double* tip = s_.in.tips + code * kSize;
                for (int k = 0; k < categories; ++k) {
                    const double* upper = &gathered[r * width + k * kSize];
                    double* sums = &sums_[k * kCells];
                    for (int a = 0; a < kSize; ++a)
                        for (const int b : s_.present[code])
                            sums[a * kSize + b] += upper[a] * tip[b];
                }
            }
            return;
        }
        for (int r = 0; r < N; ++r) {
            double* lower = &lower_[r * width];
            s_.Product(node_, first + r, lower);
            const double largest = s_.factor[node_][first + r];
            for (int x = 0; x < width; ++x) lower[x] /= largest;
        }
        for (int k = 0; k < categories; ++k) {
            double* sums = &sums_[k * kCells];
            for (int a = 0; a < kSize; ++a) {
                double* row = sums + a * kSize;
                for (int b = 0; b < kSize; ++b) {
                    double total = row[b];
                    for (int r = 0; r < N; ++r)
                        total += gathered[r * width + k * kSize + a] *
                                 lower_[r * width + k * kSize + b];
                    row[b] = total;
                }
            }
        }
        // The adjoint below the branch: P' times the adjoint above it (Lift
        // takes its matrix transposed: given P itself, it gives P' v).
        for (int r = 0; r < N; ++r)
            for (int k = 0; k < categories; ++k)
                Lift(s_.Matrix(node_, k), &gathered[r * width + k * kSize],
                     adjoint_ + (first + r) * width + k * kSize);
    }

    Sweeps& s_;
    int node_;
    bool leaf_;
    Gather gather_;
    const double* before_;
    double* adjoint_;
    std::vector<double> gathered_, lower_, sums_;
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
    // Back up the tree, each internal node's children but one write the
    // adjoints below them to the spare storage while their siblings still
    // read their lifted partials, and are moved into place once all are
    // done; the child with the most classes goes last and writes in place.
    std::vector<std::vector<int>> order(tree.nodes);
    std::size_t spare = 0;
    for (int node = 0; node < tree.nodes; ++node) {
        std::vector<int>& children = order[node];
        for (int j = 0; j < s.Children(node); ++j) children.push_back(j);
        // Leaves (which have no adjoint below) first, then by classes.
        const auto key = [&](int j) {
            const int child = s.Child(node, j);
            return std::pair(!s.IsLeaf(child), s.IsLeaf(child) ? 0 : s.Classes(child));
        };
        std::stable_sort(children.begin(), children.end(),
                         [&](int a, int b) { return key(a) < key(b); });
        std::size_t waiting = 0;
        for (std::size_t i = 0; i + 1 < children.size(); ++i)
            if (!s.IsLeaf(s.Child(node, children[i])))
                waiting += s.Classes(s.Child(node, children[i]));
        spare = std::max(spare, waiting);
    }
    std::size_t size = s.Classes(0) * 3 + (up ? spare * width : 0);
    for (int node = 1; node < tree.nodes; ++node) size += s.Classes(node) * (width + 2);
    const std::lock_guard lock(arena_mutex);
    double* free = Arena(size).data();
    for (int node = 0; node < tree.nodes; ++node) {
        const std::size_t classes = s.Classes(node);
        for (auto* part : {&s.factor, &s.log_scale}) {
            (*part)[node] = free;
            free += classes;
        }
        if (node == 0) {
            s.likelihood = free;
            free += classes;
        } else {
            s.lifted[node] = free;
            free += classes * width;
        }
    }
    s.spare = free;
    for (int node = tree.nodes - 1; node >= 0; --node)
        InBlocks(s.Classes(node), block, threads, [&] { return Down(s, node, up); });
    if (!up) return;
    const std::size_t span = static_cast<std::size_t>(in.categories) * kCells;
    s.sums.assign(static_cast<std::size_t>(tree.nodes) * span, 0.0);
    std::vector<double> gathered_first;
    for (int node = 0; node < tree.nodes; ++node) {
        std::vector<std::pair<int, double*>> moved;
        double* next = s.spare;
        for (const int j : order[node]) {
            const int child = s.Child(node, j);
            // A leaf has no adjoint below: nothing is written for it.
            double* adjoint = s.lifted[child];
            if (j != order[node].back() && !s.IsLeaf(child)) {
                adjoint = next;
                moved.emplace_back(child, next);
                next += s.Classes(child) * width;
            }
            // A node with few classes below a parent with many (a leaf has
            // one per state code) would leave the gathering, nearly all of
            // its work, to one or two blocks: its classes are gathered
            // first, one at a time by whichever thread is free.
            const double* gathered = nullptr;
            const std::size_t classes = s.Classes(child);
            if (threads > 1 && classes < kGatherFirst * block * threads) {
                gathered_first.resize(classes * width);
                EachApart(classes, threads, [&] {
                    Gather gather(s, node, j);
                    gather.into = gathered_first.data();
                    return gather;
                });
                gathered = gathered_first.data();
            }
            InBlocks(classes, block, threads,
                     [&] { return Up(s, node, j, gathered, adjoint); });
        }
        for (const auto& [child, adjoint] : moved)
            std::copy_n(adjoint, s.Classes(child) * width, s.lifted[child]);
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
