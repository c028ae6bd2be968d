#pragma once
// PyKelvo: the native object behind the Python class Kelvo. It holds one compiled program of
// one of the six semirings behind the program lock.
#include <pybind11/pybind11.h>

#include <memory>
#include <variant>

#include "kelvo/circuit/semiring_list.hpp"
#include "kelvo/program/kelvo.hpp"
#include "kelvo/python/nogil.hpp"

namespace kelvo::py_api {

namespace py = pybind11;

template <class S>
using KelvoPtr = std::unique_ptr<Kelvo<S>>;
using KelvoVariant = SemiringVariant<KelvoPtr>;  // alternative i: the semiring of tag i

struct PyKelvo {
    std::shared_ptr<Locked<KelvoVariant>> program;

    // Runs f(program) for whichever semiring this object holds, with the interpreter lock
    // released and the program lock held. Call it with the interpreter lock held. Take the
    // circuit lock inside f when needed (program lock first, circuit lock second).
    template <class F>
    decltype(auto) locked(F&& f) {
        auto keep = program;
        return without_gil([&] {
            return keep->with([&](KelvoVariant& v) -> decltype(auto) {
                return std::visit([&](auto& p) -> decltype(auto) { return f(*p); }, v);
            });
        });
    }
    int semiring_tag() const;
};

using PyKelvoClass = py::class_<PyKelvo>;

// Gradient methods of the Kelvo class, defined in their own file.
void add_kelvo_gradient_methods(PyKelvoClass& cls);

// sync() and missing_inputs(), defined in their own file.
void add_kelvo_sync_methods(PyKelvoClass& cls);
// Kelvo.declarations (py_declarations.cpp).
void add_kelvo_declarations_method(PyKelvoClass& cls);

}  // namespace kelvo::py_api
