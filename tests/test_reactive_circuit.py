import inspect
import threading
import types

import numpy as np
import pytest

import kelvo
from kelvo import ReactiveCircuit

PUBLIC = {"Kelvo", "ReactiveCircuit", "SharedVector", "ProbabilityWriter", "DensityWriter",
          "NumberWriter", "BooleanWriter", "CategoricalWriter", "ProgramWarning"}


def internal_error_type():
    return kelvo._kelvo.InternalError


def two_leaf_circuit():
    c = ReactiveCircuit(1)
    assert c.add_leaf([0.5], 0.0, "a") == 0
    assert c.add_leaf([0.25], 0.0, "b") == 1
    c.add_sum_product([[0], [1]], "q")
    return c


def test_module_exposes_exactly_the_eight_classes_and_the_warning():
    # Submodules (kelvo.mqtt) become attributes of the package once imported; they are no
    # names of the package itself.
    names = {n for n in dir(kelvo) if not n.startswith("_")}
    assert {n for n in names if not isinstance(getattr(kelvo, n), types.ModuleType)} == PUBLIC
    assert names - PUBLIC <= {"mqtt"}
    assert issubclass(kelvo.ProgramWarning, UserWarning)
    assert issubclass(internal_error_type(), BaseException)
    assert not issubclass(internal_error_type(), Exception)


@pytest.mark.parametrize("name, signature", [
    ("update", "($self)"),
    ("full_update", "($self)"),
    ("add_leaf", "($self, initial_value, initial_timestamp, token)"),
    ("add_sum_product", "($self, sum_product, target_token)"),
    ("update_leaf", "($self, leaf_index, new_value, timestamp)"),
    ("from_sum_product", "(value_size, sum_product, target_token)"),
])
def test_text_signatures(name, signature):
    assert getattr(ReactiveCircuit, name).__text_signature__ == signature


def test_signatures_work_with_inspect():
    assert ReactiveCircuit.__text_signature__ == "(value_size, update_threshold=1e-3)"
    assert str(inspect.signature(ReactiveCircuit)) == "(value_size, update_threshold=0.001)"
    c = ReactiveCircuit(1)
    assert list(inspect.signature(c.update_leaf).parameters) == ["leaf_index", "new_value", "timestamp"]


def test_update_recomputes_only_what_changed():
    c = two_leaf_circuit()
    first = c.update()
    assert list(first) == ["q"] and first["q"] == pytest.approx([0.75])
    assert c.update() == {}
    assert c.update_leaf(0, [0.5], 1.0) is None
    assert c.update() == {}  # insignificant change
    c.update_leaf(0, np.array([0.9]), 2.0)
    assert c.update()["q"] == pytest.approx([1.15])  # log-sum of 0.9 and 0.25, not capped
    assert set(c.full_update()) == {"q"}


def test_constructor_and_threshold():
    c = ReactiveCircuit(2, 0.5)
    c.add_leaf([0.5, 0.5], 0.0, "a")
    c.add_sum_product([[0]], "t")
    c.full_update()
    c.update_leaf(0, [0.6, 0.6], 1.0)  # |ln 0.6 - ln 0.5| < 0.5
    assert c.update() == {}
    with pytest.raises(ValueError, match="argument 'value_size': value_size needs to be positive integer greater than 0!"):
        ReactiveCircuit(0)


def test_two_tokens_on_one_node_and_shared_children():
    c = ReactiveCircuit(1)
    for i in range(3):
        c.add_leaf([0.5], 0.0, f"x{i}")
    c.add_sum_product([[0, 1], [2]], "t")
    r = c.full_update()
    assert r["t"] == pytest.approx([0.75])


def test_from_sum_product_creates_one_unnamed_leaf_per_row():
    c = ReactiveCircuit.from_sum_product(1, [[0], [1]], "q")
    assert c.full_update()["q"] == pytest.approx([0.0])
    c.update_leaf(0, [0.5], 1.0)
    c.update_leaf(1, [0.25], 1.0)
    assert c.update()["q"] == pytest.approx([0.75])
    # A caller's mistake is a ValueError naming the argument, not an internal failure.
    with pytest.raises(ValueError, match="^argument 'sum_product': sum_product cannot be empty!$"):
        ReactiveCircuit.from_sum_product(1, [], "q")
    with pytest.raises(ValueError, match="^argument 'target_token': target_token cannot be empty!$"):
        ReactiveCircuit.from_sum_product(1, [[0]], "")
    with pytest.raises(ValueError, match="sum_product"):
        ReactiveCircuit.from_sum_product(1, [[0, 5]], "q")


@pytest.mark.parametrize("call, error, argument", [
    (lambda c: c.update_leaf("0", [0.1], 0.0), TypeError, "leaf_index"),
    (lambda c: c.update_leaf(-1, [0.1], 0.0), OverflowError, "leaf_index"),
    (lambda c: c.update_leaf(2**32, [0.1], 0.0), OverflowError, "leaf_index"),
    (lambda c: c.update_leaf(7, [0.1], 0.0), ValueError, "leaf_index"),
    (lambda c: c.update_leaf(0, "0.1", 0.0), TypeError, "new_value"),
    (lambda c: c.update_leaf(0, np.ones((1, 1)), 0.0), TypeError, "new_value"),
    (lambda c: c.update_leaf(0, [0.1, 0.2], 0.0), ValueError, "new_value"),
    (lambda c: c.update_leaf(0, [0.1], "now"), TypeError, "timestamp"),
    (lambda c: c.update_leaf(0, [0.1], float("nan")), ValueError, "timestamp"),
    (lambda c: c.add_sum_product("ab", "t"), TypeError, "sum_product"),
    (lambda c: c.add_sum_product(["ab"], "t"), TypeError, "sum_product"),
    (lambda c: c.add_sum_product([[0, -1]], "t"), OverflowError, "sum_product"),
    (lambda c: c.add_sum_product([[0, 9]], "t"), ValueError, "sum_product"),
    (lambda c: c.add_sum_product([[0]], 5), TypeError, "target_token"),
    (lambda c: c.add_leaf([[0.5]], 0.0, "x"), TypeError, "initial_value"),
    (lambda c: c.add_leaf([0.5], None, "x"), TypeError, "initial_timestamp"),
    (lambda c: c.add_leaf([0.5], 0.0, b"x"), TypeError, "token"),
    (lambda c: c.add_leaf([0.5], 0.0, "\ud800"), ValueError, "token"),
])
def test_bad_arguments_name_the_argument_and_leave_the_circuit_usable(call, error, argument):
    c = two_leaf_circuit()
    c.update()
    with pytest.raises(error, match=argument):
        call(c)
    c.update_leaf(1, [0.5], 5.0)
    assert c.update()["q"] == pytest.approx([1.0])


def test_threads_share_one_circuit():
    c = ReactiveCircuit(1)
    for i in range(50):
        c.add_leaf([0.5], 0.0, f"l{i}")
    c.add_sum_product([[i] for i in range(50)], "t")
    c.full_update()
    errors = []

    def writer(k):
        try:
            for j in range(200):
                c.update_leaf(k, [0.1 + 0.8 * ((j + k) % 7) / 7], float(j))
        except BaseException as e:  # noqa: BLE001
            errors.append(e)

    threads = [threading.Thread(target=writer, args=(k,)) for k in range(4)]
    for t in threads:
        t.start()
    for _ in range(100):
        c.update()
    for t in threads:
        t.join()
    assert not errors
    expected = 0.5 * 46 + sum(0.1 + 0.8 * ((199 + k) % 7) / 7 for k in range(4))
    assert c.full_update()["t"] == pytest.approx([expected])
