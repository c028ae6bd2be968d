"""The bridge against a real Mosquitto broker: payloads published on source topics reach the
program, targets come back on their topics, and bad payloads are counted, not fatal."""

import json
import logging
import time

import pytest

import kelvo
from conftest import wait_until
from kelvo.mqtt import MAX_PAYLOAD, Bridge
from mqtt_clients import Listener, Publisher, near
from programs import SPRINKLER

PROGRAM = """
rain <- source("/rain", Probability).
door <- source("/door", Boolean).
temp <- source("/temp", Number).
dist <- source("/dist", Density).
{sunny, storm} <- source("/weather", Categorical).
wet <- P(0.9) if rain.
door_open if door.
hot if temp > 30.
near if dist < 1.
stormy if storm.
wet -> target("/wet").
door_open -> target("/door_open").
hot -> target("/hot").
near -> target("/near").
stormy -> target("/stormy").
"""
TARGETS = ["plant/wet", "plant/door_open", "plant/hot", "plant/near", "plant/stormy"]


@pytest.fixture
def bridge(broker):
    with Bridge(PROGRAM, broker.url, prefix="plant", rate=200) as running:
        assert running.wait_connected(5)
        yield running


@pytest.fixture
def clients(broker, bridge):
    listener, publisher = Listener(broker.url, *TARGETS), Publisher(broker.url)
    # The weather starts uniform (stormy 0.5, published at the start): another value shows
    # that payloads get through.
    publisher.send("plant/weather", [0.6, 0.4])
    listener.wait_for("plant/stormy", near(0.4))
    yield listener, publisher
    listener.close()
    publisher.close()


def normal(mean, std):
    return {"distribution": "normal", "params": [[mean], [std]]}


# source topic, target topic, then two (payload, target value) pairs in turn
DELIVERY = {
    "probability": ("plant/rain", "plant/wet", (b"0.5", 0.45), ({"value": 1, "timestamp": 5}, 0.9)),
    "boolean": ("plant/door", "plant/door_open", (b"true", 1.0), (b"false", 0.0)),
    "number": ("plant/temp", "plant/hot", (b"35", 1.0), ([20.5], 0.0)),
    "density": ("plant/dist", "plant/near", (normal(1, 1), 0.5), (normal(3, 1), 0.02275)),
    "categorical": ("plant/weather", "plant/stormy", ([0.25, 0.75], 0.75), ([1, 0], 0.0)),
}


@pytest.mark.parametrize("source, target, first, second", DELIVERY.values(), ids=DELIVERY.keys())
def test_payloads_reach_the_targets(clients, source, target, first, second):
    listener, publisher = clients
    for payload, expected in (first, second):
        publisher.send(source, payload)
        listener.wait_for(target, near(expected, 1e-4))


def test_targets_are_retained_json_with_the_update_time(broker, bridge, clients):
    listener, publisher = clients
    publisher.send("plant/rain", b"0.5")
    listener.wait_for("plant/wet", near(0.45))
    late = Listener(broker.url, "plant/wet")
    try:
        late.wait_for("plant/wet")
        topic, payload, retained = late.messages[0]
        assert retained and payload["value"] == pytest.approx([0.45])
        assert set(payload) == {"value", "timestamp"} and abs(payload["timestamp"] - time.time()) < 10
    finally:
        late.close()


JUNK = [
    ("plant/rain", b"not a number"),
    ("plant/rain", b"[0.1, 0.2]"),  # value_size is 1
    ("plant/rain", b'{"value": NaN}'),
    ("plant/rain", b"\xff" * 10),
    ("plant/dist", json.dumps({"distribution": "gauss", "params": [[0], [1]]}).encode()),  # the writer refuses it
    ("plant/door", b"2"),
    ("plant/weather", b'{"value": [0.5]}'),
]


def test_a_flood_of_bad_payloads_is_counted_and_logged_sparingly(bridge, clients, caplog):
    listener, publisher = clients
    rounds = 100  # 700 bad payloads: fewer than the broker queues for one client (1,000)
    before = bridge.stats().messages_in
    with caplog.at_level(logging.WARNING, logger="kelvo.mqtt"):
        publisher.send("plant/temp", b"1" * (MAX_PAYLOAD + 1))
        for _ in range(rounds):
            for topic, payload in JUNK:
                publisher.send(topic, payload, wait=False)
        publisher.send("plant/rain", b"0.5")
        listener.wait_for("plant/wet", near(0.45))
    stats = bridge.stats()
    assert stats.messages_in - before == rounds * len(JUNK) + 2
    assert stats.dropped == rounds * len(JUNK) + 1
    assert stats.dropped_by_topic == {"plant/rain": 4 * rounds, "plant/dist": rounds,
                                      "plant/door": rounds, "plant/weather": rounds, "plant/temp": 1}
    drop_lines = [r.getMessage() for r in caplog.records if "dropped" in r.getMessage()]
    assert len(drop_lines) == 5, drop_lines  # the first drop on each topic
    assert "exceeds the limit" in drop_lines[0]
    publisher.send("plant/rain", b"0.2")  # still served
    listener.wait_for("plant/wet", near(0.18))


