#include "kelvo/language/factorize.hpp"

#include <algorithm>
#include <cstdlib>
#include <numeric>
#include <optional>
#include <unordered_map>

#include "kelvo/circuit/graph.hpp"
#include "kelvo/core/errors.hpp"
#include "kelvo/core/sequence_hash.hpp"

namespace kelvo {

namespace {

using Lit = std::int32_t;
using Clause = std::vector<Lit>;
using Formula = std::vector<Clause>;
// A product of inputs; nothing stands for a formula without models.
using Product = std::vector<DagInput>;
using Result = std::optional<Product>;

// A product longer than this becomes a node of one row, so that the rows reading it stay short.
constexpr std::size_t kInlineProduct = 8;
// How many components are compiled between two progress reports.
constexpr std::size_t kProgressEvery = 1024;

std::uint32_t var_of(Lit l) { return static_cast<std::uint32_t>(std::abs(l)); }

// Union-find over local variable numbers.
struct Partition {
    std::vector<std::uint32_t> parent;
    explicit Partition(std::size_t n) : parent(n) { std::iota(parent.begin(), parent.end(), 0u); }
    std::uint32_t find(std::uint32_t x) {
        while (parent[x] != x) x = parent[x] = parent[parent[x]];
        return x;
    }
    void join(std::uint32_t a, std::uint32_t b) { parent[find(a)] = find(b); }
};

// Of a part of a formula split at a clause C: the models where C's literals in the part hold
// somewhere, nowhere, and all models of the part.
struct Split {
    Result some, none, all;
};

class Compiler {
public:
    Compiler(const Cnf& cnf, const LiteralLeaves& leaves, const FactorizeProgress& progress)
        : cnf_(cnf),
          leaves_(leaves),
          progress_(progress),
          value_(cnf.variables + 1, 0),
          local_(cnf.variables + 1, kNoIndex),
          free_node_(cnf.variables + 1, kNoIndex) {}

    // The decision order. Atoms come first (the body variables are fixed by them), in the
    // order of a breadth-first walk over atoms that share a short clause, started from the
    // most connected one; an atom all of whose neighbours are placed is placed at once. So
    // neighbours are decided close together, and an atom private to one rule body (a cause)
    // right after the atoms it meets there: the residual formulas along a branch then differ
    // only near the variables just decided, and their components repeat in the cache.
    void order_decisions() {
        constexpr std::size_t kShortClause = 8;
        const std::size_t n = cnf_.variables + std::size_t{1};
        const auto is_atom = [&](std::uint32_t v) { return v <= cnf_.atoms; };
        std::vector<std::vector<std::uint32_t>> neighbours(n);
        for (const Clause& c : cnf_.clauses) {
            if (c.size() > kShortClause) continue;
            for (const Lit a : c)
                for (const Lit b : c)
                    if (var_of(a) != var_of(b) && is_atom(var_of(a)) == is_atom(var_of(b)))
                        neighbours[var_of(a)].push_back(var_of(b));
        }
        for (auto& list : neighbours) {
            std::sort(list.begin(), list.end());
            list.erase(std::unique(list.begin(), list.end()), list.end());
        }
        std::vector<std::uint32_t> seeds(n - 1);
        std::iota(seeds.begin(), seeds.end(), 1u);
        std::stable_sort(seeds.begin(), seeds.end(), [&](std::uint32_t a, std::uint32_t b) {
            return std::pair(!is_atom(a), neighbours[b].size()) <
                   std::pair(!is_atom(b), neighbours[a].size());
        });
        rank_.assign(n, 0);
        std::vector<std::uint32_t> unplaced(n);
        for (std::size_t v = 0; v < n; ++v)
            unplaced[v] = static_cast<std::uint32_t>(neighbours[v].size());
        std::vector<bool> queued(n, false);
        std::uint32_t next = 0;
        std::vector<std::uint32_t> queue, ready;
        const auto place = [&](std::uint32_t first) {
            ready.assign(1, first);
            while (!ready.empty()) {
                const std::uint32_t v = ready.back();
                ready.pop_back();
                if (rank_[v] != 0) continue;
                rank_[v] = ++next;
                queued[v] = true;
                queue.push_back(v);
                for (const std::uint32_t w : neighbours[v])
                    if (--unplaced[w] == 0 && rank_[w] == 0) ready.push_back(w);
            }
        };
        for (const std::uint32_t seed : seeds) {
            if (rank_[seed] != 0) continue;
            queue.clear();
            place(seed);
            for (std::size_t q = 0; q < queue.size(); ++q)
                for (const std::uint32_t w : neighbours[queue[q]])
                    if (rank_[w] == 0) place(w);
        }
    }

