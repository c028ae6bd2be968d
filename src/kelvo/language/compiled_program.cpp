/*
 * Turns program text into a CompiledProgram in two passes over the targets. The first pass lays
 * out the input leaves, channel bindings and ground cause leaves. It then prepares each target,
 * recording its report and either enumerated models or a factorized formula. Only after every
 * target is prepared are the leaves of lifted causes added, because their groundings come from
 * those models. Then every leaf has an index, and the second pass turns each target into rows of
 * indices or a factorized DAG. A stop request is checked before each target in both passes.
 */
#include "kelvo/language/compiled_program.hpp"

#include <unordered_map>
#include <unordered_set>

#include "kelvo/core/errors.hpp"
#include "kelvo/language/asp.hpp"
#include "kelvo/language/compile_monitor.hpp"
#include "kelvo/language/factorized_target.hpp"
#include "kelvo/language/matching.hpp"
#include "kelvo/language/solver_errors.hpp"

namespace kelvo {

// Counts two for each CauseLeaves, for the cause and its complement, matching LeafList's
// numbering; one input and one cause give 3.
std::size_t CompiledProgram::leaf_count() const {
    std::size_t n = 0;
    for (const PlannedLeaf& leaf : leaves) n += std::holds_alternative<CauseLeaves>(leaf) ? 2 : 1;
    return n;
}

namespace {

// Collects the leaves in order and the indices they get.
class LeafList {
public:
    explicit LeafList(std::vector<PlannedLeaf>& leaves) : leaves_(leaves) {}

