/*
 * Decides for one target whether its stable models are enumerated or its ground program is
 * completed into a CNF for factorizing, and later maps that CNF's literals to leaf indices.
 * prepare_target grounds the program once with a model budget. It then takes the models it already
 * has, or tries completion while keeping only the first model, or falls back to enumeration or an
 * error when completion refuses. literal_leaves runs once the leaf index exists and turns the
 * target's shown atoms into per-variable leaf lists.
 */
#include "kelvo/language/factorized_target.hpp"

#include <algorithm>

namespace kelvo {

namespace {

// Pluralizes by count: (1, "stable model") gives "1 stable model", (32, "stable model") gives "32
// stable models".
std::string count_text(std::size_t n, const char* what) {
    return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}

// Moves the shown atoms out of `ground`, so ground.shown is empty afterwards; nothing reads them
// after this call.
FactorizedTarget factorized_from(GroundProgram& ground, Cnf cnf) {
    return {std::move(cnf), std::move(ground.shown)};
}

// An empty model list stays empty.
void keep_first_model(Dnf& models) {
    if (models.terms.size() > 1) models.terms.resize(1);
}

}  // namespace

PreparedTarget prepare_target(std::string_view asp_program, std::string_view target_atom,
                              CompileMode mode, std::optional<std::uint64_t> max_models) {
    PreparedTarget prepared;
    if (mode == CompileMode::Enumerated) {
        prepared.models = solve(asp_program, max_models);
        prepared.reason = "as asked (factorize=False)";
        return prepared;
    }
    // A max_models below the budget lowers it: past it the target is factorized.
    const std::uint64_t budget =
        mode != CompileMode::Automatic ? 0
        : max_models                   ? std::min(kEnumerationBudget, *max_models)
                                       : kEnumerationBudget;
    // Outside Automatic mode the budget is 0, so this pass only grounds and collects the leading
    // model that orders the leaves.
    GroundProgram ground = ground_program(asp_program, budget);
    // all_models means the ground pass already met every model, so no second solve is needed.
    if (mode == CompileMode::Automatic && ground.all_models) {
        prepared.models = std::move(ground.models);
        prepared.reason = "within the enumeration budget of " + count_text(budget, "stable model");
        return prepared;
    }
    // An empty cnf means completion refused, and completion.refusal says why.
    Completion completion = complete(ground);
    if (completion.cnf) {
        prepared.models = std::move(ground.models);
        // Only the first model is kept, since in factorized mode it serves solely to order the
        // leaves.
        keep_first_model(prepared.models);
        prepared.factorized = factorized_from(ground, std::move(*completion.cnf));
        prepared.reason = mode == CompileMode::Automatic
                              ? "over the enumeration budget of " + count_text(budget, "stable model")
                              : std::string("as asked (factorize=True)");
        return prepared;
    }
    // Without max_models an Automatic target has no cap for enumerating past the budget, so it is
    // refused rather than enumerated unbounded.
    if (mode == CompileMode::Automatic && !max_models)
        throw UsageError(
            UsageKind::Runtime,
            "Target '" + std::string(target_atom) + "' has more than " +
                count_text(budget, "stable model") +
                " and cannot be compiled factorized, as " + completion.refusal +
                ". Compile with factorize=False to enumerate its models anyway (max_models "
                "caps how many), or simplify the program.");
    // Reuses the ground pass's models when they are complete; otherwise it runs a fresh solve
    // capped by max_models.
    prepared.models = ground.all_models ? std::move(ground.models) : solve(asp_program, max_models);
    prepared.reason = "it cannot be factorized, as " + completion.refusal;
    return prepared;
}

LiteralLeaves literal_leaves(const FactorizedTarget& target,
                             const std::unordered_map<std::string, std::uint32_t>& leaf_index,
                             std::string_view skipped_atom) {
    LiteralLeaves leaves;
    // Sized variables + 1 so the lists are indexed directly by atom number, with slot 0 unused.
    leaves.when_true.resize(target.cnf.variables + std::size_t{1});
    leaves.when_false.resize(target.cnf.variables + std::size_t{1});
    // The leading '-' is stripped only to compare against skipped_atom; the lookup uses the full
    // literal. With skipped_atom "t", both "t" and "-t" yield no leaf.
    const auto find = [&](const std::string& literal) -> std::optional<std::uint32_t> {
        std::string_view atom = literal;
        if (!atom.empty() && atom.front() == '-') atom.remove_prefix(1);
        if (!skipped_atom.empty() && atom == skipped_atom) return std::nullopt;
        const auto found = leaf_index.find(literal);
        if (found == leaf_index.end()) return std::nullopt;
        return found->second;
    };
    for (const ShownAtom& shown : target.shown) {
        const std::optional<std::uint32_t> yes = find(shown.text);
        // A fact's false literal never holds, so only its true leaf is kept, in `always`.
        if (shown.atom == 0) {  // a fact: its true literal is in every model
            if (yes) leaves.always.push_back(*yes);
            continue;
        }
        if (yes) leaves.when_true[shown.atom].push_back(*yes);
        // The false literal's leaf is looked up by the complement text, e.g. "-a" for "a".
        if (const auto no = find(complement_text(shown.text)))
            leaves.when_false[shown.atom].push_back(*no);
    }
    return leaves;
}

}  // namespace kelvo