    SumProductDag run() {
        order_decisions();
        Result root = compile(cnf_.clauses);
        if (root) {
            std::vector<bool> mentioned(cnf_.variables + 1, false);
            for (const Clause& c : cnf_.clauses)
                for (const Lit l : c) mentioned[var_of(l)] = true;
            for (std::uint32_t v = 1; v <= cnf_.variables; ++v)
                if (cnf_.used[v] && !mentioned[v]) root->push_back(free_variable(v));
            for (const std::uint32_t leaf : leaves_.always) root->push_back({true, leaf});
            root = shorten(std::move(*root));
        }
        // A product of one node is that node; the nodes after it are not below it.
        if (root && root->size() == 1 && !root->front().leaf) return prune(root->front().index);
        std::vector<DagRow> rows;
        if (root) rows.push_back(std::move(*root));
        return prune(node(std::move(rows)).index);
    }

private:
    // The variables of `f` in order of first appearance; local_ numbers each by its position.
    std::vector<std::uint32_t> number_variables(const Formula& f) {
        std::vector<std::uint32_t> vars;
        for (const Clause& c : f)
            for (const Lit l : c)
                if (local_[var_of(l)] == kNoIndex) {
                    local_[var_of(l)] = static_cast<std::uint32_t>(vars.size());
                    vars.push_back(var_of(l));
                }
        return vars;
    }

    // Propagates the unit clauses of `f`, then multiplies the leaves of the implied literals,
    // the sums of the variables left unconstrained and the compiled components of the rest.
    Result compile(const Formula& f) {
        std::vector<std::uint32_t> vars = number_variables(f);
        const auto slot = [&](Lit l) {
            return 2 * static_cast<std::size_t>(local_[var_of(l)]) + (l < 0 ? 1 : 0);
        };
        std::vector<std::vector<std::uint32_t>> occurs(2 * vars.size());
        std::vector<std::uint32_t> open(f.size());
        std::vector<bool> satisfied(f.size(), false);
        std::vector<Lit> queue, implied;
        for (std::uint32_t c = 0; c < f.size(); ++c) {
            open[c] = static_cast<std::uint32_t>(f[c].size());
            if (f[c].empty()) return release(vars, implied), std::nullopt;
            if (f[c].size() == 1) queue.push_back(f[c][0]);
            for (const Lit l : f[c]) occurs[slot(l)].push_back(c);
        }
        for (std::size_t q = 0; q < queue.size(); ++q) {
            const Lit l = queue[q];
            const std::int8_t sign = l > 0 ? 1 : -1;
            std::int8_t& value = value_[var_of(l)];
            if (value == sign) continue;
            if (value == -sign) return release(vars, implied), std::nullopt;
            value = sign;
            implied.push_back(l);
            for (const std::uint32_t c : occurs[slot(l)]) satisfied[c] = true;
            for (const std::uint32_t c : occurs[slot(-l)]) {
                if (satisfied[c]) continue;
                if (--open[c] == 0) return release(vars, implied), std::nullopt;
                if (open[c] == 1)
                    for (const Lit other : f[c])
                        if (value_[var_of(other)] == 0) {
                            queue.push_back(other);
                            break;
                        }
            }
        }
        Product product;
        for (const Lit l : implied) append_leaves(product, l);
        Formula rest;
        for (std::uint32_t c = 0; c < f.size(); ++c) {
            if (satisfied[c]) continue;
            Clause clause;
            for (const Lit l : f[c])
                if (value_[var_of(l)] == 0) clause.push_back(l);
            rest.push_back(std::move(clause));
        }
        // Components of the rest over local variable numbers.
        Partition parts(vars.size());
        std::vector<bool> in_rest(vars.size(), false);
        for (const Clause& c : rest)
            for (const Lit l : c) {
                in_rest[local_[var_of(l)]] = true;
                parts.join(local_[var_of(l)], local_[var_of(c[0])]);
            }
        for (std::size_t i = 0; i < vars.size(); ++i)
            if (!in_rest[i] && value_[vars[i]] == 0) product.push_back(free_variable(vars[i]));
        std::vector<std::uint32_t> component_of(vars.size(), kNoIndex);
        std::vector<Formula> components;
        for (Clause& c : rest) {
            const std::uint32_t root = parts.find(local_[var_of(c[0])]);
            if (component_of[root] == kNoIndex) {
                component_of[root] = static_cast<std::uint32_t>(components.size());
                components.emplace_back();
            }
            components[component_of[root]].push_back(std::move(c));
        }
        release(vars, implied);
        for (Formula& component : components) {
            Result r = compile_component(std::move(component));
            if (!r) return std::nullopt;
            product.insert(product.end(), r->begin(), r->end());
        }
        return shorten(std::move(product));
    }

    // Clears the scratch state of one `compile` call.
    void release(const std::vector<std::uint32_t>& vars, const std::vector<Lit>& implied) {
        for (const std::uint32_t v : vars) local_[v] = kNoIndex;
        for (const Lit l : implied) value_[var_of(l)] = 0;
    }

