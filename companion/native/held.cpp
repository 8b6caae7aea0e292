/*
 * Computes, class by class, the two partials that meet at a branch. The constructor finds each
 * node's parent and works from the leaves towards the root, storing the partial of every node but
 * the root as carried over its branch; the other methods only read that store. Below rebuilds a
 * node's own partial from its children's stored ones. For the other side the caller goes from the
 * root down, handing the result of Outside for a node to CarriedDown, and that result, as above,
 * to Outside for the node's children.
 */
#include "held.hpp"

#include <algorithm>

#include "blocks.hpp"
#include "pruning.hpp"

namespace asym_native {
namespace {

// Work that each class does on its own, with nothing to add up, so that any
// number of threads gives the same numbers: blocks of classes taken by
// whichever thread is free, each thread with a scratch of `scratch` doubles.
template <typename Work>
struct EachClass {
    Work work;
    std::vector<double> scratch;
    std::size_t classes;
    std::size_t block;
    void Do(std::size_t number) {
        const std::size_t stop = std::min((number + 1) * block, classes);
        for (std::size_t c = number * block; c < stop; ++c) work(c, scratch.data());
    }
};

template <typename Work>
void ForEachClass(std::size_t classes, std::size_t block, int threads, std::size_t scratch,
                  Work work) {
    // Rounds up so that a short last block still runs: 10 classes in blocks of 4 give 3 blocks,
    // the last covering classes 8 and 9. The block size must not be zero.
    EachApart((classes + block - 1) / block, threads, [&] {
        return EachClass<Work>{work, std::vector<double>(scratch), classes, block};
    });
}

// Divides by one maximum taken over all categories together, so the proportions between categories
// stay as they were: {0.2, 0.05} becomes {1, 0.25}. An all-zero partial is left alone, which
// avoids 0 / 0.
void ScaleToOne(double* values, std::size_t count) {
    const double largest = *std::max_element(values, values + count);
    if (largest > 0.0)
        for (std::size_t x = 0; x < count; ++x) values[x] /= largest;
}

}  // namespace

HeldPartials::HeldPartials(const ClassTree& tree, const ClassInputs& in, int threads,
                           std::size_t block)
    : tree_(tree), in_(in), threads_(threads), block_(block),
      width_(static_cast<std::size_t>(in.categories) * kSize), parent_(tree.nodes, -1) {
    for (int node = 0; node < tree.nodes; ++node)
        for (int j = 0; j < Children(node); ++j) parent_[Child(node, j)] = node;
    // The root has no branch to be lifted over, so its classes get no room: class_offsets of 0, 3,
    // 5, 9 give 6 slots of width_ doubles.
    lifted_.resize(static_cast<std::size_t>(tree.class_offsets[tree.nodes] -
                                            tree.class_offsets[1]) * width_);
    // Lift takes its matrix transposed, so it is given P' here to yield P v. Only this sweep needs
    // the copy.
    const std::vector<double> lifting =
        Transposed(in.matrices, static_cast<std::size_t>(tree.nodes) * in.categories);
    // Children come after their parent: backwards, every child is lifted first.
    for (int node = tree.nodes - 1; node > 0; --node)
        ForEachClass(Classes(node), block_, threads_, width_,
                     [&, node](std::size_t c, double* scratch) {
                         LiftClass(node, c, lifting.data(), scratch);
                     });
}

std::size_t HeldPartials::Classes(int node) const {
    return static_cast<std::size_t>(tree_.class_offsets[node + 1] - tree_.class_offsets[node]);
}

bool HeldPartials::IsLeaf(int node) const {
    return tree_.child_offsets[node] == tree_.child_offsets[node + 1];
}

int HeldPartials::Children(int node) const {
    return static_cast<int>(tree_.child_offsets[node + 1] - tree_.child_offsets[node]);
}

int HeldPartials::Child(int node, int j) const {
    return static_cast<int>(tree_.child_list[tree_.child_offsets[node] + j]);
}

// Takes off the root's classes, which have no slot, so node must not be 0. With class_offsets 0,
// 3, 5, 9 and a width of 80, class 1 of node 2 starts at (2 + 1) * 80 = 240.
std::size_t HeldPartials::LiftedAt(int node, std::size_t c) const {
    const auto local = static_cast<std::size_t>(tree_.class_offsets[node] -
                                                tree_.class_offsets[1]);
    return (local + c) * width_;
}

const double* HeldPartials::Lifted(int node, std::size_t c) const {
    return &lifted_[LiftedAt(node, c)];
}

const double* HeldPartials::Matrix(int node, int k) const {
    return in_.matrices + (static_cast<std::size_t>(node) * in_.categories + k) * kCells;
}

ASYM_WIDE_LOOPS void HeldPartials::LiftClass(int node, std::size_t c, const double* lifting,
                                             double* scratch) {
    BelowClass(node, c, scratch);
    double* lifted = &lifted_[LiftedAt(node, c)];
    for (int k = 0; k < in_.categories; ++k)
        Lift(lifting + (static_cast<std::size_t>(node) * in_.categories + k) * kCells,
             scratch + k * kSize, lifted + k * kSize);
}

ASYM_WIDE_LOOPS void HeldPartials::BelowClass(int node, std::size_t c, double* out) const {
    if (IsLeaf(node)) {
        const std::int64_t code = tree_.class_code[tree_.class_offsets[node] + c];
        for (int k = 0; k < in_.categories; ++k)
            std::copy_n(in_.tips + code * kSize, kSize, out + k * kSize);
        return;
    }
    const int children = Children(node);
    for (int j = 0; j < children; ++j) {
        const int child = Child(node, j);
        // child_class holds global class numbers, so the child's own offset is taken off below to
        // get the local number that Lifted wants.
        const std::int64_t global =
            tree_.child_class[tree_.link_offsets[node] + static_cast<std::int64_t>(c) * children +
                              j];
        const double* lifted =
            Lifted(child, static_cast<std::size_t>(global - tree_.class_offsets[child]));
        // The first child is copied, not multiplied in, so out may come in uninitialised.
        if (j == 0) {
            std::copy_n(lifted, width_, out);
        } else {
            for (std::size_t x = 0; x < width_; ++x) out[x] *= lifted[x];
        }
    }
    ScaleToOne(out, width_);
}

ASYM_WIDE_LOOPS void HeldPartials::OutsideClass(int node, const double* above,
                                                const std::int64_t* link, std::size_t c,
                                                double* out) const {
    const int parent = parent_[node];
    const int children = Children(parent);
    // A row has one slot for the parent's outside partial and one per sibling. For the second of
    // three children it reads {above, first child, third child}.
    const std::int64_t* links = link + c * children;
    for (int k = 0; k < in_.categories; ++k)
        std::copy_n(parent == 0 ? in_.root : above + links[0] * width_ + k * kSize, kSize,
                    out + k * kSize);
    int other = 1;
    for (int i = 0; i < children; ++i) {
        const int sibling = Child(parent, i);
        // Skipped without advancing other, because the row has no entry for node itself.
        if (sibling == node) continue;
        // Unlike child_class, link holds numbers local to the sibling, so no offset is taken off.
        const double* lifted = Lifted(sibling, static_cast<std::size_t>(links[other++]));
        for (std::size_t x = 0; x < width_; ++x) out[x] *= lifted[x];
    }
    ScaleToOne(out, width_);
}

// The result is not rescaled here; OutsideClass does that after multiplying in the siblings.
ASYM_WIDE_LOOPS void HeldPartials::CarryClass(int node, const double* outside, std::size_t c,
                                              double* out) const {
    for (int k = 0; k < in_.categories; ++k)
        // Lift takes its matrix transposed: given P itself, it gives P' v.
        Lift(Matrix(node, k), outside + c * width_ + k * kSize, out + c * width_ + k * kSize);
}

void HeldPartials::Below(int node, double* out) const {
    ForEachClass(Classes(node), block_, threads_, 0, [&](std::size_t c, double*) {
        BelowClass(node, c, out + c * width_);
    });
}

void HeldPartials::Outside(int node, const double* above, const std::int64_t* link,
                           std::size_t classes, double* out) const {
    ForEachClass(classes, block_, threads_, 0, [&](std::size_t c, double*) {
        OutsideClass(node, above, link, c, out + c * width_);
    });
}

void HeldPartials::CarriedDown(int node, const double* outside, std::size_t classes,
                               double* out) const {
    ForEachClass(classes, block_, threads_, 0,
                 [&](std::size_t c, double*) { CarryClass(node, outside, c, out); });
}

}  // namespace asym_native
