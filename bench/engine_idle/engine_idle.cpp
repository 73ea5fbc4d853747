// Idle cost of the headless program with no encoder box, an alt-azimuth mount and
// "Cycle_Time" 10 ms: CPU time of the whole process as a share of one core, and
// the wake-ups per second of the control loop thread (its context switches), for
// the program as built and for a build whose loop polls its timer every
// millisecond.
//
// Run: build-bench/bin/engine_idle [seconds=10]

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "headless_process.h"

namespace {

struct Sample {
    double cpu_seconds = 0;  // user + system time of the process
    long loop_switches = -1; // voluntary context switches of "control_lp": its sleeps
};

double process_cpu_seconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Fields after the command name in parentheses: state is field 3; utime 14, stime 15.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::stol(field);
        if (i == 15) stime = std::stol(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

long thread_switches(pid_t pid, const std::string& name) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(tasks.c_str());
    if (!dir) return -1;
    long result = -1;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        const std::string base = tasks + "/" + entry->d_name;
        std::string comm;
        std::getline(std::ifstream(base + "/comm") >> std::ws, comm);
        if (comm != name) continue;
        std::ifstream status(base + "/status");
        long total = 0;
        for (std::string line; std::getline(status, line);)
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
                total += std::stol(line.substr(line.find(':') + 1));
        result = total;
    }
    closedir(dir);
    return result;
}

Sample sample(pid_t pid) {
    return {process_cpu_seconds(pid), thread_switches(pid, "control_lp")};
}

void measure(const char* label, const std::string& program, int seconds) {
    const int port = bench::free_port();
    const std::string config = "[connect]\r\nTCP_Port = " + std::to_string(port) +
                               "\r\n[-param]\r\nEquatorial = No\r\nCycle_Time = 10\r\n";
    bench::HeadlessProcess process(program, config);
    if (!process.wait_for("Telescope server listening")) {
        std::printf("%-28s did not start\n%s\n", label, process.output().c_str());
        return;
    }
    std::this_thread::sleep_for(std::chrono::seconds(1)); // start-up work is over
    const Sample before = sample(process.pid());
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const Sample after = sample(process.pid());
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%-28s CPU %6.2f %% of one core   loop wake-ups %7.1f per second\n", label,
                100.0 * (after.cpu_seconds - before.cpu_seconds) / elapsed,
                static_cast<double>(after.loop_switches - before.loop_switches) / elapsed);
}

} // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
    std::printf("headless, no box, alt-azimuth, Cycle_Time 10 ms, %d s each\n", seconds);
    measure("sleeps to the deadline", std::string(NEBRULO_BIN_DIR) + "/nebrulo", seconds);
    measure("polls every millisecond", std::string(NEBRULO_BIN_DIR) + "/nebrulo_poll1ms", seconds);
    return 0;
}
