/*
 * Finds the statements of a program text that parse but likely do not mean what was written, and
 * builds a message for each. program_problems reads every statement once and gathers the
 * Definitions of all of them before checking any statement, so a body atom defined by a later rule
 * head still counts as defined. Each statement is then checked in turn. A skipped statement gets
 * one Skipped problem and nothing more. Any other statement may get a ReadInPart problem, and a
 * clause then gets its probability range and body conditions checked. add_once removes repeats
 * only within one statement, and reject_problems turns a non-empty list into one argument error.
 */
#include "kelvo/language/program_diagnostics.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "kelvo/core/validate.hpp"
#include "kelvo/language/matching.hpp"
#include "kelvo/language/statements.hpp"

namespace kelvo {

namespace {

// Predicate and number of arguments: atoms meet only when both agree.
using Signature = std::pair<std::string, std::size_t>;

// An atom for which args_of gives nothing counts as arity 0, so `rain` is rain/0 and `temp(X)` is
// temp/1.
Signature signature_of(std::string_view atom) {
    const auto args = args_of(atom);
    return {std::string(predicate_of(atom)), args ? args->size() : 0};
}

std::string signature_text(const Signature& s) {
    return s.first + "/" + std::to_string(s.second);
}

// What the statements of a program define: every atom a source, a category, a fact or a rule
// head makes, and the type of each input atom (Categorical for a category).
struct Definitions {
    std::set<Signature> defined;
    std::map<Signature, DataType> input;

    // Only Number and Density count; a signature defined only by a fact or rule head has no entry
    // in `input` and is not numeric.
    bool numeric(const Signature& s) const {
        const auto it = input.find(s);
        return it != input.end() &&
               (it->second == DataType::Number || it->second == DataType::Density);
    }

