#include "kelvo/language/completion.hpp"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <map>

namespace kelvo {

namespace {

using Lit = std::int32_t;
// Truth constants in the literal space: the negation of one is the other.
constexpr Lit kTrue = std::numeric_limits<Lit>::max();
constexpr Lit kFalse = -kTrue;
// A weight body is unrolled into at most this many definitions before the program is refused.
constexpr std::size_t kMaxWeightCells = 1'000'000;

class Builder {
public:
    explicit Builder(std::uint32_t atoms) {
        cnf_.variables = atoms;
        cnf_.atoms = atoms;
        cnf_.used.assign(static_cast<std::size_t>(atoms) + 1, false);
    }

    void use(std::uint32_t atom) { cnf_.used[atom] = true; }
    bool is_used(std::uint32_t atom) const { return cnf_.used[atom]; }

    // Adds a clause; constants are simplified away, a satisfied clause is dropped.
    void add_clause(std::vector<Lit> clause) {
        std::erase(clause, kFalse);
        if (std::find(clause.begin(), clause.end(), kTrue) != clause.end()) return;
        std::sort(clause.begin(), clause.end());
        clause.erase(std::unique(clause.begin(), clause.end()), clause.end());
        for (std::size_t i = 0; i + 1 < clause.size(); ++i)
            if (std::binary_search(clause.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                                   clause.end(), -clause[i]))
                return;  // holds always
        cnf_.clauses.push_back(std::move(clause));
    }

    // A literal equivalent to the conjunction of `lits`.
    Lit conjunction(std::vector<Lit> lits) {
        std::erase(lits, kTrue);
        if (std::find(lits.begin(), lits.end(), kFalse) != lits.end()) return kFalse;
        std::sort(lits.begin(), lits.end());
        lits.erase(std::unique(lits.begin(), lits.end()), lits.end());
        for (const Lit l : lits)
            if (std::binary_search(lits.begin(), lits.end(), -l)) return kFalse;
        if (lits.empty()) return kTrue;
        if (lits.size() == 1) return lits[0];
        const Lit b = fresh();
        std::vector<Lit> back{b};
        for (const Lit l : lits) {
            add_clause({-b, l});
            back.push_back(-l);
        }
        add_clause(std::move(back));
        return b;
    }

    Lit disjunction(std::vector<Lit> lits) {
        for (Lit& l : lits) l = -l;
        return -conjunction(std::move(lits));
    }

    Cnf finish() && { return std::move(cnf_); }

private:
    Lit fresh() {
        ++cnf_.variables;
        cnf_.used.push_back(true);
        return static_cast<Lit>(cnf_.variables);
    }

