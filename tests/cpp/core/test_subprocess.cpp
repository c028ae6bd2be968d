/*
 * Runs real child processes through run_program and checks what comes back. Arguments reach the
 * program unchanged with no shell expansion, stdout and stderr are captured apart, and the exit
 * status or killing signal is recorded. Stdin reads as empty, and large output on both pipes
 * drains without deadlock. A missing program raises SpawnError carrying the errno, and an argument
 * holding a NUL byte is refused with UsageError.
 */
#include <doctest/doctest.h>

#include <cerrno>
#include <string>

#include "kelvo/core/subprocess.hpp"

using namespace kelvo;

TEST_CASE("child processes: arguments unchanged, output, error text and status captured") {
    // printf receives "$HOME;*" literally, so no shell sees the arguments.
    const ProcessResult echoed = run_program("printf", {"%s|", "a b", "$HOME;*", "\"q\""});
    CHECK(echoed.out == "a b|$HOME;*|\"q\"|");
    CHECK(echoed.err.empty());
    CHECK(echoed.succeeded());

    const ProcessResult failed = run_program("sh", {"-c", "echo err >&2; echo out; exit 3"});
    CHECK(failed.out == "out\n");
    CHECK(failed.err == "err\n");
    CHECK(failed.exit_status == 3);
    CHECK(failed.signal == 0);
    CHECK_FALSE(failed.succeeded());

    const ProcessResult killed = run_program("sh", {"-c", "kill -9 $$"});
    CHECK(killed.signal == 9);
    CHECK_FALSE(killed.succeeded());

    CHECK(run_program("sh", {"-c", "read x && echo got || echo eof"}).out ==
          "eof\n");  // stdin is empty
    // Both streams larger than a pipe buffer, written in turns: neither may block the other.
    const ProcessResult big = run_program(
        "sh",
        {"-c",
         "for i in 1 2 3 4; do head -c 100000 /dev/zero; head -c 100000 /dev/zero >&2; done"});
    CHECK(big.out.size() == 400000);
    CHECK(big.err.size() == 400000);

    try {
        run_program("kelvo-no-such-program", {});
        FAIL("expected a SpawnError");
    } catch (const SpawnError& e) {
        CHECK(e.kind == UsageKind::OS);
        CHECK(e.error == ENOENT);
    }
    // The three-byte string keeps its embedded NUL, which cannot be passed as a C argument.
    CHECK_THROWS_AS(run_program("printf", {std::string("a\0b", 3)}), UsageError);
}
