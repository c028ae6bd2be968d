// Compiles the restructuring operations once per semiring.
#include "kelvo/circuit/detail/restructure_impl.hpp"

namespace kelvo {

// Explicit instantiations of the five restructuring operations for one semiring S; each signature
// must match KELVO_EXTERN_RESTRUCTURE in the header, or code that relies on those extern
// declarations fails to link.
#define KELVO_INSTANTIATE_RESTRUCTURE(S)                                              \
    template void lift_leaf<S>(ReactiveCircuit<S>&, std::uint32_t, bool, Dependents); \
    template void drop_leaf<S>(ReactiveCircuit<S>&, std::uint32_t, bool, Dependents); \
    template void group_all_rows<S>(ReactiveCircuit<S>&);                             \
    template void group_rows<S>(ReactiveCircuit<S>&, std::uint32_t);                  \
    template void merge_equivalent_nodes<S>(ReactiveCircuit<S>&);
// Expands the instantiations once for each semiring.
KELVO_FOR_EACH_SEMIRING(KELVO_INSTANTIATE_RESTRUCTURE)
#undef KELVO_INSTANTIATE_RESTRUCTURE

}  // namespace kelvo
