/*
 * Creates the circuit's input leaves from a parsed program and the typed writers that feed number
 * and density sources. setup_signals first indexes the comparison literals of all clauses. It then
 * creates leaves through the manager for each source kind and binds them to the source's topic.
 * Last, it creates cause leaves for each clause with a probability whose atom has no variable
 * argument, grouping them into parameter_groups. The thresholds it records per atom are what
 * make_writer_for later reads to build interval writers.
 */
#pragma once
// Signal wiring: turns the input declarations of a parsed program into leaves of its circuit,
// bound to reader threads.
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "kelvo/language/kelvo.hpp"
#include "kelvo/language/matching.hpp"

namespace kelvo {

template <class S>
void Kelvo<S>::setup_signals(std::size_t value_size) {
    // Comparisons without variables by their full atom, with variables by their predicate.
    std::unordered_map<std::string, std::vector<const ComparisonLiteral*>> by_atom, by_predicate;
    // The maps hold pointers into clauses, so clauses must not change while they are in use.
    for (const Clause& clause : clauses)
        for (const ComparisonLiteral& c : clause.comparisons) {
            if (c.has_variable) by_predicate[std::string(predicate_of(c.atom))].push_back(&c);
            else by_atom[c.atom].push_back(&c);
        }

    for (const Source& source : sources) {
        switch (source.dtype) {
            case DataType::Probability:
            case DataType::Boolean: {
                // The atom starts at 0 and its negation at 1, and both leaves are handed to
                // read_dual with the source's topic.
                const auto a = manager.create_leaf(source.atom, Vector(value_size, 0.0));
                const auto c = manager.create_leaf("-" + source.atom, Vector(value_size, 1.0));
                manager.read_dual(a, c, source.topic);
                break;
            }
            case DataType::Number:
            case DataType::Density: {
                std::vector<ThresholdEntry> entries;
                std::unordered_set<std::string> names;
                auto gather = [&](const ComparisonLiteral& c) {
                    // A threshold is keyed by its name, so one named by several literals, or
                    // reached both through the full atom and through a grounded variable literal,
                    // enters only once.
                    if (names.insert(c.name).second)
                        entries.push_back({c.threshold, c.op == '>', c.name});
                };
                if (auto it = by_atom.find(source.atom); it != by_atom.end())
                    for (const ComparisonLiteral* c : it->second) gather(*c);
                if (auto it = by_predicate.find(std::string(predicate_of(source.atom))); it != by_predicate.end())
                    for (const ComparisonLiteral* c : it->second)
                        if (auto g = ground_for(*c, source.atom)) gather(*g);
                if (!entries.empty()) {
                    // k sorted thresholds split the values into k + 1 intervals, one leaf each,
                    // with the first starting at 1 and the rest at 0; for example, thresholds 3
                    // and 7 give leaves for i = 0, 1 and 2.
                    const std::size_t k = sorted_thresholds(entries).size();
                    std::vector<std::uint32_t> leaves;
                    for (std::size_t i = 0; i <= k; ++i)
                        leaves.push_back(manager.create_leaf(interval_atom_name(source.atom, i),
                                                             Vector(value_size, i == 0 ? 1.0 : 0.0)));
                    manager.read_categorical(std::move(leaves), source.topic);
                }
                // Recorded even when empty, so every number and density source has an entry for
                // make_writer_for.
                thresholds[source.atom] = std::move(entries);
                break;
            }
            case DataType::Categorical:
                // A Source of Categorical type is treated as impossible here.
                fail("internal error: entered unreachable code");
        }
    }

    for (const CategoricalSource& cs : categorical_sources) {
        std::vector<std::uint32_t> leaves;
        for (const std::string& category : cs.categories)
            leaves.push_back(manager.create_leaf(category, Vector(value_size, 0.0)));
        manager.read_categorical(std::move(leaves), cs.topic);
    }

    std::unordered_map<std::string, std::size_t> cause_counter;
    for (const Clause& clause : clauses) {
        if (!clause.probability || has_variable_arg(clause.atom)) continue;
        // The counter numbers clauses that share a head atom: the second such clause gets i = 1,
        // and its cause joins the group keyed by the atom's predicate, '#' and 1.
        const std::size_t i = cause_counter[clause.atom]++;
        const std::string cause = cause_atom_name(clause.atom, i);
        auto category = Category<S>::make(cause, Vector(value_size, *clause.probability));
        // Every leaf of the cause's category is created with its plain value.
        for (const Leaf<S>& leaf : category.leafs) manager.create_leaf(leaf.name, plain_value(leaf));
        parameter_groups[std::string(predicate_of(clause.atom)) + "#" + std::to_string(i)].push_back(cause);
    }
}

template <class S>
TypedWriter Kelvo<S>::make_writer_for(const std::string& source_name) {
    const Source* source = nullptr;
    for (const Source& s : sources)
        if (s.atom == source_name) {
            source = &s;
            break;
        }
    // Only a source's atom is looked up here, not its channel.
    if (!source) runtime_error("Source '" + source_name + "' not found");
    MessageSender sender = manager.get_or_create_sender(source->topic);
    auto registered = [&] {
        auto it = thresholds.find(source_name);
        // A source with no recorded thresholds gets an empty list.
        return it == thresholds.end() ? std::vector<double>{} : sorted_thresholds(it->second);
    };
    switch (source->dtype) {
        case DataType::Probability: return ProbabilityWriterBackend{IpcWriter{sender}};
        case DataType::Boolean: return BooleanWriterBackend{IpcWriter{sender}};
        case DataType::Number: return IpcNumberIntervalWriter::create(sender, registered());
        case DataType::Density: return IpcDensityIntervalWriter::create(sender, registered());
        case DataType::Categorical: break;
    }
    // Reached only for a Categorical source.
    fail("internal error: entered unreachable code");
}

}  // namespace kelvo
