"""Programs shared by several test files. Plain constants, so that parametrize tables can use
them at import time; tests that only need the text in their body take the fixtures of
conftest.py instead."""

# Two probabilistic sources and one target. Line 1 is empty: its statements sit on lines 2 to 6.
SPRINKLER = """
rain <- source("/rain", Probability).
sprinkler <- source("/sprinkler", Probability).
wet <- P(0.9) if rain.
wet <- P(0.8) if sprinkler.
wet -> target("/wet").
"""
