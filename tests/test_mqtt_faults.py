"""The bridge through broker faults: a restart of the broker and a subscriber that stops
reading. Neither loses the program or wedges the bridge."""

import time

from conftest import wait_until
from kelvo.mqtt import Bridge
from mqtt_clients import Listener, Publisher, connect_client, near

PROGRAM = """
rain <- source("/rain", Probability).
wet <- P(0.9) if rain.
wet -> target("/wet").
"""


def test_broker_restart(broker):
    with Bridge(PROGRAM, broker.url, rate=200) as bridge:
        assert bridge.wait_connected(5)
        publisher = Publisher(broker.url)
        publisher.send("rain", b"0.5")
        publisher.close()
        broker.stop()  # the broker forgets every retained value and subscription
        assert wait_until(lambda: not bridge.stats().connected)
        broker.start()
        assert bridge.wait_connected(10)
        # The latest target value is published again ...
        listener = Listener(broker.url, "wet")
        listener.wait_for("wet", near(0.45))
        # ... and the source topics are subscribed again.
        publisher = Publisher(broker.url)
        publisher.send("rain", b"1")
        listener.wait_for("wet", near(0.9))
        publisher.close()
        listener.close()


def test_a_subscriber_that_stops_reading_holds_up_nobody(broker):
    stuck = connect_client(broker.url)
    stuck.subscribe("wet")
    stuck.loop(1.0)  # sends the subscription, then never reads again
    with Bridge(PROGRAM, broker.url, rate=200, value_size=2000) as bridge:
        assert bridge.wait_connected(5)
        listener = Listener(broker.url, "wet")
        publisher = Publisher(broker.url)
        # Every write changes the target: some 30 kB of JSON per update for the stuck socket.
        for i in range(200):
            publisher.send("rain", str(0.01 * (i % 100)).encode(), wait=False)
            time.sleep(0.005)
        publisher.send("rain", b"1")
        listener.wait_for("wet", near(0.9))
        publisher.close()
        listener.close()
    stuck.disconnect()
