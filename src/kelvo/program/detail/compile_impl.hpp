#pragma once
// Compilation of a Kelvo program into a running reactive circuit.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <unordered_map>
#include <unordered_set>

#include "kelvo/circuit/add_sum_product_dag.hpp"
#include "kelvo/core/validate.hpp"
#include "kelvo/language/asp.hpp"
#include "kelvo/language/compile_monitor.hpp"
#include "kelvo/language/factorized_target.hpp"
#include "kelvo/language/matching.hpp"
#include "kelvo/language/solve.hpp"
#include "kelvo/language/solver_errors.hpp"
#include "kelvo/program/detail/wiring_impl.hpp"
#include "kelvo/program/kelvo.hpp"

namespace kelvo {

namespace detail {
inline void print_out(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}
}  // namespace detail

template <class S>
std::unique_ptr<Kelvo<S>> Kelvo<S>::compile(std::string_view model_text, std::size_t value_size,
                                            bool verbose, std::optional<std::uint64_t> max_models,
                                            double update_threshold, CompileMode mode) {
    if constexpr (std::is_same_v<S, ProbGradient>) {
        if (value_size != 1)
            argument_error("value_size",
                           "ProbGradient does not support batching (value_size must be 1, got " +
                               std::to_string(value_size) + ")");
    }
    if constexpr (std::is_same_v<S, CriticalExplanation>) {
        if (value_size == 0 || value_size % 4 != 0)
            argument_error(
                "value_size",
                "CriticalExplanation's value_size must be 4 * n_cells (P, v, tag, w blocks), got " +
                    std::to_string(value_size));
    }
    if (value_size == 0)
        argument_error("value_size", "value_size needs to be positive integer greater than 0!");
    auto circuit = std::make_shared<Locked<ReactiveCircuit<S>>>(value_size);
    auto program = std::make_unique<Kelvo<S>>(circuit);
    Program parsed = parse_program(model_text);
    program->plan = plan_encoding(parsed);
    program->clauses = std::move(parsed.clauses);
    program->sources = std::move(parsed.sources);
    program->categorical_sources = std::move(parsed.categorical_sources);
    program->targets = std::move(parsed.targets);
    circuit->with([&](ReactiveCircuit<S>& c) {
        c.value_size = value_size;
        c.update_threshold = update_threshold;
    });

    program->setup_signals(value_size);
    if (verbose) {
        const std::size_t n = circuit->with([](ReactiveCircuit<S>& c) { return c.leaves.size(); });
        detail::print_out("Kelvo setup with " + std::to_string(n) + " source signals\n");
    }

    std::unordered_set<std::string> topics;
    for (const Target& t : program->targets)
        if (!topics.insert(t.channel).second)
            runtime_error("Target channel '" + t.channel + "' is declared twice");

    // A partial program is the model's own: a temporary view for the encoder.
    Program view{program->clauses, program->sources, program->categorical_sources,
                 program->targets};
    // A target that is itself a leaf (a source or a category) keeps its own leaf in its rows.
    std::unordered_set<std::string> leaf_atoms;
    for (const Source& s : program->sources)
        if (s.dtype == DataType::Probability || s.dtype == DataType::Boolean)
            leaf_atoms.insert(s.atom);
    for (const CategoricalSource& cs : program->categorical_sources)
        leaf_atoms.insert(cs.categories.begin(), cs.categories.end());
    std::vector<Dnf> formulas;
    formulas.reserve(program->targets.size());
    std::vector<std::optional<FactorizedTarget>> factorized(program->targets.size());
    for (std::size_t t = 0; t < program->targets.size(); ++t) {
        const Target& target = program->targets[t];
        poll_stop();
        if (CompileMonitor* monitor = current_monitor()) monitor->target = target.atom;
        std::vector<std::size_t> clause_of_line;
        const std::string asp = to_asp(view, program->plan, t, &clause_of_line);
        if (verbose)
            detail::print_out("Generated ASP program for target " + target.atom + ":\n" + asp +
                              "\n");
        PreparedTarget prepared;
        try {
            prepared = prepare_target(asp, target.atom, mode, max_models);
        } catch (const SolverRejected& rejected) {
            report_rejected(rejected, clause_of_line, view.clauses, verbose);
        }
        TargetReport& report = program->target_reports.emplace_back();
        report.atom = target.atom;
        report.channel = target.channel;
        report.factorized = prepared.factorized.has_value();
        report.reason = std::move(prepared.reason);
        if (!report.factorized) {
            report.models = static_cast<double>(prepared.models.terms.size());
            report.size = prepared.models.terms.size();
        }
        if (verbose)
            detail::print_out("Target atom " + target.atom + ": " +
                              (report.factorized ? "factorized, "
                                                 : "enumerated, " + std::to_string(report.size) +
                                                       (report.size == 1 ? " stable model, "
                                                                         : " stable models, ")) +
                              report.reason + "\n");
        if (!report.factorized) {
            if (!leaf_atoms.count(target.atom)) prepared.models.remove(target.atom);
            if (verbose)
                detail::print_out("Compiled Kelvo for target atom " + target.atom +
                                  " into formula over " + std::to_string(report.size) +
                                  " models\n");
        }
        formulas.push_back(std::move(prepared.models));  // a factorized target's orders its lifted leaves
        factorized[t] = std::move(prepared.factorized);
    }

    // Causes of probabilistic rules with variables get a leaf for every grounding the
    // models mention, in order of first appearance: cause predicate -> clause.
    std::unordered_map<std::string, std::size_t> lifted;
    for (std::size_t k = 0; k < program->clauses.size(); ++k)
        if (const auto& cause = program->plan.causes[k]; cause && cause->lifted)
            lifted.emplace(cause->name, k);
    if (!lifted.empty()) {
        std::unordered_set<std::string> handled;
        for (const Dnf& dnf : formulas)
            for (const auto& term : dnf.terms)
                for (const std::string& literal : term) {
                    const std::string_view name =
                        std::string_view(literal).substr(literal[0] == '-' ? 1 : 0);
                    const std::string_view predicate = predicate_of(name);
                    if (predicate.size() == name.size()) continue;
                    const auto found = lifted.find(std::string(predicate));
                    if (found == lifted.end() || !handled.emplace(name).second) continue;
                    const CausePlan& cause = *program->plan.causes[found->second];
                    const double p = *program->clauses[found->second].probability;
                    auto category = Category<S>::make(std::string(name), Vector(value_size, p));
                    for (const Leaf<S>& leaf : category.leaves)
                        program->manager.create_leaf(leaf.name, plain_value(leaf));
                    program->parameter_groups[cause.group].emplace_back(name);
                }
    }

    if constexpr (std::is_same_v<S, ProbGradient>) {
        circuit->with([](ReactiveCircuit<S>& c) {
            const std::size_t n = c.leaves.size();
            c.value_size = n + 1;
            for (std::size_t i = 0; i < n; ++i) {
                Vector v(n + 1, 0.0);
                double* d = v.mut();
                d[0] = c.leaves[i].value.empty() ? 0.0 : c.leaves[i].value[0];
                d[1 + c.leaves[i].index] = 1.0;
                c.leaves[i].value = std::move(v);
            }
        });
    }

    // Targets that share derived atoms share the nodes computing them.
    DagNodeTable shared_nodes;
    for (std::size_t t = 0; t < program->targets.size(); ++t) {
        std::unordered_map<std::string, std::uint32_t> index;
        circuit->with([&](ReactiveCircuit<S>& c) {
            for (std::size_t i = 0; i < c.leaves.size(); ++i)
                index[c.leaves[i].name] = static_cast<std::uint32_t>(i);
        });
        poll_stop();
        if (factorized[t]) {
            const Target& target = program->targets[t];
            if (CompileMonitor* monitor = current_monitor()) monitor->target = target.atom;
            const LiteralLeaves leaves = literal_leaves(
                *factorized[t], index, leaf_atoms.count(target.atom) ? "" : target.atom);
            const SumProductDag dag =
                kelvo::factorize(factorized[t]->cnf, leaves,
                                 [](std::size_t nodes) { compile_checkpoint("nodes", nodes); });
            TargetReport& report = program->target_reports[t];
            report.models = count_models(dag);
            report.size = dag.nodes.size();
            if (verbose)
                detail::print_out("Compiled Kelvo for target atom " + target.atom +
                                  " into a factorized circuit of " +
                                  std::to_string(dag.nodes.size()) + " nodes\n");
            circuit->with([&](ReactiveCircuit<S>& c) {
                add_sum_product_dag(c, dag, target.channel, &shared_nodes);
            });
            continue;
        }
        SumProduct rows;
        rows.reserve(formulas[t].terms.size());
        for (const auto& term : formulas[t].terms) {
            std::vector<std::uint32_t> row;
            for (const std::string& literal : term)
                if (auto it = index.find(literal); it != index.end()) row.push_back(it->second);
            rows.push_back(std::move(row));
        }
        circuit->with(
            [&](ReactiveCircuit<S>& c) { c.add_sum_product(rows, program->targets[t].channel); });
    }
    return program;
}

}  // namespace kelvo
