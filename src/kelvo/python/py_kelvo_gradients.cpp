#include "kelvo/python/py_kelvo.hpp"

namespace kelvo::py_api {

void add_kelvo_gradient_methods(PyKelvoClass&) {}

}  // namespace kelvo::py_api
