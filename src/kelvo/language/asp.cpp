#include "kelvo/language/asp.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "kelvo/circuit/errors.hpp"
#include "kelvo/language/matching.hpp"

namespace kelvo {

namespace {

// Equal values count as close too, so that infinite thresholds merge and can be found.
bool close(double a, double b) { return a == b || std::abs(a - b) < threshold_tolerance; }

std::string_view strip_not(std::string_view literal) {
    constexpr std::string_view prefix = "not ";
    while (literal.substr(0, prefix.size()) == prefix) literal.remove_prefix(prefix.size());
    return literal;
}

bool is_numeric(DataType type) { return type == DataType::Number || type == DataType::Density; }

// Collects lines; every line ends with a newline.
struct Lines {
    std::string text;
    void write(std::string_view line) {
        text.append(line);
        text += '\n';
    }
};

}  // namespace

std::vector<double> sorted_thresholds(const std::vector<ThresholdEntry>& entries) {
    std::vector<double> values;
    values.reserve(entries.size());
    for (const auto& entry : entries) values.push_back(entry.threshold);
    // NaN, which the grammar cannot produce, is ordered last to keep the order strict.
    std::stable_sort(values.begin(), values.end(), [](double a, double b) {
        return a < b || (!std::isnan(a) && std::isnan(b));
    });
    std::vector<double> kept;
    for (const double value : values)
        if (kept.empty() || !close(value, kept.back())) kept.push_back(value);
    return kept;
}

std::optional<ComparisonLiteral> ground_for(const ComparisonLiteral& literal,
                                            std::string_view ground_atom) {
    if (!literal.has_variable) return std::nullopt;
    if (predicate_of(literal.atom) != predicate_of(ground_atom)) return std::nullopt;
    const auto pattern_args = args_of(literal.atom);
    const auto ground_args = args_of(ground_atom);
    if (pattern_args && ground_args) {
        if (pattern_args->size() != ground_args->size()) return std::nullopt;
        for (std::size_t k = 0; k < pattern_args->size(); ++k) {
            const std::string& arg = (*pattern_args)[k];
            if (!starts_with_uppercase(arg) && arg != (*ground_args)[k]) return std::nullopt;
        }
    }
    ComparisonLiteral ground;
    ground.atom = std::string(ground_atom);
    ground.name = canonical_comparison_name(ground_atom, literal.op, literal.threshold);
    ground.threshold = literal.threshold;
    ground.op = literal.op;
    ground.has_variable = false;
    return ground;
}

std::string cause_atom_name(std::string_view atom, std::size_t index) {
    return identifier_form(atom) + "_cause_" + std::to_string(index);
}

std::string cause_atom_base_name(std::string_view atom, std::size_t index) {
    return identifier_form(predicate_of(atom)) + "_cause_" + std::to_string(index);
}

std::string interval_atom_name(std::string_view atom, std::size_t index) {
    return "u_" + identifier_form(atom) + "_" + std::to_string(index);
}

std::string clause_to_asp(const Clause& clause) {
    std::string out = clause.atom;
    if (!clause.body.empty()) out += " :- " + join(clause.body, ", ");
    out += ".\n";
    return out;
}

std::string to_asp(const Program& program, const ThresholdRegistry& registry,
                   std::size_t target_index) {
    if (target_index >= program.targets.size())
        fail("Target index " + std::to_string(target_index) + " out of range for " +
             std::to_string(program.targets.size()) + " targets");
    Lines out;

    // Which atoms the clause bodies use, and which predicates they use with variables.
    std::unordered_set<std::string_view> used_atoms;
    std::unordered_set<std::string_view> used_predicates;
    for (const auto& clause : program.clauses) {
        for (const auto& literal : clause.body) {
            const std::string_view stripped = strip_not(literal);
            used_atoms.insert(stripped);
            if (has_variable_arg(stripped)) used_predicates.insert(predicate_of(stripped));
        }
    }

    // Sources: a free choice for each used Boolean or probability, one interval for each
    // numeric source with comparisons, and the comparison atoms in terms of the intervals.
    for (const auto& source : program.sources) {
        switch (source.dtype) {
            case DataType::Probability:
            case DataType::Boolean:
                if (used_atoms.count(source.atom) || used_predicates.count(predicate_of(source.atom)))
                    out.write("{" + source.atom + "}.");
                break;
            case DataType::Number:
            case DataType::Density: {
                const auto found = registry.find(source.atom);
                if (found == registry.end() || found->second.empty()) break;
                const auto& entries = found->second;
                const std::vector<double> thresholds = sorted_thresholds(entries);
                const std::size_t cuts = thresholds.size();
                std::vector<std::string> intervals;
                for (std::size_t k = 0; k <= cuts; ++k)
                    intervals.push_back(interval_atom_name(source.atom, k));
                out.write("1 { " + join(intervals, " ; ") + " } 1.");
                for (const auto& entry : entries) {
                    const auto position =
                        std::find_if(thresholds.begin(), thresholds.end(),
                                     [&](double value) { return close(value, entry.threshold); });
                    if (position == thresholds.end()) fail("threshold not in registry");
                    const auto j = static_cast<std::size_t>(position - thresholds.begin());
                    const std::size_t first = entry.greater ? j + 1 : 0;
                    const std::size_t last = entry.greater ? cuts : j;
                    for (std::size_t k = first; k <= last; ++k)
                        out.write(entry.name + " :- " + intervals[k] + ".");
                }
                break;
            }
            case DataType::Categorical:
                fail("internal error: entered unreachable code");
        }
    }

    // Categorical sources: exactly one category holds.
    for (const auto& categorical : program.categorical_sources)
        out.write("1 { " + join(categorical.categories, " ; ") + " } 1.");

    // Comparisons with variables: their body predicate holds where the ground comparison
    // atom of a matching numeric source holds.
    std::unordered_set<std::string> linked;
    for (const auto& clause : program.clauses) {
        for (const auto& literal : clause.comparisons) {
            if (!literal.has_variable) continue;
            const std::string predicate = parameterized_comparison_predicate(
                predicate_of(literal.atom), literal.op, literal.threshold);
            for (const auto& source : program.sources) {
                if (!is_numeric(source.dtype)) continue;
                const auto ground = ground_for(literal, source.atom);
                const auto args = args_of(source.atom);
                if (!ground || !args) continue;
                std::string line = predicate + "(" + join(*args, ", ") + ") :- " + ground->name + ".";
                if (linked.insert(line).second) out.write(line);
            }
        }
    }

    // Clauses; a probabilistic clause holds through its own independent cause atom.
    std::unordered_set<std::string_view> source_predicates;
    for (const auto& source : program.sources) source_predicates.insert(predicate_of(source.atom));
    std::unordered_map<std::string_view, std::size_t> cause_counts;
    for (const auto& clause : program.clauses) {
        if (!clause.probability) {
            out.text += clause_to_asp(clause);
            continue;
        }
        const std::size_t index = cause_counts[clause.atom]++;
        std::string rule;
        if (!has_variable_arg(clause.atom)) {
            const std::string cause = cause_atom_name(clause.atom, index);
            out.write("{" + cause + "}.");
            rule = clause.atom + " :- " + cause;
        } else {
            const auto args = args_of(clause.atom);
            const std::string cause =
                cause_atom_base_name(clause.atom, index) + "(" + (args ? join(*args, ", ") : "") + ")";
            // The cause's variables are bound by the body literals that are neither signals
            // nor comparisons, which are free choices of their own.
            std::vector<std::string> binding;
            for (const auto& literal : clause.body) {
                const std::string_view stripped = strip_not(literal);
                if (source_predicates.count(predicate_of(stripped))) continue;
                if (stripped.substr(0, 6) == "kelvo_") continue;
                binding.push_back(literal);
            }
            if (binding.empty())
                out.write("{" + cause + "}.");
            else
                out.write("{" + cause + "} :- " + join(binding, ", ") + ".");
            rule = clause.atom + " :- " + cause;
        }
        for (const auto& literal : clause.body) rule += ", " + literal;
        out.write(rule + ".");
    }

    // Only models in which the target holds.
    out.write(":- not " + program.targets[target_index].atom + ".");
    return std::move(out.text);
}

}  // namespace kelvo
