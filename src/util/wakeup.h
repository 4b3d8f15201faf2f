#pragma once

#include <condition_variable>
#include <mutex>

namespace util {

/// Changes what threads wait for on `changed` under `mutex`, then wakes them: the change is seen by a waiter
/// that checks it under the lock, and none sleeps through it.
template <typename Change>
void ChangeAndWake(std::mutex& mutex, std::condition_variable& changed, const Change& change)
{
    {
        const std::lock_guard lock(mutex);
        change();
    }
    changed.notify_all();
}

} // namespace util
