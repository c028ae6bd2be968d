/*
 * Connects the program diagnostics to Python. register_program_warning creates the ProgramWarning
 * class once and keeps it in g_program_warning; warn_about passes that class as the warning
 * category, so registration must happen before any warning is issued. problems_of_model checks a
 * program and, with strict, hands the problems to reject_problems. warn_about turns each problem
 * into one warning, and _program_problems returns the same problems as dicts.
 */
#include "kelvo/python/program_problems.hpp"

#include "kelvo/python/define.hpp"

namespace kelvo::py_api {

namespace {

// Null until register_program_warning runs at module initialisation.
PyObject* g_program_warning = nullptr;

constexpr const char* kProgramWarningDoc =
    "Warned by `Kelvo.compile` for a program that compiles, but likely not to what was meant:\n"
    "a statement the parser skips or reads only in part, a body atom that nothing defines, a\n"
    "comparison of an atom that is no Number or Density source, a `P(...)` outside [0, 1].\n"
    "Each warning names the line and the statement. `strict=True` raises `ValueError` instead.";

// Each field becomes an entry under its own key; kind_name turns the kind into its string name.
py::dict problem_dict(const ProgramProblem& problem) {
    py::dict out;
    out["line"] = problem.line;
    out["text"] = problem.text;
    out["kind"] = kind_name(problem.kind);
    out["subject"] = problem.subject;
    out["atom"] = problem.atom;
    out["message"] = problem.message;
    return out;
}

}  // namespace

void register_program_warning(py::module_& m) {
    g_program_warning = PyErr_NewExceptionWithDoc("kelvo.ProgramWarning", kProgramWarningDoc,
                                                  PyExc_UserWarning, nullptr);
    if (!g_program_warning) throw py::error_already_set();
    m.add_object("ProgramWarning", py::handle(g_program_warning));
}

// The check runs before compiling; with strict, reject_problems receives the whole list together
// with the argument name "model".
std::vector<ProgramProblem> problems_of_model(const std::string& model, bool strict) {
    std::vector<ProgramProblem> problems = program_problems(model);
    if (strict) reject_problems(problems, "model");
    return problems;
}

void warn_about(const std::vector<ProgramProblem>& problems) {
    // An empty list returns early, so the warnings module is not even imported.
    if (problems.empty()) return;
    // warnings.warn rather than PyErr_WarnEx, whose C string would end a message at a NUL of
    // the program text. Level 1 is the frame that called compile.
    const py::object warn = py::module_::import("warnings").attr("warn");
    for (const ProgramProblem& problem : problems) {
        const std::string text = describe(problem);
        // "replace" turns invalid UTF-8 in the program text into replacement characters instead of
        // failing; a null result means decoding failed with a Python error set.
        const auto message = py::reinterpret_steal<py::str>(
            PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace"));
        if (!message) throw py::error_already_set();
        // If a filter turns the warning into an error, warn raises error_already_set, which leaves
        // the loop, so later problems draw no warning.
        warn(message, py::handle(g_program_warning), 1);
    }
}

void add_program_problems_function(py::module_& m) {
    def_function(
        m, "_program_problems",
        [](Arg<"text", std::string> text) {
            py::list out;
            for (const ProgramProblem& problem : program_problems(*text))
                out.append(problem_dict(problem));
            return out;
        },
        "The problems a compile warns about, in program order: dicts with the keys line, text\n"
        "(the statement), kind ('skipped', 'read_in_part', 'undefined_atom',\n"
        "'non_numeric_comparison', 'probability_out_of_range'), subject (the part at fault),\n"
        "atom (of an undefined atom or a comparison) and message.");
}

}  // namespace kelvo::py_api
