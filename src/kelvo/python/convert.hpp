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

py::array_t<double> vector_to_pyarray(const Vector& v);
py::dict update_result_to_py(const UpdateResult& result);

// "1 leaf", "27 leaves": a count with the word that fits it, for reprs.
std::string counted(std::size_t n, const char* one, const char* many);

// Docstring that gives CPython a text signature: "name(args)\n--\n\n" + text.
std::string signature_doc(const std::string& signature, const std::string& text = "");

}  // namespace kelvo::py_api
