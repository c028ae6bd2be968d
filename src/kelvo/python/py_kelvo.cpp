// The Python class Kelvo: compiling programs, querying their leaves, binding readers and
// making writers.
#include "kelvo/core/validate.hpp"
#include "kelvo/python/py_kelvo.hpp"

#include <pybind11/numpy.h>

#include <algorithm>
#include <cctype>

#include "kelvo/python/convert.hpp"
#include "kelvo/python/interruptible.hpp"
#include "kelvo/python/module.hpp"
#include "kelvo/python/py_reactive_circuit.hpp"
#include "kelvo/python/py_writers.hpp"

namespace kelvo::py_api {

int PyKelvo::semiring_tag() const {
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
    "`factorize=True` compiles each target into a factorized circuit (decisions on choices,\n"
    "products of independent parts, shared sub-circuits) read off the target's ground program,\n"
    "instead of one node with a row per stable model: compile time and size follow the program,\n"
    "not the number of its models, and the values are the same. `max_models` then applies only\n"
    "to a target whose ground program has a positive loop (a cycle of rules through positive\n"
    "body atoms): its models are enumerated, and `verbose` says so.\n"
    "\n"
    "Ctrl-C stops a compile in either mode (KeyboardInterrupt); `verbose` also reports the\n"
    "progress of each target (models or nodes so far) once a second.";

// Semiring tag for a name, matched after lower-casing its ASCII letters.
int semiring_from_name(const std::string& name) {
    std::string lower = name;
    for (char& ch : lower)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    if (lower == "logprob" || lower == "log_prob") return 0;
    if (lower == "maxproduct" || lower == "max_product") return 1;
    if (lower == "fuzzy") return 2;
    if (lower == "boolean") return 3;
    if (lower == "probgradient" || lower == "prob_gradient") return 4;
    if (lower == "criticalexplanation" || lower == "critical_explanation") return 5;
    runtime_error("Unknown semiring '" + lower +
                  "'. Supported: LogProb, MaxProduct, Fuzzy, Boolean, ProbGradient, CriticalExplanation");
}

template <std::size_t I>
KelvoVariant compile_as(const std::string& model, std::size_t value_size, bool verbose,
                        std::optional<std::uint64_t> max_models, double update_threshold, bool factorize) {
    using Program = typename std::variant_alternative_t<I, KelvoVariant>::element_type;
    auto program = Program::compile(model, value_size, verbose, max_models, update_threshold, factorize);
    program->manager.start_readers();  // compiled: now attach it to its signals
    return KelvoVariant(std::in_place_index<I>, std::move(program));
}

KelvoVariant compile_tagged(int tag, const std::string& model, std::size_t value_size, bool verbose,
                            std::optional<std::uint64_t> max_models, double update_threshold, bool factorize) {
    switch (tag) {
        case 0: return compile_as<0>(model, value_size, verbose, max_models, update_threshold, factorize);
        case 1: return compile_as<1>(model, value_size, verbose, max_models, update_threshold, factorize);
        case 2: return compile_as<2>(model, value_size, verbose, max_models, update_threshold, factorize);
        case 3: return compile_as<3>(model, value_size, verbose, max_models, update_threshold, factorize);
        case 4: return compile_as<4>(model, value_size, verbose, max_models, update_threshold, factorize);
        default: return compile_as<5>(model, value_size, verbose, max_models, update_threshold, factorize);
    }
}

std::string doc(const char* signature) { return signature_doc(signature); }

constexpr const char* kDroppedMessagesDoc =
    "Messages the reader threads received but could not apply, by channel: `{channel: count}`.\n"
    "\n"
    "A reader drops a message whose value length its leaves do not take (or that does not\n"
    "split evenly over them), or whose timestamp is not a finite number; the circuit stays as it\n"
    "was. Writers made by this program refuse wrong lengths at `write`, so a dropped message\n"
    "comes from a timed writer, a writer of a rebound channel, or a non-finite timestamp.\n"
    "Every channel bound to a reader is listed, with 0 when nothing was dropped.";

// The writer with its value lengths checked against the program's circuit.
template <class Program>
TypedWriter checked_writer(Program& p, TypedWriter writer) {
    const std::size_t slots = p.circuit()->with([](auto& c) {
        using S = typename std::decay_t<decltype(c)>::Semiring;
        return S::input_slots(c.value_size);
    });
    set_accepted_slots(writer, AcceptedSlots{slots});
    return writer;
}

}  // namespace

void register_kelvo_class(py::module_& m) {
    PyKelvoClass(m, "Kelvo", "A Python wrapper for the high-level `Kelvo` language compiler and runtime.");
}

void register_kelvo_methods(py::module_& m) {
    PyKelvoClass cls = py::reinterpret_borrow<PyKelvoClass>(m.attr("Kelvo"));

    cls.def_static(
        "compile",
        [](py::object model, py::object value_size, py::object verbose, py::object semiring,
           py::object update_threshold, py::object max_models, py::object factorize) {
            const std::string text = to_string(model, "model");
            const std::uint64_t n = to_u64(value_size, "value_size");
            const bool loud = to_bool(verbose, "verbose");
            const std::optional<std::string> name = to_opt_string(semiring, "semiring");
            const double threshold = to_f64(update_threshold, "update_threshold");
            const std::optional<std::uint64_t> limit = to_opt_u64(max_models, "max_models");
            const bool factored = to_bool(factorize, "factorize");
            CompileMonitor monitor;
            monitor.verbose = loud;
            KelvoVariant compiled = interruptible(monitor, [&] {
                const int tag = name ? semiring_from_name(*name) : 0;
                return compile_tagged(tag, text, n, loud, limit, threshold, factored);
            });
            return PyKelvo{std::make_shared<Locked<KelvoVariant>>(std::move(compiled))};
        },
        py::arg("model"), py::arg("value_size") = 1, py::arg("verbose") = false,
        py::arg("semiring") = py::none(), py::arg("update_threshold") = 1e-3,
        py::arg("max_models") = py::none(), py::arg("factorize") = false,
        signature_doc("compile(model, value_size=1, verbose=False, semiring=None, update_threshold=1e-3, "
                      "max_models=None, factorize=False)",
                      kCompileDoc)
            .c_str());

    cls.def(
        "__repr__",
        [](PyKelvo& self) {
            try {
                return self.locked([]<class S>(Kelvo<S>& p) {
                    const std::size_t leaves = p.circuit()->with([](auto& c) { return c.leaves.size(); });
                    return "<Kelvo " + std::string(S::name) + ": " +
                           counted(p.sources.size() + p.categorical_sources.size(), "source", "sources") + ", " +
                           counted(p.targets.size(), "target", "targets") + ", " +
                           counted(leaves, "leaf", "leaves") + ">";
                });
            } catch (const InternalError&) {
                return std::string("<Kelvo: unusable after an internal failure>");
            }
        },
        doc("__repr__($self)").c_str());

    cls.def(
        "get_reactive_circuit",
        [](PyKelvo& self) {
            return self.locked([](auto& p) { return PyReactiveCircuit{RCVariant(p.circuit())}; });
        },
        doc("get_reactive_circuit($self)").c_str());

    cls.def(
        "read",
        [](PyKelvo& self, py::object receiver_idx, py::object channel, py::object invert) {
            const std::uint32_t leaf = to_u32(receiver_idx, "receiver_idx");
            const std::string name = to_string(channel, "channel");
            const bool inv = to_bool(invert, "invert");
            self.locked([&](auto& p) {
                const std::size_t n = p.circuit()->with([](auto& c) { return c.leaves.size(); });
                check_leaf_index(leaf, n, "receiver_idx");
                p.manager.read(leaf, name, inv);
            });
        },
        py::arg("receiver_idx"), py::arg("channel"), py::arg("invert"),
        doc("read($self, receiver_idx, channel, invert)").c_str());

    cls.def(
        "make_writer",
        [](PyKelvo& self, py::object channel) {
            const std::string name = to_string(channel, "channel");
            TypedWriter w = self.locked([&](auto& p) {
                for (const Source& s : p.sources)
                    if (s.channel == name) return checked_writer(p, p.make_writer_for(s.atom));
                for (const CategoricalSource& cs : p.categorical_sources)
                    if (cs.channel == name)
                        runtime_error("No source with channel '" + name + "' found: '" + name +
                                      "' is a categorical source; use make_categorical_writer('" + name +
                                      "')");
                runtime_error("No source with channel '" + name + "' found");
            });
            return typed_writer_to_py(std::move(w));
        },
        py::arg("channel"), doc("make_writer($self, channel)").c_str());

    cls.def(
        "make_writer_for",
        [](PyKelvo& self, py::object source_name) {
            const std::string name = to_string(source_name, "source_name");
            TypedWriter w = self.locked([&](auto& p) { return checked_writer(p, p.make_writer_for(name)); });
            return typed_writer_to_py(std::move(w));
        },
        py::arg("source_name"), doc("make_writer_for($self, source_name)").c_str());

    cls.def(
        "make_categorical_writer",
        [](PyKelvo& self, py::object channel) {
            const std::string name = to_string(channel, "channel");
            TypedWriter w = self.locked([&](auto& p) -> TypedWriter {
                for (const CategoricalSource& cs : p.categorical_sources)
                    if (cs.channel == name) {
                        const std::size_t vs = p.circuit()->with([](auto& c) { return c.value_size; });
                        return checked_writer(
                            p, CategoricalWriterBackend{ChannelWriter{p.manager.get_or_create_sender(name)},
                                                        cs.categories.size(), vs, AcceptedSlots{}});
                    }
                runtime_error("No categorical source with channel '" + name + "' found");
            });
            return typed_writer_to_py(std::move(w));
        },
        py::arg("channel"), doc("make_categorical_writer($self, channel)").c_str());

    cls.def(
        "make_timed_writer",
        [](PyKelvo& self, py::object channel, py::object frequency) {
            const std::string name = to_string(channel, "channel");
            const double hz = to_f64(frequency, "frequency");
            SharedVectorHandle shared = self.locked([&](auto& p) {
                // The period is checked before anything is created.
                if (!timed_writer_period(hz))
                    argument_error("frequency", std::to_string(hz) +
                                                    " does not give a positive, finite period (1 / frequency seconds)");
                MessageSender sender = p.manager.get_or_create_sender(name);
                const std::string leaf_name = !name.empty() && name[0] == '/' ? name.substr(1) : name;
                Vector initial = p.circuit()->with([&](auto& c) {
                    for (const auto& leaf : c.leaves)
                        if (leaf.name == leaf_name) return plain_value(leaf);
                    return Vector(c.value_size, 0.0);
                });
                auto handle = std::make_shared<Locked<Vector>>(std::move(initial));
                auto writer = std::make_unique<TimedChannelWriter>(std::move(sender), handle, hz);
                writer->start();
                p.manager.timed_writers.push_back(std::move(writer));
                return handle;
            });
            return shared_vector_to_py(std::move(shared));
        },
        py::arg("channel"), py::arg("frequency"), doc("make_timed_writer($self, channel, frequency)").c_str());

    cls.def(
        "stop_timed_writers",
        [](PyKelvo& self) {
            // A writer thread that failed is reported after the program lock is released, so
            // the report cannot leave the lock marked failed.
            const bool failed = self.locked([](auto& p) {
                try {
                    p.manager.stop_timed_writers();
                    return false;
                } catch (const InternalError&) {
                    return true;
                }
            });
            if (failed) fail("Could not join with writer thread!");
        },
        doc("stop_timed_writers($self)").c_str());

    cls.def(
        "get_names",
        [](PyKelvo& self) {
            std::vector<std::string> names = self.locked([](auto& p) {
                return p.circuit()->with([](auto& c) {
                    std::vector<std::string> out;
                    out.reserve(c.leaves.size());
                    for (const auto& leaf : c.leaves) out.push_back(leaf.name);
                    return out;
                });
            });
            py::list out;
            for (const std::string& n : names) out.append(py::str(n));
            return out;
        },
        doc("get_names($self)").c_str());

    cls.def(
        "get_frequencies",
        [](PyKelvo& self) {
            std::vector<double> f = self.locked([](auto& p) {
                return p.circuit()->with([](auto& c) {
                    std::vector<double> out;
                    out.reserve(c.leaves.size());
                    for (const auto& leaf : c.leaves) out.push_back(leaf.frequency);
                    return out;
                });
            });
            return vector_to_pyarray(Vector(std::move(f)));
        },
        doc("get_frequencies($self)").c_str());

    cls.def(
        "get_values",
        [](PyKelvo& self) {
            std::vector<Vector> values = self.locked([](auto& p) {
                return p.circuit()->with([](auto& c) {
                    std::vector<Vector> out;
                    out.reserve(c.leaves.size());
                    for (const auto& leaf : c.leaves) out.push_back(plain_value(leaf));
                    return out;
                });
            });
            py::list out;
            for (const Vector& v : values) out.append(vector_to_pyarray(v));
            return out;
        },
        doc("get_values($self)").c_str());

    cls.def(
        "get_dropped_messages",
        [](PyKelvo& self) {
            const auto counts = self.locked([](auto& p) { return p.manager.dropped_messages(); });
            py::dict out;
            for (const auto& [channel, count] : counts) out[py::str(channel)] = py::int_(count);
            return out;
        },
        signature_doc("get_dropped_messages($self)", kDroppedMessagesDoc).c_str());

    cls.def(
        "get_parameter_groups",
        [](PyKelvo& self) {
            auto groups = self.locked([](auto& p) { return p.parameter_groups; });
            py::dict out;
            for (const auto& [key, names] : groups) {
                py::list l;
                for (const std::string& n : names) l.append(py::str(n));
                out[py::str(key)] = l;
            }
            return out;
        },
        doc("get_parameter_groups($self)").c_str());

    add_kelvo_gradient_methods(cls);
    add_kelvo_sync_methods(cls);
}

}  // namespace kelvo::py_api
