#pragma once
// Building a running reactive circuit of one semiring from a program compiled into plain data
// (language/compiled_program.hpp).
#include <cstdio>
#include <string>
#include <type_traits>

#include "kelvo/circuit/add_sum_product_dag.hpp"
#include "kelvo/core/validate.hpp"
#include "kelvo/language/compile_monitor.hpp"
#include "kelvo/language/compiled_program.hpp"
#include "kelvo/program/detail/wiring_impl.hpp"
#include "kelvo/program/kelvo.hpp"

namespace kelvo {

namespace detail {
inline void print_out(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

// The value sizes a semiring's circuits take (its own rule, and at least 1); an ArgumentError
// naming `value_size` otherwise.
template <class S>
void require_value_size(std::size_t value_size) {
    if (const std::optional<std::string> refusal = S::value_size_refusal(value_size))
        argument_error("value_size", *refusal);
    if (value_size == 0)
        argument_error("value_size", "value_size needs to be positive integer greater than 0!");
}

// ProbGradient values carry the derivative by every leaf: each leaf starts as its value
// followed by the one-hot derivative by itself.
template <class S>
void seed_leaf_derivatives(ReactiveCircuit<S>& c) {
    if constexpr (std::is_same_v<S, ProbGradient>) {
        const std::size_t n = c.leaves.size();
        c.value_size = n + 1;
        for (std::size_t i = 0; i < n; ++i) {
            Vector v(n + 1, 0.0);
            double* d = v.mut();
            d[0] = c.leaves[i].value.empty() ? 0.0 : c.leaves[i].value[0];
            d[1 + c.leaves[i].index] = 1.0;
            c.leaves[i].value = std::move(v);
        }
    }
}
}  // namespace detail

template <class S>
std::unique_ptr<Kelvo<S>> Kelvo<S>::compile(std::string_view model_text, std::size_t value_size,
                                            bool verbose, std::optional<std::uint64_t> max_models,
                                            double update_threshold, CompileMode mode) {
    detail::require_value_size<S>(value_size);
    CompiledProgram compiled = compile_program(
        model_text, CompileOptions{mode, max_models},
        verbose ? CompileLog(detail::print_out) : CompileLog());

    auto circuit = std::make_shared<Locked<ReactiveCircuit<S>>>(value_size);
    auto program = std::make_unique<Kelvo<S>>(circuit);
    circuit->with([&](ReactiveCircuit<S>& c) {
        c.value_size = value_size;
        c.update_threshold = update_threshold;
    });
    program->create_leaves(compiled, value_size);
    circuit->with([](ReactiveCircuit<S>& c) { detail::seed_leaf_derivatives(c); });

    // Targets that share derived atoms share the nodes computing them.
    DagNodeTable shared_nodes;
    for (std::size_t t = 0; t < compiled.formulas.size(); ++t) {
        poll_stop();
        const std::string& channel = compiled.program.targets[t].channel;
        circuit->with([&](ReactiveCircuit<S>& c) {
            if (const auto* dag = std::get_if<SumProductDag>(&compiled.formulas[t]))
                add_sum_product_dag(c, *dag, channel, &shared_nodes);
            else
                c.add_sum_product(std::get<SumProduct>(compiled.formulas[t]), channel);
        });
        compiled.formulas[t] = SumProduct{};
    }
    program->clauses = std::move(compiled.program.clauses);
    program->sources = std::move(compiled.program.sources);
    program->categorical_sources = std::move(compiled.program.categorical_sources);
    program->targets = std::move(compiled.program.targets);
    program->plan = std::move(compiled.plan);
    program->parameter_groups = std::move(compiled.parameter_groups);
    program->target_reports = std::move(compiled.reports);
    program->value_size = value_size;
    return program;
}

}  // namespace kelvo
