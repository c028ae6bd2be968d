#include "kelvo/circuit/gradients.hpp"

namespace kelvo {

namespace detail {

std::unordered_map<std::string, std::uint32_t> leaf_index_by_name(
    const std::vector<Leaf<ProbGradient>>& leaves) {
    std::unordered_map<std::string, std::uint32_t> out;
    out.reserve(leaves.size());
    for (std::size_t i = 0; i < leaves.size(); ++i)
        out[leaves[i].name] = static_cast<std::uint32_t>(i);
    return out;
}

double clamp_probability(double p) { return sr::clamp01(p); }

}  // namespace detail

UnpackedGradients unpack_gradients(const std::vector<Leaf<ProbGradient>>& leaves,
                                   const UpdateResult& results) {
    UnpackedGradients out;
    for (const auto& [token, v] : results) {
        if (v.size() != leaves.size() + 1) continue;
        TargetGradients t{v[0], {}};
        t.gradients.reserve(leaves.size());
        for (std::size_t i = 0; i < leaves.size(); ++i) t.gradients[leaves[i].name] = v[i + 1];
        out.emplace_back(token, std::move(t));
    }
    return out;
}

LeafSteps fit_steps(const ReactiveCircuit<ProbGradient>& circuit, const GradientMap& gradients,
                    double lr, double loss, const std::optional<std::vector<std::string>>& atoms) {
    LeafSteps steps;
    const double rate = lr * loss;
    for (std::size_t i = 0; i < circuit.leaves.size(); ++i) {
        const Leaf<ProbGradient>& leaf = circuit.leaves[i];
        if (!detail::listed(atoms, leaf.name)) continue;
        auto g = gradients.find(leaf.name);
        if (g == gradients.end()) continue;
        const double p = leaf.value.empty() ? 0.0 : leaf.value[0];
        steps.emplace_back(static_cast<std::uint32_t>(i),
                           detail::clamp_probability(p - rate * g->second));
    }
    return steps;
}

void apply_steps(ReactiveCircuit<ProbGradient>& circuit, const LeafSteps& steps, double timestamp) {
    for (const auto& [leaf, value] : steps)
        leaf_update(circuit, leaf, Vector(circuit.value_size, value), timestamp);
}

void fit(ReactiveCircuit<ProbGradient>& circuit, const GradientMap& gradients, double lr,
         double loss, const std::optional<std::vector<std::string>>& atoms, double timestamp) {
    apply_steps(circuit, fit_steps(circuit, gradients, lr, loss, atoms), timestamp);
}

}  // namespace kelvo
