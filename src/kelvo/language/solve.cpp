#include "kelvo/language/solve.hpp"

#include <clingo.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <memory>
#include <utility>

#include "kelvo/core/errors.hpp"
#include "kelvo/language/compile_monitor.hpp"

namespace kelvo {

void Dnf::remove(std::string_view atom) {
    for (auto& term : terms) {
        std::erase_if(term, [atom](const std::string& literal) {
            std::string_view text = literal;
            if (!text.empty() && text.front() == '-') text.remove_prefix(1);
            return text == atom;
        });
    }
}

namespace {

// The solver's account of the last failure on this thread.
std::string solver_details(const char* call) {
    const char* message = clingo_error_message();
    return std::string(call) + " failed (error code " + std::to_string(clingo_error_code()) +
           "): " + (message != nullptr ? message : "no message");
}

[[noreturn]] void solver_failure(std::string_view step, const char* call) {
    std::string message(step);
    if (!message.empty()) message += ' ';
    throw InternalError(message + solver_details(call));
}

struct ControlDeleter {
    void operator()(clingo_control_t* control) const { clingo_control_free(control); }
};

// Closes the solve handle when it goes out of scope unless it was closed explicitly.
class SolveHandle {
public:
    SolveHandle() = default;
    SolveHandle(const SolveHandle&) = delete;
    SolveHandle& operator=(const SolveHandle&) = delete;
    ~SolveHandle() {
        if (handle_ != nullptr) clingo_solve_handle_close(handle_);
    }
    clingo_solve_handle_t** out() { return &handle_; }
    clingo_solve_handle_t* get() const { return handle_; }
    bool close() {
        clingo_solve_handle_t* handle = std::exchange(handle_, nullptr);
        return handle == nullptr || clingo_solve_handle_close(handle);
    }

private:
    clingo_solve_handle_t* handle_ = nullptr;
};

// The solver's messages of one call. Shown on standard error once the program is read and
// grounded (warnings such as an atom no rule defines), or carried by the error that reports
// why it could not be.
struct SolverMessages {
    std::vector<std::string> lines;
    static void collect(clingo_warning_t, const char* message, void* data) {
        static_cast<SolverMessages*>(data)->lines.emplace_back(message);
    }
    void show() const {
        for (const std::string& line : lines) std::fprintf(stderr, "%s\n", line.c_str());
    }
    [[noreturn]] void reject(std::string_view step, const char* call) {
        std::string what = std::string(step) + ' ' + solver_details(call);
        for (const std::string& line : lines) what += '\n' + line;
        throw SolverRejected(what, std::move(lines));
    }
};
constexpr unsigned kMessageLimit = 100;

constexpr clingo_show_type_bitset_t kTrueAtoms = clingo_show_type_atoms;
constexpr clingo_show_type_bitset_t kFalseAtoms = clingo_show_type_all | clingo_show_type_complement;

// Literal texts by symbol, built once per solve call: the same atoms appear in model after
// model, and asking the solver for a symbol's text is far slower than copying it. Open
// addressing over a power-of-two table; the number of distinct atoms is small.
class TextCache {
public:
    // The cached text of a symbol, or nullptr.
    const std::string* find(clingo_symbol_t symbol) const {
        if (slots_.empty()) return nullptr;
        for (std::size_t slot = first_slot(symbol);; slot = (slot + 1) & mask_) {
            const Slot& entry = slots_[slot];
            if (entry.text == nullptr) return nullptr;
            if (entry.symbol == symbol) return entry.text;
        }
    }

    const std::string& insert(clingo_symbol_t symbol, std::string text) {
        if (2 * (texts_.size() + 1) > slots_.size()) grow();
        texts_.push_back(std::move(text));
        place(symbol, &texts_.back());
        return texts_.back();
    }

private:
    struct Slot {
        clingo_symbol_t symbol = 0;
        const std::string* text = nullptr;  // nullptr marks an empty slot
    };

    std::size_t first_slot(clingo_symbol_t symbol) const {
        return static_cast<std::size_t>((symbol * 0x9E3779B97F4A7C15ull) >> 32) & mask_;
    }

    void place(clingo_symbol_t symbol, const std::string* text) {
        std::size_t slot = first_slot(symbol);
        while (slots_[slot].text != nullptr) slot = (slot + 1) & mask_;
        slots_[slot] = {symbol, text};
    }

    void grow() {
        std::vector<Slot> old = std::move(slots_);
        slots_.assign(std::max<std::size_t>(64, 2 * old.size()), Slot{});
        mask_ = slots_.size() - 1;
        for (const Slot& entry : old)
            if (entry.text != nullptr) place(entry.symbol, entry.text);
    }