# source topic, a payload refused on the way (the decoder, or the writer: a JSON number too
# large for a float reads as infinity), what the drop log says, the target topic, a good payload
# and its target value.
REFUSED = {
    "NaN reading": ("plant/temp", b"NaN", "nan is not a finite number", "plant/hot", b"35", 1.0),
    "infinite reading": ("plant/temp", b"[1e999]", "value[0] is inf; a reading must be a finite number",
                         "plant/hot", b"35", 1.0),
    "infinite timestamp": ("plant/rain", b'{"value": 0.9, "timestamp": 1e999}',
                           "'timestamp': must be a finite number of seconds, not inf", "plant/wet", b"0.5", 0.45),
    "infinite parameter": ("plant/dist", b'{"distribution": "normal", "params": [[3], [1e999]]}',
                           "params[1][0] is inf", "plant/near", normal(3, 1), 0.02275),
    "categories summing to 2": ("plant/weather", b"[1, 1]", "the categories sum to 2; they must sum to 1",
                                "plant/stormy", [0.25, 0.75], 0.75),
    "negative category": ("plant/weather", b"[1.5, -0.5]", "probabilities[1] is -0.5",
                          "plant/stormy", [0.25, 0.75], 0.75),
}


@pytest.mark.parametrize("source, bad, reason, target, good, expected", REFUSED.values(), ids=REFUSED.keys())
def test_a_refused_payload_is_counted_as_dropped_and_changes_nothing(bridge, clients, caplog, source, bad,
                                                                     reason, target, good, expected):
    listener, publisher = clients
    seen = len(listener.values(target))
    dropped = bridge.stats().dropped_by_topic.get(source, 0)
    with caplog.at_level(logging.WARNING, logger="kelvo.mqtt"):
        publisher.send(source, bad)
        publisher.send(source, good)
        listener.wait_for(target, near(expected, 1e-4))
    assert bridge.stats().dropped_by_topic[source] == dropped + 1
    assert any(reason in r.getMessage() and source in r.getMessage() for r in caplog.records)
    assert all(near(expected, 1e-4)(v) for v in listener.values(target)[seen:])


def test_an_unwritten_categorical_source_leaves_unrelated_targets_alone(broker, bridge):
    """/wet depends on the rain only, though every stable model of it holds a category of the
    weather: until the weather's first message, /wet follows the rain all the same."""
    listener, publisher = Listener(broker.url, *TARGETS), Publisher(broker.url)
    try:
        publisher.send("plant/rain", b"0.5")
        listener.wait_for("plant/wet", near(0.45))
        listener.wait_for("plant/stormy", near(0.5))  # from the weather's starting value
        assert bridge.program.missing_inputs() == ["/dist", "/door", "/temp", "/weather"]
    finally:
        listener.close()
        publisher.close()


def test_close_publishes_the_last_values(broker):
    listener = Listener(broker.url, "wet")
    bridge = Bridge(SPRINKLER, broker.url, rate=0.01).start()  # no update after the first
    try:
        assert bridge.wait_connected(5)
        bridge.program.make_writer("/rain").write([1.0], None)
        wait_until(lambda: bridge.program.get_values()[bridge.program.get_names().index("rain")][0] == 1.0)
    finally:
        bridge.close()
    listener.wait_for("wet", near(0.9))
    listener.close()


def test_close_publishes_values_written_just_before_it(broker):
    # A value of a million slots takes its reader milliseconds: close waits until it is applied.
    listener = Listener(broker.url, "wet")
    bridge = Bridge(SPRINKLER, broker.url, rate=0.01, value_size=1_000_000).start()
    try:
        assert bridge.wait_connected(5)
        bridge.program.make_writer("/rain").write([1.0] * 1_000_000, None)
    finally:
        bridge.close(timeout=10)
    listener.wait_for("wet", lambda v: len(v) == 1_000_000 and v[0] == pytest.approx(0.9))
    listener.close()


@pytest.mark.parametrize("arguments, error", [
    ((b"rain.", "mqtt://127.0.0.1:1"), "program must be a compiled kelvo.Kelvo or a program text"),
    ((PROGRAM, "mqtt://127.0.0.1:1", "", 0), "rate must be a positive number"),
    ((PROGRAM, "mqtt://127.0.0.1:1", "", 20, 3), "qos must be 0, 1 or 2"),
    ((PROGRAM, "mqtt://127.0.0.1:1", "site/#"), "characters MQTT reserves"),
    ((PROGRAM, "mqtt://user:secret@127.0.0.1:1"), "must not hold credentials"),
    ((PROGRAM, "http://127.0.0.1:1"), "must start with mqtt://"),
])
def test_bridge_arguments_are_checked(arguments, error):
    with pytest.raises((TypeError, ValueError), match=error) as info:
        Bridge(*arguments)
    assert "secret" not in str(info.value)
