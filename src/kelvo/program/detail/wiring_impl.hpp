#pragma once
// Signal wiring: turns the input declarations of a parsed program into leaves of its circuit,
// bound to reader threads.
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "kelvo/language/matching.hpp"
#include "kelvo/program/kelvo.hpp"

namespace kelvo {

template <class S>
void Kelvo<S>::setup_signals(std::size_t value_size) {
    for (const Source& source : sources) {
        switch (source.dtype) {
            case DataType::Probability:
            case DataType::Boolean: {
                const auto a = manager.create_leaf(source.atom, Vector(value_size, 0.0));
                const auto c = manager.create_leaf("-" + source.atom, Vector(value_size, 1.0));
                manager.read_dual(a, c, source.channel);
                break;
            }
            case DataType::Number:
            case DataType::Density: {
                const auto intervals = plan.intervals.find(source.atom);
                if (intervals == plan.intervals.end()) break;
                std::vector<std::uint32_t> leaves;
                for (std::size_t i = 0; i < intervals->second.size(); ++i)
                    leaves.push_back(manager.create_leaf(intervals->second[i],
                                                         Vector(value_size, i == 0 ? 1.0 : 0.0)));
                manager.read_categorical(std::move(leaves), source.channel);
                break;
            }
            case DataType::Categorical:
                fail("a categorical source among the typed sources");
        }
    }

    // Until its first message a categorical source is uniform over its categories: a
    // distribution, so that the targets that do not depend on it keep their values (with every
    // category at 0, every world that holds one of them would weigh 0).
    for (const CategoricalSource& cs : categorical_sources) {
        const double uniform = 1.0 / static_cast<double>(cs.categories.size());
        std::vector<std::uint32_t> leaves;
        for (const std::string& category : cs.categories)
            leaves.push_back(manager.create_leaf(category, Vector(value_size, uniform)));
        manager.read_categorical(std::move(leaves), cs.channel);
    }

    for (std::size_t k = 0; k < clauses.size(); ++k) {
        const std::optional<CausePlan>& cause = plan.causes[k];
        if (!cause || cause->lifted) continue;
        auto category = Category<S>::make(cause->name, Vector(value_size, *clauses[k].probability));
        for (const Leaf<S>& leaf : category.leaves)
            manager.create_leaf(leaf.name, plain_value(leaf));
        parameter_groups[cause->group].push_back(cause->name);
    }
}

template <class S>
TypedWriter Kelvo<S>::writer_backend_for(const std::string& source_name) {
    const std::string canonical_source = canonical_atom(source_name);
    const Source* source = nullptr;
    for (const Source& s : sources)
        if (s.atom == canonical_source) {
            source = &s;
            break;
        }
    if (!source) runtime_error("Source '" + source_name + "' not found");
    MessageSender sender = manager.get_or_create_sender(source->channel);
    auto registered = [&] {
        auto it = plan.thresholds.find(source->atom);
        return it == plan.thresholds.end() ? std::vector<double>{} : sorted_thresholds(it->second);
    };
    switch (source->dtype) {
        case DataType::Probability:
            return ProbabilityWriterBackend{ChannelWriter{sender}, AcceptedSlots{}};
        case DataType::Boolean:
            return BooleanWriterBackend{ChannelWriter{sender}};
        case DataType::Number:
            return NumberIntervalWriter::create(sender, registered());
        case DataType::Density:
            return DensityIntervalWriter::create(sender, registered());
        case DataType::Categorical:
            break;
    }
    fail("a categorical source among the typed sources");
}

}  // namespace kelvo
