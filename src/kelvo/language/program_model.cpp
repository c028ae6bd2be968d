/*
 * Builds the Program model from program text. join_lines cuts `#` comments, drops blank lines and
 * joins the rest with single spaces, and it records which original line each piece came from.
 * split_statements cuts the joined text at dots that end statements. parse_program then tries each
 * statement against the categorical source, source, target and clause parsers, in that order, and
 * keeps the first match. A statement that fits none is dropped. Clause parsing replaces each
 * numeric comparison in the body with a generated name and writes every atom in canonical_atom
 * form.
 */
#include "kelvo/language/program_model.hpp"
#include <algorithm>

#include <charconv>
#include <limits>

#include "kelvo/language/matching.hpp"

namespace kelvo {

namespace {

// Reads a decimal number of the grammar (`[+-]?digits[.digits]`) as a double. Magnitudes
// beyond the range of a double become infinite, vanishing ones zero. Digits outside ASCII,
// which the Unicode-aware `\d` also accepts, give nothing.
std::optional<double> read_number(std::string_view text) {
    // The sign is removed by hand because std::from_chars does not accept a leading '+'.
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // A second sign, as in "+-1", is refused here; without this check from_chars would accept the
    // '-'.
    if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
    double value = 0.0;
    const auto result =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
    // The whole text must be consumed, so trailing characters refuse the number.
    if (result.ptr != text.data() + text.size()) return std::nullopt;
    // std::from_chars leaves `value` unchanged on out_of_range, so the result is worked out here.
    // If a nonzero digit appears before the dot, the number is huge and becomes infinity;
    // otherwise it underflowed and becomes 0. Without a dot, `dot` is npos, so any nonzero digit
    // counts as huge.
    if (result.ec == std::errc::result_out_of_range) {
        const std::size_t nonzero = text.find_first_not_of("0.");
        const std::size_t dot = text.find('.');
        const bool huge = nonzero != std::string_view::npos && nonzero < dot;
        value = huge ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (result.ec != std::errc{}) {
        // This covers the remaining errors, such as the non-ASCII digits described above.
        return std::nullopt;
    }
    return negative ? -value : value;
}

std::string to_string(std::optional<std::string_view> text) {
    // A regex group that did not take part in the match becomes the empty string.
    return text ? std::string(*text) : std::string();
}

}  // namespace

const char* type_name(DataType dtype) {
    switch (dtype) {
        case DataType::Probability:
            return "Probability";
        case DataType::Density:
            return "Density";
        case DataType::Number:
            return "Number";
        case DataType::Boolean:
            return "Boolean";
        case DataType::Categorical:
            return "Categorical";
    }
    return "?";
}

std::vector<std::string> split_statements(std::string_view text) {
    std::vector<std::string> statements;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '.') continue;
        const bool last = i + 1 == text.size();
        // A dot followed by a digit is a decimal point, so P(0.9) stays whole. A dot at the very
        // end always ends a statement.
        if (!last && text[i + 1] >= '0' && text[i + 1] <= '9') continue;
        // The piece includes its dot. Text after the final ending dot is never appended, so "a. b"
        // gives only "a.".
        const std::string_view statement = trim(text.substr(start, i + 1 - start));
        if (!statement.empty()) statements.emplace_back(statement);
        start = i + 1;
    }
    return statements;
}

std::optional<CategoricalSource> parse_categorical_source(std::string_view statement) {
    const auto match = CATEGORICAL_SOURCE_REGEX.find(statement);
    if (!match) return std::nullopt;
    CategoricalSource source;
    const std::string_view categories = match->group("categories").value_or("");
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = categories.find(',', start);
        // When `comma` is npos, the substring length is clamped, so the last piece takes the rest
        // of the list.
        const std::string_view piece = trim(categories.substr(start, comma - start));
        // Empty pieces are skipped, so "{a,,b}" and "{a, b,}" both give a and b.
        if (!piece.empty()) source.categories.push_back(canonical_atom(piece));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    source.channel = to_string(match->group("topic"));
    return source;
}

std::optional<Source> parse_source(std::string_view statement) {
    const auto match = SOURCE_REGEX.find(statement);
    if (!match) return std::nullopt;
    Source source;
    source.atom = canonical_atom(match->group("atom").value_or(""));
    source.channel = to_string(match->group("topic"));
    const std::string_view dtype = match->group("dtype").value_or("");
    // Any type text other than Probability, Density or Number gives Boolean. Categorical sources
    // are parsed earlier by parse_categorical_source.
    if (dtype == "Probability")
        source.dtype = DataType::Probability;
    else if (dtype == "Density")
        source.dtype = DataType::Density;
    else if (dtype == "Number")
        source.dtype = DataType::Number;
    else
        source.dtype = DataType::Boolean;
    return source;
}

std::optional<Target> parse_target(std::string_view statement) {
    const auto match = TARGET_REGEX.find(statement);
    if (!match) return std::nullopt;
    return Target{canonical_atom(match->group("atom").value_or("")),
                  to_string(match->group("topic"))};
}

