#pragma once
// Clocks a test installs with platform::set_clock and sets by hand, each with one of the two
// times standing and the other running:
//   - test_support::TStandingMonotonicClock: the time of day runs, the monotonic time stands at
//     `now` until the test moves it (waits and time-outs of the code under test);
//   - test_support::TFixedUtcClock: the time of day stands at `utc` until the test moves it
//     (sidereal time, places of date), the monotonic time runs, so that the event loop's timers
//     and the tests' waits keep their pace.
// (tests/astro/fake_clock.h holds a clock on which both stand.)

#include "platform/platform.h"

#include <chrono>

namespace test_support {

struct TStandingMonotonicClock : platform::Clock {
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
    std::chrono::system_clock::time_point utc_now() override { return std::chrono::system_clock::now(); }
    std::chrono::steady_clock::time_point monotonic_now() override { return now; }
};

struct TFixedUtcClock : platform::Clock {
    std::chrono::system_clock::time_point utc;
    explicit TFixedUtcClock(std::chrono::seconds since_1970) : utc(since_1970) {}
    std::chrono::system_clock::time_point utc_now() override { return utc; }
    std::chrono::steady_clock::time_point monotonic_now() override {
        return std::chrono::steady_clock::now();
    }
};

} // namespace test_support
