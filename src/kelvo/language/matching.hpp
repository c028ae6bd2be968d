#pragma once
// Regular expressions of the Kelvo grammar and the small text functions on atoms.
//
// Program text is user input, so everything here accepts arbitrary bytes: invalid UTF-8 never
// matches a pattern item and is never taken for a letter, but it does not stop the search.
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo {

class RegexMatch;

// A PCRE2 pattern compiled once, on first use, and shared read-only by all threads.
// Searches are unanchored and return the leftmost match; \w, \d, \s and \b follow Unicode.
class Regex {
public:
    constexpr explicit Regex(const char* pattern) : pattern_(pattern) {}
    Regex(const Regex&) = delete;
    Regex& operator=(const Regex&) = delete;

    const char* pattern() const { return pattern_; }

    // The leftmost match starting at or after byte offset `start`, if any.
    std::optional<RegexMatch> find(std::string_view text, std::size_t start = 0) const;

    // All successive, non-overlapping matches from left to right.
    std::vector<RegexMatch> find_all(std::string_view text) const;

    // Every match replaced by `replacement` (taken literally).
    std::string replace_all(std::string_view text, std::string_view replacement) const;

    // Group number of a named group; throws InternalError for an unknown name.
    int group_number(std::string_view name) const;

private:
    void* code() const;  // the compiled pcre2_code

    const char* pattern_;
    mutable std::once_flag once_;
    mutable void* code_ = nullptr;
};

// One match: byte offsets into the searched text, which must outlive the match.
class RegexMatch {
public:
    std::size_t begin() const { return offsets_[0]; }
    std::size_t end() const { return offsets_[1]; }
    std::string_view text() const { return subject_.substr(begin(), end() - begin()); }
    // The text of a group, or nothing when the group took no part in the match.
    std::optional<std::string_view> group(int number) const;
    std::optional<std::string_view> group(std::string_view name) const;

private:
    friend class Regex;
    const Regex* regex_ = nullptr;
    std::string_view subject_;
    std::vector<std::size_t> offsets_;  // begin/end pairs per group; unset groups hold npos
};

extern const Regex SOURCE_REGEX;
extern const Regex TARGET_REGEX;
extern const Regex CLAUSE_REGEX;
extern const Regex CATEGORICAL_SOURCE_REGEX;
extern const Regex COMPARISON_LITERAL_REGEX;
extern const Regex LITERAL_REGEX;
extern const Regex AND_KEYWORD_REGEX;

// Character classes on UTF-8 text; invalid bytes belong to none of them.
bool is_unicode_uppercase(char32_t c);
bool is_unicode_alphanumeric(char32_t c);
bool is_unicode_whitespace(char32_t c);
// True when the text starts with a Unicode uppercase letter.
bool starts_with_uppercase(std::string_view text);
// Removes Unicode white space at both ends.
std::string_view trim(std::string_view text);

// Predicate of an atom: the text before its first `(`, or all of it.
std::string_view predicate_of(std::string_view atom);

// True when an argument (or a bare atom without arguments) starts with an uppercase letter.
bool has_variable_arg(std::string_view atom);

// Trimmed arguments between the first `(` and the last `)`; empty pieces are kept.
// Nothing when the atom has no argument list.
std::optional<std::vector<std::string>> args_of(std::string_view atom);

// An atom in the form the solver prints it: no white space around its arguments, integer
// arguments without leading zeros (`near(r1, r2)` -> `near(r1,r2)`, `p(007)` -> `p(7)`).
// Texts without an argument list are returned unchanged.
std::string canonical_atom(std::string_view atom);

// Every character that is not alphanumeric becomes `_`; leading and trailing `_` are removed.
std::string identifier_form(std::string_view text);

// Shortest decimal in positional notation that reads back as the same double: 20 -> "20",
// -3.25 -> "-3.25", 0.0000001 -> "0.0000001".
std::string decimal_text(double value);

// Shortest round-trip decimal of a threshold in positional notation, with `.` as `_` and
// `-` as `neg`: 20 -> "20", -3.25 -> "neg3_25".
std::string number_text(double value);

// `temp(room1) < -3` -> "temp_room1_lt_neg3".
std::string canonical_comparison_name(std::string_view atom, char op, double threshold);

// `kelvo_` + predicate + `_lt_`/`_gt_` + number text, e.g. "kelvo_temp_gt_20".
std::string parameterized_comparison_predicate(std::string_view predicate, char op,
                                               double threshold);

// Joins texts with a separator.
std::string join(const std::vector<std::string>& parts, std::string_view separator);

}  // namespace kelvo
