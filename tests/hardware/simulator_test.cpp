// The box simulator: what it reports after its own swap and reversals, its
// answers to the USB and Bluetooth requests, the drift, the telescope behind it,
// unplugging, its control language and its window.

#include "hal_test_support.h"

#include "hardware/basic_encoder_box.h"
#include "hardware/hid_backend_fake.h"
#include "hardware/sim_control.h"
#include "hardware/simulator.h"
#include "support/qt_application.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QWidget>

#include <memory>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using hardware::TBoxSimulator;

[[maybe_unused]] const bool qt = test_support::use_qt_application<QApplication>();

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
    box.set_clock_drift(false); // only the test's own steps move the axes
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

// A stopped simulator is gone with everything it made: its Basic Encoder faces and the
// box they serve hold no references to each other that would keep both alive.
TEST(Simulator, AStoppedSimulatorLeavesNothingBehind) {
    hal_test::add_hardware_params();
    for (const auto mode : {hardware::SimulatorMode::basic_serial, hardware::SimulatorMode::basic_tcp,
                            hardware::SimulatorMode::bluetooth}) {
        hardware::start_simulator(mode);
        std::weak_ptr<TBoxSimulator> box = hardware::current_simulator();
        ASSERT_FALSE(box.expired());
        hardware::stop_simulator();
        EXPECT_TRUE(box.expired()) << "mode " << static_cast<int>(mode);
    }
    set_box_choice_override(std::nullopt);
}

TEST(Simulator, ModeNames) {
    EXPECT_EQ(hardware::parse_simulator_mode("usb"), hardware::SimulatorMode::usb);
    EXPECT_EQ(hardware::parse_simulator_mode("bluetooth"), hardware::SimulatorMode::bluetooth);
    EXPECT_FALSE(hardware::parse_simulator_mode("USB"));
    EXPECT_FALSE(hardware::parse_simulator_mode(""));
}

