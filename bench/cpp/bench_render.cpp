// Time to produce the DOT text of a large circuit.
//
// The circuit is a layered DAG: `nodes` nodes, each with 4 rows of 3 leaf columns over 1000
// named leaves; every node above the first layer of 100 also reads two nodes of the layer
// below through edges. A full update runs first, so every edge carries a real value.
//
//   bench_render [nodes] [repetitions]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kelvo/circuit/render.hpp"

using namespace kelvo;
using Clock = std::chrono::steady_clock;

int main(int argc, char** argv) {
    const std::size_t nodes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 10000;
    const int reps = argc > 2 ? std::atoi(argv[2]) : 5;
    const std::size_t leaves = 1000, layer = 100;

    ReactiveCircuit<LogProb> c(1);
    for (std::size_t i = 0; i < leaves; ++i) c.push_leaf({0.5}, "leaf_" + std::to_string(i), 0.0);
    std::vector<std::uint32_t> ids;
    for (std::size_t n = 0; n < nodes; ++n) {
        SumProduct rows;
        for (std::uint32_t r = 0; r < 4; ++r)
            rows.push_back({static_cast<std::uint32_t>((n * 7 + r) % leaves),
                            static_cast<std::uint32_t>((n * 13 + r + 1) % leaves),
                            static_cast<std::uint32_t>((n * 31 + r + 2) % leaves)});
        const std::string token = "/target/" + std::to_string(n);
        c.add_sum_product(rows, token);
        const std::uint32_t id = c.targets.at(token);
        if (n >= layer) {
            c.connect(id, ids[n - layer], 0);
            c.connect(id, ids[n - layer + (n % 7) % layer], 1);
        }
        ids.push_back(id);
    }
    c.update_dependencies();
    c.full_update();

    std::vector<double> ms;
    std::size_t bytes = 0;
    for (int i = 0; i < reps; ++i) {
        const auto t0 = Clock::now();
        const std::string text = to_dot_text(c);
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        bytes = text.size();
    }
    std::sort(ms.begin(), ms.end());
    std::printf(
        "nodes %zu, edges %zu: DOT text %zu bytes; median %.2f ms, min %.2f ms, max %.2f ms\n",
        c.structure.node_count(), c.structure.edge_count(), bytes, ms[ms.size() / 2], ms.front(),
        ms.back());
    return 0;
}
