// One branch of the tree with the partials at both of its ends held: the
// likelihood and the sums of outer products at other transition matrices
// of that branch, which the limits of its d take (asym/tree/limits.py and
// profile.py).
#pragma once

#include <cstddef>

namespace asym_native {

struct Branch {
    const double* outside;    // categories x patterns x 20, at the upper end
    const double* down;       // categories x patterns x 20, at the lower end
    const double* weights;    // patterns
    std::size_t patterns;
    int categories;
};

// For each of `count` sets of matrices (count x categories x 20 x 20) with
// the branch's likelihood per pattern L_p = sum_k outside_k' P_k down_k / K:
// logs[m] = sum_p weights_p log L_p, and sums[m] (categories x 20 x 20) =
// sum_p (weights_p / L_p) outside_kp down_kp'.
void BranchSums(const Branch& branch, const double* matrices, int count, double* logs,
                 double* sums, int threads, std::size_t block);

}  // namespace asym_native
