#pragma once
// What a long compile obeys and tells while it runs: a request to stop, polled at checkpoints,
// and, when verbose, its progress per target at most once a second. A monitor is installed for
// the compiling thread; without one, checkpoints do nothing.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kelvo {

// Thrown from a checkpoint after a stop was requested.
struct CompileStopped : std::runtime_error {
    CompileStopped() : std::runtime_error("compile stopped") {}
};

struct CompileMonitor {
    std::atomic<bool> stop_requested{false};
    bool verbose = false;
    std::string target;  // the target being compiled, for progress lines
    std::chrono::steady_clock::time_point last_report = std::chrono::steady_clock::now();
};

// Installs `monitor` for the current thread while the scope lives.
class MonitorScope {
public:
    explicit MonitorScope(CompileMonitor& monitor);
    ~MonitorScope();
    MonitorScope(const MonitorScope&) = delete;
    MonitorScope& operator=(const MonitorScope&) = delete;

private:
    CompileMonitor* previous_;
};

// The current thread's monitor, or nullptr.
CompileMonitor* current_monitor();

// Throws CompileStopped when a stop was requested.
void poll_stop();

// Throws CompileStopped when a stop was requested; when verbose, prints how many `what` (e.g.
// "models") of the current target there are so far, at most once a second.
void compile_checkpoint(std::string_view what, std::size_t count);

}  // namespace kelvo
