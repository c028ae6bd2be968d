#pragma once
// One solver run over one program text: the clingo control, the messages the solver writes
// while it reads and grounds the program, and the errors its failures become.
#include <clingo.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo {

// The solver's account of its last failure on this thread:
// "<call> failed (error code N): <message>".
std::string solver_details(const char* call);

// Throws InternalError: `step`, a space and the solver's details (only the details when `step`
// is empty).
[[noreturn]] void solver_failure(std::string_view step, const char* call);

// The text of a symbol as the solver prints it. Solver failures throw InternalError.
std::string symbol_text(clingo_symbol_t symbol);

// Closes the solve handle when it goes out of scope unless it was closed explicitly.
class SolveHandle {
public:
    SolveHandle() = default;
    SolveHandle(const SolveHandle&) = delete;
    SolveHandle& operator=(const SolveHandle&) = delete;
    ~SolveHandle() { close(); }
    clingo_solve_handle_t* get() const { return handle_; }
    // Moves on to the next model; nullptr once there is none. Solver failures throw InternalError.
    const clingo_model_t* next_model();
    // False when the solver reports a failure on closing.
    bool close();

private:
    friend class SolverSession;
    clingo_solve_handle_t* handle_ = nullptr;
};

// A solver control for one program, with the arguments every run here uses (all models).
// The solver's messages are collected: shown on standard error once the program is grounded
// (warnings such as an atom no rule defines), or carried by the error that reports why it
// could not be.
class SolverSession {
public:
    SolverSession();
    SolverSession(const SolverSession&) = delete;
    SolverSession& operator=(const SolverSession&) = delete;

    clingo_control_t* control() const { return control_.get(); }

    // Reads `program_text` as the base part and grounds it. A program the solver refuses throws
    // SolverRejected with the failing step, the solver's details and its messages.
    void ground(std::string_view program_text);

    // Starts a solve that yields the models one by one.
    void solve(SolveHandle& handle);

private:
    [[noreturn]] void reject(std::string_view step, const char* call);
    static void collect(clingo_warning_t, const char* message, void* data);

    struct ControlDeleter {
        void operator()(clingo_control_t* control) const { clingo_control_free(control); }
    };
    std::vector<std::string> messages_;
    std::unique_ptr<clingo_control_t, ControlDeleter> control_;
};

}  // namespace kelvo
