// Rendering methods of ReactiveCircuit: DOT and SVG files. The circuit lock is held for the
// whole call, also while Graphviz runs, so the picture shows one consistent state.
#include "kelvo/circuit/render.hpp"
#include "kelvo/python/convert.hpp"
#include "kelvo/python/py_reactive_circuit.hpp"

namespace kelvo::py_api {

void add_render_methods(PyReactiveCircuitClass& cls) {
    cls.def(
        "to_dot",
        [](PyReactiveCircuit& self, py::object path) {
            const std::string p = to_string(path, "path");
            self.locked([&](const auto& c) { to_dot(c, p); });
        },
        py::arg("path"), signature_doc("to_dot($self, path)").c_str());

    cls.def(
        "to_svg",
        [](PyReactiveCircuit& self, py::object path, py::object keep_dot) {
            const std::string p = to_string(path, "path");
            const bool keep = to_bool(keep_dot, "keep_dot");
            self.locked([&](const auto& c) { to_svg(c, p, keep); });
        },
        py::arg("path"), py::arg("keep_dot"), signature_doc("to_svg($self, path, keep_dot)").c_str());

    cls.def(
        "to_combined_svg",
        [](PyReactiveCircuit& self, py::object path) {
            const std::string p = to_string(path, "path");
            self.locked([&](const auto& c) { to_combined_svg(c, p); });
        },
        py::arg("path"), signature_doc("to_combined_svg($self, path)").c_str());
}

}  // namespace kelvo::py_api
