#pragma once
// The Python writer classes and SharedVector. Each native class holds one writer backend
// (or the shared vector of a timed writer) and never changes after creation. None of them
// has a constructor: instances come from the Kelvo object only.
#include <pybind11/pybind11.h>

#include "kelvo/channels/timed.hpp"
#include "kelvo/channels/writers.hpp"

namespace kelvo::py_api {

// SharedVector: the lock-protected vector that a timed writer re-sends.
struct PySharedVector {
    SharedVectorHandle shared;
};

// ProbabilityWriter: sends the given vector unchanged.
struct PyProbabilityWriter {
    ProbabilityWriterBackend backend;
};

// DensityWriter: sends the interval probabilities of a distribution.
struct PyDensityWriter {
    DensityIntervalWriter backend;
};

// NumberWriter: sends one-hot interval indicators.
struct PyNumberWriter {
    NumberIntervalWriter backend;
};

// BooleanWriter: sends [1.0] or [0.0].
struct PyBooleanWriter {
    BooleanWriterBackend backend;
};

// CategoricalWriter: sends a flat category-major vector unchanged.
struct PyCategoricalWriter {
    CategoricalWriterBackend backend;
};

// A new Python writer object of the class that matches the backend; the backend is moved in.
pybind11::object typed_writer_to_py(TypedWriter writer);

// A new Python SharedVector on the given shared vector.
pybind11::object shared_vector_to_py(SharedVectorHandle shared);

}  // namespace kelvo::py_api
