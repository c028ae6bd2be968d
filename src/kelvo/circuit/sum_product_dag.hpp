#pragma once
// A target's value as a DAG of sum-product nodes, built outside the circuit and then added to
// it in one step. Each node is a list of rows; each row multiplies its inputs, leaves of the
// circuit or earlier nodes of the DAG; the last node is the target's.
#include <cstdint>
#include <vector>

namespace kelvo {

struct DagInput {
    bool leaf;            // a leaf of the circuit, or else a node of the same DAG
    std::uint32_t index;  // leaf index, or node index (smaller than the reading node's)
    friend bool operator==(const DagInput&, const DagInput&) = default;
};

using DagRow = std::vector<DagInput>;

struct SumProductDag {
    std::vector<std::vector<DagRow>> nodes;  // the last one is the root
};

}  // namespace kelvo
