#pragma once
// Locked<T>: a value guarded by a mutex that carries a failed (poisoned) mark. A failure
// thrown while the lock is held marks it failed, and every later acquisition fails, because
// the guarded value may be half-changed. RejectedInput and UsageError failures are thrown
// before anything changed and leave the mark alone.
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

#include "kelvo/circuit/errors.hpp"

namespace kelvo {

inline constexpr const char* kPoisonedMessage =
    "called `Result::unwrap()` on an `Err` value: PoisonError { .. }: an earlier call failed "
    "while holding this lock";

template <class T>
class Locked {
public:
    template <class... Args>
    explicit Locked(Args&&... args) : value_(std::forward<Args>(args)...) {}

    // Runs f(value) under the lock. Throws InternalError when the lock is marked failed.
    template <class F>
    decltype(auto) with(F&& f) {
        std::lock_guard<std::mutex> guard(mutex_);
        if (poisoned_) throw InternalError(kPoisonedMessage);
        try {
            return std::forward<F>(f)(value_);
        } catch (const RejectedInput&) {
            throw;
        } catch (const UsageError&) {
            throw;  // usage errors are raised before anything is changed
        } catch (...) {
            poisoned_ = true;
            throw;
        }
    }

    bool poisoned() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return poisoned_;
    }

private:
    mutable std::mutex mutex_;
    bool poisoned_ = false;
    T value_;
};

template <class T>
using Shared = std::shared_ptr<Locked<T>>;

}  // namespace kelvo
