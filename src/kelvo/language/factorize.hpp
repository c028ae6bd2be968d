#pragma once
// Compilation of a weighted formula into a smooth, deterministic, decomposable sum-product DAG
// whose value in any semiring is the semiring sum over the formula's models of the product of
// the leaves their literals carry. Top-down: unit propagation, independent components
// multiplied, a clause whose removal splits its component turned into a balanced tree over the
// parts, otherwise a decision on one variable; components are cached by their residual
// clauses, so equal sub-formulas share one sub-DAG.
#include <cstdint>
#include <functional>
#include <vector>

#include "kelvo/circuit/sum_product_dag.hpp"
#include "kelvo/language/completion.hpp"

namespace kelvo {

// The leaves each literal multiplies in: per variable (index 0 unused) when it is true and
// when it is false, and the leaves of the facts, in every model.
struct LiteralLeaves {
    std::vector<std::vector<std::uint32_t>> when_true, when_false;
    std::vector<std::uint32_t> always;
};

// Called now and then with the number of nodes made so far; it may throw to stop.
using FactorizeProgress = std::function<void(std::size_t nodes)>;

SumProductDag factorize(const Cnf& cnf, const LiteralLeaves& leaves,
                        const FactorizeProgress& progress = {});

// The number of models a DAG made by `factorize` sums over: its value with every leaf at 1 in
// ordinary arithmetic (rounded above 2^53; infinity past the largest double).
double count_models(const SumProductDag& dag);

}  // namespace kelvo
