# Type stubs of the extension module kelvo._kelvo; the package kelvo re-exports its eight public
# classes and its warning class. Vectors come back as one-dimensional float64 NumPy arrays; vector arguments accept any
# one-dimensional sequence of numbers (a NumPy array, a list of floats or ints).
#
# None of the classes can be instantiated directly except ReactiveCircuit: a Kelvo object comes
# from Kelvo.compile, writers and shared vectors from the Kelvo methods that make them.
#
# The docstrings here are the API reference (`make docs`): some runtime docstrings hold only the
# signature line. Their examples run as tests (tests/test_docs.py): within a class, the class
# example runs first and every method example after it, in one namespace.

from __future__ import annotations

from collections.abc import Sequence
from typing import Any, Optional, SupportsFloat, TypedDict, Union

import numpy
import numpy.typing

_Array = numpy.typing.NDArray[numpy.float64]
# What a vector argument accepts: a 1-D NumPy array or a sequence of numbers.
_VectorLike = Union[numpy.typing.NDArray[Any], Sequence[float]]
# A float argument: a float, an int or anything with __float__ (e.g. NumPy scalars).
_Float = Union[float, SupportsFloat]

class _TargetGradients(TypedDict):
    """One target's entry in the result of gradient_update: its probability and the derivative
    of that probability by every leaf, keyed by leaf name."""

    probability: float
    gradients: dict[str, float]

# Result of gradient_update / full_gradient_update: target token -> probability and gradients.
_Gradients = dict[str, _TargetGradients]

class _SourceDeclaration(TypedDict):
    """A source of a compiled program (see `Kelvo.declarations`)."""

    atom: str  # empty for a categorical source
    channel: str
    kind: str  # Probability, Number, Density, Boolean or Categorical
    thresholds: list[float]  # Number and Density: where the intervals are cut, ascending
    categories: list[str]  # Categorical: its categories, in order

class _TargetDeclaration(TypedDict):
    """A target of a compiled program (see `Kelvo.declarations`)."""

    atom: str
    channel: str

class _Declarations(TypedDict):
    """What a compiled program reads and writes (see `Kelvo.declarations`)."""

    semiring: str
    value_size: int
    sources: list[_SourceDeclaration]
    targets: list[_TargetDeclaration]

class InternalError(BaseException):
    """Raised when native code fails internally; a circuit that was locked during the failure is
    marked failed. Derives from BaseException, so `except Exception` does not catch it."""

class ProgramWarning(UserWarning):
    """Warned by `Kelvo.compile`, once per fault, for a program that compiles but likely not to
    what was meant: a statement the parser skips or reads only in part, a body atom that no
    source, category, fact or rule head defines, a comparison of an atom that is no Number or
    Density source, a `P(...)` outside [0, 1]. The message names the line and the statement,
    then what is wrong. `Kelvo.compile(..., strict=True)` raises `ValueError` listing them all
    instead; `python -m kelvo check` lists them too.

    Example:
        >>> import warnings, kelvo
        >>> with warnings.catch_warnings(record=True) as caught:
        ...     warnings.simplefilter("always", kelvo.ProgramWarning)
        ...     _ = kelvo.Kelvo.compile('wet <- P(0.9) if rian. wet -> target("/wet").')
        >>> print(caught[0].message)
        line 1: wet <- P(0.9) if rian.
            nothing defines rian/0 (no source, category, fact or rule head), so `rian` never holds
    """

