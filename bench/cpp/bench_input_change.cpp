// Cost of one input change on a compiled program, without the Python layer.
//
// The program comes from a file, or from standard input for "-" (bench/compile_scaling.py sends
// the programs it also gives ProbLog that way). It is compiled through Kelvo<LogProb>::compile,
// factorized; then each change sets one Probability source leaf (and its complement leaf, as a
// reader does) with leaf_update_group and runs update_in_place() (update() without copying its
// result out), both under one circuit lock as a reader would take it. Prints one JSON line: compile
// seconds, the seconds to start the reader threads (which the Python layer does right after
// compiling), the median and mean seconds of one change, and the leaves and nodes of the circuit.
//
//   bench_input_change [program.kelvo or -, default bench/programs/fleet.kelvo] [changes, default
//   2000]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "kelvo/program/kelvo.hpp"

using namespace kelvo;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// (leaf, complement leaf) of every Probability source.
std::vector<std::pair<std::uint32_t, std::uint32_t>> source_leaves(
    const Kelvo<LogProb>& program, const ReactiveCircuit<LogProb>& c) {
    std::unordered_map<std::string, std::uint32_t> index;
    for (std::uint32_t i = 0; i < c.leaves.size(); ++i) index.emplace(c.leaves[i].name, i);
    const auto index_of = [&](const std::string& name) {
        const auto found = index.find(name);
        if (found == index.end()) {
            std::fprintf(stderr, "no leaf %s\n", name.c_str());
            std::exit(1);
        }
        return found->second;
    };
    std::vector<std::pair<std::uint32_t, std::uint32_t>> found;
    for (const Source& s : program.sources)
        if (s.dtype == DataType::Probability)
            found.emplace_back(index_of(s.atom), index_of("-" + s.atom));
    return found;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string path = argc > 1 ? argv[1] : "bench/programs/fleet.kelvo";
    const int changes = argc > 2 ? std::max(1, std::atoi(argv[2])) : 2000;
    std::ifstream file;
    if (path != "-") {
        file.open(path);
        if (!file) {
            std::fprintf(stderr, "cannot read %s\n", path.c_str());
            return 1;
        }
    }
    const std::string text(std::istreambuf_iterator<char>(path == "-" ? std::cin : file), {});

    auto start = Clock::now();
    const auto program = Kelvo<LogProb>::compile(text, 1, false, std::nullopt, 0.0, CompileMode::Factorized);
    const double compile_seconds = seconds_since(start);
    const SharedCircuit<LogProb>& circuit = program->circuit();
    start = Clock::now();
    program->manager.start_readers();  // as the Python layer does once a program is compiled
    const double readers_seconds = seconds_since(start);

    const auto sources =
        circuit->with([&](ReactiveCircuit<LogProb>& c) { return source_leaves(*program, c); });
    if (sources.empty()) {
        std::fprintf(stderr, "the program has no Probability source\n");
        return 1;
    }
    circuit->with([](ReactiveCircuit<LogProb>& c) { c.full_update(); });  // starts the worker pool

    std::mt19937_64 rng(1);
    std::uniform_int_distribution<std::size_t> pick(0, sources.size() - 1);
    std::uniform_real_distribution<double> probability(0.05, 0.95);
    std::vector<double> times;
    times.reserve(changes);
    for (int step = 0; step < changes; ++step) {
        const auto [leaf, complement] = sources[pick(rng)];
        const double p = probability(rng);
        const LeafValue updates[] = {{leaf, Vector(1, p)}, {complement, Vector(1, 1.0 - p)}};
        start = Clock::now();
        circuit->with([&](ReactiveCircuit<LogProb>& c) {
            leaf_update_group(c, std::span<const LeafValue>(updates), static_cast<double>(step));
            c.update_in_place();
        });
        times.push_back(seconds_since(start));
    }
    double total = 0;
    for (double t : times) total += t;
    std::sort(times.begin(), times.end());
    const auto [leaves, nodes] = circuit->with([](ReactiveCircuit<LogProb>& c) {
        return std::pair<std::size_t, std::size_t>(c.leaves.size(), c.structure.node_count());
    });
    std::printf(
        "{\"compile\": %.9g, \"start_readers\": %.9g, \"change_median\": %.9g, \"change\": %.9g, "
        "\"leaves\": %zu, \"nodes\": %zu}\n",
        compile_seconds, readers_seconds, times[times.size() / 2], total / changes, leaves, nodes);
    return 0;
}
