import numpy as np
import pytest

from conftest import wait_until
from kelvo import Kelvo, ReactiveCircuit

RAISES = "Raises `RuntimeError` if the semiring is not `ProbGradient`."

WEATHER = """
rain <- source("/rain", Probability).
sprinkler <- source("/sprinkler", Probability).
temp <- source("/temp", Number).
{sunny, cloudy, stormy} <- source("/weather", Categorical).
wet <- P(0.9) if rain.
wet <- P(0.8) if sprinkler and not sunny.
wet <- P(0.3) if temp < 5.
cold <- P(0.6) if temp < 5.
cold <- P(0.2) if temp > 20.
slippery <- P(0.7) if wet and cold.
slippery <- P(0.1) if stormy.
wet -> target("/wet").
slippery -> target("/slippery").
"""


def compiled(semiring, values, model=WEATHER):
    """The program under `semiring` with leaf i set to values[i]; its circuit, fully updated."""
    k = Kelvo.compile(model, semiring=semiring, update_threshold=0.0)
    c = k.get_reactive_circuit()
    for i, v in enumerate(values):
        c.update_leaf(i, [v], 0.0)
    return k, c


@pytest.mark.parametrize("method, args", [
    ("gradient_update", ()),
    ("full_gradient_update", ()),
    ("fit", ({"x": 1.0}, 0.1, 1.0, None, 0.0)),
])
def test_circuit_methods_refuse_other_semirings(method, args):
    c = ReactiveCircuit(1)
    c.add_leaf([0.5], 0.0, "x")
    c.add_sum_product([[0]], "q")
    with pytest.raises(RuntimeError, match=f"^{method} requires the ProbGradient semiring$"):
        getattr(c, method)(*args)
    assert c.update()["q"] == pytest.approx([0.5])  # nothing changed, not marked failed


@pytest.mark.parametrize("method, args, message", [
    ("source_gradients", ({}, "/rain"), "source_gradients"),
    ("source_gradients_for", ({}, "rain"), "source_gradients"),
    ("parameter_gradients", ({"wet_cause_0": 1.0},), "parameter_gradients"),
    ("fit_parameters", ({"wet_cause_0": 1.0}, 1.0, 1.0, None, 0.0), "fit_parameters"),
])
def test_program_methods_refuse_other_semirings(method, args, message):
    k = Kelvo.compile(WEATHER, semiring="MaxProduct")
    values = k.get_values()
    with pytest.raises(RuntimeError, match=f"^{message} requires the ProbGradient semiring$"):
        getattr(k, method)(*args)
    assert all(np.array_equal(a, b) for a, b in zip(values, k.get_values()))


@pytest.mark.parametrize("cls, method, first, signature", [
    (ReactiveCircuit, "gradient_update", "Reactive update with gradients unpacked by leaf name.", "($self)"),
    (ReactiveCircuit, "full_gradient_update", "Full (invalidating) update with gradients unpacked by leaf name.",
     "($self)"),
    (ReactiveCircuit, "fit", "One gradient-descent step over leaf probabilities.",
     "($self, gradients, lr, loss, atoms, timestamp)"),
    (Kelvo, "source_gradients", "Returns the gradients for a single source looked up by **channel name**.",
     "($self, gradients, channel)"),
    (Kelvo, "source_gradients_for", "Returns the gradients for a single source looked up by **atom name**.",
     "($self, gradients, atom_name)"),
    (Kelvo, "parameter_gradients", "Returns the derivative by the shared probability of every parameter group.",
     "($self, gradients)"),
    (Kelvo, "fit_parameters", "Applies one gradient-descent step to `P(...)` clause parameters.",
     "($self, gradients, lr, loss, parameters, timestamp)"),
])
def test_docstrings(cls, method, first, signature):
    f = getattr(cls, method)
    lines = f.__doc__.splitlines()
    assert (lines[0], lines[-1]) == (first, RAISES)
    assert f.__text_signature__ == signature
    if method.startswith("source_gradients") or method == "parameter_gradients":
        assert "{leaf_name: float}" in lines[1]


