#pragma once
// The problems of a program (language/program_diagnostics.hpp) as Python sees them: warnings of
// the class kelvo.ProgramWarning from a compile, a ValueError from a strict compile, and the
// private function _program_problems for the program checker.
#include <pybind11/pybind11.h>

#include <string>
#include <vector>

#include "kelvo/language/program_diagnostics.hpp"

namespace kelvo::py_api {

// Creates kelvo.ProgramWarning (a UserWarning) and adds it to the module.
void register_program_warning(pybind11::module_& m);

// The problems of `model`, the program a compile was given. With `strict`, any problem is an
// ArgumentError naming the argument `model` instead. Needs no interpreter lock.
std::vector<ProgramProblem> problems_of_model(const std::string& model, bool strict);

// One ProgramWarning per problem, pointing at the caller's line. Needs the interpreter lock;
// throws error_already_set when the warnings filter turns a warning into an error.
void warn_about(const std::vector<ProgramProblem>& problems);

// _program_problems, registered with the private functions.
void add_program_problems_function(pybind11::module_& m);

}  // namespace kelvo::py_api
