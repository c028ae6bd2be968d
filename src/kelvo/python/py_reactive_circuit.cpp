// Construction, feeding and updating of ReactiveCircuit objects.
#include "kelvo/python/py_reactive_circuit.hpp"
#include "kelvo/core/validate.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

#include "kelvo/circuit/from_rows.hpp"
#include "kelvo/python/define.hpp"

namespace kelvo::py_api {

namespace {

// update() or full_update() into a dict. The flat buffers are kept per thread between calls
// (taken out while in use, so a call made while the dict is built gets buffers of its own).
py::dict update_to_py(PyReactiveCircuit& self, bool full) {
    // Reused on each call from the same thread, so the flat buffers keep their allocations instead
    // of being rebuilt every time.
    thread_local CopiedUpdate spare;
    CopiedUpdate copied = std::move(spare);
    self.locked([&](auto& c) {
        // Marking every node dirty makes update_in_place recompute the whole circuit. Without it,
        // only the dirty part is recomputed.
        if (full) c.mark_all_dirty();
        // Copied while the circuit lock is held, so the dict reflects one state even if another
        // thread updates the circuit right after.
        copy_update(c.update_in_place(), c.value_size, copied);
    });
    // Runs after locked has returned, with the interpreter lock back and the circuit lock
    // released.
    py::dict out = copied_update_to_py(copied);
    // If building the dict throws, this line is skipped and the next call on this thread starts
    // from moved-from buffers.
    spare = std::move(copied);
    return out;
}

// Rejects leaf indices that name no leaf before anything is changed.
template <class C>
void check_leaf_indices(const C& c, const SumProduct& sp, const char* arg) {
    // Every index of every row is checked before add_sum_product runs, so one bad index leaves the
    // circuit unchanged.
    for (const auto& row : sp)
        for (std::uint32_t leaf : row) check_leaf_index(leaf, c.leaves.size(), arg);
}

// `leaf` is the index of an existing leaf to check, or none for a leaf about to be added (every
// u32, the largest included, is a possible index from the caller).
template <class C>
void check_leaf_value(const C& c, std::optional<std::uint32_t> leaf, const Vector& value,
                      const char* index_arg, const char* value_arg) {
    // Skipped for a leaf about to be added; only the value's size is checked then.
    if (leaf) check_leaf_index(*leaf, c.leaves.size(), index_arg);
    using S = typename std::decay_t<C>::Semiring;
    // Each semiring decides through leaf_value_ok whether a value of this many slots fits the
    // circuit's value_size. The ArgumentError names both numbers and the semiring.
    if (!S::leaf_value_ok(value.size(), c.value_size))
        argument_error(value_arg, "a value of " + std::to_string(value.size()) +
                                      " slots does not fit a " + std::string(S::name) +
                                      " circuit with value_size " + std::to_string(c.value_size));
}

}  // namespace

// The isinstance test comes first so a wrong type raises a TypeError that names the argument and
// the received type.
PyReactiveCircuit& circuit_argument(const py::object& value, const char* argument) {
    if (!py::isinstance<PyReactiveCircuit>(value))
        argument_type_error(argument, "expected a ReactiveCircuit, got " +
                                          std::string(Py_TYPE(value.ptr())->tp_name));
    return value.cast<PyReactiveCircuit&>();
}

void add_reactive_circuit_core(PyReactiveCircuitClass& cls) {
    // Always makes a LogProb circuit in alternative 0 of the variant, so semiring_tag() of a new
    // circuit is 0.
    def_constructor(
        cls, [](Arg<"value_size", std::uint64_t> value_size,
                Arg<"update_threshold", std::optional<double>, "1e-3"> update_threshold) {
            if (*value_size == 0)
                argument_error("value_size",
                               "value_size needs to be positive integer greater than 0!");
            auto circuit = std::make_shared<Locked<ReactiveCircuit<LogProb>>>(*value_size);
            // An explicit None also gives 1e-3 through value_or, the same as omitting the
            // argument.
            circuit->with([&](auto& c) { c.update_threshold = update_threshold->value_or(1e-3); });
            return PyReactiveCircuit{RCVariant(std::in_place_index<0>, std::move(circuit))};
        });

    // An InternalError inside locked is turned into a fixed text, so repr still works on a circuit
    // that is no longer usable.
    def_method(cls, "__repr__", [](PyReactiveCircuit& self) {
        try {
            const auto [nodes, leaves] = self.locked([](const auto& c) {
                return std::pair{c.structure.node_count(), c.leaves.size()};
            });
            return "<ReactiveCircuit: " + counted(nodes, "node", "nodes") + ", " +
                   counted(leaves, "leaf", "leaves") + ">";
        } catch (const InternalError&) {
            return std::string("<ReactiveCircuit: unusable after an internal failure>");
        }
    });

    def_method(
        cls, "add_leaf",
        [](PyReactiveCircuit& self, Arg<"initial_value", Vector> initial_value,
           Arg<"initial_timestamp", double> initial_timestamp, Arg<"token", std::string> token) {
            return self.locked([&](auto& c) {
                // Index and value arguments are the same name because a new leaf has no index to
                // check.
                check_leaf_value(c, std::nullopt, *initial_value, "initial_value", "initial_value");
                return c.push_leaf(*initial_value, std::move(*token), *initial_timestamp);
            });
        });

    def_method(cls, "add_sum_product",
               [](PyReactiveCircuit& self, Arg<"sum_product", SumProduct> sum_product,
                  Arg<"target_token", std::string> target_token) {
                   self.locked([&](auto& c) {
                       check_leaf_indices(c, *sum_product, "sum_product");
                       c.add_sum_product(*sum_product, *target_token);
                   });
               });

    def_static_method(
        cls, "from_sum_product",
        [](Arg<"value_size", std::uint64_t> value_size, Arg<"sum_product", SumProduct> sum_product,
           Arg<"target_token", std::string> target_token) {
            // circuit_from_rows builds the circuit before it is shared, so no lock is needed while
            // it is made.
            auto shared = std::make_shared<Locked<ReactiveCircuit<LogProb>>>(
                circuit_from_rows<LogProb>(*value_size, *sum_product, *target_token));
            return PyReactiveCircuit{RCVariant(std::in_place_index<0>, std::move(shared))};
        },
        "Builds a LogProb circuit with one target node holding the given rows.\n"
        "The circuit gets one leaf per row of `sum_product` (indices 0 to\n"
        "len(sum_product) - 1), unnamed and holding 0.0 in every slot; the rows\n"
        "may only name those leaves. Set their values with `update_leaf`.");

    def_method(cls, "update", [](PyReactiveCircuit& self) { return update_to_py(self, false); });
    def_method(cls, "full_update",
               [](PyReactiveCircuit& self) { return update_to_py(self, true); });

    def_method(cls, "update_leaf",
               [](PyReactiveCircuit& self, Arg<"leaf_index", std::uint32_t> leaf_index,
                  Arg<"new_value", Vector> new_value, Arg<"timestamp", double> timestamp) {
                   self.locked([&](auto& c) {
                       check_leaf_value(c, *leaf_index, *new_value, "leaf_index", "new_value");
                       try {
                           // A RejectedInput from leaf_update is reported as an argument error on
                           // timestamp; the index and value were already checked above, before any
                           // change.
                           leaf_update(c, *leaf_index, *new_value, *timestamp);
                       } catch (const RejectedInput& e) {
                           argument_error("timestamp", e.what());
                       }
                   });
               });
}

}  // namespace kelvo::py_api
