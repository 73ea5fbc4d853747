#pragma once
// A clock that tests move by hand.

#include "platform/platform.h"

#include <chrono>

struct FakeClock : platform::Clock {
    std::chrono::system_clock::time_point utc{};
    std::chrono::steady_clock::time_point monotonic{std::chrono::hours(1000)};

    std::chrono::system_clock::time_point utc_now() override { return utc; }
    std::chrono::steady_clock::time_point monotonic_now() override { return monotonic; }
    template <class Duration> void advance(Duration d) { monotonic += d; }
};

// Installs a fake clock for the lifetime of a test and restores the real one afterwards.
struct ScopedFakeClock {
    FakeClock clock;
    ScopedFakeClock() { platform::set_clock(&clock); }
    ~ScopedFakeClock() { platform::set_clock(nullptr); }
};
