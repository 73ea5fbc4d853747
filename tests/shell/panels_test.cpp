// The main window's target panel, status panel and alignment window, offscreen: the texts
// for each state, the panel following the target view, the Sun's confirmation.
#include "shell/align_view.h"
#include "shell/main_view.h"
#include "shell/never_rises.h"
#include "shell/status_panel.h"
#include "shell/target_panel.h"
#include "window_fixture.h"

#include "astro/convert.h"
#include "config/params.h"
#include "config/system_init.h"
#include "engine/aligning.h"
#include "engine/control.h"
#include "engine/target.h"
#include "messages/Signals.h"
#include "platform/platform.h"
#include "sky/places.h"
#include "ui/controls.h"
#include "ui/language.h"
#include "ui/size.h"
#include "support/wait.h"

#include <QApplication>
#include <QLabel>
#include <QFontMetrics>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QAbstractItemView>
#include <QCompleter>

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <utility>

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

namespace {

// Gives std::string, so that a label compares directly with the texts of the status and target
// code and gtest prints both sides readably when they differ.
std::string text(const QLabel* label) {
    return label->text().toStdString();
}
// Right ascension as the panel writes it ("16h42m.."), without the leading blank.
std::string trimmed_hour(double ra) {
    // RealToHour may pad the hour with blanks. Cutting them lets the result be searched for inside
    // a longer text, where the padding may differ. A text of blanks alone would make substr throw,
    // so a real hour text is assumed.
    const std::string t = RealToHour(ra);
    return t.substr(t.find_first_not_of(' '));
}
bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}
// The status panel's line `index` (from 0), found by its object name.
QLabel* status_line(const QWidget* panel, std::size_t index) {
    // Object names count from 1 and the status lines from 0, so index 0 finds "Status_line_1" and
    // index 6 finds "Status_line_7".
    QLabel* label = panel->findChild<QLabel*>(QString("Status_line_%1").arg(index + 1));
    EXPECT_NE(label, nullptr) << "no status line " << index + 1;
    return label;
}

// ---- Status texts, no window ----------------------------------------------------------------

struct StatusTextTest : ::testing::Test {
    // The language texts are shared by the whole process, and one test below replaces them.
    // Resetting before each test keeps that change out of the next one.
    void SetUp() override { test_support::reset_modules(); }
    // The starting point of each case: the server listens and the Sun warning works, while no box,
    // client or alignment point is set. A case that changes nothing therefore checks these
    // defaults. The place is in arc seconds: 188694 = 52*3600 + 24*60 + 54, which the site line
    // must write as 52d24'54.0".
    status::TStatusInput base() const {
        status::TStatusInput in;
        in.bluetooth_name = "OrvantaBox";
        in.server = TServerReport{TServerReport::listening, 10000, ""};
        in.sun.available = true;
        in.lat = 188694.0;
        in.lon = 25077.0;
        in.utc = Clock::time_point(std::chrono::seconds(1798610400));
        return in;
    }
};

// Table test of the status lines. Each case alters a fresh base(), picks one line by its key and
// checks fragments of its text together with the problem flag. The fragments name both the state
// and the remedy, so wording around them can change without breaking the test.
TEST_F(StatusTextTest, EachStateSaysWhatItIsAndWhatToDo) {
    struct Case {
        const char* state;
        std::function<void(status::TStatusInput&)> set;
        const char* key;
        std::vector<std::string> parts; // in the line's text
        bool problem;
    };
    const Case cases[] = {
        {"no box", [](auto&) {}, "box", {"none found", "Plug it in by USB", "\"OrvantaBox\""}, true},
        {"box on USB",
         [](auto& in) { in.box_connected = true, in.link = BoxLink::usb; },
         "box",
         {"connected over USB"},
         false},
        {"box on Bluetooth",
         [](auto& in) { in.box_connected = true, in.link = BoxLink::bluetooth; },
         "box",
         {"Bluetooth (OrvantaBox)"},
         false},
        {"web page",
         [](auto& in) { in.web_page = "Web page http://192.0.2.2:8080/ (code 123456)"; },
         "server",
         {"listening", "Web page http://192.0.2.2:8080/ (code 123456)"},
         false},
        {"box unplugged",
         [](auto& in) { in.box_was_connected = true; },
         "box",
         {"unplugged", "Plug it in again"},
         true},
        {"udev rule missing",
         [](auto& in) {
             // The three values are present, can_open and node: a box is seen, but its device node
             // cannot be opened. That combination is what brings up the udev advice instead of
             // "none found".
             in.usb = {true, false, "/dev/hidraw3"};
         },
         "box",
         {"/dev/hidraw3", "udev rule is missing", "sudo cp data/70-nebrulo.rules /etc/udev/rules.d/"},
         true},
        {"listening", [](auto&) {}, "server", {"listening on port 10000"}, false},
        {"starting",
         [](auto& in) {
             // Starting is not a problem yet, so the flag stays false; the failed state with the
             // same port, in the next case, sets it.
             in.server = TServerReport{TServerReport::starting, 10000, ""};
         },
         "server",
         {"starting on port 10000"},
         false},
        {"port busy",
         [](auto& in) {
             in.server = TServerReport{TServerReport::failed, 10000, "address in use"};
         },
         "server",
         {"cannot listen on port 10000", "address in use", "choose another TCP_Port"},
         true},
        {"server not started", [](auto& in) { in.server.reset(); }, "server", {"not started"}, true},
        {"LX200 port busy",
         [](auto& in) {
             // A second server that failed turns the line into a problem even though the first one
             // listens, and both facts must stand in the same line.
             TServerReport lx200;
             lx200.protocol = "lx200";
             lx200.state = TServerReport::failed;
             lx200.port = 4030;
             lx200.error = "address in use";
             in.server->others = {lx200};
         },
         "server",
         {"listening on port 10000", "LX200 server cannot listen on port 4030: address in use"},
         true},
        {"what a client caused",
         [](auto& in) {
             // The notice is added to the client count, not put in its place, and it does not make
             // the line a problem.
             in.clients = 1, in.client_notice = "An LX200 client synced the telescope (12 times)";
         },
         "clients",
         {"1 connected (Stellarium 1)", "An LX200 client synced the telescope (12 times)"},
         false},
        {"no client", [](auto&) {}, "clients", {"none", "connect the telescope"}, false},
        {"Stellarium connected",
         [](auto& in) { in.clients = 1; },
         "clients",
         {"1 connected (Stellarium 1)"},
         false},
        {"clients by protocol",
         [](auto& in) {
             // The counts are the total, then Stellarium, LX200 and Basic Encoder. The closing
             // bracket in the expected text shows that a protocol with no client is left out: 3,
             // 1, 2, 0 gives "Stellarium 1, LX200 2" and nothing after it. Without these counts,
             // as in the case before, clients are shown as Stellarium ones.
             in.clients = 3, in.by_protocol = status::TProtocolCounts{3, 1, 2, 0};
         },
         "clients",
         {"3 connected (Stellarium 1, LX200 2)"},
         false},
        {"not aligned", [](auto&) {}, "alignment", {"none", "Align on target"}, false},
        {"kept model",
         [](auto& in) { in.alignment.kept = true, in.alignment.has_model = true; },
         "alignment",
         {"kept", "One star"},
         false},
        {"one point",
         [](auto& in) {
             // One point gives the singular "1 point".
             in.alignment.points = {{"Vega", 0.0}};
         },
         "alignment",
         {"1 point"},
         false},
        {"three points",
         [](auto& in) {
             // The RMS is set by hand, since status_lines only writes it: 1.55 must appear rounded
             // to one decimal, as 1.6'. It agrees with the three residuals, as the root of (1 + 4
             // + 2.25) / 3 is about 1.55.
             in.alignment.points = {{"Vega", 1.0}, {"Deneb", 2.0}, {"Altair", 1.5}}, in.alignment.rms = 1.55;
         },
         "alignment",
         {"3 points, RMS 1.6'"},
         false},
        {"a wrong star",
         [](auto& in) {
             // Two large residuals beside a small one, with an RMS of 32', make the line a problem
             // and bring the advice to remove the point. The case before, at 1.55', stays without
             // it.
             in.alignment.points = {{"Vega", 40}, {"Deneb", 38}, {"Altair", 2}}, in.alignment.rms = 32.0;
         },
         "alignment",
         {"3 points, RMS 32.0'", "wrong star", "Remove it"},
         true},
        {"Sun warning works", [](auto&) {}, "sun", {"working"}, false},
        {"Sun file missing",
         [](auto& in) {
             // The reason comes in with its own opening words; the line must still say "not
             // working", keep the full path of the file and add what to do.
             in.sun = {false, "Sun warning OFF: /opt/nebrulo/p_elem_t2.txt is missing", false, ""};
         },
         "sun",
         {"not working", "/opt/nebrulo/p_elem_t2.txt is missing", "Reinstall"},
         true},
        {"pointing near the Sun",
         [](auto& in) { in.sun.near = true; },
         "sun",
         {"NEAR THE SUN", "cover the tube"},
         true},
        {"site", [](auto&) {}, "site", {"52d24'54.0\"", "6d57'57.0\""}, false},
        {"clock", [](auto&) {}, "clock", {"2026-12-30 06:00:00 UTC"}, false},
    };
    for (const Case& c : cases) {
        // A new input for each case, so that no setting leaks from one case into the next.
        status::TStatusInput in = base();
        c.set(in);
        const std::vector<status::TStatusLine> lines = status::status_lines(in);
        // Every state must give all seven lines. A line that has nothing to report still says so,
        // which lets the panel keep a fixed place for each.
        ASSERT_EQ(lines.size(), 7u);
        // The line is found by its key and not by its position, so this table does not depend on
        // the order of the lines.
        const auto line =
            std::find_if(lines.begin(), lines.end(), [&](const auto& l) { return l.key == c.key; });
        // Must stop the test here: the checks below dereference the iterator, which is not allowed
        // at the end of the list.
        ASSERT_NE(line, lines.end()) << c.state;
        for (const std::string& part : c.parts)
            EXPECT_TRUE(contains(line->text, part)) << c.state << ": " << line->text;
        EXPECT_EQ(line->problem, c.problem) << c.state << ": " << line->text;
    }
}

