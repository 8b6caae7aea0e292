// The partials at both ends of a branch, per class of patterns: what one
// branch's held likelihood (branch.hpp) takes, from sweeps over classes
// rather than over every pattern.
//
// The partial below a node depends only on the leaves below it, and the
// partial outside it only on the other leaves, so each is kept per class
// of those leaves. One sweep down the classes lifts every node's partial to
// the upper end of its branch and keeps it. Root down, the partial outside
// a node (at the upper end of its branch) is then its parent's outside
// partial carried down the parent's branch times the lifted partials of its
// siblings: one product per class of the leaves outside the node, which the
// caller numbers and links to its parent's and its siblings' classes.
//
// Every partial is scaled to a largest entry of 1: a factor common to a
// class multiplies the likelihood of each of its patterns alike, and so
// changes no ratio of likelihoods and no sum weighted by 1 / L.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "classes.hpp"

namespace asym_native {

class HeldPartials {
public:
    // The sweep down: `tree` and `in` as for EvaluateClasses (their
    // root_weights and derivatives are not read); both must outlive this.
    HeldPartials(const ClassTree& tree, const ClassInputs& in, int threads, std::size_t block);

    std::size_t Classes(int node) const;

    // The partial below `node`, per class of the node: classes x categories x 20.
    void Below(int node, double* out) const;

    // The partial outside `node` (not the root) at the upper end of its
    // branch, for `classes` classes of the leaves outside it: classes x
    // categories x 20. With m the parent's children, link[c * m] is class
    // c's class of `above` (the parent's outside partial carried down the
    // parent's branch, CarriedDown; not read when the parent is the root,
    // whose composition takes its place) and link[c * m + 1 + i] its class
    // of the parent's i-th child other than `node`, in the parent's order.
    void Outside(int node, const double* above, const std::int64_t* link, std::size_t classes,
                 double* out) const;

    // `outside` (classes x categories x 20, Outside's) carried down the
    // branch above `node` to the node: P' outside, per class and category.
    void CarriedDown(int node, const double* outside, std::size_t classes, double* out) const;

private:
    // One class's share of the work above (scratch: categories x 20).
    void LiftClass(int node, std::size_t c, const double* lifting, double* scratch);
    void BelowClass(int node, std::size_t c, double* out) const;
    void OutsideClass(int node, const double* above, const std::int64_t* link, std::size_t c,
                      double* out) const;
    void CarryClass(int node, const double* outside, std::size_t c, double* out) const;

    std::size_t LiftedAt(int node, std::size_t c) const;   // into lifted_
    const double* Lifted(int node, std::size_t c) const;
    const double* Matrix(int node, int k) const;
    bool IsLeaf(int node) const;
    int Children(int node) const;
    int Child(int node, int j) const;

    const ClassTree& tree_;
    const ClassInputs& in_;
    int threads_;
    std::size_t block_;
    std::size_t width_;              // categories x 20
    std::vector<int> parent_;
    std::vector<double> lifted_;     // per class of every node but the root
};

}  // namespace asym_native
