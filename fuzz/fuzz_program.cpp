// Fuzz target: program text -> parse_program -> plan_encoding (threshold registry and
// generated names) -> to_asp for every target; and the problems a compile warns about. Arbitrary bytes must never crash, hang or leak:
// parsing never fails, and the encoder only sees what the parser produced.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "kelvo/language/asp.hpp"
#include "kelvo/language/matching.hpp"
#include "kelvo/language/program_diagnostics.hpp"
#include "kelvo/language/program_model.hpp"

namespace {

using namespace kelvo;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    Program program = parse_program(text);
    const EncodingPlan plan = plan_encoding(program);
    for (const auto& [atom, entries] : plan.thresholds) (void)sorted_thresholds(entries);
    for (std::size_t t = 0; t < program.targets.size(); ++t) {
        const std::string asp = to_asp(program, plan, t);
        // Every encoding ends with the constraint that keeps the target's models only.
        if (asp.find(":- not " + program.targets[t].atom + ".") == std::string::npos)
            __builtin_trap();
    }
    // Every problem names a line of the text.
    const auto lines = static_cast<std::size_t>(1 + std::count(text.begin(), text.end(), '\n'));
    for (const ProgramProblem& problem : program_problems(text))
        if (problem.line == 0 || problem.line > lines) __builtin_trap();
    return 0;
}
