/*
 * Reaches into pybind11's detail layer for four jobs: copying a NumPy float64 vector straight from
 * the array struct, building a new float64 array through NumPy's C API, fetching the C++ value
 * inside a pybind11 instance, and raising the Python error for a C++ exception in flight.
 * copy_native_float64_array is a fast path that declines anything but a one-dimensional
 * native-order double array. new_float64_array is its reverse, for output.
 */
#include "kelvo/python/pybind_internals.hpp"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <bit>
#include <cstring>
#include <vector>

namespace kelvo::py_api {

namespace py = pybind11;

std::optional<Vector> copy_native_float64_array(PyObject* obj) {
    if (!py::detail::npy_api::get().PyArray_Check_(obj)) return std::nullopt;
    const auto* a = py::detail::array_proxy(obj);
    const auto* descr = py::detail::array_descriptor_proxy(a->descr);
    // Only the opposite sign of the host marks foreign order, so '=' and the host's own sign are
    // both taken as native.
    constexpr char kNonNative = std::endian::native == std::endian::little ? '>' : '<';
    if (a->nd != 1 || descr->type_num != py::detail::npy_api::NPY_DOUBLE_ ||
        descr->byteorder == kNonNative)
        return std::nullopt;
    const auto n = static_cast<std::size_t>(a->dimensions[0]);
    const py::ssize_t stride = a->strides[0];
    const char* src = a->data;
    // Byte copies: the array's data need not be aligned for doubles.
    Vector values(n);
    double* out = values.mut();
    // A contiguous array needs one memcpy; otherwise each element is read at i * stride, which
    // also works for a negative stride such as a[::-1].
    if (stride == static_cast<py::ssize_t>(sizeof(double))) {
        if (n) std::memcpy(out, src, n * sizeof(double));
    } else {
        for (std::size_t i = 0; i < n; ++i)
            std::memcpy(&out[i], src + static_cast<py::ssize_t>(i) * stride, sizeof(double));
    }
    return values;
}

py::array_t<double> new_float64_array(const double* values, std::size_t n) {
    const auto& api = py::detail::npy_api::get();
    const Py_intptr_t shape[1] = {static_cast<Py_intptr_t>(n)};
    // NewFromDescr takes over the reference to the descriptor.
    PyObject* array = api.PyArray_NewFromDescr_(
        api.PyArray_Type_, api.PyArray_DescrFromType_(py::detail::npy_api::NPY_DOUBLE_), 1, shape,
        nullptr, nullptr, 0, nullptr);
    if (!array) throw py::error_already_set();
    // For n of zero the copy is skipped, so an empty array's data pointer is never handed to
    // memcpy.
    if (n) std::memcpy(py::detail::array_proxy(array)->data, values, n * sizeof(double));
    return py::reinterpret_steal<py::array_t<double>>(array);
}

void* held_value(PyObject* self) {
    auto* inst = reinterpret_cast<py::detail::instance*>(self);
    py::detail::value_and_holder vh = inst->get_value_and_holder();
    // An instance made by __new__ without __init__ has no constructed holder; returning nullptr
    // with TypeError already set lets a fastcall method simply return nullptr.
    if (!vh.holder_constructed()) {
        PyErr_Format(PyExc_TypeError, "%s object is not initialized", Py_TYPE(self)->tp_name);
        return nullptr;
    }
    return vh.value_ptr();
}

void translate_active_exception() { py::detail::try_translate_exceptions(); }

}  // namespace kelvo::py_api
