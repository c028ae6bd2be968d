import time

import pytest

import programs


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


@pytest.fixture
def sprinkler_text():
    """The text of programs.SPRINKLER: two probabilistic sources, /rain and /sprinkler, and
    the target /wet."""
    return programs.SPRINKLER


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
