#include "kelvo/python/module.hpp"

namespace kelvo::py_api {

void register_writer_classes(pybind11::module_&) {}

}  // namespace kelvo::py_api
