#pragma once
// How the parser reads each statement of a program: what it made of it and how much of the
// statement it took. The program checker reports from this, and the problems a compile warns
// about (program_diagnostics.hpp) start from it.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kelvo/language/program_model.hpp"

namespace kelvo {

struct StatementReading {
    std::size_t line = 0;  // 1-based line of the original text where the statement starts
    std::string text;      // the trimmed statement
    // What the parser made of it, tried in the order of the program parse; monostate when it
    // skips the statement.
    std::variant<std::monostate, CategoricalSource, Source, Target, Clause> parsed;
    std::optional<std::string> read;  // the part of the text the winning form matched

    bool skipped() const { return std::holds_alternative<std::monostate>(parsed); }
    bool read_in_part() const { return !skipped() && read != text; }
    // "categorical_source", "source", "target", "clause"; nullptr when skipped.
    const char* kind() const;
};

// Every statement of `text` in order, then the text after the last statement-ending dot (which
// the parse drops) as a skipped statement.
std::vector<StatementReading> read_statements(std::string_view text);

}  // namespace kelvo
