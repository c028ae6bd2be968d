#include "kelvo/language/ground.hpp"

#include <clingo.h>

#include <algorithm>
#include <memory>

#include "kelvo/core/errors.hpp"

namespace kelvo {

namespace {

[[noreturn]] void solver_failure(const std::string& step) {
    const char* message = clingo_error_message();
    throw InternalError(step + " failed (error code " + std::to_string(clingo_error_code()) +
                        "): " + (message != nullptr ? message : "no message"));
}

struct ControlDeleter {
    void operator()(clingo_control_t* control) const { clingo_control_free(control); }
};

std::string symbol_text(clingo_symbol_t symbol) {
    std::size_t size = 0;
    if (!clingo_symbol_to_string_size(symbol, &size)) solver_failure("clingo_symbol_to_string_size");
    std::string buffer(std::max<std::size_t>(size, 1), '\0');
    if (!clingo_symbol_to_string(symbol, buffer.data(), buffer.size()))
        solver_failure("clingo_symbol_to_string");
    buffer.resize(size > 0 ? size - 1 : 0);  // size counts the final NUL
    return buffer;
}

// Observer callbacks: the rules and shown atoms go into the GroundProgram behind `data`.
GroundProgram& program_of(void* data) { return *static_cast<GroundProgram*>(data); }

void note_atoms(GroundProgram& p, const clingo_atom_t* atoms, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) p.max_atom = std::max(p.max_atom, atoms[i]);
}

bool on_rule(bool choice, const clingo_atom_t* head, std::size_t head_size, const clingo_literal_t* body,
             std::size_t body_size, void* data) {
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

bool on_weight_rule(bool choice, const clingo_atom_t* head, std::size_t head_size, clingo_weight_t lower_bound,
                    const clingo_weighted_literal_t* body, std::size_t body_size, void* data) {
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

bool on_output_atom(clingo_symbol_t symbol, clingo_atom_t atom, void* data) {
    GroundProgram& p = program_of(data);
    p.shown.push_back({symbol_text(symbol), atom});
    p.max_atom = std::max(p.max_atom, atom);
    return true;
}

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
bool on_heuristic(clingo_atom_t, clingo_heuristic_type_t, int, unsigned, const clingo_literal_t*, std::size_t,
                  void* data) {
    return mark_unsupported(program_of(data), "a heuristic directive");
}
bool on_acyc_edge(int, int, const clingo_literal_t*, std::size_t, void* data) {
    return mark_unsupported(program_of(data), "an acyclicity edge");
}
bool on_theory_atom(clingo_id_t, clingo_id_t, const clingo_id_t*, std::size_t, void* data) {
    return mark_unsupported(program_of(data), "a theory atom");
}
bool on_theory_atom_with_guard(clingo_id_t, clingo_id_t, const clingo_id_t*, std::size_t, clingo_id_t, clingo_id_t,
                               void* data) {
    return mark_unsupported(program_of(data), "a theory atom");
}

// The literal texts of one model, as `solve` writes them.
void append_model(const clingo_model_t* model, std::vector<std::string>& out) {
    for (const bool positive : {true, false}) {
        const clingo_show_type_bitset_t show =
            positive ? clingo_show_type_atoms : clingo_show_type_all | clingo_show_type_complement;
        std::size_t count = 0;
        if (!clingo_model_symbols_size(model, show, &count)) solver_failure("clingo_model_symbols_size");
        std::vector<clingo_symbol_t> symbols(count);
        if (count > 0 && !clingo_model_symbols(model, show, symbols.data(), count))
            solver_failure("clingo_model_symbols");
        for (const clingo_symbol_t symbol : symbols) {
            std::string text = symbol_text(symbol);
            out.push_back(positive ? std::move(text) : complement_text(text));
        }
    }
}

}  // namespace

std::string complement_text(std::string_view text) {
    if (!text.empty() && text.front() == '-') return std::string(text.substr(1));
    return "-" + std::string(text);
}

GroundProgram ground_program(std::string_view program_text) {
    // The same solver arguments as the enumeration, so that the first model is the same.
    const char* arguments[] = {"--models=0"};
    clingo_control_t* raw_control = nullptr;
    if (!clingo_control_new(arguments, 1, nullptr, nullptr, 0, &raw_control)) solver_failure("clingo_control_new");
    const std::unique_ptr<clingo_control_t, ControlDeleter> control(raw_control);

    GroundProgram program;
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
    if (!clingo_control_register_observer(control.get(), &observer, false, &program))
        solver_failure("clingo_control_register_observer");

    const std::string text(program_text);
    if (!clingo_control_add(control.get(), "base", nullptr, 0, text.c_str())) solver_failure("clingo_control_add");
    const char* base = nullptr;
    if (!clingo_add_string("base", &base)) solver_failure("clingo_add_string");
    const clingo_part_t parts[] = {{base, nullptr, 0}};
    if (!clingo_control_ground(control.get(), parts, 1, nullptr, nullptr)) solver_failure("clingo_control_ground");

    clingo_solve_handle_t* handle = nullptr;
    if (!clingo_control_solve(control.get(), clingo_solve_mode_yield, nullptr, 0, nullptr, nullptr, &handle))
        solver_failure("clingo_control_solve");
    const auto close = [](clingo_solve_handle_t* h) { clingo_solve_handle_close(h); };
    const std::unique_ptr<clingo_solve_handle_t, decltype(close)> owned(handle, close);
    if (!clingo_solve_handle_resume(handle)) solver_failure("clingo_solve_handle_resume");
    const clingo_model_t* model = nullptr;
    if (!clingo_solve_handle_model(handle, &model)) solver_failure("clingo_solve_handle_model");
    if (model != nullptr) {
        program.first_model.emplace();
        append_model(model, *program.first_model);
    }
    return program;
}

}  // namespace kelvo
