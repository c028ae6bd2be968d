// Gradient methods of the Kelvo class: the gradients of one input source, and a shared
// gradient-descent step on the P(...) parameters of the program's rules. They work only on
// ProbGradient programs; the semiring is checked under the program lock before anything else.
#include <cmath>
#include <type_traits>

#include "kelvo/circuit/gradients.hpp"
#include "kelvo/language/matching.hpp"
#include "kelvo/python/convert.hpp"
#include "kelvo/python/py_gradients.hpp"
#include "kelvo/python/py_kelvo.hpp"

namespace kelvo::py_api {

namespace {

constexpr const char* kRaisesLine = "Raises `RuntimeError` if the semiring is not `ProbGradient`.";
constexpr const char* kGradientsLine =
    "`gradients` is the inner `{leaf_name: float}` dict of a `gradient_update` / "
    "`full_gradient_update` result.\n";

template <class S>
void require_gradient_semiring(const char* method) {
    if constexpr (!std::is_same_v<S, ProbGradient>)
        runtime_error(std::string(method) + " requires the ProbGradient semiring");
}

// The leaf names of the first source whose atom or channel is `key`: the interval leaves of a
// numeric source (one more than its distinct thresholds; none without comparisons), the leaf
// of a probability or boolean source (not its complement), or else the categories of the first
// categorical source on channel `key`.
template <class S>
std::vector<std::string> source_leaf_names(const Kelvo<S>& program, const std::string& key) {
    const std::string atom = canonical_atom(key);
    for (const Source& s : program.sources) {
        if (s.atom != atom && s.channel != key) continue;
        std::vector<std::string> names;
        if (s.dtype == DataType::Number || s.dtype == DataType::Density) {
            if (auto it = program.plan.intervals.find(s.atom); it != program.plan.intervals.end())
                names = it->second;
        } else {
            names.push_back(s.atom);
        }
        return names;
    }
    for (const CategoricalSource& cs : program.categorical_sources)
        if (cs.channel == key) return cs.categories;
    return {};
}

// Shared by source_gradients and source_gradients_for: the entries of `gradients` that belong
// to the source found by `key` (matched against atoms and channels alike), in leaf order.
py::dict source_gradients_impl(PyKelvo& kelvo, const GradientMap& gradients, const std::string& key) {
    std::vector<std::string> names = kelvo.locked([&]<class S>(Kelvo<S>& program) {
        require_gradient_semiring<S>("source_gradients");
        return source_leaf_names(program, key);
    });
    py::dict out;
    for (const std::string& n : names)
        if (auto g = gradients.find(n); g != gradients.end()) out[py::str(n)] = py::float_(g->second);
    return out;
}

}  // namespace

void add_kelvo_gradient_methods(PyKelvoClass& cls) {
    cls.def(
        "source_gradients_for",
        [](PyKelvo& self, py::object gradients, py::object atom_name) {
            GradientMap g = to_string_f64_map(gradients, "gradients");
            const std::string key = to_string(atom_name, "atom_name");
            return source_gradients_impl(self, g, key);
        },
        py::arg("gradients"), py::arg("atom_name"),
        signature_doc("source_gradients_for($self, gradients, atom_name)",
                      std::string("Returns the gradients for a single source looked up by **atom name**.\n") +
                          kGradientsLine + kRaisesLine)
            .c_str());

    cls.def(
        "source_gradients",
        [](PyKelvo& self, py::object gradients, py::object channel) {
            GradientMap g = to_string_f64_map(gradients, "gradients");
            const std::string key = to_string(channel, "channel");
            return source_gradients_impl(self, g, key);
        },
        py::arg("gradients"), py::arg("channel"),
        signature_doc("source_gradients($self, gradients, channel)",
                      std::string("Returns the gradients for a single source looked up by **channel name**.\n") +
                          kGradientsLine + kRaisesLine)
            .c_str());

    cls.def(
        "fit_parameters",
        [](PyKelvo& self, py::object gradients, py::object lr, py::object loss, py::object parameters,
           py::object timestamp) {
            const FitStep step = read_fit_step(gradients, lr, loss, parameters, "parameters", timestamp);
            self.locked([&]<class S>(Kelvo<S>& program) {
                require_gradient_semiring<S>("fit_parameters");
                if constexpr (std::is_same_v<S, ProbGradient>) {
                    const double t = step.finite_timestamp();
                    program.circuit()->with([&](ReactiveCircuit<S>& c) {
                        apply_steps(c,
                                    fit_parameter_steps(c, program.parameter_groups, step.gradients,
                                                        step.lr, step.loss, step.names),
                                    t);
                    });
                }
            });
        },
        py::arg("gradients"), py::arg("lr"), py::arg("loss"), py::arg("parameters"), py::arg("timestamp"),
        signature_doc("fit_parameters($self, gradients, lr, loss, parameters, timestamp)",
                      std::string("Applies one gradient-descent step to `P(...)` clause parameters.\n"
                                  "Aggregates gradients across all groundings of each parameter group,\n"
                                  "then applies a single shared update so all groundings stay in sync.\n"
                                  "Source atoms and comparison atoms are never modified.\n") +
                          kRaisesLine)
            .c_str());
}

}  // namespace kelvo::py_api