def test_gradients_agree_with_central_differences():
    rng = np.random.default_rng(7)
    names = Kelvo.compile(WEATHER).get_names()
    values = rng.uniform(0.1, 0.9, len(names))
    k, grad_circuit = compiled("ProbGradient", values)
    assert k.get_names() == names
    result = grad_circuit.full_gradient_update()
    assert set(result) == {"/wet", "/slippery"}

    _, prob = compiled("LogProb", values)
    base = prob.full_update()
    h, worst = 1e-5, 0.0
    for target, entry in result.items():
        assert set(entry) == {"probability", "gradients"}
        assert entry["probability"] == pytest.approx(base[target][0], abs=1e-12)
        assert set(entry["gradients"]) == set(names)
    for i, name in enumerate(names):
        prob.update_leaf(i, [values[i] + h], 0.0)
        up = prob.update()
        prob.update_leaf(i, [values[i] - h], 0.0)
        down = prob.update()
        prob.update_leaf(i, [values[i]], 0.0)
        prob.update()
        for target, entry in result.items():
            fd = (up.get(target, base[target])[0] - down.get(target, base[target])[0]) / (2 * h)
            worst = max(worst, abs(entry["gradients"][name] - fd))
    print(f"\nlargest |gradient - central difference| over {len(names)} leaves x 2 targets: {worst:.2e}")
    assert worst < 1e-6


def test_gradient_update_reports_recomputed_targets_only():
    k, c = compiled("ProbGradient", [])
    names = k.get_names()
    c.add_sum_product([[names.index("rain")]], "/rain_only")
    assert set(c.gradient_update()) == {"/wet", "/slippery", "/rain_only"}
    assert c.gradient_update() == {}
    c.update_leaf(names.index("wet_cause_0"), [0.123], 1.0)
    assert set(c.gradient_update()) == {"/wet", "/slippery"}
    assert set(c.full_gradient_update()) == {"/wet", "/slippery", "/rain_only"}

    # A leaf added afterwards leaves the target vectors one gradient slot short.
    c.add_leaf([0.5], 0.0, "late")
    assert c.full_gradient_update() == {}


def test_fit_steps_leaf_probabilities():
    k, c = compiled("ProbGradient", [])
    names = k.get_names()
    i_rain, i_spr, i_temp = (names.index(n) for n in ("rain", "sprinkler", "u_temp_0"))
    for i in (i_rain, i_spr, i_temp):
        c.update_leaf(i, [0.5], 0.0)
    c.fit({"rain": 2.0, "sprinkler": -10.0, "u_temp_0": 1.0, "nobody": 5.0}, 0.1, 1.0,
          ["rain", "sprinkler", "nobody"], 1.0)
    values = k.get_values()
    assert values[i_rain][0] == pytest.approx(0.3)
    assert values[i_spr][0] == 1.0  # clamped
    assert values[i_temp][0] == 0.5  # not among `atoms`
    with pytest.raises(TypeError, match="gradients"):
        c.fit({"rain": "x"}, 0.1, 1.0, None, 0.0)
    with pytest.raises(TypeError, match="atoms"):
        c.fit({}, 0.1, 1.0, "rain", 0.0)


def test_source_gradients_by_channel_and_by_atom():
    """The leaves of a source, found by channel or by atom, and the derivatives by its
    probabilities (held against central differences in test_probability_derivatives.py)."""
    k, _ = compiled("ProbGradient", [])
    g = {"rain": 0.9, "-rain": 0.4, "u_temp_0": 0.3, "u_temp_1": 0.6, "u_temp_2": 0.0,
         "sunny": 0.2, "cloudy": 0.2, "stormy": 0.5, "wet_cause_0": 7.0}
    cases = [
        ("/rain", "rain", {"rain": 0.5}),  # the leaf's 0.9 minus the complement's 0.4
        # thresholds 5 and 20: three intervals, which sum to one; each minus their mean 0.3
        ("/temp", "temp", {"u_temp_0": 0.0, "u_temp_1": 0.3, "u_temp_2": -0.3}),
    ]
    for channel, atom, expected in cases:
        by_channel = k.source_gradients(g, channel)
        assert by_channel == k.source_gradients_for(g, atom) == k.source_gradients_for(g, channel)
        assert list(by_channel) == list(expected) and by_channel == pytest.approx(expected)
    weather = k.source_gradients(g, "/weather")
    assert list(weather) == ["sunny", "cloudy", "stormy"]
    assert weather == pytest.approx({"sunny": -0.1, "cloudy": -0.1, "stormy": 0.2})
    assert k.source_gradients({"rain": 1.5, "x": 2.0}, "rain") == {"rain": 1.5}  # no "-rain": 0
    assert k.source_gradients({"-rain": 0.25}, "rain") == {"rain": -0.25}
    assert k.source_gradients({"rain": 1.0}, "/weather") == {}  # no entry for any category
    assert k.source_gradients(g, "/nowhere") == {}
    with pytest.raises(TypeError, match="channel"):
        k.source_gradients(g, 1)


