#pragma once
// Gradients in Python form: {token: {"probability": float, "gradients": {leaf_name: float}}}.
#include <pybind11/pybind11.h>

#include "kelvo/circuit/gradients.hpp"

namespace kelvo::py_api {

pybind11::dict gradients_to_py(const UnpackedGradients& unpacked);

}  // namespace kelvo::py_api