class ReactiveCircuit:
    """A reactive circuit: sums of products over leaves, re-evaluated only where leaves changed.

    A circuit is a graph of nodes. Each node holds a sum of products (its rows) over leaves
    (input values) and over the values of the nodes below it; a target names the node whose
    value it reads. When a leaf changes, `update` re-evaluates only the nodes that hold the
    leaf and the nodes above them. Every value is a vector of `value_size` slots, each computed
    independently.

    `Kelvo.get_reactive_circuit` gives the circuit of a compiled program (in the program's
    semiring). A circuit built by hand with `ReactiveCircuit(value_size)` computes
    probabilities (the LogProb semiring): sums add, products multiply.

    Example:
        >>> import kelvo
        >>> circuit = kelvo.ReactiveCircuit(1)
        >>> circuit.add_leaf([0.5], 0.0, "rain")
        0
        >>> circuit.add_leaf([0.2], 0.0, "sprinkler")
        1
        >>> circuit.add_sum_product([[0], [1]], "wet")     # wet = rain + sprinkler
        >>> circuit.update()
        {'wet': array([0.7])}
        >>> circuit
        <ReactiveCircuit: 1 node, 2 leaves>
    """

    def __init__(self, value_size: int, update_threshold: _Float = 1e-3) -> None:
        """An empty LogProb circuit.

        Args:
            value_size: the number of slots of every value (at least 1).
            update_threshold: a new leaf value whose every slot differs from the stored one
                by at most this much is dropped: it is not stored and recomputes nothing. The
                difference is taken on the stored form of the value, which for LogProb is the
                natural logarithm of the probability (1e-3 is a relative change of about 0.1%).

        Raises:
            TypeError: an argument of the wrong type.
            OverflowError: a negative `value_size`.
            ValueError: `value_size` is 0.

        Example:
            >>> kelvo.ReactiveCircuit(4, update_threshold=0.0)
            <ReactiveCircuit: 0 nodes, 0 leaves>
        """
    @staticmethod
    def from_sum_product(value_size: int, sum_product: Sequence[Sequence[int]],
                         target_token: str) -> ReactiveCircuit:
        """A LogProb circuit with one target node holding the given rows.

        The circuit gets one leaf per row of `sum_product` (indices 0 to len(sum_product) - 1),
        unnamed and holding 0.0 in every slot; the rows may only name those leaves. Set their
        values with `update_leaf`.

        Args:
            value_size: the number of slots of every value.
            sum_product: the rows, each a list of leaf indices (one product per row).
            target_token: the name of the target.

        Returns:
            The new circuit.

        Raises:
            TypeError: an argument of the wrong type.
            ValueError: a row names a leaf index of len(sum_product) or more; `sum_product` or
                `target_token` is empty.

        Example:
            >>> c = kelvo.ReactiveCircuit.from_sum_product(1, [[0, 1], [1]], "t")
            >>> c.update_leaf(1, [0.5], 1.0)
            >>> c.update()
            {'t': array([0.5])}
        """
    def add_leaf(self, initial_value: _VectorLike, initial_timestamp: _Float, token: str) -> int:
        """Appends a leaf and returns its index.

        Args:
            initial_value: the leaf's value: `value_size` slots, or one slot that every slot
                takes (see `Kelvo.compile` for the sizes each semiring accepts).
            initial_timestamp: the time of the value, in seconds; the leaf measures how often
                it changes from its timestamps.
            token: the leaf's name, shown in pictures and returned by `Kelvo.get_names`.

        Returns:
            The index of the new leaf (0 for the first).

        Raises:
            TypeError: an argument of the wrong type.
            ValueError: a value whose size the circuit cannot store.

        Example:
            >>> circuit.add_leaf([0.9], 0.0, "cover")
            2
        """
    def add_sum_product(self, sum_product: Sequence[Sequence[int]], target_token: str) -> None:
        """Adds rows of leaf indices (one product per row) to the target's node.

        A new target token gets a new node; a known one gets the rows added to its node.

        Args:
            sum_product: the rows, each a list of leaf indices.
            target_token: the name of the target.

        Returns:
            None. The next `update` computes the target.

        Raises:
            TypeError: an argument of the wrong type.
            ValueError: a row names a leaf that does not exist.

        Example:
            >>> circuit.add_sum_product([[0, 2]], "rain_and_cover")
            >>> circuit.update()
            {'rain_and_cover': array([0.45])}
        """
    def update(self) -> dict[str, _Array]:
        """Recomputes what changed since the last update.

        Returns:
            The new values of the targets that were recomputed, by target token; an empty dict
            when no leaf changed.

        Raises:
            InternalError: the circuit is unusable after an earlier internal failure.

        Example:
            >>> circuit.update_leaf(0, [0.6], 1.0)
            >>> sorted(circuit.update())
            ['rain_and_cover', 'wet']
            >>> circuit.update()
            {}
        """
    def full_update(self) -> dict[str, _Array]:
        """Recomputes every node, whatever changed.

        Returns:
            The values of all targets, by target token.

        Raises:
            InternalError: the circuit is unusable after an earlier internal failure.

        Example:
            >>> circuit.full_update()["wet"]
            array([0.8])
        """
    def update_leaf(self, leaf_index: int, new_value: _VectorLike, timestamp: _Float) -> None:
        """Stores a new value in a leaf; the next `update` recomputes what depends on it.

        A value within `update_threshold` of the stored one in every slot is dropped. Writers
        (see `Kelvo.make_writer`) call this from their reader threads; call it yourself for a
        circuit built by hand.

        Args:
            leaf_index: the index of the leaf.
            new_value: `value_size` slots, or one slot that every slot takes.
            timestamp: the time of the value, in seconds; it must be finite.

        Returns:
            None.

        Raises:
            TypeError: an argument of the wrong type.
            ValueError: no leaf with that index, a value whose size the circuit cannot store, or
                a timestamp that is not finite.

        Example:
            >>> circuit.update_leaf(1, [0.3], 2.0)
            >>> circuit.update()
            {'wet': array([0.9])}
        """
    def lift_leaf(self, index: int, dag: bool = True) -> None:
        """Moves a leaf one level up: out of every node that holds it into that node's parents
        (a node without parents gets a new root first). Target values do not change.

        Args:
            index: the index of the leaf.
            dag: True merges equivalent sub-circuits afterwards; False keeps a tree.

        Returns:
            None. The moved nodes are recomputed by the next `update`.

        Raises:
            TypeError: an argument of the wrong type.

        Example:
            >>> c = kelvo.ReactiveCircuit(1)
            >>> for name in ("a", "b", "c"):
            ...     _ = c.add_leaf([0.5], 0.0, name)
            >>> c.add_sum_product([[0, 1], [0, 2]], "t")
            >>> c.lift_leaf(0)
            >>> c
            <ReactiveCircuit: 2 nodes, 3 leaves>
        """
    def drop_leaf(self, index: int, dag: bool = True) -> None:
        """Moves a leaf one level down: out of every node that holds it into the children of
        the rows that hold it (a row without children gets one). Target values do not change.

        Args:
            index: the index of the leaf.
            dag: True merges equivalent sub-circuits afterwards; False keeps a tree.

        Returns:
            None. The moved nodes are recomputed by the next `update`.

        Raises:
            TypeError: an argument of the wrong type.

        Example:
            >>> c.drop_leaf(0)
            >>> c.full_update()
            {'t': array([0.5])}
        """
    def adapt(self, bin_size: _Float, number_bins: int, dag: bool = True) -> None:
        """Moves leaves up or down by how often they change, so that an update after a change
        of a frequent leaf evaluates fewer rows. Target values do not change.

        The change frequencies of the leaves (see `Kelvo.get_frequencies`) are sorted into
        bins of width `bin_size`; the leaves of the most frequent bin end up nearest the top.
        A later call moves each leaf only by the change of its bin.

        Args:
            bin_size: the width of a bin, in changes per second.
            number_bins: how many bins (the last takes every higher frequency).
            dag: True merges equivalent sub-circuits afterwards; False keeps a tree.

        Returns:
            None.

        Raises:
            TypeError: an argument of the wrong type.
            ValueError: a `bin_size` that is negative or not finite, or too many bins.

        Example:
            >>> for t in range(10):                 # leaf 1 changes ten times a second
            ...     c.update_leaf(1, [0.5 + t / 100], t / 10)
            >>> c.adapt(bin_size=2.0, number_bins=5)
            >>> c.full_update()
            {'t': array([0.545])}
        """
    def gradient_update(self) -> _Gradients:
        """Like `update`, with every recomputed target's probability and its derivative by
        every leaf (ProbGradient circuits only).

        Returns:
            By target token: {"probability": p, "gradients": {leaf name: dp/dleaf}}.

        Raises:
            RuntimeError: the circuit's semiring is not ProbGradient.

        Example:
            >>> program = kelvo.Kelvo.compile('''
            ...     rain <- source("/rain", Probability).
            ...     wet <- P(0.9) if rain.
            ...     wet -> target("/wet").''', semiring="ProbGradient")
            >>> g = program.get_reactive_circuit()
            >>> g.update_leaf(0, [0.5], 1.0)
            >>> result = g.gradient_update()["/wet"]
            >>> round(result["probability"], 4), round(result["gradients"]["rain"], 4)
            (0.45, 0.9)
        """
    def full_gradient_update(self) -> _Gradients:
        """Like `full_update`, with every target's probability and its derivative by every
        leaf (ProbGradient circuits only).

        Returns:
            By target token: {"probability": p, "gradients": {leaf name: dp/dleaf}}.

        Raises:
            RuntimeError: the circuit's semiring is not ProbGradient.

        Example:
            >>> round(g.full_gradient_update()["/wet"]["gradients"]["wet_cause_0"], 4)
            0.5
        """
    def fit(self, gradients: dict[str, float], lr: _Float, loss: _Float,
            atoms: Optional[list[str]], timestamp: _Float) -> None:
        """One gradient-descent step on leaf probabilities (ProbGradient circuits only).

        Every leaf whose name has a gradient (and is in `atoms`, when given) moves from p to
        p - lr * loss * derivative, clamped to [0, 1], written like any leaf input at
        `timestamp` (so a step within `update_threshold` is dropped). A leaf and its complement
        leaf ("-" and its name) hold one probability p and 1 - p, so they move together: the
        derivative by p is the leaf's gradient minus the complement's, and the complement
        takes one minus the new p. Any other leaf moves by its own gradient: the categories or
        intervals of a source are moved one by one, not kept summing to one.

        Args:
            gradients: leaf name -> gradient, such as the "gradients" of a `gradient_update`
                entry.
            lr: the learning rate.
            loss: the factor of the step, for example the error of the prediction.
            atoms: the names of the leaves to move (a leaf or its complement moves both), or
                None for every leaf with a gradient.
            timestamp: the time of the step, in seconds; it must be finite.

        Returns:
            None.

        Raises:
            TypeError: an argument of the wrong type.
            ValueError: a timestamp that is not finite.
            RuntimeError: the circuit's semiring is not ProbGradient.

        Example:
            >>> grads = g.full_gradient_update()["/wet"]["gradients"]
            >>> g.fit(grads, lr=0.1, loss=-1.0, atoms=["rain"], timestamp=2.0)
            >>> round(g.full_gradient_update()["/wet"]["probability"], 4)
            0.531
        """
    def to_dot(self, path: str, max_rows: Optional[int] = None) -> None:
        """Writes the circuit as Graphviz DOT text: one box per node, labelled with its target
        tokens and its formula (rows joined by "+", leaves of a row by "·", M<n> for the value
        of the node below through edge n), and one edge per memory column.

        Args:
            path: the file to write (created or replaced).
            max_rows: None writes every formula exactly. A number draws the circuit for people:
                each node shows its first `max_rows` rows, one per line, then "... and N more
                rows"; lines are wrapped at 60 characters; the parallel edges between two nodes
                are drawn as one; parents stand left of their children, or above them when a
                chain of more than three edges runs through the circuit (a factorized one).

        Returns:
            None.

        Raises:
            TypeError: an argument of the wrong type.
            OverflowError: a negative `max_rows`.
            OSError: the file cannot be written.
            ValueError: a path with a NUL character.

        Example:
            >>> import os, tempfile
            >>> folder = tempfile.mkdtemp()
            >>> circuit.to_dot(os.path.join(folder, "circuit.dot"))
            >>> print(open(os.path.join(folder, "circuit.dot")).read())  # doctest: +ELLIPSIS
            digraph ReactiveCircuit {
            ...
                0 [shape="box" style="rounded" label="wet\\nrain + sprinkler"];
            ...
        """
    def to_svg(self, path: str, keep_dot: bool, max_rows: Optional[int] = None) -> None:
        """Draws the circuit as SVG with Graphviz `dot`.

        Args:
            path: the SVG file to write (created or replaced).
            keep_dot: True keeps the DOT text at path + ".dot"; False writes it to `path` first
                and replaces it with the picture.
            max_rows: as for `to_dot`. Give a number for a circuit that came from a
                program: a formula can have thousands of rows, far too wide to view.

        Returns:
            None.

        Raises:
            TypeError: an argument of the wrong type.
            OverflowError: a negative `max_rows`.
            OSError: a file cannot be written; Graphviz cannot be started ("Failed to run
                graphviz! ..."); or Graphviz exits with an error, is ended by a signal or
                writes nothing ("Graphviz dot ...: " and Graphviz's own message). After a
                Graphviz failure nothing is left at `path`.

        Example:
            >>> circuit.to_svg(os.path.join(folder, "circuit.svg"), False, max_rows=3)
            >>> open(os.path.join(folder, "circuit.svg")).read().count("<svg")
            1
        """
    def to_combined_svg(self, path: str, max_rows: Optional[int] = None) -> None:
        """Draws the circuit and, beside it, the rows of every node (columns as L<leaf index>
        and M<edge>) into one SVG, with Graphviz `gvpack` and `dot`.

        Args:
            path: the SVG file to write (created or replaced).
            max_rows: as for `to_dot`; also limits the rows of each node's table.

        Returns:
            None.

        Raises:
            TypeError: an argument of the wrong type.
            OverflowError: a negative `max_rows`.
            OSError: as for `to_svg`.

        Example:
            >>> circuit.to_combined_svg(os.path.join(folder, "all.svg"), max_rows=3)
        """
    def _repr_svg_(self) -> Optional[str]:
        """The picture a notebook (Jupyter, IPython) shows for the circuit.

        Returns:
            The SVG text `to_svg` makes with `max_rows=4`, or None for a circuit of more than
            50 nodes, which the notebook then shows as its repr.

        Raises:
            OSError: as for `to_svg`.

        Example:
            >>> circuit._repr_svg_().count("<svg")
            1
        """

