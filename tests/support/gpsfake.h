#pragma once
// gpsd itself for the tests that read a GPS: gpsfake (Debian's gpsd-tools) replaying an NMEA log
// to a gpsd of its own on a free loopback port. Started, it is ready only once gpsd greets on
// 127.0.0.1 at that port: gpsd binds the port seconds after it was found free, and when another
// program has taken it on IPv4 in between, gpsd listens on IPv6 alone and a client of
// 127.0.0.1 would talk to that other program for ever; then another port is tried. Two gpsfake
// runs at the same time get in each other's way (the second one's gpsd ends at once): the tests
// that start one take turns. The process group (gpsfake and its gpsd) ends with the object.

#include "../integration/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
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

    Gpsfake() {
        turn_ = ::open("/tmp/nebrulo-gpsfake.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (turn_ >= 0) ::flock(turn_, LOCK_EX);
    }
    ~Gpsfake() {
        stop();
        if (turn_ >= 0) ::close(turn_);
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
        for (int attempt = 0; Clock::now() < give_up; ++attempt) {
            stop();
            port_ = attempt == 0 && first_port != 0 ? first_port : free_port();
            if (!spawn(nmea, cycle_seconds)) return false;
            if (wait_greeting(give_up)) return true;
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
        std::ostringstream cycle;
        cycle << cycle_seconds;
        child_.emplace();
        const std::string log = log_;
        return child_->start("/usr/bin/gpsfake", {"-q", "-c", cycle.str(), "-P", std::to_string(port_), nmea},
                             [log] {
                                 ::setpgid(0, 0); // its own group: gpsd ends with it
                                 const int fd = ::open(log.c_str(), O_WRONLY | O_TRUNC);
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

    // Until gpsd's greeting comes on 127.0.0.1:port_ (true), or this start has failed: gpsfake
    // ended, gpsd could not bind the IPv4 port, or something else answers there (false).
    bool wait_greeting(Clock::time_point give_up) {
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
                std::string greeting = probe.read_until('\n', std::chrono::seconds(10));
                if (greeting.rfind("{\"class\":\"VERSION\"", 0) == 0) return true;
                what_went_wrong_ = "not gpsd's greeting: \"" + greeting + "\"";
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        what_went_wrong_ = "no greeting in time: " + messages();
        return false;
    }

    int turn_ = -1;
    std::optional<child_process::ChildProcess> child_;
    int port_ = 0;
    std::string log_;
    std::string what_went_wrong_;
    std::string tried_;
};

} // namespace test_support