// The language file here holds a single key. The server line takes its text from it, with the port
// put in for %1, while the Sun line finds no key and falls back to the built-in English text.
TEST_F(StatusTextTest, ALanguageFileReplacesTheTextsAndOneWithoutThemKeepsTheEnglish) {
    language::set_object_list(parse_language("[Status_panel]\nServer_Listening=Server lauscht auf %1\n"));
    const status::TStatusInput in = base();
    EXPECT_EQ(status::server_line(in).text, "Server lauscht auf 10000");
    EXPECT_EQ(status::sun_line(in).text, "Sun warning: working"); // no key: the built-in English
}

// A mark is a percent sign followed by a digit. Other percent signs are ordinary text, including
// one at the very end, where there is no next character to look at. Marks may come in any order,
// so "%2%1" with a and b gives "ba".
TEST(StatusFill, ValuesReplaceTheirMarksOnly) {
    EXPECT_EQ(status::fill("%1 of %2", {"a", "b"}), "a of b");
    EXPECT_EQ(status::fill("%2%1", {"a", "b"}), "ba");
    EXPECT_EQ(status::fill("100% sure %3", {"a"}), "100% sure "); // a missing value is left out
    EXPECT_EQ(status::fill("ends with %", {}), "ends with %");
}

// The box among the hidraw devices, in a folder laid out like /sys/class/hidraw and /dev.
struct UsbAccessTest : ::testing::Test {
    fs::path root;
    void SetUp() override {
        // The folder name carries the process id and the test name, so tests run side by side do
        // not delete each other's files.
        root = fs::temp_directory_path() / ("nebrulo_hidraw_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an earlier run with the same process id may have left, since a leftover
        // device would be found as well.
        fs::remove_all(root);
        fs::create_directories(root / "dev");
    }
    void TearDown() override { fs::remove_all(root); }
    // Adds one device by writing its uevent file under sys/<node>/device. HID_ID holds bus, vendor
    // and product, divided by colons. With node_exists false no file is made under dev, which is
    // how the tests get a node that cannot be opened.
    void device(const std::string& node, const std::string& hid_id, bool node_exists) {
        fs::create_directories(root / "sys" / node / "device");
        std::ofstream(root / "sys" / node / "device" / "uevent")
            << "DRIVER=hid-generic\nHID_ID=" << hid_id << "\nHID_NAME=Box\n";
        if (node_exists) std::ofstream(root / "dev" / node) << "";
    }
    // Both folders are passed in, so the search runs on the test's own tree and the result does
    // not depend on the devices of the machine.
    status::TUsbAccess find() {
        return status::find_usb_box((root / "sys").string(), (root / "dev").string());
    }
};

// Builds the device tree step by step and searches again after each change. A device with another
// vendor and product must not count, and the box itself is reported as present before its node can
// be opened, which is what separates a missing rule from a missing box.
TEST_F(UsbAccessTest, TheBoxIsKnownByVendorAndProductAndANodeThatCannotBeOpenedMeansNoRule) {
    EXPECT_FALSE(find().present);                      // no hidraw devices at all
    device("hidraw0", "0003:0000046D:0000C52B", true); // a mouse receiver
    EXPECT_FALSE(find().present);
    device("hidraw1", "0003:000004d8:0000003f", false); // the box; its node cannot be opened
    status::TUsbAccess box = find();
    EXPECT_TRUE(box.present);
    EXPECT_FALSE(box.can_open);
    EXPECT_EQ(box.node, (root / "dev" / "hidraw1").string());
    std::ofstream(root / "dev" / "hidraw1") << ""; // now it can
    box = find();
    EXPECT_TRUE(box.present);
    EXPECT_TRUE(box.can_open);
    // A system folder that does not exist counts as no box; an exception here would fail the test.
    EXPECT_FALSE(status::find_usb_box((root / "missing").string(), "/dev").present); // no such folder
}

// ---- Windows ----------------------------------------------------------------------------------

struct PanelTest : window_test::WindowFixture {
    // The time the tests run at. They move it on by changing clock.utc, and the places, the
    // sidereal time and the suggestions follow from it.
    test_support::TFixedUtcClock clock{std::chrono::seconds(1798610400)}; // 2026-12-30 06:00 UTC

