"""The target values on their way to the broker, at most one message per topic at a time.

A new value of a topic whose previous message the client has not written out yet (or, with
QoS 1 and 2, the broker has not acknowledged) is held back, and replaced by any newer value,
until that message is out: a broker that takes messages slowly makes the bridge skip values,
never queue them without bound. While the client is not connected nothing is handed to it;
on every connection the latest value of each topic is published again, since the broker may
have lost its retained messages.
"""

from __future__ import annotations

import threading
import time

import paho.mqtt.client as mqtt


class Outbox:
    def __init__(self, client: mqtt.Client, qos: int) -> None:
        self._client = client
        self._qos = qos
        self._lock = threading.Lock()
        self._online = False
        self._latest: dict[str, bytes] = {}
        self._in_client: dict[str, mqtt.MQTTMessageInfo] = {}
        self._held: set[str] = set()
        self.handed_over = 0  # messages given to the client

    def __len__(self) -> int:
        return len(self._latest)

    def put(self, topic: str, payload: bytes) -> None:
        with self._lock:
            self._latest[topic] = payload
            if not self._online:
                return
            waiting = self._in_client.get(topic)
            if waiting is not None and not waiting.is_published():
                self._held.add(topic)
            else:
                self._send(topic)

    def release_held(self) -> None:
        """Sends the held values whose previous message is out."""
        if not self._held:
            return
        with self._lock:
            for topic in [t for t in self._held if self._in_client[t].is_published()]:
                self._send(topic)

    def connected(self) -> None:
        """Publishes every latest value again. With QoS 1 and 2 the client itself sends the
        messages it still holds first; their topics' latest values follow once they are out."""
        with self._lock:
            self._online = True
            for topic in self._latest:
                waiting = self._in_client.get(topic)
                if self._qos and waiting is not None and not waiting.is_published():
                    self._held.add(topic)
                else:
                    self._send(topic)

    def disconnected(self) -> None:
        with self._lock:
            self._online = False

    def flush(self, timeout: float) -> None:
        """Sends every held value and waits up to `timeout` seconds until all are out."""
        deadline = time.monotonic() + timeout
        with self._lock:
            if self._online:
                for topic in list(self._held):
                    self._send(topic)
            pending = list(self._in_client.values())
        for info in pending:
            try:
                info.wait_for_publish(max(0.0, deadline - time.monotonic()))
            except (RuntimeError, ValueError):  # the connection went away meanwhile
                pass

    def _send(self, topic: str) -> None:
        """Hands the latest value of `topic` to the client (with the lock held)."""
        self._held.discard(topic)
        info = self._client.publish(topic, self._latest[topic], self._qos, retain=True)
        if info.rc == mqtt.MQTT_ERR_SUCCESS:
            self.handed_over += 1
            self._in_client[topic] = info
        elif self._qos and info.rc == mqtt.MQTT_ERR_NO_CONN:  # the client sends it on reconnecting
            self._in_client[topic] = info
        else:  # the connection just went away: the next one publishes the latest value
            self._in_client.pop(topic, None)
