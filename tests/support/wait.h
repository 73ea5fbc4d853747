#pragma once
// Waiting for what a test needs with a deadline, never for a fixed time:
// test_support::wait_until(done, limit, step) calls step (may be empty: running an event loop,
// say) and checks done every few milliseconds until done holds or the limit is up, and says
// whether it held.

#include <chrono>
#include <functional>
#include <thread>

namespace test_support {

inline bool wait_until(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(20),
                       const std::function<void()>& step = {}) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (step) step();
        if (done()) return true;
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

} // namespace test_support
