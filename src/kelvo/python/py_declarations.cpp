// Kelvo.declarations(): what a compiled program reads and writes, as plain Python data.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "kelvo/python/define.hpp"
#include "kelvo/python/py_kelvo.hpp"

namespace kelvo::py_api {

namespace {

constexpr const char* kDeclarationsDoc =
    "What the compiled program reads and writes: {'semiring', 'value_size', 'sources',\n"
    "'targets'}, sources and targets in program order (typed sources before categorical\n"
    "ones). Each source is {'atom', 'channel',\n"
    "'kind', 'thresholds', 'categories'}: kind is Probability, Number, Density, Boolean or\n"
    "Categorical; thresholds are where a Number or Density source's intervals are cut (the\n"
    "comparisons the program makes of it), ascending; categories are a categorical source's,\n"
    "in order (its atom is empty). Each target is {'atom', 'channel'}.";

// Sources and targets keep the order of the vectors they come from, and every source dict has the
// same five keys, including empty lists where a source has no thresholds or categories.
py::dict to_python(const ProgramDeclarations& d) {
    py::list sources;
    for (const SourceDeclaration& s : d.sources) {
        py::dict source;
        source["atom"] = s.atom;
        source["channel"] = s.channel;
        source["kind"] = s.kind;
        // py::cast relies on the pybind11/stl.h conversions, so each vector becomes a Python list.
        source["thresholds"] = py::cast(s.thresholds);
        source["categories"] = py::cast(s.categories);
        sources.append(source);
    }
    py::list targets;
    for (const TargetDeclaration& t : d.targets) {
        py::dict target;
        target["atom"] = t.atom;
        target["channel"] = t.channel;
        targets.append(target);
    }
    py::dict out;
    out["semiring"] = d.semiring;
    out["value_size"] = d.value_size;
    out["sources"] = sources;
    out["targets"] = targets;
    return out;
}

}  // namespace

void add_kelvo_declarations_method(PyKelvoClass& cls) {
    def_method(
        cls, "declarations",
        [](PyKelvo& self) {
            // The declarations are copied while the program is locked; the Python objects are
            // built only after the lock is released.
            const ProgramDeclarations d = self.locked([](auto& p) { return p.declarations(); });
            return to_python(d);
        },
        kDeclarationsDoc);
}

}  // namespace kelvo::py_api
