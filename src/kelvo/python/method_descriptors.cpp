/*
 * Rebinds the instance methods in a class's own dict as CPython method descriptors, each backed by
 * one of a fixed pool of trampoline functions instantiated at compile time. Each call to
 * use_builtin_method_descriptors takes the next free slots from a process-wide counter. For each
 * slot it stores the original function in g_targets and points a never-freed PyMethodDef at that
 * slot's trampoline, so all classes processed share the 256 slots. A trampoline puts self in front
 * of the vectorcall arguments and forwards them to its stored function.
 */
#include "kelvo/python/method_descriptors.hpp"

#include <array>
#include <string>
#include <utility>
#include <vector>

namespace kelvo::py_api {

namespace py = pybind11;

namespace {

// The size is fixed at compile time because every slot needs its own trampoline instantiation; the
// 257th method, counted over all classes, makes use_builtin_method_descriptors throw.
constexpr std::size_t kMaxMethods = 256;

// The original functions, one per trampoline slot; they live as long as the process.
std::array<PyObject*, kMaxMethods> g_targets{};
// Only ever increases, so a slot is never reused.
std::size_t g_used = 0;

// Calls the original function with self prepended to the positional arguments.
template <std::size_t I>
PyObject* trampoline(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    const Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    // Keyword values follow the positional ones in args, so both are copied; kwnames is passed
    // through unchanged, and only the positional count grows by one for self.
    const Py_ssize_t total = nargs + nkw;
    // Nine pointers hold self plus up to eight arguments without a heap allocation: 3 positional
    // and 2 keyword arguments need 6 and stay here, while 9 arguments need 10 and use the vector.
    PyObject* small[9];
    std::vector<PyObject*> large;
    PyObject** buf = small;
    if (total + 1 > static_cast<Py_ssize_t>(std::size(small))) {
        large.resize(static_cast<std::size_t>(total + 1));
        buf = large.data();
    }
    buf[0] = self;
    for (Py_ssize_t i = 0; i < total; ++i) buf[i + 1] = args[i];
    return PyObject_Vectorcall(g_targets[I], buf, static_cast<std::size_t>(nargs + 1), kwnames);
}

using Fast = PyObject* (*)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);

// Expands to one trampoline address per index, so kTrampolines[i] forwards to g_targets[i].
template <std::size_t... I>
constexpr std::array<Fast, sizeof...(I)> make_trampolines(std::index_sequence<I...>) {
    return {&trampoline<I>...};
}
constexpr auto kTrampolines = make_trampolines(std::make_index_sequence<kMaxMethods>{});

}  // namespace

void use_builtin_method_descriptors(py::handle cls) {
    auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
    py::dict dict = py::reinterpret_borrow<py::dict>(type->tp_dict);
    std::vector<std::pair<std::string, py::object>> methods;
    // Methods are gathered first and replaced in a second pass, so the dict is written only after
    // this iteration ends.
    for (auto [key, value] : dict) {
        // Only instancemethod wrappers are taken; static methods, properties and other attributes
        // stay as they are.
        if (!PyInstanceMethod_Check(value.ptr())) continue;
        methods.emplace_back(
            py::str(key).cast<std::string>(),
            py::reinterpret_borrow<py::object>(PyInstanceMethod_GET_FUNCTION(value.ptr())));
    }
    for (auto& [name, function] : methods) {
        if (g_used >= kMaxMethods)
            throw std::runtime_error("too many methods for method descriptors");
        const std::size_t slot = g_used++;
        // The function reference is released into the slot and never dropped, because the
        // trampoline can run for as long as the process lives.
        g_targets[slot] = function.release().ptr();
        // The method definition must outlive the type; it is never freed.
        auto* def = new PyMethodDef{};
        // The name string is leaked as well, since the PyMethodDef keeps only its pointer.
        def->ml_name = (new std::string(name))->c_str();
        def->ml_meth =
            reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(kTrampolines[slot]));
        // These flags match the trampoline's (self, args, nargs, kwnames) signature.
        def->ml_flags = METH_FASTCALL | METH_KEYWORDS;
        // The raw docstring, signature lines included (__doc__ would strip them).
        const char* raw_doc = nullptr;
        // Only a builtin function exposes its C-level ml_doc; for any other callable the
        // descriptor gets no docstring.
        if (PyCFunction_Check(g_targets[slot]))
            raw_doc = reinterpret_cast<PyCFunctionObject*>(g_targets[slot])->m_ml->ml_doc;
        def->ml_doc = raw_doc ? (new std::string(raw_doc))->c_str() : nullptr;
        PyObject* descr = PyDescr_NewMethod(type, def);
        if (!descr) throw py::error_already_set();
        // On failure the new descriptor is released before the error propagates; on success the
        // dict holds its own reference, so ours is dropped below.
        if (PyDict_SetItemString(type->tp_dict, name.c_str(), descr) != 0) {
            Py_DECREF(descr);
            throw py::error_already_set();
        }
        Py_DECREF(descr);
    }
    // The dict was written directly, so CPython is told that the type changed and drops its cached
    // attribute lookups.
    PyType_Modified(type);
}

}  // namespace kelvo::py_api
