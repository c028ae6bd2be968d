#include "kelvo/language/factorized_target.hpp"

namespace kelvo {

PreparedTarget prepare_factorized(std::string_view asp_program) {
    GroundProgram ground = ground_program(asp_program);
    Completion completion = complete(ground);
    if (!completion.cnf) return {std::nullopt, std::move(completion.refusal)};
    FactorizedTarget target;
    target.cnf = std::move(*completion.cnf);
    target.shown = std::move(ground.shown);
    if (ground.first_model) target.first_model.terms.push_back(std::move(*ground.first_model));
    return {std::move(target), {}};
}

LiteralLeaves literal_leaves(const FactorizedTarget& target,
                             const std::unordered_map<std::string, std::uint32_t>& leaf_index,
                             std::string_view skipped_atom) {
    LiteralLeaves leaves;
    leaves.when_true.resize(target.cnf.variables + std::size_t{1});
    leaves.when_false.resize(target.cnf.variables + std::size_t{1});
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
        if (shown.atom == 0) {  // a fact: its true literal is in every model
            if (yes) leaves.always.push_back(*yes);
            continue;
        }
        if (yes) leaves.when_true[shown.atom].push_back(*yes);
        if (const auto no = find(complement_text(shown.text)))
            leaves.when_false[shown.atom].push_back(*no);
    }
    return leaves;
}

}  // namespace kelvo
