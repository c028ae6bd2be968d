/*
 * Converts Python arguments to native values for bound functions and turns update results back
 * into Python objects. Each rejection sets a TypeError, OverflowError or ValueError whose message
 * begins "argument '<name>':" and then throws error_already_set. Integers and floats go through
 * CPython's number protocols, with bool, float and text excluded where they would convert
 * silently. Vectors take fast paths for exact float lists and native float64 arrays before falling
 * back to numpy.asarray. The nested converters apply the scalar ones item by item.
 */
#include "kelvo/python/convert.hpp"
#include "kelvo/python/pybind_internals.hpp"

#include <bit>
#include <cstring>
#include <limits>
#include <vector>

namespace kelvo::py_api {

using namespace pybind11::literals;

namespace {
std::string type_name(py::handle obj) { return Py_TYPE(obj.ptr())->tp_name; }

// These three types are treated as text and refused wherever a sequence or a number is expected,
// even though they pass the sequence protocol.
bool is_str_like(py::handle obj) {
    return PyUnicode_Check(obj.ptr()) || PyBytes_Check(obj.ptr()) || PyByteArray_Check(obj.ptr());
}

// For example, arg "channel" with "expected a str, got int" raises "argument 'channel': expected a
// str, got int".
[[noreturn]] void raise(PyObject* kind, const char* arg, const std::string& what) {
    PyErr_Format(kind, "argument '%s': %s", arg, what.c_str());
    throw py::error_already_set();
}

// A sequence (list, tuple, or anything with the sequence protocol) that is not text. Its items
// are taken as py::object: indexing may create them (the rows and scalars of a NumPy array),
// and a py::handle would outlive the only reference.
py::sequence as_sequence(py::handle obj, const char* arg, const char* expected) {
    if (is_str_like(obj) || !PySequence_Check(obj.ptr()))
        argument_type_error(arg, std::string("expected ") + expected + ", got " + type_name(obj));
    return py::reinterpret_borrow<py::sequence>(obj);
}
}  // namespace

void argument_type_error(const char* arg, const std::string& what) {
    raise(PyExc_TypeError, arg, what);
}
void argument_value_error(const char* arg, const std::string& what) {
    raise(PyExc_ValueError, arg, what);
}

std::uint64_t to_u64(py::handle obj, const char* arg) {
    // bool is refused even though it is an int subclass, so True raises TypeError, and so does
    // 3.0.
    if (PyBool_Check(obj.ptr()) || PyFloat_Check(obj.ptr()) || !PyIndex_Check(obj.ptr()))
        argument_type_error(arg, "expected an int, got " + type_name(obj));
    // PyNumber_Index returns a new reference, which is stolen here so it is released; a null
    // result means Python has already raised.
    py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(obj.ptr()));
    if (!index) throw py::error_already_set();
    int overflow = 0;
    // `overflow` is -1 below the long long range and +1 above it; otherwise `v` holds the value.
    const long long v = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
    // -1 is also a valid value, so it counts as a failure only when an error is set.
    if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
    if (overflow < 0 || (overflow == 0 && v < 0))
        raise(PyExc_OverflowError, arg, "can't convert negative int to unsigned");
    // Values above LLONG_MAX are retried as unsigned: 2**63 succeeds, while 2**64 fails and
    // becomes an OverflowError naming the argument.
    if (overflow > 0) {
        const unsigned long long u = PyLong_AsUnsignedLongLong(index.ptr());
        if (PyErr_Occurred()) {
            PyErr_Clear();
            raise(PyExc_OverflowError, arg,
                  "int too large to convert to a 64-bit unsigned integer");
        }
        return u;
    }
    return static_cast<std::uint64_t>(v);
}

std::uint32_t to_u32(py::handle obj, const char* arg) {
    // 2**32 passes to_u64 but is refused here.
    const std::uint64_t v = to_u64(obj, arg);
    if (v > std::numeric_limits<std::uint32_t>::max())
        raise(PyExc_OverflowError, arg, "int too large to convert to a 32-bit unsigned integer");
    return static_cast<std::uint32_t>(v);
}

double to_f64(py::handle obj, const char* arg) {
    if (PyFloat_CheckExact(obj.ptr())) return PyFloat_AS_DOUBLE(obj.ptr());
    if (is_str_like(obj)) argument_type_error(arg, "must be a real number, not " + type_name(obj));
    // After the exact-float shortcut and the text check, any object PyFloat_AsDouble accepts
    // converts, ints included.
    const double v = PyFloat_AsDouble(obj.ptr());
    // -1.0 is a valid result, so only a set error marks failure; a TypeError or OverflowError (say
    // 10**400) is rewritten to name the argument, and any other error propagates as raised.
    if (v == -1.0 && PyErr_Occurred()) {
        if (PyErr_ExceptionMatches(PyExc_TypeError)) {
            PyErr_Clear();
            argument_type_error(arg, "must be a real number, not " + type_name(obj));
        }
        if (PyErr_ExceptionMatches(PyExc_OverflowError)) {
            PyErr_Clear();
            raise(PyExc_OverflowError, arg, "int too large to convert to float");
        }
        throw py::error_already_set();
    }
    return v;
}

