"""What a writer made by a program refuses at `write`, before anything is sent: a number that is
not finite (NaN, inf, -inf) in a value, a distribution parameter or a timestamp, a categorical
value whose slots are no distribution, and a value length the program's leaves never take.
Out-of-range probabilities are clamped, not refused."""

import math

import numpy as np
import pytest

from conftest import wait_until
from kelvo import Kelvo

NAN, INF = math.nan, math.inf

# Leaves: rain, -rain, alarm, -alarm, u_temp_0..1 (threshold 30), u_level_0..1 (threshold 5),
# sunny, cloudy, rainy.
PROGRAM = """
rain <- source("/rain", Probability).
alarm <- source("/alarm", Boolean).
temp <- source("/temp", Number).
level <- source("/level", Density).
{sunny, cloudy, rainy} <- source("/weather", Categorical).
hot if temp > 30.
deep if level > 5.
"""
CHANNELS = ["/alarm", "/level", "/rain", "/temp", "/weather"]
CATEGORIES = ["sunny", "cloudy", "rainy"]


def writer(k, channel):
    return k.make_categorical_writer(channel) if channel == "/weather" else k.make_writer(channel)


def leaf(k, name):
    return k.get_values()[k.get_names().index(name)]


def assert_nothing_sent(k, before):
    """No message reached a reader: every channel is still unwritten, no leaf moved, no drop."""
    k.sync(timeout=5)
    assert k.missing_inputs() == CHANNELS
    assert all(np.array_equal(a, b) for a, b in zip(k.get_values(), before))
    assert set(k.get_dropped_messages().values()) == {0}


# (semiring, value_size, channel, write arguments, message)
REFUSALS = {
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
    # Under every semiring, not only those that store logarithms.
    "NaN in one slot value": ("Fuzzy", 4, "/rain", (np.array([NAN]), 1.0), r"value\[0\] is NaN"),
    "infinite critical explanation cell": ("CriticalExplanation", 8, "/rain", ([0.5, -INF], None),
                                           r"value\[1\] is -inf"),
}


@pytest.mark.parametrize("semiring, value_size, channel, args, message", REFUSALS.values(), ids=REFUSALS.keys())
def test_refused_write_sends_nothing(semiring, value_size, channel, args, message):
    k = Kelvo.compile(PROGRAM, semiring=semiring, value_size=value_size)
    before = k.get_values()
    with pytest.raises(ValueError, match=message):
        writer(k, channel).write(*args)
    assert_nothing_sent(k, before)


@pytest.fixture
def program():
    k = Kelvo.compile(PROGRAM)
    yield k
    k.stop_timed_writers()


# Every writer that takes numbers, with the number under test put at one place: (write(k, x),
# the message that follows "argument '...': ", with {} for how the number reads).
NON_FINITE = {
    "probability": (lambda k, x: writer(k, "/rain").write([x], None),
                    r"'value': value\[0\] is {}; a probability must be a finite number$"),
    "number": (lambda k, x: writer(k, "/temp").write([x], None),
               r"'value': value\[0\] is {}; a reading must be a finite number$"),
    "density mean": (lambda k, x: writer(k, "/level").write("normal", [[x], [1.0]], None),
                     r"'params': params\[0\]\[0\] is {}; a distribution parameter must be a finite number$"),
    "density rate": (lambda k, x: writer(k, "/level").write("exponential", [[x]], None),
                     r"'params': params\[0\]\[0\] is {}; a distribution parameter"),
    "uniform high": (lambda k, x: writer(k, "/level").write("uniform", np.array([[0.0], [x]]), None),
                     r"'params': params\[1\]\[0\] is {}; a distribution parameter"),
    "categorical": (lambda k, x: writer(k, "/weather").write([0.5, 0.5, x], None),
                    r"'probabilities': probabilities\[2\] is {}; a probability must be a finite number$"),
    "timed writer": (lambda k, x: k.make_timed_writer("/nowhere", 50.0).set([0.5, x]),
                     r"'value': value\[1\] is {}; an entry of a timed writer's value must be a finite number$"),
    # A timestamp: a message the reader would drop must not replace a good one still queued.
    "probability timestamp": (lambda k, x: writer(k, "/rain").write([0.5], x), "'timestamp': .* not {}$"),
    "boolean timestamp": (lambda k, x: writer(k, "/alarm").write(True, x), "'timestamp': .* not {}$"),
    "number timestamp": (lambda k, x: writer(k, "/temp").write([20.0], x), "'timestamp': .* not {}$"),
    "density timestamp": (lambda k, x: writer(k, "/level").write("normal", [[0.0], [1.0]], x),
                          "'timestamp': .* not {}$"),
    "categorical timestamp": (lambda k, x: writer(k, "/weather").write([0.2, 0.3, 0.5], x),
                              "'timestamp': must be a finite number of seconds, not {}$"),
}


