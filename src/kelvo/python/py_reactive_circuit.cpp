// Construction, feeding and updating of ReactiveCircuit objects.
#include "kelvo/core/validate.hpp"
#include "kelvo/python/py_reactive_circuit.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

#include "kelvo/python/convert.hpp"

namespace kelvo::py_api {

namespace {

py::object no_arg() { return py::none(); }

// Rejects leaf indices that name no leaf before anything is changed.
template <class C>
void check_leaf_indices(const C& c, const SumProduct& sp, const char* arg) {
    for (const auto& row : sp)
        for (std::uint32_t leaf : row)
            check_leaf_index(leaf, c.leaves.size(), arg);
}

// `leaf` is the index of an existing leaf to check, or none for a leaf about to be added (every
// u32, the largest included, is a possible index from the caller).
template <class C>
void check_leaf_value(const C& c, std::optional<std::uint32_t> leaf, const Vector& value,
                      const char* index_arg, const char* value_arg) {
    if (leaf) check_leaf_index(*leaf, c.leaves.size(), index_arg);
    using S = typename std::decay_t<C>::Semiring;
    if (!S::leaf_value_ok(value.size(), c.value_size))
        argument_error(value_arg, "a value of " + std::to_string(value.size()) + " slots does not fit a " +
                                      std::string(S::name) + " circuit with value_size " +
                                      std::to_string(c.value_size));
}

}  // namespace

void add_reactive_circuit_core(PyReactiveCircuitClass& cls) {
    cls.def(py::init([](py::object value_size, py::object update_threshold) {
                const std::uint64_t n = to_u64(value_size, "value_size");
                if (n == 0) argument_error("value_size", "value_size needs to be positive integer greater than 0!");
                const double thr = update_threshold.is_none() ? 1e-3 : to_f64(update_threshold, "update_threshold");
                auto circuit = std::make_shared<Locked<ReactiveCircuit<LogProb>>>(n);
                circuit->with([&](auto& c) { c.update_threshold = thr; });
                return PyReactiveCircuit{RCVariant(std::in_place_index<0>, std::move(circuit))};
            }),
            py::arg("value_size"), py::arg("update_threshold") = 1e-3,
            signature_doc("__init__($self, value_size, update_threshold=1e-3)").c_str());

    cls.def(
        "__repr__",
        [](PyReactiveCircuit& self) {
            try {
                const auto [nodes, leaves] = self.locked(
                    [](const auto& c) { return std::pair{c.structure.node_count(), c.leaves.size()}; });
                return "<ReactiveCircuit: " + counted(nodes, "node", "nodes") + ", " +
                       counted(leaves, "leaf", "leaves") + ">";
            } catch (const InternalError&) {
                return std::string("<ReactiveCircuit: unusable after an internal failure>");
            }
        },
        signature_doc("__repr__($self)").c_str());

    cls.def(
        "add_leaf",
        [](PyReactiveCircuit& self, py::object initial_value, py::object initial_timestamp,
           py::object token) {
            Vector value = to_vector(initial_value, "initial_value");
            const double t = to_f64(initial_timestamp, "initial_timestamp");
            std::string name = to_string(token, "token");
            return self.locked([&](auto& c) {
                check_leaf_value(c, std::nullopt, value, "initial_value", "initial_value");
                return c.push_leaf(value, std::move(name), t);
            });
        },
        py::arg("initial_value"), py::arg("initial_timestamp"), py::arg("token"),
        signature_doc("add_leaf($self, initial_value, initial_timestamp, token)").c_str());

    cls.def(
        "add_sum_product",
        [](PyReactiveCircuit& self, py::object sum_product, py::object target_token) {
            SumProduct sp = to_sum_product(sum_product, "sum_product");
            std::string token = to_string(target_token, "target_token");
            self.locked([&](auto& c) {
                check_leaf_indices(c, sp, "sum_product");
                c.add_sum_product(sp, token);
            });
        },
        py::arg("sum_product"), py::arg("target_token"),
        signature_doc("add_sum_product($self, sum_product, target_token)").c_str());

    cls.def_static(
        "from_sum_product",
        [](py::object value_size, py::object sum_product, py::object target_token) {
            const std::uint64_t n = to_u64(value_size, "value_size");
            SumProduct sp = to_sum_product(sum_product, "sum_product");
            std::string token = to_string(target_token, "target_token");
            if (sp.empty()) fail("sum_product cannot be empty!");
            if (token.empty()) fail("target_token cannot be empty!");
            ReactiveCircuit<LogProb> c(n);
            // One unnamed leaf per row, holding probability 0 until it is updated.
            for (std::size_t i = 0; i < sp.size(); ++i) c.push_leaf(Vector(n, 0.0), "", 0.0);
            check_leaf_indices(c, sp, "sum_product");
            AlgebraicCircuit node(n);
            node.add_sum_product(sp);
            const std::uint32_t idx = c.structure.add_node(std::move(node));
            c.targets.emplace(token, idx);
            c.clear_levels();
            c.update_dependencies();
            c.dirty.insert(idx);
            if (c.leaves.size() != sp.size())
                fail("assertion failed: reactive_circuit.leafs.len() == sum_product.len()");
            if (c.structure.node_count() != 1)
                fail("assertion failed: reactive_circuit.structure.node_indices().count() == 1");
            if (c.structure.edge_count() != 0)
                fail("assertion failed: reactive_circuit.structure.edge_indices().count() == 0");
            auto shared = std::make_shared<Locked<ReactiveCircuit<LogProb>>>(std::move(c));
            return PyReactiveCircuit{RCVariant(std::in_place_index<0>, std::move(shared))};
        },
        py::arg("value_size"), py::arg("sum_product"), py::arg("target_token"),
        signature_doc("from_sum_product(value_size, sum_product, target_token)",
                      "Builds a LogProb circuit with one target node holding the given rows.\n"
                      "The circuit gets one leaf per row of `sum_product` (indices 0 to\n"
                      "len(sum_product) - 1), unnamed and holding 0.0 in every slot; the rows\n"
                      "may only name those leaves. Set their values with `update_leaf`.")
            .c_str());

    cls.def(
        "update",
        [](PyReactiveCircuit& self) {
            UpdateResult r = self.locked([](auto& c) { return c.update(); });
            return update_result_to_py(r);
        },
        signature_doc("update($self)").c_str());

    cls.def(
        "full_update",
        [](PyReactiveCircuit& self) {
            UpdateResult r = self.locked([](auto& c) { return c.full_update(); });
            return update_result_to_py(r);
        },
        signature_doc("full_update($self)").c_str());

    cls.def(
        "update_leaf",
        [](PyReactiveCircuit& self, py::object leaf_index, py::object new_value, py::object timestamp) {
            const std::uint32_t leaf = to_u32(leaf_index, "leaf_index");
            Vector value = to_vector(new_value, "new_value");
            const double t = to_f64(timestamp, "timestamp");
            self.locked([&](auto& c) {
                check_leaf_value(c, leaf, value, "leaf_index", "new_value");
                try {
                    leaf_update(c, leaf, value, t);
                } catch (const RejectedInput& e) {
                    // Only the timestamp can still be refused here (by the change estimator).
                    argument_error("timestamp", e.what());
                }
            });
        },
        py::arg("leaf_index"), py::arg("new_value"), py::arg("timestamp"),
        signature_doc("update_leaf($self, leaf_index, new_value, timestamp)").c_str());
}

}  // namespace kelvo::py_api
