// One branch of the tree with the partials at both of its ends held: the
// likelihood and the sums of outer products at other transition matrices
// of that branch, which the limits of its d take (asym/tree/branch.py).
//
// The partials outside the branch are given per pattern; those below per
// class of the patterns that share them (the patterns whose leaves below
// the branch agree), so that each class's partial is lifted through the
// matrices once, not once per pattern.
#pragma once

#include <cstddef>
#include <cstdint>

namespace asym_native {

struct Branch {
    const double* outside;          // patterns x categories x 20
    const double* down;             // classes x categories x 20
    // The class of each pattern, patterns sorted by class; null when every
    // pattern is a class of its own (class p is pattern p).
    const std::int64_t* class_of;
    const double* weights;          // patterns
    std::size_t patterns;
    int categories;
};

// For each of `count` sets of matrices (count x categories x 20 x 20) with
// the branch's likelihood per pattern L_p = sum_k outside_pk' P_k down_ck / K
// (c the class of p): logs[m] = sum_p weights_p log L_p, and sums[m]
// (categories x 20 x 20) = sum_p (weights_p / L_p) outside_pk down_ck'.
void BranchSums(const Branch& branch, const double* matrices, int count, double* logs,
                 double* sums, int threads, std::size_t block);

}  // namespace asym_native
