"""Learning the probabilities of rules from data.

Compiled with the ProbGradient semiring, a circuit computes every target's probability together
with its derivative by every leaf. `full_gradient_update` returns both; `fit_parameters` takes
one gradient-descent step on the `P(...)` values of the rules (all groundings of a rule move
together), each by the derivative that `parameter_gradients` reports: a rule's cause leaf holds
its probability p and the complement leaf 1 - p, so the derivative by p is the cause leaf's
minus the complement's. Here the rules start at P(0.5) and learn from observations of how
often the grass was wet for given chances of rain and of the sprinkler running.

    python examples/fit_rule.py
"""

import time

import numpy as np

import kelvo

PROGRAM = """
rain <- source("/rain", Probability).
sprinkler <- source("/sprinkler", Probability).
wet <- P(0.5) if rain.
wet <- P(0.5) if sprinkler.
wet -> target("/wet").
"""

TRUE_RAIN, TRUE_SPRINKLER = 0.85, 0.3  # what the data was made with
EPOCHS = 8
LEARNING_RATE = 0.5


def make_data(n: int, rng: np.random.Generator) -> list[tuple[float, float, float]]:
    """(P(rain), P(sprinkler), observed rate of wet grass) triples."""
    data = []
    for _ in range(n):
        rain, sprinkler = (round(float(x), 2) for x in rng.uniform(0.05, 0.95, 2))
        wet = 1 - (1 - TRUE_RAIN * rain) * (1 - TRUE_SPRINKLER * sprinkler)
        data.append((rain, sprinkler, wet + float(rng.normal(0, 0.01))))
    return data


def wait_for_values(program: kelvo.Kelvo, expected: dict[str, float], timeout: float = 5.0) -> None:
    """Writers hand their values to reader threads; wait until the leaves hold them. (Under
    ProbGradient slot 0 of a leaf's value is its probability, the other slots its gradient.)"""
    names = program.get_names()
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        values = program.get_values()
        if all(abs(values[names.index(atom)][0] - v) < 1e-9 for atom, v in expected.items()):
            return
        time.sleep(0.0005)
    raise TimeoutError(f"the readers did not deliver {expected}")


def main() -> None:
    # A leaf ignores changes up to update_threshold, and so does a fitting step: keep it small.
    program = kelvo.Kelvo.compile(PROGRAM, semiring="ProbGradient", update_threshold=1e-6)
    circuit = program.get_reactive_circuit()
    names = program.get_names()
    rain = program.make_writer("/rain")
    sprinkler = program.make_writer("/sprinkler")
    assert isinstance(rain, kelvo.ProbabilityWriter) and isinstance(sprinkler, kelvo.ProbabilityWriter)
    # One parameter group per rule: {"wet#0": ["wet_cause_0"], "wet#1": ["wet_cause_1"]}.
    groups = program.get_parameter_groups()
    print("parameter groups:", groups)

    def rule_probability(group: str) -> float:
        return float(program.get_values()[names.index(groups[group][0])][0])

    data = make_data(40, np.random.default_rng(11))
    print("epoch  mean squared error  P(wet | rain)  P(wet | sprinkler)")
    step = 0
    for epoch in range(1, EPOCHS + 1):
        squared_error = 0.0
        for p_rain, p_sprinkler, observed in data:
            rain.write([p_rain], None)
            sprinkler.write([p_sprinkler], None)
            wait_for_values(program, {"rain": p_rain, "sprinkler": p_sprinkler})

            result = circuit.full_gradient_update()["/wet"]
            error = result["probability"] - observed
            squared_error += error * error
            # Squared error: d loss / d P(wet) = 2 * error; fit_parameters multiplies it with the
            # derivative of P(wet) by each rule's probability.
            step += 1
            program.fit_parameters(result["gradients"], LEARNING_RATE, 2 * error, None, float(step))
        print(f"{epoch:5}  {squared_error / len(data):18.6f}  "
              f"{rule_probability('wet#0'):13.3f}  {rule_probability('wet#1'):17.3f}")
    print(f"data made with P(wet | rain) = {TRUE_RAIN}, P(wet | sprinkler) = {TRUE_SPRINKLER}")


if __name__ == "__main__":
    main()
