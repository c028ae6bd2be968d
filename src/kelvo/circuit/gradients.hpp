#pragma once
// Gradients of a ProbGradient circuit by leaf name, the derivatives by the probabilities the
// leaves hold, and gradient-descent steps on those probabilities.
//
// Under ProbGradient every value holds a probability in slot 0 and its derivative by leaf i in
// slot 1 + i. A step moves a probability against the derivative by it, clamped to [0, 1], and
// writes its leaves like any other leaf input (so changes below update_threshold are dropped).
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

// The derivative of a target by a probability p. Its leaf holds p and, when `complemented`,
// the complement leaf "-" + leaf holds 1 - p (a rule's cause, a Probability or Boolean
// source): p + h moves the leaf by h and the complement by -h, so the derivative by p is the
// leaf's derivative minus its complement's. Every step and report by a probability takes its
// derivative from here. A missing entry of `gradients` counts 0; nullopt when neither leaf has
// one.
std::optional<double> probability_derivative(const GradientMap& gradients,
                                             const std::string& leaf, bool complemented);

// The derivatives by the probabilities of leaves that always sum to one (the categories or the
// intervals of one source). Only moves that keep the sum are possible, so the leaves'
// derivatives are projected onto them: each minus the mean over the group, the change of the
// target per h when leaf i moves by h * (1 - 1/n) and every other leaf by -h / n. A missing
// entry counts 0; nullopt when no leaf of the group has one.
std::optional<std::vector<double>> simplex_derivatives(const GradientMap& gradients,
                                                       const std::vector<std::string>& leaves);

// One probability written by a fitting step: its leaf takes `value` and, when there is one,
// its complement leaf 1 - value.
struct ProbabilityStep {
    std::uint32_t leaf;
    std::optional<std::uint32_t> complement;
    double value;
};
using ProbabilitySteps = std::vector<ProbabilityStep>;

// The step of `fit`: every probability with a derivative (and listed in `atoms` by its leaf or
// its complement, when that is given) moves from p to clamp(p - lr * loss * derivative, 0, 1).
// A leaf "-n" next to a leaf "n" is n's complement and moves with it, never on its own.
ProbabilitySteps fit_steps(const ReactiveCircuit<ProbGradient>& circuit,
                           const GradientMap& gradients, double lr, double loss,
                           const std::optional<std::vector<std::string>>& atoms);

// Parameter groups: group key -> names of the cause leaves that share one probability (all
// groundings of one rule). Each cause leaf n may have a complement leaf "-n".

// The derivative by each group's shared probability, in group order: the sum of the
// derivatives by its leaves' probabilities (-0.0 for a group without any gradient, so that a
// step keeps it exactly). Groups whose first name is no leaf are left out.
template <class Groups>
std::vector<std::pair<std::string, double>> parameter_derivatives(
    const ReactiveCircuit<ProbGradient>& circuit, const Groups& groups,
    const GradientMap& gradients);

// The step of `fit_parameters`: each listed group (all when `parameters` is nullopt) moves its
// shared probability p to clamp(p - lr * loss * derivative, 0, 1), read from its first leaf and
// written to every leaf of the group.
template <class Groups>
ProbabilitySteps fit_parameter_steps(const ReactiveCircuit<ProbGradient>& circuit,
                                     const Groups& groups, const GradientMap& gradients,
                                     double lr, double loss,
                                     const std::optional<std::vector<std::string>>& parameters);

// Writes every step at `timestamp`, each leaf as value_size equal slots; a leaf and its
// complement as one change (see leaf_update_group).
void apply_steps(ReactiveCircuit<ProbGradient>& circuit, const ProbabilitySteps& steps,
                 double timestamp);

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
using LeafIndex = std::unordered_map<std::string, std::uint32_t>;
LeafIndex leaf_index_by_name(const std::vector<Leaf<ProbGradient>>& leaves);
double clamp_probability(double p);
// The index of the leaf "-" + leaf, if there is one.
std::optional<std::uint32_t> complement_of(const LeafIndex& index, const std::string& leaf);
// The derivative by the probability shared by the leaves `names`; nullopt if the first is no
// leaf.
std::optional<double> group_derivative(const LeafIndex& index,
                                       const std::vector<std::string>& names,
                                       const GradientMap& gradients);
}  // namespace detail

template <class Groups>
std::vector<std::pair<std::string, double>> parameter_derivatives(
    const ReactiveCircuit<ProbGradient>& circuit, const Groups& groups,
    const GradientMap& gradients) {
    const auto index = detail::leaf_index_by_name(circuit.leaves);
    std::vector<std::pair<std::string, double>> out;
    for (const auto& [key, names] : groups)
        if (auto d = detail::group_derivative(index, names, gradients)) out.emplace_back(key, *d);
    return out;
}

template <class Groups>
ProbabilitySteps fit_parameter_steps(const ReactiveCircuit<ProbGradient>& circuit,
                                     const Groups& groups, const GradientMap& gradients,
                                     double lr, double loss,
                                     const std::optional<std::vector<std::string>>& parameters) {
    const auto index = detail::leaf_index_by_name(circuit.leaves);
    ProbabilitySteps steps;
    for (const auto& [key, names] : groups) {
        if (!detail::listed(parameters, key)) continue;
        const auto derivative = detail::group_derivative(index, names, gradients);
        if (!derivative) continue;
        const double p = circuit.leaves[index.at(names.front())].value[0];
        const double fresh = detail::clamp_probability(p - *derivative * (lr * loss));
        for (const std::string& n : names)
            if (auto i = index.find(n); i != index.end())
                steps.push_back({i->second, detail::complement_of(index, n), fresh});
    }
    return steps;
}

}  // namespace kelvo
