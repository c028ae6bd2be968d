#pragma once
// Turns the methods of a pybind11 class into plain CPython method descriptors.
//
// pybind11 stores each method as a function whose __self__ is its internal function record,
// which makes inspect treat a "$self" text signature as already bound and drop one argument
// too many. A method descriptor behaves like the methods of built-in types: its
// __text_signature__ comes from the "name($self, ...)\n--\n\n" docstring and
// inspect.signature works on the class, on the method and on bound methods.
#include <pybind11/pybind11.h>

namespace kelvo::py_api {

// Replaces every instance method (and __init__) in the class's own dict by a method
// descriptor that forwards to the original function. Call it once, after all methods are
// defined.
void use_builtin_method_descriptors(pybind11::handle cls);

}  // namespace kelvo::py_api