    // A base class is built before the members of the derived one, so at this point the address of
    // the clock may be kept by the fixture but the clock not yet read.
    PanelTest() : WindowFixture(window_test::ProgramFolder::test_folder, &clock) {}
    // The engine's loop on a USB box standing still, until its first position.
    void start_engine_loop() {
        // The box doubles are set before the thread starts, because the loop reads them from then
        // on. A caller ends the loop with control::ctrl_close() once it has what it needs:
        // assigning a new thread over one that is still joinable would terminate the program.
        control::state().read_axes = [](double& h, double& v) { h = 100000, v = 150000; };
        control::state().box_link_source = [] { return BoxLink::usb; };
        control::state().contr_running = true;
        control::state().loop_thread = std::thread(control::control_lp, nullptr);
        test_support::wait_until([] { return control::pointing().valid; }, std::chrono::seconds(10));
    }
    // Read from the settings at each call, in arc seconds, so a test that changes Lat with
    // Set_param gets the new latitude from the next call on.
    double lat() const { return control::location_lat(); }
    double lon() const { return control::location_long(); }
    double lst() const { return Get_LMST_at(lon(), clock.utc); }
    // One cycle of the engine with the telescope at a place of date.
    void telescope_at(double ra, double dec) {
        // Builds the snapshot by hand and passes it to target::update, so no loop thread is needed
        // and the result is there when the call returns. RA and Dec are arc seconds of date, and
        // RAToAz fills in Az and Alt. For example, telescope_at(0, 324000) points at the celestial
        // pole, as 324000 / 3600 is 90 degrees.
        TPointingSnapshot p;
        p.valid = true;
        p.RA = ra;
        p.Dec = dec;
        RAToAz(ra, dec, lat(), lst(), p.Az, p.Alt);
        target::update(p, clock.utc, lat(), lon(), lst());
    }
};

TEST_F(PanelTest, SearchOffersTheDatabaseMatchesBestFirst) {
    TTarget_panel panel;
    panel.T_search->setText("m1");
    // QLineEdit sends textEdited only for typing, not for setText, so the test sends the signal
    // itself.
    emit panel.T_search->textEdited("m1");
    QStringList expected;
    for (const sky::SearchMatch& m : target::search("m1"))
        expected << QString::fromStdString(m.matched_name);
    // Several matches can carry the same name. The list shows a name once, at its first and so
    // best place, and removeDuplicates keeps that same first entry.
    expected.removeDuplicates();
    ASSERT_FALSE(expected.isEmpty());
    EXPECT_EQ(panel.suggestions(), expected);
    EXPECT_LE(panel.suggestions().size(), 20);
    EXPECT_EQ(panel.suggestions().front(), "M1"); // the whole name first
    // The field still holds "m1" here, so the empty list shows that the suggestions come from the
    // text sent with the signal.
    emit panel.T_search->textEdited("zzzz no such object");
    EXPECT_TRUE(panel.suggestions().isEmpty());
}

TEST_F(PanelTest, ThePanelFollowsTheTargetViewToOnTarget) {
    TTarget_panel panel;
    // With the timer stopped the panel changes only when the test calls refresh(), which matters
    // below where the arrivals are counted.
    panel.RefreshTimer.stop();
    EXPECT_EQ(text(panel.T_name), "No target");
    EXPECT_FALSE(panel.T_none->isEnabled());

    // Typed in lower case and with a blank, and still found as M13.
    ASSERT_TRUE(panel.choose("m 13").ok);
    const sky::SkyObject* m13 = target::catalog()->find("M13");
    ASSERT_NE(m13, nullptr);
    // The catalogue place is for J2000, while telescope_at takes a place of date. Without this
    // conversion the telescope would miss the target by the precession since 2000, and the
    // distance of 0.00 further down could not be reached.
    const sky::Place of_date = sky::place_of_date(m13->ra_arcsec, m13->dec_arcsec, clock.utc);
    // Two degrees below (south of) the target and one degree of right ascension west of it.
    telescope_at(of_date.ra - 3600, of_date.dec - 7200);
    // Counts the calls of the arrival hook, which must come on the change to "ON TARGET" and not
    // on each refresh while the telescope stays there.
    int reached = 0;
    panel.on_target_reached = [&] { ++reached; };
    panel.refresh();
    const target::TTargetView v = target::view();
    ASSERT_TRUE(v.have_guidance);
    EXPECT_EQ(text(panel.T_name), v.name);
    EXPECT_TRUE(contains(text(panel.T_kind), "globular cluster, magnitude 5.8"));
    EXPECT_TRUE(contains(text(panel.T_radec), "Of date (JNow)"));
    EXPECT_TRUE(contains(text(panel.T_radec), trimmed_hour(v.place.ra_arcsec)));
    EXPECT_TRUE(contains(text(panel.T_altaz), "Az "));
    // The pushes are those of the guidance, with their arrows.
    const TTargetTexts expected = target_texts(v);
    EXPECT_EQ(text(panel.T_across), expected.across);
    EXPECT_EQ(text(panel.T_along), expected.along);
    EXPECT_TRUE(contains(text(panel.T_along), "\u2191 up")) << text(panel.T_along); // alt-azimuth by default
    EXPECT_TRUE(contains(text(panel.T_distance), "Distance 2."));
    EXPECT_EQ(text(panel.T_state), "Push as the arrows show");
    EXPECT_EQ(reached, 0);

    telescope_at(of_date.ra, of_date.dec); // centred
    panel.refresh();
    EXPECT_EQ(text(panel.T_state), "ON TARGET");
    EXPECT_TRUE(contains(text(panel.T_distance), "Distance 0.00"));
    EXPECT_EQ(reached, 1);
    panel.refresh(); // the sound comes once per arrival
    EXPECT_EQ(reached, 1);

    // Clearing must also empty the pushes, or the arrows of the old target would stay on the
    // screen beside "No target".
    panel.clear_target();
    EXPECT_EQ(text(panel.T_name), "No target");
    EXPECT_TRUE(text(panel.T_across).empty());
}

TEST_F(PanelTest, EquatorialPushesAndATargetBelowTheHorizon) {
    // Set before the panel is built, so the panel has the equatorial mount from its first refresh.
    Set_param("Equatorial", "Yes", "-param");
    TTarget_panel panel;
    panel.RefreshTimer.stop();
    // 30 degrees south, on the meridian below the pole: below the horizon now, risen later.
    ASSERT_TRUE(target::set_j2000(std::fmod(lst() + 648000.0, 1296000.0), -30 * 3600.0).ok);
    telescope_at(0, 0);
    panel.refresh();
    ASSERT_LT(target::view().place.alt_arcsec, 0);
    EXPECT_EQ(text(panel.T_state), "Below the horizon");
    // The telescope is at declination 0 and the target at -30, so the push is to the south, named
    // by the equatorial axis and not as up or down. It is shown although the target is below the
    // horizon, because it does rise at other times.
    EXPECT_TRUE(contains(text(panel.T_along), "\u2193 south")) << text(panel.T_along);
    EXPECT_EQ(panel.T_state->styleSheet().contains("color"), true); // in the warning colour
}

TEST_F(PanelTest, TheSunOnlyAfterTheWarningIsConfirmed) {
    TTarget_panel panel;
    panel.RefreshTimer.stop();
    std::vector<std::string> asked;
    bool answer = false;
    // Takes the place of the question to the user. It records each warning and gives the answer
    // held in a variable, which the test changes between the two attempts.
    panel.confirm_sun = [&](const std::string& warning) {
        asked.push_back(warning);
        return answer;
    };
    EXPECT_FALSE(panel.choose("Sun").ok);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], target::SUN_CONFIRMATION);
    // A refusal must leave no target behind, and the panel says why nothing was taken.
    EXPECT_FALSE(target::view().active);
    EXPECT_EQ(text(panel.T_message), "The Sun was not taken as the target.");

    answer = true;
    // The spelling in lower case must ask as well, otherwise it would be a way past the
    // confirmation.
    EXPECT_TRUE(panel.choose("sun").ok);
    EXPECT_EQ(asked.size(), 2u);
    EXPECT_TRUE(target::view().active);
    EXPECT_EQ(target::view().name, "Sun");

    // Other names never ask; an unknown one says so.
    EXPECT_TRUE(panel.choose("Vega").ok);
    const target::TResult unknown = panel.choose("Nothing Like This");
    EXPECT_FALSE(unknown.ok);
    EXPECT_EQ(text(panel.T_message), unknown.error);
    EXPECT_EQ(asked.size(), 2u);
}

