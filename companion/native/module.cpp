// asym_native: the Python bindings of the tree likelihood's sweeps over
// patterns (pruning.hpp) and over classes of patterns (classes.hpp), of one
// branch's sums (branch.hpp) and of the partials those take (held.hpp).
// asym/tree/likelihood.py checks the arguments' shapes.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "branch.hpp"
#include "classes.hpp"
#include "held.hpp"
#include "pruning.hpp"

namespace py = pybind11;

namespace {

// Makes pybind11 convert an argument of another element type or memory layout into a C-ordered
// array of T, so that the raw pointers taken below can be walked as dense rows. A conversion is a
// copy: an array meant to be filled in place must already have this type and layout, or the
// results land in the copy and not in the caller's array.
template <typename T>
using Array = py::array_t<T, py::array::c_style | py::array::forcecast>;

// Turns an absent output (None in Python) into the null pointer that stands for "not wanted".
// mutable_data throws when the array is read-only, so such an output fails before any sweep
// starts.
template <typename T>
T* Filled(std::optional<Array<T>>& array) {
    return array ? array->mutable_data() : nullptr;
}

template <typename T>
const T* Given(const std::optional<Array<T>>& array) {
    return array ? array->data() : nullptr;
}

// Fills the caller's arrays in place and returns nothing. Sizes are read off the shapes: the node
// count from leaf_column, the states from the rows of tips, the categories from the second axis of
// matrices. The arrays must therefore agree with one another.
void Evaluate(Array<std::int64_t> child_offsets, Array<std::int64_t> child_list,
              Array<std::int64_t> leaf_column, Array<std::uint8_t> codes, Array<double> weights,
              Array<double> tips, Array<double> matrices,
              std::optional<Array<double>> derivatives, Array<double> root,
              std::optional<Array<std::int64_t>> gene_offsets,
              std::optional<Array<std::int64_t>> gene_index,
              std::optional<Array<double>> gene_count, Array<double> site,
              std::optional<Array<double>> gradient, std::optional<Array<double>> sums,
              std::optional<Array<double>> root_states, std::optional<Array<double>> gene_sums,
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
                                   Filled(root_states), Filled(gene_sums)};
    // The pointers are all taken by now and the sweep is given nothing else, so other Python
    // threads can run meanwhile. The guard is a local and goes before the parameters do, so the
    // interpreter lock is held again when their references are dropped.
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
    // class_offsets has one entry more than there are nodes: offsets 0, 3, 5, 9 describe 3 nodes,
    // with 3 classes at the root, which is then also the length that site and root_weights need.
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

// Allocates its own results, unlike the two functions above: for 3 sets of matrices and 4
// categories, logs has 3 entries and sums 3 x 4 x 20 x 20 = 4800.
py::tuple BranchSums(Array<double> outside, Array<double> down,
                      std::optional<Array<std::int64_t>> class_of, Array<double> weights,
                      Array<double> matrices, int threads, std::size_t block) {
    const auto count = matrices.shape(0);
    const auto categories = matrices.shape(1);
    Array<double> logs(count);
    Array<double> sums({count, categories, py::ssize_t{asym_native::kSize},
                        py::ssize_t{asym_native::kSize}});
    // pybind11 does not clear the memory of a new array, so both are zeroed before the sums are
    // taken, as the caller does for the outputs of the other functions.
    std::fill_n(logs.mutable_data(), logs.size(), 0.0);
    std::fill_n(sums.mutable_data(), sums.size(), 0.0);
    const asym_native::Branch branch{outside.data(), down.data(), Given(class_of),
                                     weights.data(),
                                     static_cast<std::size_t>(weights.size()),
                                     static_cast<int>(categories)};
    {
        // The braces end the release before make_tuple, which creates Python objects and so needs
        // the lock.
        py::gil_scoped_release released;
        asym_native::BranchSums(branch, matrices.data(), static_cast<int>(count),
                                 logs.mutable_data(), sums.mutable_data(), threads, block);
    }
    return py::make_tuple(logs, sums);
}

// The partials at both ends of branches per class (held.hpp), with the
// arrays it reads kept alive beside it.
class Held {
public:
    // The pointers in tree_ come from the parameters, but arrays_ holds references to those same
    // arrays, so their buffers outlast the call even when pybind11 made them by conversion. The
    // null fields are ones HeldPartials does not read: the parent links, the root weights and the
    // derivatives. The last initialiser runs the whole sweep down.
    Held(Array<std::int64_t> child_offsets, Array<std::int64_t> child_list,
         Array<std::int64_t> class_offsets, Array<std::int64_t> class_code,
         Array<std::int64_t> link_offsets, Array<std::int64_t> child_class, Array<double> tips,
         Array<double> matrices, Array<double> root, int threads, std::size_t block)
        : arrays_{child_offsets, child_list, class_offsets, class_code, link_offsets,
                  child_class},
          tips_(tips), matrices_(matrices), root_(root),
          tree_{static_cast<int>(class_offsets.size() - 1), child_offsets.data(),
                child_list.data(), class_offsets.data(), class_code.data(), link_offsets.data(),
                child_class.data(), nullptr, nullptr},
          in_{nullptr, tips_.data(), static_cast<int>(tips_.shape(0)),
              static_cast<int>(matrices_.shape(1)), matrices_.data(), nullptr, root_.data()},
          held_(Made(tree_, in_, threads, block)) {}

    // The result is allocated under the interpreter lock and filled without it; the inner scope
    // takes the lock back before the array is returned. Outside and CarriedDown follow the same
    // pattern.
    Array<double> Below(int node) const {
        Array<double> out(Shape(held_->Classes(node)));
        {
            py::gil_scoped_release released;
            held_->Below(node, out.mutable_data());
        }
        return out;
    }

