"""Counting of dropped payloads per topic, with a log that a flood of bad payloads cannot fill:
the first drop on a topic is logged at once, later ones at most once per `interval` seconds per
topic, as a count with the last reason."""

from __future__ import annotations

import logging
import threading
import time
from collections import Counter

log = logging.getLogger("kelvo.mqtt")


class DropLog:
    def __init__(self, interval: float = 10.0) -> None:
        self.interval = interval
        self.by_topic: Counter[str] = Counter()
        self._unlogged: Counter[str] = Counter()
        self._next_log: dict[str, float] = {}
        self._lock = threading.Lock()

    def counts(self) -> dict[str, int]:
        """Dropped payloads per topic."""
        with self._lock:
            return dict(self.by_topic)

    def drop(self, topic: str, reason: str) -> None:
        now = time.monotonic()
        with self._lock:
            self.by_topic[topic] += 1
            self._unlogged[topic] += 1
            if now < self._next_log.get(topic, now):
                return
            count = self._unlogged.pop(topic)
            self._next_log[topic] = now + self.interval
        log.warning("dropped %d payload%s on %s: %s", count, "" if count == 1 else "s", topic, reason)
