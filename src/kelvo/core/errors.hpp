#pragma once
// Failure kinds of the native core. The Python layer maps each kind to one exception class.
#include <stdexcept>
#include <string>

namespace kelvo {

// Anything that is not a usage error: broken invariants, indices out of range, solver failures.
// Raised to Python as the module's BaseException-derived internal-failure class.
struct InternalError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Input that was checked and rejected before anything changed. It is an internal failure to
// Python, but it never marks a lock as failed, because the guarded state is untouched.
struct RejectedInput : InternalError {
    using InternalError::InternalError;
};

// Usage errors with a message of their own; each maps to one standard Python exception.
enum class UsageKind { Runtime, Value, Type, OS, Overflow, Memory };

struct UsageError : std::runtime_error {
    UsageKind kind;
    UsageError(UsageKind k, const std::string& msg) : std::runtime_error(msg), kind(k) {}
};

[[noreturn]] inline void fail(const std::string& msg) { throw InternalError(msg); }
[[noreturn]] inline void reject(const std::string& msg) { throw RejectedInput(msg); }
[[noreturn]] inline void runtime_error(const std::string& msg) {
    throw UsageError(UsageKind::Runtime, msg);
}
[[noreturn]] inline void value_error(const std::string& msg) {
    throw UsageError(UsageKind::Value, msg);
}

inline void check(bool ok, const char* what) {
    if (!ok) throw InternalError(std::string("internal check failed: ") + what);
}

}  // namespace kelvo
