#pragma once
// PyReactiveCircuit: the native object behind the Python class ReactiveCircuit. It holds one
// shared, lock-protected circuit of one of the six semirings.
#include <pybind11/pybind11.h>

#include <variant>

#include "kelvo/circuit/reactive.hpp"
#include "kelvo/circuit/semiring_list.hpp"
#include "kelvo/python/nogil.hpp"

namespace kelvo::py_api {

namespace py = pybind11;

using RCVariant = SemiringVariant<SharedCircuit>;  // alternative i: the semiring of tag i

struct PyReactiveCircuit {
    RCVariant circuit;

    // Runs f(circuit) for whichever semiring this object holds, with the interpreter lock
    // released and the circuit lock held. Call it with the interpreter lock held.
    template <class F>
    decltype(auto) locked(F&& f) {
        return std::visit(
            [&](auto& shared) -> decltype(auto) {
                auto keep = shared;
                return without_gil(
                    [&] { return keep->with([&](auto& c) -> decltype(auto) { return f(c); }); });
            },
            circuit);
    }
    int semiring_tag() const { return static_cast<int>(circuit.index()); }
};

// The ReactiveCircuit an argument named `argument` holds; TypeError naming it for anything else.
PyReactiveCircuit& circuit_argument(const py::object& value, const char* argument);

using PyReactiveCircuitClass = py::class_<PyReactiveCircuit>;

// Method groups of the class, each defined in its own file.
void add_reactive_circuit_core(PyReactiveCircuitClass& cls);
void add_restructure_methods(PyReactiveCircuitClass& cls);
void add_gradient_methods(PyReactiveCircuitClass& cls);
void add_render_methods(PyReactiveCircuitClass& cls);

}  // namespace kelvo::py_api
