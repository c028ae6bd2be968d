#include "kelvo/python/module.hpp"

namespace kelvo::py_api {

void register_kelvo_class(pybind11::module_&) {}
void register_kelvo_methods(pybind11::module_&) {}

}  // namespace kelvo::py_api