class SharedVector:
    """A wrapper around a shared, mutable `Vector` for timed writers.

    `Kelvo.make_timed_writer` returns one: a thread sends its content on the writer's channel
    at a fixed rate, so setting it changes what the circuit receives from then on. Its entries
    are finite numbers: `set` refuses NaN and infinities.

    Example:
        >>> import kelvo
        >>> program = kelvo.Kelvo.compile('rain <- source("/rain", Probability).')
        >>> shared = program.make_timed_writer("/rain", 100.0)
    """

    def get(self) -> _Array:
        """The current content.

        Returns:
            A copy of the content.

        Raises:
            Nothing: the method takes no arguments and cannot fail.

        Example:
            >>> shared.get()
            array([0.])
        """
    def set(self, value: _VectorLike) -> None:
        """Replaces the content; the timed writer sends the new value from its next tick on.

        Args:
            value: the new content, finite numbers (its size is not checked here; the reader
                drops a message of a size its leaves do not take, see
                `Kelvo.get_dropped_messages`).

        Returns:
            None.

        Raises:
            TypeError: a value that is not a one-dimensional sequence of numbers.
            ValueError: an entry that is NaN or infinite (the message names it); the content
                stays as it was.

        Example:
            >>> shared.set([0.4])
            >>> shared.get()
            array([0.4])
            >>> program.stop_timed_writers()
        """

