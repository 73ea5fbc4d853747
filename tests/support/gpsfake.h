#pragma once
// gpsd itself for the tests that read a GPS: gpsfake (Debian's gpsd-tools) replaying an NMEA log
// to a gpsd of its own on a free loopback port. Started, it is ready only once gpsd greets on
// 127.0.0.1 at that port and has the device gpsfake feeds; a start that does not get there is
// ended and another one made on another port (see wait_ready for what goes wrong). The process
// group (gpsfake and its gpsd) ends with the object.

#include "../integration/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

namespace test_support {

class Gpsfake {
  public:
    using Clock = std::chrono::steady_clock;

    static bool available() { return ::access("/usr/bin/gpsfake", X_OK) == 0; }

    Gpsfake() = default;
    ~Gpsfake() {
        stop();
        if (!log_.empty()) ::unlink(log_.c_str());
    }
    Gpsfake(const Gpsfake&) = delete;
    Gpsfake& operator=(const Gpsfake&) = delete;

    // Replays `nmea` (sentences `cycle_seconds` apart) until the object goes; true once gpsd
    // greets on 127.0.0.1:port(), false when no start did so within `limit`. first_port, when
    // not 0, is the port tried first.
    bool start(const std::string& nmea, int first_port = 0, double cycle_seconds = 0.1,
               std::chrono::seconds limit = std::chrono::seconds(90)) {
        const auto give_up = Clock::now() + limit;
        for (int attempt = 0; attempt < 5 && Clock::now() < give_up; ++attempt) {
            stop();
            port_ = attempt == 0 && first_port != 0 ? first_port : free_port();
            if (!spawn(nmea, cycle_seconds)) return false;
            if (wait_ready(give_up)) return true;
            tried_ += "port " + std::to_string(port_) + ": " + what_went_wrong_ + "\n";
        }
        return false;
    }
    int port() const { return port_; }
    // What the starts that did not come up found, one line each.
    const std::string& tried() const { return tried_; }

    // Ends gpsfake and its gpsd (its process group); one that does not end within 5 s is killed.
    void stop() {
        if (!child_) return;
        const pid_t group = child_->pid();
        if (group > 0) ::kill(-group, SIGTERM);
        child_->stop(std::chrono::seconds(5));
        if (group > 0) ::kill(-group, SIGKILL); // its gpsd, should it outlive gpsfake
        child_.reset();
    }

  private:
    bool spawn(const std::string& nmea, double cycle_seconds) {
        if (log_.empty()) {
            std::string pattern = "/tmp/nebrulo-gpsfake-XXXXXX";
            const int fd = ::mkstemp(pattern.data());
            if (fd >= 0) ::close(fd);
            log_ = pattern;
        }
        std::ofstream(log_, std::ios::trunc); // nothing of the start before is read as this one's
        std::ostringstream cycle;
        cycle << cycle_seconds;
        child_.emplace();
        const std::string log = log_;
        return child_->start("/usr/bin/gpsfake", {"-q", "-c", cycle.str(), "-P", std::to_string(port_), nmea},
                             [log] {
                                 ::setpgid(0, 0); // its own group: gpsd ends with it
                                 const int fd = ::open(log.c_str(), O_WRONLY);
                                 if (fd >= 0) ::dup2(fd, 2);
                             });
    }

    // What gpsfake and its gpsd wrote on their error output so far.
    std::string messages() const {
        std::ifstream in(log_);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Until gpsd on 127.0.0.1:port_ greets and lists gpsfake's device (true), or this start has
    // failed (false): gpsfake ended; gpsd could not bind the IPv4 port (taken by another program
    // since it was found free: gpsd then listens on IPv6 alone) or something else answers there;
    // or gpsd has no device 15 s after its first greeting (gpsfake hands gpsd the device as soon
    // as gpsd's control socket exists, which on a busy machine may be before gpsd listens on it,
    // and then the device is lost without a word).
    bool wait_ready(Clock::time_point give_up) {
        std::optional<Clock::time_point> greeted;
        while (Clock::now() < give_up) {
            if (child_->finish(std::chrono::milliseconds(0)) >= 0) {
                what_went_wrong_ = "gpsfake ended: " + messages();
                return false;
            }
            if (messages().find("can't bind to IPv4 port") != std::string::npos) {
                what_went_wrong_ = "the port was taken: " + messages();
                return false;
            }
            child_process::LoopbackClient probe(port_, 1);
            if (probe.connected()) {
                const std::string greeting = probe.read_until('\n', std::chrono::seconds(10));
                if (greeting.rfind("{\"class\":\"VERSION\"", 0) != 0) {
                    what_went_wrong_ = "not gpsd's greeting: \"" + greeting + "\"";
                    return false;
                }
                if (!greeted) greeted = Clock::now();
                probe.send("?DEVICES;\n");
                const std::string devices = probe.read_until('\n', std::chrono::seconds(10));
                if (devices.find("\"path\":") != std::string::npos) return true;
                if (Clock::now() - *greeted > std::chrono::seconds(15)) {
                    what_went_wrong_ = "gpsd has no device: " + devices;
                    return false;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        what_went_wrong_ = "not ready in time: " + messages();
        return false;
    }

    std::optional<child_process::ChildProcess> child_;
    int port_ = 0;
    std::string log_;
    std::string what_went_wrong_;
    std::string tried_;
};

} // namespace test_support