    // The rows of link set the number of classes in the result. above may be None only when the
    // parent of node is the root, the one case in which it is not read.
    Array<double> Outside(int node, std::optional<Array<double>> above,
                          Array<std::int64_t> link) const {
        Array<double> out(Shape(static_cast<std::size_t>(link.shape(0))));
        {
            py::gil_scoped_release released;
            held_->Outside(node, Given(above), link.data(),
                           static_cast<std::size_t>(link.shape(0)), out.mutable_data());
        }
        return out;
    }

    // The result keeps the classes of outside in their order, so it can serve as above when
    // Outside is asked for a child of node.
    Array<double> CarriedDown(int node, Array<double> outside) const {
        Array<double> out(Shape(static_cast<std::size_t>(outside.shape(0))));
        {
            py::gil_scoped_release released;
            held_->CarriedDown(node, outside.data(), static_cast<std::size_t>(outside.shape(0)),
                               out.mutable_data());
        }
        return out;
    }

private:
    // A member initialiser has no scope for a guard, so this function supplies one for the long
    // sweep. tree and in have to be the members of Held and not temporaries, because HeldPartials
    // keeps references to them.
    static std::unique_ptr<asym_native::HeldPartials> Made(
        const asym_native::ClassTree& tree, const asym_native::ClassInputs& in, int threads,
        std::size_t block) {
        py::gil_scoped_release released;
        return std::make_unique<asym_native::HeldPartials>(tree, in, threads, block);
    }

    std::vector<py::ssize_t> Shape(std::size_t classes) const {
        return {static_cast<py::ssize_t>(classes), static_cast<py::ssize_t>(in_.categories),
                py::ssize_t{asym_native::kSize}};
    }

    // Kept for the references alone; after construction the data is reached through the pointers
    // in tree_.
    std::vector<Array<std::int64_t>> arrays_;
    Array<double> tips_, matrices_, root_;
    asym_native::ClassTree tree_;
    asym_native::ClassInputs in_;
    // Declared last because members are built in this order: tree_ and in_ must be complete before
    // the sweep reads them, and they are destroyed after it. It refers to both by address, so a
    // Held must stay where it was built.
    std::unique_ptr<asym_native::HeldPartials> held_;
};

}  // namespace

// pybind11 pairs each py::arg with a C++ parameter by position, so the names must follow the order
// of the signature; two swapped names of the same array type would compile and mix up the
// arguments. No argument has a default, so even an output that is not wanted has to be passed, as
// None.
PYBIND11_MODULE(asym_native, module) {
    module.doc() = "The tree likelihood's sweeps over site patterns, for asym.tree.likelihood.";
    module.def("evaluate", &Evaluate,
               "Fills site and, those given, gradient, sums, root_states and gene_sums (all "
               "zeroed by the caller).",
               py::arg("child_offsets"), py::arg("child_list"), py::arg("leaf_column"),
               py::arg("codes"), py::arg("weights"), py::arg("tips"), py::arg("matrices"),
               py::arg("derivatives"), py::arg("root"), py::arg("gene_offsets"),
               py::arg("gene_index"), py::arg("gene_count"), py::arg("site"),
               py::arg("gradient"), py::arg("sums"), py::arg("root_states"),
               py::arg("gene_sums"), py::arg("threads"), py::arg("block"));
    module.def("evaluate_classes", &EvaluateClasses,
               "The sweeps over classes of patterns: fills site (per class of the root) and, "
               "those given, gradient, sums and root_states (all zeroed by the caller).",
               py::arg("child_offsets"), py::arg("child_list"), py::arg("class_offsets"),
               py::arg("class_code"), py::arg("link_offsets"), py::arg("child_class"),
               py::arg("parent_offsets"), py::arg("parent_list"), py::arg("root_weights"),
               py::arg("tips"), py::arg("matrices"), py::arg("derivatives"), py::arg("root"),
               py::arg("site"), py::arg("gradient"), py::arg("sums"), py::arg("root_states"),
               py::arg("threads"), py::arg("block"));
    // Bound without a wrapper, so it runs with the interpreter lock held.
    module.def("release_class_storage", &asym_native::ReleaseClassStorage,
               "Gives back the storage the sweeps over classes keep from call to call.");
    module.def("branch_sums", &BranchSums,
               "(logs, sums) of one branch at each set of matrices (count x categories x 20 x 20).",
               py::arg("outside"), py::arg("down"), py::arg("class_of"), py::arg("weights"),
               py::arg("matrices"), py::arg("threads"), py::arg("block"));
    // The types in py::init must follow the constructor of Held in order. For a child of the root,
    // above is still passed, as None.
    py::class_<Held>(module, "Held",
                     "The partials at both ends of branches, per class of patterns: the "
                     "sweep down over classes when made, then per node below, outside and "
                     "carried down.")
        .def(py::init<Array<std::int64_t>, Array<std::int64_t>, Array<std::int64_t>,
                      Array<std::int64_t>, Array<std::int64_t>, Array<std::int64_t>,
                      Array<double>, Array<double>, Array<double>, int, std::size_t>(),
             py::arg("child_offsets"), py::arg("child_list"), py::arg("class_offsets"),
             py::arg("class_code"), py::arg("link_offsets"), py::arg("child_class"),
             py::arg("tips"), py::arg("matrices"), py::arg("root"), py::arg("threads"),
             py::arg("block"))
        .def("below", &Held::Below, py::arg("node"))
        .def("outside", &Held::Outside, py::arg("node"), py::arg("above"), py::arg("link"))
        .def("carried_down", &Held::CarriedDown, py::arg("node"), py::arg("outside"));
}
