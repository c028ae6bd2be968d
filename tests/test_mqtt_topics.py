"""Channel names as MQTT topics, and the sources and targets read from a program."""

import pytest

from kelvo import Kelvo
from kelvo.mqtt.topics import Source, declarations, topic_for


@pytest.mark.parametrize("channel, prefix, topic", [
    ("/sensors/temp", "", "sensors/temp"),
    ("/sensors/temp", "plant1", "plant1/sensors/temp"),
    ("/sensors/temp", "site/plant1/", "site/plant1/sensors/temp"),
    ("temp", "", "temp"),
])
def test_topic_of_a_channel(channel, prefix, topic):
    assert topic_for(channel, prefix) == topic


@pytest.mark.parametrize("channel, prefix", [("/a/+", ""), ("/a/#", "p"), ("/a", "p/#"), ("/a\0", ""), ("/", "")])
def test_topics_never_hold_wildcards_or_come_out_empty(channel, prefix):
    with pytest.raises(ValueError):
        topic_for(channel, prefix)


def test_declarations_of_a_program():
    found = declarations(Kelvo.compile("""
        rain <- source("/rain", Probability).
        door <- source("/door", Boolean).
        {sunny, storm} <- source("/weather", Categorical).
        wet <- P(0.9) if rain.
        wet -> target("/wet").
    """))
    assert found.sources == (Source("/rain", "Probability"), Source("/door", "Boolean"),
                             Source("/weather", "Categorical"))
    assert found.targets == ("/wet",)
    with pytest.raises(ValueError, match="both as a source and as a target: /rain"):
        declarations(Kelvo.compile('rain <- source("/rain", Probability). rain -> target("/rain").'))
