// The tree likelihood's sweeps over classes of site patterns rather than
// over the patterns themselves. The partial below a node depends only on
// the leaves below it, so patterns whose leaves agree there share it: the
// class of a pattern at a node. Near the leaves a node has far fewer classes
// than there are patterns (a leaf one per state code), and the pruning down
// the tree takes one product per class.
//
// The sums over patterns come from the sweep back up, which is the reverse
// (adjoint) of the pruning: sum_p (w_p / L_p) outside_p down_p' of a branch
// is d(sum_p w_p log L_p) / dP of that branch, and the adjoint of each
// class's partial is gathered from the classes of its parent that hold it,
// so that this sweep too takes one product per class. The gradient by the
// branch lengths is the sum of those sums times dP/dt.
#pragma once

#include <cstddef>
#include <cstdint>

namespace asym_native {

// A rooted tree in preorder (node 0 the root; children after their parent)
// with the classes of every node numbered globally: node n's are
// class_offsets[n] .. class_offsets[n + 1].
struct ClassTree {
    int nodes;
    const std::int64_t* child_offsets;   // the children of n: child_list[child_offsets[n] ..]
    const std::int64_t* child_list;
    const std::int64_t* class_offsets;   // nodes + 1
    const std::int64_t* class_code;      // per class of a leaf, its state code
    // Per class c of an internal node n with m children, the class of each
    // child: child_class[link_offsets[n] + (c - class_offsets[n]) * m + j].
    const std::int64_t* link_offsets;    // nodes + 1
    const std::int64_t* child_class;
    // Per class of a node other than the root, the classes of its parent
    // that hold it: parent_list[parent_offsets[c] .. parent_offsets[c + 1]).
    const std::int64_t* parent_offsets;  // classes + 1
    const std::int64_t* parent_list;
};

struct ClassInputs {
    const double* root_weights;    // per class of the root, its columns
    const double* tips;            // states x 20
    int states;
    int categories;
    const double* matrices;        // nodes x categories x 20 x 20, P(t) per branch
    const double* derivatives;     // the same of dP/dt, or null
    const double* root;            // 20, composition at the root
};

// Each output is filled when it is not null; site always.
struct ClassOutputs {
    double* site;          // per class of the root: its log-likelihood
    double* gradient;      // nodes x categories: d lnL / d length
    double* sums;          // nodes x categories x 20 x 20, weighted by columns / likelihood
    double* root_states;   // 20: expected count of each state at the root
};

// Classes go in blocks of `block`, shared among `threads` threads, node by
// node; the sums of each block are added in block order, so the results do
// not depend on the number of threads.
void EvaluateClasses(const ClassTree& tree, const ClassInputs& in, const ClassOutputs& out,
                     int threads, std::size_t block);

// The storage the sweeps keep from call to call, given back: for a stretch
// of work that makes no sweep over classes and needs the memory.
void ReleaseClassStorage();

}  // namespace asym_native
