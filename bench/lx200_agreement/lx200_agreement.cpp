// Agreement of the two planetarium protocols: a Stellarium-protocol client and an LX200
// client of the same headless program, side by side. For each sample the LX200 client
// asks :GR#:GD# and the position compared with its answers is the last Stellarium
// message that arrived before the answers; the differences are given in LX200 units
// (seconds of time in right ascension, arcseconds or arcminutes in declination), for
// both precisions, at places all round the sky (the simulator's mount points there).
//
// Run: build-bench/bin/lx200_agreement [samples per place and precision = 100]

#include "../../tests/integration/child_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

int connect_to(int port) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int fd = child_process::connect_loopback(port);
        if (fd >= 0) return fd;
        std::this_thread::sleep_for(100ms);
    }
    return -1;
}

bool send_all(int fd, const std::string& text) {
    return ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

// Reads until `count` bytes `end` have come; "" on a time-out or a closed link.
std::string read_until(int fd, char end, int count = 1) {
    std::string got;
    const auto give_up = Clock::now() + 5s;
    while (count > 0 && Clock::now() < give_up) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        char c;
        if (::recv(fd, &c, 1, 0) != 1) return "";
        got += c;
        if (c == end) --count;
    }
    return count == 0 ? got : "";
}

// The Stellarium stream: the last whole 24-byte position message read so far.
struct StellariumStream {
    int fd = -1;
    std::string pending;
    std::optional<std::pair<double, double>> last; // RA hours, Dec degrees
    // Takes every byte that has come, without waiting.
    void drain() {
        char buffer[4096];
        while (true) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 0) <= 0) break;
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            pending.append(buffer, static_cast<std::size_t>(n));
        }
        while (pending.size() >= 24) {
            auto u = [&](std::size_t at, int bytes) {
                uint64_t v = 0;
                for (int i = bytes - 1; i >= 0; --i)
                    v = v << 8 | static_cast<uint8_t>(pending[at + static_cast<std::size_t>(i)]);
                return v;
            };
            const uint64_t length = u(0, 2);
            if (length < 4) std::exit(2);
            if (pending.size() < length) break;
            if (u(2, 2) == 0 && length >= 24) {
                const double ra = static_cast<double>(static_cast<uint32_t>(u(12, 4))) * 24.0 / 4294967296.0;
                const double dec =
                    static_cast<double>(static_cast<int32_t>(static_cast<uint32_t>(u(16, 4)))) * 90.0 /
                    1073741824.0;
                last = {ra, dec};
            }
            pending.erase(0, length);
        }
    }
};

// "HH:MM:SS#" / "HH:MM.T#" in hours; "sDD*MM'SS#" / "sDD*MM#" in degrees.
double lx200_hours(const std::string& text) {
    int h = 0, m = 0, s = 0, t = 0;
    if (std::sscanf(text.c_str(), "%d:%d:%d", &h, &m, &s) == 3 && text.find('.') == std::string::npos)
        return h + m / 60.0 + s / 3600.0;
    std::sscanf(text.c_str(), "%d:%d.%d", &h, &m, &t);
    return h + (m + t / 10.0) / 60.0;
}
double lx200_degrees(const std::string& text) {
    const double sign = text[0] == '-' ? -1 : 1;
    int d = 0, m = 0, s = 0;
    std::sscanf(text.c_str() + 1, "%d%*c%d'%d", &d, &m, &s);
    return sign * (d + m / 60.0 + s / 3600.0);
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    if (values.empty()) return NAN;
    const std::size_t at =
        std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size())));
    return values[at];
}

} // namespace

