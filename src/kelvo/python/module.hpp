#pragma once
// Registration hooks of the extension module, one per group of classes.
#include <pybind11/pybind11.h>

namespace kelvo::py_api {

// The BaseException-derived class raised for internal failures.
PyObject* internal_error_class();

// Registers the Kelvo class (first, so that it comes first in the module).
void register_kelvo_class(pybind11::module_& m);
// Registers SharedVector and the five writer classes, in that order.
void register_writer_classes(pybind11::module_& m);
// Adds the methods of the Kelvo class (after every class it returns exists).
void register_kelvo_methods(pybind11::module_& m);
// Adds the private functions used by the package's own tools (underscore names).
void register_private_functions(pybind11::module_& m);
// _circuit_size (py_circuit_size.cpp), registered with the private functions.
void add_circuit_size_function(pybind11::module_& m);
// _compile_report (py_compile_report.cpp), registered with the private functions.
void add_compile_report_function(pybind11::module_& m);
// _update_targets (py_update_probe.cpp), registered with the private functions.
void add_update_probe_function(pybind11::module_& m);

}  // namespace kelvo::py_api
