// Cadence of position messages at a connected client of the headless program with
// the default "Send_Time" 100 ms and "Cycle_Time" 10 ms and a still simulated box:
// the intervals between arriving 24-byte messages, median and 99th percentile.
//
// Run: build-bench/bin/cadence [messages=300]

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "../engine_idle/headless_process.h"

int main(int argc, char** argv) {
    const int messages = argc > 1 ? std::atoi(argv[1]) : 300;
    const int port = bench::free_port();
    // A still simulated box: without a box no position goes out.
    bench::HeadlessProcess process(std::string(NEBRULO_BIN_DIR) + "/nebrulo",
                                   "[connect]\r\nTCP_Port = " + std::to_string(port) + "\r\n",
                                   {"--simulate=usb"});
    if (!process.wait_for("Telescope server listening")) {
        std::printf("did not start\n%s\n", process.output().c_str());
        return 1;
    }
    const int fd = child_process::connect_loopback(port);
    if (fd < 0) return 1;

    std::vector<std::chrono::steady_clock::time_point> arrivals;
    size_t pending = 0; // bytes of the message under way
    while (static_cast<int>(arrivals.size()) < messages + 1) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0) {
            std::printf("no message for 5 s\n");
            return 1;
        }
        uint8_t buffer[24];
        const ssize_t n = ::recv(fd, buffer, 24 - pending, 0);
        if (n <= 0) return 1;
        pending += static_cast<size_t>(n);
        if (pending == 24) {
            arrivals.push_back(std::chrono::steady_clock::now());
            pending = 0;
        }
    }
    ::close(fd);
    std::vector<double> intervals;
    for (size_t i = 1; i < arrivals.size(); ++i)
        intervals.push_back(std::chrono::duration<double, std::milli>(arrivals[i] - arrivals[i - 1]).count());
    std::sort(intervals.begin(), intervals.end());
    auto at = [&](double q) {
        return intervals[static_cast<size_t>(q * static_cast<double>(intervals.size() - 1))];
    };
    std::printf(
        "Send_Time 100 ms, Cycle_Time 10 ms, %zu intervals: median %.2f ms, p99 %.2f ms, min %.2f ms, "
        "max %.2f ms\n",
        intervals.size(), at(0.5), at(0.99), intervals.front(), intervals.back());
    return 0;
}
