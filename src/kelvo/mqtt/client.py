"""A paho-mqtt client for a broker URL, with credentials and TLS.

Broker URLs: `mqtt://HOST[:PORT]` (port 1883) and `mqtts://HOST[:PORT]` (TLS, port 8883). A URL
never carries credentials: they come from a file (`read_credentials`) or from the environment
variables KELVO_MQTT_USERNAME and KELVO_MQTT_PASSWORD (`credentials_from_environment`), so that
they show neither in a process list nor in a log line.
"""

from __future__ import annotations

import os
import ssl
import uuid
from dataclasses import dataclass
from typing import Mapping, Optional
from urllib.parse import urlsplit

import paho.mqtt.client as mqtt
from paho.mqtt.enums import CallbackAPIVersion

USERNAME_VARIABLE = "KELVO_MQTT_USERNAME"
PASSWORD_VARIABLE = "KELVO_MQTT_PASSWORD"
_DEFAULT_PORTS = {"mqtt": 1883, "mqtts": 8883}


@dataclass(frozen=True)
class BrokerAddress:
    host: str
    port: int
    tls: bool

    @property
    def url(self) -> str:
        host = f"[{self.host}]" if ":" in self.host else self.host
        return f"{'mqtts' if self.tls else 'mqtt'}://{host}:{self.port}"


def parse_broker_url(url: str) -> BrokerAddress:
    """The host, port and TLS setting of `mqtt://HOST:PORT` or `mqtts://HOST:PORT`. The
    messages of its errors never repeat the URL, which might hold a password by mistake."""
    parts = urlsplit(url)
    if parts.scheme not in _DEFAULT_PORTS:
        raise ValueError("the broker URL must start with mqtt:// or mqtts://")
    if parts.username is not None or parts.password is not None:
        raise ValueError("the broker URL must not hold credentials: use a credentials file or "
                         f"the variables {USERNAME_VARIABLE} and {PASSWORD_VARIABLE}")
    if parts.path not in ("", "/") or parts.query or parts.fragment:
        raise ValueError("the broker URL holds more than a host and a port")
    try:
        port = parts.port or _DEFAULT_PORTS[parts.scheme]
    except ValueError:
        raise ValueError("the broker URL has an invalid port") from None
    if not parts.hostname:
        raise ValueError("the broker URL has no host")
    return BrokerAddress(parts.hostname, port, parts.scheme == "mqtts")


@dataclass(frozen=True)
class Credentials:
    username: str
    password: Optional[str] = None

    def __repr__(self) -> str:
        return f"Credentials(username={self.username!r}, password=<hidden>)"


def read_credentials(path: str) -> Credentials:
    """Credentials from a file: the user name on the first line, the password on the second
    (optional). Keep the file readable by its owner alone."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    if not lines or not lines[0]:
        raise ValueError(f"{path}: the first line must hold the user name")
    return Credentials(lines[0], lines[1] if len(lines) > 1 else None)


def credentials_from_environment(environ: Mapping[str, str] = os.environ) -> Optional[Credentials]:
    username = environ.get(USERNAME_VARIABLE)
    if not username:
        return None
    return Credentials(username, environ.get(PASSWORD_VARIABLE))


@dataclass(frozen=True)
class TlsOptions:
    """TLS settings; with all defaults, the system's certificate authorities check the broker."""

    ca_file: Optional[str] = None
    cert_file: Optional[str] = None
    key_file: Optional[str] = None
    insecure: bool = False  # skip the check of the broker's host name


def make_client(address: BrokerAddress, credentials: Optional[Credentials] = None,
                tls: Optional[TlsOptions] = None, client_id: Optional[str] = None,
                keepalive: int = 30, reconnect_delay: tuple[float, float] = (0.5, 30.0)) -> mqtt.Client:
    """A client set up to connect to `address` once its network loop starts (connect_async);
    it reconnects after a lost connection, waiting from `reconnect_delay[0]` seconds, twice as
    long after each failure, up to `reconnect_delay[1]`."""
    client = mqtt.Client(CallbackAPIVersion.VERSION2,
                         client_id=client_id or f"kelvo-{os.getpid()}-{uuid.uuid4().hex[:8]}",
                         protocol=mqtt.MQTTv311)
    if credentials is not None:
        client.username_pw_set(credentials.username, credentials.password)
    if tls is not None or address.tls:
        tls = tls or TlsOptions()
        client.tls_set(ca_certs=tls.ca_file, certfile=tls.cert_file, keyfile=tls.key_file,
                       cert_reqs=ssl.CERT_REQUIRED)
        client.tls_insecure_set(tls.insecure)
    client.reconnect_delay_set(*reconnect_delay)  # type: ignore[arg-type]  # seconds, any number
    client.connect_async(address.host, address.port, keepalive)
    return client