TEST(Simulator, TheWindowTurnsAnAxisByHandAndSwitchesTheDrift) {
    ASSERT_NE(qApp, nullptr);
    hal_test::add_hardware_params();
    hardware::show_simulator_window(); // no simulator: nothing
    EXPECT_EQ(QApplication::topLevelWidgets().size(), 0);
    hardware::start_simulator(hardware::SimulatorMode::bluetooth);
    TBoxSimulator* box = hardware::simulator();
    ASSERT_NE(box, nullptr);
    EXPECT_FALSE(box->drift()); // a still telescope does not count
    EXPECT_EQ(hardware::simulator_control_port(), 0);
    // Due south, 45 degrees up.
    EXPECT_EQ(box->reported_counts(), std::make_pair(0, 10240));
    hardware::show_simulator_window();
    QWidget* window = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == "Simulator_view") window = w;
    ASSERT_NE(window, nullptr);
    auto* first = window->findChild<QSlider*>("S_first");
    auto* drift = window->findChild<QCheckBox*>("C_drift");
    ASSERT_TRUE(first && drift);
    // Both sliders start in the middle, half a turn either way from the opening count.
    auto* second = window->findChild<QSlider*>("S_second");
    ASSERT_TRUE(second);
    for (QSlider* slider : {first, second}) {
        EXPECT_EQ(slider->value(), 0);
        EXPECT_EQ(slider->minimum(), -8192);
        EXPECT_EQ(slider->maximum(), 8191);
        EXPECT_EQ(slider->singleStep(), 5); // 0.1 degree at 14 bits
        EXPECT_EQ(slider->pageStep(), 46);  // 1 degree
    }
    const int32_t opened = box->axis(0);
    first->setValue(1234);
    EXPECT_EQ(box->axis(0), (opened + 1234) % 16384);
    first->setValue(-1234);
    EXPECT_EQ(box->axis(0), (opened - 1234 + 16384) % 16384);
    // The fine steps: buttons of 0.1 and 1 degree each way, and the slider's arrow keys.
    const int32_t before = box->axis(0);
    const struct {
        const char* button;
        int32_t counts;
    } steps[] = {{"B_first_plus01", 5}, {"B_first_plus1", 46}, {"B_first_minus1", -46}, {"B_first_minus01", -5}};
    int32_t expected = before;
    for (const auto& step : steps) {
        auto* button = window->findChild<QPushButton*>(step.button);
        ASSERT_TRUE(button) << step.button;
        button->click();
        expected = (expected + step.counts + 16384) % 16384;
        EXPECT_EQ(box->axis(0), expected) << step.button;
    }
    const int32_t second_before = box->axis(1);
    window->findChild<QPushButton*>("B_second_plus1")->click();
    EXPECT_EQ(box->axis(1), second_before + 46);
    QTest::keyClick(first, Qt::Key_Right);
    EXPECT_EQ(box->axis(0), (expected + 5) % 16384);
    QTest::keyClick(first, Qt::Key_PageUp);
    EXPECT_EQ(box->axis(0), (expected + 5 + 46) % 16384);
    EXPECT_NE(window->findChild<QLabel*>("L_steps")->text().indexOf("0.1"), -1);
    first->setValue(1234);
    EXPECT_EQ(box->axis(0), (opened + 1234) % 16384);
    EXPECT_FALSE(box->drift()); // turning by hand stops the drift
    EXPECT_FALSE(drift->isChecked());
    drift->setChecked(true);
    EXPECT_TRUE(box->drift());
    drift->setChecked(false);

    // Where "level, due south" is, and a button that goes there.
    auto* south = window->findChild<QLabel*>("L_south");
    auto* go_south = window->findChild<QPushButton*>("B_south");
    auto* plug = window->findChild<QPushButton*>("B_unplug");
    ASSERT_TRUE(south && go_south && plug);
    EXPECT_EQ(south->text(), "Level, due south: first 0, second 8192");
    box->set_mount([&] {
        hardware::TSimMount m = box->mount();
        m.az_zero = 90;
        return m;
    }());
    // The window follows the simulator's changes (posted from its thread).
    ASSERT_TRUE(hal_test::wait_for([&] { return south->text() == "Level, due south: first 4096, second 8192"; },
                                   std::chrono::seconds(3), [] { QApplication::processEvents(); }));
    go_south->click();
    EXPECT_EQ(box->reported_counts(), std::make_pair(4096, 8192));
    EXPECT_EQ(box->direction().az, 180);
    ASSERT_TRUE(hal_test::wait_for([&] { return first->value() == (4096 - opened + 16384 + 8192) % 16384 - 8192; },
                                   std::chrono::seconds(3),
                                   [] { QApplication::processEvents(); }));
    plug->click();
    EXPECT_FALSE(box->plugged());
    ASSERT_TRUE(hal_test::wait_for([&] { return plug->text() == "Plug in"; }, std::chrono::seconds(3),
                                   [] { QApplication::processEvents(); }));
    plug->click();
    EXPECT_TRUE(box->plugged());
    hardware::stop_simulator();
    EXPECT_EQ(hardware::simulator(), nullptr);
    hardware::set_simulator_options({true, 0});
    hardware::start_simulator(hardware::SimulatorMode::bluetooth);
    EXPECT_TRUE(hardware::simulator()->drift()); // asked for
    hardware::stop_simulator();
    hardware::set_simulator_options({});
}

// ---- The telescope behind the box ----------------------------------------------------------

TEST(Simulator, PointingGoesThroughTheMountAndTheBoxSettings) {
    TBoxSimulator box; // 16384 counts a turn, encoders at 0 when pointing north (az) and down (alt)
    EXPECT_EQ(box.point({90, 45}), "");
    EXPECT_EQ(box.reported_counts(), std::make_pair(12288, 10240));
    // The tube stays where it points when the mount changes: the counts follow.
    hardware::TSimMount m = box.mount();
    m.swap = true;
    m.reverse2 = true;
    EXPECT_EQ(box.set_mount(m), "");
    EXPECT_EQ(box.reported_counts(), std::make_pair(16384 - 10240, 12288));
    EXPECT_DOUBLE_EQ(box.direction().az, 90);
    // The box's own exchange undoes the wiring's.
    box.set_flags({true, true, false, false});
    EXPECT_EQ(box.reported_counts(), std::make_pair(12288, 16384 - 10240));
    // Reported counts set directly are what the box then reports; the direction follows.
    EXPECT_TRUE(box.set_reported_counts(0, 8192));
    EXPECT_EQ(box.reported_counts(), std::make_pair(0, 8192));
    EXPECT_NEAR(box.direction().az, 180, 1e-9);
    EXPECT_NEAR(box.direction().alt, 0, 1e-9);
    EXPECT_FALSE(box.set_reported_counts(16384, 0));
    // Out of reach or out of range: nothing changes.
    m = box.mount();
    m.collimation = 3;
    EXPECT_EQ(box.set_mount(m), "");
    EXPECT_NE(box.point({0, 89}), "");
    EXPECT_NE(box.point({0, 90.5}), "");
    m.steps1 = 20000;
    EXPECT_NE(box.set_mount(m).find("16384"), std::string::npos);
    EXPECT_EQ(box.mount().steps1, 16384);
    EXPECT_NEAR(box.direction().az, 180, 1e-9);
}