std::optional<double> to_opt_f64(py::handle obj, const char* arg) {
    if (obj.is_none()) return std::nullopt;
    return to_f64(obj, arg);
}

std::optional<std::uint64_t> to_opt_u64(py::handle obj, const char* arg) {
    if (obj.is_none()) return std::nullopt;
    return to_u64(obj, arg);
}

bool to_bool(py::handle obj, const char* arg) {
    // Checking identity with the singletons means the ints 0 and 1 are not accepted as bools.
    if (obj.ptr() == Py_True) return true;
    if (obj.ptr() == Py_False) return false;
    // NumPy's boolean scalar type (numpy.bool_, called numpy.bool in NumPy 2).
    py::handle type = reinterpret_cast<PyObject*>(Py_TYPE(obj.ptr()));
    // The type is recognised as NumPy's boolean scalar only by its module being "numpy" and its
    // name being bool_ or bool; its value then comes from Python truth testing.
    if (py::hasattr(type, "__module__") &&
        py::str(type.attr("__module__")).cast<std::string>() == "numpy") {
        const std::string name = py::str(type.attr("__name__")).cast<std::string>();
        if (name == "bool_" || name == "bool") return PyObject_IsTrue(obj.ptr()) == 1;
    }
    argument_type_error(arg, "expected a bool, got " + type_name(obj));
}

std::string to_string(py::handle obj, const char* arg) {
    if (!PyUnicode_Check(obj.ptr()))
        argument_type_error(arg, "expected a str, got " + type_name(obj));
    Py_ssize_t size = 0;
    // This fails for strings that cannot be encoded, such as ones holding lone surrogates, and
    // that failure becomes a ValueError.
    const char* data = PyUnicode_AsUTF8AndSize(obj.ptr(), &size);
    if (!data) {
        PyErr_Clear();
        argument_value_error(arg, "the string cannot be encoded as UTF-8");
    }
    // The explicit size keeps embedded NUL characters.
    return std::string(data, static_cast<std::size_t>(size));
}

std::optional<std::string> to_opt_string(py::handle obj, const char* arg) {
    if (obj.is_none()) return std::nullopt;
    return to_string(obj, arg);
}

Vector to_vector(py::handle obj, const char* arg) {
    // Fast path: a list of Python floats (the common case of writer calls).
    if (PyList_CheckExact(obj.ptr())) {
        const Py_ssize_t n = PyList_GET_SIZE(obj.ptr());
        Vector out(static_cast<std::size_t>(n));
        double* d = out.mut();
        for (Py_ssize_t i = 0; i < n; ++i) {
            PyObject* item = PyList_GET_ITEM(obj.ptr(), i);
            if (PyFloat_CheckExact(item)) {
                d[i] = PyFloat_AS_DOUBLE(item);
            } else {
                // Nested items or text are refused with their index, so [1.0, [2.0]] reports "item
                // 1 is list"; other items such as ints go through to_f64.
                if (is_str_like(item) || PySequence_Check(item))
                    argument_type_error(arg,
                                        "expected a one-dimensional sequence of numbers, item " +
                                            std::to_string(i) + " is " + type_name(item));
                d[i] = to_f64(item, arg);
            }
        }
        return out;
    }
    // Fast path: a one-dimensional float64 array in native byte order, copied as it lies.
    if (auto copied = copy_native_float64_array(obj.ptr())) return std::move(*copied);
    if (is_str_like(obj))
        argument_type_error(arg, "expected a one-dimensional float array, got " + type_name(obj));
    py::object array;
    // Existing arrays are used as they are. Other objects go through numpy.asarray, and any error
    // it raises, such as from a ragged list, becomes a TypeError naming the argument.
    if (py::isinstance<py::array>(obj)) {
        array = py::reinterpret_borrow<py::object>(obj);
    } else {
        try {
            array = py::module_::import("numpy").attr("asarray")(obj, "dtype"_a = "float64");
        } catch (py::error_already_set&) {
            argument_type_error(arg,
                                "expected a one-dimensional float array, got " + type_name(obj));
        }
    }
    auto a = py::reinterpret_borrow<py::array>(array);
    // A scalar arrives as a 0-d array and is refused with "got 0 dimensions".
    if (a.ndim() != 1)
        argument_type_error(arg, "expected a one-dimensional array, got " +
                                     std::to_string(a.ndim()) + " dimensions");
    py::array_t<double> f;
    try {
        // forcecast converts other numeric dtypes, such as int32 or float32, to float64; a failed
        // cast leaves `f` empty, and the pending error is cleared before ours is raised.
        f = py::array_t<double, py::array::forcecast>::ensure(a);
    } catch (py::error_already_set&) {
        f = py::array_t<double>();
    }
    if (!f) {
        PyErr_Clear();
        argument_type_error(arg, "expected an array of numbers");
    }
    const auto n = static_cast<std::size_t>(f.shape(0));
    Vector out(n);
    double* d = out.mut();
    auto view = f.unchecked<1>();
    // The unchecked view honours strides, so non-contiguous arrays are copied correctly element by
    // element.
    for (std::size_t i = 0; i < n; ++i) d[i] = view(static_cast<py::ssize_t>(i));
    return out;
}

