#pragma once
// Replaces the global operator new / delete of the benchmark program that includes this header
// (include it in exactly one translation unit) with versions that count heap allocations, so a
// benchmark can show that a steady-state loop allocates nothing.
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace bench_alloc {
inline std::atomic<std::size_t> allocations{0};
inline std::size_t count() { return allocations.load(std::memory_order_relaxed); }
}  // namespace bench_alloc

void* operator new(std::size_t size) {
    bench_alloc::allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, std::align_val_t align) {
    bench_alloc::allocations.fetch_add(1, std::memory_order_relaxed);
    const std::size_t a = static_cast<std::size_t>(align);
    if (void* p = std::aligned_alloc(a, (size + a - 1) / a * a)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t align) { return operator new(size, align); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
