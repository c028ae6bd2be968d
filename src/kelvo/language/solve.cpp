/*
 * Turns a program text into a DNF with one term per stable model that the solver enumerates. solve
 * grounds the text in a SolverSession, starts solving, and hands the handle to collect_models. For
 * each model, collect_models appends the true atoms and then the complements of the false ones.
 * Symbol texts come from LiteralTexts, which keeps one TextCache per polarity for the whole solve
 * call. Enumeration stops with a UsageError once the model count passes the optional limit.
 */
#include "kelvo/language/solve.hpp"

#include <algorithm>
#include <deque>
#include <utility>

#include "kelvo/core/errors.hpp"
#include "kelvo/language/compile_monitor.hpp"
#include "kelvo/language/solver_session.hpp"

namespace kelvo {

// A leading '-' is ignored in the comparison, so both `a` and `-a` are removed from every term.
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

constexpr clingo_show_type_bitset_t kTrueAtoms = clingo_show_type_atoms;
// The complement flag selects every symbol the model does not make true; these become the negative
// literals.
constexpr clingo_show_type_bitset_t kFalseAtoms =
    clingo_show_type_all | clingo_show_type_complement;

// Literal texts by symbol, built once per solve call: the same atoms appear in model after
// model, and asking the solver for a symbol's text is far slower than copying it. Open
// addressing over a power-of-two table; the number of distinct atoms is small.
class TextCache {
public:
    // The cached text of a symbol, or nullptr.
    const std::string* find(clingo_symbol_t symbol) const {
        // Before the first insert there is no table, and mask_ is still 0.
        if (slots_.empty()) return nullptr;
        // Linear probing always ends, because insert keeps at most half of the slots full, and
        // entries are never removed, so an empty slot always marks the end of a probe.
        for (std::size_t slot = first_slot(symbol);; slot = (slot + 1) & mask_) {
            const Slot& entry = slots_[slot];
            if (entry.text == nullptr) return nullptr;
            if (entry.symbol == symbol) return entry.text;
        }
    }

    const std::string& insert(clingo_symbol_t symbol, std::string text) {
        // The table grows before it would pass half full. The first insert grows it to 64 slots,
        // and the 33rd insert, where 2*33 > 64, doubles it to 128.
        if (2 * (texts_.size() + 1) > slots_.size()) grow();
        texts_.push_back(std::move(text));
        // deque::push_back keeps existing elements at their addresses, so the pointers in the
        // slots and the references returned stay valid after later inserts.
        place(symbol, &texts_.back());
        return texts_.back();
    }

private:
    struct Slot {
        clingo_symbol_t symbol = 0;
        const std::string* text = nullptr;  // nullptr marks an empty slot
    };

    std::size_t first_slot(clingo_symbol_t symbol) const {
        // The symbol is multiplied by an odd 64-bit constant, and bits from 32 upward are kept so
        // that neighbouring symbols spread over the table.
        return static_cast<std::size_t>((symbol * 0x9E3779B97F4A7C15ull) >> 32) & mask_;
    }

    void place(clingo_symbol_t symbol, const std::string* text) {
        std::size_t slot = first_slot(symbol);
        while (slots_[slot].text != nullptr) slot = (slot + 1) & mask_;
        slots_[slot] = {symbol, text};
    }

    void grow() {
        std::vector<Slot> old = std::move(slots_);
        // Starting at 64 and doubling keeps the size a power of two, which `mask_ = size - 1`
        // relies on. Entries are placed again because their slots depend on the mask.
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
        // symbols_ is reused across models, so its storage is allocated again only when a model
        // has more symbols than before.
        symbols_.resize(count);
        if (count > 0 && !clingo_model_symbols(model, show, symbols_.data(), count)) {
            failed_call = "clingo_model_symbols";
            return false;
        }
        // Positive and negative literals have separate caches because one symbol gives `a` when it
        // is true and `-a` when it is false.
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
        // At least one byte is kept, so data() points to writable storage even when the reported
        // size is 0.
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

bool collect_models(SolveHandle& handle, Dnf& formula, std::optional<std::uint64_t> limit) {
    LiteralTexts texts;
    // Each term reserves the size of the previous model, since models of one program tend to have
    // similar sizes.
    std::size_t expected_size = 0;  // models of one program tend to have similar sizes
    while (const clingo_model_t* model = handle.next_model()) {
        std::vector<std::string> term;
        term.reserve(expected_size);
        const char* failed_call = nullptr;
        // Each term lists the true literals first, then the negated false ones.
        if (!texts.append(model, true, term, failed_call))
            solver_failure("Failed to retrieve positive symbols in the model.", failed_call);
        if (!texts.append(model, false, term, failed_call))
            solver_failure("Failed to retrieve complementary symbols in the model.", failed_call);
        expected_size = term.size();
        formula.terms.push_back(std::move(term));
        compile_checkpoint("models", formula.terms.size());
        // The check runs after the model is stored, so with limit 10 the 11th model stops
        // enumeration and the formula holds 11 terms. The result of close is not checked on this
        // path.
        if (limit && formula.terms.size() > *limit) {
            handle.close();
            return false;
        }
    }
    // A close failure is reported only after a complete enumeration.
    if (!handle.close())
        solver_failure("Failed to close solve handle.", "clingo_solve_handle_close");
    return true;
}

std::string model_limit_message(std::uint64_t max_models) {
    return "Stable model limit exceeded: found more than " + std::to_string(max_models) +
           " stable model(s). Simplify the program or increase max_models. factorize=True "
           "(or the automatic choice, factorize=None) compiles a target without enumerating "
           "its models.";
}

Dnf solve(std::string_view program_text, std::optional<std::uint64_t> max_models) {
    SolverSession session;
    // Grounding must come before solve, and the handle gets its models only from session.solve.
    session.ground(program_text);
    SolveHandle handle;
    session.solve(handle);
    Dnf formula;
    // collect_models returns false only when a limit is set, so *max_models always has a value
    // here.
    if (!collect_models(handle, formula, max_models))
        throw UsageError(UsageKind::Runtime, model_limit_message(*max_models));
    return formula;
}

}  // namespace kelvo
