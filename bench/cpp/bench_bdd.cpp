// The factorized compiler against BuDDy (Debian's libbdd-dev) on the same completed formulas.
//
// For each program and target, the formula the factorized compile starts from (the target's
// ground program, completed into CNF) is compiled twice, each timed on its own:
//   - ours: factorize(), the top-down compiler of language/factorize.hpp, into a sum-product
//     DAG over the circuit's leaves; the size is its nodes and rows;
//   - BuDDy: the conjunction of the clauses, each clause the disjunction of its literals, in
//     clause order, with the variables ordered by number (as the solver numbered the atoms),
//     by first appearance in the clauses, and by number with dynamic reordering (sifting);
//     the size is the BDD's nodes.
// A BDD that outgrows 2 million nodes or 10 seconds is given up: its figures then read
// ">ms nodes", how far it got.
// Programs: noisy-or of n causes (the program of bench/compile_scaling.py) for n = 10, 100,
// 1000, and every program file given on the command line (by default bench/programs/fleet.kelvo).
// Built only where BuDDy is installed (`make bench-bdd` installs it and runs this).
//
//   bench_bdd [program.kelvo ...]   (run from the repository's root)
#include <bdd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "kelvo/language/asp.hpp"
#include "kelvo/language/factorized_target.hpp"
#include "kelvo/program/kelvo.hpp"

using namespace kelvo;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string noisy_or(int n) {
    std::string text;
    for (int i = 0; i < n; ++i)
        text +=
            "s" + std::to_string(i) + " <- source(\"/s" + std::to_string(i) + "\", Probability).\n";
    for (int i = 0; i < n; ++i) text += "t <- P(0.7) if s" + std::to_string(i) + ".\n";
    return text + "t -> target(\"/t\").\n";
}

// BuDDy's figures for one formula; `finished` is false when the BDD outgrew kNodeLimit nodes
// in use or kSecondsLimit seconds before the last clause (the figures are then those reached).
struct BddResult {
    double seconds = 0;
    int nodes = 0;
    bool finished = true;
};
constexpr int kNodeLimit = 2'000'000;
constexpr double kSecondsLimit = 10.0;

void no_gc_report(int, bddGbcStat*) {}

enum class Order { Numbers, FirstUse, Sifting };

// BDD variable of each formula variable: its own number, or its rank by first appearance in
// the clauses (the clauses of one rule body come together, so related variables end up near).
std::vector<int> bdd_variables(const Cnf& cnf, Order order) {
    std::vector<int> level(cnf.variables + std::size_t{1}, -1);
    if (order != Order::FirstUse) {
        for (std::size_t v = 0; v < level.size(); ++v) level[v] = static_cast<int>(v);
        return level;
    }
    int next = 0;
    for (const auto& clause : cnf.clauses)
        for (const std::int32_t literal : clause)
            if (int& l = level[static_cast<std::size_t>(std::abs(literal))]; l < 0) l = next++;
    for (int& l : level)
        if (l < 0) l = next++;
    return level;
}

BddResult buddy(const Cnf& cnf, Order order) {
    const std::vector<int> variable = bdd_variables(cnf, order);
    bdd_init(1 << 20, 1 << 16);
    bdd_gbc_hook(no_gc_report);
    bdd_setvarnum(static_cast<int>(cnf.variables) + 1);
    if (order == Order::Sifting) {
        bdd_varblockall();  // each variable a block of its own, so that sifting may move it
        bdd_autoreorder(BDD_REORDER_SIFT);
    }
    const auto start = Clock::now();
    BddResult result;
    bdd formula = bddtrue;
    for (const auto& clause : cnf.clauses) {
        bdd disjunction = bddfalse;
        for (const std::int32_t literal : clause)
            disjunction |=
                literal > 0 ? bdd_ithvar(variable[literal]) : bdd_nithvar(variable[-literal]);
        formula &= disjunction;
        if (bdd_getnodenum() > kNodeLimit || seconds_since(start) > kSecondsLimit) {
            result.finished = false;
            break;
        }
    }
    result.seconds = seconds_since(start);
    result.nodes = bdd_nodecount(formula);
    formula = bddfalse;
    bdd_done();
    return result;
}

std::string shown(const BddResult& r) {
    char text[64];
    std::snprintf(text, sizeof text, "%s%9.3f %8d", r.finished ? " " : ">", r.seconds * 1e3,
                  r.nodes);
    return text;
}

void compare(const std::string& name, const std::string& text) {
    const auto program = Kelvo<LogProb>::compile(text, 1, false, std::nullopt, 0.0, true);
    std::unordered_map<std::string, std::uint32_t> index;
    program->circuit()->with([&](ReactiveCircuit<LogProb>& c) {
        for (std::uint32_t i = 0; i < c.leaves.size(); ++i) index.emplace(c.leaves[i].name, i);
    });
    const Program view{program->clauses, program->sources, program->categorical_sources,
                       program->targets};
    std::unordered_set<std::string> leaf_atoms;
    for (const Source& s : view.sources) leaf_atoms.insert(s.atom);
    for (std::size_t t = 0; t < view.targets.size(); ++t) {
        const std::string& atom = view.targets[t].atom;
        PreparedTarget prepared = prepare_factorized(to_asp(view, program->plan, t));
        if (!prepared.target) {
            std::printf("%-12s %-16s not factorized: %s\n", name.c_str(), atom.c_str(),
                        prepared.refusal.c_str());
            continue;
        }
        const Cnf& cnf = prepared.target->cnf;
        const LiteralLeaves leaves =
            literal_leaves(*prepared.target, index, leaf_atoms.count(atom) ? "" : atom);
        auto start = Clock::now();
        const SumProductDag dag = factorize(cnf, leaves);
        const double ours = seconds_since(start);
        std::size_t rows = 0;
        for (const auto& node : dag.nodes) rows += node.size();
        const BddResult plain = buddy(cnf, Order::Numbers);
        const BddResult first_use = buddy(cnf, Order::FirstUse);
        const BddResult sifted = buddy(cnf, Order::Sifting);
        std::printf("%-13s %-16s %6u %7zu | %9.3f %7zu %7zu |%s |%s |%s\n", name.c_str(),
                    atom.c_str(), cnf.variables, cnf.clauses.size(), ours * 1e3, dag.nodes.size(),
                    rows, shown(plain).c_str(), shown(first_use).c_str(), shown(sifted).c_str());
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::printf("%-13s %-16s %6s %7s | %9s %7s %7s | %10s %8s | %10s %8s | %10s %8s\n", "program",
                "target", "vars", "clauses", "ours ms", "nodes", "rows", "BuDDy ms", "nodes",
                "first-use", "nodes", "sifted ms", "nodes");
    for (const int n : {10, 100, 1000}) compare("noisy-or " + std::to_string(n), noisy_or(n));
    std::vector<std::string> paths(argv + 1, argv + argc);
    if (paths.empty()) paths.emplace_back("bench/programs/fleet.kelvo");
    for (const std::string& path : paths) {
        std::ifstream file(path);
        if (!file) {
            std::fprintf(stderr, "cannot read %s\n", path.c_str());
            return 1;
        }
        std::stringstream text;
        text << file.rdbuf();
        std::string name = path;
        name = name.substr(name.find_last_of('/') + 1);
        compare(name, text.str());
    }
    return 0;
}
