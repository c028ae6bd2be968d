'''Kelvo: probabilistic logic programs compiled into reactive circuits.

A program in the Kelvo language declares input signals (sources), rules with probabilities,
and queries (targets). `Kelvo.compile` turns it into a `ReactiveCircuit` that keeps the
value of every target up to date while values stream in through writers:

    import kelvo

    program = kelvo.Kelvo.compile("""
        rain <- source("/rain", Probability).
        sprinkler <- source("/sprinkler", Probability).
        wet <- P(0.9) if rain.
        wet <- P(0.8) if sprinkler.
        wet -> target("/wet").
    """)
    circuit = program.get_reactive_circuit()
    program.make_writer("/rain").write([0.3], None)
    program.make_writer("/sprinkler").write([0.6], None)
    program.sync()              # wait until the reader threads have applied them
    print(circuit.update())     # {'/wet': array([0.6204])}

Where to start:

- `Kelvo`: compiling a program, making writers, reading leaf names, values and frequencies.
- `ReactiveCircuit`: updating targets, restructuring (`ReactiveCircuit.adapt`), gradients,
  and drawing the circuit (`ReactiveCircuit.to_svg`).
- The writers, one class per source type: `ProbabilityWriter`, `BooleanWriter`,
  `NumberWriter`, `DensityWriter`, `CategoricalWriter`; and `SharedVector`, the content of a
  timed writer.

Values are vectors of `value_size` slots (for example the particles of a particle filter):
arguments accept a one-dimensional NumPy array or a sequence of numbers, results are
one-dimensional float64 NumPy arrays.

Warnings. A program that compiles, but likely not to what was meant (a statement the parser
skips, a body atom nothing defines, a comparison of a non-numeric source, a `P(...)` outside
[0, 1]), draws a `ProgramWarning` per fault from `Kelvo.compile`; `strict=True` raises instead.

Errors. An argument of the wrong type raises `TypeError`, a negative or too large count
`OverflowError`, a value out of range `ValueError`; each message names the argument. A program
that does not compile, or a method used with the wrong semiring, raises `RuntimeError`; files
and Graphviz raise `OSError`. A failure inside native code raises
`kelvo._kelvo.InternalError`, which derives from `BaseException` (so `except Exception` does
not catch it) and leaves the circuit it happened in unusable.

Threads. Every method releases the interpreter lock while it waits for a program or circuit
lock, so other Python threads keep running; writers never block.

`kelvo.__version__` is the version of the package.
'''

# The solver's C library lives in the clingo package; importing it first makes its symbols
# available to the native module.
import clingo as _clingo  # noqa: F401

from . import _kelvo

__version__ = "0.1.0"

__all__ = [
    "Kelvo",
    "ReactiveCircuit",
    "SharedVector",
    "ProbabilityWriter",
    "DensityWriter",
    "NumberWriter",
    "BooleanWriter",
    "CategoricalWriter",
    "ProgramWarning",
]

globals().update({name: getattr(_kelvo, name) for name in __all__ if hasattr(_kelvo, name)})

del _clingo