int main(int argc, char** argv) {
    const int samples = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
    ::signal(SIGPIPE, SIG_IGN);
    const std::string program_path = std::string(NEBRULO_BIN_DIR) + "/nebrulo";
    char pattern[] = "/tmp/nebrulo-agreement-XXXXXX";
    const fs::path home = ::mkdtemp(pattern);
    fs::create_directories(home / "config");
    std::vector<int> ports;
    while (ports.size() < 4) {
        const int port = child_process::free_port();
        if (std::find(ports.begin(), ports.end(), port) == ports.end()) ports.push_back(port);
    }
    std::ofstream(home / "config" / "OrvantaPushTo.ini")
        << "[connect]\r\nTCP_Port = " << ports[0] << "\r\nLX200_Port = " << ports[1]
        << "\r\nEncoder_Port = 0\r\n";
    child_process::ChildProcess program;
    const std::string home_text = home.string();
    if (!program.start(program_path,
                       {"--headless", "--simulate=usb", "--sim-control=" + std::to_string(ports[2]),
                        "-i" + home_text + "/config/"},
                       [home_text] {
                           ::setenv("HOME", home_text.c_str(), 1);
                           ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
                           // Its events are not read here: nothing may fill a pipe.
                           const int fd = ::open("/dev/null", O_WRONLY);
                           if (fd >= 0) {
                               ::dup2(fd, 1);
                               ::dup2(fd, 2);
                           }
                       })) {
        std::fprintf(stderr, "the program did not start\n");
        return 1;
    }
    const int control = connect_to(ports[2]);
    StellariumStream stream;
    stream.fd = connect_to(ports[0]);
    const int lx200 = connect_to(ports[1]);
    if (control < 0 || stream.fd < 0 || lx200 < 0) {
        std::fprintf(stderr, "cannot connect to the program\n");
        return 1;
    }

    struct Place {
        double az, alt;
    };
    const std::vector<Place> places = {{180, 45}, {0, 10},  {90, 30},  {270, 60},
                                       {45, 85},  {200, 5}, {315, 20}, {120, 70}};
    std::printf("%d samples per place and precision, %zu places; LX200 units: RA s (high) or 0.1 min "
                "(low) of time, Dec arcsec (high) or arcmin (low)\n",
                samples, places.size());
    std::printf("%-10s %12s %12s %12s %12s %12s\n", "precision", "RA p50", "RA p99", "RA max", "Dec p99",
                "Dec max");
    for (const bool high : {true, false}) {
        // Make the LX200 session's precision the wanted one.
        send_all(lx200, ":GR#");
        if ((read_until(lx200, '#').size() >= 9) != high) send_all(lx200, ":U#");
        const double ra_unit_hours = high ? 1.0 / 3600 : 0.1 / 60; // one unit of the answer
        const double dec_unit_degrees = high ? 1.0 / 3600 : 1.0 / 60;
        std::vector<double> ra_units, dec_units;
        for (const Place& place : places) {
            const std::string command =
                "point " + std::to_string(place.az) + " " + std::to_string(place.alt) + "\n";
            send_all(control, command);
            read_until(control, '\n');
            std::this_thread::sleep_for(400ms); // the box's report, then a few messages
            for (int i = 0; i < samples; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5 + std::rand() % 40));
                send_all(lx200, ":GR#:GD#");
                const std::string answers = read_until(lx200, '#', 2);
                stream.drain(); // every message that came before the answers
                if (answers.empty() || !stream.last) {
                    std::fprintf(stderr, "no answer\n");
                    return 1;
                }
                const std::size_t split = answers.find('#') + 1;
                double d_ra = lx200_hours(answers.substr(0, split)) - stream.last->first;
                d_ra -= 24 * std::round(d_ra / 24);
                ra_units.push_back(std::fabs(d_ra) / ra_unit_hours);
                dec_units.push_back(std::fabs(lx200_degrees(answers.substr(split)) - stream.last->second) /
                                    dec_unit_degrees);
            }
        }
        std::printf("%-10s %12.3f %12.3f %12.3f %12.3f %12.3f\n", high ? "high" : "low",
                    percentile(ra_units, 0.5), percentile(ra_units, 0.99), percentile(ra_units, 1.0),
                    percentile(dec_units, 0.99), percentile(dec_units, 1.0));
    }
    ::close(lx200);
    ::close(stream.fd);
    ::close(control);
    program.stop(10s);
    std::error_code ignored;
    fs::remove_all(home, ignored);
    return 0;
}
