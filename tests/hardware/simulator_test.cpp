// The box simulator: what it reports after its own swap and reversals, its
// answers to the USB and Bluetooth requests, the drift, and its window.

#include "hal_test_support.h"

#include "hardware/simulator.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QSlider>
#include <QWidget>

namespace {

using hardware::TBoxSimulator;

TEST(Simulator, ReportedCountsFollowTheBoxSettings) {
    struct Case {
        TBoxFlags flags; // configured, swap, ra_ccw, de_ccw
        int32_t first, second;
    };
    const Case cases[] = {
        {{false, false, false, false}, 100, 2000},
        {{true, true, false, false}, 2000, 100},
        {{true, false, true, false}, 16384 - 100, 2000},
        {{true, false, false, true}, 100, 16384 - 2000},
        {{true, true, true, true}, 16384 - 2000, 16384 - 100}, // exchanged, then each reversed
    };
    TBoxSimulator box;
    box.set_axis(0, 100);
    box.set_axis(1, 2000);
    for (const Case& c : cases) {
        box.set_flags(c.flags);
        EXPECT_EQ(box.reported_counts(), std::make_pair(c.first, c.second));
    }
    box.set_flags({true, false, true, false});
    box.set_axis(0, 0);
    EXPECT_EQ(box.reported_counts().first, 0); // a reversed zero stays zero, never a full turn
}

TEST(Simulator, UsbRequests) {
    TBoxSimulator box(16);
    box.set_axis(0, 0x1234);
    box.set_axis(1, 0xFFFF);
    EXPECT_EQ(box.usb_position_report(), (THidReport{0x05, 0, 0x00, 0x12, 0x34, 0x00, 0xFF, 0xFF}));
    const uint8_t query[9] = {0, 0xF0, 0, 0, 0, 0, 0, 0, 0xC1};
    EXPECT_EQ(box.handle_usb_output(query, 9), (THidReport{0xF0, 0x00, 0, 0, 0, 0, 0, 0xC1}));
    const uint8_t command[9] = {0, 0xF0, 6, 0, 0, 0, 0, 0, 0x41};
    EXPECT_FALSE(box.handle_usb_output(command, 9));
    EXPECT_EQ(box.handle_usb_output(query, 9), (THidReport{0xF0, 0x16, 0, 0, 0, 0, 0, 0xC1}));
    const uint8_t nothing[9] = {0, 0xF0, 0, 0, 0, 0, 0, 0, 0x41}; // switches nothing off
    box.handle_usb_output(nothing, 9);
    EXPECT_EQ(box.usb_config_report()[1], 0x16);
    EXPECT_FALSE(box.handle_usb_output(query, 8)); // short transfer
    EXPECT_EQ(box.config_queries(), 2);
    EXPECT_EQ(box.direction_commands(), 2);
    // What the box sends decodes to what it holds.
    hal_test::add_hardware_params();
    reset_hal();
    HidData_decode(box.usb_position_report());
    EXPECT_EQ(Tel_RA, 0x10000 - 0x1234); // first axis reversed
    EXPECT_EQ(Tel_Dec, 0x10000 - 0xFFFF);
    reset_hal();
}

TEST(Simulator, BluetoothRequestsInPiecesAndAmongRubbish) {
    TBoxSimulator box;
    box.set_axis(0, 4096);
    box.set_axis(1, 12);
    box.set_flags({true, false, true, false});
    std::string pending = "xx:Ig";
    EXPECT_EQ(box.handle_bt_input(pending), "");
    EXPECT_EQ(pending, ":Ig");
    pending += "a#DRQD";
    // Configured, first axis reversed; the first count is reported reversed.
    EXPECT_EQ(box.handle_bt_input(pending), "Ia10100#RA0000012288 DE0000000012");
    EXPECT_EQ(pending, "D");
    // The replies read back through the program's own readers.
    int32_t c1 = 0, c2 = 0;
    std::string reply = box.bt_position_reply();
    EXPECT_EQ(parse_position_reply(reinterpret_cast<const uint8_t*>(reply.data()), reply.size(), c1, c2), 2);
    EXPECT_EQ(c1, 12288);
    EXPECT_EQ(c2, 12);
    EXPECT_EQ(box.config_queries(), 1);
    EXPECT_EQ(box.position_requests(), 1);
}

TEST(Simulator, DriftTurnsBothAxesAndWraps) {
    TBoxSimulator box(10); // 1024 counts a turn
    box.set_axis(0, 1020);
    box.set_axis(1, 3);
    box.set_drift_rate(8, -5);
    box.advance(1.0);
    EXPECT_EQ(box.axis(0), 1020); // drift is off at first
    box.set_drift(true);
    box.advance(1.0);
    EXPECT_EQ(box.axis(0), 4);
    EXPECT_EQ(box.axis(1), 1022);
    box.turn_axis(0, -10);
    EXPECT_EQ(box.axis(0), 1018);
    // A drift a hair below zero stays inside the turn: count 0, never 1024.
    box.set_axis(1, 0);
    box.set_drift_rate(0, -1e-13);
    box.advance(1e-7);
    EXPECT_EQ(box.axis(1), 0);
    EXPECT_EQ(TBoxSimulator(30).counts_per_turn(), 16384); // a useless resolution reads as 14 bits
}

TEST(Simulator, ModeNames) {
    EXPECT_EQ(hardware::parse_simulator_mode("usb"), hardware::SimulatorMode::usb);
    EXPECT_EQ(hardware::parse_simulator_mode("bluetooth"), hardware::SimulatorMode::bluetooth);
    EXPECT_FALSE(hardware::parse_simulator_mode("USB"));
    EXPECT_FALSE(hardware::parse_simulator_mode(""));
}

TEST(Simulator, TheWindowTurnsAnAxisByHandAndSwitchesTheDrift) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "simulator_test";
    static char* argv[] = {name, nullptr};
    static QApplication application(argc, argv);
    hal_test::add_hardware_params();
    hardware::show_simulator_window(); // no simulator: nothing
    EXPECT_EQ(QApplication::topLevelWidgets().size(), 0);
    hardware::start_simulator(hardware::SimulatorMode::bluetooth);
    TBoxSimulator* box = hardware::simulator();
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->drift());
    hardware::show_simulator_window();
    QWidget* window = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == "Simulator_view") window = w;
    ASSERT_NE(window, nullptr);
    auto* first = window->findChild<QSlider*>("S_first");
    auto* drift = window->findChild<QCheckBox*>("C_drift");
    ASSERT_TRUE(first && drift);
    EXPECT_EQ(first->maximum(), 16383);
    first->setValue(1234);
    EXPECT_EQ(box->axis(0), 1234);
    EXPECT_FALSE(box->drift()); // turning by hand stops the drift
    EXPECT_FALSE(drift->isChecked());
    drift->setChecked(true);
    EXPECT_TRUE(box->drift());
    hardware::stop_simulator();
    EXPECT_EQ(hardware::simulator(), nullptr);
}

} // namespace
