#pragma once
// The program model of a Kelvo program and the parsers that build it from text.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvo {

// Declared type of an input signal. `Categorical` belongs to categorical sources only.
enum class DataType { Probability, Density, Number, Boolean, Categorical };

// The type as a program writes it: "Probability", "Density", ...
const char* type_name(DataType dtype);

// A typed input signal bound to a channel, e.g. `temp <- source("/sensors/temp", Number).`
struct Source {
    std::string atom;
    std::string channel;  // channel path without quotes
    DataType dtype = DataType::Probability;
};

// Mutually exclusive atoms fed by one channel, e.g. `{sunny, rain} <- source("/w", Categorical).`
struct CategoricalSource {
    std::vector<std::string> categories;
    std::string channel;
};

// A query whose value the circuit computes, e.g. `wet -> target("/wet").`
struct Target {
    std::string atom;
    std::string channel;
};

// A numeric test in a clause body, such as `temp > 20`, standing in the body under `name`.
struct ComparisonLiteral {
    std::string atom;  // the compared atom as written, e.g. `temp(X)`
    std::string name;
    double threshold = 0.0;
    char op = '>';  // '<' or '>'
    bool has_variable = false;
};

// A rule, a probabilistic rule or a fact.
struct Clause {
    std::optional<double> probability;  // the value inside P(...), if written
    std::string atom;                   // head atom
    std::vector<std::string> body;      // literals as written, `not ` included; comparisons by name
    std::vector<ComparisonLiteral> comparisons;
    std::string text;      // the whole statement
    std::size_t line = 0;  // its line in the program text (from 1), once parsed
};

struct Program {
    std::vector<Clause> clauses;
    std::vector<Source> sources;
    std::vector<CategoricalSource> categorical_sources;
    std::vector<Target> targets;
};

// Splits joined program text at statement-ending dots; a dot followed by an ASCII digit does
// not end a statement. Text after the last such dot is dropped.
// Program text as the program parse sees it: every line cut at its first `#`, trimmed, empty
// lines dropped, the rest joined by single spaces. `starts` records, for each kept line, its
// offset in `joined` and its line number (1-based) in the original text.
struct JoinedText {
    std::string joined;
    std::vector<std::pair<std::size_t, std::size_t>> starts;

    // The line number of the text at `offset` of `joined`.
    std::size_t line_at(std::size_t offset) const;
};
JoinedText join_lines(std::string_view text);

std::vector<std::string> split_statements(std::string_view text);

// Statement parsers; each takes one trimmed statement and gives nothing when it does not fit.
std::optional<CategoricalSource> parse_categorical_source(std::string_view statement);
std::optional<Source> parse_source(std::string_view statement);
std::optional<Target> parse_target(std::string_view statement);
std::optional<Clause> parse_clause(std::string_view statement);

// Parses a whole program. Never fails: statements that fit no form are skipped.
Program parse_program(std::string_view text);

}  // namespace kelvo
