"""Which topics a program reads and writes, and how a channel name becomes a topic.

A channel `/sensors/temp` served with the prefix `plant1` is the topic `plant1/sensors/temp`:
the prefix, a `/` unless the prefix already ends with one, and the channel without its leading
slash. With no prefix the topic is `sensors/temp`. Topic names come from the program alone:
a channel or prefix holding an MQTT wildcard (`+`, `#`) or a NUL character is refused, so a
bridge never subscribes to more than the program's own source topics.
"""

from __future__ import annotations

from dataclasses import dataclass

from .. import _kelvo

# Largest topic name MQTT can carry (a two-byte length prefix).
_MAX_TOPIC_BYTES = 65535


@dataclass(frozen=True)
class Source:
    """A source channel and its type: Probability, Number, Boolean, Density or Categorical."""

    channel: str
    kind: str


@dataclass(frozen=True)
class Declarations:
    """The source and target channels a program declares, in program order, each once."""

    sources: tuple[Source, ...]
    targets: tuple[str, ...]


def declarations(program: "_kelvo.Kelvo") -> Declarations:
    """The sources and targets that the compiled `program` declares."""
    found = program.declarations()
    sources: dict[str, Source] = {}
    for source in found["sources"]:
        sources.setdefault(source["channel"], Source(source["channel"], source["kind"]))
    targets = dict.fromkeys(target["channel"] for target in found["targets"])
    both = sorted(set(sources) & set(targets))
    if both:
        raise ValueError(f"channels declared both as a source and as a target: {', '.join(both)}")
    return Declarations(tuple(sources.values()), tuple(targets))


def _check(name: str, what: str) -> None:
    bad = sorted({c for c in name if c in "+#\0"})
    if bad:
        raise ValueError(f"{what} {name!r} holds characters MQTT reserves: {' '.join(map(repr, bad))}")


def topic_for(channel: str, prefix: str = "") -> str:
    """The MQTT topic of `channel` under `prefix`."""
    _check(prefix, "prefix")
    _check(channel, "channel")
    if prefix and not prefix.endswith("/"):
        prefix += "/"
    topic = prefix + (channel[1:] if channel.startswith("/") else channel)
    if not topic or len(topic.encode("utf-8", "surrogatepass")) > _MAX_TOPIC_BYTES:
        raise ValueError(f"channel {channel!r} under prefix {prefix!r} gives no valid topic")
    return topic
