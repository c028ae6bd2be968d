"""What a program reads before a source has received anything: a categorical source starts as a
uniform distribution over its categories, so a target that does not depend on it keeps its
value, and `missing_inputs()` lists the source until its first message."""

import pytest

from kelvo import Kelvo

# Every stable model of /wet holds one of the camera's categories: with the categories at 0,
# /wet read 0 until the camera was written.
CAMERA = """
rain <- source("/rain", Probability).
{clear, bird} <- source("/camera", Categorical).
wet <- P(0.9) if rain.
alarm if bird.
wet -> target("/wet").
alarm -> target("/alarm").
"""


def leaf(k, name):
    return k.get_values()[k.get_names().index(name)]


# The semirings whose targets are probabilities (a sum over worlds); the others read the best
# world, which weighs the camera's 1/2 in.
@pytest.mark.parametrize("factorize", [False, True], ids=["enumerated", "factorized"])
@pytest.mark.parametrize("semiring", ["LogProb", "ProbGradient"])
def test_an_unfed_categorical_source_leaves_unrelated_targets_alone(semiring, factorize):
    k = Kelvo.compile(CAMERA, semiring=semiring, factorize=factorize)
    assert [leaf(k, c)[0] for c in ("clear", "bird")] == [0.5, 0.5]
    k.make_writer("/rain").write([0.5], None)
    k.sync(timeout=5)
    values = k.get_reactive_circuit().full_update()
    assert values["/wet"][0] == pytest.approx(0.45)
    assert values["/alarm"][0] == pytest.approx(0.5)  # depends on the camera: from the start value
    assert k.missing_inputs() == ["/camera"]

    k.make_categorical_writer("/camera").write([0.8, 0.2], None)
    k.sync(timeout=5)
    values = k.get_reactive_circuit().full_update()
    assert values["/wet"][0] == pytest.approx(0.45)
    assert values["/alarm"][0] == pytest.approx(0.2)
    assert k.missing_inputs() == []


@pytest.mark.parametrize("categories, value_size", [(1, 1), (3, 2), (7, 4)])
def test_every_category_starts_at_one_over_their_number(categories, value_size):
    names = [f"c{i}" for i in range(categories)]
    k = Kelvo.compile("{" + ", ".join(names) + '} <- source("/c", Categorical).', value_size=value_size)
    for name in names:
        assert leaf(k, name).tolist() == pytest.approx([1 / categories] * value_size)
    assert k.missing_inputs() == ["/c"]
