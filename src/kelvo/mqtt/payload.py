"""MQTT payloads as the arguments of a source's writer.

A payload is one of:

- a bare number or boolean: `0.7`, `21.5`, `true` (also `True`, `.5`, `+1`);
- a JSON number, boolean or list of numbers: `[0.1, 0.2, 0.3]`;
- `{"value": V, "timestamp": T}` with V any of the above and T a number (seconds, the clock of
  the program's timestamps); without a timestamp the writer stamps the value with the wall clock;
- for a Density source, `{"distribution": "normal", "params": [[means], [stds]]}`, optionally
  with a "timestamp" (distributions and their parameters as `DensityWriter.write` takes them);
- for a Categorical source, a list of probabilities, category after category.

A single number stands for every slot of the program's vectors (value_size); a Density
parameter given as a number, and a categorical list with one entry per category, likewise.
Booleans count as 1 and 0, and a Boolean source takes 0 and 1 as false and true. NaN and
infinities are refused. Payloads are parsed as data only (JSON or a number), never evaluated.

`decoder(kind, value_size, n_categories)` returns a function from payload bytes to the writer's
arguments; it raises `PayloadError` for a payload it cannot decode. The writer still checks what
it is handed and refuses, with a ValueError that the bridge counts as a drop: vector lengths,
numbers that are not finite (a JSON number too large for a float, `1e999`, reads as infinity,
in a value, a parameter or a timestamp), categories that are negative or do not sum to 1 within
1e-6 in each slot, and distribution names.
"""

from __future__ import annotations

import json
import math
from typing import Any, Callable, Optional, Union

Payload = Union[bytes, bytearray]
Decoded = tuple[Any, ...]  # the positional arguments of the writer's `write`, timestamp last
Decoder = Callable[[Payload], Decoded]


class PayloadError(ValueError):
    """A payload that does not decode into a value of its source's type."""


def _refuse_constant(name: str) -> Any:
    raise PayloadError(f"{name} is not a finite number")


_json = json.JSONDecoder(parse_constant=_refuse_constant)
_WORDS = {b"true": True, b"false": False}


def parse(payload: Payload) -> Any:
    """The payload as a Python value: a bare number, a boolean or a JSON text."""
    try:
        number = float(payload)  # the common case of a sensor payload: "21.5"
    except ValueError:
        pass
    else:
        if not math.isfinite(number):
            raise PayloadError(f"{number} is not a finite number")
        return number
    word = _WORDS.get(bytes(payload.strip().lower()))
    if word is not None:
        return word
    try:
        return _json.decode(payload.decode("utf-8"))
    except UnicodeDecodeError:
        raise PayloadError("payload is not UTF-8 text") from None
    except json.JSONDecodeError as error:
        raise PayloadError(f"payload is neither a number nor JSON ({error.msg})") from None


def _unwrap(data: Any) -> tuple[Any, Optional[float]]:
    """The value and the timestamp of a parsed payload."""
    if not isinstance(data, dict):
        return data, None
    if "value" in data:
        value = data["value"]
    elif "distribution" in data:
        value = data
    else:
        raise PayloadError('a JSON object needs a "value" (or, for a Density source, a "distribution")')
    timestamp = data.get("timestamp")
    if timestamp is not None:
        if isinstance(timestamp, bool) or not isinstance(timestamp, (int, float)):
            raise PayloadError('"timestamp" is not a number')
        timestamp = float(timestamp)
    return value, timestamp


def _is_number(x: Any) -> bool:
    return isinstance(x, (int, float))  # bool is an int


def _vector(value: Any, size: int, what: str = "value") -> list[Any]:
    if _is_number(value):
        return [float(value)] * size
    if isinstance(value, list) and all(_is_number(x) for x in value):
        if len(value) != size:
            raise PayloadError(f"{what} has {len(value)} entries, expected {size}")
        return value
    raise PayloadError(f"{what} is neither a number nor a list of numbers")


def decoder(kind: str, value_size: int, n_categories: int = 0) -> Decoder:
    """The decoder of payloads for a source of type `kind`."""

    def vector(payload: Payload) -> Decoded:
        value, timestamp = _unwrap(parse(payload))
        return _vector(value, value_size), timestamp

    def boolean(payload: Payload) -> Decoded:
        value, timestamp = _unwrap(parse(payload))
        if isinstance(value, bool):
            return value, timestamp
        if _is_number(value) and value in (0, 1):
            return bool(value), timestamp
        raise PayloadError("value is neither a boolean nor 0 or 1")

    def density(payload: Payload) -> Decoded:
        value, timestamp = _unwrap(parse(payload))
        if not isinstance(value, dict):
            raise PayloadError('a Density value is an object {"distribution": ..., "params": [...]}')
        distribution, params = value.get("distribution"), value.get("params")
        if not isinstance(distribution, str) or not isinstance(params, list):
            raise PayloadError('"distribution" must be a name and "params" a list')
        return distribution, [_vector(p, value_size, "a parameter") for p in params], timestamp

    def categorical(payload: Payload) -> Decoded:
        value, timestamp = _unwrap(parse(payload))
        if isinstance(value, list) and len(value) == n_categories and value_size > 1:
            value = [x for p in _vector(value, n_categories) for x in [p] * value_size]
        elif isinstance(value, list):
            value = _vector(value, n_categories * value_size, "the probability list")
        else:
            raise PayloadError("a Categorical value is a list of probabilities")
        return value, timestamp

    decoders = {"Probability": vector, "Number": vector, "Boolean": boolean,
                "Density": density, "Categorical": categorical}
    if kind not in decoders:
        raise ValueError(f"no decoder for sources of type {kind!r}")
    return decoders[kind]