TEST(Simulator, UnpluggedTheBoxLeavesBothTransports) {
    hid::FakeBackend backend;
    TBoxSimulator box;
    box.attach_usb(backend, "/dev/hidraw-sim", 0x04D8, 0x003F);
    int program_end = box.connect_stream();
    EXPECT_TRUE(backend.present("/dev/hidraw-sim"));
    box.unplug();
    EXPECT_FALSE(box.plugged());
    EXPECT_FALSE(backend.present("/dev/hidraw-sim"));
    // The open link hangs up; a new one cannot be made.
    char byte;
    EXPECT_EQ(::recv(program_end, &byte, 1, 0), 0);
    ::close(program_end);
    EXPECT_THROW(box.connect_stream(), EBtLinkError);
    box.unplug(); // twice: nothing more
    box.plug();
    EXPECT_TRUE(backend.present("/dev/hidraw-sim"));
    program_end = box.connect_stream();
    ASSERT_EQ(::send(program_end, ":Iga#", 5, 0), 5);
    char reply[8];
    ASSERT_EQ(::recv(program_end, reply, 8, MSG_WAITALL), 8);
    EXPECT_EQ(std::string(reply, 2), "Ia");
    ::close(program_end);
    box.stop();
}

// ---- The control language ---------------------------------------------------------------------

TEST(SimControl, TheSkyThroughTheAirLiftsTheStars) {
    // A star 20 degrees up appears 2.6' higher: the tube goes there; state tells both.
    // Without refraction the tube points at the star's own direction.
    struct Case {
        double alt, lifted_arcmin;
    } cases[] = {{20, 2.65}, {60, 0.55}, {10, 5.4}, {0, 29.0}, {-5, 29.0}, {90, 0}};
    for (const Case& c : cases) {
        TBoxSimulator box;
        ASSERT_EQ(hardware::run_sim_command(box, "sky 200 " + std::to_string(c.alt)), "ok");
        const hardware::TTrueDirection tube = box.direction();
        EXPECT_NEAR(tube.az, 200, 1e-9);
        EXPECT_NEAR((tube.alt - c.alt) * 60, c.lifted_arcmin, 0.15) << c.alt;
        const hardware::TTrueDirection sky = hardware::sky_for_observed(box.mount(), tube);
        EXPECT_NEAR(sky.alt, c.alt, 1e-6) << c.alt;
        const std::string state = hardware::run_sim_command(box, "state");
        char wanted[64];
        std::snprintf(wanted, sizeof wanted, " sky_az 200.0000 sky_alt %.4f", c.alt);
        EXPECT_NE(state.find(wanted), std::string::npos) << state;
        ASSERT_EQ(hardware::run_sim_command(box, "mount refraction=0"), "ok");
        ASSERT_EQ(hardware::run_sim_command(box, "sky 200 " + std::to_string(c.alt)), "ok");
        EXPECT_NEAR(box.direction().alt, c.alt, 1e-9);
    }
}

