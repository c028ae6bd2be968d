// _update_targets: update() without building its result dict, for the benchmarks that time the
// dict and its arrays apart from the update itself.
#include <pybind11/pybind11.h>

#include "kelvo/python/define.hpp"
#include "kelvo/python/module.hpp"
#include "kelvo/python/py_reactive_circuit.hpp"

namespace kelvo::py_api {

void add_update_probe_function(py::module_& m) {
    def_function(
        m, "_update_targets",
        [](Arg<"circuit", py::object> circuit_arg) {
            PyReactiveCircuit& circuit = circuit_argument(*circuit_arg, "circuit");
            return circuit.locked([](auto& c) { return c.update_in_place().size(); });
        },
        "Runs update() on a circuit and returns how many targets it reports, without\n"
        "making the result dict.");
}

}  // namespace kelvo::py_api
