/*
 * Builds the EncodingPlan of a program in fixed steps: gather every user predicate, rename each
 * clause's comparisons to claimed names, collect the comparisons that apply to each numeric source
 * and name its intervals, find the predicates that depend on a choice, then plan one cause per
 * probabilistic clause. One NameClaims object runs through all steps, so a key claimed twice gets
 * the same name and no name serves two keys. The order is needed: thresholds read the renamed
 * comparisons, uncertainty reads the thresholds, and cause guards read the uncertain set.
 */
#include "kelvo/language/plan.hpp"

#include <algorithm>
#include <map>

#include "kelvo/language/asp.hpp"
#include "kelvo/language/matching.hpp"

namespace kelvo {

// Drops a leading `not` and the white space after it, so `not p(X)` gives `p(X)`; other literals
// come back unchanged.
std::string_view literal_atom(std::string_view literal) {
    if (!is_negated(literal)) return literal;
    return trim(literal.substr(3));
}

// The byte after `not` must be white space on its own, so `nothing`, `not(x)` and a bare `not` are
// not negated.
bool is_negated(std::string_view literal) {
    return literal.size() > 3 && literal.substr(0, 3) == "not" &&
           trim(literal.substr(3, 1)).empty();
}

namespace {

// Density counts as numeric, so density sources get thresholds and intervals too.
bool is_numeric(DataType type) { return type == DataType::Number || type == DataType::Density; }

// Generated names, each claimed for one entity: the wanted name when it is free, otherwise
// the wanted name with the first free suffix `_2`, `_3`, ... Names are compared as
// predicates, so a generated name never meets a user's predicate of any arity.
class NameClaims {
public:
    // Starting with the user's predicates as taken means no claim can return one of them.
    explicit NameClaims(std::unordered_set<std::string> user_predicates)
        : taken_(std::move(user_predicates)) {}

