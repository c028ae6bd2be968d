/*
 * Tests circuit rendering: DOT text for whole circuits and single nodes, escaping of user names,
 * two-decimal number formatting, how each semiring shows edge weights, and graphviz error
 * reporting. Also covered are files written with umask-based mode and truncation, and SVG output.
 * Helpers build circuits of named leaves at 0.5, read files byte for byte, and give each file test
 * a fresh temporary directory that is removed afterwards. The graphviz tests run the real dot
 * program.
 */
#include <doctest/doctest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include "kelvo/circuit/render.hpp"
#include "kelvo/core/subprocess.hpp"

using namespace kelvo;

namespace {
const double inf = std::numeric_limits<double>::infinity();
const double nan_ = std::numeric_limits<double>::quiet_NaN();

// Every leaf starts at 0.5 in each slot.
template <class S>
ReactiveCircuit<S> leaves(std::size_t value_size, std::initializer_list<const char*> names) {
    ReactiveCircuit<S> c(value_size);
    for (const char* n : names) c.push_leaf(Vector(value_size, 0.5), n, 0.0);
    return c;
}

// Binary mode, so the comparison with the DOT text is byte for byte.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

struct TempDir {
    std::filesystem::path path;
    TempDir() {
        std::string tmpl =
            (std::filesystem::temp_directory_path() / "kelvo_render_XXXXXX").string();
        // mkdtemp fills in the XXXXXX in place, so it needs the string's own writable buffer.
        REQUIRE(mkdtemp(tmpl.data()) != nullptr);
        path = tmpl;
    }
    // remove_all also deletes every file the test wrote inside.
    ~TempDir() { std::filesystem::remove_all(path); }
    std::string file(const char* name) const { return (path / name).string(); }
};
}  // namespace

TEST_CASE("circuit DOT text: header, node labels, edges and their order") {
    auto c = leaves<LogProb>(1, {"x", "y", "z"});
    c.add_sum_product({{0, 1}, {2}}, "t");
    // One target: its token, a label line break, then rows joined by " + " and entries joined by
    // "·".
    CHECK(to_dot_text(c) ==
          "digraph ReactiveCircuit {\n"
          "    node [color=\"chartreuse3\" margin=0 penwidth=2];\n"
          "    edge [color=\"gray25\" penwidth=2];\n"
          "    0 [shape=\"box\" style=\"rounded\" label=\"t\\nx·y + z\"];\n"
          "}\n");

    // A root above the target (edge not yet refreshed: e^-inf = 0.00), a node without target
    // and one without rows, two tokens on one node (sorted), and a freed node slot.
    c.add_sum_product({{1}}, "gone");
    // The empty second row shows as nothing after "z + ".
    c.add_sum_product({{2}, {}}, "u");
    auto [root, edge] = c.add_root(0);
    // The new root (node 3) takes token a. add_root has also moved t onto it, so node 0 keeps no
    // token and node 3 lists "a, t" sorted.
    c.targets["a"] = root;
    c.targets.erase("gone");
    // Removing node 1 and adding a node reuses index 1 for a node without rows.
    c.structure.remove_node(1);
    c.structure.add_node(AlgebraicCircuit(1));  // reuses index 1: a node without rows
    // The root now reads nodes 0 and 2, drawn as edges 3 -> 0 and 3 -> 2.
    c.connect(root, 2, 0);
    CHECK(to_dot_text(c) ==
          "digraph ReactiveCircuit {\n"
          "    node [color=\"chartreuse3\" margin=0 penwidth=2];\n"
          "    edge [color=\"gray25\" penwidth=2];\n"
          "    0 [shape=\"box\" style=\"rounded\" label=\"x·y + z\"];\n"
          "    1 [shape=\"box\" style=\"rounded\" label=\"\"];\n"
          "    2 [shape=\"box\" style=\"rounded\" label=\"u\\nz + \"];\n"
          "    3 [shape=\"box\" style=\"rounded\" label=\"a, t\\nM0·M1\"];\n"
          "    3 -> 0 [label=\"M0=0.00\" decorate=\"true\"];\n"
          "    3 -> 2 [label=\"M1=0.00\" decorate=\"true\"];\n"
          "}\n");
    (void)edge;

    // Sets z to 0.25. After refreshing, M0 = x·y + z = 0.5·0.5 + 0.25 = 0.50 and M1 = z + 1 =
    // 1.25.
    c.leaves[2].value = LogProb::encode_leaf_vec({0.25});
    c.update_dependencies();
    c.full_update();
    const std::string text = to_dot_text(c);
    CHECK(text.find("    3 -> 0 [label=\"M0=0.50\" decorate=\"true\"];\n") != std::string::npos);
    CHECK(text.find("    3 -> 2 [label=\"M1=1.25\" decorate=\"true\"];\n") !=
          std::string::npos);  // z + the empty row (one)
}