@pytest.mark.parametrize("bad, shown", [(NAN, "NaN"), (INF, "inf"), (-INF, "-inf")], ids=["NaN", "inf", "-inf"])
@pytest.mark.parametrize("write, message", NON_FINITE.values(), ids=NON_FINITE.keys())
def test_numbers_that_are_not_finite_are_refused(program, write, message, bad, shown):
    before = program.get_values()
    with pytest.raises(ValueError, match="^argument " + message.format(shown)):
        write(program, bad)
    assert_nothing_sent(program, before)


# On {sunny, cloudy, rainy}, category-major: (value_size, probabilities, refusal or None).
CATEGORY_SUMS = {
    "one slot": (1, [0.2, 0.3, 0.5], None),
    "two slots": (2, [0.2, 0.6, 0.3, 0.4, 0.5, 0.0], None),
    "one entry per category for every slot": (2, [0.2, 0.3, 0.5], None),
    "thirds": (1, [1 / 3] * 3, None),
    "within the tolerance": (2, [0.2 + 9e-7, 0.6, 0.3, 0.4 - 9e-7, 0.5, 0.0], None),
    "all ones": (1, [1, 1, 1], r"^argument 'probabilities': the categories sum to 3; they must sum to 1 "
                               r"\(within 1e-6\)$"),
    "beyond the tolerance": (1, [0.2 + 2e-6, 0.3, 0.5], "the categories sum to 1.000002;"),
    "nothing": (1, [0, 0, 0], "the categories sum to 0;"),
    "one slot of two": (2, [0.2, 0.6, 0.3, 0.4, 0.5, 0.5],
                        r"^argument 'probabilities': in slot 1 the categories \(probabilities\[1\], \[3\], "
                        r"\[5\]\) sum to 1.5; the categories of each slot must sum to 1 \(within 1e-6\)$"),
    "negative, summing to 1": (1, [1.5, -0.5, 0.0],
                               r"^argument 'probabilities': probabilities\[1\] is -0.5; a probability cannot "
                               r"be negative$"),
}


@pytest.mark.parametrize("value_size, probabilities, refusal", CATEGORY_SUMS.values(), ids=CATEGORY_SUMS.keys())
def test_a_categorical_value_gives_each_slot_a_distribution(value_size, probabilities, refusal):
    k = Kelvo.compile(PROGRAM, value_size=value_size)
    w = k.make_categorical_writer("/weather")
    before = k.get_values()
    if refusal is None:
        w.write(probabilities, None)
        k.sync(timeout=5)
        chunk = len(probabilities) // len(CATEGORIES)
        for i, name in enumerate(CATEGORIES):
            want = np.broadcast_to(probabilities[i * chunk:(i + 1) * chunk], value_size)
            assert np.allclose(leaf(k, name), want, rtol=0, atol=1e-12), name
        assert "/weather" not in k.missing_inputs()
    else:
        with pytest.raises(ValueError, match=refusal):
            w.write(probabilities, None)
        assert_nothing_sent(k, before)


def test_a_good_value_is_not_lost_to_a_bad_timestamp_behind_it(program):
    """The channel keeps only the newest message: a write the reader would drop, sent right
    after a good one, used to replace it before the reader took it."""
    rain = program.make_writer("/rain")
    for step in range(200):
        value = 0.1 + (step % 8) / 10  # every step changes the leaf by far more than the threshold
        rain.write([value], None)
        with pytest.raises(ValueError, match="timestamp"):
            rain.write([0.05], NAN)
        program.sync(timeout=5)
        assert leaf(program, "rain")[0] == pytest.approx(value), f"step {step}"
    assert program.get_dropped_messages()["/rain"] == 0


def test_out_of_range_probabilities_are_clamped():
    k = Kelvo.compile(PROGRAM, value_size=3)
    k.make_writer("/rain").write([1.5, -0.5, 1e300], None)
    assert wait_until(lambda: leaf(k, "rain").tolist() == [1.0, 0.0, 1.0])
    assert leaf(k, "-rain").tolist() == [0.0, 1.0, 0.0]
