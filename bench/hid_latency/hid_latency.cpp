// Latency of a USB position report: from the moment the box's report reaches the HID
// backend to the moment ReadPos on another thread returns the new angles. The path
// measured is the program's own: the THidDevice read thread picks the report up, hands
// it synchronously to the user-interface thread's event loop, where the data handler
// decodes it into the stored counts (as the device window does), and ReadPos applies
// resolution, exchange and calibration. The backend is the in-process test double, so
// the kernel's hidraw wake-up is not part of the figure.
//
// Two runs:
//   latency    one report at a time, gap_us apart; a reader thread spins on ReadPos
//              (a control loop with no cycle wait) and stamps when the angles change.
//              Median, 99th percentile and maximum of report -> ReadPos.
//   flood      reports injected back to back for one second: reports delivered per
//              second through the hand-off, and whether the last one arrived.
//
// Run: build-bench/bin/hid_latency [reports=5000] [gap_us=500]

#include "config/params.h"
#include "config/system_init.h"
#include "hardware/HidDevices.h"
#include "hardware/hal.h"
#include "hardware/hid_backend_fake.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr const char* BoxPath = "/dev/hidraw-bench";

THidData position_report(int32_t count1, int32_t count2) {
    return {USB_POSITION_REPORT,   0,
            uint8_t(count1 >> 16), uint8_t(count1 >> 8),
            uint8_t(count1),       uint8_t(count2 >> 16),
            uint8_t(count2 >> 8),  uint8_t(count2)};
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, static_cast<size_t>(std::ceil(p * values.size())) - 1);
    return values[index];
}

// The angles ReadPos gives for two counts, computed the same way (no link, USB box).
void expected_angles(int32_t count1, int32_t count2, double& ra, double& de) {
    const int32_t saved1 = Tel_RA, saved2 = Tel_Dec;
    Tel_RA = count1;
    Tel_Dec = count2;
    ReadPos(ra, de);
    Tel_RA = saved1;
    Tel_Dec = saved2;
}

} // namespace

int main(int argc, char** argv) {
    const int reports = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5000;
    const int gap_us = argc > 2 ? std::max(0, std::atoi(argv[2])) : 500;

    QCoreApplication app(argc, argv);
    init_param(); // the default resolutions, exchange and calibration
    hid::FakeBackend fake;
    hid::set_backend(&fake);
    hid::FakeBackend::Device box;
    box.info.path = BoxPath;
    box.info.vendor_id = 0x04d8;
    box.info.product_id = 0x003f;
    fake.plug(box);

    auto devices = std::make_unique<THidDevices>();
    devices->CheckHidDevices();
    auto device = std::make_unique<THidDevice>();
    device->SetHidDevices(devices.get());
    std::atomic<int> delivered{0};
    device->OnHidData = [&delivered](QObject*, uint8_t, const THidData& data) {
        HidData_decode(data);
        delivered.fetch_add(1, std::memory_order_relaxed);
    };
    device->Connect(1);
    USB_dev = 1;

    std::vector<double> latency_us;
    latency_us.reserve(static_cast<size_t>(reports));
    int wrong = 0;
    int missed = 0;
    double flood_rate = 0;
    bool flood_last_arrived = false;
    int flood_injected = 0;

    // The measuring thread plays the box and the control loop; the main thread runs the
    // user-interface event loop that the hand-off needs.
    std::thread bench([&] {
        fake.wait_until([](const hid::FakeBackend& f) { return f.waiting_readers(BoxPath) == 1; }, 5s);
        for (int i = 1; i <= reports; ++i) {
            const int32_t c1 = (i * 7) & 0xFFFFFF, c2 = (i * 13 + 5) & 0xFFFFFF;
            double want_ra = 0, want_de = 0;
            expected_angles(c1, c2, want_ra, want_de);
            const auto start = Clock::now();
            fake.inject(BoxPath, 0, position_report(c1, c2));
            double ra = 0, de = 0;
            bool seen = false;
            while (Clock::now() - start < 1s) {
                ReadPos(ra, de);
                if (ra == want_ra && de == want_de) {
                    seen = true;
                    break;
                }
            }
            const auto stop = Clock::now();
            if (!seen) {
                ++missed;
                continue;
            }
            if (Tel_RA != c1 || Tel_Dec != c2) ++wrong;
            latency_us.push_back(std::chrono::duration<double, std::micro>(stop - start).count());
            std::this_thread::sleep_for(std::chrono::microseconds(gap_us));
        }

        // Flood: back to back for one second, then one last report that must arrive.
        fake.wait_until([](const hid::FakeBackend& f) { return f.waiting_readers(BoxPath) == 1; }, 5s);
        const int32_t before = Tel_RA;
        const int delivered_before = delivered.load();
        const auto flood_start = Clock::now();
        int32_t n = 0;
        while (Clock::now() - flood_start < 1s) {
            n = (n + 1) & 0xFFFF;
            fake.inject(BoxPath, 0, position_report(n, n));
            ++flood_injected;
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - flood_start).count();
        flood_rate = (delivered.load() - delivered_before) / seconds;
        fake.wait_until([](const hid::FakeBackend& f) { return f.waiting_readers(BoxPath) == 1; }, 5s);
        fake.inject(BoxPath, 0, position_report(0xABCDEF, 0x123456));
        const auto last_start = Clock::now();
        while (Clock::now() - last_start < 1s && !(Tel_RA == 0xABCDEF && Tel_Dec == 0x123456))
            std::this_thread::sleep_for(100us);
        flood_last_arrived = Tel_RA == 0xABCDEF && Tel_Dec == 0x123456 && Tel_RA != before;
        QMetaObject::invokeMethod(
            &app, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    });
    app.exec();
    bench.join();
    device.reset();
    devices.reset();
    hid::set_backend(nullptr);

    std::printf("hid_latency: %d reports, %d us apart, in-process backend\n", reports, gap_us);
    std::printf("  report -> ReadPos: median %.1f us, p99 %.1f us, max %.1f us (%zu measured, %d missed, "
                "%d wrong counts)\n",
                percentile(latency_us, 0.5), percentile(latency_us, 0.99), percentile(latency_us, 1.0),
                latency_us.size(), missed, wrong);
    std::printf("  flood: %d injected in 1 s, %.0f reports/s delivered, last report %s\n", flood_injected,
                flood_rate, flood_last_arrived ? "arrived" : "LOST");
    const bool goal =
        !latency_us.empty() && percentile(latency_us, 0.5) < 1000.0 && missed == 0 && wrong == 0;
    std::printf("  goal (median < 1 ms, none missed): %s\n", goal ? "met" : "NOT met");
    return goal && flood_last_arrived ? 0 : 1;
}