TEST_F(PanelTest, ATargetNearTheSunIsWarnedOf) {
    TTarget_panel panel;
    panel.RefreshTimer.stop();
    // The Sun's elements are looked up beside the program, so the program path is pointed at the
    // data folder before compute_sun() runs.
    platform::set_executable_path(std::string(NEBRULO_DATA_DIR) + "/nebrulo");
    control::compute_sun();
    ASSERT_TRUE(control::sun_status().available);
    const double sun_ra = control::state().Sun_RA, sun_dec = control::state().Sun_Dec;
    // Five degrees from the Sun in right ascension and at the same declination, so at most five
    // degrees on the sky. The full turn added before fmod keeps the value from being negative. For
    // example, a Sun at 359 degrees gives 364, which becomes 4.
    ASSERT_TRUE(target::set_of_date(std::fmod(sun_ra + 5 * 3600 + 1296000, 1296000), sun_dec).ok);
    // The place itself does not matter here: the call runs one target update, and that is what
    // works out near_sun for the new target.
    telescope_at(0, 324000);
    panel.refresh();
    ASSERT_TRUE(target::view().near_sun);
    EXPECT_EQ(text(panel.T_sun), target::NEAR_SUN_WARNING);
    // The point opposite the Sun: half a turn in right ascension with the declination's sign
    // changed. The warning must go out again with the new target.
    ASSERT_TRUE(target::set_of_date(std::fmod(sun_ra + 648000, 1296000), -sun_dec).ok);
    telescope_at(0, 324000);
    panel.refresh();
    EXPECT_TRUE(text(panel.T_sun).empty());
}

