// Restructuring methods of ReactiveCircuit: lift_leaf, drop_leaf and adapt.
#include <vector>

#include "kelvo/circuit/adapt.hpp"
#include "kelvo/circuit/restructure.hpp"
#include "kelvo/python/define.hpp"
#include "kelvo/python/py_reactive_circuit.hpp"

namespace kelvo::py_api {

namespace {
// One docstring serves all three methods, since each takes the same `dag` flag and passes it on
// unchanged.
constexpr const char* kDagDoc =
    "`dag=True` merges equivalent sub-circuits; `dag=False` keeps a tree.";
}

void add_restructure_methods(PyReactiveCircuitClass& cls) {
    def_method(
        cls, "lift_leaf",
        [](PyReactiveCircuit& self, Arg<"index", std::uint32_t> index,
           Arg<"dag", std::optional<bool>, "True"> dag) {
            // A missing or None `dag` falls back to true, the default shown in the signature.
            self.locked([&](auto& c) { lift_leaf(c, *index, dag->value_or(true)); });
        },
        kDagDoc);

    def_method(
        cls, "drop_leaf",
        [](PyReactiveCircuit& self, Arg<"index", std::uint32_t> index,
           Arg<"dag", std::optional<bool>, "True"> dag) {
            self.locked([&](auto& c) { drop_leaf(c, *index, dag->value_or(true)); });
        },
        kDagDoc);

    def_method(
        cls, "adapt",
        [](PyReactiveCircuit& self, Arg<"bin_size", double> bin_size,
           Arg<"number_bins", std::uint64_t> number_bins,
           Arg<"dag", std::optional<bool>, "True"> dag) {
            // The bins are built inside without_gil and before self.locked, so the circuit's lock
            // covers only the adapt call itself.
            const std::vector<double> bins =
                without_gil([&] { return make_bins(*bin_size, *number_bins); });
            self.locked([&](auto& c) { adapt(c, bins, dag->value_or(true)); });
        },
        kDagDoc);
}

}  // namespace kelvo::py_api
