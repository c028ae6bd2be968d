"""Writer classes and SharedVector: what a write delivers to the program's leaves, how the
arguments are converted and refused, and the surface of the classes."""

import inspect
import math
import time

import numpy as np
import pytest

import kelvo

# Leaves created by the wiring, in this order: rain, -rain, alarm, -alarm, u_temp_0..2
# (thresholds 10 and 30), u_level_0..2 (thresholds 2.5 and 5), sunny, cloudy, rainy.
# `pressure` has no comparison, hence no leaf and no reader.
PROGRAM = """
rain <- source("/rain", Probability).
alarm <- source("/alarm", Boolean).
temp <- source("/temp", Number).
level <- source("/level", Density).
pressure <- source("/pressure", Number).
{sunny, cloudy, rainy} <- source("/weather", Categorical).
hot if temp > 30.
cold if temp < 10.
deep if level > 5.
shallow if level < 2.5.
"""



@pytest.fixture
def program():
    return kelvo.Kelvo.compile(PROGRAM, value_size=4)


@pytest.fixture
def scalar_program():
    return kelvo.Kelvo.compile(PROGRAM, value_size=1)


def leaf_values(program):
    return dict(zip(program.get_names(), program.get_values()))


def matches(value, expected):
    expected = np.asarray(expected, dtype=float)
    return value.shape == expected.shape and np.allclose(value, expected, rtol=0, atol=1e-9)


def wait_for_leaves(program, expected, timeout=10.0):
    """Polls until every named leaf holds its expected value (reader threads are
    asynchronous), failing with the last values seen once the deadline passes."""
    deadline = time.monotonic() + timeout
    while True:
        values = leaf_values(program)
        if all(matches(values[name], want) for name, want in expected.items()):
            return
        if time.monotonic() > deadline:
            seen = {name: values[name].tolist() for name in expected}
            pytest.fail(f"leaves never reached {expected}; last seen {seen}")
        time.sleep(0.002)


class Stamp:
    """A timestamp given through the float protocol."""

    def __float__(self):
        return 1234.5


# (how to get the writer, its class, write arguments, leaf values it must produce)
DELIVERY_CASES = {
    # Interval-major one-hot: a value equal to a threshold belongs to the interval below,
    # a huge one to the last interval.
    "number": (
        ("make_writer", "/temp"),
        "NumberWriter",
        ([5.0, 30.0, 35.0, 1e308], None),
        {"u_temp_0": [1, 0, 0, 0], "u_temp_1": [0, 1, 0, 0], "u_temp_2": [0, 0, 1, 1]},
    ),
    # Uniform over [0, high) per slot, cut at 2.5 and 5; parameters as a tuple of a list
    # and an array; the name is matched case-insensitively.
    "density": (
        ("make_writer", "/level"),
        "DensityWriter",
        ("Uniform", ([0, 0, 0, 0], np.array([10.0, 4.0, 5.0, 2.0])), 7),
        {
            "u_level_0": [0.25, 0.625, 0.5, 1.0],
            "u_level_1": [0.25, 0.375, 0.5, 0.0],
            "u_level_2": [0.5, 0.0, 0.0, 0.0],
        },
    ),
    "probability": (
        ("make_writer_for", "rain"),
        "ProbabilityWriter",
        (np.array([0.1, 0.2, 0.3, 0.4]), Stamp()),
        {"rain": [0.1, 0.2, 0.3, 0.4], "-rain": [0.9, 0.8, 0.7, 0.6]},
    ),
    # Category-major: value_size entries per category.
    "categorical": (
        ("make_categorical_writer", "/weather"),
        "CategoricalWriter",
        ([0.2, 0.2, 0.2, 0.7] + [0.3] * 4 + [0.5, 0.5, 0.5, 0.0], 1.0),
        {"sunny": [0.2, 0.2, 0.2, 0.7], "cloudy": [0.3] * 4, "rainy": [0.5, 0.5, 0.5, 0.0]},
    ),
}


@pytest.mark.parametrize("case", DELIVERY_CASES.values(), ids=DELIVERY_CASES.keys())
def test_write_reaches_the_leaves(program, case):
    (factory, key), class_name, args, expected = case
    writer = getattr(program, factory)(key)
    assert type(writer) is getattr(kelvo, class_name)
    assert writer.write(*args) is None
    wait_for_leaves(program, expected)


ARRAY_LIKES = {
    "strided": np.arange(8.0)[::2] / 8,
    "reversed": np.array([0.75, 0.5, 0.25, 0.0])[::-1],
    "big-endian": np.array([0.0, 0.25, 0.5, 0.75], dtype=">f8"),
    "float32": np.array([0.0, 0.25, 0.5, 0.75], dtype=np.float32),
    "tuple": (0.0, 0.25, 0.5, 0.75),
    "mixed list": [0, 0.25, np.float64(0.5), 0.75],
}


