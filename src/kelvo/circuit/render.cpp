// DOT text of nodes and circuits, and SVG through the Graphviz programs; compiled once per
// semiring.
#include "kelvo/circuit/render.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <map>
#include <type_traits>
#include <utility>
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
constexpr bool kShowsExp = std::is_same_v<S, LogProb> || std::is_same_v<S, MaxProduct> ||
                           std::is_same_v<S, CriticalExplanation>;

// Appends the leaf's name (escaped for DOT when `escape`), or L<index> / M<edge>.
template <class S>
void append_column_label(std::string& out, const Column& col, const std::vector<Leaf<S>>& leaves,
                         bool escape = true) {
    if (col.kind == ColumnKind::Memory) {
        out += 'M';
        append_uint(out, col.index);
        return;
    }
    if (col.index < leaves.size() && !leaves[col.index].name.empty()) {
        if (escape)
            append_dot_escaped(out, leaves[col.index].name);
        else
            out += leaves[col.index].name;
    } else {
        out += 'L';
        append_uint(out, col.index);
    }
}

const Column& row_column(const AlgebraicCircuit& node, std::size_t column) {
    if (column >= node.columns.size())
        fail("node row names column " + std::to_string(column) + " of " +
             std::to_string(node.columns.size()));
    return node.columns[column];
}

// Writes the rows of a node joined by `row_separator`, each row its column labels joined by
// the middle dot.
template <class Label>
void append_rows(std::string& out, const AlgebraicCircuit& node, const char* row_separator,
                 Label label) {
    for (std::size_t r = 0; r < node.rows.size(); ++r) {
        if (r) out += row_separator;
        const RowView row = node.rows[r];
        for (std::size_t k = 0; k < row.size(); ++k) {
            if (k) out += kMiddleDot;
            label(row_column(node, row[k]));
        }
    }
}

// ---- labels written for people (a row limit is given) -------------------------------------

