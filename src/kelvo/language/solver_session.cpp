/*
 * Wraps clingo's C API for one run over one program. A session builds a control that asks for all
 * models and routes the solver's messages into messages_ through the collect callback. ground adds
 * the text as the base part and grounds it. solve then opens a yielding solve in a SolveHandle,
 * whose next_model steps through the models until it returns nullptr. Failures become exceptions:
 * allocation failures become std::bad_alloc, refusals while adding or grounding become
 * SolverRejected carrying the collected messages, and the rest become InternalError built from the
 * thread's last clingo error.
 */
#include "kelvo/language/solver_session.hpp"

#include <algorithm>
#include <cstdio>
#include <new>
#include <utility>

#include "kelvo/language/solve.hpp"

namespace kelvo {

namespace {
// Given to clingo_control_new as the limit on messages the solver passes to collect.
constexpr unsigned kMessageLimit = 100;
}  // namespace

std::string solver_details(const char* call) {
    const char* message = clingo_error_message();
    return std::string(call) + " failed (error code " + std::to_string(clingo_error_code()) +
           "): " + (message != nullptr ? message : "no message");
}

void solver_failure(std::string_view step, const char* call) {
    // An out-of-memory failure keeps its own exception type instead of turning into an
    // InternalError.
    if (clingo_error_code() == clingo_error_bad_alloc) throw std::bad_alloc();
    std::string message(step);
    if (!message.empty()) message += ' ';
    throw InternalError(message + solver_details(call));
}

std::string symbol_text(clingo_symbol_t symbol) {
    std::size_t size = 0;
    if (!clingo_symbol_to_string_size(symbol, &size))
        solver_failure("", "clingo_symbol_to_string_size");
    // The size counts the terminating NUL the solver writes, so a symbol printed as "ok" gives
    // size 3, a buffer of 3 bytes, and a result trimmed to 2 characters.
    std::string buffer(std::max<std::size_t>(size, 1), '\0');
    if (!clingo_symbol_to_string(symbol, buffer.data(), buffer.size()))
        solver_failure("", "clingo_symbol_to_string");
    buffer.resize(size > 0 ? size - 1 : 0);  // size counts the final NUL
    return buffer;
}

const clingo_model_t* SolveHandle::next_model() {
    // Each call first resumes the search past the previous model and then fetches the next one; a
    // null model means the search is finished.
    if (!clingo_solve_handle_resume(handle_))
        solver_failure("Failed resume on solve handle.", "clingo_solve_handle_resume");
    const clingo_model_t* model = nullptr;
    if (!clingo_solve_handle_model(handle_, &model))
        throw InternalError("Error: " + solver_details("clingo_solve_handle_model"));
    return model;
}

bool SolveHandle::close() {
    // Clearing handle_ first makes close repeatable: the destructor and solve both call it, and a
    // later call returns true without touching the solver.
    clingo_solve_handle_t* handle = std::exchange(handle_, nullptr);
    return handle == nullptr || clingo_solve_handle_close(handle);
}

SolverSession::SolverSession() {
    // --models=0 asks the solver for every model, not just the first one.
    const char* arguments[] = {"--models=0"};
    clingo_control_t* control = nullptr;
    // The session's own address is the logger's data pointer, so it must stay put while the
    // control lives; with copying deleted, it cannot be copied or moved either.
    if (!clingo_control_new(arguments, 1, &SolverSession::collect, this, kMessageLimit, &control))
        solver_failure("Failed creating Clingo control.", "clingo_control_new");
    control_.reset(control);
}

void SolverSession::collect(clingo_warning_t, const char* message, void* data) {
    // Runs inside clingo for each message; the warning code is ignored and the texts are kept in
    // arrival order.
    static_cast<SolverSession*>(data)->messages_.emplace_back(message);
}

void SolverSession::reject(std::string_view step, const char* call) {
    std::string what = std::string(step) + ' ' + solver_details(call);
    for (const std::string& line : messages_) what += '\n' + line;
    // what() repeats every message after the details, while messages keeps them apart so
    // report_rejected can map each one back to a statement.
    throw SolverRejected(what, std::move(messages_));
}

void SolverSession::ground(std::string_view program_text) {
    const std::string program(program_text);
    // clingo reads a NUL-terminated C string, so the view is copied into program first.
    if (!clingo_control_add(control(), "base", nullptr, 0, program.c_str()))
        reject("Failed to add ASP to Clingo.", "clingo_control_add");
    const char* base = nullptr;
    // The grounding call takes the interned name that clingo_add_string returns, not the literal.
    if (!clingo_add_string("base", &base)) solver_failure("", "clingo_add_string");
    const clingo_part_t parts[] = {{base, nullptr, 0}};
    if (!clingo_control_ground(control(), parts, 1, nullptr, nullptr))
        reject("Failed to ground the ASP with Clingo.", "clingo_control_ground");
    // Reached only when grounding succeeded; the collected warnings go to standard error, one per
    // line.
    for (const std::string& line : messages_) std::fprintf(stderr, "%s\n", line.c_str());
}

void SolverSession::solve(SolveHandle& handle) {
    // Any solve still open on this handle is closed first, so the same handle can be reused for a
    // new solve.
    handle.close();
    if (!clingo_control_solve(control(), clingo_solve_mode_yield, nullptr, 0, nullptr, nullptr,
                              &handle.handle_))
        solver_failure("Failed retrieving solve handle from Clingo control.",
                       "clingo_control_solve");
}

}  // namespace kelvo
