#pragma once
// Vector: a shared, reference-counted array of 64-bit floats. Copies share the buffer;
// writing through mut() first copies the buffer when anyone else still holds it. The count,
// the length and the values live in one heap block, so a value costs one allocation and its
// values are one load away from the Vector.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <initializer_list>
#include <new>
#include <span>
#include <utility>
#include <vector>

namespace kelvo {

class Vector {
public:
    Vector() = default;
    explicit Vector(std::size_t n, double fill = 0.0) : block_(n ? Block::make(n) : nullptr) {
        if (n) std::fill(block_->values(), block_->values() + n, fill);
    }
    Vector(const std::vector<double>& values)  // NOLINT: implicit by design
        : Vector(copy_of(values.data(), values.size())) {}
    Vector(std::initializer_list<double> values) : Vector(copy_of(values.begin(), values.size())) {}
    // A new buffer holding the n values at `values`.
    static Vector copy_of(const double* values, std::size_t n) {
        Vector v;
        if (n) {
            v.block_ = Block::make(n);
            std::copy(values, values + n, v.block_->values());
        }
        return v;
    }

    Vector(const Vector& o) noexcept : block_(o.block_) {
        if (block_) block_->refs.fetch_add(1, std::memory_order_relaxed);
    }
    Vector(Vector&& o) noexcept : block_(std::exchange(o.block_, nullptr)) {}
    Vector& operator=(const Vector& o) noexcept {
        Vector(o).swap(*this);
        return *this;
    }
    Vector& operator=(Vector&& o) noexcept {
        Vector(std::move(o)).swap(*this);
        return *this;
    }
    ~Vector() { release(); }
    void swap(Vector& o) noexcept { std::swap(block_, o.block_); }

    std::size_t size() const { return block_ ? block_->size : 0; }
    bool empty() const { return size() == 0; }
    const double* data() const { return block_ ? block_->values() : nullptr; }
    double operator[](std::size_t i) const { return block_->values()[i]; }
    std::span<const double> span() const { return {data(), size()}; }
    std::vector<double> to_std() const { return {begin(), end()}; }
    const double* begin() const { return data(); }
    const double* end() const { return data() + size(); }

    // Mutable access; copies the buffer first if it is shared.
    double* mut() {
        if (!block_) return nullptr;
        if (block_->refs.load(std::memory_order_acquire) > 1) copy_of(data(), size()).swap(*this);
        return block_->values();
    }
    bool same_buffer(const Vector& o) const { return block_ == o.block_; }

    friend bool operator==(const Vector& a, const Vector& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }

private:
    struct Block {
        std::atomic<std::size_t> refs;
        std::size_t size;
        double* values() { return reinterpret_cast<double*>(this + 1); }

        static Block* make(std::size_t n) {
            if (n > (static_cast<std::size_t>(-1) - sizeof(Block)) / sizeof(double))
                throw std::bad_array_new_length();
            void* raw = ::operator new(sizeof(Block) + n * sizeof(double));
            return new (raw) Block{{1}, n};
        }
    };
    static_assert(sizeof(Block) % alignof(double) == 0);

    void release() noexcept {
        if (block_ && block_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            block_->~Block();
            ::operator delete(block_);
        }
        block_ = nullptr;
    }

    Block* block_ = nullptr;
};

}  // namespace kelvo
