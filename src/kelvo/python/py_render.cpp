// Rendering methods of ReactiveCircuit: DOT and SVG files, and the picture a notebook shows.
// The file methods hold the circuit lock for the whole call, also while Graphviz runs, so the
// picture shows one consistent state; the notebook picture takes the DOT text under the lock
// and runs Graphviz after releasing it.
#include "kelvo/circuit/render.hpp"
#include "kelvo/python/convert.hpp"
#include "kelvo/python/py_reactive_circuit.hpp"

namespace kelvo::py_api {

namespace {

// A notebook draws circuits of at most this many nodes, each with at most this many rows.
constexpr std::size_t kNotebookMaxNodes = 50;
constexpr std::size_t kNotebookMaxRows = 4;

}  // namespace

void add_render_methods(PyReactiveCircuitClass& cls) {
    cls.def(
        "to_dot",
        [](PyReactiveCircuit& self, py::object path, py::object max_rows) {
            const std::string p = to_string(path, "path");
            const RowLimit limit = to_opt_u64(max_rows, "max_rows");
            self.locked([&](const auto& c) { to_dot(c, p, limit); });
        },
        py::arg("path"), py::arg("max_rows") = py::none(),
        signature_doc("to_dot($self, path, max_rows=None)").c_str());

    cls.def(
        "to_svg",
        [](PyReactiveCircuit& self, py::object path, py::object keep_dot, py::object max_rows) {
            const std::string p = to_string(path, "path");
            const bool keep = to_bool(keep_dot, "keep_dot");
            const RowLimit limit = to_opt_u64(max_rows, "max_rows");
            self.locked([&](const auto& c) { to_svg(c, p, keep, limit); });
        },
        py::arg("path"), py::arg("keep_dot"), py::arg("max_rows") = py::none(),
        signature_doc("to_svg($self, path, keep_dot, max_rows=None)").c_str());

    cls.def(
        "to_combined_svg",
        [](PyReactiveCircuit& self, py::object path, py::object max_rows) {
            const std::string p = to_string(path, "path");
            const RowLimit limit = to_opt_u64(max_rows, "max_rows");
            self.locked([&](const auto& c) { to_combined_svg(c, p, limit); });
        },
        py::arg("path"), py::arg("max_rows") = py::none(),
        signature_doc("to_combined_svg($self, path, max_rows=None)").c_str());

    // Notebooks call it to draw the object; None (a circuit too large to draw) makes them fall
    // back to the text representation.
    cls.def(
        "_repr_svg_",
        [](PyReactiveCircuit& self) -> py::object {
            const std::optional<std::string> dot = self.locked([](const auto& c) -> std::optional<std::string> {
                if (c.structure.node_count() > kNotebookMaxNodes) return std::nullopt;
                return to_dot_text(c, kNotebookMaxRows);
            });
            if (!dot) return py::none();
            const std::string svg = without_gil([&] { return svg_from_dot_text(*dot); });
            return py::str(svg);
        },
        signature_doc("_repr_svg_($self)").c_str());
}

}  // namespace kelvo::py_api
