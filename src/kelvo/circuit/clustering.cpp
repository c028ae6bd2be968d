#include "kelvo/circuit/clustering.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kelvo {

std::vector<std::size_t> binning(const std::vector<double>& frequencies,
                                 const std::vector<double>& bins) {
    std::vector<double> edges = bins;
    edges.push_back(std::numeric_limits<double>::max());

    // Edges built from a positive bin size ascend, and then a binary search finds the same
    // first edge as a scan. Other edges (a negative or NaN bin size) are scanned in order.
    const bool ascending =
        std::none_of(edges.begin(), edges.end(), [](double e) { return std::isnan(e); }) &&
        std::is_sorted(edges.begin(), edges.end());

    std::vector<std::size_t> result;
    result.reserve(frequencies.size());
    for (double f : frequencies) {
        if (ascending) {
            if (std::isnan(f)) continue;  // lower_bound would place NaN in bin 0
            auto it = std::lower_bound(edges.begin(), edges.end(), f);
            if (it != edges.end()) result.push_back(static_cast<std::size_t>(it - edges.begin()));
        } else {
            for (std::size_t j = 0; j < edges.size(); ++j) {
                if (edges[j] >= f) {
                    result.push_back(j);
                    break;
                }
            }
        }
    }
    return result;
}

std::vector<std::size_t> partitioning(const std::vector<double>& frequencies,
                                      const std::vector<double>& bins) {
    const std::vector<std::size_t> b = binning(frequencies, bins);
    std::vector<std::size_t> occurring = b;
    std::sort(occurring.begin(), occurring.end());
    occurring.erase(std::unique(occurring.begin(), occurring.end()), occurring.end());
    if (occurring.empty()) return {};

    const std::size_t top = occurring.size() - 1;  // the largest rank
    std::vector<std::size_t> levels;
    levels.reserve(b.size());
    for (std::size_t bin : b) {
        const auto rank = static_cast<std::size_t>(
            std::lower_bound(occurring.begin(), occurring.end(), bin) - occurring.begin());
        levels.push_back(top - rank);
    }
    return levels;
}

}  // namespace kelvo
