// Restructuring methods of ReactiveCircuit: lift_leaf, drop_leaf and adapt.
#include <vector>

#include "kelvo/circuit/adapt.hpp"
#include "kelvo/circuit/restructure.hpp"
#include "kelvo/python/convert.hpp"
#include "kelvo/python/py_reactive_circuit.hpp"

namespace kelvo::py_api {

namespace {
constexpr const char* kDagDoc = "`dag=True` merges equivalent sub-circuits; `dag=False` keeps a tree.";
}

void add_restructure_methods(PyReactiveCircuitClass& cls) {
    cls.def(
        "lift_leaf",
        [](PyReactiveCircuit& self, py::object index, py::object dag) {
            const std::uint32_t leaf = to_u32(index, "index");
            const bool d = dag.is_none() ? true : to_bool(dag, "dag");
            self.locked([&](auto& c) { lift_leaf(c, leaf, d); });
        },
        py::arg("index"), py::arg("dag") = true,
        signature_doc("lift_leaf($self, index, dag=True)", kDagDoc).c_str());

    cls.def(
        "drop_leaf",
        [](PyReactiveCircuit& self, py::object index, py::object dag) {
            const std::uint32_t leaf = to_u32(index, "index");
            const bool d = dag.is_none() ? true : to_bool(dag, "dag");
            self.locked([&](auto& c) { drop_leaf(c, leaf, d); });
        },
        py::arg("index"), py::arg("dag") = true,
        signature_doc("drop_leaf($self, index, dag=True)", kDagDoc).c_str());

    cls.def(
        "adapt",
        [](PyReactiveCircuit& self, py::object bin_size, py::object number_bins, py::object dag) {
            const double size = to_f64(bin_size, "bin_size");
            const std::uint64_t count = to_u64(number_bins, "number_bins");
            const bool d = dag.is_none() ? true : to_bool(dag, "dag");
            const std::vector<double> bins = without_gil([&] { return make_bins(size, count); });
            // One acquisition of the circuit lock for all moves.
            self.locked([&](auto& c) { adapt(c, bins, d); });
        },
        py::arg("bin_size"), py::arg("number_bins"), py::arg("dag") = true,
        signature_doc("adapt($self, bin_size, number_bins, dag=True)", kDagDoc).c_str());
}

}  // namespace kelvo::py_api