class ProbabilityWriter:
    """Passes a probability vector straight through to the circuit.

    The writer of a `Probability` source. The source's leaf takes the value, and its
    complement leaf ("-" and the atom) one minus it.

    Example:
        >>> import time, kelvo
        >>> program = kelvo.Kelvo.compile('''
        ...     rain <- source("/rain", Probability).
        ...     wet <- P(0.9) if rain.
        ...     wet -> target("/wet").''')
        >>> writer = program.make_writer("/rain")
    """

    def write(self, value: _VectorLike, timestamp: Optional[_Float]) -> None:
        """Sends the value to the program's reader thread, which stores it in the source's
        leaf a moment later. Never blocks.

        Args:
            value: the probability per slot: `value_size` numbers, or one for every slot.
                Values outside [0, 1] are clamped into it.
            timestamp: the time of the value in seconds (a finite number), or None for the
                current time.

        Returns:
            None.

        Raises:
            TypeError: an argument of the wrong type.
            ValueError: a NaN or infinite entry, a timestamp that is not finite, or a length
                the program's leaves do not take (1 or value_size). Nothing is sent.

        Example:
            >>> writer.write([0.5], None)
            >>> time.sleep(0.1)                     # the reader thread stores the value
            >>> program.get_reactive_circuit().update()
            {'/wet': array([0.45])}
        """

class NumberWriter:
    """Sends, per slot, 1.0 for the interval between the source's thresholds that holds the value.

    The writer of a `Number` source. The program's comparisons (`temp > 30`) cut the number
    line into intervals, one leaf each (`u_temp_0` below the lowest threshold, and so on); a
    value equal to a threshold belongs to the interval below it. NaN and infinite readings are
    refused: a failed sensor has no interval.

    Example:
        >>> import time, kelvo
        >>> program = kelvo.Kelvo.compile('''
        ...     temp <- source("/temp", Number).
        ...     hot if temp > 30.
        ...     hot -> target("/hot").''')
        >>> writer = program.make_writer("/temp")
    """

    def write(self, value: _VectorLike, timestamp: Optional[_Float]) -> None:
        """Sends the interval of each slot's value to the program's reader threads.

        Args:
            value: the reading per slot, finite numbers: `value_size` of them, or one for
                every slot.
            timestamp: the time of the value in seconds (a finite number), or None for the
                current time.

        Returns:
            None.

        Raises:
            TypeError: an argument of the wrong type.
            ValueError: a NaN or infinite reading, a timestamp that is not finite, or a length
                the program's leaves do not take (1 or value_size). Nothing is sent.

        Example:
            >>> writer.write([35.0], None)
            >>> time.sleep(0.1)
            >>> program.get_reactive_circuit().update()
            {'/hot': array([1.])}
            >>> writer.write([float("nan")], None)
            Traceback (most recent call last):
            ValueError: argument 'value': value[0] is NaN; a reading must be a finite number
        """

class BooleanWriter:
    """Maps a Python bool to a probability: `True` → 1.0, `False` → 0.0.

    The writer of a `Boolean` source.

    Example:
        >>> import time, kelvo
        >>> program = kelvo.Kelvo.compile('''
        ...     door_open <- source("/door", Boolean).
        ...     draft <- P(0.7) if door_open.
        ...     draft -> target("/draft").''')
        >>> writer = program.make_writer("/door")
    """

    def write(self, value: Union[bool, numpy.bool_], timestamp: Optional[_Float]) -> None:
        """Sends 1.0 (True) or 0.0 (False) for every slot.

        Args:
            value: a bool or a NumPy bool; numbers are refused.
            timestamp: the time of the value in seconds (a finite number), or None for the
                current time.

        Returns:
            None.

        Raises:
            TypeError: a value that is not a bool, or a timestamp of the wrong type.
            ValueError: a timestamp that is not finite. Nothing is sent.

        Example:
            >>> writer.write(True, None)
            >>> time.sleep(0.1)
            >>> program.get_reactive_circuit().update()
            {'/draft': array([0.7])}
        """