    // A connected formula without unit clauses.
    Result compile_component(Formula f) {
        std::sort(f.begin(), f.end());
        std::vector<Lit> key;
        for (const Clause& c : f) {
            key.insert(key.end(), c.begin(), c.end());
            key.push_back(0);
        }
        if (const auto hit = cache_.find(key); hit != cache_.end()) return hit->second;
        if (progress_ && ++compiled_ % kProgressEvery == 0) progress_(dag_.nodes.size());
        std::optional<Result> split = split_at_longest_clause(f);
        Result r = split ? std::move(*split) : decide(f);
        cache_.emplace(std::move(key), r);
        return r;
    }

    // Shannon expansion on the variable of `f` that comes first in the decision order.
    Result decide(const Formula& f) {
        std::uint32_t best = 0;
        for (const Clause& c : f)
            for (const Lit l : c)
                if (best == 0 || rank_[var_of(l)] < rank_[best]) best = var_of(l);
        Formula branch = f;
        branch.push_back({static_cast<Lit>(best)});
        Result positive = compile(branch);
        branch.back() = {-static_cast<Lit>(best)};
        Result negative = compile(branch);
        return sum(std::move(positive), std::move(negative));
    }

    // When removing the longest clause C leaves parts of which two or more hold literals of C:
    // with S_j the models of part j where C's literals in it hold somewhere, N_j where they
    // hold nowhere and A_j all of them, the formula is the product of the parts without C's
    // literals and of S over all parts with them, built as a balanced tree from
    // S(L + R) = S_L A_R + N_L S_R, N(L + R) = N_L N_R, A(L + R) = A_L A_R.
    std::optional<Result> split_at_longest_clause(const Formula& f) {
        std::size_t longest = 0;
        for (std::size_t c = 1; c < f.size(); ++c)
            if (f[c].size() > f[longest].size()) longest = c;
        const Clause& cut = f[longest];
        if (cut.size() < 2) return std::nullopt;
        std::vector<std::uint32_t> vars = number_variables(f);
        Partition parts(vars.size());
        for (std::size_t c = 0; c < f.size(); ++c)
            if (c != longest)
                for (const Lit l : f[c]) parts.join(local_[var_of(l)], local_[var_of(f[c][0])]);
        // Parts in order of their first literal in C, then the other parts.
        std::vector<std::uint32_t> part_of(vars.size(), kNoIndex);
        std::vector<Clause> cut_parts;
        for (const Lit l : cut) {
            const std::uint32_t root = parts.find(local_[var_of(l)]);
            if (part_of[root] == kNoIndex) {
                part_of[root] = static_cast<std::uint32_t>(cut_parts.size());
                cut_parts.emplace_back();
            }
            cut_parts[part_of[root]].push_back(l);
        }
        const std::size_t holding = cut_parts.size();
        if (holding < 2) {
            for (const std::uint32_t v : vars) local_[v] = kNoIndex;
            return std::nullopt;
        }
        std::vector<Formula> formulas(holding);
        for (std::size_t c = 0; c < f.size(); ++c) {
            if (c == longest) continue;
            const std::uint32_t root = parts.find(local_[var_of(f[c][0])]);
            if (part_of[root] == kNoIndex) {
                part_of[root] = static_cast<std::uint32_t>(formulas.size());
                formulas.emplace_back();
            }
            formulas[part_of[root]].push_back(f[c]);
        }
        for (const std::uint32_t v : vars) local_[v] = kNoIndex;

        Product product;
        for (std::size_t p = holding; p < formulas.size(); ++p) {
            Result r = compile_component(std::move(formulas[p]));
            if (!r) return Result{};
            product.insert(product.end(), r->begin(), r->end());
        }
        std::vector<Split> pieces;
        pieces.reserve(holding);
        for (std::size_t p = 0; p < holding; ++p) {
            Formula some = formulas[p];
            some.push_back(cut_parts[p]);
            Formula none = std::move(formulas[p]);
            for (const Lit l : cut_parts[p]) none.push_back({-l});
            Split piece;
            piece.some = compile(some);
            piece.none = compile(none);
            piece.all = sum(piece.some, piece.none);
            pieces.push_back(std::move(piece));
        }
        Result some = combine(pieces, 0, holding).some;
        if (!some) return Result{};
        product.insert(product.end(), some->begin(), some->end());
        return Result{shorten(std::move(product))};
    }

    Split combine(const std::vector<Split>& pieces, std::size_t lo, std::size_t hi) {
        if (hi - lo == 1) return pieces[lo];
        const std::size_t mid = lo + (hi - lo) / 2;
        const Split left = combine(pieces, lo, mid);
        const Split right = combine(pieces, mid, hi);
        Split out;
        out.some = sum(times(left.some, right.all), times(left.none, right.some));
        out.none = shorten_result(times(left.none, right.none));
        out.all = shorten_result(times(left.all, right.all));
        return out;
    }

