// ReadPos over the Bluetooth link, the box simulator serving the other end of a
// socket pair. Three runs:
// 1. back to back: ReadPos called without pause for the given time (one request
//    "DRQ" and one read without waiting per call): calls per second, the time of
//    one call, and the share of calls that found a whole reply;
// 2. two threads at once (the control loop and the user-interface thread): the
//    same figures for both together;
// 3. control loop pace (a call every 10 ms): after the simulator's first axis is
//    turned, the calls until ReadPos returns the new angle.

#include "config/params.h"
#include "hardware/hal.h"
#include "hardware/simulator.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

using Clock = std::chrono::steady_clock;

namespace {

void add_params() {
    Param_Add("RA_resolution", "14", "-param", "", "bits");
    Param_Add("Dec_resolution", "14", "-param", "", "bits");
    Param_Add("RA_CAL", "0", "-param", "", "arc sec");
    Param_Add("DEC_CAL", "0", "-param", "", "arc sec");
    Param_Add("Enc_swap", "No", "-param", "Yes;No", "");
}

struct Run {
    long calls = 0;
    long fresh = 0; // calls whose angles changed to the simulator's new counts
    std::vector<double> call_us;
};

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[static_cast<size_t>(p * (values.size() - 1))];
}

// Calls ReadPos without pause for `seconds`; the simulator's first axis turns by
// one count before every call, so a call that took a whole reply of a recent
// request returns an angle it has not returned before.
Run back_to_back(hardware::TBoxSimulator& box, double seconds) {
    Run run;
    double last = -1;
    auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) {
        box.turn_axis(0, 1);
        double ra, de;
        auto t0 = Clock::now();
        ReadPos(ra, de);
        auto t1 = Clock::now();
        run.call_us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        ++run.calls;
        if (ra != last) ++run.fresh;
        last = ra;
    }
    return run;
}

void print(const char* name, const Run& run, double seconds) {
    std::printf(
        "%-22s %9.0f calls/s  call median %.1f us  p99 %.1f us  max %.1f us  new angle in %.1f %% of calls\n",
        name, run.calls / seconds, percentile(run.call_us, 0.5), percentile(run.call_us, 0.99),
        percentile(run.call_us, 1.0), 100.0 * run.fresh / std::max(1L, run.calls));
}

} // namespace

int main(int argc, char** argv) {
    double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
    if (seconds <= 0) seconds = 3.0;
    add_params();
    hardware::TBoxSimulator box;
    set_FreeGo2(TBtLink::from_fd(box.connect_stream()));
    hw_init_received = true; // the box has answered a configuration query

    Run alone = back_to_back(box, seconds);
    print("one thread", alone, seconds);

    Run first, second;
    std::thread other([&] { second = back_to_back(box, seconds); });
    first = back_to_back(box, seconds);
    other.join();
    Run both = first;
    both.calls += second.calls;
    both.fresh += second.fresh;
    both.call_us.insert(both.call_us.end(), second.call_us.begin(), second.call_us.end());
    print("two threads together", both, seconds);

    // Control loop pace.
    std::vector<double> lag_calls;
    for (int trial = 0; trial < 50; ++trial) {
        box.turn_axis(0, 37);
        double target = std::fmod(box.axis(0) * 1296000.0 / 16384, 1296000);
        int calls = 0;
        double ra = -1, de;
        while (std::fabs(ra - target) > 1e-6 && calls < 100) {
            ReadPos(ra, de);
            ++calls;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        lag_calls.push_back(calls);
    }
    std::printf(
        "10 ms pace             turned axis shows after median %.0f calls, max %.0f calls (of 50 turns)\n",
        percentile(lag_calls, 0.5), percentile(lag_calls, 1.0));
    std::printf("position requests served by the simulator: %d\n", box.position_requests());
    box.stop();
    reset_hal();
    return 0;
}
