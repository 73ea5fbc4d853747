/*
 * Tests the command line parser, the headless console's view and the web page's status text with
 * Google Test. In most console tests a value goes in through Signal, waits in the Qt event queue
 * until processEvents delivers it, and turns into output when tick runs; typed commands go
 * straight to input_line. The output lands in a string stream that is read either line by line
 * without time stamps or as the exact JSON text. The clock, the parameters and the control state
 * are global, so the fixture installs its clock and resets the modules around each console test.
 * Where a test changes the server's state, the view learns of it by calling a function the test
 * supplies.
 */
#include "shell/headless.h"
#include "shell/program.h"
#include "shell/web_link.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "astro/convert.h"
#include "config/params.h"
#include "config/system_init.h"
#include "engine/control.h"
#include "platform/platform.h"
#include "support/clocks.h"
#include "support/free_port.h"
#include "support/modules.h"
#include "support/qt_application.h"

namespace {

using program::SimulateMode;

// Initialised for the effect of the call, before the tests run; the value itself is not read. The
// view's timer and the processEvents calls below depend on a Qt application object.
[[maybe_unused]] const bool qt = test_support::use_qt_application<QCoreApplication>();

// The parser takes out the long options it knows and hands back the remaining words in their old
// order, program name first. So "--simulate bluetooth" loses both words, while "-i/tmp/c/" and a
// bare directory stay in rest for a later reader. The value of --simulate may follow an equals
// sign or stand as the next word.
TEST(ProgramOptions, LongOptionsAndTheLocationOptions) {
    struct Case {
        std::vector<std::string> arguments;
        bool headless;
        SimulateMode simulate;
        std::vector<std::string> rest;
    };
    const Case cases[] = {
        {{"nebrulo"}, false, SimulateMode::none, {"nebrulo"}},
        {{"nebrulo", "--headless"}, true, SimulateMode::none, {"nebrulo"}},
        {{"nebrulo", "--simulate=usb", "-i/tmp/c/"}, false, SimulateMode::usb, {"nebrulo", "-i/tmp/c/"}},
        {{"nebrulo", "/d/home/me/docs", "--simulate", "bluetooth", "--headless"},
         true,
         SimulateMode::bluetooth,
         {"nebrulo", "/d/home/me/docs"}},
        {{"nebrulo", "-iMy.ini", "-d/x"}, false, SimulateMode::none, {"nebrulo", "-iMy.ini", "-d/x"}},
    };
    for (const Case& c : cases) {
        const auto o = program::parse_options(c.arguments);
        EXPECT_TRUE(o.error.empty()) << o.error;
        EXPECT_EQ(o.headless, c.headless) << c.arguments.size();
        EXPECT_EQ(o.simulate, c.simulate) << c.arguments.size();
        EXPECT_EQ(o.rest, c.rest) << c.arguments.size();
    }
    EXPECT_TRUE(program::parse_options({"nebrulo", "--help"}).help);
    EXPECT_TRUE(program::parse_options({"nebrulo", "--version"}).version);
}

// The cases cover an unknown value, a missing value, a misspelt option, port numbers outside 1 to
// 65535 (0 and 65536), a port with trailing letters or no digits, and simulator options given
// without --simulate.
TEST(ProgramOptions, BadOptionsAreNamed) {
    const std::vector<std::vector<std::string>> bad = {
        {"nebrulo", "--simulate=serial"}, {"nebrulo", "--simulate"}, {"nebrulo", "--headles"},
        {"nebrulo", "--simulate=usb", "--sim-control=0"}, {"nebrulo", "--simulate=usb", "--sim-control=65536"},
        {"nebrulo", "--simulate=usb", "--sim-control=10x"}, {"nebrulo", "--simulate=usb", "--sim-control="},
        {"nebrulo", "--sim-control=10100"}, {"nebrulo", "--sim-drift"}};
    for (const auto& arguments : bad) {
        const auto o = program::parse_options(arguments);
        ASSERT_FALSE(o.error.empty()) << arguments.back();
        // Ten characters are enough to recognise the option and leave out its value:
        // "--sim-control=65536" is looked for as "--sim-cont". The shorter "--headles" is compared
        // whole.
        EXPECT_NE(o.error.find(arguments.back().substr(0, 10)), std::string::npos) << o.error;
    }
}

TEST(ProgramOptions, SimulatorOptions) {
    // --sim-drift stands before --simulate here, so the check that a simulator was chosen cannot
    // depend on the order of the words.
    const auto o = program::parse_options({"nebrulo", "--sim-drift", "--simulate=usb", "--sim-control=10100"});
    EXPECT_TRUE(o.error.empty()) << o.error;
    EXPECT_TRUE(o.sim_drift);
    EXPECT_EQ(o.sim_control_port, 10100);
    const auto plain = program::parse_options({"nebrulo", "--simulate=bluetooth"});
    EXPECT_FALSE(plain.sim_drift);
    // Port 0 means that no control port was asked for. It cannot be confused with a user's choice,
    // because "--sim-control=0" is refused as an error.
    EXPECT_EQ(plain.sim_control_port, 0);
    EXPECT_NE(program::usage_text().find("--sim-control=PORT"), std::string::npos);
}

// Each test gets fresh modules and parameters and a clock that stands still. The stream, the clock
// and the read position are members, so they outlive a view that a test creates as a local
// variable.
struct HeadlessViewTest : ::testing::Test {
    // A fixed clock, so that the sidereal time of the position line stands still.
    test_support::TFixedUtcClock clock{std::chrono::seconds(1798610400)}; // 2026-12-30 UTC
    std::ostringstream out;
    // Negative while the server is still starting. The test that uses it builds its report from
    // this value at each call, so setting it to 10000 makes the next tick see a listening server.
    int server_port = -1;
    void SetUp() override {
        platform::set_clock(&clock);
        test_support::reset_modules();
        init_param();
    }
    void TearDown() override {
        // The platform was given a pointer to a member of this fixture, which must be withdrawn
        // before the fixture is destroyed.
        platform::set_clock(nullptr);
        test_support::reset_modules();
    }
    // The lines written since the last call, without their time stamps.
    std::vector<std::string> new_lines() {
        // Reads only what lies beyond consumed and then moves that mark to the end, so a call
        // whose result is dropped serves to skip earlier output. Do not mix it with out.str(""):
        // the mark would then lie beyond the end of the text and substr would throw.
        std::vector<std::string> lines;
        std::istringstream in(out.str().substr(consumed));
        consumed = out.str().size();
        for (std::string l; std::getline(in, l);)
            lines.push_back(l.substr(l.find(' ') + 1));
        return lines;
    }
    // Offset in the text of out up to which new_lines has already read.
    size_t consumed = 0;
};

// Angles travel as unsigned tenths of an arc second, 12960000 to the full circle. One hour of
// right ascension is 540000 and one degree is 36000, so -10 degrees is sent as 12960000 - 360000 =
// 12600000. The differing case of "main_view" and "MAIN_VIEW" also shows that the lookup of a
// handle ignores case.
TEST_F(HeadlessViewTest, PositionLineOnlyWhenATextChanges) {
    THeadlessView view(out);
    Add_handle("Main_view", &view);
    view.tick();
    EXPECT_TRUE(new_lines().empty()); // nothing known yet

    Signal("main_view", WM_RA_MESSAGE, 540000);   // 1 hour
    Signal("MAIN_VIEW", WM_DE_MESSAGE, 12600000); // -10 degrees
    QCoreApplication::processEvents();
    view.tick();
    // The expected sidereal time is computed from the same fixed clock and a longitude written out
    // here, which has to agree with the one the view uses. Blanks are removed because the position
    // line prints the time without them.
    std::string lst = RealToHour(Get_LMST_at(DegToReal("6d57'57\""), clock.utc_now()));
    std::erase(lst, ' ');
    auto lines = new_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("RA 1h00m00.0s  Dec -10d00'00.0\"  LST ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("LST " + lst), std::string::npos) << lines[0] << " " << lst;

    view.tick(); // unchanged: no line
    EXPECT_TRUE(new_lines().empty());
    Signal("Main_view", WM_DE_MESSAGE, 3240000); // +90 degrees
    QCoreApplication::processEvents();
    view.tick();
    lines = new_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("Dec 90d00'00.0\""), std::string::npos) << lines[0];
}

// The sidereal time changes with the clock even when the telescope rests. If it counted as a
// change, an idle console would write line after line; so only a new right ascension or
// declination starts a line, which then carries the sidereal time of that moment.
TEST_F(HeadlessViewTest, TheSiderealTimeAloneWritesNoPositionLine) {
    test_support::TFixedUtcClock moving{std::chrono::seconds(1798610400)}; // moved on by the test
    platform::set_clock(&moving);
    THeadlessView view(out);
    Add_handle("Main_view", &view);
    Signal("Main_view", WM_RA_MESSAGE, 540000);
    Signal("Main_view", WM_DE_MESSAGE, 12600000);
    QCoreApplication::processEvents();
    view.tick();
    ASSERT_EQ(new_lines().size(), 1u);
    moving.utc += std::chrono::seconds(10); // the sidereal time has moved on, the telescope not
    view.tick();
    EXPECT_TRUE(new_lines().empty());
    Signal("Main_view", WM_RA_MESSAGE, 540000 + 150); // one second of time further
    QCoreApplication::processEvents();
    view.tick();
    const auto lines = new_lines();
    ASSERT_EQ(lines.size(), 1u);
    std::string lst = RealToHour(Get_LMST_at(DegToReal("6d57'57\""), moving.utc));
    std::erase(lst, ' ');
    EXPECT_NE(lines[0].find("RA 1h00m01.0s"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("LST " + lst), std::string::npos) << lines[0] << " " << lst; // of the moment
    // The local clock ends with this test, so the platform is pointed back to the fixture's clock,
    // which lives on until after TearDown.
    platform::set_clock(&clock);
}

TEST_F(HeadlessViewTest, AnIdleTextConsoleSleepsUntilAPositionOrAMessageComes) {
    // With the Sun's position available no reminder is due, which would otherwise keep the timer
    // running, as the end of this test shows.
    control::state().Sun_available = true;
    bool listening = false;
    // The report function reads the flag by reference, so the test can let the server come up
    // between two ticks. Until it reports a settled state the view has to go on asking and may not
    // sleep.
    THeadlessView view(out, false, [&listening] {
        TServerReport r;
        if (listening) {
            r.state = TServerReport::listening;
            r.port = 10000;
        }
        return r;
    });
    Add_handle("Main_view", &view);
    // The view's timer, found among its children: the text console stops it while idle.
    const QTimer* timer = view.findChild<QTimer*>("View_timer");
    ASSERT_NE(timer, nullptr);
    EXPECT_TRUE(timer->isActive());
    view.tick();
    EXPECT_TRUE(timer->isActive()); // the server's state is not told yet
    listening = true;
    view.tick();
    EXPECT_FALSE(timer->isActive()); // nothing left that changes by itself
    // Skips what was written so far, so that the count below covers the position line alone.
    new_lines();

    Signal("Main_view", WM_RA_MESSAGE, 540000); // from the control loop's thread in the program
    Signal("Main_view", WM_DE_MESSAGE, 12600000);
    EXPECT_FALSE(timer->isActive()); // woken through the event queue, not at once
    QCoreApplication::processEvents();
    EXPECT_TRUE(timer->isActive());
    view.tick();
    EXPECT_EQ(new_lines().size(), 1u);
    EXPECT_TRUE(timer->isActive()); // a position came: more may follow, the timer goes on
    view.tick();
    EXPECT_FALSE(timer->isActive()); // a tick without one: idle again

    Signal("Main_view", WM_TCP_MESSAGE, 1); // any message wakes it too
    QCoreApplication::processEvents();
    EXPECT_TRUE(timer->isActive());

    control::state().Sun_available = false; // the Sun warning's reminder is due every minute
    view.tick();
    EXPECT_TRUE(timer->isActive());
}

// The control loop's cycle, as the program runs it: the position, then the views' work.
void loop_cycle(uint32_t ra, uint32_t dec) {
    // The new position must be signalled before the listener runs, since the listener writes the
    // text of what has arrived by then.
    Signal("Main_view", WM_RA_MESSAGE, ra);
    Signal("Main_view", WM_DE_MESSAGE, dec);
    control::TControlState& s = control::state();
    // The listener is called with the cycle's mutex held, so it must not try to take that mutex
    // itself.
    std::lock_guard lock(s.cycle_mutex);
    // A failed ASSERT only leaves this helper; the calling test goes on and is still marked as
    // failed.
    ASSERT_TRUE(s.cycle_listener) << "the console left its line to its own thread";
    s.cycle_listener();
}

// In the program the loop's thread writes the text console's position line in its own
// cycle: a position wakes the console no more (an alt-azimuth mount's right ascension
// changes in every cycle), each change still shows within the second, and a full output
// (a log reader that stopped reading) never holds the loop: the line is handed over.
TEST_F(HeadlessViewTest, TheLoopWritesThePositionLineWithoutWakingTheConsole) {
    // Takes away the Sun reminder as a reason for the timer to run, so that any restart of the
    // timer seen below would come from a position.
    control::state().Sun_available = true;
    THeadlessView view(out, false, [] {
        TServerReport r;
        r.state = TServerReport::listening;
        r.port = 10000;
        return r;
    });
    Add_handle("Main_view", &view);
    int pipe_fds[2];
    // Nothing reads from this pipe. The lines still arrive in the string stream; the descriptor
    // given to the view stands for the real output, and whether it has room decides which thread
    // writes. Non-blocking mode lets the test fill the pipe without hanging.
    ASSERT_EQ(::pipe2(pipe_fds, O_NONBLOCK), 0);
    view.write_positions_in_loop(pipe_fds[1]);
    const QTimer* timer = view.findChild<QTimer*>("View_timer");
    ASSERT_NE(timer, nullptr);
    // The console has to be at rest before the loop's cycles start, otherwise the later check that
    // a position did not wake it would prove nothing.
    view.tick();
    view.tick();
    ASSERT_FALSE(timer->isActive());
    // Drops the line about the listening server, which would otherwise be counted with the first
    // position.
    new_lines();

    loop_cycle(540000, 12600000);
    const std::vector<std::string> first = new_lines();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].rfind("RA 1h00m00.0s  Dec -10d00'00.0\"  LST ", 0), 0u) << first[0];
    QCoreApplication::processEvents();
    EXPECT_FALSE(timer->isActive()); // the console's thread was not woken