def test_fit_parameters_moves_groups_together():
    model = """
    person(a). person(b).
    smokes(a) <- source("/s/a", Probability).
    smokes(b) <- source("/s/b", Probability).
    cancer(X) <- P(0.6) if person(X) and smokes(X).
    alarm <- P(0.5) if cancer(a).
    alarm -> target("/alarm").
    cancer(b) -> target("/cb").
    """
    k, c = compiled("ProbGradient", [], model)
    groups = k.get_parameter_groups()
    assert sorted(groups) == ["alarm#0", "cancer#0"]
    assert sorted(groups["cancer#0"]) == ["cancer_cause_0(a)", "cancer_cause_0(b)"]
    names = k.get_names()
    smokes = k.get_values()[names.index("smokes(a)")][0]

    def value(n):
        return k.get_values()[names.index(n)][0]

    grads = {"cancer_cause_0(a)": 0.25, "cancer_cause_0(b)": 0.5, "alarm_cause_0": 1.0, "smokes(a)": 9.0}
    k.fit_parameters(grads, 1.0, 0.4, ["cancer#0"], 1.0)
    for n in groups["cancer#0"]:
        assert value(n) == pytest.approx(0.3) and value("-" + n) == pytest.approx(0.7)
    assert value("alarm_cause_0") == 0.5 and value("smokes(a)") == smokes

    k.fit_parameters(grads, 1.0, 0.4, None, 2.0)
    assert value("alarm_cause_0") == pytest.approx(0.1) and value("-alarm_cause_0") == pytest.approx(0.9)
    assert value("cancer_cause_0(b)") == pytest.approx(0.0)  # 0.3 - 0.3, clamped at 0 from below
    assert value("smokes(a)") == smokes  # sources are never fitted
    with pytest.raises(TypeError, match="parameters"):
        k.fit_parameters(grads, 1.0, 0.4, "cancer#0", 0.0)


def test_learning_rule_probabilities_from_streamed_observations():
    """Recovers P(0.9) and P(0.8) of the two sprinkler rules, starting from 0.5: the inputs
    stream in through writers, each noisy observation of `wet` gives one fitting step on the
    squared loss, with a slowly decaying rate."""
    model = """
    rain <- source("/rain", Probability).
    sprinkler <- source("/sprinkler", Probability).
    wet <- P(0.5) if rain.
    wet <- P(0.5) if sprinkler.
    wet -> target("/wet").
    """
    truth = {"wet#0": 0.9, "wet#1": 0.8}
    k = Kelvo.compile(model, semiring="ProbGradient", update_threshold=1e-12)
    c = k.get_reactive_circuit()
    names = k.get_names()
    groups = k.get_parameter_groups()
    writers = {"rain": k.make_writer("/rain"), "sprinkler": k.make_writer("/sprinkler")}
    rng = np.random.default_rng(1)

    def params():
        values = k.get_values()
        return {key: values[names.index(leaves[0])][0] for key, leaves in groups.items()}

    def arrived(inputs):  # the readers have set both leaves and their complements
        values = k.get_values()
        return all(abs(values[names.index(n)][0] - v) < 1e-12 and
                   abs(values[names.index("-" + n)][0] - (1 - v)) < 1e-12 for n, v in inputs.items())

    curve = [(0, params())]
    for step in range(8000):
        inputs = dict(zip(writers, rng.uniform(0, 1, 2)))
        for name, v in inputs.items():
            writers[name].write([v], None)
        assert wait_until(lambda: arrived(inputs))
        p_true = 1 - (1 - truth["wet#0"] * inputs["rain"]) * (1 - truth["wet#1"] * inputs["sprinkler"])
        observed = float(rng.uniform() < p_true)
        entry = c.gradient_update()["/wet"]
        loss = 2 * (entry["probability"] - observed)  # d (p - y)^2 / d p
        k.fit_parameters(entry["gradients"], 0.05 / (1 + step / 1000), loss, None, float(step))
        if (step + 1) % 1000 == 0:
            curve.append((step + 1, params()))
    print("\n step  P(wet|rain) P(wet|sprinkler)")
    for step, p in curve:
        print(f"{step:5d}  {p['wet#0']:.4f}      {p['wet#1']:.4f}")
    final = curve[-1][1]
    assert final["wet#0"] == pytest.approx(truth["wet#0"], abs=0.05)
    assert final["wet#1"] == pytest.approx(truth["wet#1"], abs=0.05)
