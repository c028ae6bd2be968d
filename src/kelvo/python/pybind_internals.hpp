#pragma once
// Everything this module takes from pybind11's internal namespace, in one place, so that a
// new pybind11 release is checked here only (the version is pinned to one minor series).
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <optional>

#include "kelvo/core/vector.hpp"
#include "kelvo/python/arg.hpp"
#include "kelvo/python/convert.hpp"

namespace kelvo::py_api {

// A one-dimensional float64 NumPy array in native byte order, copied as it lies; nothing for
// any other object (the caller converts those the slow way).
std::optional<Vector> copy_native_float64_array(PyObject* obj);

// A new one-dimensional float64 NumPy array holding a copy of values[0, n), made through NumPy's
// own constructor (pybind11's array constructor allocates shape and stride lists per array).
py::array_t<double> new_float64_array(const double* values, std::size_t n);

// The C++ value held by a pybind11 instance of a final class, or nullptr (with TypeError set)
// when the instance was made by __new__ alone and holds none.
void* held_value(PyObject* self);

// Sets the Python error for the C++ exception being handled, as pybind11's translators do.
void translate_active_exception();

}  // namespace kelvo::py_api

namespace pybind11::detail {

// An Arg<...> parameter: converted by from_python, whose errors name the argument.
template <kelvo::py_api::Name N, class T, kelvo::py_api::Name D>
struct type_caster<kelvo::py_api::Arg<N, T, D>> {
    using Parameter = kelvo::py_api::Arg<N, T, D>;
    PYBIND11_TYPE_CASTER(Parameter, const_name("object"));
    bool load(handle src, bool) {
        value.value = kelvo::py_api::from_python<T>(src, N.text);
        return true;
    }
};

// A value vector: a one-dimensional float64 NumPy array in Python.
template <>
struct type_caster<kelvo::Vector> {
    PYBIND11_TYPE_CASTER(kelvo::Vector, const_name("numpy.ndarray"));
    bool load(handle src, bool) {
        value = kelvo::py_api::to_vector(src, "value");
        return true;
    }
    static handle cast(const kelvo::Vector& v, return_value_policy, handle) {
        return kelvo::py_api::vector_to_pyarray(v).release();
    }
};

}  // namespace pybind11::detail
