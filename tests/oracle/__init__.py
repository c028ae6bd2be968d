"""An independent possible-worlds evaluator of Kelvo programs, and a generator of random ones."""

from .parse import parse
from .worlds import TargetValue, evaluate, world_count

__all__ = ["parse", "evaluate", "world_count", "TargetValue"]
