#pragma once
// Conversions between Python objects and native values. Every failure raises TypeError,
// OverflowError or ValueError with a message naming the argument.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "kelvo/circuit/reactive.hpp"
#include "kelvo/core/vector.hpp"
#include "kelvo/python/arg.hpp"

namespace kelvo::py_api {

namespace py = pybind11;

// Raised for an argument of the wrong type or value; `arg` names it.
[[noreturn]] void argument_type_error(const char* arg, const std::string& what);
[[noreturn]] void argument_value_error(const char* arg, const std::string& what);

std::uint32_t to_u32(py::handle obj, const char* arg);
std::uint64_t to_u64(py::handle obj, const char* arg);
double to_f64(py::handle obj, const char* arg);
std::optional<double> to_opt_f64(py::handle obj, const char* arg);
bool to_bool(py::handle obj, const char* arg);
std::string to_string(py::handle obj, const char* arg);
std::optional<std::string> to_opt_string(py::handle obj, const char* arg);
Vector to_vector(py::handle obj, const char* arg);
std::vector<Vector> to_vector_list(py::handle obj, const char* arg);
SumProduct to_sum_product(py::handle obj, const char* arg);
std::optional<std::vector<std::string>> to_opt_string_list(py::handle obj, const char* arg);
std::unordered_map<std::string, double> to_string_f64_map(py::handle obj, const char* arg);
std::optional<std::uint64_t> to_opt_u64(py::handle obj, const char* arg);

// The converters above, by native type, for Arg<...> parameters.
template <>
inline std::uint32_t from_python(py::handle o, const char* a) {
    return to_u32(o, a);
}
template <>
inline std::uint64_t from_python(py::handle o, const char* a) {
    return to_u64(o, a);
}
template <>
inline std::optional<std::uint64_t> from_python(py::handle o, const char* a) {
    return to_opt_u64(o, a);
}
template <>
inline double from_python(py::handle o, const char* a) {
    return to_f64(o, a);
}
template <>
inline std::optional<double> from_python(py::handle o, const char* a) {
    return to_opt_f64(o, a);
}
template <>
inline bool from_python(py::handle o, const char* a) {
    return to_bool(o, a);
}
// None stands for the default (true) of the restructuring methods' `dag`.
template <>
inline std::optional<bool> from_python(py::handle o, const char* a) {
    return o.is_none() ? std::nullopt : std::optional<bool>(to_bool(o, a));
}
template <>
inline std::string from_python(py::handle o, const char* a) {
    return to_string(o, a);
}
template <>
inline std::optional<std::string> from_python(py::handle o, const char* a) {
    return to_opt_string(o, a);
}
template <>
inline Vector from_python(py::handle o, const char* a) {
    return to_vector(o, a);
}
template <>
inline SumProduct from_python(py::handle o, const char* a) {
    return to_sum_product(o, a);
}
template <>
inline std::optional<std::vector<std::string>> from_python(py::handle o, const char* a) {
    return to_opt_string_list(o, a);
}
template <>
inline std::unordered_map<std::string, double> from_python(py::handle o, const char* a) {
    return to_string_f64_map(o, a);
}
// An argument passed on as it is, for functions that read several arguments together.
template <>
inline py::object from_python(py::handle o, const char*) {
    return py::reinterpret_borrow<py::object>(o);
}

py::array_t<double> vector_to_pyarray(const Vector& v);

// The targets an update reported, copied out of the circuit under its lock into flat buffers
// (token texts back to back, values back to back), so that the dict is built after the lock
// is released without an allocation per target on the way.
struct CopiedUpdate {
    std::string tokens;
    std::vector<std::size_t> token_ends;
    std::vector<double> values;
    std::size_t value_size = 0;
};
void copy_update(std::span<const UpdatedTarget> updated, std::size_t value_size, CopiedUpdate& out);
// {token: array} of a copied update.
py::dict copied_update_to_py(const CopiedUpdate& copied);

// "1 leaf", "27 leaves": a count with the word that fits it, for reprs.
std::string counted(std::size_t n, const char* one, const char* many);

// Docstring that gives CPython a text signature: "name(args)\n--\n\n" + text.
std::string signature_doc(const std::string& signature, const std::string& text = "");

}  // namespace kelvo::py_api
