"""Restructuring through the Python API: lift_leaf, drop_leaf and adapt keep every target's
value; bad arguments are rejected without harming the circuit."""
import math

import numpy as np
import pytest
from hypothesis import given, settings, strategies as st

from kelvo import ReactiveCircuit

DAG_DOC = "`dag=True` merges equivalent sub-circuits; `dag=False` keeps a tree."


def values(circuit):
    return {token: np.array(v) for token, v in circuit.full_update().items()}


def assert_same(before, after):
    assert before.keys() == after.keys()
    for token in before:
        np.testing.assert_allclose(after[token], before[token], rtol=1e-9, atol=1e-9)


@st.composite
def circuits(draw):
    leaves = draw(st.integers(2, 6))
    value_size = draw(st.integers(1, 2))
    probability = st.floats(0.05, 0.95)
    # add_leaf seeds a leaf's change frequency with its timestamp: these become the
    # frequencies adapt sorts into bins of width 1.
    seeds = st.sampled_from([0.5, 1.5, 2.5, 10.0])
    layout = {
        "value_size": value_size,
        "leaves": [
            (draw(st.lists(probability, min_size=value_size, max_size=value_size)), draw(seeds))
            for _ in range(leaves)
        ],
        "targets": draw(
            st.lists(
                st.lists(st.lists(st.integers(0, leaves - 1), max_size=3, unique=True),
                         min_size=1, max_size=4),
                min_size=1, max_size=3,
            )
        ),
    }
    op = st.one_of(
        st.tuples(st.sampled_from(["lift_leaf", "drop_leaf"]), st.integers(0, leaves),
                  st.booleans()),
        st.tuples(st.just("adapt"), st.integers(0, 4), st.booleans()),
    )
    return layout, draw(st.lists(op, max_size=12))


def build(layout):
    circuit = ReactiveCircuit(layout["value_size"])
    for value, seed in layout["leaves"]:
        circuit.add_leaf(value, seed, "leaf")
    for i, rows in enumerate(layout["targets"]):
        circuit.add_sum_product(rows, f"t{i}")
    return circuit


@settings(max_examples=150, deadline=None)
@given(circuits())
def test_any_sequence_of_moves_keeps_every_value(case):
    layout, ops = case
    circuit = build(layout)
    before = values(circuit)
    for name, arg, dag in ops:
        if name == "adapt":
            assert circuit.adapt(1.0, arg, dag) is None
        else:
            assert getattr(circuit, name)(arg, dag=dag) is None
        # The incremental update reports the recomputed targets with their old values...
        for token, v in circuit.update().items():
            np.testing.assert_allclose(v, before[token], rtol=1e-9, atol=1e-9)
        # ...and a full update agrees on every target.
        assert_same(before, values(circuit))


def small_circuit():
    circuit = ReactiveCircuit(1)
    for p in (0.5, 0.25, 0.4):
        circuit.add_leaf([p], 0.0, "leaf")
    circuit.add_sum_product([[0, 1], [2]], "q")
    return circuit


def test_lift_then_drop_and_defaults():
    circuit = small_circuit()
    before = values(circuit)
    assert circuit.update() == {}
    circuit.lift_leaf(0)
    (token, value), = circuit.update().items()  # the new root is recomputed
    assert token == "q"
    np.testing.assert_allclose(value, before["q"])
    circuit.drop_leaf(0)
    circuit.drop_leaf(0, dag=False)
    assert_same(before, values(circuit))


def test_a_leaf_index_beyond_the_leaves_changes_nothing():
    circuit = small_circuit()
    before = values(circuit)
    for index in (3, 1000, 2**32 - 1):
        circuit.lift_leaf(index)
        circuit.drop_leaf(index, False)
    assert circuit.update() == {}
    assert_same(before, values(circuit))


@pytest.mark.parametrize("index", [-1, 2**32, 1.5, "0"])
def test_leaf_indices_that_are_no_u32_are_rejected(index):
    circuit = small_circuit()
    with pytest.raises((TypeError, OverflowError)):
        circuit.lift_leaf(index)
    with pytest.raises((TypeError, OverflowError)):
        circuit.drop_leaf(index)
    circuit.update()  # the circuit is still usable


@pytest.mark.parametrize(
    "bin_size, number_bins",
    [(math.nan, 3), (-1.0, 3), (math.inf, 3), (1.0, 2**40), (1e308, 10)],
)
def test_bad_bins_raise_value_error_and_leave_the_circuit_usable(bin_size, number_bins):
    circuit = small_circuit()
    before = values(circuit)
    with pytest.raises(ValueError):
        circuit.adapt(bin_size, number_bins)
    assert_same(before, values(circuit))


def test_adapt_converts_its_arguments():
    circuit = small_circuit()
    with pytest.raises(OverflowError):
        circuit.adapt(1.0, -1)
    with pytest.raises(TypeError):
        circuit.adapt("wide", 3)
    circuit.adapt(1, 0)  # an int bin_size is a float; no bins: every level 0, nothing moves
    circuit.adapt(bin_size=2.0, number_bins=3, dag=False)


@pytest.mark.parametrize(
    "method, signature",
    [
        ("lift_leaf", "($self, index, dag=True)"),
        ("drop_leaf", "($self, index, dag=True)"),
        ("adapt", "($self, bin_size, number_bins, dag=True)"),
    ],
)
def test_signatures_and_docstrings(method, signature):
    function = getattr(ReactiveCircuit, method)
    assert function.__text_signature__ == signature
    assert function.__doc__.strip() == DAG_DOC
