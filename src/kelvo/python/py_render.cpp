// Rendering methods of ReactiveCircuit: DOT and SVG files, and the picture a notebook shows.
// The file methods hold the circuit lock for the whole call, also while Graphviz runs, so the
// picture shows one consistent state; the notebook picture takes the DOT text under the lock
// and runs Graphviz after releasing it.
#include "kelvo/circuit/render.hpp"
#include "kelvo/python/define.hpp"
#include "kelvo/python/py_reactive_circuit.hpp"

namespace kelvo::py_api {

namespace {

// A notebook draws circuits of at most this many nodes, each with at most this many rows.
constexpr std::size_t kNotebookMaxNodes = 50;
constexpr std::size_t kNotebookMaxRows = 4;

}  // namespace

void add_render_methods(PyReactiveCircuitClass& cls) {
    def_method(cls, "to_dot",
               [](PyReactiveCircuit& self, Arg<"path", std::string> path,
                  Arg<"max_rows", std::optional<std::uint64_t>, "None"> max_rows) {
                   self.locked([&](const auto& c) { to_dot(c, *path, *max_rows); });
               });

    def_method(
        cls, "to_svg",
        [](PyReactiveCircuit& self, Arg<"path", std::string> path, Arg<"keep_dot", bool> keep_dot,
           Arg<"max_rows", std::optional<std::uint64_t>, "None"> max_rows) {
            self.locked([&](const auto& c) { to_svg(c, *path, *keep_dot, *max_rows); });
        });

    def_method(cls, "to_combined_svg",
               [](PyReactiveCircuit& self, Arg<"path", std::string> path,
                  Arg<"max_rows", std::optional<std::uint64_t>, "None"> max_rows) {
                   self.locked([&](const auto& c) { to_combined_svg(c, *path, *max_rows); });
               });

    def_method(cls, "_repr_svg_", [](PyReactiveCircuit& self) -> py::object {
        const std::optional<std::string> dot =
            self.locked([](const auto& c) -> std::optional<std::string> {
                if (c.structure.node_count() > kNotebookMaxNodes) return std::nullopt;
                return to_dot_text(c, kNotebookMaxRows);
            });
        if (!dot) return py::none();
        const std::string svg = without_gil([&] { return svg_from_dot_text(*dot); });
        return py::str(svg);
    });
}

}  // namespace kelvo::py_api
