#pragma once
// How the parser reads each statement of a program: what it made of it and how much of the
// statement it took. The program checker reports from this, and a strict compile refuses a
// program with a statement the parser skips or reads only in part.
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

// ArgumentError naming `argument` and listing, with their lines, the statements the parser
// skips or reads only in part; nothing when every statement is read in full.
void reject_unread_statements(std::string_view text, const char* argument);

}  // namespace kelvo
