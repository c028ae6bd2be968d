// The Python class Kelvo: compiling programs, querying their leaves, binding readers and
// making writers.
#include "kelvo/python/py_kelvo.hpp"
#include "kelvo/core/validate.hpp"

#include <pybind11/numpy.h>

#include <algorithm>
#include <cctype>
#include <new>
#include <string>

#include "kelvo/python/define.hpp"
#include "kelvo/python/interruptible.hpp"
#include "kelvo/python/module.hpp"
#include "kelvo/python/program_problems.hpp"
#include "kelvo/python/py_reactive_circuit.hpp"
#include "kelvo/python/py_writers.hpp"

namespace kelvo::py_api {

int PyKelvo::semiring_tag() const {
    // The index of the variant's active alternative serves as the semiring tag; it is read under
    // the program lock.
    return program->with([](KelvoVariant& v) { return static_cast<int>(v.index()); });
}

namespace {

constexpr const char* kCompileDoc =
    "Compiles a Kelvo model string into a runtime instance.\n"
    "\n"
    "`semiring` selects the inference algebra.  Supported values (case-insensitive):\n"
    "`\"LogProb\"` (default), `\"MaxProduct\"`, `\"Fuzzy\"`, `\"Boolean\"`, `\"ProbGradient\"`,\n"
    "`\"CriticalExplanation\"`.\n"
    "\n"
    "`factorize` chooses how each target is compiled. `None` (the default) decides per\n"
    "target: a target with at most 32 stable models becomes one node with a row per model;\n"
    "past that budget enumeration stops, and the target is compiled into a factorized circuit\n"
    "(decisions on choices, products of independent parts, shared sub-circuits) read off its\n"
    "ground program, whose compile time and size follow the program, not the number of its\n"
    "models. `True` factorizes every target, `False` enumerates every target; the values are\n"
    "the same either way. A target whose ground program has a positive loop (a cycle of rules\n"
    "through positive body atoms) cannot be factorized: its models are enumerated, within\n"
    "`max_models`; past the budget in automatic mode that takes an explicit `max_models`, and\n"
    "raises `RuntimeError` without one. `verbose` says per target which way and why.\n"
    "\n"
    "Ctrl-C stops a compile in either mode (KeyboardInterrupt); `verbose` also reports the\n"
    "progress of each target (models or nodes so far) once a second. A compile that runs out\n"
    "of memory raises `MemoryError` naming the target.\n"
    "\n"
    "A program that compiles, but likely not to what was meant, draws one `kelvo.ProgramWarning`\n"
    "per fault, naming its line and statement: a statement the parser skips or reads only in\n"
    "part, a body atom that no source, category, fact or rule head defines (by predicate and\n"
    "number of arguments), a comparison of an atom that is no Number or Density source, a\n"
    "`P(...)` outside [0, 1]. The warnings come once the compile has finished; `strict=True`\n"
    "raises `ValueError` listing all of them instead.";

// Semiring tag for a name, matched in any ASCII case, also in snake case ("log_prob").
int semiring_from_name(const std::string& name) {
    // An unknown name fails through runtime_error with the name lowercased and the supported names
    // listed.
    if (const std::optional<int> tag = semiring_tag_of(name)) return *tag;
    runtime_error("Unknown semiring '" + kelvo::detail::lower_ascii(name) +
                  "'. Supported: " + semiring_names());
}

// Target "alarm" gives "Out of memory while compiling target 'alarm'." followed by the advice; an
// empty target names "the program" instead.
std::string out_of_memory_message(const std::string& target) {
    return "Out of memory while compiling" +
           (target.empty() ? std::string(" the program") : " target '" + target + "'") +
           ". factorize=None (the default) or factorize=True keeps a target's circuit to the size "
           "of the program rather than the number of its stable models; with factorize=False, "
           "max_models caps how many are enumerated.";
}

// None maps to Automatic, True to Factorized and False to Enumerated.
CompileMode compile_mode(std::optional<bool> factorize) {
    if (!factorize) return CompileMode::Automatic;
    return *factorize ? CompileMode::Factorized : CompileMode::Enumerated;
}

KelvoVariant compile_tagged(int tag, const std::string& model, std::size_t value_size, bool verbose,
                            std::optional<std::uint64_t> max_models, double update_threshold,
                            CompileMode mode) {
    // with_semiring_tag turns the runtime tag into the template parameter S, so a single compile
    // path serves every semiring.
    return with_semiring_tag(tag, [&]<class S>() {
        auto program =
            Kelvo<S>::compile(model, value_size, verbose, max_models, update_threshold, mode);
        // Readers are started only after compile returns, so a compile that throws attaches
        // nothing to any signal.
        program->manager.start_readers();  // compiled: now attach it to its signals
        return KelvoVariant(std::in_place_type<KelvoPtr<S>>, std::move(program));
    });
}

constexpr const char* kDroppedMessagesDoc =
    "Messages the reader threads received but could not apply, by channel: `{channel: count}`.\n"
    "\n"
    "A reader drops a message whose value length its leaves do not take (or that does not\n"
    "split evenly over them), or whose timestamp is not a finite number; the circuit stays as it\n"
    "was. Writers made by this program refuse wrong lengths, NaN and infinities and non-finite\n"
    "timestamps at `write`, so a dropped message comes from a timed writer or a writer of a\n"
    "rebound channel. Every channel bound to a reader is listed, with 0 when nothing was dropped.";

}  // namespace

void register_kelvo_class(py::module_& m) {
    // Constructing the class registers it in the module; its methods come later, from
    // register_kelvo_methods, once the classes they return exist.
    PyKelvoClass(m, "Kelvo",
                 "A Python wrapper for the high-level `Kelvo` language compiler and runtime.");
}

void register_kelvo_methods(py::module_& m) {
    // Reads the class back from the module, so register_kelvo_class must have run first.
    PyKelvoClass cls = py::reinterpret_borrow<PyKelvoClass>(m.attr("Kelvo"));

    def_static_method(
        cls, "compile",
        [](Arg<"model", std::string> model, Arg<"value_size", std::uint64_t, "1"> value_size,
           Arg<"verbose", bool, "False"> verbose,
           Arg<"semiring", std::optional<std::string>, "None"> semiring,
           Arg<"update_threshold", double, "1e-3"> update_threshold,
           Arg<"max_models", std::optional<std::uint64_t>, "None"> max_models,
           Arg<"factorize", std::optional<bool>, "None"> factorize,
           Arg<"strict", bool, "False"> strict) {
            // interruptible is given the monitor; monitor.target is what names the target in an
            // out-of-memory message.
            CompileMonitor monitor;
            monitor.verbose = *verbose;
            std::vector<ProgramProblem> problems;
            KelvoVariant compiled = interruptible(monitor, [&] {
                // The problems are found first, inside the interruptible call; with strict, a
                // problem raises here and compile_tagged never runs.
                problems = problems_of_model(*model, *strict);
                // With no semiring given, tag 0 is used without any name lookup.
                const int tag = semiring->has_value() ? semiring_from_name(**semiring) : 0;
                try {
                    return compile_tagged(tag, *model, *value_size, *verbose, *max_models,
                                          *update_threshold, compile_mode(*factorize));
                } catch (const std::bad_alloc&) {
                    // bad_alloc becomes a Memory-kind UsageError, which the module's translator
                    // raises as MemoryError.
                    throw UsageError(UsageKind::Memory, out_of_memory_message(monitor.target));
                }
            });
            // Warnings are issued only after a successful compile; if a filter turns one into an
            // error, it raises here and the compiled program is dropped.
            warn_about(problems);
            // The PyKelvo holds its compiled variant in a shared Locked wrapper, and every method
            // reaches the program through self.locked.
            return PyKelvo{std::make_shared<Locked<KelvoVariant>>(std::move(compiled))};
        },
        kCompileDoc);

    def_method(cls, "__repr__", [](PyKelvo& self) {
        // If locked throws InternalError, repr returns a fixed text instead of propagating the
        // error.
        try {
            return self.locked([]<class S>(Kelvo<S>& p) {
                const std::size_t leaves =
                    p.circuit()->with([](auto& c) { return c.leaves.size(); });
                // The source count adds categorical sources to typed ones, and the leaf count is
                // read under the circuit's own lock.
                return "<Kelvo " + std::string(S::name) + ": " +
                       counted(p.sources.size() + p.categorical_sources.size(), "source",
                               "sources") +
                       ", " + counted(p.targets.size(), "target", "targets") + ", " +
                       counted(leaves, "leaf", "leaves") + ">";
            });
        } catch (const InternalError&) {
            return std::string("<Kelvo: unusable after an internal failure>");
        }
    });

    def_method(cls, "get_reactive_circuit", [](PyKelvo& self) {
        // Each semiring's circuit is wrapped in its own alternative of RCVariant.
        return self.locked([](auto& p) { return PyReactiveCircuit{RCVariant(p.circuit())}; });
    });

    def_method(cls, "read",
               [](PyKelvo& self, Arg<"receiver_idx", std::uint32_t> receiver_idx,
                  Arg<"channel", std::string> channel, Arg<"invert", bool> invert) {
                   self.locked([&](auto& p) {
                       // The leaf count is read under the circuit lock, and receiver_idx is
                       // checked against it before the manager binds, so an out-of-range index
                       // raises before any reader changes.
                       const std::size_t n =
                           p.circuit()->with([](auto& c) { return c.leaves.size(); });
                       check_leaf_index(*receiver_idx, n, "receiver_idx");
                       p.manager.read(*receiver_idx, *channel, *invert);
                   });
               });

    def_method(cls, "make_writer", [](PyKelvo& self, Arg<"channel", std::string> channel) {
        // typed_writer_to_py picks the Python writer class that matches the writer it is given;
        // the two calls below work the same way.
        return typed_writer_to_py(self.locked([&](auto& p) { return p.make_writer(*channel); }));
    });

    def_method(cls, "make_writer_for",
               [](PyKelvo& self, Arg<"source_name", std::string> source_name) {
                   return typed_writer_to_py(
                       self.locked([&](auto& p) { return p.make_writer_for(*source_name); }));
               });

    def_method(cls, "make_categorical_writer",
               [](PyKelvo& self, Arg<"channel", std::string> channel) {
                   return typed_writer_to_py(
                       self.locked([&](auto& p) { return p.make_categorical_writer(*channel); }));
               });

    def_method(
        cls, "make_timed_writer",
        [](PyKelvo& self, Arg<"channel", std::string> channel, Arg<"frequency", double> frequency) {
            // start_timed_writer returns a shared vector, which shared_vector_to_py wraps as a
            // SharedVector.
            return shared_vector_to_py(
                self.locked([&](auto& p) { return p.start_timed_writer(*channel, *frequency); }));
        });

    def_method(cls, "stop_timed_writers", [](PyKelvo& self) {
        // A writer thread that failed is reported after the program lock is released, so
        // the report cannot leave the lock marked failed.
        const bool failed = self.locked([](auto& p) {
            // The failure is caught inside the locked call and returned as a flag, so locked
            // itself completes normally.
            try {
                p.manager.stop_timed_writers();
                return false;
            } catch (const InternalError&) {
                return true;
            }
        });
        if (failed) fail("Could not join with writer thread!");
    });

    def_method(cls, "get_names",
               [](PyKelvo& self) { return self.locked([](auto& p) { return p.leaf_names(); }); });

    def_method(cls, "get_frequencies", [](PyKelvo& self) {
        return self.locked([](auto& p) { return p.leaf_frequencies(); });
    });

    def_method(cls, "get_values",
               [](PyKelvo& self) { return self.locked([](auto& p) { return p.leaf_values(); }); });

    def_method(
        cls, "get_dropped_messages",
        [](PyKelvo& self) {
            return self.locked([](auto& p) { return p.manager.dropped_messages(); });
        },
        kDroppedMessagesDoc);

    def_method(cls, "get_parameter_groups", [](PyKelvo& self) {
        return self.locked([](auto& p) { return p.parameter_groups; });
    });

    // These three add the remaining Kelvo methods, so they must run after the class exists; the
    // module then converts every method to a method descriptor.
    add_kelvo_gradient_methods(cls);
    add_kelvo_sync_methods(cls);
    add_kelvo_declarations_method(cls);
}

}  // namespace kelvo::py_api