class DensityWriter:
    """Sends, per slot, the probability mass a distribution puts into each interval between the
    source's thresholds.

    The writer of a `Density` source, for example a particle filter whose particles each carry
    a distribution. `distribution` and `params`: "normal" [means, stds]; "lognormal"
    [log_means, log_stds]; "exponential" [rates]; "uniform" [lows, highs], each a vector with
    one entry per slot. Every parameter is a finite number: NaN and infinities are refused.

    Example:
        >>> import time, kelvo
        >>> program = kelvo.Kelvo.compile('''
        ...     distance <- source("/distance", Density).
        ...     too_close if distance < 0.5.
        ...     too_close -> target("/close").''', value_size=2)
        >>> writer = program.make_writer("/distance")
    """

    def write(self, distribution: str, params: Sequence[_VectorLike],
              timestamp: Optional[_Float]) -> None:
        """Sends, for every interval, the probability of each slot's distribution in it.

        Args:
            distribution: "normal", "lognormal", "exponential" or "uniform" (any case).
            params: the parameters, one vector each, with one finite number per slot (see the
                class).
            timestamp: the time of the value in seconds (a finite number), or None for the
                current time.

        Returns:
            None.

        Raises:
            TypeError: an argument of the wrong type.
            ValueError: an unknown distribution, the wrong number of parameter vectors, a
                parameter that is NaN or infinite (the message names it, `params[1][0]`), a
                slot count the program's leaves do not take, or a timestamp that is not
                finite. Nothing is sent.

        Example:
            >>> writer.write("uniform", [[0.0, 0.0], [1.0, 2.0]], None)
            >>> time.sleep(0.1)
            >>> program.get_reactive_circuit().update()
            {'/close': array([0.5 , 0.25])}
        """

class CategoricalWriter:
    """Sends a flat probability matrix, `value_size` entries per category, category after
    category.

    The writer of a categorical source (`{sunny, cloudy} <- source("/sky", Categorical).`):
    one value gives every category its probability. The vector holds the `value_size` slots of
    the first category, then those of the second, and so on; the reader cuts it into
    `n_categories` equal parts, one per category leaf. The categories of each slot are a
    distribution: no entry is negative, and they sum to 1 within 1e-6. Until its first message
    the source holds 1 / n_categories in every category.

    Example:
        >>> import time, kelvo
        >>> program = kelvo.Kelvo.compile('''
        ...     {sunny, cloudy, storm} <- source("/weather", Categorical).
        ...     dark <- P(0.5) if cloudy.
        ...     dark <- P(1.0) if storm.
        ...     dark -> target("/dark").''', value_size=2)
        >>> writer = program.make_categorical_writer("/weather")
    """

    def write(self, probabilities: _VectorLike, timestamp: Optional[_Float]) -> None:
        """Sends the probabilities of every category.

        Args:
            probabilities: n_categories * value_size numbers, category after category (or
                n_categories numbers, one per category for every slot); the categories of each
                slot must sum to 1 within 1e-6.
            timestamp: the time of the value in seconds (a finite number), or None for the
                current time.

        Returns:
            None.

        Raises:
            TypeError: an argument of the wrong type.
            ValueError: a NaN, infinite or negative entry, a slot whose categories do not sum
                to 1 (within 1e-6), a length other than n_categories or n_categories *
                value_size, or a timestamp that is not finite. Nothing is sent.

        Example:
            >>> writer.write([0.6, 0.2,    # sunny, slots 0 and 1
            ...               0.4, 0.3,    # cloudy
            ...               0.0, 0.5],   # storm
            ...              None)
            >>> time.sleep(0.1)
            >>> program.get_reactive_circuit().update()
            {'/dark': array([0.2 , 0.65])}
            >>> writer.write([0.5] * 6, None)
            Traceback (most recent call last):
            ValueError: argument 'probabilities': in slot 0 the categories (probabilities[0], [2], [4]) sum to 1.5; the categories of each slot must sum to 1 (within 1e-6)
        """
    def n_categories(self) -> int:
        """The number of categories of the source.

        Returns:
            The number of categories.

        Raises:
            Nothing: the method takes no arguments and cannot fail.

        Example:
            >>> writer.n_categories()
            3
        """
    def value_size(self) -> int:
        """The number of slots per category: the program's `value_size`.

        Returns:
            The program's value_size.

        Raises:
            Nothing: the method takes no arguments and cannot fail.

        Example:
            >>> writer.value_size()
            2
        """

# What make_writer and make_writer_for return: the writer for the source's type (Probability,
# Number, Boolean or Density).
_Writer = Union[ProbabilityWriter, NumberWriter, BooleanWriter, DensityWriter]