    // A change within the second waits for a later cycle, which writes the newest text.
    loop_cycle(540000 + 150, 12600000);
    EXPECT_TRUE(new_lines().empty());
    // One limit of 30 seconds of real time covers both waiting loops below. It only bounds a
    // failing run; a passing one leaves each loop as soon as a line appears.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::vector<std::string> lines;
    while (lines.empty() && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // The position moves on while the earlier change is still held back. The line must then
        // show 540000 + 300, two seconds past the hour, and the value with 150 is never printed,
        // which proves that the newest text is taken when the line is written and not when the
        // change came in.
        loop_cycle(540000 + 300, 12600000);
        lines = new_lines();
    }
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("RA 1h00m02.0s"), std::string::npos) << lines[0];
    loop_cycle(540000 + 300, 12600000); // unchanged: nothing
    EXPECT_TRUE(new_lines().empty());

    // The output full: the loop leaves the line to the console's thread, once.
    char fill[4096] = {};
    // Writes until the pipe refuses more. In non-blocking mode write then returns -1 and ends the
    // loop; a blocking descriptor would stop here for good, as there is no reader.
    while (::write(pipe_fds[1], fill, sizeof fill) > 0) {
    }
    lines.clear();
    while (lines.empty() && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        loop_cycle(540000 + 450, 12600000);
        // Checked before processEvents on purpose: up to this point only the loop's part has run,
        // so a line found here would have been written by the loop itself. A line that appears
        // after processEvents came through the event queue.
        EXPECT_TRUE(new_lines().empty()) << "written on the loop's thread into a full output";
        QCoreApplication::processEvents(); // the console's thread writes the line handed to it
        lines = new_lines();
    }
    // Several cycles may pass before the line comes out, yet it must come out once and not once
    // per cycle.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("RA 1h00m03.0s"), std::string::npos) << lines[0];
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
}