@pytest.mark.parametrize("value", ARRAY_LIKES.values(), ids=ARRAY_LIKES.keys())
def test_array_likes_arrive_as_their_values(program, value):
    program.make_writer("/rain").write(value, None)
    wait_for_leaves(program, {"rain": [0.0, 0.25, 0.5, 0.75]})


def test_keyword_arguments_and_a_second_write(program):
    writer = program.make_writer("/temp")
    writer.write(timestamp=None, value=[35.0, 35.0, 35.0, 35.0])
    wait_for_leaves(program, {"u_temp_0": [0] * 4, "u_temp_2": [1] * 4})
    writer.write(value=np.array([0.0, 10.0, 10.5, -1.0]), timestamp=2.0)
    wait_for_leaves(program, {"u_temp_0": [1, 1, 0, 1], "u_temp_1": [0, 0, 1, 0]})


def test_categorical_writer_reports_its_shape(program):
    writer = program.make_categorical_writer("/weather")
    assert (writer.n_categories(), writer.value_size()) == (3, 4)
    with pytest.raises(ValueError, match="with 3 categories this program takes 3 or 12"):
        writer.write([0.5], None)


def test_write_without_reader_is_a_no_op(program):
    writer = program.make_writer("/pressure")
    assert type(writer) is kelvo.NumberWriter
    assert writer.write([1.0, 2.0, 3.0, 4.0], None) is None


def test_boolean_writer_takes_python_and_numpy_bools_only(scalar_program):
    writer = scalar_program.make_writer("/alarm")
    assert type(writer) is kelvo.BooleanWriter
    writer.write(True, None)
    wait_for_leaves(scalar_program, {"alarm": [1.0], "-alarm": [0.0]})
    writer.write(np.bool_(False), 0.0)
    wait_for_leaves(scalar_program, {"alarm": [0.0], "-alarm": [1.0]})
    writer.write(np.True_, 1.0)
    wait_for_leaves(scalar_program, {"alarm": [1.0]})
    for refused in (1, 0, 1.0, np.int64(1), "True", None, [True], np.array([True])):
        with pytest.raises(TypeError, match="'value'"):
            writer.write(refused, 0.0)


# (writer channel, write arguments, exception, argument named in the message)
REFUSED_ARGUMENTS = [
    ("/rain", ("0.5", None), TypeError, "value"),
    ("/rain", (np.zeros((1, 4)), None), TypeError, "value"),
    ("/rain", ([0.5, "x", 0.5, 0.5], None), TypeError, "value"),
    ("/rain", ([0.5], "now"), TypeError, "timestamp"),
    ("/rain", ([0.5], [1.0]), TypeError, "timestamp"),
    ("/temp", ({"a": 1.0}, None), TypeError, "value"),
    ("/weather", ("abc", None), TypeError, "probabilities"),
    ("/level", (1, [[0.0], [1.0]], None), TypeError, "distribution"),
    ("/level", ("normal", "01", None), TypeError, "params"),
    ("/level", ("normal", [[0.0], "1"], None), TypeError, "params"),
    ("/level", ("normal", [[0.0], [1.0]], "x"), TypeError, "timestamp"),
    # Arguments are converted in order: the first bad one is reported.
    ("/level", ("normal", "01", "x"), TypeError, "params"),
    # Conversion comes before the distribution is built.
    ("/level", ("gauss", [[0.0]], "x"), TypeError, "timestamp"),
]


def writer_for(program, channel):
    if channel == "/weather":
        return program.make_categorical_writer(channel)
    return program.make_writer(channel)


@pytest.mark.parametrize("channel, args, error, argument", REFUSED_ARGUMENTS)
def test_refused_arguments_name_the_argument(program, channel, args, error, argument):
    writer = writer_for(program, channel)
    with pytest.raises(error, match=f"'{argument}'"):
        writer.write(*args)


@pytest.mark.parametrize(
    "distribution, params, message",
    [
        ("gauss", [[0.0]], "Unknown distribution 'gauss'. Supported: normal, lognormal, exponential, uniform"),
        ("GAUSS", [[0.0]], "Unknown distribution 'gauss'. Supported: normal, lognormal, exponential, uniform"),
        ("Normal", [[0.0]], "Normal requires [[means], [stds]]"),
        ("lognormal", [], "LogNormal requires [[log_means], [log_stds]]"),
        ("exponential", (), "Exponential requires [[rates]]"),
        ("uniform", [np.zeros(4)], "Uniform requires [[lows], [highs]]"),
    ],
)
def test_density_writer_value_errors(program, distribution, params, message):
    writer = program.make_writer("/level")
    with pytest.raises(ValueError) as info:
        writer.write(distribution, params, None)
    assert str(info.value) == message