    static Result times(const Result& a, const Result& b) {
        if (!a || !b) return std::nullopt;
        Product p = *a;
        p.insert(p.end(), b->begin(), b->end());
        return p;
    }

    // The sum of two products over disjoint sets of models.
    Result sum(Result a, Result b) {
        if (!a) return shorten_result(std::move(b));
        if (!b) return shorten_result(std::move(a));
        return Product{node({std::move(*a), std::move(*b)})};
    }

    Result shorten_result(Result r) {
        if (r) r = shorten(std::move(*r));
        return r;
    }

    // A long product as a balanced tree of one-row nodes of at most kInlineProduct inputs.
    Product shorten(Product p) {
        while (p.size() > kInlineProduct) {
            Product grouped;
            for (std::size_t i = 0; i < p.size(); i += kInlineProduct) {
                const auto first = p.begin() + static_cast<std::ptrdiff_t>(i);
                const auto last =
                    p.begin() + static_cast<std::ptrdiff_t>(std::min(p.size(), i + kInlineProduct));
                if (last - first == 1)
                    grouped.push_back(*first);
                else
                    grouped.push_back(node({DagRow(first, last)}));
            }
            p = std::move(grouped);
        }
        return p;
    }

    void append_leaves(Product& p, Lit l) {
        const auto& leaves = l > 0 ? leaves_.when_true[var_of(l)] : leaves_.when_false[var_of(l)];
        for (const std::uint32_t leaf : leaves) p.push_back({true, leaf});
    }

    // The sum of a variable's two literals, one node per variable.
    DagInput free_variable(std::uint32_t v) {
        if (free_node_[v] == kNoIndex) {
            Product yes, no;
            append_leaves(yes, static_cast<Lit>(v));
            append_leaves(no, -static_cast<Lit>(v));
            free_node_[v] = node({std::move(yes), std::move(no)}).index;
        }
        return {false, free_node_[v]};
    }

    DagInput node(std::vector<DagRow> rows) {
        dag_.nodes.push_back(std::move(rows));
        return {false, static_cast<std::uint32_t>(dag_.nodes.size() - 1)};
    }

    // Keeps the nodes `root` reaches, renumbered in their order (so the root comes last).
    SumProductDag prune(std::uint32_t root) {
        const std::size_t n = root + std::size_t{1};
        std::vector<bool> reached(n, false);
        reached[root] = true;
        for (std::size_t k = n; k-- > 0;)
            if (reached[k])
                for (const DagRow& row : dag_.nodes[k])
                    for (const DagInput& in : row)
                        if (!in.leaf) reached[in.index] = true;
        std::vector<std::uint32_t> renumber(n, kNoIndex);
        SumProductDag out;
        for (std::size_t k = 0; k < n; ++k) {
            if (!reached[k]) continue;
            renumber[k] = static_cast<std::uint32_t>(out.nodes.size());
            for (DagRow& row : dag_.nodes[k])
                for (DagInput& in : row)
                    if (!in.leaf) in.index = renumber[in.index];
            out.nodes.push_back(std::move(dag_.nodes[k]));
        }
        return out;
    }

    const Cnf& cnf_;
    const LiteralLeaves& leaves_;
    const FactorizeProgress& progress_;
    SumProductDag dag_;
    std::unordered_map<std::vector<Lit>, Result, SequenceHash> cache_;
    std::size_t compiled_ = 0;
    std::vector<std::uint32_t> rank_;  // per variable: its place in the decision order
    // Scratch state of one `compile` call; cleared before it recurses.
    std::vector<std::int8_t> value_;
    std::vector<std::uint32_t> local_;
    std::vector<std::uint32_t> free_node_;
};

}  // namespace

SumProductDag factorize(const Cnf& cnf, const LiteralLeaves& leaves,
                        const FactorizeProgress& progress) {
    if (leaves.when_true.size() != cnf.variables + 1 ||
        leaves.when_false.size() != cnf.variables + 1)
        fail("factorize: leaves for " + std::to_string(leaves.when_true.size()) +
             " variables, formula has " + std::to_string(cnf.variables));
    return Compiler(cnf, leaves, progress).run();
}

double count_models(const SumProductDag& dag) {
    std::vector<double> count(dag.nodes.size(), 0.0);
    for (std::size_t n = 0; n < dag.nodes.size(); ++n)
        for (const DagRow& row : dag.nodes[n]) {
            double product = 1.0;
            for (const DagInput& input : row)
                if (!input.leaf) product *= count[input.index];
            count[n] += product;
        }
    return count.empty() ? 0.0 : count.back();
}

}  // namespace kelvo
