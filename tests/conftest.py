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



@pytest.fixture
def make_broker():
    """Starts Mosquitto brokers on free localhost ports (LocalBroker's options); all are
    stopped after the test."""
    from kelvo.mqtt.local_broker import LocalBroker, find_mosquitto

    if find_mosquitto() is None:
        pytest.skip("mosquitto not found (scripts/setup.sh installs the Debian package)")
    started = []

    def make(**options):
        started.append(LocalBroker(**options).start())
        return started[-1]

    yield make
    for running in started:
        running.close()


@pytest.fixture
def broker(make_broker):
    return make_broker()
