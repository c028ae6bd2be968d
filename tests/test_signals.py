import threading
import time

import numpy as np
import pytest

import kelvo
from conftest import wait_until
from kelvo import Kelvo

SENSORS = """
rain <- source("/rain", Probability).
temp <- source("/temp", Number).
cold <- source("/cold", Number).
hot <- P(0.9) if temp > 30.
freezing <- P(0.5) if temp < 10.
wet <- P(0.9) if rain.
hot -> target("/hot").
wet -> target("/wet").
"""


def leaf(k, name):
    return k.get_values()[k.get_names().index(name)]


@pytest.mark.parametrize("call, error, message", [
    (lambda k: k.make_writer("/nowhere"), RuntimeError, "No source with channel '/nowhere' found"),
    (lambda k: k.make_writer_for("nothing"), RuntimeError, "Source 'nothing' not found"),
    (lambda k: k.make_categorical_writer("/rain"), RuntimeError,
     "No categorical source with channel '/rain' found"),
    (lambda k: k.make_timed_writer("/rain", 0.0), ValueError, "frequency"),
    (lambda k: k.make_timed_writer("/rain", -5), ValueError, "frequency"),
    (lambda k: k.make_timed_writer("/rain", float("nan")), ValueError, "frequency"),
    (lambda k: k.make_timed_writer("/rain", 1e-300), ValueError, "frequency"),
    (lambda k: k.make_timed_writer("/rain", "fast"), TypeError, "frequency"),
])
def test_signal_method_errors_leave_the_program_usable(call, error, message):
    k = Kelvo.compile(SENSORS)
    with pytest.raises(error) as e:
        call(k)
    assert message in str(e.value)
    k.make_writer("/rain").write([0.5], None)
    assert wait_until(lambda: leaf(k, "rain")[0] == 0.5)
    assert k.get_reactive_circuit().update()["/wet"] == pytest.approx([0.45])


def test_writer_kinds_and_thresholds():
    k = Kelvo.compile(SENSORS)
    assert isinstance(k.make_writer("/rain"), kelvo.ProbabilityWriter)
    temp = k.make_writer_for("temp")
    assert isinstance(temp, kelvo.NumberWriter)
    temp.write([35.0], 10.0)  # above both thresholds [10, 30]
    assert wait_until(lambda: leaf(k, "u_temp_2")[0] == 1.0)
    assert leaf(k, "u_temp_0")[0] == 0.0
    # A number source without comparisons has no leaf and no reader: its writes vanish.
    k.make_writer_for("cold").write([1.0], None)
    k = Kelvo.compile('{sunny, cloudy} <- source("/weather", Categorical).')
    # make_writer on a categorical channel points at the writer that fits.
    with pytest.raises(RuntimeError, match=r"'/weather' is a categorical source; use make_categorical_writer"):
        k.make_writer("/weather")
    w = k.make_categorical_writer("/weather")
    assert isinstance(w, kelvo.CategoricalWriter) and w.n_categories() == 2 and w.value_size() == 1
    assert len(k.get_frequencies()) == len(k.get_names())


def test_frequencies_follow_the_writes():
    k = Kelvo.compile(SENSORS)
    w = k.make_writer("/rain")
    for i in range(30):
        w.write([0.1 + 0.02 * (i % 2)], float(i) * 0.5)  # a change every half second
        wait_until(lambda: leaf(k, "rain")[0] == pytest.approx(0.1 + 0.02 * (i % 2)))
    f = k.get_frequencies()[k.get_names().index("rain")]
    assert 1.0 < f < 4.0


def test_rebinding_a_channel(sprinkler_text):
    k = Kelvo.compile(sprinkler_text)
    before = k.make_writer("/rain")
    k.read(2, "/rain", False)  # /rain now feeds leaf 2 (sprinkler)
    after = k.make_writer("/rain")
    after.write([0.4], None)
    assert wait_until(lambda: leaf(k, "sprinkler")[0] == pytest.approx(0.4))
    assert leaf(k, "rain")[0] == 0.0
    before.write([0.7], None)
    assert wait_until(lambda: leaf(k, "rain")[0] == pytest.approx(0.7))
    assert leaf(k, "sprinkler")[0] == pytest.approx(0.4)


def test_timed_writer_starts_from_the_leaf_and_sends_what_is_set(sprinkler_text):
    k = Kelvo.compile(sprinkler_text)
    k.make_writer("/rain").write([0.25], None)
    assert wait_until(lambda: leaf(k, "rain")[0] == pytest.approx(0.25))
    shared = k.make_timed_writer("/rain", 100.0)
    assert shared.get() == pytest.approx([0.25])
    elsewhere = k.make_timed_writer("/elsewhere", 100.0)  # no leaf of that name: zeros
    assert np.array_equal(elsewhere.get(), [0.0])
    shared.set([0.75])
    assert wait_until(lambda: leaf(k, "rain")[0] == pytest.approx(0.75))
    assert leaf(k, "-rain")[0] == pytest.approx(0.25)


def test_stop_timed_writers_stops_them_all(sprinkler_text):
    k = Kelvo.compile(sprinkler_text)
    shared = k.make_timed_writer("/rain", 200.0)
    shared.set([0.5])
    assert wait_until(lambda: leaf(k, "rain")[0] == 0.5)
    started = time.monotonic()
    k.stop_timed_writers()
    assert time.monotonic() - started < 0.5
    k.stop_timed_writers()  # a second call does nothing
    shared.set([0.9])  # still a valid object, no longer sent
    time.sleep(0.05)
    assert leaf(k, "rain")[0] == 0.5
    assert shared.get() == pytest.approx([0.9])


def test_timed_writer_rate(sprinkler_text):
    k = Kelvo.compile(sprinkler_text)
    seen = []
    shared = k.make_timed_writer("/rain", 50.0)
    c = k.get_reactive_circuit()
    c.full_update()
    start = time.monotonic()
    value = 0.0
    while time.monotonic() - start < 0.5:
        value = 1.0 - value
        shared.set([value])
        time.sleep(0.001)
        if c.update():
            seen.append(time.monotonic())
    k.stop_timed_writers()
    # about 25 messages in half a second; generous bounds for a loaded machine
    assert 5 <= len(seen) <= 40


def test_writers_from_many_threads_while_another_updates(sprinkler_text):
    k = Kelvo.compile(sprinkler_text)
    c = k.get_reactive_circuit()
    rain, sprinkler = k.make_writer("/rain"), k.make_writer("/sprinkler")
    stop = threading.Event()
    errors = []

    def write(w, seed):
        rng = np.random.default_rng(seed)
        try:
            for _ in range(2000):
                w.write([float(rng.random())], None)
        except BaseException as e:  # noqa: BLE001
            errors.append(e)

    def update():
        while not stop.is_set():
            c.update()

    updater = threading.Thread(target=update)
    updater.start()
    writers = [threading.Thread(target=write, args=(w, i)) for i, w in enumerate([rain, sprinkler] * 3)]
    for t in writers:
        t.start()
    for t in writers:
        t.join()
    rain.write([0.3], None)
    sprinkler.write([0.6], None)
    assert wait_until(lambda: abs(leaf(k, "rain")[0] - 0.3) < 1e-12 and abs(leaf(k, "sprinkler")[0] - 0.6) < 1e-12)
    stop.set()
    updater.join()
    assert not errors
    c.update()
    incremental = c.update()
    assert incremental == {}
    assert c.full_update()["/wet"] == pytest.approx([1 - (1 - 0.27) * (1 - 0.48)])
