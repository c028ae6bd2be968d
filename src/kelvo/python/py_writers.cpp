// The writer classes and SharedVector.
//
// The `write` methods are the hot path of a streaming application: they are plain CPython
// fastcall methods that bind their arguments by hand and reach the native object directly,
// without the generic dispatcher. They keep the interpreter lock; sending is a non-blocking
// queue push. The other methods are ordinary bound methods.
#include "kelvo/python/py_writers.hpp"

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "kelvo/core/validate.hpp"
#include "kelvo/python/define.hpp"
#include "kelvo/python/module.hpp"
#include "kelvo/python/nogil.hpp"
#include "kelvo/python/pybind_internals.hpp"

namespace kelvo::py_api {

namespace {

const char* const kSharedVectorDoc =
    "A wrapper around a shared, mutable `Vector` for timed writers.  Its entries must be\n"
    "finite numbers: `set` refuses NaN and infinities.";

const char* const kProbabilityWriterDoc =
    "Passes a probability vector straight through to the circuit.  Values outside [0, 1]\n"
    "are clamped; NaN and infinities are refused.";

const char* const kDensityWriterDoc =
    "Fan-out density writer.  A single call dispatches to every comparison\n"
    "threshold registered for the source, computing CDF or SF element-wise\n"
    "across all value-space slots (e.g. particle-filter particles).\n"
    "\n"
    "Supported distributions and their `params` layout (each inner list is a\n"
    "Vector with one value per particle / value-space slot):\n"
    "- `\"normal\"`      \u2192 `[means, stds]`\n"
    "- `\"lognormal\"`   \u2192 `[log_means, log_stds]`  (natural-log space)\n"
    "- `\"exponential\"` \u2192 `[rates]`\n"
    "- `\"uniform\"`     \u2192 `[lows, highs]`\n"
    "\n"
    "Every parameter must be a finite number: NaN and infinities are refused.";

const char* const kNumberWriterDoc =
    "Fan-out number writer.  Compares a value vector against every registered\n"
    "threshold element-wise: 1.0 where the comparison holds, else 0.0.  NaN and\n"
    "infinite readings are refused: a failed sensor has no interval.";

const char* const kBooleanWriterDoc =
    "Maps a Python bool to a probability: `True` \u2192 1.0, `False` \u2192 0.0.";

const char* const kCategoricalWriterDoc =
    "Sends a flat probability matrix `[col\u2080, col\u2081, \u2026]` where each column has\n"
    "`value_size` entries, one per batch slot.  Accepts a flat list of length\n"
    "`n_categories * value_size`.  The categories of each slot must sum to 1 (within\n"
    "1e-6); negative, NaN and infinite entries are refused.";

// ---- fastcall methods ----------------------------------------------------------------------

// Binds positional and keyword arguments to the N required parameters `names` of method
// `method`, as CPython does for a def with N positional-or-keyword parameters. On failure
// sets TypeError and returns false. The bound references are borrowed.
template <std::size_t N>
bool bind_args(const char* method, const std::array<const char*, N>& names, PyObject* const* args,
               Py_ssize_t nargs, PyObject* kwnames, std::array<PyObject*, N>& out) {
    if (nargs > static_cast<Py_ssize_t>(N)) {
        PyErr_Format(PyExc_TypeError, "%s() takes %zd positional arguments but %zd were given",
                     method, static_cast<Py_ssize_t>(N), nargs);
        return false;
    }
    out.fill(nullptr);
    for (Py_ssize_t i = 0; i < nargs; ++i) out[static_cast<std::size_t>(i)] = args[i];
    if (kwnames) {
        const Py_ssize_t nkw = PyTuple_GET_SIZE(kwnames);
        for (Py_ssize_t k = 0; k < nkw; ++k) {
            PyObject* key = PyTuple_GET_ITEM(kwnames, k);
            std::size_t slot = N;
            for (std::size_t i = 0; i < N; ++i) {
                if (PyUnicode_CompareWithASCIIString(key, names[i]) == 0) {
                    slot = i;
                    break;
                }
            }
            if (slot == N) {
                PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'",
                             method, key);
                return false;
            }
            if (out[slot]) {
                PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%s'", method,
                             names[slot]);
                return false;
            }
            out[slot] = args[nargs + k];
        }
    }
    for (std::size_t i = 0; i < N; ++i) {
        if (!out[i]) {
            PyErr_Format(PyExc_TypeError, "%s() missing required argument '%s' (pos %zu)", method,
                         names[i], i + 1);
            return false;
        }
    }
    return true;
}

// The native object behind `self`. The method descriptor has already checked the type, and
// the classes are final, so the instance has the simple single-value layout. An instance
// made with __new__ alone holds no value.
template <class T>
T* native_self(PyObject* self) {
    return static_cast<T*>(held_value(self));
}

// Runs body(object, bound arguments) for a fastcall method and returns None; every C++
// exception becomes the matching Python exception.
template <class T, std::size_t N, class Body>
PyObject* fastcall(const char* method, const std::array<const char*, N>& names, PyObject* self,
                   PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, Body&& body) {
    std::array<PyObject*, N> bound;
    if (!bind_args(method, names, args, nargs, kwnames, bound)) return nullptr;
    T* object = native_self<T>(self);
    if (!object) return nullptr;
    try {
        body(*object, bound);
    } catch (...) {
        translate_active_exception();
        return nullptr;
    }
    Py_RETURN_NONE;
}

constexpr std::array<const char*, 2> kValueTimestamp{"value", "timestamp"};
constexpr std::array<const char*, 2> kProbabilitiesTimestamp{"probabilities", "timestamp"};
constexpr std::array<const char*, 3> kDensityArgs{"distribution", "params", "timestamp"};

