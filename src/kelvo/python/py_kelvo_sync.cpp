// Methods of the Kelvo class about what its channels have received: waiting until the readers
// have applied every message sent so far, and listing the channels that got nothing yet.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kelvo/python/define.hpp"
#include "kelvo/python/py_kelvo.hpp"

namespace kelvo::py_api {

namespace {

using Clock = ReaderProgress::clock;

// The waiting thread takes the interpreter lock this often to run signal handlers (Ctrl-C).
constexpr auto kSignalPoll = std::chrono::milliseconds(50);
// A timeout at least this long never ends within the life of a process: no deadline.
constexpr double kNoDeadlineSeconds = 1e9;

constexpr const char* kSyncDoc =
    "Waits until the readers have applied every message sent to this program's channels\n"
    "before the call.\n"
    "\n"
    "After `sync()` returns, `update()` sees every value written before it (a message that a\n"
    "newer one replaced counts as applied, and so does one the reader dropped; see\n"
    "`get_dropped_messages`). Messages sent during the wait, by timed writers for instance, are\n"
    "not waited for. With nothing sent since the readers last caught up it returns at once.\n"
    "\n"
    "`timeout` is the longest wait in seconds, a finite number 0 or more; `None` waits as long\n"
    "as it takes. Raises `TimeoutError` when the readers have not caught up by then, and\n"
    "`ValueError` naming `timeout` for a negative or non-finite one. Ctrl-C interrupts the wait.";

constexpr const char* kMissingInputsDoc =
    "The channels no message was sent to yet, as a sorted list of names.\n"
    "\n"
    "Until its first message a channel's leaves keep their starting values: a Probability or\n"
    "Boolean source has its leaf at 0 and its complement at 1, a numeric source has its first\n"
    "interval at 1 (the others at 0), and a categorical source of n categories has each at 1/n.\n"
    "A query result that depends on a listed channel comes from those values, not from data.";

std::optional<Clock::time_point> deadline_after(py::handle timeout) {
    const std::optional<double> seconds = to_opt_f64(timeout, "timeout");
    if (!seconds) return std::nullopt;
    if (!std::isfinite(*seconds) || *seconds < 0)
        argument_value_error("timeout", "expected a finite number of seconds, 0 or more");
    if (*seconds >= kNoDeadlineSeconds) return std::nullopt;
    return Clock::now() +
           std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(*seconds));
}

// Waits for each reader to finish the messages counted in `targets`, without the interpreter
// lock and without the program lock, in slices that let signal handlers run in between.
void wait_for(const std::vector<std::pair<SharedProgress, std::uint64_t>>& targets,
              std::optional<Clock::time_point> deadline) {
    for (const auto& [progress, target] : targets) {
        for (;;) {
            const Clock::time_point slice_end =
                deadline ? std::min(*deadline, Clock::now() + kSignalPoll)
                         : Clock::now() + kSignalPoll;
            // The bindings are captured through references of their own: clang 14 (make tidy)
            // cannot capture structured bindings.
            const bool done = without_gil([&, &progress = progress, &target = target] {
                return progress->wait_through(target, slice_end);
            });
            if (done) break;
            if (PyErr_CheckSignals() != 0) throw py::error_already_set();
            if (deadline && Clock::now() >= *deadline) {
                PyErr_SetString(
                    PyExc_TimeoutError,
                    "the readers did not apply every message sent before sync() in time");
                throw py::error_already_set();
            }
        }
    }
}

}  // namespace

void add_kelvo_sync_methods(PyKelvoClass& cls) {
    def_method(
        cls, "sync",
        [](PyKelvo& self, Arg<"timeout", py::object, "None"> timeout) {
            const std::optional<Clock::time_point> deadline = deadline_after(*timeout);
            const auto targets = self.locked([](auto& p) { return p.manager.sent_so_far(); });
            wait_for(targets, deadline);
        },
        kSyncDoc);

    def_method(
        cls, "missing_inputs",
        [](PyKelvo& self) {
            return self.locked([](auto& p) { return p.manager.channels_never_sent(); });
        },
        kMissingInputsDoc);
}

}  // namespace kelvo::py_api
