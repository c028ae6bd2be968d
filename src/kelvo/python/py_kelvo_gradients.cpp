// Gradient methods of the Kelvo class: the derivatives by the probabilities of one input
// source and by the P(...) parameters of the program's rules, and a shared gradient-descent
// step on those parameters. They work only on ProbGradient programs; the semiring is checked
// under the program lock before anything else.
#include <cmath>
#include <type_traits>

#include "kelvo/circuit/gradients.hpp"
#include "kelvo/python/define.hpp"
#include "kelvo/python/py_gradients.hpp"
#include "kelvo/python/py_kelvo.hpp"

namespace kelvo::py_api {

namespace {

// Docstring sentence appended to every gradient method; the check that backs it is
// require_gradient_semiring, which runs under the program lock before any other work.
constexpr const char* kRaisesLine = "Raises `RuntimeError` if the semiring is not `ProbGradient`.";
// Ends in a newline so the source or parameter sentence that follows starts on its own line when
// the docstring pieces are joined.
constexpr const char* kGradientsLine =
    "`gradients` is the inner `{leaf_name: float}` dict of a `gradient_update` / "
    "`full_gradient_update` result.\n";
constexpr const char* kSourceLine =
    "By the probability of a Probability or Boolean source: its leaf's gradient minus its\n"
    "complement's; by intervals or categories, which sum to one: each gradient minus their mean.\n";
constexpr const char* kParameterLine =
    "A group's derivative sums, over its groundings, each cause leaf's gradient minus its\n"
    "complement's.\n";

// Called first inside each method's locked lambda. The lambda is instantiated for every semiring
// of the variant, and if constexpr makes this body empty for ProbGradient and a throw for all
// others, so only the runtime type of the held program decides.
template <class S>
void require_gradient_semiring(const char* method) {
    if constexpr (!std::is_same_v<S, ProbGradient>)
        runtime_error(std::string(method) + " requires the ProbGradient semiring");
}

// Shared by source_gradients and source_gradients_for: the derivatives by the probabilities of
// the source found by `key` (matched against atoms and channels alike), in leaf order.
py::dict source_gradients_impl(PyKelvo& kelvo, const GradientMap& gradients,
                               const std::string& key) {
    // The call below is not behind if constexpr, so Kelvo<S>::source_derivatives is compiled for
    // every semiring; only the check above keeps it from running on one other than ProbGradient.
    auto derivatives = kelvo.locked([&]<class S>(Kelvo<S>& program) {
        require_gradient_semiring<S>("source_gradients");
        return program.source_derivatives(gradients, key);
    });
    // Built after locked has returned, with the interpreter lock held again; Python objects must
    // not be made inside locked, which releases it.
    py::dict out;
    for (const auto& [name, d] : derivatives) out[py::str(name)] = py::float_(d);
    return out;
}

}  // namespace

// source_gradients_for and source_gradients share source_gradients_impl, whose key matches atoms
// and channels alike. The two names therefore differ only in the argument name and the docstring,
// not in how the source is found.
void add_kelvo_gradient_methods(PyKelvoClass& cls) {
    def_method(
        cls, "source_gradients_for",
        [](PyKelvo& self, Arg<"gradients", GradientMap> gradients,
           Arg<"atom_name", std::string> atom_name) {
            return source_gradients_impl(self, *gradients, *atom_name);
        },
        std::string("Returns the gradients for a single source looked up by **atom name**.\n") +
            kGradientsLine + kSourceLine + kRaisesLine);

    def_method(
        cls, "source_gradients",
        [](PyKelvo& self, Arg<"gradients", GradientMap> gradients,
           Arg<"channel", std::string> channel) {
            return source_gradients_impl(self, *gradients, *channel);
        },
        std::string("Returns the gradients for a single source looked up by **channel name**.\n") +
            kGradientsLine + kSourceLine + kRaisesLine);

    def_method(
        cls, "parameter_gradients",
        [](PyKelvo& self, Arg<"gradients", GradientMap> gradients) {
            // For any semiring other than ProbGradient, out stays empty, but the check throws
            // before it is returned.
            auto derivatives = self.locked([&]<class S>(Kelvo<S>& program) {
                require_gradient_semiring<S>("parameter_gradients");
                std::vector<std::pair<std::string, double>> out;
                // if constexpr keeps the circuit call and parameter_derivatives out of the other
                // semirings' instantiations.
                if constexpr (std::is_same_v<S, ProbGradient>)
                    out = program.circuit()->with([&](const ReactiveCircuit<S>& c) {
                        return parameter_derivatives(c, program.parameter_groups, *gradients);
                    });
                return out;
            });
            py::dict out;
            for (const auto& [key, d] : derivatives) out[py::str(key)] = py::float_(d);
            return out;
        },
        std::string(
            "Returns the derivative by the shared probability of every parameter group.\n") +
            kGradientsLine + kParameterLine + kRaisesLine);

    def_method(
        cls, "fit_parameters",
        [](PyKelvo& self, Arg<"gradients", py::object> gradients, Arg<"lr", py::object> lr,
           Arg<"loss", py::object> loss, Arg<"parameters", py::object> parameters,
           Arg<"timestamp", py::object> timestamp) {
            // All Python arguments are read here, with the interpreter lock held and before any
            // lock is taken, so a malformed argument raises before the program is touched.
            const FitStep step =
                read_fit_step(*gradients, *lr, *loss, *parameters, "parameters", *timestamp);
            self.locked([&]<class S>(Kelvo<S>& program) {
                require_gradient_semiring<S>("fit_parameters");
                if constexpr (std::is_same_v<S, ProbGradient>) {
                    // Read before the circuit lock is entered.
                    const double t = step.finite_timestamp();
                    program.circuit()->with([&](ReactiveCircuit<S>& c) {
                        // The steps are computed from the circuit and applied within one hold of
                        // the circuit lock, so no other writer can change the parameters between
                        // computing and applying them.
                        apply_steps(c,
                                    fit_parameter_steps(c, program.parameter_groups, step.gradients,
                                                        step.lr, step.loss, step.names),
                                    t);
                    });
                }
            });
        },
        std::string("Applies one gradient-descent step to `P(...)` clause parameters.\n"
                    "Moves the shared probability of each parameter group against its\n"
                    "derivative (see `parameter_gradients`) and writes it to all its\n"
                    "groundings, so they stay in sync.\n"
                    "Source atoms and comparison atoms are never modified.\n") +
            kRaisesLine);
}

}  // namespace kelvo::py_api
