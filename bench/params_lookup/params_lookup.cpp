// Parameter reads as the control loop makes them (by name, in another case than the table,
// from the 33-entry default table), alone and while another thread changes values
// often; and a full save plus load of the configuration file. Goal: a read costs under 1 us
// at the 99th percentile, alone and with a writer changing values every millisecond, so the
// dozen reads of a 10 ms control cycle stay far below 1 % of it. A writer that never pauses
// is measured too, for the record. Exits with 1 when the goal is missed.

#include "config/params.h"
#include "config/system_init.h"
#include "platform/platform.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;

struct Figures {
    double mean_ns, p50_ns, p99_ns, max_ns;
};

// Reads in batches of 100 (one clock reading per batch, so the clock's own cost stays small).
Figures measure_reads(long reads) {
    const char* const names[] = {"CYCLE_TIME",    "send_time", "equatorial", "LONG",        "Lat",
                                 "RA_RESOLUTION", "enc_swap",  "RA_CAL",     "TCP_Clients", "Sun_Warn"};
    std::vector<double> batch_ns;
    batch_ns.reserve(static_cast<size_t>(reads / 100 + 1));
    long sink = 0;
    auto start = clock_type::now();
    for (long done = 0; done < reads; done += 100) {
        auto t0 = clock_type::now();
        for (int i = 0; i < 100; ++i) {
            const char* name = names[i % 10];
            switch (i % 3) {
            case 0:
                sink += Get_iparam(name);
                break;
            case 1:
                sink += Get_bparam(name) ? 1 : 0;
                break;
            default:
                sink += static_cast<long>(Get_param(name).size());
                break;
            }
        }
        batch_ns.push_back(std::chrono::duration<double, std::nano>(clock_type::now() - t0).count() / 100.0);
    }
    double total_ns = std::chrono::duration<double, std::nano>(clock_type::now() - start).count();
    if (sink == 42) std::puts(""); // keeps the reads from being optimised away
    std::sort(batch_ns.begin(), batch_ns.end());
    return {total_ns / static_cast<double>(reads), batch_ns[batch_ns.size() / 2],
            batch_ns[batch_ns.size() * 99 / 100], batch_ns.back()};
}

} // namespace

int main(int argc, char** argv) {
    long reads = argc > 1 ? std::atol(argv[1]) : 2000000;
    if (reads < 1000) reads = 1000;
    init_param();

    Figures alone = measure_reads(reads);

    // A writer as the user-interface thread is at its busiest (a change every millisecond,
    // far more often than any window changes a value), then one that never pauses (stress).
    auto with_writer = [&](std::chrono::microseconds pause, long& writes) {
        std::atomic<bool> stop{false};
        std::atomic<long> count{0};
        std::thread writer([&] {
            const std::string a = "/home/observer/sounds/alarm-a.wav",
                              b = "/home/observer/sounds/alarm-b.wav";
            for (long i = 0; !stop; ++i) {
                Set_param("Sun_Sound", i % 2 ? a : b, "Window");
                Set_param("RA_CAL", std::to_string(i), "-param");
                count += 2;
                if (pause.count() > 0) std::this_thread::sleep_for(pause);
            }
        });
        Figures figures = measure_reads(reads);
        stop = true;
        writer.join();
        writes = count;
        return figures;
    };
    long paced_writes = 0, stress_writes = 0;
    Figures paced = with_writer(std::chrono::microseconds(1000), paced_writes);
    Figures stress = with_writer(std::chrono::microseconds(0), stress_writes);

    // Full save and load of the default table in a temporary folder.
    std::string folder = (std::filesystem::temp_directory_path() / "nebrulo-bench-XXXXXX").string();
    if (!mkdtemp(folder.data())) return 2;
    const std::string path = folder + "/OrvantaPushTo.ini";
    std::string option = "-i" + path;
    const char* arguments[] = {"bench", option.c_str()};
    set_command_line(2, arguments);
    get_conf();
    const int rounds = 200;
    auto t0 = clock_type::now();
    for (int i = 0; i < rounds; ++i)
        save_param("");
    double save_us = std::chrono::duration<double, std::micro>(clock_type::now() - t0).count() / rounds;
    t0 = clock_type::now();
    for (int i = 0; i < rounds; ++i)
        load_param(path, "");
    double load_us = std::chrono::duration<double, std::micro>(clock_type::now() - t0).count() / rounds;
    std::filesystem::remove_all(folder);

    std::printf("reads: %ld per run, default table of %zu entries\n", reads, param_snapshot().size());
    std::printf("%-28s %10s %10s %10s %10s\n", "run", "mean ns", "p50 ns", "p99 ns", "max ns");
    std::printf("%-28s %10.1f %10.1f %10.1f %10.1f\n", "alone", alone.mean_ns, alone.p50_ns, alone.p99_ns,
                alone.max_ns);
    std::printf("%-28s %10.1f %10.1f %10.1f %10.1f\n", "writer every 1 ms", paced.mean_ns, paced.p50_ns,
                paced.p99_ns, paced.max_ns);
    std::printf("%-28s %10.1f %10.1f %10.1f %10.1f\n", "writer without pause", stress.mean_ns, stress.p50_ns,
                stress.p99_ns, stress.max_ns);
    std::printf("writes: %ld (every 1 ms), %ld (without pause)\n", paced_writes, stress_writes);
    std::printf("full save (temporary file, flush, rename): %.1f us; load: %.1f us\n", save_us, load_us);
    bool ok = alone.p99_ns < 1000.0 && paced.p99_ns < 1000.0;
    std::printf("goal (p99 of a read under 1 us, alone and with a writer every 1 ms): %s\n",
                ok ? "met" : "MISSED");
    return ok ? 0 : 1;
}
