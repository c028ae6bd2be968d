"""What a writer made by a program refuses at `write`, before anything is sent: a NaN
probability (a leaf would read it as probability 0) and a value length the program's leaves
never take. Out-of-range probabilities are clamped, not refused."""

import math
import time

import numpy as np
import pytest

from conftest import wait_until
from kelvo import Kelvo

NAN = math.nan

# Leaves: rain, -rain, u_temp_0..1 (threshold 30), u_level_0..1 (threshold 5), sunny, cloudy,
# rainy.
PROGRAM = """
rain <- source("/rain", Probability).
temp <- source("/temp", Number).
level <- source("/level", Density).
{sunny, cloudy, rainy} <- source("/weather", Categorical).
hot if temp > 30.
deep if level > 5.
"""


def writer(k, channel):
    return k.make_categorical_writer(channel) if channel == "/weather" else k.make_writer(channel)


# (semiring, value_size, channel, write arguments, message)
REFUSALS = {
    "NaN probability": ("LogProb", 4, "/rain", ([0.5, NAN, 0.5, 0.5], None),
                        r"^argument 'value': value\[1\] is NaN, not a probability$"),
    "NaN in one slot value": ("Fuzzy", 4, "/rain", (np.array([NAN]), 1.0), r"value\[0\] is NaN"),
    "NaN category": ("LogProb", 1, "/weather", ([0.2, 0.3, NAN], None),
                     r"^argument 'probabilities': probabilities\[2\] is NaN, not a probability$"),
    "probability too long": ("LogProb", 4, "/rain", ([0.5] * 5, None),
                             "^argument 'value': 5 entries given; this program takes 1 or 4$"),
    "probability empty": ("Boolean", 4, "/rain", ([], None), "0 entries given; this program takes 1 or 4"),
    "number between lengths": ("MaxProduct", 4, "/temp", ([20.0] * 3, None),
                               "^argument 'value': 3 entries given; this program takes 1 or 4$"),
    "density slots": ("Fuzzy", 2, "/level", ("normal", [[0.0] * 3, [1.0] * 3], None),
                      "^argument 'params': the parameters give 3 slots; this program takes 1 or 2$"),
    "categorical uneven": ("LogProb", 4, "/weather", ([0.5] * 5, None),
                           "^argument 'probabilities': 5 entries given; with 3 categories this program "
                           "takes 3 or 12$"),
    "categorical whole value of one category": ("LogProb", 4, "/weather", ([0.5] * 4, None),
                                                "takes 3 or 12"),
    # One probability per cell of four slots.
    "critical explanation slots": ("CriticalExplanation", 8, "/rain", ([0.5] * 8, None),
                                   "8 entries given; this program takes 1 or 2$"),
    "prob gradient": ("ProbGradient", 1, "/rain", ([0.5, 0.5], None), "2 entries given; this program takes 1$"),
}


@pytest.mark.parametrize("semiring, value_size, channel, args, message", REFUSALS.values(), ids=REFUSALS.keys())
def test_refused_write_sends_nothing(semiring, value_size, channel, args, message):
    k = Kelvo.compile(PROGRAM, semiring=semiring, value_size=value_size)
    before = k.get_values()
    with pytest.raises(ValueError, match=message):
        writer(k, channel).write(*args)
    time.sleep(0.05)  # time for a reader to apply or drop a message, had one been sent
    assert all(np.array_equal(a, b) for a, b in zip(k.get_values(), before))
    assert set(k.get_dropped_messages().values()) == {0}


def test_out_of_range_probabilities_are_clamped():
    k = Kelvo.compile(PROGRAM, value_size=3)
    names = k.get_names()
    k.make_writer("/rain").write([1.5, -0.5, math.inf], None)
    leaf = lambda name: k.get_values()[names.index(name)].tolist()  # noqa: E731
    assert wait_until(lambda: leaf("rain") == [1.0, 0.0, 1.0])
    assert leaf("-rain") == [0.0, 1.0, 0.0]
