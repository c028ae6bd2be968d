#pragma once
// Gradients in Python form: {token: {"probability": float, "gradients": {leaf_name: float}}}.
#include <pybind11/pybind11.h>

#include <optional>
#include <string>
#include <vector>

#include "kelvo/circuit/gradients.hpp"

namespace kelvo::py_api {

pybind11::dict gradients_to_py(const UnpackedGradients& unpacked);

// The arguments of one gradient-descent step (fit, fit_parameters), converted.
struct FitStep {
    GradientMap gradients;
    double lr;
    double loss;
    std::optional<std::vector<std::string>> names;  // leaves (fit) or parameter groups
    double timestamp;

    // The timestamp, once it is known to be finite; checked before any leaf changes.
    double finite_timestamp() const;
};
FitStep read_fit_step(pybind11::handle gradients, pybind11::handle lr, pybind11::handle loss,
                      pybind11::handle names, const char* names_arg, pybind11::handle timestamp);

}  // namespace kelvo::py_api