TEST_F(PanelTest, TheMainWindowShowsTheLoopsPositionAndTheStatusOfEachPart) {
    // The control loop with a box double: the window's Alt/Az and the panel's guidance come
    // from the loop's one pointing path.
    std::atomic<BoxLink> link{BoxLink::usb};
    control::state().box_link_source = [&] { return link.load(); };
    control::state().read_axes = [](double& h, double& v) { h = 100000, v = 150000; };
    Set_param("Cycle_Time", "2", "-param");
    TMain_view view;
    view.SederialTimer.stop();
    view.InitTimer.stop();
    view.Target_panel->RefreshTimer.stop();
    TServerReport server{TServerReport::listening, 10000, ""};
    // The window calls this at each refresh, so changing the local variable is enough to change
    // what the server reports.
    view.set_server_report([&] { return server; });
    control::state().contr_running = true;
    control::state().loop_thread = std::thread(control::control_lp, nullptr);
    ASSERT_TRUE(view.Target_panel->choose("Vega").ok);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Waits for both a valid position and guidance to the target, looking every 2 ms and giving up
    // after 10 seconds, so a loop that never delivers fails the check below and does not hang the
    // test.
    while ((!control::pointing().valid || !target::view().have_guidance) &&
           std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // The loop is ended before anything is compared. Otherwise a new cycle could change the
    // position between the window's refresh and the snapshot taken here.
    control::ctrl_close();
    ASSERT_TRUE(target::view().have_guidance);
    view.SederialTimerTimer();
    view.Target_panel->refresh();
    const TPointingSnapshot p = control::pointing();
    EXPECT_EQ(view.tele_altaz->text(), QString("Az / Alt %1\u00b0  /  %2\u00b0")
                                           .arg(p.Az / 3600.0, 0, 'f', 2)
                                           .arg(p.Alt / 3600.0, 0, 'f', 2));
    EXPECT_EQ(text(view.Target_panel->T_distance), target_texts(target::view()).distance);

    // The index is the line's place in the panel, from 0: here 0 is the box, 1 the server, 2 the
    // clients, 4 the Sun and 6 the clock.
    auto line = [&](std::size_t i) { return text(status_line(view.Status_panel, i)); };
    view.OnDemo(1); // no box
    view.refresh_status();
    // Two texts pass, because the one about the udev rule takes the place of the plain one when a
    // box is seen but its node cannot be opened.
    EXPECT_TRUE(contains(line(0), "none found") || contains(line(0), "udev rule is missing")) << line(0);
    view.OnDemo(0); // a box
    view.refresh_status();
    EXPECT_EQ(line(0), "Encoder box: connected over USB");
    // The same call as at the start now gives another text, because a box was connected in
    // between: the window remembers that and says "unplugged".
    view.OnDemo(1); // unplugged
    view.refresh_status();
    EXPECT_TRUE(contains(line(0), "unplugged") || contains(line(0), "udev rule is missing")) << line(0);
    EXPECT_EQ(line(1), "Telescope server: listening on port 10000");
    server = {TServerReport::failed, 10000, "cannot listen (\"TCP_Port\" is \"10000\")"};
    view.refresh_status();
    EXPECT_TRUE(contains(line(1), "cannot listen on port 10000")) << line(1);
    EXPECT_TRUE(contains(line(2), "none"));
    view.OnChangeTCP(1); // Stellarium connects
    view.refresh_status();
    EXPECT_EQ(line(2), "Clients: 1 connected (Stellarium 1)");
    view.OnChangeTCP(0);
    view.OnChangeTCP(0); // never below none
    view.refresh_status();
    EXPECT_TRUE(contains(line(2), "none")) << line(2);
    // Shows that the second disconnect was ignored. Had the count gone down to -1, this connect
    // would bring it to 0 and the line would still say "none".
    view.OnChangeTCP(1);
    view.refresh_status();
    EXPECT_EQ(line(2), "Clients: 1 connected (Stellarium 1)");
    view.OnChangeTCP(0);
    // With the server's own counts, the window takes them.
    status::TProtocolCounts counts{2, 1, 0, 1};
    view.set_client_counts([&] { return counts; });
    view.OnChangeTCP(1);
    view.refresh_status();
    EXPECT_EQ(line(2), "Clients: 2 connected (Stellarium 1, Basic Encoder 1)");
    // The Sun's elements are missing in this program folder.
    control::compute_sun();
    view.OnSunAvailable(0);
    view.refresh_status();
    // The line must name the file that is missing, not merely say that the warning is off.
    EXPECT_TRUE(contains(line(4), "p_elem_t2.txt")) << line(4);
    EXPECT_TRUE(contains(line(6), "2026-12-30 06:00:00 UTC")) << line(6);
}

TEST_F(PanelTest, ThePanelsScaleWithTheMainWindow) {
    std::unique_ptr<TMain_view> window;
    TMain_view& view = window_test::make_main_view(window);
    const QSize design = view.size();
    const QRect name = view.Target_panel->T_name->geometry();
    const int name_font = view.Target_panel->T_name->font().pixelSize();
    const int status_font = status_line(view.Status_panel, 0)->font().pixelSize();
    view.resize(design.width() * 2, design.height() * 2);
    // Lets Qt deliver the resize, so the sizes of the children are the new ones when they are read
    // below.
    QApplication::processEvents();
    double s, w, h;
    // Asks for the same factors the window's controls are scaled by: one for the fonts and one
    // each for width and height. The expected numbers are then worked out from them. With a width
    // factor of 2, for example, the panel's left edge moves from 479 to 958.
    stretch_factors(get_ctrl("Main_view", "Main_view"), view.width(), view.height(), s, w, h);
    ASSERT_GT(s, 1.5);
    EXPECT_EQ(view.Target_panel->x(), round_half_even(479 * w));
    EXPECT_EQ(view.Target_panel->T_name->font().pixelSize(), round_half_even(round_half_even(name_font * s)));
    EXPECT_GT(view.Target_panel->T_name->width(), name.width() * 3 / 2);
    EXPECT_GT(status_line(view.Status_panel, 0)->font().pixelSize(), status_font);
    // Going back must give exactly the first numbers. That holds only if each size is worked out
    // from the design and not from the current, already rounded one, where the rounding errors
    // would add up from one resize to the next.
    view.resize(design);
    QApplication::processEvents();
    EXPECT_EQ(view.Target_panel->T_name->geometry(), name);
    EXPECT_EQ(view.Target_panel->T_name->font().pixelSize(), name_font);
    EXPECT_EQ(status_line(view.Status_panel, 0)->font().pixelSize(), status_font);
}

TEST_F(PanelTest, TheAlignmentWindowListsPointsRemovesAndClears) {
    TAlign_view window;
    window.show();
    QApplication::processEvents();
    EXPECT_EQ(window.A_points->count(), 0);
    EXPECT_EQ(window.A_rms->text().toStdString(), "No points: the calibration alone");
    // Suggestions are bright stars above the horizon; one becomes the target.
    const std::vector<std::string> next = aligning::suggest_next(8);
    ASSERT_FALSE(next.empty());
    ASSERT_EQ(window.A_next->count(), static_cast<int>(next.size()));
    window.A_next->setCurrentRow(0);
    window.target_selected();
    EXPECT_TRUE(target::view().active);
    EXPECT_EQ(target::view().name, next[0]);

    // Points through the engine, as "Align on target" takes them.
    start_engine_loop();
    // Aligning takes the telescope's current position, so it needs the loop running with a valid
    // position. The loop is closed right after, and the rest of the test works on the stored
    // point.
    const target::TResult first = aligning::align_on_name(next[0]);
    control::ctrl_close();
    ASSERT_TRUE(first.ok) << first.error;
    window.refresh();
    ASSERT_EQ(window.A_points->count(), 1);
    EXPECT_TRUE(window.A_points->item(0)->text().contains(QString::fromStdString(next[0])));
    EXPECT_TRUE(window.A_rms->text().startsWith("1 point: the zero points only"));
    EXPECT_TRUE(window.A_remove->isEnabled());

    // Row -1 means no selection in a QListWidget.
    window.A_points->setCurrentRow(-1);
    window.remove_selected(); // nothing selected: said, nothing removed
    EXPECT_EQ(window.A_message->text().toStdString(), "Select a point first.");
    EXPECT_EQ(aligning::view().points.size(), 1u);
    window.A_points->setCurrentRow(0);
    window.remove_selected();
    EXPECT_EQ(aligning::view().points.size(), 0u);
    EXPECT_EQ(window.A_points->count(), 0);
    // The list is already empty here, so this also covers clearing when there is nothing to clear.
    window.clear_points();
    EXPECT_FALSE(aligning::view().has_model);
}

} // namespace