class Kelvo:
    """A Python wrapper for the high-level `Kelvo` language compiler and runtime.

    A compiled program: its circuit, one reader thread per source channel that stores incoming
    values in the circuit's leaves, and the writers that send them. Make one with
    `Kelvo.compile`. The program's readers and timed writers stop when the object is released;
    its circuit lives on while a `ReactiveCircuit` refers to it.

    Example:
        >>> import time, kelvo
        >>> program = kelvo.Kelvo.compile('''
        ...     rain <- source("/rain", Probability).
        ...     sprinkler <- source("/sprinkler", Probability).
        ...     wet <- P(0.9) if rain.
        ...     wet <- P(0.8) if sprinkler.
        ...     wet -> target("/wet").''')
        >>> program
        <Kelvo LogProb: 2 sources, 1 target, 8 leaves>
    """

    @staticmethod
    def compile(model: str, value_size: int = 1, verbose: bool = False,
                semiring: Optional[str] = None, update_threshold: _Float = 1e-3,
                max_models: Optional[int] = None, factorize: Optional[bool] = None,
                strict: bool = False) -> Kelvo:
        """Compiles a Kelvo program and starts its reader threads.

        By default each target is compiled the cheaper of two ways, decided per target: while it
        has at most 32 stable models (the combinations of choices in which it holds), it is
        solved into them, and their sum of products is the target's node in the circuit; past
        that budget, enumeration stops and the target is compiled from its ground program into
        a factorized circuit of many small nodes, whose size follows the program rather than
        the number of its models. Both give the same values. Ctrl-C stops a compile with
        KeyboardInterrupt; running out of memory raises MemoryError.

        Args:
            model: the program text (see the README for the language).
            value_size: the number of slots of every value (particles, batch entries).
                LogProb, MaxProduct, Fuzzy and Boolean take any size from 1; a leaf value has
                `value_size` slots or one slot for all. ProbGradient takes 1 only.
                CriticalExplanation takes 4 * n, for n cells of four blocks (probability,
                best-explanation value, tag and weight of the least probable leaf); its leaf
                values have n slots or one.
            verbose: print what the compiler does.
            semiring: what the circuit computes (case-insensitive): "LogProb" (the default),
                "MaxProduct", "Fuzzy", "Boolean", "ProbGradient", "CriticalExplanation".
            update_threshold: a new leaf value within this much of the stored one in every
                slot is dropped and recomputes nothing (see `ReactiveCircuit.__init__`).
            max_models: give up on enumerating a target with more than this many stable models
                (their number can grow exponentially with the program); None for no limit.
                Below the budget of 32 it lowers the budget.
            factorize: None (the default) chooses per target as above; True factorizes every
                target, False enumerates every target's stable models. A target whose ground
                program has a positive loop (a cycle of rules through positive body atoms)
                cannot be factorized and is enumerated; past the budget in automatic mode that
                takes an explicit `max_models`. `verbose` says per target which way and why.
            strict: refuse a program with any of the faults a compile warns about (see
                Warns), instead of compiling it as it reads; `python -m kelvo check` shows the
                same faults.

        Returns:
            The compiled program.

        Raises:
            TypeError: an argument of the wrong type.
            OverflowError: a negative `value_size` or `max_models`.
            RuntimeError: an unknown semiring; a program that does not compile (a target
                channel declared twice, for example); more than `max_models` stable models
                ("Stable model limit exceeded: ..."); in automatic mode, a target past the
                budget that cannot be factorized, without a `max_models`.
            MemoryError: the compile ran out of memory (the message names the target).
            ValueError: a `value_size` the semiring does not take (0; not 1 under ProbGradient;
                not a multiple of 4 under CriticalExplanation); a statement the solver cannot
                read (the message names its line and statement; `verbose=True` also prints
                the solver's own account); with `strict=True`, every fault listed under Warns,
                each with its line.

        Warns:
            ProgramWarning: once the compile has finished, one per fault of the program, naming
                its line and statement: a statement the parser skips (a misspelled type, a
                missing final `.`) or reads only in part, a body atom that no source, category,
                fact or rule head defines (compared by predicate and number of arguments), a
                comparison of an atom that is no Number or Density source (it never holds), a
                `P(...)` outside [0, 1].

        Example:
            >>> kelvo.Kelvo.compile('''
            ...     rain <- source("/rain", Probability).
            ...     wet <- P(0.9) if rain.
            ...     wet -> target("/wet").''', value_size=8, semiring="MaxProduct", max_models=100)
            <Kelvo MaxProduct: 1 source, 1 target, 4 leaves>
        """
    def get_reactive_circuit(self) -> ReactiveCircuit:
        """The program's circuit, shared: changes through either object show in both.

        Returns:
            A `ReactiveCircuit` of the program's circuit.

        Raises:
            InternalError: the program is unusable after an earlier internal failure.

        Example:
            >>> circuit = program.get_reactive_circuit()
            >>> circuit.full_update()
            {'/wet': array([0.])}
        """
    def read(self, receiver_idx: int, channel: str, invert: bool) -> None:
        """Binds one more reader: messages on `channel` go to the leaf `receiver_idx` as well.

        Args:
            receiver_idx: the index of the leaf (see `get_names`).
            channel: the channel to read.
            invert: store one minus each value instead of the value.

        Returns:
            None.

        Raises:
            TypeError: an argument of the wrong type.
            ValueError: no leaf with that index.

        Example:
            >>> echo = kelvo.Kelvo.compile('''
            ...     a <- source("/a", Probability).
            ...     b <- source("/b", Probability).''')
            >>> echo.read(echo.get_names().index("b"), "/a", False)   # "/a" feeds b too
            >>> echo.make_writer("/a").write([0.25], None)
            >>> time.sleep(0.1)
            >>> dict(zip(echo.get_names(), echo.get_values()))["b"]
            array([0.25])
        """
    def make_writer(self, channel: str) -> _Writer:
        """The writer for the source on `channel`; its class follows the source's type.

        Args:
            channel: the source's channel, as declared (`source("/rain", Probability)`).

        Returns:
            A `ProbabilityWriter`, `NumberWriter`, `BooleanWriter` or `DensityWriter`. Any
            number of writers may send on one channel.

        Raises:
            TypeError: a channel that is not a str.
            RuntimeError: no source on that channel ("No source with channel ... found").

        Example:
            >>> rain = program.make_writer("/rain")
            >>> rain.write([0.3], None)
            >>> program.make_writer("/sprinkler").write([0.6], None)
            >>> time.sleep(0.1)
            >>> circuit.update()
            {'/wet': array([0.6204])}
        """
    def make_writer_for(self, source_name: str) -> _Writer:
        """The writer for the source whose atom is `source_name`.

        Args:
            source_name: the source's atom (`rain`, or `battery_low(r1)`).

        Returns:
            The writer for the source's type, as `make_writer`.

        Raises:
            TypeError: a name that is not a str.
            RuntimeError: no source with that atom.

        Example:
            >>> program.make_writer_for("sprinkler")  # doctest: +ELLIPSIS
            <kelvo.ProbabilityWriter object at 0x...>
        """
    def make_categorical_writer(self, channel: str) -> CategoricalWriter:
        """The writer for the categorical source on `channel`.

        Args:
            channel: the source's channel.

        Returns:
            A `CategoricalWriter`.

        Raises:
            TypeError: a channel that is not a str.
            RuntimeError: no categorical source on that channel.

        Example:
            >>> weather = kelvo.Kelvo.compile('{sun, rain} <- source("/sky", Categorical).')
            >>> weather.make_categorical_writer("/sky").n_categories()
            2
        """
    def make_timed_writer(self, channel: str, frequency: _Float) -> SharedVector:
        """Starts a thread that re-sends a shared vector on `channel` `frequency` times a
        second, until `stop_timed_writers` or the program is released.

        The vector starts as the value of the leaf named like the channel without its leading
        "/" (zeros when there is none).

        Args:
            channel: the channel to send on.
            frequency: sends per second.

        Returns:
            The `SharedVector` whose content is sent.

        Raises:
            TypeError: an argument of the wrong type.
            ValueError: a frequency that gives no positive, finite period.

        Example:
            >>> shared = program.make_timed_writer("/rain", 50.0)
            >>> shared.set([0.9])
            >>> program.stop_timed_writers()
        """
    def stop_timed_writers(self) -> None:
        """Stops every timed writer of the program and waits for their threads.

        Returns:
            None.

        Raises:
            InternalError: a writer thread failed.

        Example:
            >>> program.stop_timed_writers()        # none running: nothing to do
        """
    def get_names(self) -> list[str]:
        """The names of all leaves, in leaf-index order.

        Every source has a leaf (a probability or boolean source also its complement, "-" and
        the atom; a numeric source one per interval between its thresholds, `u_temp_0`...);
        every probabilistic rule has a cause leaf and its complement.

        Returns:
            The leaf names.

        Raises:
            InternalError: the program is unusable after an earlier internal failure.

        Example:
            >>> program.get_names()[:4]
            ['rain', '-rain', 'sprinkler', '-sprinkler']
        """
    def get_frequencies(self) -> _Array:
        """How often each leaf changes (changes per second of the timestamps), in leaf order.

        Returns:
            One estimate per leaf; 0 for a leaf that never changed.

        Raises:
            InternalError: the program is unusable after an earlier internal failure.

        Example:
            >>> len(program.get_frequencies()) == len(program.get_names())
            True
        """
    def get_values(self) -> list[_Array]:
        """The current value of every leaf, in leaf order (probabilities, also for the
        semirings that store logarithms).

        Returns:
            One vector per leaf. Under ProbGradient a leaf's vector holds its probability in
            slot 0, then its derivative by every leaf (1.0 by itself).

        Raises:
            InternalError: the program is unusable after an earlier internal failure.

        Example:
            >>> dict(zip(program.get_names(), program.get_values()))["wet_cause_0"]
            array([0.9])
        """
    def declarations(self) -> _Declarations:
        """What the compiled program reads and writes: its sources and targets in program order
        (typed sources before categorical ones), its semiring and the value size it was
        compiled with.

        Returns:
            {'semiring', 'value_size', 'sources', 'targets'}. Each source is {'atom', 'channel',
            'kind', 'thresholds', 'categories'}: kind is Probability, Number, Density, Boolean
            or Categorical; thresholds are where a Number or Density source's intervals are cut
            (the comparisons the program makes of it), ascending; categories are a categorical
            source's, in order (its atom is empty). Each target is {'atom', 'channel'}.

        Raises:
            InternalError: the program is unusable after an earlier internal failure.

        Example:
            >>> program.declarations()["targets"]
            [{'atom': 'wet', 'channel': '/wet'}]
        """
    def get_dropped_messages(self) -> dict[str, int]:
        """Messages the reader threads received but could not apply (a value length the leaves
        do not take, a timestamp that is not finite), by channel.

        The writers made by the program refuse such values at `write`, before sending: a drop
        comes from a timed writer (see `make_timed_writer`), or from a writer whose channel was
        bound (see `read`) to a leaf that cannot take its messages.

        Returns:
            Every channel bound to a reader, with the number of messages its readers dropped
            (0 when nothing was dropped).

        Raises:
            InternalError: the program is unusable after an earlier internal failure.

        Example:
            >>> program.get_dropped_messages()
            {'/rain': 0, '/sprinkler': 0}
        """
    def sync(self, timeout: Optional[_Float] = None) -> None:
        """Waits until the reader threads have applied every message sent to this program's
        channels before the call, so that the next `update()` sees the values just written.

        A message replaced by a newer one before its reader took it counts as applied, and so
        does one the reader dropped (see `get_dropped_messages`). Messages sent while `sync`
        waits, by timed writers for instance, are not waited for. With nothing new sent it
        returns at once. The interpreter lock is released while waiting; Ctrl-C interrupts it.

        Args:
            timeout: the longest wait in seconds (a finite number, 0 or more); None waits as
                long as it takes.

        Returns:
            None, once every reader has caught up with the messages sent before the call.

        Raises:
            TimeoutError: the readers had not caught up when `timeout` ran out.
            ValueError: a negative or non-finite `timeout`.
            TypeError: a `timeout` that is not a number.

        Example:
            >>> program.make_writer("/rain").write([0.7], None)
            >>> program.sync(timeout=5.0)
            >>> dict(zip(program.get_names(), program.get_values()))["rain"]
            array([0.7])
        """
    def missing_inputs(self) -> list[str]:
        """The channels of this program's sources that no message was sent to yet, so that
        "no data" can be told apart from a real value.

        Until its first message a source's leaves keep their starting values: a Probability
        or Boolean source has its leaf at 0 and its complement at 1, a numeric source has its
        first interval at 1 and the others at 0, and a categorical source of n categories has
        each at 1/n (a distribution, so the targets that do not depend on it keep their
        values). A result that depends on a listed channel comes from those values, not from
        data. A write that the writer refuses is no message: the channel stays listed.

        Returns:
            The channel names, sorted.

        Raises:
            InternalError: the program is unusable after an earlier internal failure.

        Example:
            >>> fresh = kelvo.Kelvo.compile('''
            ...     door <- source("/door", Boolean).
            ...     light <- source("/light", Probability).''')
            >>> fresh.missing_inputs()
            ['/door', '/light']
            >>> fresh.make_writer("/light").write([0.4], None)
            >>> fresh.missing_inputs()
            ['/door']
        """
    def get_parameter_groups(self) -> dict[str, list[str]]:
        """The cause leaves that share one `P(...)` value, by group key `predicate#i` (the
        i-th probabilistic rule of the predicate): all the groundings of a rule with variables.

        Returns:
            Group key -> the names of its cause leaves.

        Raises:
            InternalError: the program is unusable after an earlier internal failure.

        Example:
            >>> program.get_parameter_groups()
            {'wet#0': ['wet_cause_0'], 'wet#1': ['wet_cause_1']}
        """
    def source_gradients_for(self, gradients: dict[str, float], atom_name: str) -> dict[str, float]:
        """The gradients of one source, looked up by its atom (ProbGradient only).

        Args:
            gradients: leaf name -> gradient, such as the "gradients" of a
                `ReactiveCircuit.gradient_update` entry.
            atom_name: the source's atom.

        Returns:
            The derivatives by the source's probabilities, by leaf name: for a Probability or
            Boolean source, by the probability it was written (its leaf's gradient minus its
            complement's, under the leaf's name); for the intervals of a numeric source or the
            categories of a categorical one, which sum to one, by each along the moves that keep
            the sum (its gradient minus the mean of the group's). A missing gradient counts 0;
            the result is empty when `gradients` has none for the source's leaves.

        Raises:
            TypeError: an argument of the wrong type.
            RuntimeError: the program's semiring is not ProbGradient.

        Example:
            >>> learner = kelvo.Kelvo.compile('''
            ...     rain <- source("/rain", Probability).
            ...     wet <- P(0.9) if rain.
            ...     wet -> target("/wet").''', semiring="ProbGradient")
            >>> grads = learner.get_reactive_circuit().full_gradient_update()["/wet"]["gradients"]
            >>> learner.source_gradients_for(grads, "rain")
            {'rain': 0.9}
        """
    def source_gradients(self, gradients: dict[str, float], channel: str) -> dict[str, float]:
        """The gradients of one source, looked up by its channel (ProbGradient only).

        Args:
            gradients: leaf name -> gradient, as for `source_gradients_for`.
            channel: the source's channel.

        Returns:
            The derivatives by the source's probabilities, by leaf name, as for
            `source_gradients_for`.

        Raises:
            TypeError: an argument of the wrong type.
            RuntimeError: the program's semiring is not ProbGradient.

        Example:
            >>> learner.source_gradients(grads, "/rain")
            {'rain': 0.9}
        """
    def parameter_gradients(self, gradients: dict[str, float]) -> dict[str, float]:
        """The derivative by the `P(...)` value of every parameter group (ProbGradient only).

        A rule's cause leaf holds its probability p and the complement leaf ("-" and its name)
        1 - p, so the derivative by p is the cause leaf's gradient minus its complement's; all
        the groundings of a rule share p, so their derivatives add up. This is the derivative
        `fit_parameters` steps by.

        Args:
            gradients: leaf name -> gradient, as for `source_gradients_for`; a missing gradient
                counts 0.

        Returns:
            Group key (see `get_parameter_groups`) -> derivative.

        Raises:
            TypeError: an argument of the wrong type.
            RuntimeError: the program's semiring is not ProbGradient.

        Example:
            >>> fire = kelvo.Kelvo.compile('''
            ...     smoke <- source("/smoke", Probability).
            ...     fire <- P(0.5) if smoke.
            ...     fire <- P(0.5) if smoke.
            ...     fire -> target("/fire").''', semiring="ProbGradient")
            >>> fire.make_writer("/smoke").write([1.0], None)
            >>> fire.sync()
            >>> leaf = fire.get_reactive_circuit().full_gradient_update()["/fire"]["gradients"]
            >>> leaf["fire_cause_0"], leaf["-fire_cause_0"]
            (1.0, 0.5)
            >>> fire.parameter_gradients(leaf)     # P(fire) = 1 - (1 - p0) * (1 - p1)
            {'fire#0': 0.5, 'fire#1': 0.5}
        """
    def fit_parameters(self, gradients: dict[str, float], lr: _Float, loss: _Float,
                       parameters: Optional[list[str]], timestamp: _Float) -> None:
        """One gradient-descent step on the `P(...)` parameters of the rules (ProbGradient
        only).

        Each parameter group's shared probability moves against its derivative (see
        `parameter_gradients`: the cause leaves' gradients minus their complements', summed over
        the groundings), and one step moves all its groundings together:
        p -> clamp(p - lr * loss * derivative, 0, 1), the complements to 1 - p. Sources are
        never changed.

        Args:
            gradients: leaf name -> gradient, as for `source_gradients_for`.
            lr: the learning rate.
            loss: the factor of the step, for example the error of the prediction.
            parameters: the group keys to move (see `get_parameter_groups`), or None for all.
            timestamp: the time of the step, in seconds; it must be finite.

        Returns:
            None.

        Raises:
            TypeError: an argument of the wrong type.
            ValueError: a timestamp that is not finite.
            RuntimeError: the program's semiring is not ProbGradient.

        Example:
            >>> circuit = learner.get_reactive_circuit()
            >>> circuit.update_leaf(0, [1.0], 1.0)       # it rained...
            >>> grads = circuit.full_gradient_update()["/wet"]["gradients"]
            >>> learner.fit_parameters(grads, lr=0.5, loss=-0.2, parameters=None, timestamp=2.0)
            >>> float(dict(zip(learner.get_names(), learner.get_values()))["wet_cause_0"][0])  # ...and it was wet
            1.0
        """

# Private helpers of the package's tools (python -m kelvo check, the benchmarks).
def _parse_statements(
    text: str,
) -> list[tuple[int, str, Optional[str], Optional[str], Optional[dict[str, Any]]]]: ...
def _compile_report(program: Kelvo) -> list[dict[str, Any]]: ...
def _circuit_size(circuit: ReactiveCircuit) -> dict[str, float]: ...
def _update_targets(circuit: ReactiveCircuit) -> int: ...