    // A repeated entity key returns its first name unchanged. Otherwise suffixes are tried from 2
    // upward: with `temp_gt_30` taken, the claim gives `temp_gt_30_2`. The returned reference
    // stays valid because unordered_map never moves its elements.
    const std::string& claim(const std::string& entity, const std::string& wanted) {
        if (auto found = by_entity_.find(entity); found != by_entity_.end()) return found->second;
        std::string name = wanted;
        for (std::size_t n = 2; taken_.count(name); ++n) name = wanted + "_" + std::to_string(n);
        taken_.insert(name);
        return by_entity_.emplace(entity, std::move(name)).first->second;
    }

private:
    std::unordered_set<std::string> taken_;
    std::unordered_map<std::string, std::string> by_entity_;
};

// The unit-separator byte keeps the fields apart, and number_text makes thresholds that print
// alike one key. Callers prefix `v`, `u`, `c` or `d` to keep their kinds of keys apart.
std::string comparison_key(std::string_view atom, char op, double threshold) {
    return std::string(atom) + '\x1f' + op + '\x1f' + number_text(threshold);
}

// True when the literal stands for one of the clause's own comparisons.
bool is_comparison_literal(const Clause& clause, std::string_view literal) {
    const std::string_view atom = literal_atom(literal);
    return std::any_of(clause.comparisons.begin(), clause.comparisons.end(),
                       [&](const ComparisonLiteral& c) { return c.name == atom; });
}

// Comparison literals are skipped because their names are generated; counting them would take the
// very names name_comparisons then wants to claim.
std::unordered_set<std::string> user_predicates(const Program& program) {
    std::unordered_set<std::string> out;
    auto add = [&](std::string_view atom) { out.emplace(predicate_of(atom)); };
    for (const Clause& clause : program.clauses) {
        add(clause.atom);
        for (const std::string& literal : clause.body)
            if (!is_comparison_literal(clause, literal)) add(literal_atom(literal));
        for (const ComparisonLiteral& c : clause.comparisons) add(c.atom);
    }
    for (const Source& s : program.sources) add(s.atom);
    for (const CategoricalSource& cs : program.categorical_sources)
        for (const std::string& c : cs.categories) add(c);
    for (const Target& t : program.targets) add(t.atom);
    return out;
}

// Renames the comparisons of every clause to claimed names, in their body literals too. Each
// comparison stands in the body as one literal, in the order the comparisons were written.
void name_comparisons(Program& program, NameClaims& names) {
    // A comparison with variables is claimed per predicate, operator and threshold, so all clauses
    // sharing these share one predicate. The new predicate replaces the old name's predicate and
    // keeps whatever argument text followed it.
    for (Clause& clause : program.clauses) {
        std::vector<std::string> old_names;
        for (ComparisonLiteral& literal : clause.comparisons) {
            old_names.push_back(literal.name);
            if (literal.has_variable) {
                const std::string_view predicate = predicate_of(literal.atom);
                const std::string& renamed = names.claim(
                    "v" + comparison_key(predicate, literal.op, literal.threshold),
                    parameterized_comparison_predicate(predicate, literal.op, literal.threshold));
                literal.name = renamed + literal.name.substr(predicate_of(literal.name).size());
            } else {
                literal.name = names.claim(
                    comparison_key(literal.atom, literal.op, literal.threshold),
                    canonical_comparison_name(literal.atom, literal.op, literal.threshold));
            }
        }
        // Body literals are matched to the old names strictly in order. Only the tail holding the
        // old name is replaced, so a leading `not ` survives, and literals that are not the next
        // comparison are left alone.
        std::size_t next = 0;
        for (std::string& body : clause.body) {
            if (next == old_names.size()) break;
            if (literal_atom(body) != old_names[next]) continue;
            body = body.substr(0, body.size() - old_names[next].size()) +
                   clause.comparisons[next].name;
            ++next;
        }
    }
}

// Direct comparisons are keyed by their full atom. Those with variables are keyed by predicate and
// reach a source only when ground_for yields a grounding for it.
void plan_thresholds(const Program& program, NameClaims& names, EncodingPlan& plan) {
    // Comparisons without variables by their atom, with variables by their predicate.
    std::unordered_map<std::string, std::vector<const ComparisonLiteral*>> by_atom, by_predicate;
    for (const Clause& clause : program.clauses)
        for (const ComparisonLiteral& c : clause.comparisons) {
            if (c.has_variable)
                by_predicate[std::string(predicate_of(c.atom))].push_back(&c);
            else
                by_atom[c.atom].push_back(&c);
        }
    for (const Source& source : program.sources) {
        if (!is_numeric(source.dtype)) continue;
        std::vector<ThresholdEntry> entries;
        std::unordered_set<std::string> seen;
        // `seen` keeps each name once in the entries, while comparison_names records every (atom,
        // op, threshold) key, duplicates included.
        auto gather = [&](double threshold, char op, const std::string& name) {
            if (seen.insert(name).second) entries.push_back({threshold, op == '>', name});
            plan.comparison_names.emplace(comparison_key(source.atom, op, threshold), name);
        };
        if (auto it = by_atom.find(source.atom); it != by_atom.end())
            for (const ComparisonLiteral* c : it->second) gather(c->threshold, c->op, c->name);
        // A grounded comparison is claimed under the same key that name_comparisons used for a
        // ground comparison on that atom, so both end up with one name and a single entry.
        if (auto it = by_predicate.find(std::string(predicate_of(source.atom)));
            it != by_predicate.end())
            for (const ComparisonLiteral* c : it->second)
                if (auto g = ground_for(*c, source.atom))
                    gather(g->threshold, g->op,
                           names.claim(comparison_key(source.atom, g->op, g->threshold), g->name));
        // The cut points split the values into one more interval than there are cuts, so two cuts
        // give three interval atoms, numbered from below.
        if (!entries.empty()) {
            std::vector<std::string>& intervals = plan.intervals[source.atom];
            const std::size_t cuts = sorted_thresholds(entries).size();
            for (std::size_t k = 0; k <= cuts; ++k)
                intervals.push_back(names.claim("u" + source.atom + '\x1f' + std::to_string(k),
                                                interval_atom_name(source.atom, k)));
        }
        // Assigned even when empty, so every numeric source has a list in the registry.
        plan.thresholds[source.atom] = std::move(entries);
    }
}

// Seeds the set with the directly uncertain predicates, then adds any head with an uncertain body
// literal, negated ones included. Passes repeat until one adds nothing, so a chain such as `a :-
// b.` before `b :- temp_gt_30.` settles on the second pass.
std::unordered_set<std::string> uncertain_predicates(const Program& program,
                                                     const EncodingPlan& plan) {
    std::unordered_set<std::string> out;
    auto add = [&](std::string_view atom) { return out.emplace(predicate_of(atom)).second; };
    for (const Source& s : program.sources) add(s.atom);
    for (const CategoricalSource& cs : program.categorical_sources)
        for (const std::string& c : cs.categories) add(c);
    for (const auto& [atom, entries] : plan.thresholds)
        for (const ThresholdEntry& e : entries) add(e.name);
    for (const Clause& clause : program.clauses) {
        for (const ComparisonLiteral& c : clause.comparisons) add(c.name);
        if (clause.probability) add(clause.atom);
    }
    for (bool grown = true; grown;) {
        grown = false;
        for (const Clause& clause : program.clauses) {
            if (out.count(std::string(predicate_of(clause.atom)))) continue;
            for (const std::string& literal : clause.body)
                if (out.count(std::string(predicate_of(literal_atom(literal))))) {
                    grown |= add(clause.atom);
                    break;
                }
        }
    }
    return out;
}

// Arguments starting with an uppercase letter are variables; an atom without arguments counts as a
// variable itself when it starts with one.
void collect_variables(std::string_view atom, std::unordered_set<std::string>& out) {
    if (const auto args = args_of(atom)) {
        for (const std::string& arg : *args)
            if (starts_with_uppercase(arg)) out.insert(arg);
    } else if (starts_with_uppercase(atom)) {
        out.emplace(atom);
    }
}

// The choice rule body of a lifted cause (see CausePlan::guard).
std::vector<std::string> cause_guard(const Clause& clause, EncodingPlan& plan, NameClaims& names) {
    // Head variables and those in certain negated literals must be bound by certain positive
    // literals. If they are, the guard is just the certain literals. If not, each positive
    // uncertain literal is replaced by its possible version, and negated uncertain literals are
    // dropped. For example, `alarm(X) :- hot(X)` with `hot` uncertain gives the guard
    // `kelvo_possible_hot(X)`.
    auto certain = [&](std::string_view literal) {
        return !plan.uncertain.count(std::string(predicate_of(literal_atom(literal))));
    };
    std::unordered_set<std::string> bound, needed;
    collect_variables(clause.atom, needed);
    for (const std::string& literal : clause.body) {
        if (!certain(literal)) continue;
        collect_variables(literal_atom(literal), is_negated(literal) ? needed : bound);
    }
    const bool enough = std::all_of(needed.begin(), needed.end(),
                                    [&](const std::string& v) { return bound.count(v) > 0; });
    std::vector<std::string> guard;
    for (const std::string& literal : clause.body) {
        if (certain(literal)) {
            guard.push_back(literal);
        } else if (!enough && !is_negated(literal)) {
            const std::string predicate(predicate_of(literal));
            const std::string& possible =
                names.claim("d" + predicate, "kelvo_possible_" + identifier_form(predicate));
            plan.possible.emplace(predicate, possible);
            guard.push_back(possible + literal.substr(predicate.size()));
        }
    }
    return guard;
}

// Ground and lifted heads keep separate counters, so the index restarts per head text or per
// predicate. Two lifted rules `alarm(X)` and `alarm(Y)` give groups `alarm#0` and `alarm#1`.
void plan_causes(const Program& program, NameClaims& names, EncodingPlan& plan) {
    // Ground heads count earlier clauses with the same head text; heads with variables count
    // earlier ones with the same predicate, so that rules differing only in variable names
    // keep causes of their own.
    std::map<std::string, std::size_t> ground_counts, lifted_counts;
    // Sized to the clause count so index k matches clause k; clauses without a probability keep an
    // empty entry.
    plan.causes.resize(program.clauses.size());
    for (std::size_t k = 0; k < program.clauses.size(); ++k) {
        const Clause& clause = program.clauses[k];
        if (!clause.probability) continue;
        CausePlan cause;
        cause.lifted = has_variable_arg(clause.atom);
        const std::size_t i = cause.lifted ? lifted_counts[std::string(predicate_of(clause.atom))]++
                                           : ground_counts[clause.atom]++;
        const std::string wanted =
            cause.lifted ? cause_atom_base_name(clause.atom, i) : cause_atom_name(clause.atom, i);
        // The cause name is claimed per clause index, so each clause gets a name of its own even
        // when the wanted names match.
        cause.name = names.claim("c" + std::to_string(k), wanted);
        cause.group = std::string(predicate_of(clause.atom)) + "#" + std::to_string(i);
        if (cause.lifted) cause.guard = cause_guard(clause, plan, names);
        plan.causes[k] = std::move(cause);
    }
}

}  // namespace

// Looks up by the same key plan_thresholds stored; the pointer refers into the map and holds only
// while the plan is not changed.
const std::string* EncodingPlan::comparison_name(std::string_view atom, char op,
                                                 double threshold) const {
    const auto found = comparison_names.find(comparison_key(atom, op, threshold));
    return found == comparison_names.end() ? nullptr : &found->second;
}

EncodingPlan plan_encoding(Program& program) {
    EncodingPlan plan;
    NameClaims names(user_predicates(program));
    name_comparisons(program, names);
    plan_thresholds(program, names, plan);
    plan.uncertain = uncertain_predicates(program, plan);
    plan_causes(program, names, plan);
    // Once any guard needs possible atoms, every uncertain predicate gets them, so that the
    // possible version of each rule can be written.
    if (!plan.possible.empty()) {
        std::vector<std::string> sorted(plan.uncertain.begin(), plan.uncertain.end());
        std::sort(sorted.begin(), sorted.end());
        for (const std::string& predicate : sorted)
            plan.possible.emplace(
                predicate,
                names.claim("d" + predicate, "kelvo_possible_" + identifier_form(predicate)));
    }
    return plan;
}

}  // namespace kelvo