namespace {

// The labels and fields of a window whose text cannot be read whole, with the text.
std::vector<std::string> cut_texts(QWidget* window) {
    std::vector<std::string> cut;
    for (QLabel* label : window->findChildren<QLabel*>()) {
        // Leaves out labels that would not be seen with the window open, empty ones, and those
        // that show a picture. isVisibleTo asks about the state within the window, so it does not
        // need the window to be on the screen.
        if (!label->isVisibleTo(window) || label->text().isEmpty() || label->pixmap().isNull() == false) continue;
        if (!text_fits(label))
            cut.push_back(label->objectName().toStdString() + " (" + std::to_string(label->width()) + "x" +
                          std::to_string(label->height()) + ", " + std::to_string(label->font().pixelSize()) +
                          " px): " + label->text().toStdString());
    }
    for (QLineEdit* field : window->findChildren<QLineEdit*>()) {
        if (!field->isVisibleTo(window) || field->text().isEmpty()) continue;
        // Six pixels of the field's width are held back from the text. In a field 100 pixels wide,
        // a text of 94 passes and one of 95 is reported.
        if (QFontMetrics(field->font()).horizontalAdvance(field->text()) > field->width() - 6)
            cut.push_back(field->objectName().toStdString() + ": " + field->text().toStdString());
    }
    return cut;
}

// The three window sizes: the design size, half as large again, and twice as wide.
std::vector<QSize> window_sizes(const QSize& design) {
    // The last size stretches only one direction, which catches texts that fit only while both
    // sides grow together.
    return {design, design * 3 / 2, QSize(design.width() * 2, design.height())};
}

// The main window from its smallest size up: the smallest, between it and the design size,
// the design size, half as large again, twice as wide and twice as tall.
std::vector<QSize> main_window_sizes(const QSize& smallest, const QSize& design) {
    return {smallest,
            (smallest + design) / 2,
            design,
            design * 3 / 2,
            QSize(design.width() * 2, design.height()),
            QSize(design.width(), design.height() * 2)};
}

// Two labels of the window whose texts stand over each other, named, or "" when none do.
std::string overlapping_texts(QWidget* window) {
    std::vector<std::pair<QLabel*, QRect>> shown;
    for (QLabel* label : window->findChildren<QLabel*>()) {
        // findChildren also reaches into windows that belong to this one. Their labels have
        // another window() and are left out, since they do not share its surface.
        if (!label->isVisibleTo(window) || label->text().isEmpty() || label->window() != window) continue;
        const QRect box = label->contentsRect();
        // Measures the text as it is laid out, with its alignment and with wrapping, then cuts it
        // to the label, as text outside the label is not drawn. Text that is cut off in this way
        // is for cut_texts to report.
        const QRect used = QFontMetrics(label->font())
                               .boundingRect(box, int(label->alignment()) | Qt::TextWordWrap, label->text())
                               .intersected(box);
        // Turned into the window's coordinates, because labels in different panels each count from
        // their own parent.
        shown.emplace_back(label, QRect(label->mapTo(window, used.topLeft()), used.size()));
    }
    // Looks at each pair once. Areas that only touch do not count: ten pixels from x = 0 end at 9,
    // so a text starting at 10 does not intersect them.
    for (std::size_t i = 0; i < shown.size(); ++i)
        for (std::size_t j = i + 1; j < shown.size(); ++j)
            if (shown[i].second.intersects(shown[j].second))
                return shown[i].first->objectName().toStdString() + " over " +
                       shown[j].first->objectName().toStdString();
    return {};
}

} // namespace

// Goes through the states in order and checks each one at every window size for cut and for
// overlapping texts. All states share one window, one report variable and one program folder, so
// each starts from what the one before left.
TEST_F(PanelTest, EveryTextTheUserMustReadFitsFromTheSmallestWindowUpInEachState) {
    // The shipped texts, without the Sun's element file: the real reason of a Sun warning
    // that does not work.
    fs::copy_file(fs::path(NEBRULO_DATA_DIR) / "nebrulo.lng", folder / "nebrulo.lng");
    control::compute_sun();
    TMain_view view;
    view.SederialTimer.stop();
    view.InitTimer.stop();
    view.Target_panel->RefreshTimer.stop();
    TServerReport server{TServerReport::failed, 10000, "Address already in use"};
    view.set_server_report([&] { return server; });
    view.show();
    QApplication::processEvents();
    const QSize design = view.size();
    const std::string sun_reason = control::sun_status().error;
    ASSERT_FALSE(sun_reason.empty());

    struct State {
        const char* name;
        std::function<void()> enter;
    };
    // The order is part of the test. The third state copies the Sun's element file into the folder
    // and the last one removes it again. copy_file throws when its target exists, so a state that
    // copies the file cannot follow another that did so without a removal between them.
    const State states[] = {
        {"no box, port busy, Sun warning off",
         [&] {
             view.OnDemo(1);
             view.OnSunAvailable(0);
             server = {TServerReport::failed, 10000, "Address already in use"};
         }},
        {"box, port busy, Sun warning off, a target that cannot be found",
         [&] {
             view.OnDemo(0);
             view.Target_panel->choose("no such object anywhere in the sky");
         }},
        {"box, listening, a client, pushes to M13, Sun warning working",
         [&] {
             fs::copy_file(fs::path(NEBRULO_DATA_DIR) / "p_elem_t2.txt", folder / "p_elem_t2.txt");
             control::compute_sun();
             view.OnSunAvailable(1);
             server = {TServerReport::listening, 10000, ""};
             view.OnChangeTCP(1);
             // An ASSERT inside a lambda leaves only the lambda. If M13 is not found, the failure
             // is recorded and the size loop still runs, but without the pushes.
             ASSERT_TRUE(view.Target_panel->choose("M13").ok);
             // Far from M13, so the pushes are long ones: about 17 degrees of right ascension and
             // 56 of declination.
             telescope_at(60000, 200000);
         }},
        {"pointing near the Sun", [&] { view.OnChangeSun(1); }},
        {"box, every port busy, Sun warning off",
         [&] {
             view.OnChangeSun(0);
             fs::remove(folder / "p_elem_t2.txt");
             control::compute_sun();
             view.OnSunAvailable(0);
             // Assigning a new report also empties its list of other servers, so the loop below
             // ends with exactly two failures beside the main one.
             server = {TServerReport::failed, 10000, "Address already in use"};
             for (const auto& [protocol, port] : {std::pair{"lx200", 4030}, std::pair{"encoder", 4031}}) {
                 TServerReport other{TServerReport::failed, port, "Address already in use"};
                 other.protocol = protocol;
                 server.others.push_back(other);
             }
         }},
    };
    // The window cannot be made smaller than a size at which its texts can be read.
    const QSize smallest = view.minimumSize();
    EXPECT_GE(smallest.width(), design.width() / 2);
    EXPECT_GE(smallest.height(), design.height() / 2);
    // Asks for a quarter of the design size, which is less than the window allows; it must stop at
    // its minimum.
    view.resize(design / 4);
    EXPECT_EQ(view.size(), smallest);
    for (const State& state : states) {
        state.enter();
        for (const QSize& size : main_window_sizes(smallest, design)) {
            view.resize(size);
            // The refreshes come after the resize, so the texts are set at the new size, and the
            // events are handled last so that the layout is finished before anything is measured.
            view.SederialTimerTimer();
            view.refresh_status();
            view.Target_panel->refresh();
            QApplication::processEvents();
            // Drawing the whole window also makes each panel paint at this size. The picture is in
            // device pixels: on a screen with a ratio of 2, a window of 800x600 gives 1600x1200.
            const QImage picture = view.grab().toImage();
            ASSERT_EQ(picture.size(), view.size() * picture.devicePixelRatio());
            const std::vector<std::string> cut = cut_texts(&view);
            // gtest builds the message only when the check fails, so front() is never called on an
            // empty list.
            EXPECT_TRUE(cut.empty()) << state.name << " at " << size.width() << "x" << size.height() << ": "
                                     << cut.front();
            const std::string over = overlapping_texts(&view);
            EXPECT_EQ(over, "") << state.name << " at " << size.width() << "x" << size.height();
        }
        // Each state is entered at the design size, whatever size the one before ended with.
        view.resize(design);
    }
}

