"""Kelvo.declarations(): what a compiled program reads and writes, told by the program itself."""

import pytest

from kelvo import Kelvo

MIXED = """
rain <- source("/rain", Probability).
door <- source("/door", Boolean).
temp <- source("/temp", Number).
distance <- source("/distance", Density).
{calm, windy} <- source("/wind", Categorical).
wet <- P(0.9) if rain.
wet <- P(0.8) if temp > 25 and not windy.
cold if temp < 5.
near if distance < 0.5.
wet -> target("/wet").
cold -> target("/cold").
"""


@pytest.mark.parametrize("semiring, value_size", [("LogProb", 3), ("ProbGradient", 1), ("CriticalExplanation", 8)])
def test_declarations_describe_sources_targets_and_the_compile(semiring, value_size):
    program = Kelvo.compile(MIXED, semiring=semiring, value_size=value_size)
    d = program.declarations()
    assert d["semiring"] == semiring and d["value_size"] == value_size
    assert [(s["atom"], s["channel"], s["kind"], s["thresholds"], s["categories"]) for s in d["sources"]] == [
        ("rain", "/rain", "Probability", [], []),
        ("door", "/door", "Boolean", [], []),
        ("temp", "/temp", "Number", [5.0, 25.0], []),
        ("distance", "/distance", "Density", [0.5], []),
        ("", "/wind", "Categorical", [], ["calm", "windy"]),
    ]
    assert d["targets"] == [{"atom": "wet", "channel": "/wet"}, {"atom": "cold", "channel": "/cold"}]
    # What it declares is what the program's writers serve.
    for source in d["sources"]:
        if source["kind"] == "Categorical":
            assert program.make_categorical_writer(source["channel"]).n_categories() == len(source["categories"])
        else:
            assert type(program.make_writer(source["channel"])).__name__ == source["kind"] + "Writer"
