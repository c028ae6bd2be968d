// Private functions of the extension module, used by the package's own tools (the program
// checker of `python -m kelvo check`) and not part of the public interface:
//
//   _parse_statements(text) -> list of (line, text, kind, read, fields)
//       The parser's verdict on every statement of a program, in program order.
//   _model_counts(text, max_models=None) -> list of (atom, channel, count)
//       The number of stable models of every target's answer-set program.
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
#include "kelvo/program/kelvo.hpp"
#include "kelvo/language/matching.hpp"
#include "kelvo/python/convert.hpp"
#include "kelvo/python/module.hpp"
#include "kelvo/python/nogil.hpp"

namespace kelvo::py_api {

namespace {

const char* dtype_name(DataType dtype) {
    switch (dtype) {
        case DataType::Probability: return "Probability";
        case DataType::Density: return "Density";
        case DataType::Number: return "Number";
        case DataType::Boolean: return "Boolean";
        case DataType::Categorical: return "Categorical";
    }
    return "?";
}

py::list string_list(const std::vector<std::string>& items) {
    py::list out;
    for (const auto& item : items) out.append(py::str(item));
    return out;
}

// The verdict on one trimmed statement, tried in the order of the program parse: kind, the
// text the winning pattern matched, and the fields of the object it produced.
py::tuple verdict(std::size_t line, std::string_view statement) {
    const auto read = [&](const Regex& regex) -> py::object {
        const auto match = regex.find(statement);
        return match ? py::object(py::str(std::string(match->text()))) : py::object(py::none());
    };
    const py::str text{std::string(statement)};
    if (auto categorical = parse_categorical_source(statement)) {
        py::dict fields;
        fields["categories"] = string_list(categorical->categories);
        fields["channel"] = categorical->channel;
        return py::make_tuple(line, text, "categorical_source", read(CATEGORICAL_SOURCE_REGEX), fields);
    }
    if (auto source = parse_source(statement)) {
        py::dict fields;
        fields["atom"] = source->atom;
        fields["channel"] = source->channel;
        fields["type"] = dtype_name(source->dtype);
        return py::make_tuple(line, text, "source", read(SOURCE_REGEX), fields);
    }
    if (auto target = parse_target(statement)) {
        py::dict fields;
        fields["atom"] = target->atom;
        fields["channel"] = target->channel;
        return py::make_tuple(line, text, "target", read(TARGET_REGEX), fields);
    }
    if (auto clause = parse_clause(statement)) {
        py::dict fields;
        fields["atom"] = clause->atom;
        fields["probability"] = clause->probability ? py::object(py::float_(*clause->probability))
                                                    : py::object(py::none());
        fields["body"] = string_list(clause->body);
        py::list comparisons;
        for (const auto& c : clause->comparisons) {
            py::dict comparison;
            comparison["name"] = c.name;
            comparison["atom"] = c.atom;
            comparison["op"] = std::string(1, c.op);
            comparison["threshold"] = c.threshold;
            comparisons.append(comparison);
        }
        fields["comparisons"] = comparisons;
        return py::make_tuple(line, text, "clause", read(CLAUSE_REGEX), fields);
    }
    return py::make_tuple(line, text, py::none(), py::none(), py::none());
}

py::list parse_statements(py::object text_arg) {
    const std::string text = to_string(text_arg, "text");
    const JoinedText joined = join_lines(text);
    py::list out;
    std::size_t cursor = 0;
    for (const std::string& raw : split_statements(joined.joined)) {
        // split_statements hands back the trimmed pieces in order; each starts at its first
        // non-blank character after the end of the previous one.
        const std::size_t offset = joined.joined.find(raw, cursor);
        cursor = offset + raw.size();
        const std::string_view statement = trim(raw);
        if (statement.empty()) continue;
        out.append(verdict(joined.line_at(offset), statement));
    }
    // Text after the last statement-ending dot is dropped by the parse.
    const std::string_view rest = trim(std::string_view(joined.joined).substr(cursor));
    if (!rest.empty()) {
        const std::size_t offset = static_cast<std::size_t>(rest.data() - joined.joined.data());
        out.append(py::make_tuple(joined.line_at(offset), py::str(std::string(rest)), py::none(),
                                  py::none(), py::none()));
    }
    return out;
}

py::list model_counts(py::object text_arg, py::object max_models_arg) {
    const std::string text = to_string(text_arg, "text");
    const std::optional<std::uint64_t> max_models = to_opt_u64(max_models_arg, "max_models");
    using Counts = std::vector<std::tuple<std::string, std::string, std::size_t>>;
    const Counts counts = without_gil([&] {
        Counts found;
        // The encoding alone: no leaves, no reader threads, one solve per target.
        Program program = parse_program(text);
        const EncodingPlan plan = plan_encoding(program);
        for (std::size_t t = 0; t < program.targets.size(); ++t) {
            const Dnf dnf = solve(to_asp(program, plan, t), max_models);
            found.emplace_back(program.targets[t].atom, program.targets[t].channel, dnf.terms.size());
        }
        return found;
    });
    py::list out;
    for (const auto& [atom, topic, n] : counts) out.append(py::make_tuple(atom, topic, n));
    return out;
}

}  // namespace

void register_private_functions(py::module_& m) {
    m.def("_parse_statements", &parse_statements, py::arg("text"),
          signature_doc("_parse_statements(text)",
                        "The parser's verdict on every statement of a program, in order: tuples\n"
                        "(line, text, kind, read, fields). `kind` is 'categorical_source', 'source',\n"
                        "'target', 'clause' or None for a statement the parser skips; `read` is the\n"
                        "part of the text the parser took; `fields` describes what it made of it.\n"
                        "Text after the last statement-ending dot comes last, with kind None.")
              .c_str());
    m.def("_model_counts", &model_counts, py::arg("text"), py::arg("max_models") = py::none(),
          signature_doc("_model_counts(text, max_models=None)",
                        "(atom, channel, number of stable models) for every target of a program.")
              .c_str());
    add_circuit_size_function(m);
}

}  // namespace kelvo::py_api