TEST(SimControl, CommandsAndTheirAnswers) {
    struct Case {
        const char* command;
        const char* answer; // exact, or the start of it when it ends in "*"
        bool changes;       // false: the state and the mount are the same afterwards
    };
    const Case cases[] = {
        {"point 180 0", "ok", true},
        {"state", "ok counts 0 8192 az 180.0000 alt 0.0000 sky_az 180.0000 sky_alt -0.4830", false},
        {"point 90 45", "ok", true},
        {"STATE", "ok counts 12288 10240 az 90.0000 alt 45.0000 sky_az 90.0000 sky_alt 44.9831", false},
        {"move -100 -5\r", "ok", true},
        {"state", "ok counts 7737 10012 az 350.0000 alt 40.0000 sky_az 350.0000 sky_alt 39.9799", false},
        {"  counts   100 200  ", "ok", true},
        // The altitude encoder past the pole: the tube looks back over it.
        {"state", "ok counts 100 200 az 2.1973 alt -4.3945 sky_az 2.1973 sky_alt -4.8776", false},
        {"counts 16384 0", "error counts must be whole numbers from 0 to 16383", false},
        {"counts -1 0", "error counts*", false},
        {"counts 1.5 2", "error counts*", false},
        {"counts 1", "error counts takes C1 C2", false},
        {"point 0 91", "error the altitude must be from -90 to 90 degrees", false},
        {"point abc 0", "error not a number of degrees: \"abc\"", false},
        {"point 0 nan", "error not a number of degrees: \"nan\"", false},
        {"point inf 0", "error not a number*", false},
        {"point 1,5 0", "error not a number*", false},
        {"point 1", "error point takes AZ ALT (degrees)", false},
        {"move 1 2 3", "error move takes DAZ DALT (degrees)", false},
        {"mount tilt=2 toward=90 collimation=0.5", "ok", true},
        {"mount", "ok tilt=2 toward=90 az_zero=180 alt_zero=180 nonperp=0 collimation=0.5 swap=0 reverse1=0 "
                  "reverse2=0 steps1=16384 steps2=16384 refraction=1",
         false},
        {"mount tilt=46", "error tilt must be from 0 to 45 degrees", false},
        {"mount refraction=2", "error refraction must be 0 or 1, not \"2\"", false},
        {"sky 0 91", "error the altitude must be from -90 to 90 degrees", false},
        {"sky 0", "error sky takes AZ ALT (degrees)", false},
        {"sky x 10", "error not a number of degrees: \"x\"", false},
        {"mount tilt=1 bogus=2", "error unknown mount key \"bogus\"", false},
        {"mount swap=2", "error swap must be 0 or 1, not \"2\"", false},
        {"mount steps2=20000", "error steps1 and steps2 must be at most 16384*", false},
        {"mount steps1=1.5", "error steps1 must be a whole number*", false},
        {"mount tilt", "error mount takes KEY=VALUE, not \"tilt\"", false},
        {"mount =3", "error mount takes KEY=VALUE*", false},
        {"state now", "error state takes nothing", false},
        {"drift maybe", "error drift takes on or off", false},
        {"", "error empty command", false},
        {" \t ", "error empty command", false},
        {"\x01\xff\xfe rubbish", "error unknown command \"???\"", false},
        {"fly 1 2", "error unknown command \"fly\"", false},
    };
    TBoxSimulator box;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const std::string before = hardware::run_sim_command(box, "state") + hardware::run_sim_command(box, "mount");
        const std::string answer = hardware::run_sim_command(box, c.command);
        const std::string wanted = c.answer;
        if (wanted.back() == '*')
            EXPECT_EQ(answer.substr(0, wanted.size() - 1), wanted.substr(0, wanted.size() - 1)) << answer;
        else
            EXPECT_EQ(answer, wanted);
        const std::string after = hardware::run_sim_command(box, "state") + hardware::run_sim_command(box, "mount");
        if (!c.changes) {
            EXPECT_EQ(after, before);
        }
    }
    EXPECT_EQ(hardware::run_sim_command(box, "unplug"), "ok");
    EXPECT_FALSE(box.plugged());
    EXPECT_EQ(hardware::run_sim_command(box, "plug"), "ok");
    EXPECT_TRUE(box.plugged());
    EXPECT_EQ(hardware::run_sim_command(box, "drift on"), "ok");
    EXPECT_TRUE(box.drift());
    EXPECT_EQ(hardware::run_sim_command(box, "drift OFF"), "ok");
    EXPECT_FALSE(box.drift());
    box.stop();
}

TEST(SimControl, AStreamIsCutIntoLinesAndALongLineIsSkippedWhole) {
    TBoxSimulator box;
    hardware::TSimCommandStream stream;
    EXPECT_EQ(stream.feed(box, "poi"), "");
    EXPECT_EQ(stream.feed(box, "nt 180 0\r\nstate\n\nst"), "ok\nok counts 0 8192 az 180.0000 alt 0.0000 sky_az 180.0000 sky_alt -0.4830\nerror empty command\n");
    std::string long_line(hardware::SIM_CONTROL_LINE_LIMIT + 10, 'x');
    // "counts 1 2" hidden beyond the limit must not run.
    EXPECT_EQ(stream.feed(box, "ate\n" + long_line + " counts 1 2\npoint 90 0\n"),
              "ok counts 0 8192 az 180.0000 alt 0.0000 sky_az 180.0000 sky_alt -0.4830\nerror line too long (at most 1024 bytes)\nok\n");
    EXPECT_EQ(box.reported_counts(), std::make_pair(12288, 8192));
    std::string exactly(hardware::SIM_CONTROL_LINE_LIMIT, ' ');
    EXPECT_EQ(stream.feed(box, exactly + "\n"), "error empty command\n");
    box.stop();
}

} // namespace