TEST_CASE("leaf column labels: the name, or L<index> for an unnamed leaf") {
    auto c = leaves<Fuzzy>(1, {"", "b"});
    c.add_sum_product({{0, 1}}, "q");
    // Leaf 0 has an empty name and shows as L0; leaf 1 shows by name.
    CHECK(to_dot_text(c).find("label=\"q\\nL0·b\"") != std::string::npos);
}

TEST_CASE("user names cannot break out of DOT strings; the label line break is kept") {
    // The break-out attempts: a quote followed by attributes, a trailing backslash that would
    // escape the closing quote, raw line breaks, and a fake \n of the user.
    auto c = leaves<LogProb>(1, {"a\" color=\"red", "back\\", "two\nlines\r", "fake\\n"});
    // The target token tries to close the node and open a new one.
    c.add_sum_product({{0, 1}, {2, 3}}, "q\"];\n evil [label=\"x");
    // Quotes become \", backslashes \\, raw LF and CR become \n and \r, and the user's literal
    // backslash-n becomes \\n. Only the real break between token and rows stays \n.
    const std::string expected_label =
        "label=\"q\\\"];\\n evil [label=\\\"x\\n"
        "a\\\" color=\\\"red·back\\\\ + two\\nlines\\r·fake\\\\n\"];\n";
    const std::string text = to_dot_text(c);
    CHECK(text.find("    0 [shape=\"box\" style=\"rounded\" " + expected_label) !=
          std::string::npos);
    // Every line but the header lines has its quotes balanced once escapes are removed.
    std::istringstream lines(text);
    std::string line;
    int count = 0;
    // Scans each line: inside a string a backslash skips the next character, and an unescaped
    // quote toggles the state.
    while (std::getline(lines, line)) {
        ++count;
        bool in_string = false;
        for (std::size_t i = 0; i < line.size(); ++i) {
            if (in_string && line[i] == '\\')
                ++i;
            else if (line[i] == '"')
                in_string = !in_string;
        }
        CHECK_MESSAGE(!in_string, line);
    }
    // Five lines means no raw line break from a name reached the output.
    CHECK(count == 5);  // three header lines, one node, closing brace

    // Plain names and the empty string come through unchanged.
    CHECK(dot_escape("plain_name-1.x") == "plain_name-1.x");
    CHECK(dot_escape("") == "");
}

TEST_CASE("numbers with exactly two decimals") {
    struct Case {
        double value;
        const char* text;
    };
    // Rounds to nearest (0.999 -> 1.00) and keeps the sign of a tiny negative (-0.00). Uses no
    // exponent for 1e20, and gives inf, -inf and nan (for either NaN sign) without decimals.
    const Case cases[] = {{0.0, "0.00"},       {1.0, "1.00"},   {1.0 / 3.0, "0.33"},
                          {2.0 / 3.0, "0.67"}, {0.999, "1.00"}, {12345.678, "12345.68"},
                          {-0.004, "-0.00"},   {-2.5, "-2.50"}, {1e20, "100000000000000000000.00"},
                          {-inf, "-inf"},      {inf, "inf"},    {nan_, "nan"},
                          {-nan_, "nan"},      {1e-300, "0.00"}};
    for (const Case& k : cases) CHECK_MESSAGE(format_fixed2(k.value) == k.text, k.text);
}

namespace {
// The label of the single edge of a two-node circuit whose edge carries `slot0`.
template <class S>
std::string edge_label(double slot0, std::size_t value_size = 1) {
    ReactiveCircuit<S> c(value_size);
    c.push_leaf(Vector(value_size, 1.0), "x", 0.0);
    c.add_sum_product({{0}}, "t");
    auto [root, e] = c.add_root(0);
    // When slot0 is given, the edge weight becomes slot0 followed by zeros; NaN keeps the weight
    // add_root made.
    if (!std::isnan(slot0)) {
        Vector v(value_size, 0.0);
        v.mut()[0] = slot0;
        c.structure.edge(e).weight = v;
    }
    const std::string text = to_dot_text(c);
    const auto at = text.find("[label=\"M");
    REQUIRE(at != std::string::npos);
    // Skips the 8 characters of [label=" and returns up to the closing quote, e.g. "M0=0.25".
    return text.substr(at + 8, text.find('"', at + 8) - at - 8);
}
}  // namespace

