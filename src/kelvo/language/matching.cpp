/*
 * Wraps PCRE2 in a Regex that compiles its pattern lazily, once, and defines the grammar's
 * patterns, plus UTF-8 and text helpers for atoms and numbers. find builds match data per call and
 * stores group offsets in a RegexMatch that views the subject, so the subject text must outlive
 * the match. find_all and replace_all build on find and advance past empty matches by whole
 * characters. For non-ASCII code points, character classification runs one-character subjects
 * through anchored Unicode property patterns. The atom helpers split argument text at commas and
 * trim each piece with the same Unicode-aware trim.
 */
#include "kelvo/language/matching.hpp"

// Must be defined before including pcre2.h to select the 8-bit code unit API.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <array>
#include <charconv>
#include <memory>

#include "kelvo/core/errors.hpp"

namespace kelvo {

// The grammar's building blocks. String literal concatenation keeps every pattern a constant.
#define KELVO_ATOM_PIECE R"re((?<atom>\w+(\([\w\s,]+\))?))re"
// Requires a leading 0 or 1, a dot and digits: "P(0.25)" matches, but "P(.5)" and "P(1)" do not.
#define KELVO_PROBABILITY_PIECE R"re(P\((?<probability>[01][.]\d+)\))re"
#define KELVO_BODY_PIECE R"re((?<body>.+))re"
#define KELVO_TOPIC_PIECE R"re("(?<topic>(?:\/\w+)+)")re"
#define KELVO_TYPE_PIECE R"re((?<dtype>Probability|Density|Number|Boolean))re"

// Matches e.g. `temp(X) <- source("/room/a", Number).`
constinit const Regex SOURCE_REGEX{KELVO_ATOM_PIECE R"re(\s+<-\s+source\()re" KELVO_TOPIC_PIECE
                                                    R"re(,\s+)re" KELVO_TYPE_PIECE R"re(\)\.)re"};
constinit const Regex TARGET_REGEX{KELVO_ATOM_PIECE R"re(\s+->\s+target\()re" KELVO_TOPIC_PIECE
                                                    R"re(\)\.)re"};
// Both the probability and the `if` body are optional: "a.", "a <- P(0.3)." and "a <- P(0.3) if b
// and c." all match.
constinit const Regex CLAUSE_REGEX{KELVO_ATOM_PIECE R"re((\s+<-\s+)re" KELVO_PROBABILITY_PIECE
                                                    R"re()?(\s+if\s+)re" KELVO_BODY_PIECE
                                                    R"re()?\.)re"};
// Matches e.g. `{low, high} <- source("/x", Categorical).`; the categories group is the raw text
// inside the braces.
constinit const Regex CATEGORICAL_SOURCE_REGEX{
    R"re(\{(?<categories>[^}]+)\}\s+<-\s+source\()re" KELVO_TOPIC_PIECE
    R"re(,\s+Categorical\)\.)re"};
// Matches e.g. "temp(X) > 20.5" or "t < -3"; the threshold takes an optional sign and optional
// decimals, but no exponent.
constinit const Regex COMPARISON_LITERAL_REGEX{
    R"re((?<comp_atom>\w+(?:\([\w\s,]+\))?)\s+(?<comp_op>[<>])\s+(?<comp_threshold>[+-]?\d+(?:\.\d+)?))re"};
constinit const Regex LITERAL_REGEX{R"re((?<literal>(not\s+)?\w+(\([\w\s,]+\))?))re"};
// Word boundaries keep "and" inside words such as "band" from matching.
constinit const Regex AND_KEYWORD_REGEX{R"re(\band\b)re"};

#undef KELVO_ATOM_PIECE
#undef KELVO_PROBABILITY_PIECE
#undef KELVO_BODY_PIECE
#undef KELVO_TOPIC_PIECE
#undef KELVO_TYPE_PIECE

// Single-character tests for code points outside ASCII; PCRE2 carries the Unicode tables.
namespace {
// \A and \z anchor to the whole subject, so only a one-character string can match.
constinit const Regex UPPERCASE_CHAR{R"re(\A\p{Uppercase}\z)re"};
constinit const Regex ALPHANUMERIC_CHAR{R"re(\A[\p{Alphabetic}\p{N}]\z)re"};

struct MatchDataDeleter {
    void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};

// One decoded code point; an invalid or truncated sequence counts as one byte that is no
// character at all.
struct CodePoint {
    char32_t value;
    std::size_t length;
    bool valid;
};

// Expects i < s.size(). For example, bytes C3 A9 give length 2 and value (0x03 << 6) | 0x29 =
// 0xE9.
CodePoint decode(std::string_view s, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b0 = byte(i);
    if (b0 < 0x80) return {b0, 1, true};
    std::size_t length;
    char32_t value;
    char32_t minimum;
    if ((b0 & 0xE0) == 0xC0) {
        length = 2, value = b0 & 0x1F, minimum = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        length = 3, value = b0 & 0x0F, minimum = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        length = 4, value = b0 & 0x07, minimum = 0x10000;
    } else {
        return {0, 1, false};
    }
    // A lead byte whose continuation bytes run past the end counts as a single invalid byte.
    if (i + length > s.size()) return {0, 1, false};
    for (std::size_t k = 1; k < length; ++k) {
        const unsigned char b = byte(i + k);
        if ((b & 0xC0) != 0x80) return {0, 1, false};
        value = (value << 6) | (b & 0x3F);
    }
    // Rejects overlong forms (C0 80 decodes to 0 < 0x80), values past 0x10FFFF and UTF-16
    // surrogates.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return {0, 1, false};
    return {value, length, true};
}

// Inverse of decode for valid code points: 0xE9 gives C3 A9.
std::string encode(char32_t c) {
    std::string out;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

bool ascii_alphanumeric(char32_t c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Position just after the character at `i`, so that a search never restarts inside one.
std::size_t next_char(std::string_view s, std::size_t i) {
    // Past the end it steps one byte, so the caller's loop still moves forward.
    return i < s.size() ? i + decode(s, i).length : i + 1;
}
}  // namespace

// call_once lets concurrent first uses share a single compilation. UCP makes \w, \d and \b follow
// Unicode properties, and MATCH_INVALID_UTF lets invalid UTF-8 subjects be matched rather than
// rejected.
void* Regex::code() const {
    std::call_once(once_, [this] {
        int error = 0;
        PCRE2_SIZE offset = 0;
        pcre2_code* compiled = pcre2_compile(
            reinterpret_cast<PCRE2_SPTR>(pattern_), PCRE2_ZERO_TERMINATED,
            PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF, &error, &offset, nullptr);
        if (compiled == nullptr) {
            std::array<PCRE2_UCHAR, 256> message{};
            pcre2_get_error_message(error, message.data(), message.size());
            fail(std::string("Failed to compile pattern ") + pattern_ + " at offset " +
                 std::to_string(offset) + ": " + reinterpret_cast<const char*>(message.data()));
        }
        code_ = compiled;
    });
    return code_;
}

// A start equal to text.size() is allowed, so an empty match at the end can be found.
std::optional<RegexMatch> Regex::find(std::string_view text, std::size_t start) const {
    if (start > text.size()) return std::nullopt;
    auto* compiled = static_cast<pcre2_code*>(code());
    // Match data per call: the compiled pattern is shared, everything written is local.
    std::unique_ptr<pcre2_match_data, MatchDataDeleter> data(
        pcre2_match_data_create_from_pattern(compiled, nullptr));
    if (!data) fail("Out of memory for regular-expression match data");
    // A default-constructed string_view has a null data pointer; "" gives PCRE2 a non-null
    // subject.
    const char* subject = text.data() != nullptr ? text.data() : "";
    const int rc = pcre2_match(compiled, reinterpret_cast<PCRE2_SPTR>(subject), text.size(), start,
                               0, data.get(), nullptr);
    // No match, and also any matching error (such as the match limit on pathological input),
    // is treated as no match.
    if (rc <= 0) return std::nullopt;
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
    const std::uint32_t pairs = pcre2_get_ovector_count(data.get());
    RegexMatch match;
    match.regex_ = this;
    match.subject_ = text;
    // Every group gets a slot initialized to npos; only the first rc pairs hold offsets, and
    // PCRE2_UNSET pairs stay npos.
    match.offsets_.resize(2 * static_cast<std::size_t>(pairs), std::string_view::npos);
    for (std::size_t k = 0; k < 2 * static_cast<std::size_t>(rc); ++k)
        if (ovector[k] != PCRE2_UNSET) match.offsets_[k] = ovector[k];
    return match;
}

// After an empty match the search restarts past the whole character at that spot, never inside a
// multibyte sequence. Without that step the loop would find the same empty match forever.
std::vector<RegexMatch> Regex::find_all(std::string_view text) const {
    std::vector<RegexMatch> matches;
    std::size_t position = 0;
    while (position <= text.size()) {
        auto match = find(text, position);
        if (!match) break;
        position = match->end() > match->begin() ? match->end() : next_char(text, match->end());
        matches.push_back(std::move(*match));
    }
    return matches;
}

// The replacement is inserted literally, with no group references, between the unmatched stretches
// of text.
std::string Regex::replace_all(std::string_view text, std::string_view replacement) const {
    std::string out;
    out.reserve(text.size());
    std::size_t copied = 0;
    for (const auto& match : find_all(text)) {
        out.append(text.substr(copied, match.begin() - copied));
        out.append(replacement);
        copied = match.end();
    }
    out.append(text.substr(copied));
    return out;
}

// Looks the name up on every call and reports an unknown name through fail.
int Regex::group_number(std::string_view name) const {
    const std::string key(name);
    const int number = pcre2_substring_number_from_name(static_cast<pcre2_code*>(code()),
                                                        reinterpret_cast<PCRE2_SPTR>(key.c_str()));
    if (number < 0) fail("Unknown group '" + key + "' in pattern " + pattern_);
    return number;
}

// A group that took no part in the match gives nullopt: matching "a." with CLAUSE_REGEX, the body
// group is empty.
std::optional<std::string_view> RegexMatch::group(int number) const {
    const auto k = 2 * static_cast<std::size_t>(number);
    if (number < 0 || k + 1 >= offsets_.size() || offsets_[k] == std::string_view::npos)
        return std::nullopt;
    return subject_.substr(offsets_[k], offsets_[k + 1] - offsets_[k]);
}

std::optional<std::string_view> RegexMatch::group(std::string_view name) const {
    return group(regex_->group_number(name));
}

// ASCII takes a direct range test, without a regex call.
bool is_unicode_uppercase(char32_t c) {
    if (c < 0x80) return c >= 'A' && c <= 'Z';
    return UPPERCASE_CHAR.find(encode(c)).has_value();
}

bool is_unicode_alphanumeric(char32_t c) {
    if (c < 0x80) return ascii_alphanumeric(c);
    return ALPHANUMERIC_CHAR.find(encode(c)).has_value();
}

bool is_unicode_whitespace(char32_t c) {
    // The White_Space property; the list is fixed by the Unicode standard.
    switch (c) {
        case 0x09:
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x0D:
        case 0x20:
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

// An invalid first byte counts as not uppercase.
bool starts_with_uppercase(std::string_view text) {
    if (text.empty()) return false;
    const CodePoint first = decode(text, 0);
    return first.valid && is_unicode_uppercase(first.value);
}

// Invalid bytes count as non-white-space and are kept. Text that is all white space gives an empty
// view.
std::string_view trim(std::string_view text) {
    std::size_t begin = 0;
    std::size_t end = 0;  // end of the last character that is not white space
    bool seen = false;
    for (std::size_t i = 0; i < text.size();) {
        const CodePoint cp = decode(text, i);
        if (!(cp.valid && is_unicode_whitespace(cp.value))) {
            if (!seen) begin = i, seen = true;
            end = i + cp.length;
        }
        i += cp.length;
    }
    return seen ? text.substr(begin, end - begin) : std::string_view{};
}

// Without '(' the find yields npos and the whole atom is returned.
std::string_view predicate_of(std::string_view atom) { return atom.substr(0, atom.find('(')); }

namespace {
// Splits at every comma and trims each piece; empty pieces are kept.
std::vector<std::string> split_arguments(std::string_view inner) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = inner.find(',', start);
        // When comma is npos, substr clamps and takes the rest. So "" gives one empty piece, and
        // "a,,b" gives "a", "", "b".
        pieces.emplace_back(trim(inner.substr(start, comma - start)));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return pieces;
}
}  // namespace

// Assumes the atom's last character closes the argument list. "p(a, X)" is true, and a bare "X" is
// true by its own first letter.
bool has_variable_arg(std::string_view atom) {
    const std::size_t open = atom.find('(');
    if (open == std::string_view::npos) return starts_with_uppercase(atom);
    // The argument text runs from after `(` up to, not including, the closing character.
    const std::string_view inner =
        open + 1 < atom.size() ? atom.substr(open + 1, atom.size() - open - 2) : std::string_view{};
    for (const auto& piece : split_arguments(inner))
        if (starts_with_uppercase(piece)) return true;
    return false;
}

// "p()" gives one empty argument; "p" or a ')' before '(' gives nullopt.
std::optional<std::vector<std::string>> args_of(std::string_view atom) {
    const std::size_t open = atom.find('(');
    const std::size_t close = atom.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open)
        return std::nullopt;
    return split_arguments(atom.substr(open + 1, close - open - 1));
}

// Trims the predicate and each argument and strips leading zeros from all-digit arguments: "p( a ,
// 007 )" gives "p(a,7)" and "000" becomes "0". Any text after ')' is kept.
std::string canonical_atom(std::string_view atom) {
    const std::size_t open = atom.find('(');
    const std::size_t close = atom.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open)
        return std::string(atom);
    std::string out(trim(atom.substr(0, open)));
    out += '(';
    bool first = true;
    for (std::string_view arg : split_arguments(atom.substr(open + 1, close - open - 1))) {
        if (!first) out += ',';
        first = false;
        const bool integer =
            !arg.empty() && arg.find_first_not_of("0123456789") == std::string_view::npos;
        if (integer) {
            const std::size_t nonzero = arg.find_first_not_of('0');
            arg = nonzero == std::string_view::npos ? std::string_view("0") : arg.substr(nonzero);
        }
        out += arg;
    }
    out += ')';
    out += atom.substr(close + 1);
    return out;
}

// Every non-alphanumeric byte or character becomes '_', runs are not collapsed, and underscores at
// both ends are cut: "a(b, c)" gives "a_b__c". A text with no alphanumeric character gives "".
std::string identifier_form(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const CodePoint cp = decode(text, i);
        if (cp.valid && is_unicode_alphanumeric(cp.value))
            out.append(text.substr(i, cp.length));
        else
            out += '_';
        i += cp.length;
    }
    const std::size_t first = out.find_first_not_of('_');
    if (first == std::string::npos) return {};
    const std::size_t last = out.find_last_not_of('_');
    return out.substr(first, last - first + 1);
}

// 0.5 gives "0.5", 20 gives "20" and 1e20 gives "100000000000000000000", never an exponent.
std::string decimal_text(double value) {
    // The fixed format of to_chars without a precision is the shortest text that reads back
    // as the same double; the longest (a subnormal) needs fewer than 400 characters.
    std::array<char, 512> buffer;
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                      std::chars_format::fixed);
    return std::string(buffer.data(), result.ptr);
}

// -2.5 gives "neg2_5".
std::string number_text(double value) {
    std::string out;
    for (const char c : decimal_text(value)) {
        if (c == '.')
            out += '_';
        else if (c == '-')
            out += "neg";
        else
            out += c;
    }
    return out;
}

// ("temp", '>', 20.5) gives "temp_gt_20_5"; any op other than '<' is written as _gt_.
std::string canonical_comparison_name(std::string_view atom, char op, double threshold) {
    return identifier_form(atom) + (op == '<' ? "_lt_" : "_gt_") + number_text(threshold);
}

// ("temp", '<', -1) gives "kelvo_temp_lt_neg1"; the predicate is used unchanged.
std::string parameterized_comparison_predicate(std::string_view predicate, char op,
                                               double threshold) {
    std::string out = "kelvo_";
    out += predicate;
    out += op == '<' ? "_lt_" : "_gt_";
    out += number_text(threshold);
    return out;
}

// An empty list gives "", and a single part comes back without a separator.
std::string join(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (std::size_t k = 0; k < parts.size(); ++k) {
        if (k > 0) out += separator;
        out += parts[k];
    }
    return out;
}

}  // namespace kelvo
