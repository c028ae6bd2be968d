// Compiles the program layer once per semiring.
#include "kelvo/program/detail/compile_impl.hpp"
#include "kelvo/program/detail/queries_impl.hpp"

namespace kelvo {

#define KELVO_INSTANTIATE_PROGRAM(S) template class Kelvo<S>;
KELVO_FOR_EACH_SEMIRING(KELVO_INSTANTIATE_PROGRAM)
#undef KELVO_INSTANTIATE_PROGRAM

}  // namespace kelvo
