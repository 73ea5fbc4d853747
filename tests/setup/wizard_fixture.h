#pragma once
// The setup wizard's tests, with its window and without, share their world: the default
// table, a USB box whose positions are the stored counts (Tel_RA, Tel_Dec), what is sent to
// the box and how often the box's query timer is started, recorded; and encoder counts of
// the default resolution. Each test file makes the Qt application it needs.

#include "config/params.h"
#include "config/system_init.h"
#include "engine/control.h"
#include "hardware/bt_link.h"
#include "hardware/hal.h"
#include "platform/platform.h"
#include "setup/Setup_view.h"
#include "support/clocks.h"
#include "support/message_boxes.h"
#include "support/modules.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace wizard_test {

// With the default resolution of 14 bits one count is 1296000 / 16384 arcseconds.
constexpr double ARCSEC_PER_COUNT = 1296000.0 / 16384.0;

inline int32_t counts(double degrees) {
    return static_cast<int32_t>(std::lround(degrees * 3600.0 / ARCSEC_PER_COUNT));
}

struct SentReport {
    uint8_t id;
    THidReport data;
};

class WizardFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        test_support::reset_modules();
        init_param();
        reset_hal();
        control::reset_control();
        reset_setup_view();
        USB_dev = 1; // a USB box: positions come from the stored counts
        hal_module.position_received = true;
        set_usb_sender([this](uint8_t id, const THidReport& data) { sent.push_back({id, data}); });
        set_query_timer_starter([this] { ++queries_started; });
    }
    void TearDown() override {
        reset_hal();
        reset_setup_view();
        test_support::reset_modules();
    }

    // The box over Bluetooth: the program's link on one end of a socket pair, the test the box
    // at box_end; the clock stands still and the message boxes' texts are recorded in boxes.
    // The test ends it with close_bluetooth_box().
    void use_bluetooth_box() {
        platform::set_clock(&still_clock);
        test_support::record_message_boxes(boxes);
        USB_dev = 0;
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds), 0);
        set_FreeGo2(TBtLink::from_fd(fds[0]));
        box_end = fds[1];
    }
    // The control loop's request for counts after OK, and the box's answer to it (5000 and
    // 3000 counts).
    void answer_request_after_ok() {
        double first = 0, second = 0;
        ReadPos(first, second);
        const std::string answer = "RA0000005000 DE0000003000";
        ASSERT_EQ(::send(box_end, answer.data(), answer.size(), 0), static_cast<ssize_t>(answer.size()));
        ReadPos(first, second);
    }
    // The deadline for fresh counts passes without an answer: waits (running `events`) for
    // the message that says so.
    void expect_no_reading_told(const std::function<void()>& events) {
        still_clock.now += std::chrono::seconds(6);
        ASSERT_TRUE(
            test_support::wait_until([&] { return !boxes.empty(); }, std::chrono::seconds(30), events));
        EXPECT_NE(boxes[0].find("No reading from the encoder box since OK was pressed"), std::string::npos)
            << boxes[0];
    }
    // Calibrated on the box's answer: the axes read level and pointing south, and that one
    // message was all the user was told.
    void expect_calibrated_south_and_level() {
        double first = 0, second = 0;
        ReadPos(first, second);
        EXPECT_NEAR(first, 648000.0, 1e-6);
        EXPECT_NEAR(second, 0.0, 1e-6);
        EXPECT_EQ(boxes.size(), 1u);
    }
    // Unplugs the Bluetooth box and gives back the clock and the message boxes.
    void close_bluetooth_box() {
        reset_hal();
        ::close(box_end);
        box_end = -1;
        platform::set_message_box_handler(nullptr);
        platform::set_clock(nullptr);
    }

    std::vector<SentReport> sent;
    int queries_started = 0;
    test_support::TStandingMonotonicClock still_clock;
    std::vector<std::string> boxes;
    int box_end = -1;
};

} // namespace wizard_test
