// Times stable-model enumeration through `solve` (grounding, enumeration and conversion of
// every model to literal texts) against enumeration of the same program through the clingo C
// interface, once reading no symbols and once fetching the symbols of every model as `solve`
// does (which bounds what `solve` can reach).
//
//   bench_solve [--repeat N] [--causes N] [--write-asp PATH] [--write-kelvo PATH]
//
// The Kelvo program is generated: N probabilistic causes over Boolean signals, a numeric
// signal with two thresholds and rules with variables over two rooms. With the default of
// three causes its target has about 10,000 stable models.
#include <clingo.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "kelvo/language/asp.hpp"
#include "kelvo/language/program_model.hpp"
#include "kelvo/language/solve.hpp"

namespace {

std::string generate_program(int causes) {
    std::string text;
    for (int i = 0; i < causes; ++i) {
        const std::string s = "s" + std::to_string(i);
        text += s + " <- source(\"/s/" + s + "\", Probability).\n";
        text += "alarm <- P(0.5) if " + s + ".\n";
    }
    text +=
        "temp <- source(\"/temp\", Number).\n"
        "alarm <- P(0.7) if temp > 30.\n"
        "cold if temp < 10.\n"
        "temp(a) <- source(\"/temp/a\", Number).\n"
        "temp(b) <- source(\"/temp/b\", Number).\n"
        "room(a). room(b).\n"
        "hot(X) <- P(0.6) if room(X) and temp(X) > 25.\n"
        "alarm if hot(X) and not cold.\n"
        "manual <- source(\"/manual\", Boolean).\n"
        "alarm if manual and cold.\n"
        "alarm -> target(\"/alarm\").\n";
    return text;
}

// Grounds and enumerates; with `read_symbols` every model's true and false atoms are fetched
// the way `solve` fetches them, but not turned into text. Returns the number of models.
std::size_t bare_enumeration(const std::string& asp, bool read_symbols) {
    const char* arguments[] = {"--models=0"};
    clingo_control_t* control = nullptr;
    const char* base = nullptr;
    if (!clingo_control_new(arguments, 1, nullptr, nullptr, 0, &control) ||
        !clingo_control_add(control, "base", nullptr, 0, asp.c_str()) ||
        !clingo_add_string("base", &base)) {
        std::fprintf(stderr, "clingo failed: %s\n", clingo_error_message());
        std::exit(1);
    }
    const clingo_part_t parts[] = {{base, nullptr, 0}};
    clingo_solve_handle_t* handle = nullptr;
    std::size_t models = 0;
    std::vector<clingo_symbol_t> symbols;
    if (!clingo_control_ground(control, parts, 1, nullptr, nullptr) ||
        !clingo_control_solve(control, clingo_solve_mode_yield, nullptr, 0, nullptr, nullptr,
                              &handle)) {
        std::fprintf(stderr, "clingo failed: %s\n", clingo_error_message());
        std::exit(1);
    }
    while (true) {
        const clingo_model_t* model = nullptr;
        if (!clingo_solve_handle_resume(handle) || !clingo_solve_handle_model(handle, &model))
            break;
        if (model == nullptr) break;
        ++models;
        if (!read_symbols) continue;
        for (const clingo_show_type_bitset_t show :
             {clingo_show_type_bitset_t{clingo_show_type_atoms},
              clingo_show_type_bitset_t{clingo_show_type_all | clingo_show_type_complement}}) {
            std::size_t count = 0;
            clingo_model_symbols_size(model, show, &count);
            symbols.resize(count);
            clingo_model_symbols(model, show, symbols.data(), count);
        }
    }
    clingo_solve_handle_close(handle);
    clingo_control_free(control);
    return models;
}

template <typename F>
double best_seconds(int repeat, F&& run) {
    double best = 1e300;
    for (int k = 0; k < repeat; ++k) {
        const auto start = std::chrono::steady_clock::now();
        run();
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        best = std::min(best, elapsed.count());
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    int repeat = 10;
    int causes = 3;
    std::string asp_path;
    std::string kelvo_path;
    for (int k = 1; k + 1 < argc; k += 2) {
        const std::string option = argv[k];
        if (option == "--repeat")
            repeat = std::max(1, std::atoi(argv[k + 1]));
        else if (option == "--causes")
            causes = std::max(0, std::atoi(argv[k + 1]));
        else if (option == "--write-asp")
            asp_path = argv[k + 1];
        else if (option == "--write-kelvo")
            kelvo_path = argv[k + 1];
    }

    const std::string kelvo_text = generate_program(causes);
    kelvo::Program program = kelvo::parse_program(kelvo_text);
    const std::string asp = kelvo::to_asp(program, kelvo::plan_encoding(program), 0);
    if (!kelvo_path.empty()) std::ofstream(kelvo_path) << kelvo_text;
    if (!asp_path.empty()) std::ofstream(asp_path) << asp;

    // The formula is released outside the timed section: only `solve` itself is measured.
    kelvo::Dnf formula;
    double solve_seconds = 1e300;
    for (int k = 0; k < repeat; ++k) {
        formula = {};
        const auto start = std::chrono::steady_clock::now();
        formula = kelvo::solve(asp, std::nullopt);
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        solve_seconds = std::min(solve_seconds, elapsed.count());
    }
    const std::size_t models = formula.terms.size();
    const std::size_t literals = formula.terms.empty() ? 0 : formula.terms.front().size();
    std::size_t bare_models = 0;
    const double bare_seconds =
        best_seconds(repeat, [&] { bare_models = bare_enumeration(asp, false); });
    const double symbols_seconds = best_seconds(repeat, [&] { bare_enumeration(asp, true); });
    if (bare_models != models) {
        std::fprintf(stderr, "model counts differ: %zu and %zu\n", models, bare_models);
        return 1;
    }

    // One `key value` per line, read by bench/solve_overhead.py.
    std::printf("models %zu\n", models);
    std::printf("literals_per_model %zu\n", literals);
    std::printf("solve_seconds %.6f\n", solve_seconds);
    std::printf("bare_c_seconds %.6f\n", bare_seconds);
    std::printf("symbols_c_seconds %.6f\n", symbols_seconds);
    std::printf("ratio_to_bare_c %.3f\n", solve_seconds / bare_seconds);
    return 0;
}
