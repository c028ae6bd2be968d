#pragma once
// Sorting leaves into levels by how often they change.
//
// binning puts each change frequency into the bin of the first edge that is not below it,
// with one extra edge, the largest finite double, after the given ones. partitioning turns
// the bins that occur into levels: the highest occurring bin is level 0, and each lower
// occurring bin is one level further down.
#include <cstddef>
#include <vector>

namespace kelvo {

// For each frequency f in order: the smallest j with edges[j] >= f, where edges = bins
// followed by 1.7976931348623157e308. A frequency no edge reaches (NaN, +inf) gets no entry,
// so the result can be shorter than `frequencies`.
std::vector<std::size_t> binning(const std::vector<double>& frequencies,
                                 const std::vector<double>& bins);

// One level per entry of binning(frequencies, bins): M - rank, where rank is the dense rank
// of the entry's bin among the bins that occur and M the largest rank.
std::vector<std::size_t> partitioning(const std::vector<double>& frequencies,
                                      const std::vector<double>& bins);

}  // namespace kelvo
