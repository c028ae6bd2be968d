"""The bridge between a compiled program and an MQTT broker."""

from __future__ import annotations

import json
import logging
import math
import threading
import time
from dataclasses import dataclass
from typing import Any, Callable, Optional, Union

import paho.mqtt.client as mqtt

from .. import _kelvo
from .client import make_client, parse_broker_url
from .drops import DropLog
from .outbox import Outbox
from .payload import Payload, PayloadError, decoder
from .topics import Source, declarations, topic_for

log = logging.getLogger("kelvo.mqtt")

# Payloads longer than this many bytes are dropped unread (a Density over 1,000 particles in
# JSON takes about 40 kB).
MAX_PAYLOAD = 256 * 1024


@dataclass(frozen=True)
class BridgeStats:
    """Counters since the bridge started."""

    messages_in: int  # payloads received on source topics, dropped ones included
    dropped: int  # payloads too large, undecodable or refused by a writer
    updates: int  # calls of the circuit's update()
    targets_out: int  # target values handed to the client for publishing
    connected: bool
    dropped_by_topic: dict[str, int]


class Bridge:
    """Serves a program on an MQTT broker: payloads on the source topics go through the
    program's writers, the circuit is updated `rate` times a second, and every target whose
    value changed is published, retained, as `{"value": [...], "timestamp": t}` (t: wall-clock
    seconds of the update).

    `program` is a compiled `kelvo.Kelvo` (its topics come from `program.declarations()`), or a
    program text, compiled here with `value_size`, `semiring` and `factorize` (as
    `Kelvo.compile` takes them: None, the default, chooses per target). `text`, the text a
    compiled program came from, is accepted and no longer needed. `client_or_url` is a broker
    URL (`mqtt://HOST:PORT`) or a paho-mqtt 2 `Client` on which `connect_async` (or `connect`)
    was already called; the bridge runs the client's network loop from `start` to `close`. Topics: see `kelvo.mqtt.topics`;
    payloads: see `kelvo.mqtt.payload`. A payload longer than `max_payload` bytes, one that
    does not decode, and one that a writer refuses are counted per topic and logged (at most
    every few seconds per topic); none stops the bridge.

    After a lost connection the client reconnects with growing delays, subscribes again and
    publishes the latest value of every target again. Each target has at most one message
    waiting in the client at a time: while the broker does not take them, newer values replace
    the waiting one. Use it as a context manager or call `start` and `close`.
    """

    def __init__(self, program: Union[_kelvo.Kelvo, str], client_or_url: Union[mqtt.Client, str],
                 prefix: str = "", rate: float = 20.0, qos: int = 0, *, text: Optional[str] = None,
                 value_size: int = 1, semiring: Optional[str] = None,
                 max_payload: int = MAX_PAYLOAD, factorize: Optional[bool] = None) -> None:
        if isinstance(program, str):
            program = _kelvo.Kelvo.compile(program, value_size=value_size, semiring=semiring,
                                           factorize=factorize)
        elif not isinstance(program, _kelvo.Kelvo):
            raise TypeError(f"program must be a compiled kelvo.Kelvo or a program text, not "
                            f"{type(program).__name__}")
        del text  # accepted for callers that still pass it: the program describes itself
        if not (isinstance(rate, (int, float)) and math.isfinite(rate) and rate > 0):
            raise ValueError(f"rate must be a positive number of updates per second, not {rate!r}")
        if qos not in (0, 1, 2):
            raise ValueError(f"qos must be 0, 1 or 2, not {qos!r}")
        if max_payload <= 0:
            raise ValueError("max_payload must be positive")
        self.program = program
        self.rate = float(rate)
        self.qos = qos
        self.max_payload = max_payload
        self.prefix = prefix
        self._circuit = program.get_reactive_circuit()
        found = declarations(program)
        values = program.get_values()
        size = len(values[0]) if values else value_size
        self._inputs = {topic_for(s.channel, prefix): self._input(s, size) for s in found.sources}
        self._target_topics = {c: topic_for(c, prefix) for c in found.targets}
        self._client = (make_client(parse_broker_url(client_or_url))
                        if isinstance(client_or_url, str) else client_or_url)

        self._drops = DropLog()
        self._messages_in = 0
        self._updates = 0
        self._connected = threading.Event()
        self._closing = threading.Event()
        self._thread: Optional[threading.Thread] = None
        self._subscription = -1  # message id of the latest subscription request
        self._session = False  # whether the broker accepted the current connection
        self._unreachable = False  # whether a connection attempt failed since the last success
        self._outbox = Outbox(self._client, qos)

    # ---- the program's side ------------------------------------------------------------

    def _input(self, source: Source, value_size: int) -> Callable[[Payload], None]:
        """Decodes a payload of `source` and hands it to the source's writer."""
        if source.kind == "Categorical":
            writer: Any = self.program.make_categorical_writer(source.channel)
            decode = decoder(source.kind, value_size, writer.n_categories())
        else:
            writer = self.program.make_writer(source.channel)
            decode = decoder(source.kind, value_size)
        write = writer.write

        def feed(payload: Payload) -> None:
            write(*decode(payload))

        return feed

    @property
    def source_topics(self) -> list[str]:
        return list(self._inputs)

    @property
    def target_topics(self) -> list[str]:
        return list(self._target_topics.values())

    def stats(self) -> BridgeStats:
        dropped = self._drops.counts()
        return BridgeStats(self._messages_in, sum(dropped.values()), self._updates,
                           self._outbox.handed_over, self._connected.is_set(), dropped)

    # ---- life cycle ------------------------------------------------------------------------

    def start(self) -> "Bridge":
        if self._thread is not None:
            raise RuntimeError("the bridge was already started")
        self._client.on_connect = self._on_connect
        self._client.on_disconnect = self._on_disconnect
        self._client.on_message = self._on_message
        self._client.on_subscribe = self._on_subscribe
        self._client.on_connect_fail = self._on_connect_fail
        self._publish_targets(self._circuit.full_update())
        self._client.loop_start()
        self._thread = threading.Thread(target=self._run, name="kelvo-mqtt-update", daemon=True)
        self._thread.start()
        return self

    def wait_connected(self, timeout: Optional[float] = None) -> bool:
        """Waits until the client is connected and the broker confirmed the subscriptions;
        returns whether it is."""
        return self._connected.wait(timeout)

    def close(self, timeout: float = 2.0) -> None:
        """Stops the updates and the program's timed writers, publishes the last values (waiting
        up to `timeout` seconds in all for the readers to apply what was written before and for
        the values to go out) and disconnects."""
        if self._thread is None or self._closing.is_set():
            return
        self._closing.set()
        self._thread.join()
        self.program.stop_timed_writers()
        deadline = time.monotonic() + timeout
        try:
            try:
                self.program.sync(timeout=timeout)
            except TimeoutError:
                log.warning("the readers had not applied every value within %s s; publishing "
                            "what they had", timeout)
            self._update_and_publish()
        except (Exception, _kelvo.InternalError):
            log.exception("the last update failed")
        self._outbox.flush(max(0.0, deadline - time.monotonic()))
        self._client.disconnect()
        self._client.loop_stop()
        self._connected.clear()

    def __enter__(self) -> "Bridge":
        return self.start()

    def __exit__(self, *exc_info: object) -> None:
        self.close()

    # ---- updates and publishing ------------------------------------------------------------

    def _run(self) -> None:
        period = 1.0 / self.rate
        next_tick = time.monotonic()
        next_report = 0.0
        while not self._closing.wait(max(0.0, next_tick - time.monotonic())):
            next_tick += period
            if next_tick < time.monotonic():  # fell behind: skip the missed ticks
                next_tick = time.monotonic() + period
            try:
                self._update_and_publish()
            except (Exception, _kelvo.InternalError):  # logged, at most once a minute
                if time.monotonic() >= next_report:
                    next_report = time.monotonic() + 60.0
                    log.exception("update failed")

    def _update_and_publish(self) -> int:
        """Updates the circuit and publishes what changed; returns the number of targets."""
        changed = self._circuit.update()
        self._updates += 1
        self._publish_targets(changed)
        self._outbox.release_held()
        return len(changed)

    def _publish_targets(self, values: dict[str, Any]) -> None:
        stamp = time.time()
        for channel, value in values.items():
            topic = self._target_topics.get(channel) or topic_for(channel, self.prefix)
            self._outbox.put(topic, json.dumps({"value": value.tolist(), "timestamp": stamp},
                                               separators=(",", ":")).encode())

    # ---- client callbacks (network thread; they must never raise) --------------------------

    def _on_message(self, client: mqtt.Client, userdata: Any, message: mqtt.MQTTMessage) -> None:
        topic = message.topic
        feed = self._inputs.get(topic)
        if feed is None:
            return
        self._messages_in += 1
        payload = message.payload
        if len(payload) > self.max_payload:
            self._drops.drop(topic, f"payload of {len(payload)} bytes exceeds the limit of {self.max_payload}")
            return
        try:
            feed(payload)
        except PayloadError as error:
            self._drops.drop(topic, str(error))
        except (Exception, _kelvo.InternalError) as error:
            self._drops.drop(topic, f"refused by the writer: {type(error).__name__}: {error}")

    def _on_connect(self, client: mqtt.Client, userdata: Any, flags: Any, reason: Any,
                    properties: Any) -> None:
        try:
            if reason.is_failure:
                log.error("the broker refused the connection: %s", reason)
                return
            if self._inputs:
                _, mid = client.subscribe([(topic, self.qos) for topic in self._inputs])
                self._subscription = -1 if mid is None else mid
            self._outbox.connected()
            self._session, self._unreachable = True, False
            log.info("connected; subscribed to %d source topic%s, republished %d target value%s",
                     len(self._inputs), "" if len(self._inputs) == 1 else "s",
                     len(self._outbox), "" if len(self._outbox) == 1 else "s")
            if not self._inputs:
                self._connected.set()
        except Exception:
            log.exception("handling the connection failed")

    def _on_subscribe(self, client: mqtt.Client, userdata: Any, mid: int, reasons: Any,
                      properties: Any) -> None:
        if mid != self._subscription:
            return
        refused = [t for t, r in zip(self._inputs, reasons) if r.is_failure]
        if refused:
            log.error("the broker refused the subscription to %s", ", ".join(refused))
        self._connected.set()

    def _on_connect_fail(self, client: mqtt.Client, userdata: Any) -> None:
        if not self._unreachable:  # once per outage
            self._unreachable = True
            log.warning("cannot reach the broker; retrying with growing delays")

    def _on_disconnect(self, client: mqtt.Client, userdata: Any, flags: Any, reason: Any,
                       properties: Any) -> None:
        was_connected, self._session = self._session, False
        self._connected.clear()
        self._outbox.disconnected()
        if was_connected and not self._closing.is_set():
            log.warning("lost the connection to the broker (%s); reconnecting", reason)
