#pragma once
// without_gil(f): runs f() with the interpreter lock released and takes the lock back.
//
// Taking the lock back is where a thread meets interpreter shutdown: a daemon thread that
// returns from native code while the interpreter is finalizing is ended by CPython inside
// PyEval_RestoreThread (pthread_exit, which unwinds the stack by a forced unwind). Done from a
// destructor, as py::gil_scoped_release does, that unwind leaves a noexcept function and the
// process aborts ("terminate called without an active exception"). Here f's result or
// exception is caught first and the lock is taken back in plain code with no exception in
// flight, so the unwind ends the thread cleanly; f's exception, if any, is rethrown once the
// lock is held again.
#include <Python.h>

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace kelvo::py_api {

// Call with the interpreter lock held; returns with it held.
template <class F>
auto without_gil(F&& f) -> std::invoke_result_t<F&> {
    using R = std::invoke_result_t<F&>;
    static_assert(!std::is_reference_v<R>, "without_gil returns values only");
    std::exception_ptr error;
    PyThreadState* state = PyEval_SaveThread();
    if constexpr (std::is_void_v<R>) {
        try {
            f();
        } catch (...) {
            error = std::current_exception();
        }
        PyEval_RestoreThread(state);
        if (error) std::rethrow_exception(error);
    } else {
        std::optional<R> result;
        try {
            result.emplace(f());
        } catch (...) {
            error = std::current_exception();
        }
        PyEval_RestoreThread(state);
        if (error) std::rethrow_exception(error);
        return std::move(*result);
    }
}

}  // namespace kelvo::py_api
