"""What reaches the leaves through the reader threads: a one-entry value fills every slot under
every semiring, a leaf and its complement change together, and every message a reader drops
is counted by channel."""

import numpy as np
import pytest

from conftest import wait_until
from kelvo import Kelvo

DOOR = """
door <- source("/door", Boolean).
alarm <- P(0.9) if door.
alarm -> target("/alarm").
"""


def leaf(k, name):
    return k.get_values()[k.get_names().index(name)]


# (semiring, value_size, P(alarm) in every slot once the door is open)
SEMIRINGS = [
    ("Boolean", 2, 1.0),
    ("Fuzzy", 2, 0.9),
    ("LogProb", 3, 0.9),
    ("MaxProduct", 2, 0.9),
]


@pytest.mark.parametrize("semiring, value_size, alarm", SEMIRINGS)
def test_one_entry_fills_every_slot(semiring, value_size, alarm):
    k = Kelvo.compile(DOOR, value_size=value_size, semiring=semiring)
    circuit = k.get_reactive_circuit()
    k.make_writer("/door").write(True, None)
    assert wait_until(lambda: leaf(k, "door").tolist() == [1.0] * value_size)
    assert leaf(k, "-door").tolist() == [0.0] * value_size
    assert circuit.update()["/alarm"] == pytest.approx([alarm] * value_size)


def test_a_probability_and_its_complement_change_together(sprinkler_text):
    k = Kelvo.compile(sprinkler_text, value_size=2)
    rain = k.make_writer("/rain")

    def pair():  # one read of all leaves: a reader cannot apply a message in between
        values = dict(zip(k.get_names(), k.get_values()))
        return values["rain"], values["-rain"]

    # From 0, a change of 0.0005 is large for `rain` (in logarithms) and small for `-rain`:
    # both are stored, or P(rain) + P(not rain) would be 1.0005.
    rain.write([0.0005], None)
    assert wait_until(lambda: pair()[0][0] == pytest.approx(0.0005))
    assert sum(pair()) == pytest.approx([1.0, 1.0], abs=1e-12)
    # Steps that one side counts as significant and the other not (in logarithms, 0.3 ->
    # 0.3004 is large for `rain`, 0.9 -> 0.9004 for `-rain`): both take every one of them.
    for value in (0.3, 0.3004, 0.3008, 0.9, 0.9004):
        rain.write([value, value], None)
        assert wait_until(lambda: abs(pair()[0][0] - value) < 1e-12)
        assert sum(pair()) == pytest.approx([1.0, 1.0], abs=1e-12)


def test_dropped_messages_are_counted_by_channel(wait, sprinkler_text):
    k = Kelvo.compile(sprinkler_text, value_size=2)
    assert k.get_dropped_messages() == {"/rain": 0, "/sprinkler": 0}
    # A timestamp that is not finite: the writer refuses it, so no reader has it to drop (the
    # readers' own drop of one is tested in tests/cpp/program/test_readers.cpp).
    with pytest.raises(ValueError, match="'timestamp'"):
        k.make_writer("/rain").write([0.5], float("nan"))
    k.sync(timeout=5)
    assert k.get_dropped_messages()["/rain"] == 0
    # A timed writer sends whatever it holds: 3 entries fit no leaf of value_size 2.
    shared = k.make_timed_writer("/sprinkler", 200.0)
    try:
        shared.set([0.5, 0.5, 0.5])
        assert wait(lambda: k.get_dropped_messages()["/sprinkler"] >= 2)
        shared.set([0.25, 0.75])
        assert wait(lambda: leaf(k, "sprinkler").tolist() == [0.25, 0.75])
    finally:
        k.stop_timed_writers()
    dropped = k.get_dropped_messages()["/sprinkler"]
    assert k.get_dropped_messages() == {"/rain": 0, "/sprinkler": dropped}
    # The circuit stays usable.
    k.make_writer("/rain").write([0.5], None)
    assert wait(lambda: leaf(k, "rain")[0] == 0.5)
    assert np.allclose(k.get_reactive_circuit().full_update()["/wet"], [0.56, 0.78])


def test_dropped_messages_signature():
    assert Kelvo.get_dropped_messages.__text_signature__ == "($self)"
    assert "0 when nothing was dropped" in Kelvo.get_dropped_messages.__doc__
