"""The sprinkler program: is the grass wet?

Two input signals, rain and sprinkler, each a probability; two rules that make the grass wet;
one query. Compile the program, write the inputs through writers, update the circuit and read
P(wet).

    python examples/sprinkler.py
"""

import time

import kelvo

PROGRAM = """
rain <- source("/rain", Probability).
sprinkler <- source("/sprinkler", Probability).
wet <- P(0.9) if rain.
wet <- P(0.8) if sprinkler.
wet -> target("/wet").
"""


def wait_for_values(program: kelvo.Kelvo, expected: dict[str, float], timeout: float = 5.0) -> None:
    """Writers hand their values to reader threads, which store them in the circuit's leaves a
    moment later; wait until every leaf in `expected` holds its value. (Write values that differ
    from the ones the leaves hold: a repeated value gives nothing to wait for.)"""
    names = program.get_names()
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        values = program.get_values()
        if all(abs(values[names.index(atom)][0] - v) < 1e-9 for atom, v in expected.items()):
            return
        time.sleep(0.001)
    raise TimeoutError(f"the readers did not deliver {expected}")


def main() -> None:
    program = kelvo.Kelvo.compile(PROGRAM)
    print("leaves:", ", ".join(program.get_names()))

    circuit = program.get_reactive_circuit()
    # make_writer gives the writer class that fits the source's type.
    rain = program.make_writer("/rain")
    sprinkler = program.make_writer("/sprinkler")
    assert isinstance(rain, kelvo.ProbabilityWriter) and isinstance(sprinkler, kelvo.ProbabilityWriter)

    for p_rain, p_sprinkler in [(0.3, 0.6), (0.9, 0.05), (0.1, 0.2)]:
        rain.write([p_rain], None)  # None: stamp the message with the current time
        sprinkler.write([p_sprinkler], None)
        wait_for_values(program, {"rain": p_rain, "sprinkler": p_sprinkler})
        # update() recomputes what the new values touched and returns the targets that changed.
        wet = circuit.update()["/wet"][0]
        print(f"P(rain) = {p_rain:.2f}, P(sprinkler) = {p_sprinkler:.2f}  ->  P(wet) = {wet:.4f}")

    # Nothing changed since the last update: no target is recomputed.
    print("update without new values:", circuit.update())


if __name__ == "__main__":
    main()
