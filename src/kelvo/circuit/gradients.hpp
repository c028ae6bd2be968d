#pragma once
// Gradients of a ProbGradient circuit by leaf name, and gradient-descent steps on leaf
// probabilities.
//
// Under ProbGradient every value holds a probability in slot 0 and its derivative by leaf i in
// slot 1 + i. A step moves a leaf's probability against its gradient, clamped to [0, 1], and
// writes it like any other leaf input (so changes below update_threshold are dropped).
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kelvo/circuit/reactive.hpp"

namespace kelvo {

using GradientMap = std::unordered_map<std::string, double>;

struct TargetGradients {
    double probability;
    GradientMap gradients;  // leaf name -> derivative of the probability by that leaf
};

// Target token -> probability and gradients, in the order of the update result.
using UnpackedGradients = std::vector<std::pair<std::string, TargetGradients>>;

// Unpacks the target vectors of an update. Targets whose vector does not hold exactly
// 1 + leaves.size() slots are left out; a later leaf of the same name overwrites an earlier one.
UnpackedGradients unpack_gradients(const std::vector<Leaf<ProbGradient>>& leaves,
                                   const UpdateResult& results);

// (leaf index, new probability) pairs written by a fitting step, in application order.
using LeafSteps = std::vector<std::pair<std::uint32_t, double>>;

// The step of `fit`: every leaf whose name has a gradient (and is listed in `atoms` when that
// is given) moves from p to clamp(p - lr * loss * g, 0, 1).
LeafSteps fit_steps(const ReactiveCircuit<ProbGradient>& circuit, const GradientMap& gradients,
                    double lr, double loss, const std::optional<std::vector<std::string>>& atoms);

// Parameter groups: group key -> names of the cause leaves that share one probability. Each
// cause leaf n may have a complement leaf "-n" holding one minus its probability.
template <class Groups>
LeafSteps fit_parameter_steps(const ReactiveCircuit<ProbGradient>& circuit, const Groups& groups,
                              const GradientMap& gradients, double lr, double loss,
                              const std::optional<std::vector<std::string>>& parameters);

// Writes every step as a leaf input of value_size equal slots at `timestamp`.
void apply_steps(ReactiveCircuit<ProbGradient>& circuit, const LeafSteps& steps, double timestamp);

// fit_steps followed by apply_steps.
void fit(ReactiveCircuit<ProbGradient>& circuit, const GradientMap& gradients, double lr,
         double loss, const std::optional<std::vector<std::string>>& atoms, double timestamp);

// ---- implementation of the template ----

namespace detail {
inline bool listed(const std::optional<std::vector<std::string>>& list, const std::string& name) {
    if (!list) return true;
    for (const std::string& s : *list)
        if (s == name) return true;
    return false;
}
std::unordered_map<std::string, std::uint32_t> leaf_index_by_name(
    const std::vector<Leaf<ProbGradient>>& leaves);
double clamp_probability(double p);
}  // namespace detail

template <class Groups>
LeafSteps fit_parameter_steps(const ReactiveCircuit<ProbGradient>& circuit, const Groups& groups,
                              const GradientMap& gradients, double lr, double loss,
                              const std::optional<std::vector<std::string>>& parameters) {
    const auto index = detail::leaf_index_by_name(circuit.leaves);
    LeafSteps steps;
    for (const auto& [key, names] : groups) {
        if (!detail::listed(parameters, key)) continue;
        // All groundings of a parameter share one value, so their gradients add up. -0.0 keeps
        // a group without any gradient exactly where it is.
        double total = -0.0;
        for (const std::string& n : names)
            if (auto g = gradients.find(n); g != gradients.end()) total += g->second;
        if (names.empty()) continue;
        auto first = index.find(names.front());
        if (first == index.end()) continue;
        const double p = circuit.leaves[first->second].value[0];
        const double fresh = detail::clamp_probability(p - total * (lr * loss));
        const double complement = 1.0 - fresh;
        for (const std::string& n : names) {
            if (auto i = index.find(n); i != index.end()) steps.emplace_back(i->second, fresh);
            if (auto i = index.find("-" + n); i != index.end())
                steps.emplace_back(i->second, complement);
        }
    }
    return steps;
}

}  // namespace kelvo
