"""Learning the probabilities of rules with fit_parameters from data that a program with known
probabilities produced."""

import numpy as np
import pytest

from kelvo import Kelvo

TRUTH = {"y#0": 0.95, "y#1": 0.3, "y#2": 0.9}
LEARNER = """
a <- source("/a", Probability).
b <- source("/b", Probability).
c <- source("/c", Probability).
y <- P(0.5) if a.
y <- P(0.5) if b.
y <- P(0.5) if c.
y -> target("/y").
"""


def samples(seed, n=300):
    """n worlds of the three inputs (each on or off) with the rate at which y was seen in each:
    the noisy-or of the true rules, plus a little noise."""
    rng = np.random.default_rng(seed)
    inputs = rng.integers(0, 2, (n, 3)).astype(float)
    p = 1 - np.prod(1 - inputs * np.array(list(TRUTH.values())), axis=1)
    return inputs, np.clip(p + rng.normal(0, 0.02, n), 0, 1)


@pytest.mark.parametrize("seed", [0, 1, 2])
def test_fit_parameters_recovers_three_rules(seed):
    """Ten passes of stochastic gradient descent on the cross-entropy, from P(0.5). A step by a
    rule's leaf alone, without its complement, overshoots where the other rules already explain
    y (two to twenty times here) and drives some seeds' rules to 0."""
    program = Kelvo.compile(LEARNER, semiring="ProbGradient", update_threshold=0.0)
    circuit = program.get_reactive_circuit()
    writers = [program.make_writer(f"/{s}") for s in "abc"]
    inputs, rates = samples(seed)
    for epoch in range(10):
        for world, rate in zip(inputs, rates):
            for writer, value in zip(writers, world):
                writer.write([value], None)
            program.sync()
            entry = circuit.full_gradient_update()["/y"]
            p = min(max(entry["probability"], 1e-6), 1 - 1e-6)
            loss = (p - rate) / (p * (1 - p))  # d cross-entropy / d p
            program.fit_parameters(entry["gradients"], 0.05 / (1 + epoch), loss, None, float(epoch))
    names, values = program.get_names(), program.get_values()
    learned = {key: float(values[names.index(leaves[0])][0])
               for key, leaves in program.get_parameter_groups().items()}
    print(f"\nseed {seed}: learned {({k: round(v, 3) for k, v in learned.items()})}, truth {TRUTH}")
    assert learned == pytest.approx(TRUTH, abs=0.05)