TEST_F(HeadlessViewTest, OneLinePerPresenceConnectionAndSunMessage) {
    THeadlessView view(out, false, [this] {
        TServerReport r;
        if (server_port >= 0) {
            r.state = TServerReport::listening;
            r.port = server_port;
        }
        return r;
    });
    Add_handle("Main_view", &view);
    view.tick(); // server still starting: nothing
    EXPECT_TRUE(new_lines().empty());
    for (auto [message, param] : std::vector<std::pair<uint32_t, uint32_t>>{{WM_DEMO_MESSAGE, 1},
                                                                            {WM_DEMO_MESSAGE, 0},
                                                                            {WM_TCP_MESSAGE, 1},
                                                                            {WM_TCP_MESSAGE, 1},
                                                                            {WM_TCP_MESSAGE, 0},
                                                                            {WM_SUN_MESSAGE, 1},
                                                                            {WM_SUN_MESSAGE, 0},
                                                                            {WM_SUN_AVAILABLE_MESSAGE, 1}})
        Signal("Main_view", message, param);
    QCoreApplication::processEvents();
    // Eight messages give seven lines in the order they were sent. WM_DEMO_MESSAGE with 1 means
    // that no box is there, and with 0 that one is. WM_TCP_MESSAGE counts clients up with 1 and
    // down with 0, so 1, 1, 0 reads as 1, 2, 1 connected. WM_SUN_AVAILABLE_MESSAGE with 1 writes
    // nothing.
    EXPECT_EQ(new_lines(), (std::vector<std::string>{"No encoder box connected", "Encoder box connected",
                                                     "Planetarium client connected (1 connected)",
                                                     "Planetarium client connected (2 connected)",
                                                     "Planetarium client disconnected (1 connected)",
                                                     "Telescope points near the Sun!",
                                                     "Telescope no longer points near the Sun"}));
    server_port = 10000;
    view.tick();
    view.tick(); // told once
    EXPECT_EQ(new_lines(), std::vector<std::string>{"Telescope server listening on port 10000"});
}

