"""What the library reports as the derivative of a target by a probability, held against central
differences of the target: by a rule's P(...) (recompiled at p + h and p - h), shared by all
groundings of a rule with variables, and by a source's probability (written at p + h and
p - h). A probability held by a leaf and its complement leaf moves both at once, and the
categories of a source move together as they sum to one."""

import pytest

from kelvo import Kelvo

H = 1e-5
TOLERANCE = 1e-6

# id -> (program with P(?) for the probability of each rule, the rules' values by parameter group
# in the order of the P(?), the values written per channel, the target).
CASES = {
    "two rules on one head": ("""
        smoke <- source("/smoke", Probability).
        fire <- P(?) if smoke.
        fire <- P(?) if smoke.
        fire -> target("/fire").
        """, {"fire#0": 0.5, "fire#1": 0.5}, {"/smoke": [1.0]}, "/fire"),
    "two unequal rules, an uncertain body": ("""
        smoke <- source("/smoke", Probability).
        fire <- P(?) if smoke.
        fire <- P(?) if smoke.
        fire -> target("/fire").
        """, {"fire#0": 0.2, "fire#1": 0.7}, {"/smoke": [0.6]}, "/fire"),
    "a negated body": ("""
        smoke <- source("/smoke", Probability).
        drill <- source("/drill", Probability).
        alarm <- P(?) if smoke and not drill.
        alarm <- P(?) if drill.
        alarm -> target("/alarm").
        """, {"alarm#0": 0.8, "alarm#1": 0.3}, {"/smoke": [0.7], "/drill": [0.4]}, "/alarm"),
    "a rule with variables, one parameter over its groundings": ("""
        person(a). person(b). person(c).
        smokes(a) <- source("/smokes/a", Probability).
        smokes(b) <- source("/smokes/b", Probability).
        smokes(c) <- source("/smokes/c", Probability).
        cancer(X) <- P(?) if person(X) and smokes(X).
        alarm <- P(?) if cancer(a).
        ill if cancer(X).
        ill -> target("/ill").
        alarm -> target("/alarm").
        """, {"cancer#0": 0.4, "alarm#0": 0.9},
        {"/smokes/a": [0.9], "/smokes/b": [0.5], "/smokes/c": [0.2]}, "/ill"),
    "a categorical source and a negated category": ("""
        {sunny, cloudy, stormy} <- source("/weather", Categorical).
        rain <- source("/rain", Probability).
        wet <- P(?) if stormy.
        wet <- P(?) if rain and not sunny.
        wet -> target("/wet").
        """, {"wet#0": 0.6, "wet#1": 0.75}, {"/weather": [0.5, 0.3, 0.2], "/rain": [0.35]}, "/wet"),
}
MODES = {"enumerated": False, "factorized": True}


def evaluate(case, factorize, parameters=None, inputs=None):
    """The case's program with `parameters` and `inputs` in place of its own: the program and
    its target's {"probability", "gradients"} entry."""
    text, own_parameters, own_inputs, target = case
    parameters = parameters or own_parameters
    for p in parameters.values():
        text = text.replace("P(?)", f"P({p!r})", 1)
    program = Kelvo.compile(text, semiring="ProbGradient",
                            update_threshold=0.0, factorize=factorize)
    for channel, value in (inputs or own_inputs).items():
        categorical = len(value) > 1
        writer = program.make_categorical_writer(channel) if categorical else program.make_writer(channel)
        writer.write(value, None)
    program.sync()
    return program, program.get_reactive_circuit().full_gradient_update()[target]


def central_difference(case, factorize, parameters=None, inputs=None, direction=None):
    """(P(x + h d) - P(x - h d)) / 2h, where x is a rule parameter (`parameters` names it) or the
    written value of one channel (`inputs` names it) and d is `direction` (1 for a parameter)."""
    sides = []
    for sign in (1, -1):
        if parameters:
            (key,) = parameters
            moved = dict(case[1], **{key: case[1][key] + sign * H})
            sides.append(evaluate(case, factorize, parameters=moved)[1]["probability"])
        else:
            (channel,) = inputs
            value = [v + sign * H * d for v, d in zip(case[2][channel], direction)]
            moved = dict(case[2], **{channel: value})
            sides.append(evaluate(case, factorize, inputs=moved)[1]["probability"])
    return (sides[0] - sides[1]) / (2 * H)


def parameter(program, key):
    """A parameter group's value, once every grounding holds it and every complement 1 - it."""
    values = {n: float(v[0]) for n, v in zip(program.get_names(), program.get_values())}
    leaves = program.get_parameter_groups()[key]
    p = values[leaves[0]]
    for leaf in leaves:
        assert values[leaf] == p and values["-" + leaf] == pytest.approx(1 - p, abs=1e-12), leaf
    return p


@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("name", CASES)
def test_derivatives_by_rule_parameters(name, mode):
    """parameter_gradients, and the steps of fit_parameters and of fit, which move a parameter
    by lr times the derivative they use."""
    case, factorize = CASES[name], MODES[mode]
    program, entry = evaluate(case, factorize)
    reported = program.parameter_gradients(entry["gradients"])
    assert set(reported) == set(case[1])
    for key, p in case[1].items():
        fd = central_difference(case, factorize, parameters=[key])
        assert reported[key] == pytest.approx(fd, abs=TOLERANCE), key

        lr = 1e-3
        stepped, _ = evaluate(case, factorize)
        stepped.fit_parameters(entry["gradients"], lr, -1.0, [key], 1.0)
        assert (parameter(stepped, key) - p) / lr == pytest.approx(fd, abs=TOLERANCE), key
        if len(stepped.get_parameter_groups()[key]) == 1:  # fit moves one grounding's leaf
            stepped, _ = evaluate(case, factorize)
            leaf = stepped.get_parameter_groups()[key][0]
            stepped.get_reactive_circuit().fit(entry["gradients"], lr, -1.0, [leaf], 1.0)
            assert (parameter(stepped, key) - p) / lr == pytest.approx(fd, abs=TOLERANCE), key


@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("name", CASES)
def test_derivatives_by_source_probabilities(name, mode):
    """source_gradients by channel: a probability source's leaf minus its complement; each
    category along the move that keeps the categories summing to one (h (1 - 1/n) for it,
    -h/n for every other)."""
    case, factorize = CASES[name], MODES[mode]
    program, entry = evaluate(case, factorize)
    for channel, value in case[2].items():
        reported = program.source_gradients(entry["gradients"], channel)
        assert len(reported) == len(value)
        n = len(value)
        for i, (leaf, derivative) in enumerate(reported.items()):
            direction = [1.0] if n == 1 else [(1.0 if j == i else 0.0) - 1 / n for j in range(n)]
            fd = central_difference(case, factorize, inputs=[channel], direction=direction)
            assert derivative == pytest.approx(fd, abs=TOLERANCE), (channel, leaf)
        if n == 1:
            (atom,) = reported
            assert program.source_gradients_for(entry["gradients"], atom) == reported
