"""Kelvo.sync() waits until the readers have applied what was sent before it;
Kelvo.missing_inputs() lists the channels that have received nothing yet."""

import math

import numpy as np
import pytest

import kelvo


def wet(values):
    rain, sprinkler = values
    return 1.0 - (1.0 - 0.9 * rain) * (1.0 - 0.8 * sprinkler)


@pytest.fixture
def program(sprinkler_text):
    return kelvo.Kelvo.compile(sprinkler_text)


def test_update_after_sync_sees_every_value_written_before_it(program):
    circuit = program.get_reactive_circuit()
    rain, sprinkler = program.make_writer("/rain"), program.make_writer("/sprinkler")
    for step in range(200):
        values = ((step % 10) / 10, ((step * 7) % 10) / 10)
        rain.write([values[0]], None)
        sprinkler.write([values[1]], None)
        program.sync(timeout=5.0)
        assert circuit.update()["/wet"][0] == pytest.approx(wet(values)), step


def test_sync_with_nothing_sent_returns_at_once(program):
    program.sync(timeout=0)
    program.make_writer("/rain").write([0.4], None)
    program.sync()
    program.sync(timeout=0)  # everything sent is already applied


def test_sync_raises_timeout_error_when_the_readers_lag(sprinkler_text):
    # A reader needs milliseconds for a value of a million slots; a zero timeout does not wait.
    # On a loaded machine the reader may finish before sync is called, so a few tries.
    slow = kelvo.Kelvo.compile(sprinkler_text, value_size=1_000_000)
    writer = slow.make_writer("/rain")
    timed_out = 0
    for attempt in range(5):
        writer.write(np.full(1_000_000, 0.1 + 0.1 * attempt), None)
        try:
            slow.sync(timeout=0)
        except TimeoutError:
            timed_out += 1
        slow.sync(timeout=10.0)
    assert timed_out > 0


@pytest.mark.parametrize("timeout, error", [
    (-1.0, ValueError), (math.inf, ValueError), (math.nan, ValueError), ("1", TypeError)])
def test_sync_refuses_a_timeout_that_is_not_a_finite_non_negative_number(program, timeout, error):
    with pytest.raises(error, match="timeout"):
        program.sync(timeout=timeout)


def test_sync_does_not_wait_for_timed_writers_that_keep_sending(program):
    shared = program.make_timed_writer("/rain", 200.0)
    shared.set([0.5])
    program.sync(timeout=5.0)
    program.stop_timed_writers()


def test_missing_inputs_lists_the_channels_not_written_yet(program):
    assert program.missing_inputs() == ["/rain", "/sprinkler"]
    program.make_writer("/sprinkler").write([0.2], None)
    assert program.missing_inputs() == ["/rain"]
    program.make_writer("/rain").write([0.0], None)  # a real 0 is data
    assert program.missing_inputs() == []


def test_missing_inputs_covers_every_kind_of_source():
    k = kelvo.Kelvo.compile("""
        door <- source("/door", Boolean).
        temp <- source("/temp", Number).
        hot <- P(0.9) if temp > 30.
        {sunny, rainy} <- source("/weather", Categorical).
        hot -> target("/hot").
    """)
    assert k.missing_inputs() == ["/door", "/temp", "/weather"]
    k.make_writer("/temp").write([35.0], None)
    assert k.missing_inputs() == ["/door", "/weather"]
