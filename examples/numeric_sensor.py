"""Numeric inputs: a thermometer (a Number source) and a distance estimate carried by a small
particle cloud (a Density source).

A comparison such as `temp > 30` cuts the number line at 30; every numeric source gets one leaf
per interval between its thresholds (`u_temp_0`, `u_temp_1`, ...). A NumberWriter puts 1.0 into
the interval that holds the value, a DensityWriter the probability mass that a distribution puts
into each interval. Every value vector has one slot per particle (`value_size`), so each particle
gets its own answer, and the mean over the slots is the answer for the whole cloud.

    python examples/numeric_sensor.py
"""

import time

import numpy as np
import numpy.typing as npt

import kelvo

PROGRAM = """
temp <- source("/temp", Number).
distance <- source("/distance", Density).

hot if temp > 30.
freezing if temp < 0.
too_close if distance < 0.5.
alarm <- P(0.9) if too_close.
alarm <- P(0.6) if hot.

hot -> target("/hot").
too_close -> target("/too_close").
alarm -> target("/alarm").
"""

PARTICLES = 8
NOISE = 0.15  # standard deviation of each particle's distance, in metres
# The interval leaves of each source: temp is cut at 0 and 30, distance at 0.5.
SOURCE_LEAVES = [["u_temp_0", "u_temp_1", "u_temp_2"], ["u_distance_0", "u_distance_1"]]

Array = npt.NDArray[np.float64]


def leaf_values(program: kelvo.Kelvo, leaves: list[str]) -> list[Array]:
    names = program.get_names()
    values = program.get_values()
    return [values[names.index(leaf)] for leaf in leaves]


def wait_for_change(program: kelvo.Kelvo, before: list[list[Array]], timeout: float = 5.0) -> None:
    """Writers hand their messages to reader threads, which store them in the leaves a moment
    later (each reader all the leaves of one message at once). Wait until every source shows a
    new value in one of its leaves."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        now = [leaf_values(program, leaves) for leaves in SOURCE_LEAVES]
        if all(any(not np.array_equal(a, b) for a, b in zip(new, old)) for new, old in zip(now, before)):
            return
        time.sleep(0.001)
    raise TimeoutError("the readers did not deliver the written values")


def main() -> None:
    program = kelvo.Kelvo.compile(PROGRAM, value_size=PARTICLES)
    circuit = program.get_reactive_circuit()
    print("leaves:", ", ".join(program.get_names()))

    thermometer = program.make_writer("/temp")  # with the thresholds 0 and 30
    distance = program.make_writer("/distance")  # with the threshold 0.5
    assert isinstance(thermometer, kelvo.NumberWriter) and isinstance(distance, kelvo.DensityWriter)
    rng = np.random.default_rng(3)
    cloud = rng.normal(2.1, 0.15, PARTICLES)  # where each particle believes the obstacle is

    print(f"{'temp':>6} {'distance':>9} {'P(hot)':>7} {'P(too_close)':>13} {'P(alarm)':>9}")
    # Each reading lies in another interval than the one before, so every write changes a leaf.
    for temp in [22.0, 31.5, 26.0, 36.0, -3.0]:
        cloud = cloud - 0.35 + rng.normal(0.0, 0.05, PARTICLES)  # the robot drives on
        before = [leaf_values(program, leaves) for leaves in SOURCE_LEAVES]
        thermometer.write(np.full(PARTICLES, temp), None)
        # One normal distribution per particle: [means, standard deviations].
        distance.write("normal", [cloud, np.full(PARTICLES, NOISE)], None)
        wait_for_change(program, before)

        values = circuit.full_update()  # every target, one value per particle
        hot, close, alarm = (float(np.mean(values[t])) for t in ["/hot", "/too_close", "/alarm"])
        print(f"{temp:6.1f} {np.mean(cloud):8.2f}m {hot:7.3f} {close:13.3f} {alarm:9.3f}")

    per_particle = circuit.full_update()["/too_close"]
    print("P(too_close) per particle:", np.array2string(per_particle, precision=3))


if __name__ == "__main__":
    main()