// write(value, timestamp) of the writers that take one value: `convert` reads the value.
template <class PyWriter, auto convert>
PyObject* value_write(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return fastcall<PyWriter>(
        "write", kValueTimestamp, self, args, nargs, kwnames, [](PyWriter& w, auto& a) {
            auto value = convert(a[0], "value");  // converted first: its errors come first
            const std::optional<double> timestamp = to_opt_f64(a[1], "timestamp");
            w.backend.write(std::move(value), timestamp);
        });
}

PyObject* density_write(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                        PyObject* kwnames) {
    return fastcall<PyDensityWriter>(
        "write", kDensityArgs, self, args, nargs, kwnames, [](PyDensityWriter& w, auto& a) {
            const std::string distribution = to_string(a[0], "distribution");
            const std::vector<Vector> params = to_vector_list(a[1], "params");
            const std::optional<double> timestamp = to_opt_f64(a[2], "timestamp");
            w.backend.write(distribution, params, timestamp);
        });
}

PyObject* categorical_write(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                            PyObject* kwnames) {
    return fastcall<PyCategoricalWriter>(
        "write", kProbabilitiesTimestamp, self, args, nargs, kwnames,
        [](PyCategoricalWriter& w, auto& a) {
            Vector probabilities = to_vector(a[0], "probabilities");
            const std::optional<double> timestamp = to_opt_f64(a[1], "timestamp");
            w.backend.write(std::move(probabilities), timestamp);
        });
}

// Installs a fastcall `write` method with the given text signature on the class. The method
// definition lives as long as the type, that is, for the rest of the process.
void add_write_method(py::handle cls,
                      PyObject* (*impl)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*),
                      const char* signature) {
    auto* def = new PyMethodDef{};
    def->ml_name = "write";
    def->ml_meth = reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(impl));
    def->ml_flags = METH_FASTCALL | METH_KEYWORDS;
    def->ml_doc = (new std::string(signature_doc(signature)))->c_str();
    auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
    py::object descr = py::reinterpret_steal<py::object>(PyDescr_NewMethod(type, def));
    if (!descr) throw py::error_already_set();
    if (PyDict_SetItemString(type->tp_dict, "write", descr.ptr()) != 0)
        throw py::error_already_set();
    PyType_Modified(type);
}

}  // namespace

py::object typed_writer_to_py(TypedWriter writer) {
    return std::visit(
        [](auto&& backend) -> py::object {
            using B = std::decay_t<decltype(backend)>;
            if constexpr (std::is_same_v<B, ProbabilityWriterBackend>)
                return py::cast(PyProbabilityWriter{std::move(backend)});
            else if constexpr (std::is_same_v<B, DensityIntervalWriter>)
                return py::cast(PyDensityWriter{std::move(backend)});
            else if constexpr (std::is_same_v<B, NumberIntervalWriter>)
                return py::cast(PyNumberWriter{std::move(backend)});
            else if constexpr (std::is_same_v<B, BooleanWriterBackend>)
                return py::cast(PyBooleanWriter{std::move(backend)});
            else
                return py::cast(PyCategoricalWriter{std::move(backend)});
        },
        std::move(writer));
}

py::object shared_vector_to_py(SharedVectorHandle shared) {
    return py::cast(PySharedVector{std::move(shared)});
}

void register_writer_classes(py::module_& m) {
    py::class_<PySharedVector> shared(m, "SharedVector", kSharedVectorDoc, py::is_final());
    def_method(shared, "get", [](PySharedVector& self) {
        SharedVectorHandle keep = self.shared;
        return without_gil([&] { return keep->with([](Vector& v) { return v; }); });
    });
    def_method(shared, "set", [](PySharedVector& self, Arg<"value", Vector> value) {
        // Checked here, once: the thread re-sends the content as it is, to any kind of leaf.
        check_finite_entries(*value, "value", "value", "an entry of a timed writer's value");
        Vector replacement = std::move(*value);
        SharedVectorHandle keep = self.shared;
        Vector old;
        without_gil([&] {
            keep->with([&](Vector& v) {
                old = std::move(v);
                v = std::move(replacement);
            });
            // The previous vector is released here, outside the vector's lock.
            old = Vector();
        });
    });

    py::class_<PyProbabilityWriter> probability(m, "ProbabilityWriter", kProbabilityWriterDoc,
                                                py::is_final());
    add_write_method(probability, &value_write<PyProbabilityWriter, to_vector>,
                     "write($self, value, timestamp)");

    py::class_<PyDensityWriter> density(m, "DensityWriter", kDensityWriterDoc, py::is_final());
    add_write_method(density, &density_write, "write($self, distribution, params, timestamp)");

    py::class_<PyNumberWriter> number(m, "NumberWriter", kNumberWriterDoc, py::is_final());
    add_write_method(number, &value_write<PyNumberWriter, to_vector>,
                     "write($self, value, timestamp)");

    py::class_<PyBooleanWriter> boolean(m, "BooleanWriter", kBooleanWriterDoc, py::is_final());
    add_write_method(boolean, &value_write<PyBooleanWriter, to_bool>,
                     "write($self, value, timestamp)");

    py::class_<PyCategoricalWriter> categorical(m, "CategoricalWriter", kCategoricalWriterDoc,
                                                py::is_final());
    add_write_method(categorical, &categorical_write, "write($self, probabilities, timestamp)");
    def_method(categorical, "n_categories",
               [](const PyCategoricalWriter& self) { return self.backend.n_categories; });
    def_method(categorical, "value_size",
               [](const PyCategoricalWriter& self) { return self.backend.value_size; });
}

}  // namespace kelvo::py_api
