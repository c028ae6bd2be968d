// The extension module kelvo._kelvo: exception mapping and class registration. The package
// kelvo re-exports the eight public classes.
#include <pybind11/pybind11.h>

#include <exception>
#include <string>

#include "kelvo/core/errors.hpp"
#include "kelvo/python/convert.hpp"
#include "kelvo/python/method_descriptors.hpp"
#include "kelvo/python/module.hpp"
#include "kelvo/python/program_problems.hpp"
#include "kelvo/python/py_reactive_circuit.hpp"

namespace py = pybind11;
using namespace kelvo;
using namespace kelvo::py_api;

namespace kelvo::py_api {
namespace {
PyObject* g_internal_error = nullptr;
}
PyObject* internal_error_class() { return g_internal_error; }
}  // namespace kelvo::py_api

PYBIND11_MODULE(_kelvo, m) {
    py::options options;
    options.disable_function_signatures();

    // Internal failures derive from BaseException so that `except Exception` does not swallow
    // them: they mean the native state may be inconsistent.
    g_internal_error = PyErr_NewExceptionWithDoc(
        "kelvo._kelvo.InternalError",
        "Raised when native code fails internally; a circuit that was locked during the failure "
        "is marked failed.",
        PyExc_BaseException, nullptr);
    if (!g_internal_error) throw py::error_already_set();
    m.add_object("InternalError", py::handle(g_internal_error));
    register_program_warning(m);

    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const UsageError& e) {
            PyObject* kind = PyExc_RuntimeError;
            switch (e.kind) {
                case UsageKind::Runtime:
                    kind = PyExc_RuntimeError;
                    break;
                case UsageKind::Value:
                    kind = PyExc_ValueError;
                    break;
                case UsageKind::Type:
                    kind = PyExc_TypeError;
                    break;
                case UsageKind::OS:
                    kind = PyExc_OSError;
                    break;
                case UsageKind::Overflow:
                    kind = PyExc_OverflowError;
                    break;
                case UsageKind::Memory:
                    kind = PyExc_MemoryError;
                    break;
            }
            PyErr_SetString(kind, e.what());
        } catch (const InternalError& e) {
            PyErr_SetString(g_internal_error, e.what());
        } catch (const std::bad_alloc&) {
            PyErr_SetString(PyExc_MemoryError,
                            "out of memory: the process could not allocate what this call needed");
        } catch (const py::error_already_set&) {
            throw;
        } catch (const py::builtin_exception&) {
            throw;
        } catch (const std::exception& e) {
            PyErr_SetString(g_internal_error, e.what());
        }
    });

    register_kelvo_class(m);
    PyReactiveCircuitClass rc(
        m, "ReactiveCircuit",
        signature_doc("ReactiveCircuit(value_size, update_threshold=1e-3)").c_str());
    add_reactive_circuit_core(rc);
    add_restructure_methods(rc);
    add_gradient_methods(rc);
    add_render_methods(rc);
    register_writer_classes(m);
    register_kelvo_methods(m);

    // The classes present themselves as members of the public package, with methods that
    // behave like those of built-in types.
    for (const char* name : {"Kelvo", "ReactiveCircuit", "SharedVector", "ProbabilityWriter",
                             "DensityWriter", "NumberWriter", "BooleanWriter", "CategoricalWriter"})
        if (py::hasattr(m, name)) {
            py::object cls = m.attr(name);
            cls.attr("__module__") = "kelvo";
            // Error messages and reprs name the type by tp_name; show the public path. The
            // type lives as long as the process, so the new name is never freed.
            auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
            type->tp_name = (new std::string(std::string("kelvo.") + name))->c_str();
            use_builtin_method_descriptors(cls);
        }
    register_private_functions(m);
}
