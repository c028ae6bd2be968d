# Type stubs of the package kelvo: the eight classes of the extension module and its warning.
from ._kelvo import BooleanWriter as BooleanWriter
from ._kelvo import CategoricalWriter as CategoricalWriter
from ._kelvo import DensityWriter as DensityWriter
from ._kelvo import Kelvo as Kelvo
from ._kelvo import NumberWriter as NumberWriter
from ._kelvo import ProbabilityWriter as ProbabilityWriter
from ._kelvo import ProgramWarning as ProgramWarning
from ._kelvo import ReactiveCircuit as ReactiveCircuit
from ._kelvo import SharedVector as SharedVector

__version__: str

__all__ = [
    "Kelvo",
    "ReactiveCircuit",
    "SharedVector",
    "ProbabilityWriter",
    "DensityWriter",
    "NumberWriter",
    "BooleanWriter",
    "CategoricalWriter",
    "ProgramWarning",
]
