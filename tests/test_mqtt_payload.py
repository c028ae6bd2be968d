"""Payload decoding for each source type: the forms a sensor may send, and the payloads that are
refused before they reach a writer."""

import re

import pytest

from kelvo.mqtt.payload import PayloadError, decoder

VS = 2  # slots per value
N_CATEGORIES = 3

DENSITY = b'{"distribution": "normal", "params": [[1, 2], 0.5]}'

# (source type, payload, the writer's arguments)
ACCEPTED = [
    ("Probability", b"0.7", ([0.7, 0.7], None)),
    ("Probability", b" 21.5\n", ([21.5, 21.5], None)),
    ("Probability", b".5", ([0.5, 0.5], None)),
    ("Probability", b"True", ([1.0, 1.0], None)),
    ("Probability", b"false", ([0.0, 0.0], None)),
    ("Number", b"[0.1, 2]", ([0.1, 2], None)),
    ("Number", b'{"value": -3, "timestamp": 12}', ([-3.0, -3.0], 12.0)),
    ("Number", b'{"value": [1.5, 2.5], "timestamp": 1.25}', ([1.5, 2.5], 1.25)),
    ("Boolean", b"true", (True, None)),
    ("Boolean", b"0", (False, None)),
    ("Boolean", b'{"value": false, "timestamp": 3}', (False, 3.0)),
    ("Density", DENSITY, ("normal", [[1, 2], [0.5, 0.5]], None)),
    ("Density", b'{"distribution": "exponential", "params": [2], "timestamp": 4}',
     ("exponential", [[2.0, 2.0]], 4.0)),
    ("Density", b'{"value": {"distribution": "uniform", "params": [0, [1, 2]]}, "timestamp": 5}',
     ("uniform", [[0.0, 0.0], [1, 2]], 5.0)),
    # One probability per category stands for every slot; a flat list is category-major.
    ("Categorical", b"[0.2, 0.3, 0.5]", ([0.2, 0.2, 0.3, 0.3, 0.5, 0.5], None)),
    ("Categorical", b'{"value": [1, 0, 0, 1, 0, 0], "timestamp": 2}', ([1, 0, 0, 1, 0, 0], 2.0)),
]


@pytest.mark.parametrize("kind, payload, arguments", ACCEPTED)
def test_accepted_payloads(kind, payload, arguments):
    assert decoder(kind, VS, N_CATEGORIES)(payload) == arguments


# (source type, payload, part of the reason)
REFUSED = [
    ("Number", b"", "neither a number nor JSON"),
    ("Number", b"nan", "not a finite number"),
    ("Number", b"-Infinity", "not a finite number"),
    ("Number", b"[1, NaN]", "NaN is not a finite number"),
    ("Number", b"\xff\xfe\x00", "not UTF-8"),
    ("Number", b"__import__('os').system('true')", "neither a number nor JSON"),
    ("Number", b'"0.5"', "neither a number nor a list"),
    ("Number", b"[0.1]", "has 1 entries, expected 2"),
    ("Number", b'[0.1, "x"]', "neither a number nor a list"),
    ("Number", b"[[0.1, 0.2]]", "neither a number nor a list"),
    ("Number", b"null", "neither a number nor a list"),
    ("Number", b'{"timestamp": 1}', 'needs a "value"'),
    ("Number", b'{"value": 1, "timestamp": "now"}', '"timestamp" is not a number'),
    ("Number", b'{"value": 1, "timestamp": true}', '"timestamp" is not a number'),
    ("Boolean", b"0.5", "neither a boolean nor 0 or 1"),
    ("Boolean", b"[true]", "neither a boolean nor 0 or 1"),
    ("Density", b"0.5", "Density value is an object"),
    ("Density", b'{"distribution": 3, "params": [[0], [1]]}', '"distribution" must be a name'),
    ("Density", b'{"distribution": "normal", "params": [[0], [1, 1]]}', "a parameter has 1 entries"),
    ("Categorical", b"0.5", "Categorical value is a list"),
    ("Categorical", b"[0.5, 0.5]", "has 2 entries, expected 6"),
]


@pytest.mark.parametrize("kind, payload, reason", REFUSED)
def test_refused_payloads(kind, payload, reason):
    with pytest.raises(PayloadError, match=re.escape(reason)):
        decoder(kind, VS, N_CATEGORIES)(payload)