TEST_F(PanelTest, TheAlignmentAndTonightWindowsStopAtASizeTheirTextsFit) {
    fs::copy_file(fs::path(NEBRULO_DATA_DIR) / "nebrulo.lng", folder / "nebrulo.lng");
    TMain_view view;
    view.SederialTimer.stop();
    view.InitTimer.stop();
    view.show();
    view.show_tonight();
    view.Align_view->show();
    view.Align_view->refresh();
    // The casts are needed because a braced list in a for loop must have one element type, and the
    // two windows are of different classes.
    for (QWidget* window :
         {static_cast<QWidget*>(view.Tonight_panel), static_cast<QWidget*>(view.Align_view)}) {
        const std::string name = window->objectName().toStdString();
        const QSize design = window->size();
        window->resize(design / 4);
        QApplication::processEvents();
        // Compared with the window's own minimum, and then with half the design size, so that the
        // minimum cannot have been left at nothing.
        EXPECT_EQ(window->size(), window->minimumSize()) << name;
        EXPECT_GE(window->width(), design.width() / 2) << name;
        EXPECT_GE(window->height(), design.height() / 2) << name;
        const std::vector<std::string> cut = cut_texts(window);
        EXPECT_TRUE(cut.empty()) << name << ": " << cut.front();
        EXPECT_EQ(overlapping_texts(window), "") << name;
    }
}

// Walks through failure and repair in one window and checks that just the right lamp shows after
// each step and that the text beside the lamps goes empty again. The last part looks for old error
// texts in the tooltips, where they would otherwise go unnoticed.
TEST_F(PanelTest, TheLampsShowWhatFailedWithTheReasonAndNoTooltipKeepsAnOldError) {
    for (const char* file : {"nebrulo.lng", "p_elem_t2.txt"})
        fs::copy_file(fs::path(NEBRULO_DATA_DIR) / file, folder / file);
    control::compute_sun();
    ASSERT_TRUE(control::sun_status().available) << control::sun_status().error;
    TMain_view view;
    view.SederialTimer.stop();
    view.InitTimer.stop();
    TServerReport server{TServerReport::listening, 10000, ""};
    view.set_server_report([&] { return server; });
    view.show();
    view.SederialTimerTimer();
    QApplication::processEvents();
    // Listening, no client: grey; a client: green; the Sun warning works: green.
    EXPECT_TRUE(view.conn_led_off->isVisible());
    EXPECT_FALSE(view.conn_led_fail->isVisible());
    EXPECT_TRUE(view.sun_led_ok->isVisible());
    EXPECT_EQ(text(view.L_lamps), "");
    // The lamp must change with the client's arrival itself; no timer call comes between this and
    // the check.
    view.OnChangeTCP(1);
    EXPECT_TRUE(view.conn_led_on->isVisible());
    // The port is taken: red, with the reason beside it.
    server = {TServerReport::failed, 10000, "Address already in use"};
    // A failure of the server reaches the lamps through this timer call, which asks for the report
    // again.
    view.SederialTimerTimer();
    EXPECT_TRUE(view.conn_led_fail->isVisible());
    EXPECT_FALSE(view.conn_led_on->isVisible());
    EXPECT_FALSE(view.conn_led_off->isVisible());
    EXPECT_TRUE(contains(text(view.L_lamps), "port 10000")) << text(view.L_lamps);
    EXPECT_TRUE(contains(text(view.L_lamps), "Address already in use")) << text(view.L_lamps);
    // The Sun warning stops working: grey, with its reason; near the Sun: red.
    fs::remove(folder / "p_elem_t2.txt");
    // The warning's state is worked out only when this runs, so removing the file alone changes
    // nothing. OnSunAvailable(0) then tells the window.
    control::compute_sun();
    ASSERT_FALSE(control::sun_status().available);
    view.OnSunAvailable(0);
    EXPECT_TRUE(view.sun_led_off->isVisible());
    EXPECT_FALSE(view.sun_led_ok->isVisible());
    EXPECT_TRUE(contains(text(view.L_lamps), "Sun warning OFF: p_elem_t2.txt")) << text(view.L_lamps);
    EXPECT_FALSE(contains(text(view.L_lamps), folder.string())) << text(view.L_lamps); // the whole path is below
    // The red lamp for being near the Sun takes the place of the grey one; the two must not show
    // together.
    view.OnChangeSun(1);
    EXPECT_TRUE(view.sun_led_near->isVisible());
    EXPECT_FALSE(view.sun_led_off->isVisible());
    view.OnChangeSun(0);
    view.refresh_status();
    // All mended: the lamps and every tooltip say what is true now.
    fs::copy_file(fs::path(NEBRULO_DATA_DIR) / "p_elem_t2.txt", folder / "p_elem_t2.txt");
    control::compute_sun();
    view.OnSunAvailable(1);
    server = {TServerReport::listening, 10000, ""};
    view.SederialTimerTimer();
    view.refresh_status();
    EXPECT_TRUE(view.sun_led_ok->isVisible());
    // Green and not grey, because the client that connected earlier was never taken away: the
    // failure of the port did not reset the count.
    EXPECT_TRUE(view.conn_led_on->isVisible());
    EXPECT_FALSE(view.conn_led_fail->isVisible());
    EXPECT_EQ(text(view.L_lamps), "");
    // Goes through every widget below the window, not just the lamps, since an error text may have
    // been set as a tooltip on a panel or a status line too.
    for (QWidget* widget : view.findChildren<QWidget*>()) {
        const std::string tip = widget->toolTip().toStdString();
        EXPECT_FALSE(contains(tip, "Address already in use")) << widget->objectName().toStdString() << ": " << tip;
        EXPECT_FALSE(contains(tip, "p_elem_t2")) << widget->objectName().toStdString() << ": " << tip;
    }
}

TEST_F(PanelTest, TheLongestStatusLinesWrapAndFitThePanelAtThreeSizes) {
    fs::copy_file(fs::path(NEBRULO_DATA_DIR) / "nebrulo.lng", folder / "nebrulo.lng");
    language::init("nebrulo.lng");
    // Built without base(), so the box, server and Sun lines each have a problem with a long text
    // at the same time, the worst case for the space in the panel.
    status::TStatusInput in;
    in.usb = {true, false, "/dev/hidraw12"}; // the udev rule is missing
    in.server = TServerReport{TServerReport::failed, 10000, "Address already in use"};
    in.sun.available = false;
    in.sun.error = "The planet element file /usr/lib/nebrulo/p_elem_t2.txt cannot be read: No such file";
    in.bluetooth_name = "OrvantaBox";
    const std::vector<status::TStatusLine> lines = status::status_lines(in);
    TStatus_panel panel;
    panel.show_lines(lines);
    panel.show();
    for (const QSize& size : window_sizes(QSize(TStatus_panel::design_width, TStatus_panel::design_height))) {
        panel.resize(size);
        QApplication::processEvents();
        panel.grab();
        // The lower edge of the line above. Each line must start at or below it, so a line at y =
        // 0 with a height of 20 leaves 20 as the least start of the next one. After the last line
        // it must still lie inside the panel.
        int bottom = 0;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            QLabel* label = status_line(&panel, i);
            EXPECT_EQ(text(label), lines[i].text);
            EXPECT_TRUE(text_fits(label)) << size.width() << "x" << size.height() << ": " << lines[i].text;
            EXPECT_GE(label->y(), bottom) << i; // no line over another
            bottom = label->y() + label->height();
            // The lines show their texts whole, so no tooltip is needed to carry the rest.
            EXPECT_TRUE(label->toolTip().isEmpty());
        }
        EXPECT_LE(bottom, panel.height());
        EXPECT_GE(status_line(&panel, 0)->font().pixelSize(), 9) << size.width(); // still readable
    }
}

