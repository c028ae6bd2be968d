/*
 * Turns a parsed program and its encoding plan into the answer-set program text of one target.
 * to_asp writes the pieces in a fixed order: free choices for used Boolean and probability
 * sources, one interval choice per numeric source with the comparison atoms defined on those
 * intervals, one-of choices for categorical sources, rules linking variable comparisons to their
 * ground atoms, possible atoms when the plan has any, the clauses, and finally a constraint that
 * the target holds. Every line passes through Lines, whose `clause` field the writers set before
 * clause-derived lines and reset to kNoClause afterwards, so each line can be traced back to its
 * source clause.
 */
#include "kelvo/language/asp.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "kelvo/core/errors.hpp"
#include "kelvo/language/matching.hpp"

namespace kelvo {

namespace {

// Equal values count as close too, so that infinite thresholds merge and can be found.
bool close(double a, double b) { return a == b || std::abs(a - b) < kThresholdTolerance; }

// Removes every leading "not " (exactly that spelling, one space), so "not not a" gives "a".
std::string_view strip_not(std::string_view literal) {
    constexpr std::string_view prefix = "not ";
    while (literal.substr(0, prefix.size()) == prefix) literal.remove_prefix(prefix.size());
    return literal;
}

// Only these two types are cut into intervals by thresholds.
bool is_numeric(DataType type) { return type == DataType::Number || type == DataType::Density; }

// Collects lines; every line ends with a newline.
struct Lines {
    std::string text;
    // When null, no origins are recorded. Otherwise each write records the current value of
    // `clause`, so callers must set it before writing clause lines.
    std::vector<std::size_t>* origins = nullptr;  // per line: the clause it came from
    std::size_t clause = kNoClause;
    void write(std::string_view line) {
        text.append(line);
        text += '\n';
        if (origins) origins->push_back(clause);
    }
};

}  // namespace

// Example: entries with thresholds 30, 20 and 20 give [20, 30]. That is two cuts and three
// intervals.
std::vector<double> sorted_thresholds(const std::vector<ThresholdEntry>& entries) {
    std::vector<double> values;
    values.reserve(entries.size());
    for (const auto& entry : entries) values.push_back(entry.threshold);
    // NaN, which the grammar cannot produce, is ordered last to keep the order strict.
    std::stable_sort(values.begin(), values.end(),
                     [](double a, double b) { return a < b || (!std::isnan(a) && std::isnan(b)); });
    std::vector<double> kept;
    for (const double value : values)
        if (kept.empty() || !close(value, kept.back())) kept.push_back(value);
    return kept;
}

std::optional<ComparisonLiteral> ground_for(const ComparisonLiteral& literal,
                                            std::string_view ground_atom) {
    // A comparison without variables is already ground and gets nothing.
    if (!literal.has_variable) return std::nullopt;
    if (predicate_of(literal.atom) != predicate_of(ground_atom)) return std::nullopt;
    const auto pattern_args = args_of(literal.atom);
    const auto ground_args = args_of(ground_atom);
    // When either atom lacks an argument list, the matching predicate alone decides the fit.
    if (pattern_args && ground_args) {
        if (pattern_args->size() != ground_args->size()) return std::nullopt;
        for (std::size_t k = 0; k < pattern_args->size(); ++k) {
            const std::string& arg = (*pattern_args)[k];
            // An argument starting with an uppercase letter is a variable and fits any value; any
            // other argument must equal the ground one exactly. For example, temp(X) fits temp(a),
            // while temp(b) does not fit temp(a).
            if (!starts_with_uppercase(arg) && arg != (*ground_args)[k]) return std::nullopt;
        }
    }
    ComparisonLiteral ground;
    ground.atom = std::string(ground_atom);
    // The name is built from the ground atom, so each concrete atom gets its own comparison name.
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

namespace {

// `atom` with its predicate replaced by the predicate of its possible atoms.
std::string possible_atom(const EncodingPlan& plan, std::string_view atom) {
    const std::string_view predicate = predicate_of(atom);
    // The predicate must be in plan.possible; `at` throws std::out_of_range otherwise. The
    // argument text after the predicate is kept unchanged.
    return plan.possible.at(std::string(predicate)) + std::string(atom.substr(predicate.size()));
}

// Possible atoms: what could hold in some world. Every choice could; a rule's head could when
// its positive body could and its certain negated body does not hold. Guards of lifted causes
// bind their variables with them.
void write_possible_atoms(const Program& program, const EncodingPlan& plan, Lines& lines) {
    std::unordered_set<std::string> written;
    // The same possible atom can come from several sources or clauses, so duplicate lines are
    // dropped.
    auto write = [&](std::string line) {
        if (written.insert(line).second) lines.write(line);
    };
    for (const Source& source : program.sources)
        if (source.dtype == DataType::Probability || source.dtype == DataType::Boolean)
            write(possible_atom(plan, source.atom) + ".");
    for (const CategoricalSource& categorical : program.categorical_sources)
        for (const std::string& category : categorical.categories)
            write(possible_atom(plan, category) + ".");
    for (const Source& source : program.sources) {
        const auto found = plan.thresholds.find(source.atom);
        if (found == plan.thresholds.end()) continue;
        for (const ThresholdEntry& entry : found->second)
            write(possible_atom(plan, entry.name) + ".");
    }
    for (const Clause& clause : program.clauses)
        for (const ComparisonLiteral& literal : clause.comparisons) {
            if (!literal.has_variable) continue;
            for (const Source& source : program.sources) {
                if (!is_numeric(source.dtype)) continue;
                const auto args = args_of(source.atom);
                if (!args || !ground_for(literal, source.atom)) continue;
                // The possible atom takes the literal's own predicate together with the numeric
                // source's arguments, mirroring the link rules that to_asp writes.
                const std::string line =
                    possible_atom(plan, predicate_of(literal.name)) + "(" + join(*args, ",") + ").";
                write(line);
            }
        }
    for (std::size_t k = 0; k < program.clauses.size(); ++k) {
        const Clause& clause = program.clauses[k];
        // Only clauses whose head predicate is uncertain need a possible-atom rule.
        if (!plan.uncertain.count(std::string(predicate_of(clause.atom)))) continue;
        lines.clause = k;
        std::vector<std::string> body;
        for (const std::string& literal : clause.body) {
            const std::string_view atom = literal_atom(literal);
            // Certain literals are kept as written, including negated ones. Uncertain positive
            // literals become possible atoms, and uncertain negated literals are dropped, because
            // they might fail in some world and so cannot block the head.
            if (!plan.uncertain.count(std::string(predicate_of(atom))))
                body.push_back(literal);
            else if (!is_negated(literal))
                body.push_back(possible_atom(plan, atom));
        }
        std::string line = possible_atom(plan, clause.atom);
        if (!body.empty()) line += " :- " + join(body, ", ");
        write(line + ".");
    }
    lines.clause = kNoClause;
}

}  // namespace

std::string to_asp(const Program& program, const EncodingPlan& plan, std::size_t target_index,
                   std::vector<std::size_t>* clause_of_line) {
    if (target_index >= program.targets.size())
        fail("Target index " + std::to_string(target_index) + " out of range for " +
             std::to_string(program.targets.size()) + " targets");
    Lines out;
    out.origins = clause_of_line;
    // Cleared so that entry i describes line i of this call's output.
    if (clause_of_line) clause_of_line->clear();

    // Which atoms the clause bodies use, and which predicates they use with variables. A
    // target's own atom counts as used: a target that is a source is a choice.
    std::unordered_set<std::string_view> used_atoms;
    std::unordered_set<std::string_view> used_predicates;
    for (const auto& clause : program.clauses) {
        for (const auto& literal : clause.body) {
            // A negated literal still marks its atom as used.
            const std::string_view stripped = strip_not(literal);
            used_atoms.insert(stripped);
            if (has_variable_arg(stripped)) used_predicates.insert(predicate_of(stripped));
        }
    }
    for (const auto& target : program.targets) used_atoms.insert(target.atom);

    // Sources: a free choice for each used Boolean or probability, one interval for each
    // numeric source with comparisons, and the comparison atoms in terms of the intervals.
    for (const auto& source : program.sources) {
        switch (source.dtype) {
            case DataType::Probability:
            case DataType::Boolean:
                // An unused Boolean or probability source gets no choice rule, unless a variable
                // literal uses its predicate.
                if (used_atoms.count(source.atom) ||
                    used_predicates.count(predicate_of(source.atom)))
                    out.write("{" + source.atom + "}.");
                break;
            case DataType::Number:
            case DataType::Density: {
                const auto found = plan.thresholds.find(source.atom);
                // A numeric source that no comparison mentions writes nothing.
                if (found == plan.thresholds.end() || found->second.empty()) break;
                const auto& entries = found->second;
                const std::vector<double> thresholds = sorted_thresholds(entries);
                const std::size_t cuts = thresholds.size();
                const std::vector<std::string>& intervals = plan.intervals.at(source.atom);
                out.write("1 { " + join(intervals, " ; ") + " } 1.");
                for (const auto& entry : entries) {
                    const auto position =
                        std::find_if(thresholds.begin(), thresholds.end(),
                                     [&](double value) { return close(value, entry.threshold); });
                    if (position == thresholds.end()) fail("threshold not in registry");
                    const auto j = static_cast<std::size_t>(position - thresholds.begin());
                    // With thresholds [20, 30] (cuts = 2, intervals 0..2), a "greater" entry at 20
                    // (j = 0) holds in intervals 1 and 2, and a non-greater entry at 20 holds in
                    // interval 0 only. This requires plan.intervals to hold cuts + 1 names.
                    const std::size_t first = entry.greater ? j + 1 : 0;
                    const std::size_t last = entry.greater ? cuts : j;
                    for (std::size_t k = first; k <= last; ++k)
                        out.write(entry.name + " :- " + intervals[k] + ".");
                }
                break;
            }
            case DataType::Categorical:
                fail("a categorical source among the typed sources");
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
            const std::string_view predicate = predicate_of(literal.name);
            for (const auto& source : program.sources) {
                if (!is_numeric(source.dtype)) continue;
                const auto ground = ground_for(literal, source.atom);
                const auto args = args_of(source.atom);
                if (!ground || !args) continue;
                const std::string* name =
                    plan.comparison_name(source.atom, ground->op, ground->threshold);
                // The plan must have registered every grounded comparison; a missing name means
                // the plan does not belong to this program.
                if (!name) fail("comparison not in registry");
                std::string line =
                    std::string(predicate) + "(" + join(*args, ", ") + ") :- " + *name + ".";
                // Several clauses can share one comparison, so each linking rule is written once.
                if (linked.insert(line).second) out.write(line);
            }
        }
    }

    if (!plan.possible.empty()) write_possible_atoms(program, plan, out);

    // Clauses; a probabilistic clause holds through its own independent cause atom.
    for (std::size_t k = 0; k < program.clauses.size(); ++k) {
        const Clause& clause = program.clauses[k];
        out.clause = k;
        const std::optional<CausePlan>& cause =
            k < plan.causes.size() ? plan.causes[k] : std::nullopt;
        if (!clause.probability) {
            std::string rule = clause_to_asp(clause);
            // clause_to_asp ends with a newline and Lines.write adds its own, so one is removed
            // here.
            rule.pop_back();  // the newline
            out.write(rule);
            continue;
        }
        if (!cause) fail("a probabilistic clause without a planned cause");
        std::string atom = cause->name;
        // A lifted cause takes the head's arguments, so each grounding of the head gets its own
        // independent cause atom. For example, a head alarm(H) with cause name c gives c(H).
        if (cause->lifted) {
            const auto args = args_of(clause.atom);
            atom += "(" + (args ? join(*args, ", ") : "") + ")";
        }
        // A guard binds the variables of a lifted cause, so the choice rule is written with the
        // guard as its body.
        if (cause->guard.empty())
            out.write("{" + atom + "}.");
        else
            out.write("{" + atom + "} :- " + join(cause->guard, ", ") + ".");
        // The clause holds only where its cause atom and all of its original body literals hold.
        std::string rule = clause.atom + " :- " + atom;
        for (const auto& literal : clause.body) rule += ", " + literal;
        out.write(rule + ".");
    }

    // Only models in which the target holds.
    out.clause = kNoClause;
    // This constraint discards every model in which the target does not hold. It belongs to no
    // clause.
    out.write(":- not " + program.targets[target_index].atom + ".");
    return std::move(out.text);
}

}  // namespace kelvo
