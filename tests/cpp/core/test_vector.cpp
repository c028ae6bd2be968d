/*
 * Vector is a copy-on-write array of doubles. Copies share one buffer until mut() is called on a
 * shared copy, which first gives that copy a buffer of its own; a vector that owns its buffer
 * alone is written in place. The tests cover sharing, moves, self-assignment, the empty
 * constructions, and concurrent copying and detaching on four threads, where the original must
 * never appear changed.
 */
#include <doctest/doctest.h>

#include <thread>
#include <vector>

#include "kelvo/core/vector.hpp"

using kelvo::Vector;

TEST_CASE("a vector's copies share its values until one of them is written") {
    Vector a{1.0, 2.0, 3.0};
    Vector b = a;
    CHECK(b.same_buffer(a));
    const double* before = b.data();
    b.mut()[0] = 9.0;  // shared: b gets a buffer of its own first
    CHECK_FALSE(b.same_buffer(a));
    CHECK(a.to_std() == std::vector<double>{1.0, 2.0, 3.0});
    CHECK(b.to_std() == std::vector<double>{9.0, 2.0, 3.0});
    CHECK(a.data() == before);
    const double* own = b.data();
    b.mut()[1] = 8.0;  // held by b alone: written in place
    CHECK(b.data() == own);

    Vector moved = std::move(b);
    CHECK(moved.data() == own);
    CHECK(b.empty());  // NOLINT: a moved-from vector is empty
    a = moved;
    CHECK(a.same_buffer(moved));
    a = a;  // NOLINT: self-assignment keeps the buffer
    CHECK(a.to_std() == std::vector<double>{9.0, 8.0, 3.0});
}

TEST_CASE("empty vectors") {
    for (const Vector& v : {Vector(), Vector(0), Vector(std::vector<double>{}), Vector{}}) {
        CHECK(v.size() == 0);
        CHECK(v.begin() == v.end());
        CHECK(v.to_std().empty());
        CHECK(v == Vector());
    }
    Vector e;
    // An empty vector has no buffer, so mut() yields nullptr.
    CHECK(e.mut() == nullptr);
    CHECK(Vector(3, 0.5) == Vector{0.5, 0.5, 0.5});
    CHECK_FALSE(Vector{1.0} == Vector{1.0, 1.0});
}

TEST_CASE("copies taken and dropped on several threads keep the values they saw") {
    const Vector original(64, 1.0);
    std::vector<std::thread> threads;
    // One counter per thread, so no two threads write the same int.
    std::vector<int> wrong(4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int k = 0; k < 20000; ++k) {
                Vector mine = original;
                // Every third copy detaches by writing; the reads below check that the shared
                // original is unaffected.
                if (k % 3 == 0) mine.mut()[k % 64] = t;  // detaches: the original never changes
                for (std::size_t i = 0; i < 64; ++i)
                    if (original[i] != 1.0) ++wrong[t];
            }
        });
    for (auto& thread : threads) thread.join();
    for (int w : wrong) CHECK(w == 0);
    CHECK(Vector(original) == Vector(64, 1.0));
}