TEST_F(HeadlessViewTest, JsonEventsForMessagesAndCommands) {
    TServerReport server;
    server.state = TServerReport::failed;
    server.port = 10000;
    server.error = "Address already in use";
    // The function returns the test's report as it stands at each call, so a later change to
    // server shows up at the next tick.
    THeadlessView view(out, true, [&] { return server; });
    Add_handle("Main_view", &view);
    Signal("Main_view", WM_DEMO_MESSAGE, 1);
    Signal("Main_view", WM_TCP_MESSAGE, 1);
    QCoreApplication::processEvents();
    view.tick();
    view.tick(); // the server's state only once while it stays the same
    // The command's name is put in lower case before it is looked up, and the error event repeats
    // it in that form. The empty line after it is ignored without any output.
    view.input_line("  FROB  1 2");
    view.input_line("");
    // Quotes and the line break are escaped, so the event stays on one line and a reader can split
    // the output at line ends.
    view.message("Line \"one\"\nand two");
    EXPECT_EQ(out.str(), "{\"event\":\"box\",\"connected\":false,\"link\":\"none\"}\n"
                         "{\"event\":\"clients\",\"count\":1}\n"
                         "{\"event\":\"server\",\"listening\":false,\"port\":10000,"
                         "\"error\":\"Address already in use\"}\n"
                         "{\"event\":\"error\",\"command\":\"frob\",\"text\":\"unknown command \\\"frob\\\"\"}\n"
                         "{\"event\":\"message\",\"text\":\"Line \\\"one\\\"\\nand two\"}\n");
    out.str("");
    server.state = TServerReport::listening;
    server.error.clear();
    view.tick();
    EXPECT_EQ(out.str(), "{\"event\":\"server\",\"listening\":true,\"port\":10000}\n");
    out.str("");
    int called = 0;
    view.add_command("probe", [&](const console::TCommand& c) {
        ++called;
        EXPECT_EQ(c.rest(), "alp Lyr");
    });
    // The name matches in any case, the words after it keep theirs, runs of blanks shrink to one
    // and the carriage return at the end is dropped. The handler therefore sees "alp Lyr".
    view.input_line("Probe alp   Lyr\r");
    EXPECT_EQ(called, 1);
    EXPECT_EQ(out.str(), "");
}