    std::vector<Slot> slots_;
    std::size_t mask_ = 0;
    std::deque<std::string> texts_;  // stable addresses
};

// Turns model symbols into literal texts.
class LiteralTexts {
public:
    // Appends the literals of the selected symbols of a model to `term`; false on a solver
    // failure, with the name of the failing call in `failed_call`.
    bool append(const clingo_model_t* model, bool positive, std::vector<std::string>& term,
                const char*& failed_call) {
        const clingo_show_type_bitset_t show = positive ? kTrueAtoms : kFalseAtoms;
        std::size_t count = 0;
        if (!clingo_model_symbols_size(model, show, &count)) {
            failed_call = "clingo_model_symbols_size";
            return false;
        }
        symbols_.resize(count);
        if (count > 0 && !clingo_model_symbols(model, show, symbols_.data(), count)) {
            failed_call = "clingo_model_symbols";
            return false;
        }
        TextCache& cache = positive ? positive_ : negative_;
        for (const clingo_symbol_t symbol : symbols_) {
            const std::string* literal = cache.find(symbol);
            if (literal == nullptr) {
                if (!symbol_text(symbol, failed_call)) return false;
                if (positive)
                    literal = &cache.insert(symbol, text_);
                else if (!text_.empty() && text_.front() == '-')
                    literal = &cache.insert(symbol, text_.substr(1));  // complement of `-a` is `a`
                else
                    literal = &cache.insert(symbol, "-" + text_);
            }
            term.push_back(*literal);
        }
        return true;
    }

private:
    bool symbol_text(clingo_symbol_t symbol, const char*& failed_call) {
        std::size_t size = 0;
        if (!clingo_symbol_to_string_size(symbol, &size)) {
            failed_call = "clingo_symbol_to_string_size";
            return false;
        }
        buffer_.resize(std::max<std::size_t>(size, 1));
        if (!clingo_symbol_to_string(symbol, buffer_.data(), buffer_.size())) {
            failed_call = "clingo_symbol_to_string";
            return false;
        }
        text_.assign(buffer_.data(), size > 0 ? size - 1 : 0);  // size counts the final NUL
        return true;
    }

    std::vector<clingo_symbol_t> symbols_;
    std::vector<char> buffer_;
    std::string text_;
    TextCache positive_;
    TextCache negative_;
};

}  // namespace

Dnf solve(std::string_view program_text, std::optional<std::uint64_t> max_models) {
    const char* arguments[] = {"--models=0"};
    clingo_control_t* raw_control = nullptr;
    SolverMessages messages;
    if (!clingo_control_new(arguments, 1, &SolverMessages::collect, &messages, kMessageLimit, &raw_control))
        solver_failure("Failed creating Clingo control.", "clingo_control_new");
    const std::unique_ptr<clingo_control_t, ControlDeleter> control(raw_control);

    const std::string program(program_text);
    if (!clingo_control_add(control.get(), "base", nullptr, 0, program.c_str()))
        messages.reject("Failed to add ASP to Clingo.", "clingo_control_add");

    const char* base = nullptr;
    if (!clingo_add_string("base", &base)) solver_failure("", "clingo_add_string");
    const clingo_part_t parts[] = {{base, nullptr, 0}};
    if (!clingo_control_ground(control.get(), parts, 1, nullptr, nullptr))
        messages.reject("Failed to ground the ASP with Clingo.", "clingo_control_ground");
    messages.show();

    SolveHandle handle;
    if (!clingo_control_solve(control.get(), clingo_solve_mode_yield, nullptr, 0, nullptr, nullptr,
                              handle.out()))
        solver_failure("Failed retrieving solve handle from Clingo control.", "clingo_control_solve");

    Dnf formula;
    LiteralTexts texts;
    std::size_t expected_size = 0;  // models of one program tend to have similar sizes
    while (true) {
        if (!clingo_solve_handle_resume(handle.get()))
            solver_failure("Failed resume on solve handle.", "clingo_solve_handle_resume");
        const clingo_model_t* model = nullptr;
        if (!clingo_solve_handle_model(handle.get(), &model))
            throw InternalError("Error: " + solver_details("clingo_solve_handle_model"));
        if (model == nullptr) break;

        std::vector<std::string> term;
        term.reserve(expected_size);
        const char* failed_call = nullptr;
        if (!texts.append(model, true, term, failed_call))
            solver_failure("Failed to retrieve positive symbols in the model.", failed_call);
        if (!texts.append(model, false, term, failed_call))
            solver_failure("Failed to retrieve complementary symbols in the model.", failed_call);
        expected_size = term.size();
        formula.terms.push_back(std::move(term));
        compile_checkpoint("models", formula.terms.size());

        if (max_models && formula.terms.size() > *max_models) {
            handle.close();
            throw UsageError(UsageKind::Runtime,
                             "Stable model limit exceeded: found more than " +
                                 std::to_string(*max_models) +
                                 " stable model(s). Simplify the program or increase max_models.");
        }
    }
    if (!handle.close()) solver_failure("Failed to close solve handle.", "clingo_solve_handle_close");
    return formula;
}

}  // namespace kelvo
