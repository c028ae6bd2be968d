#pragma once
// interruptible(monitor, work): runs work() on a thread of its own while the calling thread
// waits with the interpreter lock released, taking the lock every 50 ms to run pending signal
// handlers. When a handler raises (Ctrl-C raises KeyboardInterrupt), the monitor asks the work
// to stop at its next checkpoint, the thread is joined and the Python error propagates; the
// work's own error, if any, is rethrown on the calling thread otherwise. The work thread has a
// large stack: compiling a formula recurses as deep as the formula is long.
#include <pthread.h>
#include <pybind11/pybind11.h>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <utility>

#include "kelvo/core/errors.hpp"
#include "kelvo/language/compile_monitor.hpp"
#include "kelvo/python/nogil.hpp"

namespace kelvo::py_api {

namespace detail {

inline constexpr std::size_t kWorkStackBytes = std::size_t{512} << 20;
inline constexpr auto kSignalPoll = std::chrono::milliseconds(50);

template <class R, class F>
struct InterruptibleJob {
    F work;
    CompileMonitor& monitor;
    std::optional<R> result;
    std::exception_ptr error;
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;

    static void* run(void* self) {
        auto& job = *static_cast<InterruptibleJob*>(self);
        try {
            MonitorScope scope(job.monitor);
            job.result.emplace(job.work());
        } catch (...) {
            job.error = std::current_exception();
        }
        {
            std::lock_guard lock(job.mutex);
            job.done = true;
        }
        job.finished.notify_all();
        return nullptr;
    }

    // True when the work finished within one poll interval.
    bool wait_a_little() {
        std::unique_lock lock(mutex);
        return finished.wait_for(lock, kSignalPoll, [&] { return done; });
    }
};

}  // namespace detail

// Call with the interpreter lock held; returns with it held.
template <class F>
auto interruptible(CompileMonitor& monitor, F work) -> std::invoke_result_t<F&> {
    using R = std::invoke_result_t<F&>;
    detail::InterruptibleJob<R, F> job{std::move(work), monitor, {}, {}, {}, {}, false};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, detail::kWorkStackBytes);
    pthread_t thread;
    const int started =
        pthread_create(&thread, &attributes, &detail::InterruptibleJob<R, F>::run, &job);
    pthread_attr_destroy(&attributes);
    if (started != 0)
        fail("could not start the compile thread (error " + std::to_string(started) + ")");
    const auto join = [&] { without_gil([&] { pthread_join(thread, nullptr); }); };
    while (!without_gil([&] { return job.wait_a_little(); })) {
        if (PyErr_CheckSignals() != 0) {
            monitor.stop_requested.store(true);
            join();
            throw pybind11::error_already_set();
        }
    }
    join();
    if (job.error) std::rethrow_exception(job.error);
    return std::move(*job.result);
}

}  // namespace kelvo::py_api
