/*
 * Turns gradients keyed by leaf name into derivatives by probabilities and into gradient-descent
 * steps on a ProbGradient circuit. A name-to-index map pairs each leaf "n" with its complement
 * "-n". fit_steps reads the leaves and a GradientMap and returns steps, and apply_steps writes
 * each step with its complement through leaf_update_group. Every step is computed before any is
 * written, so all of them read the same leaf values.
 */
#include "kelvo/circuit/gradients.hpp"

namespace kelvo {

namespace detail {

LeafIndex leaf_index_by_name(const std::vector<Leaf<ProbGradient>>& leaves) {
    // When two leaves share a name, the later index overwrites the earlier one.
    LeafIndex out;
    out.reserve(leaves.size());
    for (std::size_t i = 0; i < leaves.size(); ++i)
        out[leaves[i].name] = static_cast<std::uint32_t>(i);
    return out;
}

double clamp_probability(double p) { return sr::clamp01(p); }

std::optional<std::uint32_t> complement_of(const LeafIndex& index, const std::string& leaf) {
    if (auto i = index.find("-" + leaf); i != index.end()) return i->second;
    return std::nullopt;
}

std::optional<double> group_derivative(const LeafIndex& index,
                                       const std::vector<std::string>& names,
                                       const GradientMap& gradients) {
    // Only the first name must be a leaf. A later name without a leaf still counts if `gradients`
    // has an entry for it.
    if (names.empty() || !index.contains(names.front())) return std::nullopt;
    // All groundings of a parameter share one value, so their derivatives add up.
    double total = -0.0;
    for (const std::string& n : names)
        if (auto d = probability_derivative(gradients, n, complement_of(index, n).has_value()))
            total += *d;
    return total;
}

}  // namespace detail

std::optional<double> probability_derivative(const GradientMap& gradients,
                                             const std::string& leaf, bool complemented) {
    const auto by_leaf = gradients.find(leaf);
    const auto by_complement = complemented ? gradients.find("-" + leaf) : gradients.end();
    // Example: "a" with 0.3 and "-a" with 0.1 gives 0.3 - 0.1 = 0.2. If only "-a" has an entry,
    // the result is -0.1.
    if (by_leaf == gradients.end() && by_complement == gradients.end()) return std::nullopt;
    return (by_leaf == gradients.end() ? 0.0 : by_leaf->second) -
           (by_complement == gradients.end() ? 0.0 : by_complement->second);
}

std::optional<std::vector<double>> simplex_derivatives(const GradientMap& gradients,
                                                       const std::vector<std::string>& leaves) {
    std::vector<double> out;
    out.reserve(leaves.size());
    bool any = false;
    double sum = 0.0;
    for (const std::string& leaf : leaves) {
        const auto g = gradients.find(leaf);
        // With an empty `leaves`, `any` stays false and the function returns before dividing by a
        // size of zero.
        any = any || g != gradients.end();
        out.push_back(g == gradients.end() ? 0.0 : g->second);
        sum += out.back();
    }
    if (!any) return std::nullopt;
    // Example: entries 1, 2 and 3 have a mean of 2, giving -1, 0 and 1.
    const double mean = sum / static_cast<double>(out.size());
    for (double& d : out) d -= mean;
    return out;
}

UnpackedGradients unpack_gradients(const std::vector<Leaf<ProbGradient>>& leaves,
                                   const UpdateResult& results) {
    UnpackedGradients out;
    for (const auto& [token, v] : results) {
        // Slot 0 holds the probability and slot 1 + i the derivative by leaf i, so any other
        // length cannot be read.
        if (v.size() != leaves.size() + 1) continue;
        TargetGradients t{v[0], {}};
        t.gradients.reserve(leaves.size());
        for (std::size_t i = 0; i < leaves.size(); ++i) t.gradients[leaves[i].name] = v[i + 1];
        out.emplace_back(token, std::move(t));
    }
    return out;
}

ProbabilitySteps fit_steps(const ReactiveCircuit<ProbGradient>& circuit,
                           const GradientMap& gradients, double lr, double loss,
                           const std::optional<std::vector<std::string>>& atoms) {
    const auto index = detail::leaf_index_by_name(circuit.leaves);
    ProbabilitySteps steps;
    const double rate = lr * loss;
    for (std::size_t i = 0; i < circuit.leaves.size(); ++i) {
        const Leaf<ProbGradient>& leaf = circuit.leaves[i];
        // A "-n" leaf is skipped only when "n" exists. A "-n" without an "n" is fitted as a leaf
        // of its own.
        if (leaf.name.starts_with('-') && index.contains(leaf.name.substr(1))) continue;
        const auto complement = detail::complement_of(index, leaf.name);
        if (!detail::listed(atoms, leaf.name) &&
            !(complement && detail::listed(atoms, circuit.leaves[*complement].name)))
            continue;
        const auto derivative =
            probability_derivative(gradients, leaf.name, complement.has_value());
        if (!derivative) continue;
        // Example: p = 0.5, lr * loss = 0.1 and derivative 2 step to 0.3. An empty value reads as
        // p = 0.
        const double p = leaf.value.empty() ? 0.0 : leaf.value[0];
        steps.push_back({static_cast<std::uint32_t>(i), complement,
                         detail::clamp_probability(p - rate * *derivative)});
    }
    return steps;
}

void apply_steps(ReactiveCircuit<ProbGradient>& circuit, const ProbabilitySteps& steps,
                 double timestamp) {
    for (const ProbabilityStep& step : steps) {
        std::vector<LeafValue> written{{step.leaf, Vector(circuit.value_size, step.value)}};
        // The leaf and its complement go in one group, so they change together and keep summing to
        // one.
        if (step.complement)
            written.emplace_back(*step.complement, Vector(circuit.value_size, 1.0 - step.value));
        leaf_update_group(circuit, std::span<const LeafValue>(written), timestamp);
    }
}

void fit(ReactiveCircuit<ProbGradient>& circuit, const GradientMap& gradients, double lr,
         double loss, const std::optional<std::vector<std::string>>& atoms, double timestamp) {
    apply_steps(circuit, fit_steps(circuit, gradients, lr, loss, atoms), timestamp);
}

}  // namespace kelvo
