/*
 * Keeps each thread's monitor in a thread-local pointer that MonitorScope sets and later restores,
 * so nested scopes give the outer monitor back on exit. Checkpoints read that pointer, throw
 * CompileStopped once a stop is requested, and print throttled progress when verbose.
 */
#include "kelvo/language/compile_monitor.hpp"

#include <cstdio>

namespace kelvo {

namespace {
thread_local CompileMonitor* installed = nullptr;
}

MonitorScope::MonitorScope(CompileMonitor& monitor) : previous_(installed) { installed = &monitor; }
MonitorScope::~MonitorScope() { installed = previous_; }

CompileMonitor* current_monitor() { return installed; }

void poll_stop() {
    if (installed != nullptr && installed->stop_requested.load(std::memory_order_relaxed))
        throw CompileStopped();
}

void compile_checkpoint(std::string_view what, std::size_t count) {
    CompileMonitor* monitor = installed;
    if (monitor == nullptr) return;
    if (monitor->stop_requested.load(std::memory_order_relaxed)) throw CompileStopped();
    if (!monitor->verbose) return;
    const auto now = std::chrono::steady_clock::now();
    // last_report starts when the monitor is built, so the first line comes a second after that,
    // not at the first checkpoint.
    if (now - monitor->last_report < std::chrono::seconds(1)) return;
    monitor->last_report = now;
    const std::string line = "  target " + monitor->target + ": " + std::to_string(count) + " " +
                             std::string(what) + " so far\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

}  // namespace kelvo
