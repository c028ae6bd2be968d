#pragma once
// Leaf: an input of a reactive circuit — a named value in the semiring's encoded form, the
// nodes that depend on it, and an estimate of how often it changes significantly.
// Category: a value leaf together with its complement leaf.
#include <array>
#include <cstdint>
#include <string>

#include "kelvo/circuit/estimator.hpp"
#include "kelvo/circuit/node_set.hpp"
#include "kelvo/circuit/semiring.hpp"
#include "kelvo/core/vector.hpp"

namespace kelvo {

template <class S>
struct Leaf {
    Leaf(const Vector& value_, std::string name_, std::uint64_t index_, double seed)
        : estimator(seed),
          name(std::move(name_)),
          value(S::encode_leaf_vec(value_, index_)),
          frequency(seed),
          index(index_) {}

    // A leaf whose value is given already in stored form.
    static Leaf from_stored(Vector stored, std::string name_, std::uint64_t index_, double seed) {
        Leaf leaf(std::move(name_), index_, seed);
        leaf.value = std::move(stored);
        return leaf;
    }

    // The user-facing value (decoded from the stored form).
    Vector get_value() const { return S::decode_vec(value); }

private:
    Leaf(std::string name_, std::uint64_t index_, double seed)
        : estimator(seed), name(std::move(name_)), frequency(seed), index(index_) {}

public:
    FoCEstimator estimator;
    std::string name;
    Vector value;
    double frequency;
    std::uint64_t index;
    NodeSet dependents;
};

template <class S>
struct Category {
    std::string name;
    std::array<Leaf<S>, 2> leaves;

    // Leaf 0 holds the value, leaf 1 (named "-" + name) its complement, stored as computed.
    static Category make(const std::string& name, const Vector& value) {
        Leaf<S> positive(value, name, 0, 0.0);
        Leaf<S> negative = Leaf<S>::from_stored(S::complement(value), "-" + name, 1, 0.0);
        return Category{name, {std::move(positive), std::move(negative)}};
    }
};

}  // namespace kelvo