// "help" lists what the command table holds now, also commands added later; it takes no words.
TEST_F(HeadlessViewTest, HelpListsTheCommandsOfTheTable) {
    // Each view has a command table of its own: "probe" is added to the JSON view only and is
    // missing from the text view's list. The names come out in alphabetical order, so the added
    // one stands between "help" and "search".
    std::ostringstream json_out, text_out;
    THeadlessView json_view(json_out, true, [] { return TServerReport{}; });
    THeadlessView text_view(text_out, false, [] { return TServerReport{}; });
    json_view.add_command("probe", [](const console::TCommand&) {});
    json_view.input_line("help");
    EXPECT_NE(json_out.str().find("{\"event\":\"help\",\"commands\":[\"align\",\"help\",\"probe\",\"search\","),
              std::string::npos)
        << json_out.str();
    json_out.str("");
    json_view.input_line("help me");
    EXPECT_NE(json_out.str().find("\"event\":\"error\",\"command\":\"help\""), std::string::npos) << json_out.str();
    text_view.input_line("HELP");
    EXPECT_NE(text_out.str().find("Commands: align, help, search, status, target"), std::string::npos) << text_out.str();
}

// The reports in others are compared one by one, so a port that changes brings only its own event.
// They are written before the main server's report, which carries no protocol key. An error text
// appears only for a port that failed.
TEST_F(HeadlessViewTest, AnLx200OrEncoderPortThatCannotListenIsToldWithItsProtocol) {
    TServerReport server;
    server.state = TServerReport::listening;
    server.port = 10000;
    TServerReport lx200;
    lx200.protocol = "lx200";
    lx200.state = TServerReport::failed;
    lx200.port = 4030;
    lx200.error = "Address already in use";
    TServerReport encoder;
    encoder.protocol = "encoder";
    encoder.state = TServerReport::listening;
    encoder.port = 4031;
    server.others = {lx200, encoder};
    THeadlessView view(out, true, [&] { return server; });
    view.tick();
    view.tick(); // each port's state once while it stays the same
    EXPECT_EQ(out.str(), "{\"event\":\"server\",\"listening\":false,\"port\":4030,"
                         "\"error\":\"Address already in use\",\"protocol\":\"lx200\"}\n"
                         "{\"event\":\"server\",\"listening\":true,\"port\":4031,\"protocol\":\"encoder\"}\n"
                         "{\"event\":\"server\",\"listening\":true,\"port\":10000}\n");
    out.str("");
    server.others[0].state = TServerReport::listening;
    server.others[0].error.clear();
    view.tick();
    EXPECT_EQ(out.str(), "{\"event\":\"server\",\"listening\":true,\"port\":4030,\"protocol\":\"lx200\"}\n");
    // The message line and the status panel's text of the reports.
    EXPECT_EQ(server_problems(server), "");
    server.others[1].state = TServerReport::failed;
    server.others[1].error = "Permission denied";
    EXPECT_EQ(server_problems(server),
              "Basic Encoder server cannot listen on port 4031: Permission denied (trying again)");
}

