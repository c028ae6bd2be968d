// DOT text of nodes and circuits, and SVG through the Graphviz programs; compiled once per
// semiring.
#include "kelvo/circuit/render.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <type_traits>
#include <vector>

#include "kelvo/core/subprocess.hpp"

namespace kelvo {

namespace {

constexpr std::string_view kMiddleDot = "\u00B7";

void append_uint(std::string& out, std::uint64_t v) {
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, end);
}

// The semirings whose edge values are logarithms show e raised to them.
template <class S>
constexpr bool kShowsExp =
    std::is_same_v<S, LogProb> || std::is_same_v<S, MaxProduct> || std::is_same_v<S, CriticalExplanation>;

template <class S>
void append_column_label(std::string& out, const Column& col, const std::vector<Leaf<S>>& leaves) {
    if (col.kind == ColumnKind::Memory) {
        out += 'M';
        append_uint(out, col.index);
        return;
    }
    if (col.index < leaves.size() && !leaves[col.index].name.empty()) {
        append_dot_escaped(out, leaves[col.index].name);
    } else {
        out += 'L';
        append_uint(out, col.index);
    }
}

// Writes the rows of a node joined by `row_separator`, each row its column labels joined by
// the middle dot.
template <class Label>
void append_rows(std::string& out, const AlgebraicCircuit& node, const char* row_separator,
                 Label label) {
    for (std::size_t r = 0; r < node.rows.size(); ++r) {
        if (r) out += row_separator;
        const Row& row = node.rows[r];
        for (std::size_t k = 0; k < row.size(); ++k) {
            if (k) out += kMiddleDot;
            if (row[k] >= node.columns.size())
                fail("node row names column " + std::to_string(row[k]) + " of " +
                     std::to_string(node.columns.size()));
            label(node.columns[row[k]]);
        }
    }
}

template <class S>
void append_formula(std::string& out, const AlgebraicCircuit& node, const std::vector<Leaf<S>>& leaves) {
    append_rows(out, node, " + ", [&](const Column& col) { append_column_label(out, col, leaves); });
}

}  // namespace

void append_dot_escaped(std::string& out, std::string_view text) {
    for (char ch : text) {
        switch (ch) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            default: out += ch;
        }
    }
}

std::string dot_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    append_dot_escaped(out, text);
    return out;
}

void append_fixed2(std::string& out, double value) {
    if (std::isnan(value)) {
        out += "nan";
        return;
    }
    if (std::isinf(value)) {
        out += value < 0 ? "-inf" : "inf";
        return;
    }
    char buf[400];  // the largest double has 309 integer digits
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 2);
    if (ec != std::errc()) fail("cannot format an edge value");
    out.append(buf, end);
}

std::string format_fixed2(double value) {
    std::string out;
    append_fixed2(out, value);
    return out;
}

std::string to_dot_text(const AlgebraicCircuit& node) {
    std::string out = "digraph AlgebraicCircuit {\n  node [shape=record];\n  matrix [label=\"{";
    append_rows(out, node, " | ", [&](const Column& col) {
        out += col.kind == ColumnKind::Leaf ? 'L' : 'M';
        append_uint(out, col.index);
    });
    out += "}\" shape=record];\n}\n";
    return out;
}

template <class S>
std::string to_dot_text(const ReactiveCircuit<S>& circuit) {
    const auto& g = circuit.structure;

    std::vector<std::vector<const std::string*>> tokens(g.node_bound());
    for (const auto& [token, node] : circuit.targets)
        if (node < tokens.size()) tokens[node].push_back(&token);

    std::string out;
    out.reserve(128 + 64 * g.node_count() + 64 * g.edge_count());
    out += "digraph ReactiveCircuit {\n"
           "    node [color=\"chartreuse3\" margin=0 penwidth=2];\n"
           "    edge [color=\"gray25\" penwidth=2];\n";

    for (std::uint32_t n = 0; n < g.node_bound(); ++n) {
        if (!g.contains_node(n)) continue;
        out += "    ";
        append_uint(out, n);
        out += " [shape=\"box\" style=\"rounded\" label=\"";
        auto& names = tokens[n];
        if (!names.empty()) {
            std::sort(names.begin(), names.end(),
                      [](const std::string* a, const std::string* b) { return *a < *b; });
            for (std::size_t i = 0; i < names.size(); ++i) {
                if (i) out += ", ";
                append_dot_escaped(out, *names[i]);
            }
            out += "\\n";  // line break between the targets and the formula
        }
        append_formula(out, g.node(n), circuit.leaves);
        out += "\"];\n";
    }

    for (std::uint32_t e = 0; e < g.edge_bound(); ++e) {
        const auto* edge = g.find_edge(e);
        if (!edge) continue;
        out += "    ";
        append_uint(out, edge->source);
        out += " -> ";
        append_uint(out, edge->target);
        out += " [label=\"M";
        append_uint(out, e);
        out += '=';
        // An edge always carries value_size >= 1 slots; an empty one shows as not refreshed.
        const double slot0 = edge->weight.empty() ? -sr::kInf : edge->weight[0];
        append_fixed2(out, kShowsExp<S> ? std::exp(slot0) : slot0);
        out += "\" decorate=\"true\"];\n";
    }
    out += "}\n";
    return out;
}

std::string run_graphviz(const std::string& program, const std::string& flag, const std::string& path) {
    // A relative path that starts with '-' would be read as an option; "./" keeps it a path.
    const std::string operand = path.starts_with('-') ? "./" + path : path;
    try {
        return run_capture(program, {flag, operand});
    } catch (const SpawnError& e) {
        throw UsageError(UsageKind::OS, "Failed to run graphviz! " + std::string(e.what()));
    }
}

template <class S>
void to_dot(const ReactiveCircuit<S>& circuit, const std::string& path) {
    write_file_synced(path, to_dot_text(circuit));
}

template <class S>
void to_svg(const ReactiveCircuit<S>& circuit, const std::string& path, bool keep_dot) {
    const std::string dot_path = keep_dot ? path + ".dot" : path;
    to_dot(circuit, dot_path);
    write_file_synced(path, run_graphviz("dot", "-Tsvg", dot_path));
}

template <class S>
void to_combined_svg(const ReactiveCircuit<S>& circuit, const std::string& path) {
    std::string text = to_dot_text(circuit);
    for (std::uint32_t n : circuit.structure.node_indices()) text += to_dot_text(circuit.structure.node(n));
    write_file_synced(path, text);
    write_file_synced(path, run_graphviz("gvpack", "-u", path));
    write_file_synced(path, run_graphviz("dot", "-Tsvg", path));
}

#define KELVO_INSTANTIATE_RENDER(S)                                                      \
    template std::string to_dot_text<S>(const ReactiveCircuit<S>&);                       \
    template void to_dot<S>(const ReactiveCircuit<S>&, const std::string&);               \
    template void to_svg<S>(const ReactiveCircuit<S>&, const std::string&, bool);         \
    template void to_combined_svg<S>(const ReactiveCircuit<S>&, const std::string&);
KELVO_FOR_EACH_SEMIRING(KELVO_INSTANTIATE_RENDER)
#undef KELVO_INSTANTIATE_RENDER

}  // namespace kelvo