TEST_CASE("edge values: e^slot0 for the log semirings, slot 0 itself otherwise") {
    // NaN as input here means: keep the placeholder the edge was created with.
    CHECK(edge_label<LogProb>(nan_) == "M0=0.00");
    CHECK(edge_label<MaxProduct>(nan_) == "M0=0.00");
    CHECK(edge_label<CriticalExplanation>(nan_, 4) == "M0=0.00");
    CHECK(edge_label<Fuzzy>(nan_) == "M0=-inf");
    CHECK(edge_label<Boolean>(nan_) == "M0=-inf");
    CHECK(edge_label<ProbGradient>(nan_, 2) == "M0=0.00");  // its placeholder is 0.0

    CHECK(edge_label<LogProb>(std::log(0.25)) == "M0=0.25");
    CHECK(edge_label<MaxProduct>(std::log(0.75)) == "M0=0.75");
    CHECK(edge_label<CriticalExplanation>(std::log(0.5), 4) == "M0=0.50");
    CHECK(edge_label<LogProb>(inf) == "M0=inf");
    CHECK(edge_label<Fuzzy>(0.25) == "M0=0.25");
    CHECK(edge_label<Boolean>(1.0) == "M0=1.00");
    // Just above 0.125, so it rounds to 0.13.
    CHECK(edge_label<ProbGradient>(0.125 + 1e-9, 2) == "M0=0.13");
    CHECK(edge_label<ProbGradient>(inf, 2) == "M0=inf");
}

TEST_CASE("node DOT text lists rows as record fields with L/M column labels") {
    AlgebraicCircuit node(1);
    const RowEntry l0 = node.ensure_leaf(0), m3 = node.create_memory(3);
    node.push_row({l0, m3});
    node.push_row({node.ensure_leaf(1)});
    // Rows are record fields split by " | ". Leaf columns read L<leaf> and memory columns M<id>,
    // so create_memory(3) is M3.
    CHECK(to_dot_text(node) ==
          "digraph AlgebraicCircuit {\n"
          "  node [shape=record];\n"
          "  matrix [label=\"{L0·M3 | L1}\" shape=record];\n"
          "}\n");
    // A node without rows gives an empty record.
    CHECK(to_dot_text(AlgebraicCircuit(1)) ==
          "digraph AlgebraicCircuit {\n  node [shape=record];\n  matrix [label=\"{}\" "
          "shape=record];\n}\n");
}

TEST_CASE("with a row limit, node records show the first rows and how many are left out") {
    AlgebraicCircuit node(1);
    for (std::uint32_t i = 0; i < 3; ++i)
        node.push_row({node.ensure_leaf(i), node.create_memory(i)});
    // With a limit of 2 of 3 rows, two rows show, then "... and 1 more row". Every field ends in
    // \l, and the node line gains font settings that the unlimited form lacks.
    CHECK(to_dot_text(node, 2) ==
          "digraph AlgebraicCircuit {\n  node [shape=record fontname=\"Helvetica\" fontsize=12];\n"
          "  matrix [label=\"{L0·M0\\l | L1·M1\\l | ... and 1 more row\\l}\" shape=record];\n}\n");
    // A limit equal to the row count shows every row.
    CHECK(to_dot_text(node, 3).find("L2·M2\\l}") != std::string::npos);
    // With a limit, a node without rows says so instead of showing {}.
    CHECK(to_dot_text(AlgebraicCircuit(1), 2).find("{(no rows)\\l}") != std::string::npos);
    CHECK(to_dot_text(node, std::nullopt) == to_dot_text(node));
}

// A missing program surfaces as an OS-kind UsageError with a graphviz message.
TEST_CASE("a graphviz program that cannot be started is a usage error naming graphviz") {
    try {
        run_graphviz("kelvo-no-such-program", "-Tsvg", "x.dot");
        FAIL("expected a UsageError");
    } catch (const UsageError& e) {
        CHECK(e.kind == UsageKind::OS);
        CHECK(std::string(e.what()).starts_with("Failed to run graphviz!"));
    }
}

