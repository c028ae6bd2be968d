"""A throwaway Mosquitto broker on a free localhost port, for tests, demos and benchmarks.

    with LocalBroker() as broker:
        bridge = Bridge(text, broker.url)

The broker keeps nothing on disk; `stop` and `start` again give a broker on the same port that
lost every retained message and subscription, as after a restart. With `users`, a password file
is made with `mosquitto_passwd` and anonymous clients are refused. With `tls` (a certificate
file and its key file) the broker speaks TLS only, and `url` starts with mqtts://.
"""

from __future__ import annotations

import os
import pwd
import shutil
import socket
import subprocess
import tempfile
import time
from pathlib import Path
from typing import Optional

# Debian installs the broker in /usr/sbin, which an ordinary user's PATH may lack.
_SEARCH_PATH = os.pathsep.join([os.environ.get("PATH", ""), "/usr/sbin", "/usr/local/sbin"])


def find_mosquitto() -> Optional[str]:
    """The path of the mosquitto executable, or None."""
    return shutil.which("mosquitto", path=_SEARCH_PATH)


def free_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return int(s.getsockname()[1])


class LocalBroker:
    def __init__(self, port: Optional[int] = None, users: Optional[dict[str, str]] = None,
                 tls: Optional[tuple[str, str]] = None, max_queued_messages: int = 1000) -> None:
        executable = find_mosquitto()
        if executable is None:
            raise FileNotFoundError("mosquitto is not installed (Debian package `mosquitto`)")
        self.executable = executable
        self.port = port or free_port()
        self._dir = Path(tempfile.mkdtemp(prefix="kelvo-mosquitto-"))
        self.log_path = self._dir / "mosquitto.log"
        # Run as root, mosquitto would switch to its own user, who cannot read this folder.
        lines = [f"user {pwd.getpwuid(os.getuid()).pw_name}",
                 f"listener {self.port} 127.0.0.1", "persistence false",
                 f"max_queued_messages {max_queued_messages}", f"log_dest file {self.log_path}"]
        if users:
            passwords = self._dir / "passwords"
            passwords.write_text("".join(f"{u}:{p}\n" for u, p in users.items()))
            passwords.chmod(0o600)
            subprocess.run([shutil.which("mosquitto_passwd", path=_SEARCH_PATH) or "mosquitto_passwd",
                            "-U", str(passwords)], check=True,
                           capture_output=True)
            lines += ["allow_anonymous false", f"password_file {passwords}"]
        else:
            lines.append("allow_anonymous true")
        self.tls = tls is not None
        if tls is not None:
            lines += [f"certfile {tls[0]}", f"keyfile {tls[1]}"]
        self._config = self._dir / "mosquitto.conf"
        self._config.write_text("\n".join(lines) + "\n")
        self._process: Optional[subprocess.Popen[bytes]] = None

    @property
    def url(self) -> str:
        return f"{'mqtts' if self.tls else 'mqtt'}://127.0.0.1:{self.port}"

    def start(self, timeout: float = 10.0) -> "LocalBroker":
        self._process = subprocess.Popen([self.executable, "-c", str(self._config)],
                                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        deadline = time.monotonic() + timeout
        while True:
            if self._process.poll() is not None:
                error = self._process.stderr.read().decode(errors="replace") if self._process.stderr else ""
                raise RuntimeError(f"mosquitto ended at start: {error.strip()}")
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=0.2).close()
                return self
            except OSError:
                if time.monotonic() > deadline:
                    self.stop()
                    raise RuntimeError(f"mosquitto does not listen on port {self.port}") from None
                time.sleep(0.01)

    def stop(self) -> None:
        process, self._process = self._process, None
        if process is None:
            return
        process.terminate()
        try:
            process.wait(5)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
        if process.stderr:
            process.stderr.close()

    def close(self) -> None:
        self.stop()
        shutil.rmtree(self._dir, ignore_errors=True)

    def __enter__(self) -> "LocalBroker":
        return self.start()

    def __exit__(self, *exc_info: object) -> None:
        self.close()
