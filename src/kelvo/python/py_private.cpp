// Private functions of the extension module, used by the package's own tools (the program
// checker of `python -m kelvo check`) and not part of the public interface:
//
//   _parse_statements(text) -> list of (line, text, kind, read, fields)
//       The parser's verdict on every statement of a program, in program order.
//   _compile_report(program) -> list of dicts, one per target
//       How each target of a compiled program was compiled, and why.
//   _program_problems(text) -> list of dicts
//       What a compile warns about (program_problems.cpp).
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "kelvo/language/asp.hpp"
#include "kelvo/language/program_model.hpp"
#include "kelvo/language/solve.hpp"
#include "kelvo/language/statements.hpp"
#include "kelvo/program/kelvo.hpp"
#include "kelvo/python/define.hpp"
#include "kelvo/python/module.hpp"
#include "kelvo/python/nogil.hpp"
#include "kelvo/python/program_problems.hpp"

namespace kelvo::py_api {

namespace {

py::list string_list(const std::vector<std::string>& items) {
    py::list out;
    for (const auto& item : items) out.append(py::str(item));
    return out;
}

py::dict fields_of(const CategoricalSource& categorical) {
    py::dict fields;
    fields["categories"] = string_list(categorical.categories);
    fields["channel"] = categorical.channel;
    return fields;
}

py::dict fields_of(const Source& source) {
    py::dict fields;
    fields["atom"] = source.atom;
    fields["channel"] = source.channel;
    fields["type"] = type_name(source.dtype);
    return fields;
}

py::dict fields_of(const Target& target) {
    py::dict fields;
    fields["atom"] = target.atom;
    fields["channel"] = target.channel;
    return fields;
}

py::dict fields_of(const Clause& clause) {
    py::dict fields;
    fields["atom"] = clause.atom;
    fields["probability"] =
        clause.probability ? py::object(py::float_(*clause.probability)) : py::object(py::none());
    fields["body"] = string_list(clause.body);
    py::list comparisons;
    for (const auto& c : clause.comparisons) {
        py::dict comparison;
        comparison["name"] = c.name;
        comparison["atom"] = c.atom;
        comparison["op"] = std::string(1, c.op);
        comparison["threshold"] = c.threshold;
        comparisons.append(comparison);
    }
    fields["comparisons"] = comparisons;
    return fields;
}

py::object fields_of(const std::monostate&) { return py::none(); }

py::list parse_statements(Arg<"text", std::string> text) {
    py::list out;
    for (const StatementReading& r : read_statements(*text)) {
        const char* kind = r.kind();
        out.append(py::make_tuple(
            r.line, py::str(r.text), kind ? py::object(py::str(kind)) : py::object(py::none()),
            r.read ? py::object(py::str(*r.read)) : py::object(py::none()),
            std::visit([](const auto& parsed) -> py::object { return fields_of(parsed); },
                       r.parsed)));
    }
    return out;
}

}  // namespace

void register_private_functions(py::module_& m) {
    def_function(m, "_parse_statements", &parse_statements,
                 "The parser's verdict on every statement of a program, in order: tuples\n"
                 "(line, text, kind, read, fields). `kind` is 'categorical_source', 'source',\n"
                 "'target', 'clause' or None for a statement the parser skips; `read` is the\n"
                 "part of the text the parser took; `fields` describes what it made of it.\n"
                 "Text after the last statement-ending dot comes last, with kind None.");
    add_program_problems_function(m);
    add_circuit_size_function(m);
    add_compile_report_function(m);
    add_update_probe_function(m);
}

}  // namespace kelvo::py_api