// Characters of UTF-8 text: every byte that does not continue a multi-byte character.
std::size_t char_count(std::string_view text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

// The bytes of the first `n` characters of UTF-8 text.
std::size_t prefix_bytes(std::string_view text, std::size_t n) {
    std::size_t i = 0;
    for (std::size_t seen = 0; i < text.size(); ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && seen++ == n) break;
    return i;
}

// Lines of at most kLabelWidth characters, filled piece by piece: a piece that does not fit
// on the current line starts a new one, and a piece wider than a line is cut.
class LineFiller {
public:
    explicit LineFiller(std::string_view first) : line_(first), used_(char_count(first)) {}

    void add(std::string_view piece) {
        std::size_t n = char_count(piece);
        if (!fresh_ && used_ + n > kLabelWidth) break_line();
        while (used_ + n > kLabelWidth) {
            const std::size_t take = kLabelWidth > used_ ? kLabelWidth - used_ : 1;
            const std::size_t bytes = prefix_bytes(piece, take);
            line_.append(piece.substr(0, bytes));
            piece.remove_prefix(bytes);
            n -= take;
            break_line();
        }
        line_.append(piece);
        used_ += n;
        fresh_ = false;
    }

    std::vector<std::string> finish() && {
        lines_.push_back(std::move(line_));
        return std::move(lines_);
    }

private:
    void break_line() {
        lines_.push_back(std::move(line_));
        line_.clear();
        used_ = 0;
        fresh_ = true;
    }

    std::vector<std::string> lines_;
    std::string line_;
    std::size_t used_;
    bool fresh_ = true;
};

// What a node shows of its rows for people: at most `max_rows` rows, each as its lines (the
// first starting with `first_prefix` for row 0, `next_prefix` for the others; the column
// labels, written raw by `label(out, column)`, joined by the middle dot), and then a line
// that says how many rows are left out. A node without rows says so.
template <class Label>
std::vector<std::vector<std::string>> row_groups(const AlgebraicCircuit& node, std::size_t max_rows,
                                                 std::string_view first_prefix,
                                                 std::string_view next_prefix, Label label) {
    std::vector<std::vector<std::string>> groups;
    const std::size_t total = node.rows.size();
    const std::size_t shown = std::min(max_rows, total);
    std::string piece;
    for (std::size_t r = 0; r < shown; ++r) {
        const RowView row = node.rows[r];
        // A wrapped row goes on with the middle dot that joins its next label, so no line is
        // indented (viewers drop leading spaces).
        LineFiller filler(r ? next_prefix : first_prefix);
        if (row.empty()) filler.add("1");  // the empty product
        for (std::size_t k = 0; k < row.size(); ++k) {
            piece.clear();
            if (k) piece += kMiddleDot;
            label(piece, row_column(node, row[k]));
            filler.add(piece);
        }
        groups.push_back(std::move(filler).finish());
    }
    if (total == 0) {
        groups.push_back({"(no rows)"});
    } else if (shown < total) {
        const std::size_t rest = total - shown;
        groups.push_back(
            {"... and " + std::to_string(rest) + (rest == 1 ? " more row" : " more rows")});
    }
    return groups;
}

// Appends each line escaped for DOT and ended by `end` (\l left-justifies a line, \n centres it).
void append_lines(std::string& out, const std::vector<std::string>& lines, std::string_view end) {
    for (const std::string& line : lines) {
        append_dot_escaped(out, line);
        out += end;
    }
}

// The label of a circuit node for people: its targets centred on top, wrapped after commas,
// then its rows left-justified.
template <class S>
void append_readable_label(std::string& out, const std::vector<const std::string*>& targets,
                           const AlgebraicCircuit& node, const std::vector<Leaf<S>>& leaves,
                           std::size_t max_rows) {
    if (!targets.empty()) {
        LineFiller filler("");
        for (std::size_t i = 0; i < targets.size(); ++i)
            filler.add(i + 1 < targets.size() ? *targets[i] + ", " : *targets[i]);
        append_lines(out, std::move(filler).finish(), "\\n");
    }
    const auto groups =
        row_groups(node, max_rows, "", "+ ", [&](std::string& piece, const Column& col) {
            append_column_label(piece, col, leaves, false);
        });
    for (const auto& lines : groups) append_lines(out, lines, "\\l");
}

// The column of a node's record view: L<leaf> or M<edge>.
void append_record_column(std::string& out, const Column& col) {
    out += col.kind == ColumnKind::Leaf ? 'L' : 'M';
    append_uint(out, col.index);
}

template <class S>
void append_formula(std::string& out, const AlgebraicCircuit& node,
                    const std::vector<Leaf<S>>& leaves) {
    append_rows(out, node, " + ",
                [&](const Column& col) { append_column_label(out, col, leaves); });
}

// "M<edge>=<value of slot 0>": the memory column an edge feeds and the value it carries.
template <class S>
void append_edge_value(std::string& out, std::uint32_t index, const Vector& weight) {
    out += 'M';
    append_uint(out, index);
    out += '=';
    // An edge always carries value_size >= 1 slots; an empty one shows as not refreshed.
    const double slot0 = weight.empty() ? -sr::kInf : weight[0];
    append_fixed2(out, kShowsExp<S> ? std::exp(slot0) : slot0);
}

}  // namespace

