#include <doctest/doctest.h>

#include <limits>
#include <vector>

#include "kelvo/circuit/clustering.hpp"

using namespace kelvo;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

using Sizes = std::vector<std::size_t>;

}  // namespace

TEST_CASE("binning and partitioning") {
    struct Case {
        std::vector<double> frequencies, bins;
        Sizes bins_out, levels_out;
    };
    const std::vector<double> edges = {1, 2, 3};
    const Case cases[] = {
        {{0.5, 2.5, 10.0, 2.7}, edges, {0, 2, 3, 2}, {2, 1, 0, 1}},
        // A frequency equal to an edge belongs to that edge's bin.
        {{2.0, 1.0, 3.0}, edges, {1, 0, 2}, {1, 2, 0}},
        // Without edges everything falls into bin 0 (the largest finite double).
        {{0.0, 5.0, 1e300}, {}, {0, 0, 0}, {0, 0, 0}},
        {{std::numeric_limits<double>::max(), -kInf}, edges, {3, 0}, {0, 1}},
        // NaN and +inf reach no edge and get no entry; the rest keep their order.
        {{kNaN, 2.5, kInf, 0.1}, edges, {2, 0}, {0, 1}},
        {{kNaN, kInf}, edges, {}, {}},
        {{}, edges, {}, {}},
        // Only bins that occur count as levels.
        {{0.1, 100.0}, {1, 2, 3, 4, 5}, {0, 5}, {1, 0}},
        // Edges from a negative bin size descend: still the first edge not below f.
        {{-1.5, 0.0, -5.0}, {-1, -2, -3}, {0, 3, 0}, {1, 0, 1}},
    };
    for (const auto& c : cases) {
        CAPTURE(c.frequencies);
        CAPTURE(c.bins);
        CHECK(binning(c.frequencies, c.bins) == c.bins_out);
        CHECK(partitioning(c.frequencies, c.bins) == c.levels_out);
    }
}
