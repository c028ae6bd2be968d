// Gradient methods of ReactiveCircuit. They work only on ProbGradient circuits; the semiring
// is checked before the circuit lock is taken, so a refused call changes nothing.
#include "kelvo/python/py_gradients.hpp"
#include "kelvo/core/validate.hpp"

#include <cmath>

#include "kelvo/python/define.hpp"
#include "kelvo/python/py_reactive_circuit.hpp"

namespace kelvo::py_api {

namespace {

// Appended to the docstring of each of the three methods defined below.
constexpr const char* kRaisesLine = "Raises `RuntimeError` if the semiring is not `ProbGradient`.";

// Runs f(circuit) on the ProbGradient circuit with the interpreter lock released and the
// circuit lock held; any other semiring fails with "<method> requires the ProbGradient semiring".
template <class F>
decltype(auto) with_gradient_circuit(PyReactiveCircuit& self, const char* method, F&& f) {
    // The tag is checked before any lock is taken or the interpreter lock released, so a call on
    // another semiring raises without touching the circuit.
    if (self.semiring_tag() != ProbGradient::tag)
        runtime_error(std::string(method) + " requires the ProbGradient semiring");
    // The alternative is copied out of self's variant while the interpreter lock is still held, so
    // the lambda that runs without that lock uses this local copy.
    auto keep = std::get<ProbGradient::tag>(self.circuit);
    // The circuit lock is taken inside without_gil, so other Python threads keep running while
    // this thread waits for it.
    return without_gil([&] { return keep->with(std::forward<F>(f)); });
}

}  // namespace

// Every value is converted with its own argument name for errors; names takes names_arg, so fit
// reports "atoms". Conversion happens before any lock, so a bad argument changes nothing.
FitStep read_fit_step(py::handle gradients, py::handle lr, py::handle loss, py::handle names,
                      const char* names_arg, py::handle timestamp) {
    FitStep step;
    step.gradients = to_string_f64_map(gradients, "gradients");
    step.lr = to_f64(lr, "lr");
    step.loss = to_f64(loss, "loss");
    step.names = to_opt_string_list(names, names_arg);
    step.timestamp = to_f64(timestamp, "timestamp");
    return step;
}

// Checking only when fit runs lets read_fit_step accept any float, while a non-finite timestamp is
// still refused before any leaf changes.
double FitStep::finite_timestamp() const { return check_finite_timestamp(timestamp, "timestamp"); }

py::dict gradients_to_py(const UnpackedGradients& unpacked) {
    py::dict out;
    for (const auto& [token, target] : unpacked) {
        py::dict grads;
        // Each leaf name becomes a str key and each gradient a float in the inner dict.
        for (const auto& [name, g] : target.gradients) grads[py::str(name)] = py::float_(g);
        py::dict inner;
        inner["probability"] = py::float_(target.probability);
        inner["gradients"] = std::move(grads);
        // One entry per token, holding that target's probability and its gradients by leaf name.
        out[py::str(token)] = std::move(inner);
    }
    return out;
}

void add_gradient_methods(PyReactiveCircuitClass& cls) {
    def_method(
        cls, "gradient_update",
        [](PyReactiveCircuit& self) {
            UnpackedGradients g = with_gradient_circuit(self, "gradient_update", [](auto& c) {
                // c.leaves is passed so that unpack_gradients can attach leaf names to the result
                // of update.
                return unpack_gradients(c.leaves, c.update());
            });
            return gradients_to_py(g);
        },
        std::string("Reactive update with gradients unpacked by leaf name.\n") + kRaisesLine);

    def_method(
        cls, "full_gradient_update",
        [](PyReactiveCircuit& self) {
            UnpackedGradients g = with_gradient_circuit(self, "full_gradient_update", [](auto& c) {
                // Same as gradient_update, except that full_update is run instead of the reactive
                // update.
                return unpack_gradients(c.leaves, c.full_update());
            });
            return gradients_to_py(g);
        },
        std::string("Full (invalidating) update with gradients unpacked by leaf name.\n") +
            kRaisesLine);

    def_method(
        cls, "fit",
        [](PyReactiveCircuit& self, Arg<"gradients", py::object> gradients,
           Arg<"lr", py::object> lr, Arg<"loss", py::object> loss, Arg<"atoms", py::object> atoms,
           Arg<"timestamp", py::object> timestamp) {
            // Conversion needs the interpreter lock because it reads Python objects; the resulting
            // step is plain C++ data, so the lambda can use it once that lock is released.
            const FitStep step = read_fit_step(*gradients, *lr, *loss, *atoms, "atoms", *timestamp);
            with_gradient_circuit(self, "fit", [&](auto& c) {
                // Checked inside the circuit lock but before fit, so a NaN or infinite timestamp
                // raises while every leaf still has its old probability.
                const double t = step.finite_timestamp();
                fit(c, step.gradients, step.lr, step.loss, step.names, t);
            });
        },
        std::string("One gradient-descent step over leaf probabilities.\n"
                    "A leaf and its complement leaf (\"-\" and its name) hold one probability:\n"
                    "it moves by the leaf's gradient minus the complement's, and the\n"
                    "complement takes one minus it.\n") +
            kRaisesLine);
}

}  // namespace kelvo::py_api