    // Returns the new leaf's index: its position, with every earlier cause counted twice.
    std::uint32_t input(std::string name, double value) {
        leaves_.push_back(InputLeaf{std::move(name), value});
        return next_++;
    }
    void cause(std::string name, double probability) {
        leaves_.push_back(CauseLeaves{std::move(name), probability});
        // The complement takes the index right after the cause, so leaf_index must number them in
        // this same order.
        next_ += 2;
    }
    std::size_t size() const { return next_; }

private:
    std::vector<PlannedLeaf>& leaves_;
    std::uint32_t next_ = 0;
};

// The leaves of every source, interval, category and ground cause, and the channels feeding
// them; the first parameter groups.
void plan_signals(CompiledProgram& out, LeafList& leaves) {
    const Program& program = out.program;
    for (const Source& source : program.sources) {
        switch (source.dtype) {
            case DataType::Probability:
            case DataType::Boolean: {
                // A probability or boolean source gets a leaf for its atom at 0 and a complement
                // leaf at 1, bound as a dual pair so that one message sets both.
                const std::uint32_t a = leaves.input(source.atom, 0.0);
                const std::uint32_t c = leaves.input("-" + source.atom, 1.0);
                out.bindings.push_back({source.channel, {a, c}, true});
                break;
            }
            case DataType::Number:
            case DataType::Density: {
                const auto intervals = out.plan.intervals.find(source.atom);
                // A numeric source whose atom has no planned intervals gets no leaves and no
                // binding.
                if (intervals == out.plan.intervals.end()) break;
                ChannelBinding binding{source.channel, {}, false};
                for (std::size_t i = 0; i < intervals->second.size(); ++i)
                    binding.leaves.push_back(leaves.input(intervals->second[i], i == 0 ? 1.0 : 0.0));
                out.bindings.push_back(std::move(binding));
                break;
            }
            case DataType::Categorical:
                fail("a categorical source among the typed sources");
        }
    }
    // Until its first message a categorical source is uniform over its categories: a
    // distribution, so that the targets that do not depend on it keep their values (with every
    // category at 0, every world that holds one of them would weigh 0).
    for (const CategoricalSource& cs : program.categorical_sources) {
        const double uniform =
            cs.categories.empty() ? 0.0 : 1.0 / static_cast<double>(cs.categories.size());
        ChannelBinding binding{cs.channel, {}, false};
        for (const std::string& category : cs.categories)
            binding.leaves.push_back(leaves.input(category, uniform));
        out.bindings.push_back(std::move(binding));
    }
    for (std::size_t k = 0; k < program.clauses.size(); ++k) {
        const std::optional<CausePlan>& cause = out.plan.causes[k];
        // Clauses without a cause are skipped. Lifted causes are skipped too, since their
        // groundings are known only once the models exist.
        if (!cause || cause->lifted) continue;
        leaves.cause(cause->name, *program.clauses[k].probability);
        out.parameter_groups[cause->group].push_back(cause->name);
    }
}

// Causes of probabilistic rules with variables get a leaf for every grounding the models
// mention, in order of first appearance.
void plan_lifted_causes(CompiledProgram& out, LeafList& leaves, const std::vector<Dnf>& models) {
    std::unordered_map<std::string, std::size_t> lifted;  // cause predicate -> clause
    for (std::size_t k = 0; k < out.program.clauses.size(); ++k)
        if (const auto& cause = out.plan.causes[k]; cause && cause->lifted)
            lifted.emplace(cause->name, k);
    if (lifted.empty()) return;
    std::unordered_set<std::string> handled;
    for (const Dnf& dnf : models)
        for (const auto& term : dnf.terms)
            for (const std::string& literal : term) {
                // Strips a leading '-' so that a grounding and its negation map to the same name.
                // The literal must not be empty.
                const std::string_view name =
                    std::string_view(literal).substr(literal[0] == '-' ? 1 : 0);
                const std::string_view predicate = predicate_of(name);
                // Only a name longer than its predicate can be a grounding of a lifted cause.
                if (predicate.size() == name.size()) continue;
                const auto found = lifted.find(std::string(predicate));
                // handled gives each grounding one leaf pair, even when several models or both
                // signs mention it. Groundings are ordered by target, then term, then literal.
                if (found == lifted.end() || !handled.emplace(name).second) continue;
                leaves.cause(std::string(name), *out.program.clauses[found->second].probability);
                out.parameter_groups[out.plan.causes[found->second]->group].emplace_back(name);
            }
}

// Leaf index by leaf name (the later leaf when two share a name).
std::unordered_map<std::string, std::uint32_t> leaf_index(const std::vector<PlannedLeaf>& leaves) {
    // Replays LeafList's numbering: one index per input, and the cause plus its complement for
    // each cause.
    std::unordered_map<std::string, std::uint32_t> index;
    std::uint32_t i = 0;
    for (const PlannedLeaf& leaf : leaves) {
        if (const auto* input = std::get_if<InputLeaf>(&leaf)) {
            index[input->name] = i++;
        } else {
            const auto& cause = std::get<CauseLeaves>(leaf);
            index[cause.name] = i++;
            index["-" + cause.name] = i++;
        }
    }
    return index;
}

std::string models_text(std::size_t n) {
    return std::to_string(n) + (n == 1 ? " stable model, " : " stable models, ");
}

}  // namespace

CompiledProgram compile_program(std::string_view text, const CompileOptions& options,
                                const CompileLog& log) {
    CompiledProgram out;
    out.program = parse_program(text);
    out.plan = plan_encoding(out.program);
    LeafList leaves(out.leaves);
    // Runs before any target is prepared, so source and ground cause leaves get the lowest
    // indices. leaves.size() below counts only these.
    plan_signals(out, leaves);
    if (log) log("Kelvo setup with " + std::to_string(leaves.size()) + " source signals\n");

    const Program& program = out.program;
    std::unordered_set<std::string> channels;
    // A repeated target channel is caught here, before any solving.
    for (const Target& t : program.targets)
        if (!channels.insert(t.channel).second)
            runtime_error("Target channel '" + t.channel + "' is declared twice");

    // A target that is itself a leaf (a source or a category) keeps its own leaf in its rows.
    std::unordered_set<std::string> leaf_atoms;
    // Only probability and boolean sources have a leaf named after their atom. Numeric sources
    // have interval leaves instead.
    for (const Source& s : program.sources)
        if (s.dtype == DataType::Probability || s.dtype == DataType::Boolean)
            leaf_atoms.insert(s.atom);
    for (const CategoricalSource& cs : program.categorical_sources)
        leaf_atoms.insert(cs.categories.begin(), cs.categories.end());

    // Every target's models (all of them, or a factorized target's first one, which orders
    // the leaves of lifted causes alike in both ways of compiling).
    std::vector<Dnf> models;
    models.reserve(program.targets.size());
    std::vector<std::optional<FactorizedTarget>> factorized(program.targets.size());
    for (std::size_t t = 0; t < program.targets.size(); ++t) {
        const Target& target = program.targets[t];
        poll_stop();
        // Sets the monitor's target so that progress lines name the target being prepared.
        if (CompileMonitor* monitor = current_monitor()) monitor->target = target.atom;
        std::vector<std::size_t> clause_of_line;
        // clause_of_line ties the generated ASP text back to the program's clauses, so that a
        // rejection can be reported against them.
        const std::string asp = to_asp(program, out.plan, t, &clause_of_line);
        if (log) log("Generated ASP program for target " + target.atom + ":\n" + asp + "\n");
        PreparedTarget prepared;
        try {
            prepared = prepare_target(asp, target.atom, options.mode, options.max_models);
        } catch (const SolverRejected& rejected) {
            report_rejected(rejected, clause_of_line, program.clauses, static_cast<bool>(log));
        }
        TargetReport& report = out.reports.emplace_back();
        report.atom = target.atom;
        report.channel = target.channel;
        // A factorized target's model count and size stay unset until its DAG is built in the
        // second pass.
        report.factorized = prepared.factorized.has_value();
        report.reason = std::move(prepared.reason);
        if (!report.factorized) {
            report.models = static_cast<double>(prepared.models.terms.size());
            report.size = prepared.models.terms.size();
        }
        if (log)
            log("Target atom " + target.atom + ": " +
                (report.factorized ? "factorized, " : "enumerated, " + models_text(report.size)) +
                report.reason + "\n");
        if (!report.factorized) {
            // The target atom is dropped from its models unless it is itself a leaf atom, whose
            // leaf its rows must keep.
            if (!leaf_atoms.count(target.atom)) prepared.models.remove(target.atom);
            if (log)
                log("Compiled Kelvo for target atom " + target.atom + " into formula over " +
                    std::to_string(report.size) + " models\n");
        }
        models.push_back(std::move(prepared.models));
        factorized[t] = std::move(prepared.factorized);
    }
    // Must follow the first pass, since the groundings come from its models. Their leaves
    // therefore come after all the others.
    plan_lifted_causes(out, leaves, models);

    // Built only once every leaf exists, lifted ones included.
    const std::unordered_map<std::string, std::uint32_t> index = leaf_index(out.leaves);
    for (std::size_t t = 0; t < program.targets.size(); ++t) {
        poll_stop();
        const Target& target = program.targets[t];
        if (factorized[t]) {
            if (CompileMonitor* monitor = current_monitor()) monitor->target = target.atom;
            const LiteralLeaves literals = literal_leaves(
                *factorized[t], index, leaf_atoms.count(target.atom) ? "" : target.atom);
            SumProductDag dag =
                factorize(factorized[t]->cnf, literals,
                          [](std::size_t nodes) { compile_checkpoint("nodes", nodes); });
            // Frees the CNF as soon as its DAG exists, so at most one target's formula is held at
            // a time.
            factorized[t].reset();
            TargetReport& report = out.reports[t];
            // For factorized targets, size is the DAG's node count rather than a model count.
            report.models = count_models(dag);
            report.size = dag.nodes.size();
            if (log)
                log("Compiled Kelvo for target atom " + target.atom +
                    " into a factorized circuit of " + std::to_string(dag.nodes.size()) +
                    " nodes\n");
            out.formulas.emplace_back(std::move(dag));
            continue;
        }
        std::vector<std::vector<std::uint32_t>> rows;
        rows.reserve(models[t].terms.size());
        for (const auto& term : models[t].terms) {
            std::vector<std::uint32_t> row;
            for (const std::string& literal : term)
                if (auto it = index.find(literal); it != index.end()) row.push_back(it->second);
            rows.push_back(std::move(row));
        }
        // Frees the model strings once converted. Both branches append one formula per target,
        // keeping formulas in target order.
        models[t] = Dnf{};
        out.formulas.emplace_back(std::move(rows));
    }
    return out;
}

}  // namespace kelvo
