#pragma once
// without_gil(f): runs f() with the interpreter lock released and takes the lock back.
//
// Taking the lock back is where a thread meets interpreter shutdown: a daemon thread that
// returns from native code while the interpreter is finalizing is ended by CPython inside
// PyEval_RestoreThread (pthread_exit, which unwinds the stack by a forced unwind). Done from a
// destructor, as py::gil_scoped_release does, that unwind leaves a noexcept function and the
// process aborts ("terminate called without an active exception"). So:
//   - a thread other than the main thread that finds the interpreter finalizing does not take
//     the lock: it waits, holding none of our locks, until the process exits (there is no
//     Python left to return to, and unwinding would drop Python references without the lock);
//   - otherwise f's result or exception is caught first and the lock is taken back in plain
//     code with no exception in flight, so that if finalization began while the thread waited
//     for the lock, the unwind ends the thread cleanly; f's exception, if any, is rethrown
//     once the lock is held again.
#include <Python.h>

#include <pythread.h>

#include <chrono>
#include <exception>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

namespace kelvo::py_api {

namespace detail {

// The main thread's id (the thread that finalizes), read once with the interpreter lock held.
inline unsigned long main_thread_ident() {
    static const unsigned long ident = [] {
        PyObject* threading = PyImport_ImportModule("threading");
        PyObject* main =
            threading ? PyObject_CallMethod(threading, "main_thread", nullptr) : nullptr;
        PyObject* id = main ? PyObject_GetAttrString(main, "ident") : nullptr;
        const unsigned long value = id ? PyLong_AsUnsignedLong(id) : PyThread_get_thread_ident();
        Py_XDECREF(id);
        Py_XDECREF(main);
        Py_XDECREF(threading);
        if (PyErr_Occurred()) PyErr_Clear();
        return value;
    }();
    return ident;
}

inline void take_gil_back(PyThreadState* state, unsigned long main_ident) {
#if PY_VERSION_HEX >= 0x030D0000
    const bool finalizing = Py_IsFinalizing() != 0;
#else
    const bool finalizing = _Py_IsFinalizing() != 0;
#endif
    if (finalizing && PyThread_get_thread_ident() != main_ident)
        for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    PyEval_RestoreThread(state);
}

}  // namespace detail

// Call with the interpreter lock held; returns with it held.
template <class F>
auto without_gil(F&& f) -> std::invoke_result_t<F&> {
    using R = std::invoke_result_t<F&>;
    static_assert(!std::is_reference_v<R>, "without_gil returns values only");
    std::exception_ptr error;
    const unsigned long main_ident = detail::main_thread_ident();
    PyThreadState* state = PyEval_SaveThread();
    if constexpr (std::is_void_v<R>) {
        try {
            f();
        } catch (...) {
            error = std::current_exception();
        }
        detail::take_gil_back(state, main_ident);
        if (error) std::rethrow_exception(error);
    } else {
        std::optional<R> result;
        try {
            result.emplace(f());
        } catch (...) {
            error = std::current_exception();
        }
        detail::take_gil_back(state, main_ident);
        if (error) std::rethrow_exception(error);
        return std::move(*result);
    }
}

}  // namespace kelvo::py_api
