#include <doctest/doctest.h>

#include <string>

#include "kelvo/core/locked.hpp"

using namespace kelvo;

TEST_CASE("a failure under the lock marks it failed; rejected input does not") {
    Locked<int> value(1);
    CHECK_THROWS_AS(value.with([](int&) { reject("bad input"); }), RejectedInput);
    CHECK_THROWS_AS(value.with([](int&) { runtime_error("usage"); }), UsageError);
    CHECK_FALSE(value.failed());
    CHECK(value.with([](int& v) { return ++v; }) == 2);

    CHECK_THROWS_AS(value.with([](int& v) {
        v = 99;  // half-done work stays, and the lock is marked failed
        fail("broken invariant");
    }),
                    InternalError);
    CHECK(value.failed());
    // Every later call reports the first failure, not its own.
    const std::string expected = std::string(kFailedLockMessage) + "broken invariant";
    CHECK_THROWS_WITH_AS(value.with([](int& v) { return v; }), expected.c_str(), InternalError);
    CHECK_THROWS_WITH_AS(value.with([](int& v) { return v; }), expected.c_str(), InternalError);
}
