"""`python -m kelvo serve` as a process: several services on one broker, credentials that show
neither in the process's arguments nor in its output, a clean end on SIGINT and SIGTERM."""

import os
import signal
import subprocess
import sys

import pytest

from kelvo import _serve
from mqtt_clients import Listener, Publisher, near

THERMOSTAT = """
temp <- source("/temp", Number).
hot if temp > 30.
hot -> target("/hot").
"""
PASSWORD = "c0rrect-h0rse-battery"


def serve(tmp_path, program, url, *options, env=None):
    path = tmp_path / f"program{len(list(tmp_path.iterdir()))}.kelvo"
    path.write_text(program)
    command = [sys.executable, "-m", "kelvo", "serve", str(path), "--broker", url,
               "--status-interval", "0.2", "--rate", "100", *options]
    return subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                            env={**os.environ, **(env or {})})


def stop(process, signum=signal.SIGTERM):
    """Signals the service and returns its standard output and error once it has ended."""
    process.send_signal(signum)
    out, err = process.communicate(timeout=20)
    assert process.returncode == 0, out + err
    return out, err


def test_two_services_on_one_broker(broker, tmp_path, sprinkler_text):
    sprinkler = serve(tmp_path, sprinkler_text, broker.url, "--prefix", "garden")
    thermostat = serve(tmp_path, THERMOSTAT, broker.url)
    listener = Listener(broker.url, "garden/wet", "hot")
    try:
        # Each service publishes its targets once connected and subscribed.
        listener.wait_for("garden/wet", timeout=30)
        listener.wait_for("hot", timeout=30)
        publisher = Publisher(broker.url)
        publisher.send("garden/rain", b"1")
        publisher.send("temp", b"35")
        listener.wait_for("garden/wet", near(0.9))
        listener.wait_for("hot", near(1.0))
        publisher.close()
    finally:
        listener.close()
        outputs = [stop(sprinkler, signal.SIGINT), stop(thermostat, signal.SIGTERM)]
    for out, err in outputs:
        last = out.splitlines()[-1]
        assert last.startswith("status: in ") and "targets out" in last, out
        assert "stopping" in err


@pytest.mark.parametrize("via", ["file", "environment"])
def test_credentials_stay_out_of_arguments_and_logs(make_broker, tmp_path, via):
    broker = make_broker(users={"kelvo": PASSWORD})
    if via == "file":
        secret = tmp_path / "credentials"
        secret.write_text(f"kelvo\n{PASSWORD}\n")
        process = serve(tmp_path, THERMOSTAT, broker.url, "--credentials", str(secret), "--log-level", "DEBUG")
    else:
        process = serve(tmp_path, THERMOSTAT, broker.url, "--log-level", "DEBUG",
                        env={"KELVO_MQTT_USERNAME": "kelvo", "KELVO_MQTT_PASSWORD": PASSWORD})
    listener = Listener(broker.url, "hot", credentials=("kelvo", PASSWORD))
    try:
        listener.wait_for("hot", timeout=30)  # anonymous clients are refused: it logged in
        with open(f"/proc/{process.pid}/cmdline", "rb") as f:
            assert PASSWORD.encode() not in f.read()
    finally:
        listener.close()
        out, err = stop(process)
    assert PASSWORD not in out + err
    assert "as kelvo" in err


def test_tls(make_broker, tmp_path):
    cert, key = tmp_path / "broker.pem", tmp_path / "broker.key"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                    "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1", "-addext",
                    "subjectAltName=IP:127.0.0.1", "-keyout", str(key), "-out", str(cert)],
                   check=True, capture_output=True)
    broker = make_broker(tls=(str(cert), str(key)))
    process = serve(tmp_path, THERMOSTAT, broker.url, "--tls-ca", str(cert))
    listener = Listener(broker.url, "hot", ca_file=str(cert))
    try:
        listener.wait_for("hot", timeout=30)  # the broker takes nothing but TLS
    finally:
        listener.close()
        stop(process)


@pytest.mark.parametrize("arguments, message", [
    (["p.kelvo", "--broker", f"mqtt://kelvo:{PASSWORD}@127.0.0.1:1"], "must not hold credentials"),
    (["p.kelvo", "--broker", "tcp://127.0.0.1:1"], "must start with mqtt://"),
    (["missing.kelvo", "--broker", "mqtt://127.0.0.1:1"], "No such file"),
    (["p.kelvo", "--broker", "mqtt://127.0.0.1:1", "--credentials", "missing"], "No such file"),
    (["p.kelvo", "--broker", "mqtt://127.0.0.1:1", "--prefix", "a/+"], "characters MQTT reserves"),
])
def test_bad_arguments(tmp_path, monkeypatch, capsys, arguments, message):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "p.kelvo").write_text(THERMOSTAT)
    assert _serve.main(arguments) == 2
    err = capsys.readouterr().err
    assert message in err and PASSWORD not in err
