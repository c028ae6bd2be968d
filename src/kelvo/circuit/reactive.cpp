// Compiles the reactive circuit once per semiring.
#include "kelvo/circuit/detail/reactive_impl.hpp"

namespace kelvo {

// Explicitly instantiates the class and both leaf-update functions for semiring S, matching the
// extern template declarations in reactive.hpp that other files rely on.
#define KELVO_INSTANTIATE_CIRCUIT(S)                                                         \
    template class ReactiveCircuit<S>;                                                       \
    template void leaf_update<S>(ReactiveCircuit<S>&, std::uint32_t, const Vector&, double); \
    template void leaf_update_group<S>(ReactiveCircuit<S>&, std::span<const LeafValue>, double);
// Runs once for each semiring in KELVO_FOR_EACH_SEMIRING.
KELVO_FOR_EACH_SEMIRING(KELVO_INSTANTIATE_CIRCUIT)
#undef KELVO_INSTANTIATE_CIRCUIT

}  // namespace kelvo
