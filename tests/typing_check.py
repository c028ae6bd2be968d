"""Type-checked, never run: every class and method of kelvo as typed code uses it.

tests/test_typing.py runs `mypy --strict` on this file. `assert_type` pins the result types;
each `# type: ignore[...]` marks a call the stubs must refuse (with --strict, an ignore that is
not needed is itself an error, so a stub that got too permissive fails the check).
"""

from typing import Optional

import numpy as np
import numpy.typing as npt
from typing_extensions import assert_type

import kelvo
from kelvo import (BooleanWriter, CategoricalWriter, DensityWriter, Kelvo, NumberWriter,
                   ProbabilityWriter, ReactiveCircuit, SharedVector)

Array = npt.NDArray[np.float64]


def circuits() -> None:
    c = ReactiveCircuit(2)
    c = ReactiveCircuit(2, update_threshold=0.01)
    assert_type(c.add_leaf([0.5, 0.5], 0.0, "a"), int)
    assert_type(c.add_leaf(np.array([0.25, 0.5]), 1, token="b"), int)
    assert_type(c.add_sum_product([[0], [1]], "q"), None)
    assert_type(c.update(), dict[str, Array])
    assert_type(c.full_update(), dict[str, Array])
    c.update_leaf(0, [0.9, 0.1], 2.0)
    c.lift_leaf(0)
    c.drop_leaf(0, dag=False)
    c.adapt(1.0, 4)
    c.adapt(bin_size=0.5, number_bins=3, dag=False)
    c.to_dot("/tmp/c.dot")
    c.to_svg("/tmp/c.svg", keep_dot=False)
    c.to_combined_svg("/tmp/c.svg")
    c.to_svg("/tmp/c.svg", False, max_rows=3)
    c.to_combined_svg("/tmp/c.svg", max_rows=None)
    c.to_dot("/tmp/c.dot", 2)
    assert_type(c._repr_svg_(), Optional[str])
    c.to_dot("/tmp/c.dot", max_rows="3")  # type: ignore[arg-type]
    assert_type(ReactiveCircuit.from_sum_product(1, [[0, 1]], "t"), ReactiveCircuit)

    grads = c.full_gradient_update()
    for token, entry in grads.items():
        assert_type(token, str)
        assert_type(entry["probability"], float)
        assert_type(entry["gradients"], dict[str, float])
        c.fit(entry["gradients"], 0.1, 1.0, None, 0.0)
        c.fit(entry["gradients"], lr=0.1, loss=1.0, atoms=["a"], timestamp=0.0)
    assert_type(c.gradient_update()["q"]["probability"], float)

    c.update_leaf(0, "0.5", 0.0)  # type: ignore[arg-type]
    c.add_sum_product("01", "q")  # type: ignore[arg-type]
    c.fit({}, 0.1, 1.0, "a", 0.0)  # type: ignore[arg-type]
    ReactiveCircuit()  # type: ignore[call-arg]


def programs() -> None:
    k = Kelvo.compile("a <- source(\"/a\", Probability).")
    k = Kelvo.compile("", value_size=4, verbose=False, semiring="MaxProduct",
                      update_threshold=1e-2, max_models=100)
    assert_type(k.get_reactive_circuit(), ReactiveCircuit)
    assert_type(k.get_names(), list[str])
    assert_type(k.get_values(), list[Array])
    assert_type(k.get_frequencies(), Array)
    assert_type(k.get_parameter_groups(), dict[str, list[str]])
    assert_type(k.get_dropped_messages(), dict[str, int])
    assert_type(k.missing_inputs(), list[str])
    k.sync()
    k.sync(timeout=0.5)
    k.sync(None)
    k.read(0, "/x", invert=True)

    gradients = {"rain": 0.5}
    assert_type(k.source_gradients(gradients, "/rain"), dict[str, float])
    assert_type(k.source_gradients_for(gradients, atom_name="rain"), dict[str, float])
    k.fit_parameters(gradients, 0.1, 1.0, None, 0.0)
    k.fit_parameters(gradients, lr=0.1, loss=0.5, parameters=["wet#0"], timestamp=1.0)

    Kelvo.compile(b"a.")  # type: ignore[arg-type]
    Kelvo.compile("a.", semiring=4)  # type: ignore[arg-type]
    k.fit_parameters(gradients, 0.1, 1.0, "wet#0", 0.0)  # type: ignore[arg-type]


def writers(k: Kelvo) -> None:
    w = k.make_writer("/rain")
    # The class follows the source's type; narrow before writing.
    w.write([0.3], None)  # type: ignore[arg-type, call-arg]
    if isinstance(w, ProbabilityWriter):
        assert_type(w.write([0.3], None), None)
        w.write(np.array([0.3]), timestamp=12.5)
    elif isinstance(w, NumberWriter):
        w.write([21.5, 22.0], 0)
    elif isinstance(w, BooleanWriter):
        w.write(True, None)
        w.write(np.bool_(False), None)
        w.write(1, None)  # type: ignore[arg-type]
    else:
        assert_type(w, DensityWriter)
        w.write("normal", [np.zeros(4), np.ones(4)], None)
        w.write(distribution="uniform", params=[[0.0], [10.0]], timestamp=None)
        w.write("normal", "0 1", None)  # type: ignore[arg-type]

    for writer in (k.make_writer_for("temp"), k.make_writer("/temp")):
        assert isinstance(writer, NumberWriter)

    cat = k.make_categorical_writer("/weather")
    assert_type(cat, CategoricalWriter)
    cat.write([0.2, 0.3, 0.5], None)
    assert_type(cat.n_categories(), int)
    assert_type(cat.value_size(), int)

    shared = k.make_timed_writer("/rain", 50.0)
    assert_type(shared, SharedVector)
    shared.set([0.4])
    assert_type(shared.get(), Array)
    k.stop_timed_writers()


def package() -> Optional[type]:
    assert_type(kelvo.__version__, str)
    names: list[str] = kelvo.__all__
    return getattr(kelvo, names[0], None)
