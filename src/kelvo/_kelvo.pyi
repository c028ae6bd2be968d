# Type stubs of the extension module kelvo._kelvo; the package kelvo re-exports its eight public
# classes. Vectors come back as one-dimensional float64 NumPy arrays; vector arguments accept any
# one-dimensional sequence of numbers (a NumPy array, a list of floats or ints).
#
# None of the classes can be instantiated directly except ReactiveCircuit: a Kelvo object comes
# from Kelvo.compile, writers and shared vectors from the Kelvo methods that make them.

from collections.abc import Sequence
from typing import Any, Optional, SupportsFloat, TypedDict, Union

import numpy
import numpy.typing

_Array = numpy.typing.NDArray[numpy.float64]
# What a vector argument accepts: a 1-D NumPy array or a sequence of numbers.
_VectorLike = Union[numpy.typing.NDArray[Any], Sequence[float]]
# A float argument: a float, an int or anything with __float__ (e.g. NumPy scalars).
_Float = SupportsFloat

class _TargetGradients(TypedDict):
    """One target's entry in the result of gradient_update: its probability and the derivative
    of that probability by every leaf, keyed by leaf name."""

    probability: float
    gradients: dict[str, float]

# Result of gradient_update / full_gradient_update: target token -> probability and gradients.
_Gradients = dict[str, _TargetGradients]

class PanicException(BaseException):
    """Raised when native code fails internally; a circuit that was locked during the failure is
    marked failed. Derives from BaseException, so `except Exception` does not catch it."""

class ReactiveCircuit:
    """A reactive circuit: sums of products over leaves, re-evaluated only where leaves changed."""

    def __init__(self, value_size: int, update_threshold: _Float = 1e-3) -> None: ...
    @staticmethod
    def from_sum_product(value_size: int, sum_product: Sequence[Sequence[int]],
                         target_token: str) -> ReactiveCircuit: ...
    def add_leaf(self, initial_value: _VectorLike, initial_timestamp: _Float, token: str) -> int:
        """Appends a leaf and returns its index."""
    def add_sum_product(self, sum_product: Sequence[Sequence[int]], target_token: str) -> None:
        """Adds rows of leaf indices (one product per row) to the target's node."""
    def update(self) -> dict[str, _Array]:
        """Recomputes what changed; returns the new values of the recomputed targets."""
    def full_update(self) -> dict[str, _Array]:
        """Recomputes every node; returns the values of all targets."""
    def update_leaf(self, leaf_index: int, new_value: _VectorLike, timestamp: _Float) -> None: ...
    def lift_leaf(self, index: int, dag: bool = True) -> None:
        """`dag=True` merges equivalent sub-circuits; `dag=False` keeps a tree."""
    def drop_leaf(self, index: int, dag: bool = True) -> None:
        """`dag=True` merges equivalent sub-circuits; `dag=False` keeps a tree."""
    def adapt(self, bin_size: _Float, number_bins: int, dag: bool = True) -> None:
        """Moves leaves up or down by how often they change: the leaves that change most often
        end up nearest the top. Target values are unchanged."""
    def gradient_update(self) -> _Gradients:
        """Reactive update with gradients unpacked by leaf name (ProbGradient only)."""
    def full_gradient_update(self) -> _Gradients:
        """Full (invalidating) update with gradients unpacked by leaf name (ProbGradient only)."""
    def fit(self, gradients: dict[str, float], lr: _Float, loss: _Float,
            atoms: Optional[list[str]], timestamp: _Float) -> None:
        """One gradient-descent step over leaf probabilities (ProbGradient only)."""
    def to_dot(self, path: str) -> None: ...
    def to_svg(self, path: str, keep_dot: bool) -> None:
        """Renders the circuit with Graphviz `dot`; with keep_dot the DOT text stays at path + ".dot"."""
    def to_combined_svg(self, path: str) -> None:
        """Renders the circuit and every node's matrix into one SVG (Graphviz `gvpack` and `dot`)."""

class SharedVector:
    """A wrapper around a shared, mutable `Vector` for timed writers."""

    def get(self) -> _Array: ...
    def set(self, value: _VectorLike) -> None: ...

class ProbabilityWriter:
    """Passes a probability vector straight through to the circuit."""

    def write(self, value: _VectorLike, timestamp: Optional[_Float]) -> None:
        """Sends the value; a timestamp of None stamps it with the current time."""

