import time

import pytest


def wait_until(predicate, timeout=5.0, interval=0.002):
    """Polls `predicate` until it is true or the deadline passes; returns its last value."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value or time.monotonic() > deadline:
            return value
        time.sleep(interval)


@pytest.fixture
def wait():
    return wait_until


SPRINKLER = """
rain <- source("/rain", Probability).
sprinkler <- source("/sprinkler", Probability).
wet <- P(0.9) if rain.
wet <- P(0.8) if sprinkler.
wet -> target("/wet").
"""