std::vector<Vector> to_vector_list(py::handle obj, const char* arg) {
    auto seq = as_sequence(obj, arg, "a sequence of arrays");
    std::vector<Vector> out;
    for (py::object item : seq) out.push_back(to_vector(item, arg));
    return out;
}

SumProduct to_sum_product(py::handle obj, const char* arg) {
    // For example, [[0, 1], [2]] yields two rows; an index that is negative or at least 2**32
    // raises OverflowError.
    auto outer = as_sequence(obj, arg, "a list of lists of leaf indices");
    SumProduct out;
    out.reserve(py::len(outer));
    for (py::object row : outer) {
        auto inner = as_sequence(row, arg, "a list of lists of leaf indices");
        std::vector<std::uint32_t> r;
        r.reserve(py::len(inner));
        for (py::object x : inner) r.push_back(to_u32(x, arg));
        out.push_back(std::move(r));
    }
    return out;
}

std::optional<std::vector<std::string>> to_opt_string_list(py::handle obj, const char* arg) {
    if (obj.is_none()) return std::nullopt;
    auto seq = as_sequence(obj, arg, "a list of str or None");
    std::vector<std::string> out;
    for (py::object item : seq) out.push_back(to_string(item, arg));
    return out;
}

std::unordered_map<std::string, double> to_string_f64_map(py::handle obj, const char* arg) {
    if (!PyDict_Check(obj.ptr()))
        argument_type_error(arg, "expected a dict of str to float, got " + type_name(obj));
    std::unordered_map<std::string, double> out;
    for (auto [k, v] : py::reinterpret_borrow<py::dict>(obj))
        out[to_string(k, arg)] = to_f64(v, arg);
    return out;
}

py::array_t<double> vector_to_pyarray(const Vector& v) {
    return new_float64_array(v.data(), v.size());
}

void copy_update(std::span<const UpdatedTarget> updated, std::size_t value_size,
                 CopiedUpdate& out) {
    // The output is cleared rather than replaced, so a reused CopiedUpdate keeps its buffers.
    out.tokens.clear();
    out.token_ends.clear();
    out.values.clear();
    out.value_size = value_size;
    // The reservation assumes each target's value has `value_size` entries, and
    // copied_update_to_py slices the values at i * value_size on the same assumption.
    out.values.reserve(updated.size() * value_size);
    for (const UpdatedTarget& target : updated) {
        out.tokens += *target.token;
        // Only end offsets are stored: tokens "ab" and "cde" give tokens "abcde" and token_ends
        // [2, 5].
        out.token_ends.push_back(out.tokens.size());
        out.values.insert(out.values.end(), target.value.begin(), target.value.end());
    }
}

py::dict copied_update_to_py(const CopiedUpdate& copied) {
    py::dict out;
    const std::size_t n = copied.value_size;
    std::size_t start = 0;
    // Token i spans [start, end) of the concatenated text, and its value starts at i * n.
    for (std::size_t i = 0; i < copied.token_ends.size(); ++i) {
        const std::size_t end = copied.token_ends[i];
        py::str token(copied.tokens.data() + start, end - start);
        py::array_t<double> value = new_float64_array(copied.values.data() + i * n, n);
        // PyDict_SetItem does not steal references, and a repeated token overwrites the earlier
        // entry.
        if (PyDict_SetItem(out.ptr(), token.ptr(), value.ptr()) != 0) throw py::error_already_set();
        start = end;
    }
    return out;
}

std::string counted(std::size_t n, const char* one, const char* many) {
    // Only exactly 1 takes the singular form, so 0 gives "0 leaves".
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string signature_doc(const std::string& signature, const std::string& text) {
    // CPython reads the part before "\n--\n\n" as __text_signature__: "f(a)" with "Doc" gives
    // "f(a)\n--\n\nDoc".
    return signature + "\n--\n\n" + text;
}

}  // namespace kelvo::py_api