// A bare command runs only when nothing follows its name. The refusal quotes the extra words and
// says that nothing was done, so "quit now" neither quits nor passes silently. The built-in
// "status" follows the same rule.
TEST_F(HeadlessViewTest, ABareCommandWithWordsAfterItIsRefusedAndDoesNothing) {
    THeadlessView view(out, true);
    // Both handlers raise this one counter, so an unchanged value shows that neither of them ran.
    int quits = 0;
    view.add_bare_command("quit", [&](const console::TCommand&) { ++quits; });
    view.add_bare_command("ok", [&](const console::TCommand&) { ++quits; });
    struct Case {
        const char* line;
        const char* error; // "" when the command runs
    };
    const Case cases[] = {
        {"quit now", "{\"event\":\"error\",\"command\":\"quit\",\"text\":\"the command \\\"quit\\\" takes nothing "
                     "after it (got \\\"now\\\"); nothing was done\"}\n"},
        {"ok please", "{\"event\":\"error\",\"command\":\"ok\",\"text\":\"the command \\\"ok\\\" takes nothing "
                      "after it (got \\\"please\\\"); nothing was done\"}\n"},
        {"status x y", "{\"event\":\"error\",\"command\":\"status\",\"text\":\"the command \\\"status\\\" takes "
                       "nothing after it (got \\\"x y\\\"); nothing was done\"}\n"},
        {"  QUIT  ", ""},
    };
    for (const Case& c : cases) {
        out.str("");
        const int before = quits;
        view.input_line(c.line);
        // An empty expected text marks the case that must run: "  QUIT  " counts as bare, since
        // blanks around the name are no words and case does not matter.
        if (*c.error) {
            EXPECT_EQ(out.str(), c.error) << c.line;
            EXPECT_EQ(quits, before) << c.line;
        } else {
            EXPECT_EQ(out.str(), "") << c.line;
            EXPECT_EQ(quits, before + 1) << c.line;
        }
    }
    // A command that takes words still gets them.
    std::string got;
    // A new view already has a "target" command; adding one under the same name puts this handler
    // in its place.
    view.add_command("target", [&](const console::TCommand& c) { got = c.rest(); });
    view.input_line("target alp Lyr");
    EXPECT_EQ(got, "alp Lyr");
}

} // namespace

