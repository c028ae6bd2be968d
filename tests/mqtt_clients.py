"""MQTT clients for the bridge tests: a listener that keeps every message of its topics and a
publisher, both plain paho-mqtt clients of a local broker."""

from __future__ import annotations

import json
import threading
import time
from typing import Any, Callable, Optional

import paho.mqtt.client as mqtt
from paho.mqtt.enums import CallbackAPIVersion

from kelvo.mqtt import parse_broker_url


def connect_client(url: str, credentials: Optional[tuple[str, str]] = None,
                   ca_file: Optional[str] = None) -> mqtt.Client:
    address = parse_broker_url(url)
    client = mqtt.Client(CallbackAPIVersion.VERSION2)
    if credentials:
        client.username_pw_set(*credentials)
    if address.tls:
        client.tls_set(ca_certs=ca_file)
    client.connect(address.host, address.port)
    return client


class Listener:
    """Subscribes to `topics` and keeps every message that arrives, decoded from JSON."""

    def __init__(self, url: str, *topics: str, credentials: Optional[tuple[str, str]] = None,
                 ca_file: Optional[str] = None) -> None:
        self.messages: list[tuple[str, Any, bool]] = []  # (topic, payload, retained)
        self._changed = threading.Condition()
        self._subscribed = threading.Event()
        self.client = connect_client(url, credentials, ca_file)
        self.client.on_message = self._on_message
        self.client.on_subscribe = lambda *_: self._subscribed.set()
        self.client.subscribe([(t, 0) for t in topics])
        self.client.loop_start()
        assert self._subscribed.wait(5), "the broker did not confirm the subscription"

    def _on_message(self, client, userdata, message) -> None:
        with self._changed:
            self.messages.append((message.topic, json.loads(message.payload), bool(message.retain)))
            self._changed.notify_all()

    def values(self, topic: str) -> list[list[float]]:
        with self._changed:
            return [payload["value"] for t, payload, _ in self.messages if t == topic]

    def wait_for(self, topic: str, accept: Callable[[list[float]], bool] = lambda v: True,
                 timeout: float = 5.0) -> list[float]:
        """The first value on `topic` that `accept` takes; fails the test after `timeout`."""
        deadline = time.monotonic() + timeout
        with self._changed:
            while True:
                for t, payload, _ in self.messages:
                    if t == topic and accept(payload["value"]):
                        return payload["value"]
                left = deadline - time.monotonic()
                seen = [p["value"] for t, p, _ in self.messages if t == topic][-3:]
                assert left > 0, f"no accepted value on {topic} within {timeout} s; last: {seen}"
                self._changed.wait(left)

    def close(self) -> None:
        self.client.disconnect()  # wakes the network loop, which then ends
        self.client.loop_stop()


class Publisher:
    def __init__(self, url: str, credentials: Optional[tuple[str, str]] = None) -> None:
        self.client = connect_client(url, credentials)
        self.client.loop_start()

    def send(self, topic: str, payload: Any, wait: bool = True) -> None:
        """Publishes `payload` (bytes or str as they are, anything else as JSON)."""
        if not isinstance(payload, (bytes, str)):
            payload = json.dumps(payload)
        info = self.client.publish(topic, payload, qos=1 if wait else 0)
        if wait:
            info.wait_for_publish(5)

    def close(self) -> None:
        self.client.disconnect()  # wakes the network loop, which then ends
        self.client.loop_stop()


def near(expected: float, tolerance: float = 1e-6) -> Callable[[list[float]], bool]:
    return lambda value: abs(value[0] - expected) <= tolerance
