#pragma once
// Holds every look at a place that reaches it until released: a mount that never answers. A
// test makes its probes or file looks call Hang() and releases them when it is done.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace zz_test {

class HungMount {
public:
    // Returns once released, or after `most` at the latest.
    void Hang(std::chrono::seconds most = std::chrono::hours(24)) {
        std::unique_lock guard(lock_);
        released_.wait_for(guard, most, [this] { return open_; });
    }
    void Release() {
        std::lock_guard guard(lock_);
        open_ = true;
        released_.notify_all();
    }

private:
    std::mutex lock_;
    std::condition_variable released_;
    bool open_ = false;
};

} // namespace zz_test
