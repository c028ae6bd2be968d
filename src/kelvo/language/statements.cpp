/*
 * Splits a program into statements and records, for each, which parser form accepted it and how
 * much of the text that form's regex matched. read_statements joins the lines, then walks the
 * split pieces to recover each piece's offset and starting line. It hands each nonblank piece to
 * reading_of. Any text after the last piece becomes a reading with nothing parsed.
 */
#include "kelvo/language/statements.hpp"

#include "kelvo/language/matching.hpp"

namespace kelvo {

namespace {

// Yields the text of the first match of regex in the statement, or nothing when it does not match.
std::optional<std::string> matched_text(const Regex& regex, std::string_view statement) {
    const auto match = regex.find(statement);
    if (!match) return std::nullopt;
    return std::string(match->text());
}

StatementReading reading_of(std::size_t line, std::string_view statement) {
    StatementReading r;
    r.line = line;
    r.text = std::string(statement);
    // The forms are tried in a fixed order and the first that parses wins, so a statement that
    // both the categorical and the plain source forms accept is read as a categorical source.
    if (auto categorical = parse_categorical_source(statement)) {
        r.parsed = std::move(*categorical);
        r.read = matched_text(CATEGORICAL_SOURCE_REGEX, statement);
    } else if (auto source = parse_source(statement)) {
        r.parsed = std::move(*source);
        r.read = matched_text(SOURCE_REGEX, statement);
    } else if (auto target = parse_target(statement)) {
        r.parsed = std::move(*target);
        r.read = matched_text(TARGET_REGEX, statement);
    } else if (auto clause = parse_clause(statement)) {
        r.parsed = std::move(*clause);
        r.read = matched_text(CLAUSE_REGEX, statement);
    }
    return r;
}

}  // namespace

// The cases follow the order of the variant's alternatives; index 0 is monostate.
const char* StatementReading::kind() const {
    switch (parsed.index()) {
        case 1:
            return "categorical_source";
        case 2:
            return "source";
        case 3:
            return "target";
        case 4:
            return "clause";
        default:
            return nullptr;
    }
}

std::vector<StatementReading> read_statements(std::string_view text) {
    const JoinedText joined = join_lines(text);
    std::vector<StatementReading> out;
    std::size_t cursor = 0;
    for (const std::string& raw : split_statements(joined.joined)) {
        // split_statements hands back the pieces in order; each starts at its first non-blank
        // character after the end of the previous one.
        const std::size_t offset = joined.joined.find(raw, cursor);
        // Searching from the cursor keeps a statement whose text repeats from matching an earlier
        // copy of it.
        cursor = offset + raw.size();
        const std::string_view statement = trim(raw);
        if (statement.empty()) continue;
        out.push_back(reading_of(joined.line_at(offset), statement));
    }
    const std::string_view rest = trim(std::string_view(joined.joined).substr(cursor));
    if (!rest.empty()) {
        StatementReading r;
        // rest is a view into joined, so the pointer difference is its offset there.
        r.line = joined.line_at(static_cast<std::size_t>(rest.data() - joined.joined.data()));
        r.text = std::string(rest);
        out.push_back(std::move(r));
    }
    return out;
}

}  // namespace kelvo
