// Share of compile time spent outside the answer-set solver.
//
// A generated program with 100 Probability sources and 50 targets is compiled with
// Kelvo<LogProb>::compile (verbose off). Then, on the same parsed program and threshold
// registry, every target's answer-set program is written with to_asp and enumerated with
// solve, each step timed on its own. The share outside the solver is
//   (compile time - sum of solve times) / compile time.
// Rounds alternate the two measurements; each figure is the best of its rounds.
//
// The program: sources s0..s99, each with a channel and a reader thread; targets t0..t49,
// each derived from two sources, or from a probabilistic `alarm` and the absence of a third
// source. Only s0..s9 and the two causes of `alarm` appear in rules. The encoding gives every
// source used in a rule a choice in the answer-set program of every target, so 12 choices
// (4,096 combinations) per target keep the solver's work in a realistic range; the other 90
// sources still cost leaves, channels and reader threads.
//
//   bench_compile_share [rounds, default 3]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "kelvo/language/asp.hpp"
#include "kelvo/language/solve.hpp"
#include "kelvo/program/kelvo.hpp"

using namespace kelvo;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kSources = 100;
constexpr int kTargets = 50;
constexpr int kUsed = 10;

std::string generate_program() {
    std::string text;
    for (int i = 0; i < kSources; ++i)
        text += "s" + std::to_string(i) + " <- source(\"/s/" + std::to_string(i) +
                "\", Probability).\n";
    text += "alarm <- P(0.3) if s0.\n";
    text += "alarm <- P(0.6) if s1.\n";
    for (int j = 0; j < kTargets; ++j) {
        const std::string t = "t" + std::to_string(j);
        const int a = j % kUsed, b = (3 * j + 1) % kUsed, c = (7 * j + 2) % kUsed;
        text += t + " if s" + std::to_string(a) + " and s" +
                std::to_string(b == a ? (b + 1) % kUsed : b) + ".\n";
        text += t + " if alarm and not s" + std::to_string(c) + ".\n";
        text += t + " -> target(\"/t/" + std::to_string(j) + "\").\n";
    }
    return text;
}

double since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const std::string text = generate_program();

    double compile_best = 1e300, solve_best = 1e300, asp_best = 1e300, release_best = 1e300;
    std::size_t models = 0, leaves = 0;
    for (int round = 0; round < rounds; ++round) {
        auto start = Clock::now();
        std::unique_ptr<Kelvo<LogProb>> program =
            Kelvo<LogProb>::compile(text, 1, false, std::nullopt, 0.001);
        compile_best = std::min(compile_best, since(start));
        leaves =
            program->circuit()->with([](ReactiveCircuit<LogProb>& c) { return c.leaves.size(); });

        // The same encoding and enumeration, step by step, outside compile.
        const Program view{program->clauses, program->sources, program->categorical_sources,
                           program->targets};
        double asp_sum = 0, solve_sum = 0;
        models = 0;
        for (std::size_t t = 0; t < view.targets.size(); ++t) {
            start = Clock::now();
            const std::string asp = to_asp(view, program->plan, t);
            asp_sum += since(start);
            start = Clock::now();
            Dnf dnf = solve(asp, std::nullopt);
            solve_sum += since(start);
            models += dnf.terms.size();
        }
        asp_best = std::min(asp_best, asp_sum);
        solve_best = std::min(solve_best, solve_sum);

        start = Clock::now();
        program.reset();
        release_best = std::min(release_best, since(start));
    }

    const double outside = compile_best - solve_best;
    std::printf("compile of %d sources and %d targets: %zu leaves, %zu stable models in all\n",
                kSources, kTargets, leaves, models);
    std::printf("  Kelvo::compile                 %9.2f ms (best of %d)\n", compile_best * 1e3,
                rounds);
    std::printf("  sum of solve over the targets  %9.2f ms\n", solve_best * 1e3);
    std::printf("  sum of to_asp over the targets %9.2f ms\n", asp_best * 1e3);
    std::printf("  outside the solver             %9.2f ms  = %.1f%% of compile\n", outside * 1e3,
                100.0 * outside / compile_best);
    std::printf("  release of the program         %9.2f ms (not part of compile)\n",
                release_best * 1e3);
    return 0;
}
