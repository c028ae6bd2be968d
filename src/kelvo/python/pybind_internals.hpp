#pragma once
// Everything this module takes from pybind11's internal namespace, in one place, so that a
// new pybind11 release is checked here only (the version is pinned to one minor series).
#include <Python.h>

#include <optional>

#include "kelvo/core/vector.hpp"

namespace kelvo::py_api {

// A one-dimensional float64 NumPy array in native byte order, copied as it lies; nothing for
// any other object (the caller converts those the slow way).
std::optional<Vector> copy_native_float64_array(PyObject* obj);

// The C++ value held by a pybind11 instance of a final class, or nullptr (with TypeError set)
// when the instance was made by __new__ alone and holds none.
void* held_value(PyObject* self);

// Sets the Python error for the C++ exception being handled, as pybind11's translators do.
void translate_active_exception();

}  // namespace kelvo::py_api