class NumberWriter:
    """Sends, per slot, 1.0 for the interval between the source's thresholds that holds the value."""

    def write(self, value: _VectorLike, timestamp: Optional[_Float]) -> None: ...

class BooleanWriter:
    """Maps a Python bool to a probability: `True` → 1.0, `False` → 0.0."""

    def write(self, value: Union[bool, numpy.bool_], timestamp: Optional[_Float]) -> None: ...

class DensityWriter:
    """Sends, per slot, the probability mass a distribution puts into each interval between the
    source's thresholds. `distribution` and `params`:
    "normal" [means, stds]; "lognormal" [log_means, log_stds]; "exponential" [rates];
    "uniform" [lows, highs], each a vector with one entry per slot."""

    def write(self, distribution: str, params: Sequence[_VectorLike],
              timestamp: Optional[_Float]) -> None: ...

class CategoricalWriter:
    """Sends a flat probability matrix, `value_size` entries per category, category after
    category."""

    def write(self, probabilities: _VectorLike, timestamp: Optional[_Float]) -> None: ...
    def n_categories(self) -> int: ...
    def value_size(self) -> int: ...

# What make_writer and make_writer_for return: the writer for the source's type (Probability,
# Number, Boolean or Density).
_Writer = Union[ProbabilityWriter, NumberWriter, BooleanWriter, DensityWriter]

class Kelvo:
    """A Python wrapper for the high-level `Kelvo` language compiler and runtime."""

    @staticmethod
    def compile(model: str, value_size: int = 1, verbose: bool = False,
                semiring: Optional[str] = None, update_threshold: _Float = 1e-3,
                max_models: Optional[int] = None, factorize: bool = False) -> Kelvo:
        """Compiles a Kelvo model string into a runtime instance. `semiring` (case-insensitive):
        "LogProb" (default), "MaxProduct", "Fuzzy", "Boolean", "ProbGradient",
        "CriticalExplanation". `factorize=True` compiles each target into a factorized circuit
        read off its ground program instead of enumerating its stable models (same values; a
        target whose ground program has a positive loop is enumerated all the same). Ctrl-C
        stops a compile with KeyboardInterrupt."""
    def get_reactive_circuit(self) -> ReactiveCircuit:
        """The program's circuit, shared: changes through either object show in both."""
    def read(self, receiver_idx: int, channel: str, invert: bool) -> None:
        """Binds a new reader: messages on `channel` feed leaf `receiver_idx` (1 - value with invert)."""
    def make_writer(self, channel: str) -> _Writer:
        """The writer for the source on `channel`; its class follows the source's type."""
    def make_writer_for(self, source_name: str) -> _Writer:
        """The writer for the source whose atom is `source_name`."""
    def make_categorical_writer(self, channel: str) -> CategoricalWriter: ...
    def make_timed_writer(self, channel: str, frequency: _Float) -> SharedVector:
        """Starts a thread that re-sends the shared vector's content on `channel` `frequency`
        times a second, until stop_timed_writers or the program is released."""
    def stop_timed_writers(self) -> None: ...
    def get_names(self) -> list[str]:
        """The names of all leaves, in leaf-index order."""
    def get_frequencies(self) -> _Array:
        """How often each leaf changes (changes per time unit of the timestamps), in leaf order."""
    def get_values(self) -> list[_Array]:
        """The current value of every leaf, in leaf order."""
    def get_parameter_groups(self) -> dict[str, list[str]]:
        """Group key (`predicate#i`) -> the cause leaves that share one `P(...)` value."""
    def source_gradients_for(self, gradients: dict[str, float], atom_name: str) -> dict[str, float]:
        """The gradients for a single source looked up by atom name (ProbGradient only)."""
    def source_gradients(self, gradients: dict[str, float], channel: str) -> dict[str, float]:
        """The gradients for a single source looked up by channel name (ProbGradient only)."""
    def fit_parameters(self, gradients: dict[str, float], lr: _Float, loss: _Float,
                       parameters: Optional[list[str]], timestamp: _Float) -> None:
        """One gradient-descent step on the `P(...)` parameters of the rules, shared by all
        groundings of each parameter group (ProbGradient only)."""

# Private helpers of the package's tools (python -m kelvo check).
def _parse_statements(
    text: str,
) -> list[tuple[int, str, Optional[str], Optional[str], Optional[dict[str, Any]]]]: ...
def _model_counts(text: str, max_models: Optional[int] = None) -> list[tuple[str, str, int]]: ...
def _circuit_size(circuit: ReactiveCircuit) -> dict[str, float]: ...