// A star's highest altitude is 90 - |latitude - declination| degrees. For Canopus, at about -52.7,
// that is about -3.4 from latitude 40.7, so it never rises, and about 71 from -33.9.
TEST_F(PanelTest, AStarThatNeverRisesHereIsSaidSoWithoutPushes) {
    Set_param("Lat", "40.7", "location");
    TTarget_panel panel;
    ASSERT_TRUE(panel.choose("Canopus").ok);
    // Choosing a target gives no guidance yet; it takes an update with a telescope position to
    // work that out.
    telescope_at(0, 0);
    const target::TTargetView view = target::view();
    ASSERT_TRUE(view.have_guidance);
    // The latitude is passed beside the view, as the view alone shows only that the star is below
    // the horizon now, not whether it ever rises.
    const TTargetTexts texts = target_texts(view, lat());
    EXPECT_TRUE(texts.never_rises);
    EXPECT_TRUE(texts.below_horizon);
    EXPECT_EQ(texts.state, "Never rises here");
    EXPECT_EQ(texts.across, "");
    EXPECT_EQ(texts.along, "");
    EXPECT_EQ(texts.distance, "");
    panel.refresh();
    EXPECT_EQ(text(panel.T_state), "Never rises here");
    EXPECT_EQ(text(panel.T_across), "");
    // Far enough south it rises: below the horizon now perhaps, but with pushes.
    Set_param("Lat", "-33.9", "location");
    // No new update is run, so the view still holds the guidance worked out for 40.7 degrees. Only
    // the latitude passed in differs, and that alone must bring the pushes back.
    EXPECT_FALSE(target_texts(target::view(), lat()).never_rises);
    EXPECT_NE(target_texts(target::view(), lat()).across, "");
    // The edge: a star whose highest altitude is just above the horizon rises.
    EXPECT_FALSE(never_rises(-49.0 * 3600, 40.7 * 3600));
    EXPECT_TRUE(never_rises(-49.5 * 3600, 40.7 * 3600));
    EXPECT_TRUE(never_rises(80.0 * 3600, -20.0 * 3600));
    EXPECT_FALSE(never_rises(0, NAN));
}

TEST_F(PanelTest, TheSuggestionsStayUnderTheMouseAndAClickTakesTheStarItWasOn) {
    TAlign_view window;
    window.RefreshTimer.stop();
    window.show();
    QApplication::processEvents();
    auto shown = [&] {
        std::vector<std::string> lines;
        for (int i = 0; i < window.A_next->count(); ++i)
            lines.push_back(window.A_next->item(i)->text().toStdString());
        return lines;
    };
    const std::vector<std::string> first = shown();
    // Row 2 is used below, and with only a few rows a change of order would be hard to tell.
    ASSERT_GE(first.size(), 4u);
    window.A_next->setCurrentRow(2);
    const std::string clicked = first[2];
    // The sky turns on: the engine would now suggest in another order, the window keeps its list.
    clock.utc += std::chrono::hours(1);
    // Guards the test itself: if the engine still gave the same list, an unchanged window would
    // prove nothing.
    ASSERT_NE(aligning::suggest_next(8), first) << "the sky did not change enough for this test";
    // Stands for many runs of the stopped timer. A list that was renewed only every few refreshes
    // would also be caught.
    for (int tick = 0; tick < 25; ++tick)
        window.refresh();
    EXPECT_EQ(shown(), first);
    ASSERT_NE(window.A_next->currentItem(), nullptr);
    EXPECT_EQ(window.A_next->currentItem()->text().toStdString(), clicked);
    window.target_selected();
    EXPECT_EQ(target::view().name, clicked);

    // A point is added: a new list for the new alignment, the clicked star still selected
    // where it is in it.
    start_engine_loop();
    const target::TResult point = aligning::align_on_name(first[0]);
    control::ctrl_close();
    ASSERT_TRUE(point.ok) << point.error;
    // One refresh is enough after a new point, since the changed alignment itself calls for a new
    // list, unlike the passing of time.
    window.refresh();
    EXPECT_EQ(shown(), aligning::suggest_next(8));
    // Hours later the stars shown have set or climbed out of use: a new list.
    clock.utc += std::chrono::hours(10);
    // Several refreshes are allowed here, because the check for stars that are no longer usable
    // need not happen at every one.
    for (int tick = 0; tick < 12; ++tick)
        window.refresh();
    EXPECT_EQ(shown(), aligning::suggest_next(8));
    // Nothing selected: said, no target changed.
    window.A_next->setCurrentRow(-1);
    // A list widget keeps the current row and the selection apart, so both are cleared to be sure
    // that nothing is chosen.
    window.A_next->clearSelection();
    window.target_selected();
    EXPECT_EQ(window.A_message->text().toStdString(), "Select a star first.");
}

TEST_F(PanelTest, EnterTakesTheFirstMatchAndEscClearsTheSearch) {
    TTarget_panel panel;
    panel.RefreshTimer.stop();
    panel.show();
    // Keyboard focus belongs to the active window, so the panel is made active before the field
    // asks for it.
    QApplication::setActiveWindow(&panel);
    panel.T_search->setFocus();
    QApplication::processEvents();
    // The expected name comes from the same search, so the test does not fix which star is first
    // for "veg".
    const std::vector<sky::SearchMatch> matches = target::search("veg");
    ASSERT_FALSE(matches.empty());
    QTest::keyClicks(panel.T_search, "veg");
    // With the list of suggestions closed, Return is decided by the field alone, and it must take
    // the first match without one having been picked.
    panel.T_search->completer()->popup()->hide();
    QTest::keyClick(panel.T_search, Qt::Key_Return);
    ASSERT_TRUE(target::view().active);
    EXPECT_EQ(target::view().name, matches.front().matched_name);
    // Nothing matches: the text as it is, and the panel says why.
    panel.T_search->setText("qqqzzz");
    QTest::keyClick(panel.T_search, Qt::Key_Return);
    EXPECT_NE(text(panel.T_message), "");
    // A text that finds nothing leaves the target of before in place.
    EXPECT_EQ(target::view().name, matches.front().matched_name);
    // Esc empties the field.
    QTest::keyClicks(panel.T_search, "m1");
    QTest::keyClick(panel.T_search, Qt::Key_Escape);
    if (!panel.T_search->text().isEmpty()) QTest::keyClick(panel.T_search, Qt::Key_Escape); // the list closes first
    EXPECT_EQ(panel.T_search->text(), "");
    EXPECT_TRUE(panel.suggestions().isEmpty());
}