void append_dot_escaped(std::string& out, std::string_view text) {
    for (char ch : text) {
        switch (ch) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += ch;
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

std::string to_dot_text(const AlgebraicCircuit& node, RowLimit max_rows) {
    std::string out =
        max_rows ? "digraph AlgebraicCircuit {\n  node [shape=record fontname=\"Helvetica\" "
                   "fontsize=12];\n"
                   "  matrix [label=\"{"
                 : "digraph AlgebraicCircuit {\n  node [shape=record];\n  matrix [label=\"{";
    if (max_rows) {
        // One field per row; a wrapped row keeps its lines left-justified inside its field.
        const auto groups = row_groups(node, *max_rows, "", "", append_record_column);
        for (std::size_t g = 0; g < groups.size(); ++g) {
            if (g) out += " | ";
            append_lines(out, groups[g], "\\l");
        }
    } else {
        append_rows(out, node, " | ", [&](const Column& col) { append_record_column(out, col); });
    }
    out += "}\" shape=record];\n}\n";
    return out;
}

// Circuits with longer chains of nodes than this are drawn top to bottom.
constexpr std::size_t kDeepestSideways = 3;

// The number of edges on the longest chain of nodes.
template <class S>
std::size_t longest_path(const ReactiveCircuit<S>& circuit) {
    const auto& g = circuit.structure;
    const std::vector<std::uint32_t> order = circuit.topological_order();
    std::vector<std::size_t> below(g.node_bound(), 0);
    std::size_t longest = 0;
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        for (const std::uint32_t e : g.out_edges_oldest_first(*it))
            below[*it] = std::max(below[*it], below[g.edge(e).target] + 1);
        longest = std::max(longest, below[*it]);
    }
    return longest;
}

template <class S>
std::string to_dot_text(const ReactiveCircuit<S>& circuit, RowLimit max_rows) {
    const auto& g = circuit.structure;

    std::vector<std::vector<const std::string*>> tokens(g.node_bound());
    for (const auto& [token, node] : circuit.targets)
        if (node < tokens.size()) tokens[node].push_back(&token);

    std::string out;
    out.reserve(128 + 64 * g.node_count() + 64 * g.edge_count());
    if (max_rows) {
        // For people: parents left of their children (a node fans out to many children, and
        // its box is wider than tall), or above them when the circuit is deep (the chains of a
        // factorized circuit drawn sideways would run off the screen); room around the text, a
        // sans-serif face, and a white page for viewers with a dark background.
        const bool deep = longest_path(circuit) > kDeepestSideways;
        out += deep ? "digraph ReactiveCircuit {\n"
                      "    bgcolor=\"white\" rankdir=\"TB\" nodesep=0.1 ranksep=0.3;\n"
                    : "digraph ReactiveCircuit {\n"
                      "    bgcolor=\"white\" rankdir=\"LR\" nodesep=0.15 ranksep=0.4;\n";
        out +=
            "    node [color=\"chartreuse3\" margin=\"0.12,0.06\" penwidth=2 "
            "fontname=\"Helvetica\" fontsize=12];\n"
            "    edge [color=\"gray25\" penwidth=2 fontname=\"Helvetica\" fontsize=11];\n";
    } else {
        out +=
            "digraph ReactiveCircuit {\n"
            "    node [color=\"chartreuse3\" margin=0 penwidth=2];\n"
            "    edge [color=\"gray25\" penwidth=2];\n";
    }

    for (std::uint32_t n = 0; n < g.node_bound(); ++n) {
        if (!g.contains_node(n)) continue;
        out += "    ";
        append_uint(out, n);
        out += " [shape=\"box\" style=\"rounded\" label=\"";
        auto& names = tokens[n];
        std::sort(names.begin(), names.end(),
                  [](const std::string* a, const std::string* b) { return *a < *b; });
        if (max_rows) {
            append_readable_label(out, names, g.node(n), circuit.leaves, *max_rows);
        } else {
            for (std::size_t i = 0; i < names.size(); ++i) {
                if (i) out += ", ";
                append_dot_escaped(out, *names[i]);
            }
            if (!names.empty()) out += "\\n";  // line break between the targets and the formula
            append_formula(out, g.node(n), circuit.leaves);
        }
        out += "\"];\n";
    }

    // For people, the parallel edges between two nodes (one per memory column) are drawn as
    // one, labelled with the first of them and how many more there are.
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::vector<std::uint32_t>> bundles;
    for (std::uint32_t e = 0; e < g.edge_bound(); ++e) {
        const auto* edge = g.find_edge(e);
        if (!edge) continue;
        if (max_rows) {
            bundles[{edge->source, edge->target}].push_back(e);
            continue;
        }
        out += "    ";
        append_uint(out, edge->source);
        out += " -> ";
        append_uint(out, edge->target);
        out += " [label=\"";
        append_edge_value<S>(out, e, edge->weight);
        out += "\" decorate=\"true\"];\n";
    }
    for (const auto& [ends, edges] : bundles) {
        out += "    ";
        append_uint(out, ends.first);
        out += " -> ";
        append_uint(out, ends.second);
        out += " [label=\"";
        append_edge_value<S>(out, edges.front(), g.find_edge(edges.front())->weight);
        if (const std::size_t more = edges.size() - 1; more > 0)
            out += " and " + std::to_string(more) + (more == 1 ? " more edge" : " more edges");
        out += "\"];\n";
    }
    out += "}\n";
    return out;
}

namespace {

constexpr std::size_t kMaxMessageBytes = 4000;

// Graphviz's own message: its standard error without surrounding white space, cut after
// kMaxMessageBytes (at a character boundary).
std::string graphviz_message(std::string_view err) {
    const auto first = err.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return "";
    err = err.substr(first, err.find_last_not_of(" \t\r\n") - first + 1);
    if (err.size() <= kMaxMessageBytes) return std::string(err);
    std::size_t cut = kMaxMessageBytes;
    while (cut > 0 && (static_cast<unsigned char>(err[cut]) & 0xC0) == 0x80) --cut;
    return std::string(err.substr(0, cut)) + " ... (" + std::to_string(err.size() - cut) +
           " more bytes)";
}

// Replaces the file at path with what a Graphviz program makes of the file at input. When the
// program fails, path is removed, so that no stale or partial picture is left under its name.
void render_into(const std::string& path, const std::string& program, const std::string& flag,
                 const std::string& input) {
    std::string out;
    try {
        out = run_graphviz(program, flag, input);
    } catch (const UsageError&) {
        ::unlink(path.c_str());
        throw;
    }
    write_file_synced(path, out);
}

}  // namespace

std::string run_graphviz(const std::string& program, const std::string& flag,
                         const std::string& path) {
    // A relative path that starts with '-' would be read as an option; "./" keeps it a path.
    const std::string operand = path.starts_with('-') ? "./" + path : path;
    ProcessResult result;
    try {
        result = run_program(program, {flag, operand});
    } catch (const SpawnError& e) {
        throw UsageError(UsageKind::OS, "Failed to run graphviz! " + std::string(e.what()));
    }
    if (result.succeeded() && !result.out.empty()) return std::move(result.out);
    std::string what = "Graphviz " + program;
    if (result.signal)
        what += " was ended by signal " + std::to_string(result.signal);
    else if (result.exit_status)
        what += " exited with status " + std::to_string(result.exit_status);
    else
        what += " wrote nothing";
    const std::string message = graphviz_message(result.err);
    what += message.empty() ? " and gave no message" : ": " + message;
    throw UsageError(UsageKind::OS, what);
}

std::string svg_from_dot_text(const std::string& dot_text) {
    const char* tmp = std::getenv("TMPDIR");
    std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/kelvo-XXXXXX.dot";
    const int fd = ::mkstemps(path.data(), 4);
    if (fd < 0) throw UsageError(UsageKind::OS, os_error_text(errno));
    ::close(fd);
    struct Remove {
        const std::string& path;
        ~Remove() { ::unlink(path.c_str()); }
    } remove{path};
    write_file_synced(path, dot_text);
    return run_graphviz("dot", "-Tsvg", path);
}

template <class S>
void to_dot(const ReactiveCircuit<S>& circuit, const std::string& path, RowLimit max_rows) {
    write_file_synced(path, to_dot_text(circuit, max_rows));
}

template <class S>
void to_svg(const ReactiveCircuit<S>& circuit, const std::string& path, bool keep_dot,
            RowLimit max_rows) {
    const std::string dot_path = keep_dot ? path + ".dot" : path;
    to_dot(circuit, dot_path, max_rows);
    render_into(path, "dot", "-Tsvg", dot_path);
}

template <class S>
void to_combined_svg(const ReactiveCircuit<S>& circuit, const std::string& path,
                     RowLimit max_rows) {
    std::string text = to_dot_text(circuit, max_rows);
    for (std::uint32_t n : circuit.structure.node_indices())
        text += to_dot_text(circuit.structure.node(n), max_rows);
    write_file_synced(path, text);
    render_into(path, "gvpack", "-u", path);
    render_into(path, "dot", "-Tsvg", path);
}

#define KELVO_INSTANTIATE_RENDER(S)                                                         \
    template std::string to_dot_text<S>(const ReactiveCircuit<S>&, RowLimit);               \
    template void to_dot<S>(const ReactiveCircuit<S>&, const std::string&, RowLimit);       \
    template void to_svg<S>(const ReactiveCircuit<S>&, const std::string&, bool, RowLimit); \
    template void to_combined_svg<S>(const ReactiveCircuit<S>&, const std::string&, RowLimit);
KELVO_FOR_EACH_SEMIRING(KELVO_INSTANTIATE_RENDER)
#undef KELVO_INSTANTIATE_RENDER

}  // namespace kelvo
