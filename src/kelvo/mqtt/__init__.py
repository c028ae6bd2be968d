"""Serving a Kelvo program on an MQTT broker (needs the `mqtt` extra: paho-mqtt 2).

    with kelvo.mqtt.Bridge(program, "mqtt://broker.local:1883", prefix="plant1", text=text):
        ...

subscribes to one topic per source channel (`plant1/sensors/temp` for `/sensors/temp`),
writes every payload that arrives through the source's writer, updates the circuit 20 times
a second and publishes each changed target, retained, as `{"value": [...], "timestamp": t}`.
`python -m kelvo serve PROGRAM --broker mqtt://HOST:PORT` runs the same as a service.
Topic mapping: `kelvo.mqtt.topics`; payload forms: `kelvo.mqtt.payload`.
"""

from .bridge import MAX_PAYLOAD, Bridge, BridgeStats
from .client import BrokerAddress, Credentials, TlsOptions, make_client, parse_broker_url
from .payload import PayloadError
from .topics import topic_for

__all__ = ["Bridge", "BridgeStats", "MAX_PAYLOAD", "BrokerAddress", "Credentials", "TlsOptions",
           "make_client", "parse_broker_url", "PayloadError", "topic_for"]