// What the desktop's status panel says of the web page: its address and code, why it cannot
// listen (a port another program holds), nothing while "Web_Port" switches it off.
TEST_F(HeadlessViewTest, TheWebPageTellsItsAddressOrWhyItCannotListen) {
    // The test's own socket occupies this port on all addresses and must stay open until every
    // case has run, because the second case expects the web page's attempt to listen there to
    // fail.
    const int taken = test_support::free_port();
    const int blocker = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(blocker, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<uint16_t>(taken));
    const int one = 1;
    ::setsockopt(blocker, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    ASSERT_EQ(::bind(blocker, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(blocker, 1), 0);
    // Each expected text is only the beginning of the answer. What follows is the system's reason
    // for the failure or the machine's address, neither of which the test can know beforehand.
    const struct {
        std::string port;
        std::string expected; // empty: says nothing
    } cases[] = {
        {"0", ""},
        {std::to_string(taken), "Web page: cannot listen on port " + std::to_string(taken) + ": "},
        {std::to_string(test_support::free_port()), "Web page http://"},
    };
    for (const auto& c : cases) {
        // The port has to be set before start is called, and each case builds a new view and web
        // link so that no listening socket is carried over to the next.
        Set_param("Web_Port", c.port, "connect");
        THeadlessView view(out);
        program::TWebLink web(view);
        web.start();
        const std::string text = web.status_text();
        if (c.expected.empty())
            EXPECT_EQ(text, "") << c.port;
        else
            EXPECT_EQ(text.rfind(c.expected, 0), 0u) << c.port << ": " << text;
        // Only a page that listens shows its code. The code is read back from the parameters
        // instead of being written here, so the test holds for whatever value is in use.
        if (web.listening()) {
            EXPECT_NE(text.find("(code " + Get_param("Web_Code") + ")"), std::string::npos) << text;
        }
    }
    ::close(blocker);
}
