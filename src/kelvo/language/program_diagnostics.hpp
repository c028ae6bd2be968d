#pragma once
// What in a program text compiles, but not to what its author meant: statements the parser
// skips or reads only in part, body atoms that nothing defines, comparisons of atoms that are
// no numeric source, and probabilities outside [0, 1]. A compile warns about each of them (or
// refuses the program when strict), and the program checker lists them; both take them from
// here.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo {

enum class ProblemKind {
    Skipped,                  // the parser skips the statement
    ReadInPart,               // the parser reads only a part of it and drops the rest
    UndefinedAtom,            // a body atom whose predicate nothing defines
    NonNumericComparison,     // a comparison of an atom that is no Number or Density source
    ProbabilityOutOfRange,    // a P(...) outside [0, 1]
};

// "skipped", "read_in_part", "undefined_atom", "non_numeric_comparison",
// "probability_out_of_range".
const char* kind_name(ProblemKind kind);

struct ProgramProblem {
    std::size_t line = 0;  // 1-based line of the program text where the statement starts
    std::string text;      // the trimmed statement
    ProblemKind kind = ProblemKind::Skipped;
    // The part of the statement at fault: the atom (`rian`), the comparison (`temp > 30`), the
    // probability (`P(1.5)`), the part read (`hot.`); empty for a skipped statement.
    std::string subject;
    // The atom of an undefined atom or of a comparison (`temp`); empty otherwise.
    std::string atom;
    std::string message;  // what is wrong, in words, without the line and the statement
};

// Every problem of the program `text`, statement by statement in program order; within a
// statement, each fault once.
std::vector<ProgramProblem> program_problems(std::string_view text);

// "line 7: wet <- P(0.5) if rian.\n    <message>"
std::string describe(const ProgramProblem& problem);

// ArgumentError naming `argument` and listing every problem of `problems`; nothing when there
// is none.
void reject_problems(const std::vector<ProgramProblem>& problems, const char* argument);

}  // namespace kelvo
