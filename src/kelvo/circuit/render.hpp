#pragma once
// Rendering of circuits as Graphviz DOT text, and through the Graphviz programs `dot` and
// `gvpack` as SVG. Rendering only reads the circuit.
//
// Labels hold the exact formula of each node by default. With a row limit (max_rows) the
// picture is drawn for people instead: each node shows at most max_rows rows, one row per
// line, followed by "... and N more rows"; lines are wrapped at kLabelWidth characters; the
// parallel edges between two nodes are drawn as one; parents stand left of their children, or
// above them when a chain of more than three edges runs through the circuit.
//
// Leaf names and target tokens come from users; they are written into DOT quoted strings
// through dot_escape, so no name can end a string early or inject attributes. Names made of
// identifier characters come out unchanged.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "kelvo/circuit/algebraic.hpp"
#include "kelvo/circuit/reactive.hpp"

namespace kelvo {

// Text safe inside a DOT quoted string: `"` and `\` get a backslash, a line feed becomes the
// label line break \n, a carriage return \r.
std::string dot_escape(std::string_view text);
void append_dot_escaped(std::string& out, std::string_view text);

// A number with exactly two digits after the decimal point; infinities print as inf / -inf
// and every NaN as nan.
void append_fixed2(std::string& out, double value);
std::string format_fixed2(double value);

// At most this many rows per node, or every row exactly as it is (nullopt).
using RowLimit = std::optional<std::size_t>;

// The width, in characters, at which labels with a row limit are wrapped.
inline constexpr std::size_t kLabelWidth = 60;

// The record view of one node: its rows as fields, columns as L<leaf> / M<edge>.
std::string to_dot_text(const AlgebraicCircuit& node, RowLimit max_rows = std::nullopt);

// The whole circuit: one rounded box per node labelled with its targets and its formula,
// one edge per graph edge labelled with the memory column it feeds and the value it carries.
template <class S>
std::string to_dot_text(const ReactiveCircuit<S>& circuit, RowLimit max_rows = std::nullopt);

// Writes the circuit DOT text to path.
template <class S>
void to_dot(const ReactiveCircuit<S>& circuit, const std::string& path,
            RowLimit max_rows = std::nullopt);

// Writes the DOT text (to path + ".dot" when keep_dot, else to path itself), then replaces
// path with what `dot -Tsvg` makes of it. When Graphviz fails, nothing is left at path.
template <class S>
void to_svg(const ReactiveCircuit<S>& circuit, const std::string& path, bool keep_dot,
            RowLimit max_rows = std::nullopt);

// One SVG of the circuit and of every node, packed by `gvpack -u`; every intermediate result
// lives in the file at path. When Graphviz fails, nothing is left at path.
template <class S>
void to_combined_svg(const ReactiveCircuit<S>& circuit, const std::string& path,
                     RowLimit max_rows = std::nullopt);

// The SVG text `dot -Tsvg` makes of DOT text (through a temporary file).
std::string svg_from_dot_text(const std::string& dot_text);

// Runs a Graphviz program on the file at path and returns its standard output. A program
// that cannot be started fails with UsageError(OS) "Failed to run graphviz! ..."; one that
// exits with a non-zero status, is ended by a signal or writes nothing fails with
// UsageError(OS) "Graphviz <program> ...: " followed by what it wrote to standard error.
std::string run_graphviz(const std::string& program, const std::string& flag,
                         const std::string& path);

#define KELVO_EXTERN_RENDER(S)                                                                     \
    extern template std::string to_dot_text<S>(const ReactiveCircuit<S>&, RowLimit);               \
    extern template void to_dot<S>(const ReactiveCircuit<S>&, const std::string&, RowLimit);       \
    extern template void to_svg<S>(const ReactiveCircuit<S>&, const std::string&, bool, RowLimit); \
    extern template void to_combined_svg<S>(const ReactiveCircuit<S>&, const std::string&,         \
                                            RowLimit);
KELVO_FOR_EACH_SEMIRING(KELVO_EXTERN_RENDER)
#undef KELVO_EXTERN_RENDER

}  // namespace kelvo
