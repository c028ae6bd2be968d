"""Kelvo: probabilistic logic programs compiled into reactive circuits."""

# The solver's C library lives in the clingo package; importing it first makes its symbols
# available to the native module.
import clingo as _clingo  # noqa: F401

from . import _kelvo

__all__ = [
    "Kelvo",
    "ReactiveCircuit",
    "SharedVector",
    "ProbabilityWriter",
    "DensityWriter",
    "NumberWriter",
    "BooleanWriter",
    "CategoricalWriter",
]

globals().update({name: getattr(_kelvo, name) for name in __all__ if hasattr(_kelvo, name)})

del _clingo