def test_call_binding_errors(program):
    writer = program.make_writer("/rain")
    for call in (
        lambda: writer.write([0.5]),
        lambda: writer.write([0.5], None, None),
        lambda: writer.write([0.5], None, value=[0.5]),
        lambda: writer.write([0.5], stamp=None),
        lambda: kelvo.ProbabilityWriter.write(program, [0.5], None),
    ):
        with pytest.raises(TypeError):
            call()


def test_shared_vector_copies_in_and_out(program):
    shared = program.make_timed_writer("/rain", 200.0)
    try:
        assert type(shared) is kelvo.SharedVector
        source = np.array([0.25, 0.5, 0.75, 1.0])
        assert shared.set(source) is None
        source[0] = 0.0
        first = shared.get()
        assert first.dtype == np.float64 and first.tolist() == [0.25, 0.5, 0.75, 1.0]
        first[1] = 9.0
        assert shared.get().tolist() == [0.25, 0.5, 0.75, 1.0]
        # The timed writer re-sends the content that was set.
        wait_for_leaves(program, {"rain": [0.25, 0.5, 0.75, 1.0]})
        shared.set([0.7, 0.7, 0.7, 0.7])
        wait_for_leaves(program, {"rain": [0.7] * 4, "-rain": [0.3] * 4})
    finally:
        program.stop_timed_writers()
    # Still usable once nothing sends it; any length is accepted; a refused value changes
    # nothing.
    shared.set([1, 2])
    with pytest.raises(TypeError, match="'value'"):
        shared.set("12")
    with pytest.raises(ValueError, match=r"^argument 'value': value\[1\] is inf; "):
        shared.set([0.5, math.inf])
    assert shared.get().tolist() == [1.0, 2.0]


CLASS_DOCS = {
    "NumberWriter": "Fan-out number writer.  Compares a value vector against every registered\n"
    "threshold element-wise: 1.0 where the comparison holds, else 0.0.  NaN and\n"
    "infinite readings are refused: a failed sensor has no interval.",
    "BooleanWriter": "Maps a Python bool to a probability: `True` \u2192 1.0, `False` \u2192 0.0.",
    "ProbabilityWriter": "Passes a probability vector straight through to the circuit.  Values outside [0, 1]\n"
    "are clamped; NaN and infinities are refused.",
    "DensityWriter": "Fan-out density writer.  A single call dispatches to every comparison\n"
    "threshold registered for the source, computing CDF or SF element-wise\n"
    "across all value-space slots (e.g. particle-filter particles).\n"
    "\n"
    "Supported distributions and their `params` layout (each inner list is a\n"
    "Vector with one value per particle / value-space slot):\n"
    '- `"normal"`      \u2192 `[means, stds]`\n'
    '- `"lognormal"`   \u2192 `[log_means, log_stds]`  (natural-log space)\n'
    '- `"exponential"` \u2192 `[rates]`\n'
    '- `"uniform"`     \u2192 `[lows, highs]`\n'
    "\n"
    "Every parameter must be a finite number: NaN and infinities are refused.",
    "CategoricalWriter": "Sends a flat probability matrix `[col\u2080, col\u2081, \u2026]` where each column has\n"
    "`value_size` entries, one per batch slot.  Accepts a flat list of length\n"
    "`n_categories * value_size`.  The categories of each slot must sum to 1 (within\n"
    "1e-6); negative, NaN and infinite entries are refused.",
    "SharedVector": "A wrapper around a shared, mutable `Vector` for timed writers.  Its entries must be\n"
    "finite numbers: `set` refuses NaN and infinities.",
}

SIGNATURES = {
    "NumberWriter": {"write": "($self, value, timestamp)"},
    "BooleanWriter": {"write": "($self, value, timestamp)"},
    "ProbabilityWriter": {"write": "($self, value, timestamp)"},
    "DensityWriter": {"write": "($self, distribution, params, timestamp)"},
    "CategoricalWriter": {
        "write": "($self, probabilities, timestamp)",
        "n_categories": "($self)",
        "value_size": "($self)",
    },
    "SharedVector": {"get": "($self)", "set": "($self, value)"},
}


@pytest.mark.parametrize("name", CLASS_DOCS)
def test_class_surface(name):
    cls = getattr(kelvo, name)
    assert cls.__doc__ == CLASS_DOCS[name]
    public = {m for m in vars(cls) if not m.startswith("_")}
    assert public == set(SIGNATURES[name])
    for method, signature in SIGNATURES[name].items():
        function = getattr(cls, method)
        assert function.__text_signature__ == signature
        assert not function.__doc__
        params = list(inspect.signature(function).parameters.values())
        assert all(p.kind is p.POSITIONAL_OR_KEYWORD and p.default is p.empty for p in params[1:])
    with pytest.raises(TypeError):
        cls()
