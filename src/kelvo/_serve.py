"""`python -m kelvo serve PROGRAM --broker mqtt://HOST:PORT`: a program served on an MQTT broker.

Runs a `kelvo.mqtt.Bridge` until SIGINT or SIGTERM, prints a status line every few seconds on
standard output and logs to standard error. Credentials come from `--credentials FILE` (user
name on the first line, password on the second) or from the variables KELVO_MQTT_USERNAME and
KELVO_MQTT_PASSWORD, never from the command line, and are never logged.

Exit status: 0 after a signal, 2 for bad arguments or an unreadable file, 1 when the program
does not compile, 128 + the signal's number when SIGINT or SIGTERM arrives while it compiles.
"""

from __future__ import annotations

import argparse
import logging
import signal
import sys
import threading
import time
from typing import TYPE_CHECKING, Optional

from ._compile_options import add_factorize_option, exit_on_signal, factorize_argument

if TYPE_CHECKING:
    from .mqtt import BridgeStats

log = logging.getLogger("kelvo.serve")


def _parser() -> argparse.ArgumentParser:
    p = argparse.ArgumentParser(
        prog="python -m kelvo serve",
        description="Serves a Kelvo program on an MQTT broker: one topic per source channel in, "
                    "one retained topic per target channel out.")
    p.add_argument("program", help="the program file")
    p.add_argument("--broker", required=True, metavar="URL",
                   help="mqtt://HOST[:PORT] or mqtts://HOST[:PORT] (TLS); never with credentials")
    p.add_argument("--prefix", default="", help="topic prefix: channel /a/b is topic PREFIX/a/b")
    p.add_argument("--rate", type=float, default=20.0, metavar="HZ", help="updates per second (20)")
    p.add_argument("--semiring", default=None, help="the circuit's semiring (LogProb)")
    p.add_argument("--value-size", type=int, default=1, metavar="N", help="slots per value (1)")
    add_factorize_option(p)
    p.add_argument("--qos", type=int, choices=(0, 1, 2), default=0, help="MQTT QoS in and out (0)")
    p.add_argument("--max-payload", type=int, default=None, metavar="BYTES",
                   help="larger payloads are dropped (262144)")
    p.add_argument("--credentials", metavar="FILE",
                   help="file with the user name on the first line and the password on the second "
                        "(default: KELVO_MQTT_USERNAME and KELVO_MQTT_PASSWORD)")
    p.add_argument("--tls-ca", metavar="FILE", help="certificate authorities of the broker (turns TLS on)")
    p.add_argument("--tls-cert", metavar="FILE", help="client certificate (turns TLS on)")
    p.add_argument("--tls-key", metavar="FILE", help="key of the client certificate")
    p.add_argument("--tls-insecure", action="store_true",
                   help="do not check the broker's host name against its certificate")
    p.add_argument("--client-id", default=None, help="MQTT client id (default: kelvo-PID-RANDOM)")
    p.add_argument("--status-interval", type=float, default=5.0, metavar="S",
                   help="seconds between status lines (5)")
    p.add_argument("--log-level", default="INFO", choices=("DEBUG", "INFO", "WARNING", "ERROR"))
    return p


def _status(stats: "BridgeStats", since: float, previous_in: int) -> str:
    rate = (stats.messages_in - previous_in) / max(time.monotonic() - since, 1e-9)
    return (f"status: in {stats.messages_in} ({rate:.0f}/s), dropped {stats.dropped}, "
            f"updates {stats.updates}, targets out {stats.targets_out}, "
            f"{'connected' if stats.connected else 'not connected'}")


def main(argv: Optional[list[str]] = None) -> int:
    args = _parser().parse_args(argv)
    logging.basicConfig(level=args.log_level, stream=sys.stderr,
                        format="%(asctime)s %(levelname)s %(name)s: %(message)s")
    try:
        from . import _kelvo
        from .mqtt import Bridge, TlsOptions, make_client, parse_broker_url
        from .mqtt.bridge import MAX_PAYLOAD
        from .mqtt.client import credentials_from_environment, read_credentials
    except ImportError as error:
        print(f"serve needs paho-mqtt 2 (pip install 'kelvo[mqtt]'): {error}", file=sys.stderr)
        return 2
    try:
        address = parse_broker_url(args.broker)
        credentials = (read_credentials(args.credentials) if args.credentials
                       else credentials_from_environment())
        with open(args.program, encoding="utf-8") as f:
            text = f.read()
    except (OSError, UnicodeDecodeError, ValueError) as error:
        print(f"serve: {error}", file=sys.stderr)
        return 2
    tls = None
    if args.tls_ca or args.tls_cert or args.tls_insecure:
        tls = TlsOptions(args.tls_ca, args.tls_cert, args.tls_key, args.tls_insecure)
    try:
        with exit_on_signal("serve", f"compiling {args.program}"):
            program = _kelvo.Kelvo.compile(text, value_size=args.value_size, semiring=args.semiring,
                                           factorize=factorize_argument(args.factorize))
    except (RuntimeError, ValueError, MemoryError, _kelvo.InternalError) as error:
        print(f"serve: {args.program} does not compile: {error}", file=sys.stderr)
        return 1
    try:
        client = make_client(address, credentials, tls, args.client_id)
        bridge = Bridge(program, client, args.prefix, args.rate, args.qos,
                        max_payload=args.max_payload or MAX_PAYLOAD)
    except RuntimeError as error:
        print(f"serve: {args.program} does not compile: {error}", file=sys.stderr)
        return 1
    except (ValueError, TypeError, OSError) as error:
        print(f"serve: {error}", file=sys.stderr)
        return 2

    stop = threading.Event()
    for signum in (signal.SIGINT, signal.SIGTERM):
        signal.signal(signum, lambda *_: stop.set())
    log.info("serving %s on %s%s: %d source topic%s, %d target topic%s", args.program, address.url,
             f" as {credentials.username}" if credentials else "",
             len(bridge.source_topics), "" if len(bridge.source_topics) == 1 else "s",
             len(bridge.target_topics), "" if len(bridge.target_topics) == 1 else "s")
    started = time.monotonic()
    with bridge:
        since, previous_in = started, 0
        while not stop.wait(args.status_interval):
            stats = bridge.stats()
            print(_status(stats, since, previous_in), flush=True)
            since, previous_in = time.monotonic(), stats.messages_in
        log.info("stopping: publishing the last values")
    print(_status(bridge.stats(), started, 0) + " (final; rate over the whole run)", flush=True)
    return 0