std::optional<Clause> parse_clause(std::string_view statement) {
    const auto match = CLAUSE_REGEX.find(statement);
    if (!match) return std::nullopt;
    Clause clause;
    if (const auto probability = match->group("probability")) {
        // Only reachable with non-ASCII digits, which have no numeric reading here.
        clause.probability = read_number(*probability);
        // An unreadable probability refuses the whole clause, so the statement ends up skipped and
        // not parsed without its P(...).
        if (!clause.probability) return std::nullopt;
    }
    const std::string_view body_text = match->group("body").value_or("");

    // Comparisons are replaced by their names; the matches are located in the original text.
    std::string body;
    body.reserve(body_text.size());
    std::size_t copied = 0;
    for (const auto& comparison : COMPARISON_LITERAL_REGEX.find_all(body_text)) {
        const auto threshold = read_number(comparison.group("comp_threshold").value_or(""));
        // Its text stays in the body, where LITERAL_REGEX reads it as written.
        if (!threshold) continue;  // left in place as plain text
        ComparisonLiteral literal;
        literal.atom = canonical_atom(comparison.group("comp_atom").value_or(""));
        // The first character of the operator group is used, and '>' is used when the group is
        // absent.
        literal.op = comparison.group("comp_op").value_or(">").front();
        literal.threshold = *threshold;
        literal.has_variable = has_variable_arg(literal.atom);
        // A comparison with a variable keeps the atom's arguments after a predicate built from the
        // operator and threshold, so the variables stay bound in the body. A ground comparison
        // gets a single canonical name.
        if (literal.has_variable) {
            const auto args = args_of(literal.atom);
            literal.name = parameterized_comparison_predicate(predicate_of(literal.atom),
                                                              literal.op, literal.threshold) +
                           "(" + (args ? join(*args, ",") : std::string()) + ")";
        } else {
            literal.name = canonical_comparison_name(literal.atom, literal.op, literal.threshold);
        }
        // Match positions refer to body_text, so the text between the previous match and this one
        // is copied first, then the name goes in place of the match.
        body.append(body_text.substr(copied, comparison.begin() - copied));
        body.append(literal.name);
        copied = comparison.end();
        clause.comparisons.push_back(std::move(literal));
    }
    body.append(body_text.substr(copied));

    // `and` keywords become spaces before the literals are read, so only the literals themselves
    // are collected.
    body = AND_KEYWORD_REGEX.replace_all(body, " ");
    // Atoms are kept in the solver's form, so that their texts meet the solver's output.
    for (const auto& literal : LITERAL_REGEX.find_all(body)) {
        const std::string_view text = literal.text();
        // The negation prefix is kept exactly as written and only the atom after it is
        // canonicalized. The program checker expects this form when it strips `not` and white
        // space.
        const auto negation = literal.group(2);  // `not` and the white space after it
        const std::size_t atom_start = negation ? negation->size() : 0;
        clause.body.push_back(std::string(text.substr(0, atom_start)) +
                              canonical_atom(text.substr(atom_start)));
    }

    clause.atom = canonical_atom(match->group("atom").value_or(""));
    // The line is left at 0 here; parse_program sets it from the statement's offset.
    clause.text = std::string(statement);
    return clause;
}

JoinedText join_lines(std::string_view text) {
    JoinedText out;
    out.joined.reserve(text.size());
    std::size_t start = 0;
    std::size_t number = 1;
    // The `<=` also visits the empty piece after a final newline, and that piece is dropped as
    // blank.
    while (start <= text.size()) {
        const std::size_t newline = text.find('\n', start);
        std::string_view line = text.substr(start, newline - start);
        // The '\r' of a CRLF ending is removed only from lines that end in '\n'.
        if (newline != std::string_view::npos && !line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        line = trim(line.substr(0, line.find('#')));
        if (!line.empty()) {
            // A single space joins kept lines, so a statement that spans several lines reads as
            // one.
            if (!out.joined.empty()) out.joined += ' ';
            // Example: the lines "a :-", "" and "  b." join to "a :- b." with starts {(0, 1), (5,
            // 3)}.
            out.starts.emplace_back(out.joined.size(), number);
            out.joined.append(line);
        }
        if (newline == std::string_view::npos) break;
        start = newline + 1;
        ++number;
    }
    return out;
}

std::size_t JoinedText::line_at(std::size_t offset) const {
    auto it = std::upper_bound(starts.begin(), starts.end(), std::make_pair(offset, SIZE_MAX));
    return it == starts.begin() ? 1 : std::prev(it)->second;
}

Program parse_program(std::string_view text) {
    const JoinedText lines = join_lines(text);
    const std::string& joined = lines.joined;

    Program program;
    std::size_t cursor = 0;
    for (const auto& raw : split_statements(joined)) {
        // Statements come back trimmed and in order: each starts at its first non-blank
        // character after the end of the previous one.
        const std::size_t offset = joined.find(raw, cursor);
        cursor = offset + raw.size();
        const std::string_view statement = trim(raw);
        if (statement.empty()) continue;
        if (auto categorical = parse_categorical_source(statement))
            program.categorical_sources.push_back(std::move(*categorical));
        else if (auto source = parse_source(statement))
            program.sources.push_back(std::move(*source));
        else if (auto target = parse_target(statement))
            program.targets.push_back(std::move(*target));
        else if (auto clause = parse_clause(statement)) {
            // The offset is that of the statement's first character, so a statement spanning
            // several lines reports the line where it begins.
            clause->line = lines.line_at(offset);
            program.clauses.push_back(std::move(*clause));
        }
    }
    return program;
}

}  // namespace kelvo