    // The arities other than that of `s` with which its predicate is defined, in order.
    std::vector<std::size_t> other_arities(const Signature& s) const {
        std::vector<std::size_t> out;
        // The set orders pairs by name and then arity, so lower_bound({name, 0}) finds the first
        // entry of the predicate and its arities follow in ascending order. For example, with
        // rain/0 and rain/2 defined, rain/1 gives {0, 2}.
        for (auto it = defined.lower_bound({s.first, 0});
             it != defined.end() && it->first == s.first; ++it)
            if (it->second != s.second) out.push_back(it->second);
        return out;
    }
};

Definitions definitions_of(const std::vector<StatementReading>& statements) {
    Definitions d;
    // map::emplace keeps the first type if a signature is declared twice. Targets add nothing,
    // because only sources, categories and clause heads define atoms.
    const auto define = [&](const std::string& atom, std::optional<DataType> input) {
        d.defined.insert(signature_of(atom));
        if (input) d.input.emplace(signature_of(atom), *input);
    };
    for (const StatementReading& r : statements) {
        if (const auto* categorical = std::get_if<CategoricalSource>(&r.parsed)) {
            for (const std::string& category : categorical->categories)
                define(category, DataType::Categorical);
        } else if (const auto* source = std::get_if<Source>(&r.parsed)) {
            define(source->atom, source->dtype);
        } else if (const auto* clause = std::get_if<Clause>(&r.parsed)) {
            define(clause->atom, std::nullopt);
        }
    }
    return d;
}

constexpr const char* kSourceForm =
    "a source is written `name <- source(\"/channel\", Type).` with Type one of Probability, "
    "Boolean, Number, Density, and a categorical source `{a, b} <- source(\"/channel\", "
    "Categorical).`";
constexpr const char* kTargetForm = "a target is written `name -> target(\"/channel\").`";
constexpr const char* kProbabilityForm =
    "a probability is written with a 0 or 1 before the dot and digits after it, like P(0.9)";

std::string skipped_message(const std::string& text) {
    // A missing final dot is reported on its own, because no form of statement can match without
    // it.
    if (text.empty() || text.back() != '.') return "skipped: it has no terminating '.'";
    std::string message = "skipped: it fits no form of statement";
    // The form hint is picked from the text itself: a statement that mentions source( gets the
    // source forms, and otherwise one that mentions target( gets the target form.
    if (text.find("source(") != std::string::npos)
        message += std::string(" (") + kSourceForm + ")";
    else if (text.find("target(") != std::string::npos)
        message += std::string(" (") + kTargetForm + ")";
    return message;
}

std::string read_in_part_message(const StatementReading& r) {
    std::string kind = r.kind();
    // Underscores in the kind name become spaces so it reads as words in the message.
    std::replace(kind.begin(), kind.end(), '_', ' ');
    std::string message = "read only in part, as the " + kind + " `" + r.read.value_or("") +
                          "`: the rest of the statement is ignored";
    // The probability hint is added only when the statement has a P( that the part read lacks,
    // which suggests the parser stopped at the probability.
    if (r.text.find("P(") != std::string::npos &&
        r.read.value_or("").find("P(") == std::string::npos)
        message += std::string(" (") + kProbabilityForm + ")";
    return message;
}

// "so `rian` never holds", or "so `not rian` always holds".
std::string consequence(bool negated, const std::string& condition) {
    return negated ? ", so `not " + condition + "` always holds"
                   : ", so `" + condition + "` never holds";
}

// Example: with rain/1 defined and body atom `rain`, the message says nothing defines rain/0 and
// that rain is defined with 1 argument. Only the list {1} takes the singular, so {0} reads "0
// arguments".
std::string undefined_message(const Definitions& d, const std::string& atom, bool negated) {
    const Signature s = signature_of(atom);
    std::string message =
        "nothing defines " + signature_text(s) + " (no source, category, fact or rule head";
    const std::vector<std::size_t> others = d.other_arities(s);
    if (!others.empty()) {
        std::vector<std::string> counts;
        for (const std::size_t n : others) counts.push_back(std::to_string(n));
        message += "; " + s.first + " is defined with " + join(counts, " or ") +
                   (others == std::vector<std::size_t>{1} ? " argument" : " arguments");
    }
    return message + ")" + consequence(negated, atom);
}

std::string comparison_message(const Definitions& d, const ComparisonLiteral& c,
                               const std::string& condition, bool negated) {
    // This default covers atoms that nothing declares as input. Numeric sources never reach this
    // function, so a type found here is Probability, Boolean or Categorical.
    std::string what = c.atom + " is no Number or Density source";
    if (const auto it = d.input.find(signature_of(c.atom)); it != d.input.end())
        what = c.atom + (it->second == DataType::Categorical
                             ? std::string(" is a category of a Categorical source")
                             : std::string(" is a ") + type_name(it->second) + " source");
    return what + ", and only Number and Density sources have thresholds" +
           consequence(negated, condition);
}

void add_once(std::vector<ProgramProblem>& problems, std::size_t first, ProgramProblem problem) {
    // The scan starts at `first`, the first problem of the current statement, so a fault repeated
    // in one body is listed once, while the same fault in another statement is listed again.
    for (std::size_t k = first; k < problems.size(); ++k)
        if (problems[k].kind == problem.kind && problems[k].subject == problem.subject) return;
    problems.push_back(std::move(problem));
}

// The body conditions of `clause` that nothing can make true (or that always hold, negated).
void add_condition_problems(std::vector<ProgramProblem>& problems, const StatementReading& r,
                            const Clause& clause, const Definitions& d) {
    const std::size_t first = problems.size();
    for (const std::string& literal : clause.body) {
        // `not` and white space, as the parser keeps it, then the atom.
        std::string_view atom = literal;
        // `not` counts only when white space follows it: "not rain" trims from " rain" to "rain",
        // which is shorter, but "nothing" leaves "hing" unchanged. The check on the first three
        // characters runs first, so the size minus 3 never underflows.
        const bool negated =
            atom.substr(0, 3) == "not" && trim(atom.substr(3)).size() < atom.size() - 3;
        if (negated) atom = trim(atom.substr(3));
        // parse_clause put each comparison into the body under its name, so the comparison is
        // found again by that name.
        const auto comparison =
            std::find_if(clause.comparisons.begin(), clause.comparisons.end(),
                         [&](const ComparisonLiteral& c) { return c.name == atom; });
        ProgramProblem problem{r.line, r.text};
        if (comparison != clause.comparisons.end()) {
            // Comparisons of Number or Density atoms are sound and produce no problem.
            if (d.numeric(signature_of(comparison->atom))) continue;
            problem.kind = ProblemKind::NonNumericComparison;
            problem.subject = comparison->atom + " " + comparison->op + " " +
                              decimal_text(comparison->threshold);
            problem.atom = comparison->atom;
            problem.message = comparison_message(d, *comparison, problem.subject, negated);
        } else {
            // The body atom is looked up by predicate and arity, so `rain(X)` needs rain/1 to be
            // defined and rain/0 does not satisfy it.
            if (d.defined.count(signature_of(atom))) continue;
            problem.kind = ProblemKind::UndefinedAtom;
            problem.subject = std::string(atom);
            problem.atom = problem.subject;
            problem.message = undefined_message(d, problem.subject, negated);
        }
        add_once(problems, first, std::move(problem));
    }
}

}  // namespace

const char* kind_name(ProblemKind kind) {
    switch (kind) {
        case ProblemKind::Skipped:
            return "skipped";
        case ProblemKind::ReadInPart:
            return "read_in_part";
        case ProblemKind::UndefinedAtom:
            return "undefined_atom";
        case ProblemKind::NonNumericComparison:
            return "non_numeric_comparison";
        case ProblemKind::ProbabilityOutOfRange:
            return "probability_out_of_range";
    }
    // This is reached only by a value outside the listed enumerators.
    return "?";
}

std::vector<ProgramProblem> program_problems(std::string_view text) {
    const std::vector<StatementReading> statements = read_statements(text);
    const Definitions definitions = definitions_of(statements);
    std::vector<ProgramProblem> problems;
    for (const StatementReading& r : statements) {
        // A skipped statement has no parse, so it gets no further checks.
        if (r.skipped()) {
            problems.push_back(
                {r.line, r.text, ProblemKind::Skipped, "", "", skipped_message(r.text)});
            continue;
        }
        // A statement read only in part is still checked on the part that was read.
        if (r.read_in_part())
            problems.push_back({r.line, r.text, ProblemKind::ReadInPart, r.read.value_or(""), "",
                                read_in_part_message(r)});
        const auto* clause = std::get_if<Clause>(&r.parsed);
        if (clause == nullptr) continue;
        // The negated test reports every value outside the closed range, such as P(1.5) or
        // P(-0.2), and the infinity that read_number gives for huge numbers. P(0) and P(1) pass.
        if (const auto p = clause->probability; p && !(*p >= 0.0 && *p <= 1.0)) {
            const std::string written = "P(" + decimal_text(*p) + ")";
            problems.push_back({r.line, r.text, ProblemKind::ProbabilityOutOfRange, written, "",
                                written + " lies outside [0, 1], so it is no probability; the "
                                          "circuit would compute with it as written"});
        }
        add_condition_problems(problems, r, *clause, definitions);
    }
    return problems;
}

std::string describe(const ProgramProblem& problem) {
    return "line " + std::to_string(problem.line) + ": " + problem.text + "\n    " +
           problem.message;
}

void reject_problems(const std::vector<ProgramProblem>& problems, const char* argument) {
    // An empty list returns without raising, so callers can pass the result of program_problems
    // directly.
    if (problems.empty()) return;
    std::string listed;
    for (const ProgramProblem& problem : problems) listed += "\n  " + describe(problem);
    // For example, two problems give "2 problems in the program (strict=True):", followed by each
    // describe() text on its own indented line.
    argument_error(argument, std::to_string(problems.size()) +
                                 (problems.size() == 1 ? " problem" : " problems") +
                                 " in the program (strict=True):" + listed);
}

}  // namespace kelvo
