/*
 * Reads clingo's ground program through observer callbacks into a GroundProgram and collects the
 * first stable models from the same session. Normal and choice rules and weight rules become
 * GroundRules, shown atoms are recorded by their printed text, and max_atom tracks the largest
 * atom number seen anywhere. Every other construct records only a description of itself in
 * `unsupported`, and grounding goes on. ground_program registers the observer before grounding so
 * that it sees every rule, then solves the session it grounded.
 */
#include "kelvo/language/ground.hpp"

#include <algorithm>

#include "kelvo/core/errors.hpp"
#include "kelvo/language/solver_session.hpp"

namespace kelvo {

namespace {

// Observer callbacks: the rules and shown atoms go into the GroundProgram behind `data`.
GroundProgram& program_of(void* data) { return *static_cast<GroundProgram*>(data); }

// Raises max_atom to the largest head atom; the callers handle body literals, which may be
// negative.
void note_atoms(GroundProgram& p, const clingo_atom_t* atoms, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) p.max_atom = std::max(p.max_atom, atoms[i]);
}

// Each callback returns true so clingo goes on grounding. Body literals count by absolute value:
// -7 (`not 7`) raises max_atom to at least 7.
bool on_rule(bool choice, const clingo_atom_t* head, std::size_t head_size,
             const clingo_literal_t* body, std::size_t body_size, void* data) {
    GroundProgram& p = program_of(data);
    GroundRule rule;
    rule.choice = choice;
    rule.head.assign(head, head + head_size);
    rule.body.assign(body, body + body_size);
    note_atoms(p, head, head_size);
    for (const clingo_literal_t l : rule.body)
        p.max_atom = std::max(p.max_atom, static_cast<std::uint32_t>(l < 0 ? -l : l));
    p.rules.push_back(std::move(rule));
    return true;
}

// body and weights are parallel, one weight per body literal at the same index; lower_bound being
// set is what marks a weight body.
bool on_weight_rule(bool choice, const clingo_atom_t* head, std::size_t head_size,
                    clingo_weight_t lower_bound, const clingo_weighted_literal_t* body,
                    std::size_t body_size, void* data) {
    GroundProgram& p = program_of(data);
    GroundRule rule;
    rule.choice = choice;
    rule.head.assign(head, head + head_size);
    rule.lower_bound = lower_bound;
    note_atoms(p, head, head_size);
    for (std::size_t i = 0; i < body_size; ++i) {
        rule.body.push_back(body[i].literal);
        rule.weights.push_back(body[i].weight);
        const clingo_literal_t l = body[i].literal;
        p.max_atom = std::max(p.max_atom, static_cast<std::uint32_t>(l < 0 ? -l : l));
    }
    p.rules.push_back(std::move(rule));
    return true;
}

// A shown fact arrives with atom 0, which leaves max_atom unchanged.
bool on_output_atom(clingo_symbol_t symbol, clingo_atom_t atom, void* data) {
    GroundProgram& p = program_of(data);
    p.shown.push_back({symbol_text(symbol), atom});
    p.max_atom = std::max(p.max_atom, atom);
    return true;
}

// Keeps only the first unsupported construct met, so later ones do not overwrite the reason. It
// returns true so grounding finishes.
bool mark_unsupported(GroundProgram& p, const char* what) {
    if (!p.unsupported) p.unsupported = what;
    return true;
}
bool on_minimize(clingo_weight_t, const clingo_weighted_literal_t*, std::size_t, void* data) {
    return mark_unsupported(program_of(data), "a minimize statement");
}
bool on_project(const clingo_atom_t*, std::size_t, void* data) {
    return mark_unsupported(program_of(data), "a projection");
}
bool on_output_term(clingo_symbol_t, const clingo_literal_t*, std::size_t, void* data) {
    return mark_unsupported(program_of(data), "a shown term");
}
bool on_external(clingo_atom_t, clingo_external_type_t, void* data) {
    return mark_unsupported(program_of(data), "an external atom");
}
bool on_assume(const clingo_literal_t*, std::size_t, void* data) {
    return mark_unsupported(program_of(data), "an assumption");
}
bool on_heuristic(clingo_atom_t, clingo_heuristic_type_t, int, unsigned, const clingo_literal_t*,
                  std::size_t, void* data) {
    return mark_unsupported(program_of(data), "a heuristic directive");
}
bool on_acyc_edge(int, int, const clingo_literal_t*, std::size_t, void* data) {
    return mark_unsupported(program_of(data), "an acyclicity edge");
}
bool on_theory_atom(clingo_id_t, clingo_id_t, const clingo_id_t*, std::size_t, void* data) {
    return mark_unsupported(program_of(data), "a theory atom");
}
bool on_theory_atom_with_guard(clingo_id_t, clingo_id_t, const clingo_id_t*, std::size_t,
                               clingo_id_t, clingo_id_t, void* data) {
    return mark_unsupported(program_of(data), "a theory atom");
}

}  // namespace

// "a" gives "-a" and "-a" gives "a"; applying it twice returns the input.
std::string complement_text(std::string_view text) {
    if (!text.empty() && text.front() == '-') return std::string(text.substr(1));
    return "-" + std::string(text);
}

GroundProgram ground_program(std::string_view program_text, std::uint64_t model_limit) {
    // The same solver session as the enumeration, so that the first model is the same.
    SolverSession session;
    GroundProgram program;
    // Value-initialized so that any observer field not assigned below is null.
    clingo_ground_program_observer_t observer{};
    observer.rule = on_rule;
    observer.weight_rule = on_weight_rule;
    observer.minimize = on_minimize;
    observer.project = on_project;
    observer.output_atom = on_output_atom;
    observer.output_term = on_output_term;
    observer.external = on_external;
    observer.assume = on_assume;
    observer.heuristic = on_heuristic;
    observer.acyc_edge = on_acyc_edge;
    observer.theory_atom = on_theory_atom;
    observer.theory_atom_with_guard = on_theory_atom_with_guard;
    // The false flag leaves clingo processing the program itself, so the session can still solve
    // after observing. &program is the `data` handed to every callback.
    if (!clingo_control_register_observer(session.control(), &observer, false, &program))
        solver_failure("", "clingo_control_register_observer");
    session.ground(program_text);

    SolveHandle handle;
    session.solve(handle);
    // collect_models reports whether every model was gathered, taking at most model_limit + 1 of
    // them.
    program.all_models = collect_models(handle, program.models, model_limit);
    return program;
}

}  // namespace kelvo