    Cnf cnf_;
};

// A literal equivalent to `lower_bound <= sum of the weights of the true body literals`,
// unrolled literal by literal: [sum from i >= k] = (l_i and [sum from i+1 >= k - w_i]) or
// [sum from i+1 >= k]. Nothing when a weight is negative or the unrolling is too large.
std::optional<Lit> weight_body(const GroundRule& rule, Builder& builder) {
    std::vector<Lit> lits;
    std::vector<std::int64_t> weights;
    for (std::size_t i = 0; i < rule.body.size(); ++i) {
        if (rule.weights[i] < 0) return std::nullopt;
        if (rule.weights[i] == 0) continue;
        lits.push_back(rule.body[i]);
        weights.push_back(rule.weights[i]);
    }
    const std::size_t n = lits.size();
    std::vector<std::int64_t> suffix(n + 1, 0);
    for (std::size_t i = n; i-- > 0;) suffix[i] = suffix[i + 1] + weights[i];
    // The bounds reached at each position, then the definitions from the last position up.
    std::vector<std::map<std::int64_t, Lit>> cells(n + 1);
    std::size_t count = 0;
    auto constant = [&](std::size_t i, std::int64_t k) -> std::optional<Lit> {
        if (k <= 0) return kTrue;
        if (suffix[i] < k) return kFalse;
        return std::nullopt;
    };
    if (!constant(0, *rule.lower_bound)) cells[0].emplace(*rule.lower_bound, 0);
    for (std::size_t i = 0; i < n; ++i)
        for (const auto& [k, unused] : cells[i]) {
            (void)unused;
            for (const std::int64_t next : {k - weights[i], k})
                if (!constant(i + 1, next) && cells[i + 1].emplace(next, 0).second &&
                    ++count > kMaxWeightCells)
                    return std::nullopt;
        }
    auto value = [&](std::size_t i, std::int64_t k) {
        if (const auto c = constant(i, k)) return *c;
        return cells[i].at(k);
    };
    for (std::size_t i = n; i-- > 0;)
        for (auto& [k, lit] : cells[i])
            lit = builder.disjunction(
                {builder.conjunction({lits[i], value(i + 1, k - weights[i])}), value(i + 1, k)});
    return value(0, *rule.lower_bound);
}

// True when the positive dependencies among atoms (head on positive body atom) form a cycle.
bool has_positive_loop(const GroundProgram& program) {
    const std::size_t n = static_cast<std::size_t>(program.max_atom) + 1;
    std::vector<std::vector<std::uint32_t>> depends(n);
    for (const GroundRule& rule : program.rules)
        for (const std::uint32_t head : rule.head)
            for (const Lit l : rule.body)
                if (l > 0) depends[head].push_back(static_cast<std::uint32_t>(l));
    enum : std::uint8_t { White, Grey, Black };
    std::vector<std::uint8_t> colour(n, White);
    std::vector<std::pair<std::uint32_t, std::size_t>> stack;
    for (std::uint32_t start = 0; start < n; ++start) {
        if (colour[start] != White) continue;
        colour[start] = Grey;
        stack.push_back({start, 0});
        while (!stack.empty()) {
            auto& [atom, next] = stack.back();
            if (next < depends[atom].size()) {
                const std::uint32_t child = depends[atom][next++];
                if (colour[child] == Grey) return true;
                if (colour[child] == White) {
                    colour[child] = Grey;
                    stack.push_back({child, 0});
                }
            } else {
                colour[atom] = Black;
                stack.pop_back();
            }
        }
    }
    return false;
}

// Atoms whose rules can be left out: atoms that no integrity constraint and no choice rule
// depends on, through rule bodies. When such atoms depend on each other without a cycle, every
// assignment of the others extends to exactly one assignment of them, so their rules add
// nothing to the models' sum (their literals carry no leaves: leaves belong to choices).
std::vector<bool> unneeded_atoms(const GroundProgram& program) {
    const std::size_t n = static_cast<std::size_t>(program.max_atom) + 1;
    std::vector<std::vector<std::uint32_t>> depends(n);
    std::vector<bool> needed(n, false);
    std::vector<std::uint32_t> stack;
    const auto need = [&](std::uint32_t atom) {
        if (!needed[atom]) {
            needed[atom] = true;
            stack.push_back(atom);
        }
    };
    for (const GroundRule& rule : program.rules) {
        for (const std::uint32_t head : rule.head)
            for (const Lit l : rule.body)
                depends[head].push_back(static_cast<std::uint32_t>(std::abs(l)));
        if (rule.head.empty() || rule.choice) {
            for (const std::uint32_t head : rule.head) need(head);
            for (const Lit l : rule.body) need(static_cast<std::uint32_t>(std::abs(l)));
        }
    }
    while (!stack.empty()) {
        const std::uint32_t atom = stack.back();
        stack.pop_back();
        for (const std::uint32_t d : depends[atom]) need(d);
    }
    // Any cycle among the unneeded atoms (through negation too) keeps them all.
    enum : std::uint8_t { White, Grey, Black };
    std::vector<std::uint8_t> colour(n, White);
    std::vector<std::pair<std::uint32_t, std::size_t>> walk;
    for (std::uint32_t start = 1; start < n; ++start) {
        if (needed[start] || colour[start] != White) continue;
        colour[start] = Grey;
        walk.push_back({start, 0});
        while (!walk.empty()) {
            auto& [atom, next] = walk.back();
            if (next < depends[atom].size()) {
                const std::uint32_t child = depends[atom][next++];
                if (needed[child]) continue;
                if (colour[child] == Grey) return std::vector<bool>(n, false);
                if (colour[child] == White) {
                    colour[child] = Grey;
                    walk.push_back({child, 0});
                }
            } else {
                colour[atom] = Black;
                walk.pop_back();
            }
        }
    }
    std::vector<bool> unneeded(n, false);
    for (std::uint32_t atom = 1; atom < n; ++atom) unneeded[atom] = !needed[atom];
    return unneeded;
}

}  // namespace

Completion complete(const GroundProgram& program) {
    if (program.unsupported)
        return {std::nullopt, "the ground program holds " + *program.unsupported};
    for (const GroundRule& rule : program.rules)
        if (!rule.choice && rule.head.size() > 1)
            return {std::nullopt, "the ground program holds a disjunctive rule"};
    if (has_positive_loop(program)) return {std::nullopt, "the ground program has a positive loop"};

    const std::vector<bool> unneeded = unneeded_atoms(program);
    Builder builder(program.max_atom);
    for (const ShownAtom& shown : program.shown)
        if (shown.atom != 0 && !unneeded[shown.atom]) builder.use(shown.atom);
    std::vector<std::vector<Lit>> support(static_cast<std::size_t>(program.max_atom) + 1);
    for (const GroundRule& rule : program.rules) {
        if (rule.head.size() == 1 && unneeded[rule.head[0]]) continue;
        for (const std::uint32_t head : rule.head) builder.use(head);
        for (const Lit l : rule.body) builder.use(static_cast<std::uint32_t>(std::abs(l)));
        Lit body;
        if (rule.lower_bound) {
            const std::optional<Lit> weighted = weight_body(rule, builder);
            if (!weighted)
                return {std::nullopt, "the ground program holds a weight body too large to unroll"};
            body = *weighted;
        } else {
            body = builder.conjunction(rule.body);
        }
        if (rule.head.empty()) {
            if (!rule.choice) builder.add_clause({-body});
            continue;
        }
        for (const std::uint32_t head : rule.head) {
            support[head].push_back(body);
            if (!rule.choice) builder.add_clause({-body, static_cast<Lit>(head)});
        }
    }
    // An atom holds only when one of its rules' bodies holds.
    // (An atom number the program never names is no atom of it.)
    for (std::uint32_t atom = 1; atom <= program.max_atom; ++atom) {
        if (!builder.is_used(atom)) continue;
        std::vector<Lit> clause = std::move(support[atom]);
        clause.push_back(-static_cast<Lit>(atom));
        builder.add_clause(std::move(clause));
    }
    return {std::move(builder).finish(), {}};
}

}  // namespace kelvo
