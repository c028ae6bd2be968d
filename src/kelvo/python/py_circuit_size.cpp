// _circuit_size: how large a circuit is, and how many nodes one leaf change makes an update
// recompute (the leaf's dependents), for the checker and the benchmarks.
#include <pybind11/pybind11.h>

#include <algorithm>

#include "kelvo/python/define.hpp"
#include "kelvo/python/module.hpp"
#include "kelvo/python/py_reactive_circuit.hpp"

namespace kelvo::py_api {

void add_circuit_size_function(py::module_& m) {
    def_function(
        m, "_circuit_size",
        [](Arg<"circuit", py::object> circuit_arg) {
            // circuit_argument converts the Python object to the wrapped circuit and names
            // "circuit" in any error it raises.
            PyReactiveCircuit& circuit = circuit_argument(*circuit_arg, "circuit");
            struct Size {
                std::size_t nodes = 0, edges = 0, rows = 0, leaves = 0, most_dependents = 0;
                double mean_dependents = 0.0;
            };
            // Every count is read in one locked call, so all of them describe a single state of
            // the circuit; the Python dict is built afterwards from the copied Size.
            const Size size = circuit.locked([](auto& c) {
                Size s;
                s.nodes = c.structure.node_count();
                s.edges = c.structure.edge_count();
                // The row counts of all nodes are summed: nodes with 3, 1 and 2 rows give 6.
                for (const std::uint32_t n : c.structure.node_indices())
                    s.rows += c.structure.node(n).rows.size();
                s.leaves = c.leaves.size();
                std::size_t total = 0;
                for (const auto& leaf : c.leaves) {
                    total += leaf.dependents.size();
                    s.most_dependents = std::max(s.most_dependents, leaf.dependents.size());
                }
                // A circuit with no leaves reports a mean of 0 instead of dividing by zero; leaves
                // with 2, 3 and 7 dependents give a mean of 4.0 and a most of 7.
                s.mean_dependents =
                    s.leaves ? static_cast<double>(total) / static_cast<double>(s.leaves) : 0.0;
                return s;
            });
            py::dict out;
            out["nodes"] = size.nodes;
            out["edges"] = size.edges;
            out["rows"] = size.rows;
            out["leaves"] = size.leaves;
            out["mean_dependents"] = size.mean_dependents;
            out["most_dependents"] = size.most_dependents;
            return out;
        },
        "{'nodes', 'edges', 'rows', 'leaves', 'mean_dependents', 'most_dependents'} of a\n"
        "circuit; a leaf's dependents are the nodes an update recomputes after it changes.");
}

}  // namespace kelvo::py_api
