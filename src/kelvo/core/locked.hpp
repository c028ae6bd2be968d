#pragma once
// Locked<T>: a value guarded by a mutex that carries a failed mark. A failure thrown while
// the lock is held marks it failed, and every later acquisition fails with the first
// failure's message, because the guarded value may be half-changed. RejectedInput and UsageError
// failures are thrown before anything changed and leave the mark alone.
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>

#include "kelvo/core/errors.hpp"

namespace kelvo {

inline constexpr const char* kFailedLockMessage =
    "unusable: an earlier call failed while changing it, so it may be half-changed. The first "
    "failure was: ";

template <class T>
class Locked {
public:
    template <class... Args>
    explicit Locked(Args&&... args) : value_(std::forward<Args>(args)...) {}

    // Runs f(value) under the lock. Throws InternalError when the lock is marked failed.
    template <class F>
    decltype(auto) with(F&& f) {
        std::lock_guard<std::mutex> guard(mutex_);
        if (failed_) throw InternalError(kFailedLockMessage + first_failure_);
        try {
            return std::forward<F>(f)(value_);
        } catch (const RejectedInput&) {
            throw;
        } catch (const UsageError&) {
            throw;  // usage errors are raised before anything is changed
        } catch (const std::exception& e) {
            failed_ = true;
            first_failure_ = e.what();
            throw;
        } catch (...) {
            failed_ = true;
            first_failure_ = "an unknown error";
            throw;
        }
    }

    bool failed() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return failed_;
    }

private:
    mutable std::mutex mutex_;
    bool failed_ = false;
    std::string first_failure_;
    T value_;
};

template <class T>
using Shared = std::shared_ptr<Locked<T>>;

}  // namespace kelvo
