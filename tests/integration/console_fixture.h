#pragma once
// The whole program driven through its headless console, with the simulator's box as the
// telescope, for the whole-program tests: a home folder of the test's own with the configuration
// (the served ports on free loopback ports), the program started and stopped, commands sent and
// their events waited for with generous deadlines, and the simulated tube moved until the
// program has read the move.

#include "child_process.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <utility>

namespace console_test {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using LineClient = child_process::LoopbackClient;

inline const std::string BIN_DIR = NEBRULO_BIN_DIR;
inline const std::string PROGRAM = BIN_DIR + "/nebrulo";

// A number of a JSON event by its name; NAN when the event has none or null.
inline double field(const std::string& json, const std::string& name) {
    const std::regex pattern("\"" + name + "\":(-?[0-9.eE+-]+|null)");
    std::smatch m;
    if (!std::regex_search(json, m, pattern) || m[1] == "null") return NAN;
    return std::stod(m[1]);
}

// Starts the headless program at `path` with its console in JSON on `program`'s pipes, the
// simulated box `simulate` with its control port, the configuration in <home>/config/ and
// <home> as HOME (no other configuration or data folder of the environment leads elsewhere).
inline bool start_headless(child_process::ChildProcess& program, const std::string& path,
                           const std::string& simulate, int control_port, const fs::path& home) {
    const std::string home_text = home.string();
    return program.start(
        path,
        {"--headless", "--json", "--simulate=" + simulate, "--sim-control=" + std::to_string(control_port),
         "-i" + home_text + "/config/"},
        [home_text] {
            ::setenv("HOME", home_text.c_str(), 1);
            ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
            ::unsetenv("XDG_CONFIG_HOME");
            ::unsetenv("XDG_DATA_HOME");
            ::unsetenv("DaruRoZaro");
            ::unsetenv("RozoZuZav");
        },
        true);
}

class ConsoleFixture : public ::testing::Test {
  protected:
    // name: in the home folder's, /tmp/nebrulo-<name>-XXXXXX.
    explicit ConsoleFixture(std::string name) : name_(std::move(name)) {}

    void SetUp() override {
        if (::access(PROGRAM.c_str(), X_OK) != 0) GTEST_SKIP() << PROGRAM << " is not built";
        ::signal(SIGPIPE, SIG_IGN);
        std::string pattern = "/tmp/nebrulo-" + name_ + "-XXXXXX";
        home = ::mkdtemp(pattern.data());
        fs::create_directories(home / "config");
        stellarium_port = child_process::free_port();
        lx200_port = child_process::free_port();
        encoder_port = child_process::free_port();
        control_port = child_process::free_port();
    }
    void TearDown() override {
        if (program) program->stop(std::chrono::seconds(10));
        std::error_code ignored;
        if (!home.empty()) fs::remove_all(home, ignored);
    }

    // The configuration file: the served ports, then `extra` (more lines of the file).
    void write_config(const std::string& extra = "") {
        std::ofstream(home / "config" / "OrvantaPushTo.ini", std::ios::trunc)
            << "[connect]\r\nTCP_Port = " << stellarium_port << "\r\nLX200_Port = " << lx200_port
            << "\r\nEncoder_Port = " << encoder_port << "\r\n"
            << extra;
    }

    // Starts the program (again after a quit or a stop) on the configuration written, with the
    // simulated box `simulate`, and waits until the box is connected, a position has come and the
    // object lists, which load in the background, find a star.
    void start_program(const std::string& simulate = "usb") {
        program = std::make_unique<child_process::ChildProcess>();
        ASSERT_TRUE(start_headless(*program, program_path, simulate, control_port, home));
        ASSERT_TRUE(program->wait_for("{\"event\":\"box\",\"connected\":true,\"link\":\"" + simulate + "\""))
            << program->output();
        ASSERT_TRUE(program->wait_for("{\"event\":\"position\"")) << program->output();
        wait_for_objects();
    }
    // Until a search finds Vega (the object lists load in the background).
    void wait_for_objects() {
        const auto give_up = Clock::now() + std::chrono::seconds(60);
        while (Clock::now() < give_up &&
               command("search Vega", "{\"event\":\"matches\"").find("\"items\":[]") != std::string::npos)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }

    // The next event line that begins with `head` (after what was waited for before); "" when
    // none came in time.
    std::string next_event(const std::string& head, std::chrono::seconds limit = std::chrono::seconds(60)) {
        if (!program->wait_for(head, limit)) return "";
        const std::string rest = program->unmatched_output();
        return head + rest.substr(0, rest.find('\n'));
    }
    // Sends a command and returns the event it answers with.
    std::string command(const std::string& text, const std::string& head) {
        program->write_input(text + "\n");
        return next_event(head);
    }
    // The output up to the answer of a marker sent after `text`: everything the program wrote in
    // answer to `text`, and nothing older than it at the end.
    std::string answer_of(const std::string& text) {
        const std::string mark = "mark" + std::to_string(++marks_);
        program->write_input(text + "\n" + mark + "\n");
        const std::string head = "{\"event\":\"error\",\"command\":\"" + mark + "\"";
        if (!program->wait_for(head, std::chrono::seconds(60))) return "";
        const std::string& out = program->output();
        return out.substr(0, out.rfind(head));
    }
    // The last event line beginning with `head` in `text`.
    static std::string last_event(const std::string& text, const std::string& head) {
        const size_t at = text.rfind(head);
        if (at == std::string::npos) return "";
        return text.substr(at, text.find('\n', at) - at);
    }
    // The telescope's azimuth and altitude now (degrees), from the status command.
    std::pair<double, double> position_now() {
        const std::string p = last_event(answer_of("status"), "{\"event\":\"position\"");
        return {field(p, "az"), field(p, "alt")};
    }
    // Sends `command` to the simulator and waits until the program has read the counts the box
    // reports after it (see wait_followed); false when the simulator refused it or the counts
    // did not come in time.
    bool simulate_and_wait(LineClient& simulator, const std::string& command) {
        const std::string answer = simulator.ask(command);
        EXPECT_EQ(answer, "ok") << command;
        return answer == "ok" && wait_followed(simulator);
    }
    // Waits until the program has read the counts the simulated box reports now, however far it
    // lags behind on a busy machine: its Basic Encoder port, which answers from the snapshot its
    // position comes from, shows them (in whatever wiring and directions the setup learned). A
    // position read after this is of the tube's place now, not of the one before a move or a
    // mount change. False when the counts did not come in time.
    bool wait_followed(LineClient& simulator) {
        const std::pair<long, long> box = counts_in(simulator.ask("state"), "ok counts ");
        LineClient encoder(encoder_port);
        if (!encoder.send("H")) return false;
        const std::pair<long, long> steps = counts_in(encoder.read_until('\r', std::chrono::seconds(10)), "");
        const auto give_up = Clock::now() + std::chrono::seconds(60);
        while (Clock::now() < give_up) {
            if (!encoder.send("Q")) return false;
            const std::pair<long, long> read =
                counts_in(encoder.read_until('\r', std::chrono::seconds(10)), "");
            if (same_counts(read, box, steps)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ADD_FAILURE() << "the program did not read the box's counts " << box.first << " " << box.second;
        return false;
    }
    // Two numbers after `head` in `text` ("ok counts C1 C2 ..." of the simulator, "+01234\t-00567"
    // of the Basic Encoder port); -1 for a number that is not there.
    static std::pair<long, long> counts_in(const std::string& text, const std::string& head) {
        long first = -1, second = -1;
        if (text.rfind(head, 0) == 0) std::sscanf(text.c_str() + head.size(), "%ld %ld", &first, &second);
        return {first, second};
    }
    // Whether the program's counts are the box's, with the axes exchanged or either reversed as
    // the setup may have learned them (steps: each axis's counts per turn).
    static bool same_counts(std::pair<long, long> program_counts, std::pair<long, long> box,
                            std::pair<long, long> steps) {
        if (box.first < 0 || box.second < 0 || steps.first <= 0 || steps.second <= 0) return false;
        for (int way = 0; way < 8; ++way) {
            std::pair<long, long> c = way & 1 ? std::make_pair(box.second, box.first) : box;
            if (way & 2) c.first = (steps.first - c.first) % steps.first;
            if (way & 4) c.second = (steps.second - c.second) % steps.second;
            if (c == program_counts) return true;
        }
        return false;
    }
    // The beginning of a target event for this target (events of the one before may still be on
    // their way).
    static std::string target_head(const std::string& name) {
        return "{\"event\":\"target\",\"name\":\"" + name + "\"";
    }
    // The target's event once the guidance has caught up with the telescope's latest move.
    std::string settled_target() {
        answer_of("status"); // nothing older than this is taken
        std::string last;
        for (int i = 0; i < 2; ++i)
            last = next_event("{\"event\":\"target\"");
        return last;
    }

    fs::path home;
    std::string program_path = PROGRAM;
    std::unique_ptr<child_process::ChildProcess> program;
    int stellarium_port = 0, lx200_port = 0, encoder_port = 0, control_port = 0;

  private:
    std::string name_;
    int marks_ = 0;
};

} // namespace console_test