TEST_CASE("graphviz failures carry graphviz's own message") {
    TempDir dir;
    const std::string bad = dir.file("bad.dot");
    // A dangling edge, which dot rejects with its own syntax-error text on exit status 1.
    write_file_synced(bad, "digraph { a -> }\n");
    try {
        run_graphviz("dot", "-Tsvg", bad);
        FAIL("expected a UsageError");
    } catch (const UsageError& e) {
        CHECK(e.kind == UsageKind::OS);
        const std::string what = e.what();
        CHECK_MESSAGE(what.starts_with("Graphviz dot exited with status 1: "), what);
        CHECK_MESSAGE(what.find("syntax error") != std::string::npos, what);
    }
    const std::string empty = dir.file("empty.dot");
    write_file_synced(empty, "");
    try {
        run_graphviz("dot", "-Tsvg", empty);  // no graph: dot writes nothing and says nothing
        FAIL("expected a UsageError");
    } catch (const UsageError& e) {
        CHECK(std::string(e.what()) == "Graphviz dot wrote nothing and gave no message");
    }
}

TEST_CASE("files: created with mode 0666 minus umask, truncated, errors carry the system text") {
    TempDir dir;
    const std::string path = dir.file("c.dot");
    auto c = leaves<LogProb>(1, {"x"});
    c.add_sum_product({{0}}, "t");

    // Prefilled with 10000 bytes, so the later truncation check has something to cut.
    write_file_synced(path, std::string(10000, 'z'));
    // With umask 022, mode 0666 becomes 0644.
    const mode_t old = ::umask(022);
    // Removed first, so to_dot creates the file and the mode applies.
    std::filesystem::remove(path);
    to_dot(c, path);
    ::umask(old);
    struct stat st {};
    REQUIRE(::stat(path.c_str(), &st) == 0);
    CHECK((st.st_mode & 0777) == 0644);
    CHECK(read_file(path) == to_dot_text(c));
    // The file is longer than the DOT text again; an exact match shows it was truncated.
    write_file_synced(path, std::string(10000, 'z'));
    to_dot(c, path);
    CHECK(read_file(path) == to_dot_text(c));  // truncated, not overwritten in place

    try {
        // The directory does not exist, so the error text is ENOENT's.
        to_dot(c, dir.file("missing/c.dot"));
        FAIL("expected a UsageError");
    } catch (const UsageError& e) {
        CHECK(e.kind == UsageKind::OS);
        CHECK(std::string(e.what()) == os_error_text(ENOENT));
    }
    // A path with an embedded NUL byte is refused as a UsageError.
    CHECK_THROWS_AS(to_dot(c, std::string("a\0b", 3)), UsageError);
}

TEST_CASE("SVG through graphviz: to_svg with and without the DOT file, combined SVG") {
    TempDir dir;
    auto c = leaves<LogProb>(1, {"x", "y"});
    c.add_sum_product({{0, 1}}, "t");
    c.add_root(0);

    const std::string svg = dir.file("c.svg");
    // true also writes the DOT text next to the SVG, as c.svg.dot.
    to_svg(c, svg, true);
    CHECK(read_file(svg + ".dot") == to_dot_text(c));
    CHECK(read_file(svg).find("<svg") != std::string::npos);

    const std::string bare = dir.file("bare.svg");
    to_svg(c, bare, false);
    CHECK_FALSE(std::filesystem::exists(bare + ".dot"));
    CHECK(read_file(bare).find("<svg") != std::string::npos);

    const std::string combined = dir.file("all.svg");
    to_combined_svg(c, combined);
    const std::string out = read_file(combined);
    CHECK(out.find("<svg") != std::string::npos);
    CHECK(out.find("L0·L1") != std::string::npos);  // a node's record made it into the picture
    // Exactly four entries: c.svg, c.svg.dot, bare.svg and all.svg. The combined SVG leaves no
    // other files behind.
    CHECK(std::distance(std::filesystem::directory_iterator(dir.path), {}) == 4);

    // A path that looks like an option stays a path for graphviz.
    const auto cwd = std::filesystem::current_path();
    // Working in the temporary directory lets the relative name "-Tpng" land there.
    std::filesystem::current_path(dir.path);
    to_svg(c, "-Tpng", false);
    // Restores the working directory before any check can fail.
    std::filesystem::current_path(cwd);
    // A file literally named -Tpng holds SVG, so the name reached graphviz as a path.
    CHECK(read_file(dir.file("-Tpng")).find("<svg") != std::string::npos);
}
