"""A program served on an MQTT broker: a robot's sensors in, its safety decisions out.

Starts a local Mosquitto broker, runs `python -m kelvo serve` on the robot program below as a
separate process, and publishes simulated sensor readings of a robot driving towards an
obstacle, as a robot's own computer would. The target values are read back from the broker
and shown as they arrive; at the end the service is stopped with SIGTERM and its last status
line is shown.

    python examples/mqtt_robot.py [--seconds S]      (make demo-mqtt)

Needs paho-mqtt (the `mqtt` extra) and the `mosquitto` broker (Debian package).
"""

from __future__ import annotations

import argparse
import json
import math
import random
import signal
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

import paho.mqtt.client as mqtt
from paho.mqtt.enums import CallbackAPIVersion

from kelvo.mqtt.local_broker import LocalBroker, find_mosquitto

PROGRAM = """
# The robot's sensors.
battery_low <- source("/robot/battery_low", Probability).
bumper <- source("/robot/bumper", Boolean).
motor_temp <- source("/robot/motor/temp", Number).
obstacle <- source("/robot/lidar/obstacle", Density).
{clear, person, forklift} <- source("/robot/camera/scene", Categorical).

# Rules.
too_close if obstacle < 0.5.
overheated <- P(0.9) if motor_temp > 70.
stop <- P(0.95) if too_close.
stop <- P(0.9) if person and too_close.
stop if bumper.
slow <- P(0.8) if forklift.
slow <- P(0.6) if battery_low.
slow <- P(0.7) if overheated.

# What the robot's controller listens to.
stop -> target("/robot/stop").
slow -> target("/robot/slow").
overheated -> target("/robot/overheated").
"""
PREFIX = "fleet/r1"
TARGETS = ["stop", "slow", "overheated"]
RATE = 20.0  # sensor readings per second


def sensor_readings(t: float, seconds: float, rng: random.Random) -> dict[str, object]:
    """One reading of every sensor at time t of a run that lasts `seconds`."""
    progress = min(t / seconds, 1.0)
    distance = 3.0 - 2.8 * progress  # drives towards the obstacle
    person = 0.1 + 0.8 * progress
    return {
        "robot/battery_low": round(0.05 + 0.3 * progress, 3),
        "robot/bumper": "true" if progress >= 1.0 else "false",
        "robot/motor/temp": round(45 + 35 * progress + rng.gauss(0, 1), 2),
        "robot/lidar/obstacle": {"distribution": "normal",
                                 "params": [[round(distance + rng.gauss(0, 0.05), 3)], [0.1]]},
        "robot/camera/scene": [round(1 - person - 0.05, 3), round(person, 3), 0.05],
    }


def publish_sensors(host: str, port: int, seconds: float, done: threading.Event) -> int:
    client = mqtt.Client(CallbackAPIVersion.VERSION2, client_id="robot-r1-sensors")
    client.connect(host, port)
    client.loop_start()
    rng = random.Random(7)
    start, sent = time.monotonic(), 0
    while not done.is_set():
        t = time.monotonic() - start
        for topic, value in sensor_readings(t, seconds, rng).items():
            payload = value if isinstance(value, str) else json.dumps(value)
            client.publish(f"{PREFIX}/{topic}", payload)
            sent += 1
        done.wait(1.0 / RATE)
    client.loop_stop()
    client.disconnect()
    return sent


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seconds", type=float, default=4.0, help="how long the robot drives (4)")
    args = parser.parse_args()
    if find_mosquitto() is None:
        print("mosquitto is not installed: apt-get install mosquitto (scripts/setup.sh does it)")
        return 1

    latest: dict[str, float] = {}
    arrivals = [0]
    lock = threading.Lock()

    def on_message(client: mqtt.Client, userdata: object, message: mqtt.MQTTMessage) -> None:
        with lock:
            latest[message.topic.rsplit("/", 1)[-1]] = json.loads(message.payload)["value"][0]
            arrivals[0] += 1

    with LocalBroker() as broker, tempfile.TemporaryDirectory() as tmp:
        program = Path(tmp) / "robot.kelvo"
        program.write_text(PROGRAM)
        print(f"broker: mosquitto on {broker.url}")
        print(f"service: python -m kelvo serve robot.kelvo --broker {broker.url} --prefix {PREFIX}")
        service = subprocess.Popen([sys.executable, "-m", "kelvo", "serve", str(program), "--broker",
                                    broker.url, "--prefix", PREFIX, "--rate", "20",
                                    "--status-interval", "1", "--log-level", "WARNING"],
                                   stdout=subprocess.PIPE, text=True)
        controller = mqtt.Client(CallbackAPIVersion.VERSION2, client_id="robot-r1-controller")
        controller.on_message = on_message
        controller.connect("127.0.0.1", broker.port)
        controller.subscribe([(f"{PREFIX}/robot/{t}", 0) for t in TARGETS])
        controller.loop_start()
        deadline = time.monotonic() + 30
        while len(latest) < len(TARGETS) and time.monotonic() < deadline:
            time.sleep(0.05)  # the service publishes its targets once it is subscribed
        print(f"sensors: publishing 5 topics under {PREFIX}/robot/ at {RATE:g} Hz for {args.seconds:g} s")
        print()
        print(f"{'t (s)':>6}  " + "  ".join(f"{'P(' + t + ')':>15}" for t in TARGETS))

        done = threading.Event()
        sent = [0]
        publisher = threading.Thread(
            target=lambda: sent.__setitem__(0, publish_sensors("127.0.0.1", broker.port, args.seconds, done)))
        start = time.monotonic()
        publisher.start()
        while time.monotonic() - start < args.seconds:
            time.sleep(0.5)
            t = time.monotonic() - start
            with lock:
                row = [latest.get(name, math.nan) for name in TARGETS]
            print(f"{t:6.1f}  " + "  ".join(f"{p:15.3f}" for p in row), flush=True)
        done.set()
        publisher.join()
        time.sleep(0.3)  # the last readings' targets

        service.send_signal(signal.SIGTERM)
        out, _ = service.communicate(timeout=20)
        controller.loop_stop()
        controller.disconnect()
        status = out.strip().splitlines()[-1] if out.strip() else "(no status)"
        print()
        print(f"sent {sent[0]} sensor messages; received {arrivals[0]} target messages")
        print(f"service ended with status {service.returncode}; its last status line:")
        print(f"  {status}")
    return service.returncode


if __name__ == "__main__":
    sys.exit(main())
