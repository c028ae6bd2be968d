#include "kelvo/language/solver_errors.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "kelvo/core/errors.hpp"
#include "kelvo/language/asp.hpp"

namespace kelvo {

namespace {

// The lines of the solver's messages; a message may hold several, notes among them.
std::vector<std::string> message_lines(const std::vector<std::string>& messages) {
    std::vector<std::string> lines;
    for (const std::string& text : messages)
        for (std::size_t start = 0; start <= text.size();) {
            const std::size_t end = std::min(text.find('\n', start), text.size());
            lines.push_back(text.substr(start, end - start));
            start = end + 1;
        }
    return lines;
}

void print_account(const SolverRejected& rejected) {
    const std::string text = "The solver's account: " + std::string(rejected.what()) + "\n";
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

}  // namespace

void report_rejected(const SolverRejected& rejected, const std::vector<std::size_t>& clause_of_line,
                     const std::vector<Clause>& clauses, bool verbose) {
    // The statements named, in order, each with what the solver says about it (once each: a
    // statement may become several lines of the generated program).
    std::vector<std::pair<std::size_t, std::vector<std::string>>> named;
    bool syntax = false;
    for (const std::string& message : message_lines(rejected.messages)) {
        // A message about the generated program starts with `<block>:LINE:COLUMN`; the lines
        // after it quote the generated program and stay out.
        const std::string prefix = "<block>:";
        if (message.compare(0, prefix.size(), prefix) != 0) continue;
        const std::size_t line = std::strtoul(message.c_str() + prefix.size(), nullptr, 10);
        if (line == 0 || line > clause_of_line.size() || clause_of_line[line - 1] == kNoClause)
            continue;
        const std::size_t k = clause_of_line[line - 1];
        const std::size_t colon = message.find(": ", prefix.size());
        std::string what = colon == std::string::npos ? message : message.substr(colon + 2);
        if (!what.empty() && what.back() == ':') {
            // "error: unsafe variables in:" introduced the generated rule, which stays out.
            what.pop_back();
            if (what.size() > 3 && what.compare(what.size() - 3, 3, " in") == 0)
                what.resize(what.size() - 3);
        }
        syntax = syntax || what.find("syntax error") != std::string::npos;
        auto statement = std::find_if(named.begin(), named.end(),
                                      [&](const auto& entry) { return entry.first == k; });
        if (statement == named.end()) statement = named.insert(named.end(), {k, {}});
        if (std::find(statement->second.begin(), statement->second.end(), what) ==
            statement->second.end())
            statement->second.push_back(std::move(what));
    }
    if (named.empty()) throw rejected;
    if (verbose) print_account(rejected);
    std::string statements;
    for (const auto& [k, whats] : named) {
        statements += "\nline " + std::to_string(clauses[k].line) + ": " + clauses[k].text;
        for (const std::string& what : whats) statements += "\n    " + what;
    }
    const std::string hint =
        syntax
            ? " (a comparison needs spaces around < and >, and every statement ends with '.')"
            : " (every variable of a rule must appear in an atom of its body that is not negated)";
    value_error("The solver cannot read " +
                std::string(named.size() == 1 ? "this statement" : "these statements") +
                " of the program" + hint + ":" + statements);
}

}  // namespace kelvo
