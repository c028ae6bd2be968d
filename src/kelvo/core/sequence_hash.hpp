#pragma once
// SequenceHash: a hash of a sequence of 32-bit integers (clause lists, rows of node inputs),
// for the hash tables that recognise a formula or a node seen before.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kelvo {

struct SequenceHash {
    template <class T>
    std::size_t operator()(const std::vector<T>& values) const {
        static_assert(sizeof(T) == sizeof(std::uint32_t), "SequenceHash hashes 32-bit values");
        std::uint64_t h = 0x9E3779B97F4A7C15ull ^ values.size();
        for (const T v : values) {
            h ^= static_cast<std::uint32_t>(v);
            h *= 0xBF58476D1CE4E5B9ull;
            h ^= h >> 31;
        }
        return static_cast<std::size_t>(h);
    }
};

}  // namespace kelvo
