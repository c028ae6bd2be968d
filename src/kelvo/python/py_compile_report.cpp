// _compile_report: how each target of a compiled program was compiled, and why, for the
// checker and the benchmarks.
#include <pybind11/pybind11.h>

#include "kelvo/python/convert.hpp"
#include "kelvo/python/define.hpp"
#include "kelvo/python/module.hpp"
#include "kelvo/python/py_kelvo.hpp"

namespace kelvo::py_api {

void add_compile_report_function(py::module_& m) {
    def_function(
        m, "_compile_report",
        [](Arg<"program", py::object> program_arg) {
            const py::object& object = *program_arg;
            // The type is checked by hand so that a wrong object gets an argument error naming its
            // type, for example "expected a Kelvo, got int".
            if (!py::isinstance<PyKelvo>(object))
                argument_type_error("program", "expected a Kelvo, got " +
                                                   std::string(Py_TYPE(object.ptr())->tp_name));
            // The reports are copied out while the program is locked, so the Python list is built
            // without holding that lock.
            const std::vector<TargetReport> reports = object.cast<PyKelvo&>().locked(
                [](auto& program) { return program.target_reports; });
            py::list out;
            for (const TargetReport& r : reports) {
                py::dict entry;
                entry["atom"] = r.atom;
                entry["channel"] = r.channel;
                // The boolean factorized becomes one of two mode strings, matching the values
                // listed in the docstring.
                entry["mode"] = r.factorized ? "factorized" : "enumerated";
                entry["models"] = r.models;
                entry["reason"] = r.reason;
                // Depending on the mode, size counts the rows of the target's node or the nodes of
                // its DAG.
                entry["size"] = r.size;
                out.append(entry);
            }
            return out;
        },
        "How each target of a compiled program was compiled, in target order: dicts\n"
        "{'atom', 'channel', 'mode', 'models', 'reason', 'size'}; 'mode' is 'enumerated' or\n"
        "'factorized', 'models' the number of stable models (a float; counted on the factorized\n"
        "circuit for a factorized target), 'size' the rows of its node or the nodes of its DAG.");
}

}  // namespace kelvo::py_api
