// asym_native: the Python bindings of the tree likelihood's sweeps over
// patterns (pruning.hpp) and over classes of patterns (classes.hpp), and of
// one branch's sums (branch.hpp).
// asym/tree/likelihood.py checks the arguments' shapes.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cstdint>
#include <optional>

#include "branch.hpp"
#include "classes.hpp"
#include "pruning.hpp"

namespace py = pybind11;

namespace {

template <typename T>
using Array = py::array_t<T, py::array::c_style | py::array::forcecast>;

template <typename T>
T* Filled(std::optional<Array<T>>& array) {
    return array ? array->mutable_data() : nullptr;
}

template <typename T>
const T* Given(const std::optional<Array<T>>& array) {
    return array ? array->data() : nullptr;
}

void Evaluate(Array<std::int64_t> child_offsets, Array<std::int64_t> child_list,
              Array<std::int64_t> leaf_column, Array<std::uint8_t> codes, Array<double> weights,
              Array<double> tips, Array<double> matrices,
              std::optional<Array<double>> derivatives, Array<double> root,
              std::optional<Array<std::int64_t>> gene_offsets,
              std::optional<Array<std::int64_t>> gene_index,
              std::optional<Array<double>> gene_count, Array<double> site,
              std::optional<Array<double>> gradient, std::optional<Array<double>> sums,
              std::optional<Array<double>> root_states, std::optional<Array<double>> gene_sums,
              std::optional<Array<std::int64_t>> kept_slot,
              std::optional<Array<double>> kept_outside, std::optional<Array<double>> kept_down,
              int threads, std::size_t block) {
    const asym_native::Tree tree{static_cast<int>(leaf_column.size()), child_offsets.data(),
                                 child_list.data(), leaf_column.data()};
    const asym_native::Inputs in{codes.data(), static_cast<std::size_t>(codes.shape(0)),
                                 static_cast<std::size_t>(codes.shape(1)), weights.data(),
                                 tips.data(), static_cast<int>(tips.shape(0)),
                                 static_cast<int>(matrices.shape(1)), matrices.data(),
                                 Given(derivatives), root.data(), Given(gene_offsets),
                                 Given(gene_index), Given(gene_count)};
    const asym_native::Outputs out{site.mutable_data(), Filled(gradient), Filled(sums),
                                   Filled(root_states), Filled(gene_sums), Given(kept_slot),
                                   Filled(kept_outside), Filled(kept_down)};
    py::gil_scoped_release released;
    asym_native::Evaluate(tree, in, out, threads, block);
}

void EvaluateClasses(Array<std::int64_t> child_offsets, Array<std::int64_t> child_list,
                     Array<std::int64_t> class_offsets, Array<std::int64_t> class_code,
                     Array<std::int64_t> link_offsets, Array<std::int64_t> child_class,
                     Array<std::int64_t> parent_offsets, Array<std::int64_t> parent_list,
                     Array<double> root_weights, Array<double> tips, Array<double> matrices,
                     std::optional<Array<double>> derivatives, Array<double> root,
                     Array<double> site, std::optional<Array<double>> gradient,
                     std::optional<Array<double>> sums, std::optional<Array<double>> root_states,
                     int threads, std::size_t block) {
    const asym_native::ClassTree tree{static_cast<int>(class_offsets.size() - 1),
                                      child_offsets.data(), child_list.data(),
                                      class_offsets.data(), class_code.data(),
                                      link_offsets.data(), child_class.data(),
                                      parent_offsets.data(), parent_list.data()};
    const asym_native::ClassInputs in{root_weights.data(), tips.data(),
                                      static_cast<int>(tips.shape(0)),
                                      static_cast<int>(matrices.shape(1)), matrices.data(),
                                      Given(derivatives), root.data()};
    const asym_native::ClassOutputs out{site.mutable_data(), Filled(gradient), Filled(sums),
                                        Filled(root_states)};
    py::gil_scoped_release released;
    asym_native::EvaluateClasses(tree, in, out, threads, block);
}

py::tuple BranchSums(Array<double> outside, Array<double> down,
                      std::optional<Array<std::int64_t>> class_of, Array<double> weights,
                      Array<double> matrices, int threads, std::size_t block) {
    const auto count = matrices.shape(0);
    const auto categories = matrices.shape(1);
    Array<double> logs(count);
    Array<double> sums({count, categories, py::ssize_t{asym_native::kSize},
                        py::ssize_t{asym_native::kSize}});
    std::fill_n(logs.mutable_data(), logs.size(), 0.0);
    std::fill_n(sums.mutable_data(), sums.size(), 0.0);
    const asym_native::Branch branch{outside.data(), down.data(), Given(class_of),
                                     weights.data(), static_cast<std::size_t>(weights.size()),
                                     static_cast<std::size_t>(down.shape(1)),
                                     static_cast<int>(categories)};
    {
        py::gil_scoped_release released;
        asym_native::BranchSums(branch, matrices.data(), static_cast<int>(count),
                                 logs.mutable_data(), sums.mutable_data(), threads, block);
    }
    return py::make_tuple(logs, sums);
}

}  // namespace

PYBIND11_MODULE(asym_native, module) {
    module.doc() = "The tree likelihood's sweeps over site patterns, for asym.tree.likelihood.";
    module.def("evaluate", &Evaluate,
               "Fills site and, those given, gradient, sums, root_states, gene_sums and the "
               "kept partials (all zeroed by the caller).",
               py::arg("child_offsets"), py::arg("child_list"), py::arg("leaf_column"),
               py::arg("codes"), py::arg("weights"), py::arg("tips"), py::arg("matrices"),
               py::arg("derivatives"), py::arg("root"), py::arg("gene_offsets"),
               py::arg("gene_index"), py::arg("gene_count"), py::arg("site"),
               py::arg("gradient"), py::arg("sums"), py::arg("root_states"),
               py::arg("gene_sums"), py::arg("kept_slot"), py::arg("kept_outside"),
               py::arg("kept_down"), py::arg("threads"), py::arg("block"));
    module.def("evaluate_classes", &EvaluateClasses,
               "The sweeps over classes of patterns: fills site (per class of the root) and, "
               "those given, gradient, sums and root_states (all zeroed by the caller).",
               py::arg("child_offsets"), py::arg("child_list"), py::arg("class_offsets"),
               py::arg("class_code"), py::arg("link_offsets"), py::arg("child_class"),
               py::arg("parent_offsets"), py::arg("parent_list"), py::arg("root_weights"),
               py::arg("tips"), py::arg("matrices"), py::arg("derivatives"), py::arg("root"),
               py::arg("site"), py::arg("gradient"), py::arg("sums"), py::arg("root_states"),
               py::arg("threads"), py::arg("block"));
    module.def("release_class_storage", &asym_native::ReleaseClassStorage,
               "Gives back the storage the sweeps over classes keep from call to call.");
    module.def("branch_sums", &BranchSums,
               "(logs, sums) of one branch at each set of matrices (count x categories x 20 x 20).",
               py::arg("outside"), py::arg("down"), py::arg("class_of"), py::arg("weights"),
               py::arg("matrices"),
               py::arg("threads"), py::arg("block"));
}
