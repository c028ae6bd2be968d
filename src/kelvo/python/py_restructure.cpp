#include "kelvo/python/py_reactive_circuit.hpp"

namespace kelvo::py_api {

void add_restructure_methods(PyReactiveCircuitClass&) {}

}  // namespace kelvo::py_api
