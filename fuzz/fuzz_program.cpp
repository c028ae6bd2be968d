// Fuzz target: program text -> parse_program -> threshold registry (as the signal wiring
// builds it) -> to_asp for every target. Arbitrary bytes must never crash, hang or leak:
// parsing never fails, and the encoder only sees what the parser produced.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "kelvo/language/asp.hpp"
#include "kelvo/language/concepts.hpp"
#include "kelvo/language/matching.hpp"

namespace {

using namespace kelvo;

// The registry the wiring fills for Number and Density sources: comparisons without
// variables by their atom, with variables grounded against the source atom, first name wins.
ThresholdRegistry build_registry(const Program& program) {
    std::unordered_map<std::string, std::vector<const ComparisonLiteral*>> by_atom, by_predicate;
    for (const Clause& clause : program.clauses)
        for (const ComparisonLiteral& c : clause.comparisons) {
            if (c.has_variable) by_predicate[std::string(predicate_of(c.atom))].push_back(&c);
            else by_atom[c.atom].push_back(&c);
        }
    ThresholdRegistry registry;
    for (const Source& source : program.sources) {
        if (source.dtype != DataType::Number && source.dtype != DataType::Density) continue;
        std::vector<ThresholdEntry> entries;
        std::unordered_set<std::string> names;
        auto gather = [&](const ComparisonLiteral& c) {
            if (names.insert(c.name).second) entries.push_back({c.threshold, c.op == '>', c.name});
        };
        if (auto it = by_atom.find(source.atom); it != by_atom.end())
            for (const ComparisonLiteral* c : it->second) gather(*c);
        if (auto it = by_predicate.find(std::string(predicate_of(source.atom))); it != by_predicate.end())
            for (const ComparisonLiteral* c : it->second)
                if (auto g = ground_for(*c, source.atom)) gather(*g);
        (void)sorted_thresholds(entries);
        registry[source.atom] = std::move(entries);
    }
    return registry;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const Program program = parse_program(text);
    const ThresholdRegistry registry = build_registry(program);
    for (std::size_t t = 0; t < program.targets.size(); ++t) {
        const std::string asp = to_asp(program, registry, t);
        // Every encoding ends with the constraint that keeps the target's models only.
        if (asp.find(":- not " + program.targets[t].atom + ".") == std::string::npos) __builtin_trap();
    }
    return 0;
}
