// The main window, offscreen: message handlers, Setup action, parameter editor,
// timers, scaling, language file and the Sun warning sound.
#include "shell/main_view.h"
#include "window_fixture.h"

#include "astro/convert.h"
#include "astro/planets.h"
#include "config/params.h"
#include "config/system_init.h"
#include "engine/clients.h"
#include "engine/notices.h"
#include "messages/Signals.h"
#include "platform/platform.h"
#include "support/clocks.h"
#include "support/message_boxes.h"
#include "support/modules.h"
#include "ui/controls.h"
#include "ui/language.h"
#include "ui/size.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A receiver that records what is posted to it.
struct TRecorder : TReceiver {
    // Message and parameter of each post, in the order they came; post() runs in the sender's
    // call, so no event loop is needed before reading them.
    std::vector<std::pair<uint32_t, uint32_t>> posts;
    // A test registers the recorder by address, and the recorder is a local that goes before the
    // fixture's view does. Without this removal a later signal would reach a destroyed object.
    ~TRecorder() override { remove_handle(this); }
    void post(uint32_t message, uint32_t param) override { posts.emplace_back(message, param); }
};

// Whether the player holds a sound of that name.
bool has_sound(const std::string& name) {
    // The comparison is exact and case matters, so "sun_sound" would not count as "Sun_Sound".
    return std::any_of(PlaySnd.List.begin(), PlaySnd.List.end(),
                       [&](const TSoundList& entry) { return entry.Name == name; });
}

// The status panel's line `number` (from 1), found by its object name.
QLabel* status_line(const TMain_view& view, int number) {
    QLabel* label = view.Status_panel->findChild<QLabel*>(QString("Status_line_%1").arg(number));
    // EXPECT and not ASSERT: the fatal form returns without a value and so does not compile in a
    // function that returns a pointer.
    EXPECT_NE(label, nullptr) << "no status line " << number;
    return label;
}

std::string text(const QLabel* label) {
    return label->text().toStdString();
}
std::string text(const QLineEdit* edit) {
    return edit->text().toStdString();
}

// A minimal WAV file: 16-bit mono PCM, `frames` samples of silence.
std::string wav_file(uint32_t frames, uint16_t format_tag = 1, uint16_t bits = 16) {
    // WAV fields are little-endian, so the lowest byte is written first whatever the byte order of
    // the machine: 8000 (0x1F40) becomes 40 1F 00 00.
    auto u32 = [](uint32_t v) {
        return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                           static_cast<char>(v >> 24)};
    };
    auto u16 = [](uint16_t v) { return std::string{static_cast<char>(v), static_cast<char>(v >> 8)}; };
    // Bytes, not samples: one channel makes a frame one sample, so 50 frames of 16 bits are 50 * 2
    // = 100 bytes.
    const uint32_t data_size = frames * (bits / 8);
    // The 16 bytes of the format chunk in their fixed order: format tag, channels (1), sample rate
    // (8000), bytes per second, bytes per frame, bits per sample. For 16 bits the derived values
    // are 16000 and 2.
    std::string fmt =
        u16(format_tag) + u16(1) + u32(8000) + u32(8000 * (bits / 8)) + u16(bits / 8) + u16(bits);
    // The RIFF size counts what follows its own first 8 bytes: "WAVE" (4), the format chunk with
    // its header (8 + 16) and the data chunk's header (8) make 36, and then come the samples. The
    // whole file is therefore 44 bytes longer than its samples.
    return "RIFF" + u32(36 + data_size) + "WAVE" + "fmt " + u32(16) + fmt + "data" + u32(data_size) +
           std::string(data_size, '\0');
}

// Gives each test a folder of its own, a standing clock and a sound output that only records. A
// test first writes files and parameters the window reads at its creation, then calls make_view(),
// and after that attaches a wizard if it needs one. Handlers and timer slots are called directly,
// so a test decides when each step happens.
class MainViewTest : public ::testing::Test {
  protected:
    // Named after the process and the running test, so that tests run side by side do not share
    // files.
    fs::path folder;

    void SetUp() override {
        folder =
            fs::temp_directory_path() / ("nebrulo_main_view_" + std::to_string(::getpid()) + "_" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A run that was broken off may have left a folder under the same name; its files would be
        // read as this test's own.
        fs::remove_all(folder);
        fs::create_directories(folder);
        // The modules keep global state, so the reset comes first, and the parameters are then
        // filled with the default table before a test changes some of them.
        test_support::reset_modules();
        init_param();
        // The program folder of these tests: holds the language file the test writes.
        platform::set_executable_path((folder / "nebrulo").string());
        // The platform keeps a pointer to the fixture's clock, which is why TearDown has to take
        // it back before the fixture goes.
        platform::set_clock(&clock);
        // The player is global as well: entries of an earlier test would be played along with this
        // one's, for Play() plays each entry of a name.
        PlaySnd.List.clear();
        PlaySnd.set_output([this](const std::string& wav) { played.push_back(wav); });
    }
    void TearDown() override {
        // The window goes first, while the clock, the player's output and the wizard it was given
        // still exist. The resets below pull these away one by one.
        view.reset();
        // The recording output holds a pointer to this fixture and must not outlive it.
        PlaySnd.set_output({});
        PlaySnd.List.clear();
        platform::set_clock(nullptr);
        platform::set_executable_path("");
        platform::set_message_box_handler({});
        test_support::reset_modules();
        fs::remove_all(folder);
    }

    void write_language(const std::string& content) {
        // Binary mode keeps the bytes as given, which the tests with damaged content rely on. The
        // file has to be written before make_view(), since the window takes its texts at creation.
        std::ofstream(folder / "nebrulo.lng", std::ios::binary) << content;
    }
    // The window as the entry creates it, shown, with its timers stopped so that the
    // test decides when they tick.
    TMain_view& make_view() { return window_test::make_main_view(view); }
    // Hands the view a wizard; each opening runs `check` inside the modal loop and closes it.
    void attach_wizard(std::function<void()> check = {}) {
        // The view must exist already, as it is handed the bare pointer. The fixture stays the
        // owner, and the dialog outlives the view because TearDown destroys the view first.
        wizard = std::make_unique<QDialog>();
        wizard->setObjectName("Setup");
        // A fixed, odd width lets the centring test check how the halves are rounded: 331 / 2 is
        // 165.
        wizard->resize(331, 281);
        // The view gets the dialog, a function that receives the wizard's state and one that
        // starts its timer; the last two only record their calls here.
        view->set_setup_wizard(
            wizard.get(), [this](int32_t s) { wizard_states.push_back(s); }, [this] { ++timer_starts; });
        wizard_check = std::move(check);
        // The check is looked up when the dialog opens, not now, so an empty one simply means that
        // the opening is counted and closed.
        hook_modal(wizard.get(), [this] {
            ++wizard_openings;
            // Taken while the dialog is on the screen, because done() hides it right after this
            // function and the test looks at the position later.
            wizard_geometry = wizard->frameGeometry();
            wizard_position = wizard->pos();
            if (wizard_check) wizard_check();
        });
    }
    // Runs `on_open` each time the dialog is shown, then closes it; a guard closes it after
    // five seconds so that a failing test cannot hang.
    static void hook_modal(QDialog* dialog, std::function<void()> on_open, int result = QDialog::Rejected) {
        // Sees the dialog's events before the dialog does. It declares no signals or slots, so it
        // can be a local class without Qt's Q_OBJECT macro.
        struct Filter : QObject {
            std::function<void()> on_open;
            QDialog* dialog;
            int result;
            bool eventFilter(QObject*, QEvent* e) override {
                if (e->type() == QEvent::Show) {
                    // A timer of zero runs once control is back in the event loop, by then the
                    // dialog's own modal loop. Calling done() straight from the show event would
                    // close the dialog before exec() waits in its loop. With the dialog as context
                    // the call is dropped if the dialog is destroyed first.
                    QTimer::singleShot(0, dialog, [this] {
                        on_open();
                        dialog->done(result);
                    });
                    // Holds the dialog itself and not the filter, and is bound to the dialog's
                    // life like the timer above.
                    QTimer::singleShot(5000, dialog, [d = dialog] { d->reject(); });
                }
                // False passes the event on, so the dialog is shown as usual.
                return false;
            }
        };
        auto* filter = new Filter;
        // The dialog becomes the owner: the filter is deleted with it and is there for each of its
        // openings.
        filter->setParent(dialog);
        filter->on_open = std::move(on_open);
        filter->dialog = dialog;
        filter->result = result;
        dialog->installEventFilter(filter);
    }

    // Stands at one instant, so a test can compute the sidereal time for clock.utc and get exactly
    // what the window shows.
    test_support::TFixedUtcClock clock{std::chrono::seconds(1700000000)};
    std::unique_ptr<TMain_view> view;
    std::unique_ptr<QDialog> wizard;
    std::function<void()> wizard_check;
    // The state given to the wizard at each request, in order; it can hold more entries than there
    // were openings, as a request to an open wizard also sets the state.
    std::vector<int32_t> wizard_states;
    int timer_starts = 0;
    int wizard_openings = 0;
    QRect wizard_geometry;
    QPoint wizard_position;
    // The complete bytes of each sound handed to the output, so a test can tell which file was
    // played and how often.
    std::vector<std::string> played;
};

TEST_F(MainViewTest, DesignLayoutAndRegistration) {
    TMain_view& v = make_view();
    EXPECT_EQ(v.windowTitle(), "Nebrulo");
    // The design size is that of the central widget; the window itself is higher by its menu bar.
    EXPECT_EQ(v.centralWidget()->size(), QSize(TMain_view::design_width, TMain_view::design_height));
    EXPECT_EQ(v.tele_RA->geometry(), QRect(265, 216, 160, 40));
    EXPECT_EQ(v.L_RA->font().pixelSize(), 24);
    EXPECT_EQ(v.L_conn->font().pixelSize(), 16);
    EXPECT_EQ(text(v.tele_RA), "--"); // no numbers before a box gives a position
    EXPECT_EQ(text(v.tele_dec), "--");
    EXPECT_TRUE(v.conn_led_off->isVisible());
    EXPECT_FALSE(v.conn_led_on->isVisible());
    EXPECT_FALSE(v.status_input().box_connected);
    // The window registers itself under its name at creation, and the lookup ignores case: both
    // spellings give the same receiver.
    EXPECT_EQ(find_handle("MAIN_VIEW"), static_cast<TReceiver*>(&v));
    EXPECT_EQ(find_handle("main_view"), static_cast<TReceiver*>(&v));
    // The design layout was recorded for scaling, before any language text.
    EXPECT_EQ(get_ctrl("Main_view", "L_RA").Top, 219);
    EXPECT_TRUE(v.SederialTimer.interval() == 100 && v.InitTimer.interval() == 1000);
}

TEST_F(MainViewTest, TimersRunFromCreation) {
    // Created directly, because make_view() stops the timers and would hide whether they were
    // started.
    view = std::make_unique<TMain_view>();
    EXPECT_TRUE(view->SederialTimer.isActive());
    EXPECT_TRUE(view->InitTimer.isActive());
}

TEST_F(MainViewTest, PositionTexts) {
    TMain_view& v = make_view();
    // The parameter of both messages counts tenths of an arcsecond over a full turn of 12960000.
    // Right ascension is shown as it comes: 12600000 is 1260000 arcseconds, or 350 degrees, or
    // 23h20m. Declination from half a turn on is negative: 12600000 - 12960000 = -360000 tenths,
    // which is -10 degrees.
    struct Case {
        uint32_t message, param;
        QLineEdit* field;
        std::string expected;
    } cases[] = {
        {WM_RA_MESSAGE, 12600000, v.tele_RA, RealToHour(1260000.0)}, // 23h20m00.0s
        {WM_RA_MESSAGE, 0, v.tele_RA, RealToHour(0.0)},
        {WM_RA_MESSAGE, 12959999, v.tele_RA, RealToHour(1295999.9)},
        {WM_DE_MESSAGE, 12600000, v.tele_dec, RealToDeg(-36000.0)}, // -10 degrees
        {WM_DE_MESSAGE, 3240000, v.tele_dec, RealToDeg(324000.0)},  // +90 degrees
        {WM_DE_MESSAGE, 6479999, v.tele_dec, RealToDeg(647999.9)},  // just below half a turn stays positive
        {WM_DE_MESSAGE, 6480000, v.tele_dec, RealToDeg(-648000.0)}, // half a turn folds to the negative end
        {WM_DE_MESSAGE, 0, v.tele_dec, RealToDeg(0.0)},
    };
    for (const Case& c : cases) {
        Signal("Main_view", c.message, c.param);
        // Signal() only queues the message for the window; the field changes when the event loop
        // runs.
        QApplication::processEvents();
        EXPECT_EQ(text(c.field), c.expected) << c.message << " " << c.param;
    }
    // The cases above get their expected text from the same conversion functions as the window.
    // The literal texts here and below pin the format itself.
    Signal("Main_view", WM_RA_MESSAGE, 12600000);
    QApplication::processEvents();
    EXPECT_NE(text(v.tele_RA).find("23h20m00.0s"), std::string::npos);
    Signal("Main_view", WM_DE_MESSAGE, 12600000);
    QApplication::processEvents();
    EXPECT_EQ(text(v.tele_dec).front(), '-');
    EXPECT_NE(text(v.tele_dec).find("10d00'00.0\""), std::string::npos);
}

TEST_F(MainViewTest, PostedMessagesAreHandledInOrder) {
    TMain_view& v = make_view();
    // The value 10 must be overwritten by the second message: if the order were lost, the field
    // could end on it.
    Signal("Main_view", WM_RA_MESSAGE, 10);
    Signal("Main_view", WM_RA_MESSAGE, 12600000);
    Signal("Main_view", WM_DE_MESSAGE, 3240000);
    EXPECT_EQ(text(v.tele_RA), "--"); // nothing handled before the event loop runs
    QApplication::processEvents();
    EXPECT_EQ(text(v.tele_RA), RealToHour(1260000.0));
    EXPECT_EQ(text(v.tele_dec), RealToDeg(324000.0));
}

TEST_F(MainViewTest, MessagesFromAWorkerThreadArriveInPostingOrder) {
    TMain_view& v = make_view();
    // The worker posts right ascensions counting up, then one declination; the window
    // must end on the last of them, having handled every one on its own thread.
    std::thread worker([] {
        // The largest parameter is 500 * 25000 = 12500000, still below a full turn of 12960000, so
        // no value wraps. It stands for 500 * 2500.0 arcseconds.
        for (uint32_t i = 1; i <= 500; ++i)
            Signal("Main_view", WM_RA_MESSAGE, i * 25000);
        Signal("Main_view", WM_DE_MESSAGE, 3240000);
    });
    // After the join all 501 messages are queued, so one run of the event loop is enough and the
    // result does not depend on the threads' timing.
    worker.join();
    QApplication::processEvents();
    EXPECT_EQ(text(v.tele_RA), RealToHour(500 * 2500.0));
    EXPECT_EQ(text(v.tele_dec), RealToDeg(324000.0));
}

TEST_F(MainViewTest, SunWarningOnAndOff) {
    TMain_view& v = make_view();
    // Taken before any warning, since the lamp shape has to come back to this colour when the
    // warning ends.
    const QColor face = v.palette().color(QPalette::Button);
    std::string reason;
    std::ofstream(folder / "warn.wav", std::ios::binary) << wav_file(100);
    // The window already loaded a sound of this name at its creation. Loading it again replaces
    // that entry; a second entry would be played too, and the count of one below would fail.
    ASSERT_TRUE(PlaySnd.Load("Sun_Sound", (folder / "warn.wav").string(), reason)) << reason;

    v.OnDemo(0); // telescope attached
    // Remembered because the end of the warning has to bring back the text that stood before it.
    const std::string attached = text(v.L_Object);
    v.OnChangeSun(1);
    EXPECT_NE(text(v.L_Object), attached);
    EXPECT_FALSE(text(v.L_Object).empty());
    EXPECT_EQ(v.Shape1->brushColor(), QColor(255, 0, 0)); // "Sun_Color" $000000FF: red
    EXPECT_EQ(played.size(), 1u);
    v.OnChangeSun(0);
    EXPECT_EQ(text(v.L_Object), attached);
    EXPECT_EQ(v.Shape1->brushColor(), face);

    // The colour comes from the parameter at the moment of the warning.
    Set_param("Sun_Color", "$00FF0000", "Window");
    // The parameter is written as $00BBGGRR, with red in the lowest byte: $00FF0000 is blue and
    // the default $000000FF is red.
    v.OnChangeSun(1);
    EXPECT_EQ(v.Shape1->brushColor(), QColor(0, 0, 255));
    Set_param("Sun_Color", "not a colour", "Window");
    v.OnChangeSun(1);
    EXPECT_EQ(v.Shape1->brushColor(), QColor(255, 0, 0)); // a damaged text: the default table's red
}

TEST_F(MainViewTest, AMissingSoundFilePlaysTheBuiltInWarningAndNoFileNoneAtAll) {
    // The default names a file that is not installed here.
    const std::string not_wav = (folder / "notes.wav").string();
    // This file exists and can be read but is not a sound, which is a different failure from a
    // missing file.
    std::ofstream(not_wav, std::ios::binary) << "not a wave file";
    // Three ways to have no usable file: the default's path, a path in an existing folder and a
    // file with the wrong content. Each must end in the same built-in sound.
    for (const std::string& path : {Get_param("Sun_Sound"), (folder / "missing.wav").string(), not_wav}) {
        Set_param("Sun_Sound", path, "Window");
        played.clear();
        TMain_view& v = make_view();
        EXPECT_TRUE(has_sound("Sun_Sound")) << path;
        v.OnChangeSun(1);
        ASSERT_EQ(played.size(), 1u) << path;
        EXPECT_EQ(played[0], builtin_sun_warning()) << path;
        TWavData wav;
        std::string reason;
        // The built-in sound goes through the same parser as a file, so it has to be a complete
        // WAV image and not bare samples.
        EXPECT_TRUE(parse_wav(played[0], wav, reason)) << reason;
        EXPECT_GT(wav.samples.size(), 8000u * 2); // longer than a second
        // The sound is loaded when the window is created, so the next path needs a new window.
        view.reset();
    }
    // An empty parameter switches the sound off, unlike a path that cannot be loaded: no entry is
    // made and the warning stays silent.
    Set_param("Sun_Sound", "", "Window");
    played.clear();
    TMain_view& v = make_view();
    EXPECT_FALSE(has_sound("Sun_Sound"));
    v.OnChangeSun(1);
    EXPECT_TRUE(played.empty());
}

TEST_F(MainViewTest, SoundNamedByTheParameterIsLoadedAtCreation) {
    // The file and the parameter have to be there before make_view(), for nothing after it loads
    // the sound in this test.
    std::ofstream(folder / "warn.wav", std::ios::binary) << wav_file(10);
    Set_param("Sun_Sound", (folder / "warn.wav").string(), "Window");
    TMain_view& v = make_view();
    v.OnChangeSun(1);
    ASSERT_EQ(played.size(), 1u);
    EXPECT_EQ(played[0], wav_file(10));
}

TEST_F(MainViewTest, ConnectionLamp) {
    TMain_view& v = make_view();
    // "TCP_show" On: the on-picture follows the last event; two clients, one leaves: off.
    const std::vector<std::pair<uint32_t, bool>> events = {{1, true}, {1, true}, {0, false}, {1, true}};
    // The parameter tells only what the last event was, 1 for a client that came and 0 for one
    // that left; the lamp does not count clients.
    for (const auto& [param, on] : events) {
        v.OnChangeTCP(param);
        EXPECT_TRUE(v.conn_led_off->isVisible());
        EXPECT_EQ(v.conn_led_on->isVisible(), on) << param;
    }
    v.OnChangeTCP(0);
    EXPECT_FALSE(v.conn_led_on->isVisible());

    // "TCP_show" Off: the off-picture goes, the on-picture is left as it was.
    Set_param("TCP_show", "Off", "connect");
    v.OnChangeTCP(1);
    EXPECT_FALSE(v.conn_led_off->isVisible());
    EXPECT_FALSE(v.conn_led_on->isVisible());
    Set_param("TCP_show", "On", "connect");
    // Switches the on-picture on while the lamp is still shown, so that the next event, under
    // "Off", has something it could wrongly clear.
    v.OnChangeTCP(1);
    Set_param("TCP_show", "Off", "connect");
    v.OnChangeTCP(0);
    EXPECT_FALSE(v.conn_led_off->isVisible());
    EXPECT_TRUE(v.conn_led_on->isVisible());
}

TEST_F(MainViewTest, NoBoxNoNumbersAndNoAllClearWithoutTheSun) {
    TMain_view& v = make_view();
    v.OnDemo(0);
    Signal("Main_view", WM_RA_MESSAGE, 12600000);
    QApplication::processEvents();
    EXPECT_EQ(text(v.tele_RA), RealToHour(1260000.0));
    // Both fields go back to dashes, also the declination, which never had a number here.
    v.OnDemo(1); // the box goes: its last position is not left standing
    EXPECT_EQ(text(v.tele_RA), "--");
    EXPECT_EQ(text(v.tele_dec), "--");

    v.OnDemo(0);
    const std::string attached = text(v.L_Object);
    v.OnSunAvailable(0); // the element file is missing: the line says so, in the message colour
    EXPECT_NE(text(v.L_Object).find("Sun warning OFF"), std::string::npos) << text(v.L_Object);
    EXPECT_EQ(v.Shape1->brushColor(), QColor(255, 255, 0));
    v.OnChangeSun(0); // no all-clear while the warning cannot work
    EXPECT_NE(text(v.L_Object).find("Sun warning OFF"), std::string::npos) << text(v.L_Object);
    // Unplugging and replugging rewrites the line with the telescope's state; the missing Sun
    // warning must still be told in it afterwards.
    v.OnDemo(1);
    v.OnDemo(0);
    EXPECT_NE(text(v.L_Object).find("Sun warning OFF"), std::string::npos) << text(v.L_Object);
    // Only this call ends the condition, and it brings back both the text and the neutral colour.
    v.OnSunAvailable(1);
    EXPECT_EQ(text(v.L_Object), attached);
    EXPECT_EQ(v.Shape1->brushColor(), v.palette().color(QPalette::Button));
}

TEST_F(MainViewTest, AServerThatCannotListenIsShownWithItsReason) {
    TMain_view& v = make_view();
    TServerReport report;
    report.state = TServerReport::failed;
    report.port = 10000;
    report.error = "Address already in use";
    // The window is given a function and not a report. It captures the local report by reference,
    // so a change made below is seen at the next timer tick.
    v.set_server_report([&] { return report; });
    // The tick fetches the report and rewrites the line and the tooltip; with the timers stopped
    // it has to be called by hand.
    v.SederialTimerTimer();
    EXPECT_NE(text(v.L_Object).find("port 10000: Address already in use"), std::string::npos)
        << text(v.L_Object);
    EXPECT_NE(v.L_conn->toolTip().toStdString().find("Address already in use"), std::string::npos);
    report.state = TServerReport::listening;
    report.error.clear();
    v.SederialTimerTimer();
    EXPECT_EQ(text(v.L_Object).find("cannot listen"), std::string::npos) << text(v.L_Object);
    // Several ports: the line names them, the tooltip keeps every reason.
    report.state = TServerReport::failed;
    report.error = "Address already in use";
    // The main report carries port 10000 and these are added to it, which makes three failed
    // servers. Their order here is the order of the names and ports on the line.
    for (const auto& [protocol, port] : {std::pair{"lx200", 4030}, std::pair{"encoder", 4031}}) {
        TServerReport other{TServerReport::failed, port, "Permission denied"};
        other.protocol = protocol;
        report.others.push_back(other);
    }
    v.SederialTimerTimer();
    EXPECT_NE(text(v.L_Object)
                  .find(" \u2014 Stellarium, LX200 and Basic Encoder servers cannot listen on ports "
                        "10000, 4030 and 4031 (trying again)"),
              std::string::npos)
        << text(v.L_Object);
    // The line gives no reasons once several ports fail, so the tooltip is the place where each
    // port keeps its own.
    const std::string tip = v.L_conn->toolTip().toStdString();
    EXPECT_NE(tip.find("port 10000: Address already in use"), std::string::npos) << tip;
    EXPECT_NE(tip.find("port 4031: Permission denied"), std::string::npos) << tip;
}

TEST_F(MainViewTest, ClientSyncsOpenNoWindowAndAreCountedOnTheMessageLineAndTheStatusPanel) {
    std::vector<std::string> boxes;
    test_support::record_message_boxes(boxes);
    TMain_view& v = make_view();
    // Runs what the start left in the queue now, so that its message boxes are cleared below and
    // not mistaken for ones the syncs opened.
    QApplication::processEvents();
    boxes.clear(); // what the start told
    // The notices are counted in shared state; starting from none is what makes the count come out
    // at exactly 300.
    notices::reset();
    // 300 syncs of an LX200 client, as a client that syncs 100 times a second sends them.
    const TLX200Sink sink = clients::lx200_sink();
    for (int i = 0; i < 300; ++i)
        sink.sync(36000.0 * 10, 3600.0 * 20);
    // The syncs themselves do not touch the window. The tick collects the notices and shows them
    // as one text with a count.
    v.SederialTimerTimer();
    QApplication::processEvents();
    EXPECT_TRUE(boxes.empty()) << boxes.front();
    const std::string line = text(v.L_Object);
    EXPECT_NE(line.find("A sync from a client"), std::string::npos) << line;
    EXPECT_NE(line.find("(300 times)"), std::string::npos) << line;
    // The clients have the third line of the status panel, and the same count must appear there.
    const std::string clients_line = text(status_line(v, 3));
    EXPECT_NE(clients_line.find("(300 times)"), std::string::npos) << clients_line;
    // A site the client sends is told on the same line, not in a window either.
    sink.set_latitude(52 * 3600.0);
    v.SederialTimerTimer();
    EXPECT_TRUE(boxes.empty()) << boxes.front();
    EXPECT_NE(text(v.L_Object).find("\"Lat\""), std::string::npos) << text(v.L_Object);
    notices::reset();
}

TEST_F(MainViewTest, DemoModeBlocksSetupAndABoxOpensTheWizardCentred) {
    TMain_view& v = make_view();
    attach_wizard();
    // Away from the origin, so that a wizard placed relative to the screen instead of the window
    // would be noticed.
    v.move(100, 50);

    v.OnDemo(1);
    EXPECT_FALSE(v.status_input().box_connected);
    EXPECT_EQ(v.Shape1->brushColor(), QColor(255, 255, 0)); // "Message_Color" $0000FFFF: yellow
    const std::string no_telescope = text(v.L_Object);
    // Both ways to the wizard, the menu and the start-up timer, must do nothing without a box.
    v.M_SetupClick();
    v.InitTimerTimer();
    EXPECT_EQ(wizard_openings, 0);
    EXPECT_TRUE(wizard_states.empty());

    // 0x100 is not zero as a whole, but its lowest byte is. A test of the full number would take
    // it for demo mode.
    v.OnDemo(0x100); // only the lowest byte counts: a box is present
    EXPECT_TRUE(v.status_input().box_connected);
    EXPECT_NE(text(v.L_Object), no_telescope);
    EXPECT_EQ(v.Shape1->brushColor(), v.palette().color(QPalette::Button));
    // OnDemo() opened the wizard itself and returned only after the hook had closed it, so the
    // results can be read at once.
    ASSERT_EQ(wizard_openings, 1);
    EXPECT_EQ(timer_starts, 1);
    EXPECT_EQ(wizard_states, std::vector<int32_t>{1});
    // The top of the wizard's frame lines up with the top of the window; only the horizontal
    // position is centred.
    EXPECT_EQ(wizard_geometry.top(), v.y());
    EXPECT_EQ(wizard_position.x(), v.x() + v.width() / 2 - wizard->width() / 2);
    EXPECT_EQ(wizard_position.x(), v.x() + 819 / 2 - 331 / 2); // 409 - 165: halves rounded towards zero
    EXPECT_EQ(Get_param("Setup_allign"), "Yes");
}

TEST_F(MainViewTest, SetupStateAndAlignmentParameter) {
    TMain_view& v = make_view();
    attach_wizard();
    Set_param("Setup_allign", "No", "param");
    v.OnDemo(0); // "Setup_allign" No: the box alone does not open the wizard
    EXPECT_EQ(wizard_openings, 0);

    v.M_SetupClick(); // "Setup_done" No: state 1, alignment switched on again
    EXPECT_EQ(wizard_openings, 1);
    EXPECT_EQ(wizard_states.back(), 1);
    EXPECT_EQ(Get_param("Setup_allign"), "Yes");

    // With the setup done, the first steps are skipped: the wizard starts in state 4 and not in
    // state 1.
    Set_param("Setup_done", "Yes", "param");
    Set_param("Setup_allign", "No", "param");
    v.M_SetupClick(); // "Setup_done" Yes: straight to the alignment state, parameter untouched
    EXPECT_EQ(wizard_openings, 2);
    EXPECT_EQ(wizard_states.back(), 4);
    EXPECT_EQ(Get_param("Setup_allign"), "No");
}

TEST_F(MainViewTest, SetupWhileTheWizardIsOpenOnlyMovesItAndSetsTheState) {
    TMain_view& v = make_view();
    attach_wizard([this] {
        // Inside the modal loop: the start-up timer ticks, a box reports itself again.
        view->move(300, 10);
        view->InitTimerTimer();
        view->OnDemo(0);
    });
    v.M_SetupClick();
    EXPECT_EQ(wizard_openings, 0); // demo mode
    v.OnDemo(0);
    EXPECT_EQ(wizard_openings, 1); // no nested opening
    // The wizard's timer is started with the opening only, not with the two requests that find it
    // open.
    EXPECT_EQ(timer_starts, 1);
    // One state from the opening, one from the start-up timer's tick and one from the repeated
    // OnDemo(0).
    EXPECT_EQ(wizard_states, (std::vector<int32_t>{1, 1, 1}));
    EXPECT_EQ(wizard->y(), v.y());
    EXPECT_FALSE(v.InitTimer.isActive());
}

TEST_F(MainViewTest, StartupTimerOpensTheWizardOnceWhenABoxIsPresent) {
    TMain_view& v = make_view();
    attach_wizard();
    Set_param("Setup_allign", "No", "param");
    v.OnDemo(0);
    // make_view() stopped this timer; it has to run here to show that its tick stops it.
    v.InitTimer.start();
    v.InitTimerTimer();
    EXPECT_FALSE(v.InitTimer.isActive());
    // The opening comes from the start-up tick alone: "Setup_allign" is No, so the box did not
    // open the wizard, but the unfinished setup did.
    EXPECT_EQ(wizard_openings, 1);
}

TEST_F(MainViewTest, AFinishedWizardOpensByItselfOnlyForAChangedWiring) {
    TMain_view& v = make_view();
    attach_wizard();
    // The two halves of the wiring check: asked records that the box was queried, changed is the
    // answer the window reads at its timer ticks.
    bool asked = false, changed = false;
    v.set_wiring_check([&] { asked = true; }, [&] { return changed; });
    Set_param("Setup_done", "Yes", "param");
    // Once the setup is done, the alignment parameter must make no difference to whether the
    // wizard opens by itself.
    for (const char* alignment : {"Yes", "No"}) {
        Set_param("Setup_allign", alignment, "param");
        asked = false;
        v.OnDemo(1);
        v.OnDemo(0); // the box appears, at start or replugged
        v.InitTimerTimer();
        v.SederialTimerTimer();
        EXPECT_EQ(wizard_openings, 0) << alignment;
        EXPECT_TRUE(asked) << alignment; // the box is asked how it is wired
    }
    // The box answers with other directions than the wizard learned: it opens, once.
    changed = true;
    v.SederialTimerTimer();
    EXPECT_EQ(wizard_openings, 1);
    EXPECT_EQ(wizard_states.back(), 4);
    // The answer still says changed, but one query leads to one opening at most, or the wizard
    // would come back at each tick.
    v.SederialTimerTimer();
    EXPECT_EQ(wizard_openings, 1);
    // A box that went before it answered is not compared any more.
    v.OnDemo(1);
    v.OnDemo(0);
    v.OnDemo(1);
    // The answer would still be "changed" here. Nothing opens because the box left before a tick
    // could compare it.
    v.SederialTimerTimer();
    EXPECT_EQ(wizard_openings, 1);
    // From the menu it always opens.
    v.OnDemo(0);
    // Without a changed wiring the menu is the only possible cause of the next opening.
    changed = false;
    v.M_SetupClick();
    EXPECT_EQ(wizard_openings, 2);

    // Not finished yet: the start-up timer opens it.
    Set_param("Setup_done", "No", "param");
    v.InitTimerTimer();
    EXPECT_EQ(wizard_openings, 3);
}

TEST_F(MainViewTest, TheKeyboardGoesToFindAndTheShortcutsReachTheirActions) {
    TMain_view& v = make_view();
    // Focus and shortcuts work only in the active window, and offscreen no user activates it.
    QApplication::setActiveWindow(&v);
    QApplication::processEvents();
    // The shown numbers cannot be typed over; the search field has the focus.
    for (QLineEdit* shown : {v.LocalMainSiderialTime, v.tele_RA, v.tele_dec}) {
        EXPECT_TRUE(shown->isReadOnly()) << shown->objectName().toStdString();
        EXPECT_FALSE(shown->focusPolicy() & Qt::TabFocus) << shown->objectName().toStdString();
    }
    EXPECT_EQ(QApplication::focusWidget(), v.Target_panel->T_search);
    const struct {
        QAction* action;
        QKeySequence keys;
    } shortcuts[] = {{v.M_Find, QKeySequence(Qt::CTRL | Qt::Key_F)},
                     {v.M_Night, QKeySequence(Qt::CTRL | Qt::Key_N)},
                     {v.M_Alignment, QKeySequence(Qt::CTRL | Qt::Key_L)},
                     {v.M_FullScreen, QKeySequence(Qt::Key_F11)}};
    for (const auto& s : shortcuts)
        EXPECT_EQ(s.action->shortcut(), s.keys) << s.action->objectName().toStdString();

    // Ctrl+F from elsewhere: back in the search field with its text selected.
    v.Target_panel->T_search->setText("Vega");
    // Takes the focus away from the search field first; otherwise Ctrl+F would have nothing to
    // change.
    v.tele_RA->setFocus();
    QTest::keyClick(&v, Qt::Key_F, Qt::ControlModifier);
    EXPECT_EQ(QApplication::focusWidget(), v.Target_panel->T_search);
    EXPECT_EQ(v.Target_panel->T_search->selectedText(), "Vega");
    // Ctrl+N switches the night theme on and off.
    QTest::keyClick(&v, Qt::Key_N, Qt::ControlModifier);
    EXPECT_TRUE(v.M_Night->isChecked());
    QTest::keyClick(&v, Qt::Key_N, Qt::ControlModifier);
    EXPECT_FALSE(v.M_Night->isChecked());
    // Ctrl+L opens the alignment window.
    QTest::keyClick(&v, Qt::Key_L, Qt::ControlModifier);
    EXPECT_TRUE(v.Align_view->isVisible());
    v.Align_view->hide();
    // F11: full screen and back.
    QApplication::setActiveWindow(&v);
    // The shortcut acts on the active window, which is set again above because the alignment
    // window had been opened in between.
    QTest::keyClick(&v, Qt::Key_F11);
    EXPECT_TRUE(v.M_FullScreen->isChecked());
    QTest::keyClick(&v, Qt::Key_F11);
    EXPECT_FALSE(v.M_FullScreen->isChecked());
    EXPECT_FALSE(v.isFullScreen());
}

TEST(AltAzLine, PastTheZenithTheAltitudeIsFoldedAndTheAzimuthTurned) {
    const struct {
        double az, alt; // degrees in
        const char* text;
    } cases[] = {
        {12.0, 45.5, "Az / Alt 12.00\u00b0  /  45.50\u00b0"},
        {12.0, 101.58, "Az / Alt 192.00\u00b0  /  78.42\u00b0  (past the zenith)"},
        {270.0, 90.0, "Az / Alt 270.00\u00b0  /  90.00\u00b0"},
        {300.0, 120.0, "Az / Alt 120.00\u00b0  /  60.00\u00b0  (past the zenith)"},
        {10.0, -95.0, "Az / Alt 190.00\u00b0  /  -85.00\u00b0  (past the nadir)"},
        {359.0, -5.0, "Az / Alt 359.00\u00b0  /  -5.00\u00b0"},
    };
    // Inputs go in as arcseconds. Past 90 degrees the altitude is folded to 180 - alt and the
    // azimuth turned by half a circle: 101.58 becomes 78.42 and 12 becomes 192, while 300 + 180
    // wraps to 120. Below -90 it is folded to -180 - alt, so -95 becomes -85. Exactly 90 is left
    // as it is.
    for (const auto& c : cases)
        EXPECT_EQ(altaz_line("Az / Alt", c.az * 3600, c.alt * 3600), c.text) << c.az << " " << c.alt;
}

TEST_F(MainViewTest, TheDeviceWindowOpensFromTheMenu) {
    TMain_view& v = make_view();
    int shown = 0;
    v.set_device_window([&] { ++shown; });
    v.M_Device->trigger();
    EXPECT_EQ(shown, 1);
}

TEST_F(MainViewTest, WithoutAWizardSetupDoesNothing) {
    TMain_view& v = make_view();
    // A box is present, so it is the missing wizard and not demo mode that keeps the setup from
    // opening.
    v.OnDemo(0);
    EXPECT_NO_FATAL_FAILURE(v.M_SetupClick());
    EXPECT_NO_FATAL_FAILURE(v.M_ParametersClick());
}

TEST_F(MainViewTest, ParameterEditorCancelKeepsTheVersionLine) {
    TMain_view& v = make_view();
    QDialog editor;
    v.set_param_editor(&editor);
    // A marker text: if it is still there after the editor closes, the line was not rewritten.
    v.Version->setText("old");
    hook_modal(
        &editor, [] {}, QDialog::Rejected);
    // Runs the editor's modal loop and returns after the hook has closed it with the given result.
    v.M_ParametersClick();
    EXPECT_EQ(text(v.Version), "old");

    QDialog accepting;
    v.set_param_editor(&accepting);
    hook_modal(
        &accepting, [] {}, QDialog::Accepted);
    v.M_ParametersClick();
    EXPECT_EQ(text(v.Version), "Version " + Get_info("") + " by Tamsel");
}

TEST_F(MainViewTest, EditorReloadsTheSoundItNames) {
    Set_param("Sun_Sound", "", "Window");
    TMain_view& v = make_view();
    EXPECT_FALSE(has_sound("Sun_Sound"));
    // The file must exist before the editor closes, as the window loads the sound after an
    // accepted edit.
    std::ofstream(folder / "new.wav", std::ios::binary) << wav_file(20);
    QDialog editor;
    v.set_param_editor(&editor);
    // The parameter is changed while the editor is open, the way a user would do it; the window
    // was created with an empty name and has no sound to start with.
    hook_modal(
        &editor, [this] { Set_param("Sun_Sound", (folder / "new.wav").string(), "Window"); },
        QDialog::Accepted);
    v.M_ParametersClick();
    v.OnChangeSun(1);
    ASSERT_EQ(played.size(), 1u);
    EXPECT_EQ(played[0], wav_file(20));
}

TEST_F(MainViewTest, ResizeWithoutScalingKeepsControlsAndMovesTheVersionLine) {
    Set_param("Window_Scale", "No", "Window");
    TMain_view& v = make_view();
    const QRect ra = v.tele_RA->geometry();
    // Unscaled controls keep their places: the window is not made smaller than its design.
    const QSize design = v.size();
    // Asks for half the size; the window's minimum size turns it back to the design size.
    v.resize(design / 2);
    EXPECT_EQ(v.size(), design);
    v.resize(v.width() + 200, v.height() + 100);
    QApplication::processEvents();
    EXPECT_EQ(v.tele_RA->geometry(), ra);
    // QRect::bottom() is y + height - 1, hence the + 1. The version line keeps 2 pixels between
    // itself and the lower edge.
    EXPECT_EQ(v.Version->geometry().bottom() + 1, v.centralWidget()->height() - 2);
    // The same place worked out from the other side: the central widget grew by 100 pixels, and
    // the label, 13 high, sits 2 above its end.
    EXPECT_EQ(v.Version->y(), TMain_view::design_height + 100 - (13 + 2));
}

TEST_F(MainViewTest, TheSmallestWindowFollowsTheScalingTheConfigurationGives) {
    for (const char* scale : {"Yes", "No"}) {
        // Set to the opposite first, so the right limit can only come from the value the start-up
        // function writes. A window that read the parameter too early would fail both rounds.
        Set_param("Window_Scale", std::string(scale) == "Yes" ? "No" : "Yes", "Window");
        // The start reads the configuration after the controls are made.
        TMain_view v([scale] { Set_param("Window_Scale", scale, "Window"); });
        const double share = std::string(scale) == "Yes" ? TMain_view::smallest_share : 1.0;
        // The share applies to the design area only; the menu bar is not scaled and its height is
        // added after rounding.
        EXPECT_EQ(v.minimumSize(), QSize(static_cast<int>(std::lround(TMain_view::design_width * share)),
                                         static_cast<int>(std::lround(TMain_view::design_height * share)) +
                                             v.menuBar()->sizeHint().height()))
            << scale;
    }
}

TEST_F(MainViewTest, ScalingTwiceAsWideDownToTheSmallestWindowAndBack) {
    TMain_view& v = make_view();
    const QSize design = v.size();
    const QRect ra_label = v.L_RA->geometry();
    const QRect bevel = v.Bevel2->geometry();
    const QRect lamp = v.conn_led_on->geometry();

    // Only the width is doubled, which separates what follows the width from what follows the
    // common scale.
    v.resize(design.width() * 2, design.height());
    QApplication::processEvents();
    // The label moves but keeps its size and font: text grows only as far as both directions
    // allow, and the height has not changed.
    EXPECT_EQ(v.L_RA->geometry(), QRect(108, 219, 205, 29));
    EXPECT_EQ(v.L_RA->font().pixelSize(), 24);
    EXPECT_EQ(v.Bevel2->geometry(), QRect(82, 199, 786, 121));
    EXPECT_EQ(v.conn_led_on->geometry(), QRect(784, 24, 25, 25));

    // Half the design size is refused: the window stops at three quarters of it.
    v.resize(design.width() / 2, design.height() / 2);
    QApplication::processEvents();
    EXPECT_EQ(v.size(), v.minimumSize());
    double s, w, h;
    // Fills s, w and h from the recorded design size and the present one; s is the common factor
    // that texts and fonts follow.
    stretch_factors(get_ctrl("Main_view", "Main_view"), v.width(), v.height(), s, w, h);
    EXPECT_NEAR(s, TMain_view::smallest_share, 0.01);
    // With s at 0.75 the label's 205 pixels give 153.75, so 154, and the fonts of 24 and 16 become
    // 18 and 12. The real s is taken because the window's size is rounded to whole pixels.
    EXPECT_EQ(v.L_RA->width(), round_half_even(205 * s));
    EXPECT_EQ(v.tele_RA->font().pixelSize(), round_half_even(24 * s));
    EXPECT_EQ(v.L_conn->font().pixelSize(), round_half_even(16 * s));
    EXPECT_EQ(v.Version->y(), v.centralWidget()->height() - (v.Version->height() + 2));

    // The way back must hit the design's exact pixels. That works only if each resize starts from
    // the recorded layout; scaling the last sizes again would add up rounding errors.
    v.resize(design);
    QApplication::processEvents();
    EXPECT_EQ(v.L_RA->geometry(), ra_label);
    EXPECT_EQ(v.Bevel2->geometry(), bevel);
    EXPECT_EQ(v.conn_led_on->geometry(), lamp);
    EXPECT_EQ(v.tele_RA->font().pixelSize(), 24);
}

TEST_F(MainViewTest, SiderealTimeFromTheLongitude) {
    TMain_view& v = make_view();
    Set_param("Long", "6d57'57\"", "location");
    v.SederialTimerTimer();
    // The expected text uses the standing clock's instant, so no time passes between the window's
    // reading and the test's.
    const std::string expected = RealToHour(Get_LMST_at(DegToReal("6d57'57\""), clock.utc));
    EXPECT_EQ(text(v.LocalMainSiderialTime), expected);
    // An unreadable longitude keeps the last readable one.
    Set_param("Long", "east of here", "location");
    v.SederialTimerTimer();
    EXPECT_EQ(text(v.LocalMainSiderialTime), expected);
    // A west longitude is negative: -90 degrees is -324000 arcseconds. It also shows that a
    // readable value is taken up again after the unreadable one.
    Set_param("Long", "-90d00'00\"", "location");
    v.SederialTimerTimer();
    EXPECT_EQ(text(v.LocalMainSiderialTime), RealToHour(Get_LMST_at(-324000.0, clock.utc)));
}

TEST_F(MainViewTest, CloseTellsTheControlAndSavesTheConfiguration) {
    const std::string config = (folder / "test.ini").string();
    // -i names the configuration file and -d the documents folder; both point into the test's
    // folder so that nothing of the user's is written.
    const std::string option = "-i" + config;
    const std::string documents = "-d" + folder.string();
    const char* argv[] = {"nebrulo", option.c_str(), documents.c_str()};
    // The command line has to be set before get_conf(), which takes the file's path from it.
    set_command_line(3, argv);
    get_conf();
    // Stops the test here if the path was not taken, before close() could save to some other file.
    ASSERT_EQ(config_file_path(), config);
    TRecorder control;
    // Stands in for the control loop under the name the window signals at its end.
    Add_handle("Control", &control);
    TMain_view& v = make_view();
    Set_param("Setup_done", "Yes", "param");
    v.close();
    // Exactly one message: the control must be told to close, and not twice.
    ASSERT_EQ(control.posts.size(), 1u);
    EXPECT_EQ(control.posts[0], std::make_pair(WM_CLOSE_MESSAGE, 0u));
    std::string content, reason;
    ASSERT_TRUE(read_file_bytes(config, content, reason)) << reason;
    EXPECT_NE(content.find("Setup_done = Yes"), std::string::npos);
}

TEST_F(MainViewTest, CloseReportsAConfigurationThatCannotBeSaved) {
    const std::string option = "-i" + (folder / "no such folder" / "x" / "test.ini").string();
    const char* argv[] = {"nebrulo", option.c_str()};
    set_command_line(2, argv);
    get_conf();
    std::vector<std::string> boxes;
    test_support::record_message_boxes(boxes);
    TMain_view& v = make_view();
    // Whatever the steps before made of this folder is removed, so the save at closing has no
    // place to write to.
    fs::remove_all(folder / "no such folder");
    v.close();
    // One box names the file (another may say that the language file is missing).
    ASSERT_EQ(std::count_if(boxes.begin(), boxes.end(),
                            [](const std::string& b) { return b.find("test.ini") != std::string::npos; }),
              1);
}

// ---- Language file ---------------------------------------------------------------------------

TEST_F(MainViewTest, ShippedLanguageFileHasEveryKey) {
    const TObject_list list = read_language(std::string(NEBRULO_DATA_DIR) + "/nebrulo.lng");
    // GetCaption() below looks in this list, so the file has to be handed over first.
    language::set_object_list(list);
    const std::vector<std::pair<std::string, std::vector<std::string>>> keys = {
        {"Main_view",
         {"L_RA", "L_DE", "Version", "L_Object", "L_loc_sider", "curpos_bev_t", "L_conn", "Object_bev_t",
          "M_File", "M_exit", "M_configure", "M_Setup", "M_Parameters", "Sun_msg", "No_Telescope",
          "Telescope_Att"}},
        {"Setup", {"L_mv_hor", "L_mv_ver", "M_allign", "B_OK", "B_Cancel"}},
        {"dev_int", {"Label1", "B_OK", "B_Cancel"}},
        {"Param_view", {"Exit_Button", "Save_Button", "Cancel_Button"}},
        {"planets", {"planets"}},
    };
    // The default text starts with a control character that no caption in the file would have, so
    // getting it back means the key is absent.
    for (const auto& [window, names] : keys)
        for (const std::string& name : names)
            EXPECT_NE(GetCaption(window, name, "\x01missing"), "\x01missing") << window << " / " << name;
    // The wizard's instructions name one fixed direction per axis: left for the first, up for the second.
    EXPECT_NE(GetCaption("Setup", "L_mv_hor", "").find("left"), std::string::npos);
    EXPECT_NE(GetCaption("Setup", "L_mv_ver", "").find("up"), std::string::npos);
    // Nine names separated by semicolons, the Sun first, as in the list of
    // CreationHandsThePlanetNamesOn.
    EXPECT_EQ(split_piece_count(GetCaption("planets", "planets", "")), 9u);
    // Comment lines make no entry with a key.
    for (const TObject_r& entry : list)
        EXPECT_TRUE(entry.Name.empty() || entry.Name.find(' ') == std::string::npos) << entry.Name;
}

TEST_F(MainViewTest, CreationAppliesTheLanguageFile) {
    // Section and key are written in another case than the controls' names on purpose, and the
    // last entry gives L_DE under another window, where it must not reach this one.
    write_language("[MAIN_VIEW]\n"
                   "l_ra=Rektaszension\n"
                   "M_Parameters=Parameter\n"
                   "M_configure=Einstellungen\n"
                   "tele_RA=edit boxes are not translated\n"
                   "Sun_msg=Sonne!\n"
                   "No_Telescope=Kein Teleskop\n"
                   "Telescope_Att=Teleskop da\n"
                   "L_Object=Start\n"
                   "[Setup]\n"
                   "L_DE=another window's control\n");
    TMain_view& v = make_view();
    EXPECT_EQ(text(v.L_RA), "Rektaszension");
    EXPECT_EQ(text(v.L_DE), "Dec");
    EXPECT_EQ(v.M_Parameters->text(), "Parameter");
    EXPECT_EQ(v.M_configure->menuAction()->text(), "Einstellungen");
    EXPECT_EQ(text(v.tele_RA), "--");
    EXPECT_EQ(text(v.L_Object), "Start");
    v.OnChangeSun(1);
    EXPECT_EQ(text(v.L_Object), "Sonne!");
    v.OnChangeSun(0);
    // No box has reported yet, so the end of the warning returns to the text from the file and not
    // to one about the telescope.
    EXPECT_EQ(text(v.L_Object), "Start");
    v.OnDemo(1);
    EXPECT_EQ(text(v.L_Object), "Kein Teleskop");
    v.OnDemo(0);
    EXPECT_EQ(text(v.L_Object), "Teleskop da");
}

TEST_F(MainViewTest, CreationHandsThePlanetNamesOn) {
    write_language("[planets]\nplanets=Sonne;Merkur;Venus;Mars;Jupiter;Saturn;Uranus;Neptun;Pluto\n");
    make_view();
    // The translated name is found in any case and gives the English one; a name that is not in
    // the list comes back unchanged.
    EXPECT_EQ(planets_detail::name_replace("neptun"), "Neptune");
    EXPECT_EQ(planets_detail::name_replace("Earth"), "Earth");
    // The names are kept outside the window, so without this they would still be translated in the
    // tests that follow.
    reset_planets_state();
}

TEST_F(MainViewTest, BadLanguageFilesKeepTheDesignTexts) {
    std::string binary;
    // A repeatable mix of bytes: as 7919 is odd, each run of 256 takes every byte value once, line
    // ends, brackets and equal signs included. The product stays below 65 million and fits an int.
    for (int i = 0; i < 8192; ++i)
        binary.push_back(static_cast<char>((i * 7919 + 13) & 0xFF));
    const struct Case {
        const char* what;
        std::string content; // empty: no file
    } cases[] = {
        {"missing file", ""},
        {"binary bytes", binary},
        {"binary bytes after a section", "[Main_view]\n" + binary},
        {"huge line",
         "[Main_view]\nL_DE=" + std::string(3 * 1024 * 1024, 'x') + "\n" + std::string(200000, '=')},
        {"no sections", "L_RA=no section\nL_DE=none either\nM_File=nothing\n"},
        {"memo pieces beyond its lines", "[Main_view]\nL_Object=a;b;c;d;e;f;g;h;i;j;k;l;m\nM_allign=a;b;c\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The folder is the same for all cases, so the file of the case before would otherwise
        // stand in for the missing one.
        fs::remove(folder / "nebrulo.lng");
        if (!c.content.empty()) write_language(c.content);
        // Handles, recorded layout and texts of the window before are dropped, so that each case
        // starts like a fresh program.
        clear_handles();
        reset_size();
        language::reset();
        make_view();
        EXPECT_EQ(text(view->L_RA), "RA");
        EXPECT_EQ(view->M_File->menuAction()->text(), "File");
        EXPECT_EQ(text(view->tele_RA), "--");
        // The huge line is a valid entry for L_DE itself, so that label need not keep its design
        // text; the other labels must.
        if (std::string(c.what) != "huge line") {
            EXPECT_EQ(text(view->L_DE), "Dec");
        }
        view->OnDemo(1);
        EXPECT_FALSE(text(view->L_Object).empty()); // the built-in no-telescope text
        view.reset();
    }
}

// ---- Sound -------------------------------------------------------------------------------------

TEST(WavData, Layouts) {
    TWavData wav;
    std::string reason;
    ASSERT_TRUE(parse_wav(wav_file(50), wav, reason)) << reason;
    EXPECT_EQ(wav.channels, 1);
    EXPECT_EQ(wav.sample_rate, 8000u);
    EXPECT_EQ(wav.bits_per_sample, 16);
    // 50 frames of 2 bytes: the samples are held as bytes, not as numbers.
    EXPECT_EQ(wav.samples.size(), 100u);
    EXPECT_TRUE(parse_wav(wav_file(10, 3, 32), wav, reason)) << reason; // IEEE float

    std::string truncated = wav_file(50);
    // The file has 44 + 100 = 144 bytes, and cutting 31 leaves 69 of the samples. The odd byte is
    // half a frame and is dropped, which gives 68.
    truncated.resize(truncated.size() - 31); // a file cut short plays the whole frames that are there
    ASSERT_TRUE(parse_wav(truncated, wav, reason)) << reason;
    EXPECT_EQ(wav.samples.size(), 68u);

    // The cuts follow the file's layout: 12 bytes end after "WAVE", 36 after the complete format
    // chunk, and 30 lie inside that chunk, whose header still promises 16 bytes.
    const struct Case {
        const char* what;
        std::string bytes;
    } bad[] = {
        {"empty", ""},
        {"not RIFF", "RIFX" + wav_file(4).substr(4)},
        {"not WAVE", wav_file(4).substr(0, 8) + "AVI " + wav_file(4).substr(12)},
        {"header only", wav_file(4).substr(0, 12)},
        {"no data chunk", wav_file(4).substr(0, 36)},
        {"24-bit samples", wav_file(4, 1, 24)},
        {"compressed", wav_file(4, 2, 16)},
        {"format chunk past the end", wav_file(4).substr(0, 30)},
    };
    for (const Case& c : bad)
        EXPECT_FALSE(parse_wav(c.bytes, wav, reason)) << c.what;
}

TEST(Sound, PlaysEntriesOfTheExactName) {
    TSound player;
    std::vector<std::string> played;
    player.set_output([&](const std::string& wav) { played.push_back(wav); });
    // Two entries share the exact name and are both played, in list order; the one in lower case
    // is a different sound.
    player.List = {{"Sun_Sound", "first"}, {"sun_sound", "other case"}, {"Sun_Sound", "second"}};
    player.Play("Sun_Sound");
    EXPECT_EQ(played, (std::vector<std::string>{"first", "second"}));
    player.Play("Unknown");
    EXPECT_EQ(played.size(), 2u);

    // Loading a file that is no WAV file removes the entry: that sound stays silent.
    const fs::path path =
        fs::temp_directory_path() / ("nebrulo_sound_" + std::to_string(::getpid()) + ".wav");
    std::ofstream(path, std::ios::binary) << "plain text";
    std::string reason;
    // Takes out both entries called "Sun_Sound", so the old sound is not played in place of the
    // one that could not be loaded.
    EXPECT_FALSE(player.Load("Sun_Sound", path.string(), reason));
    EXPECT_FALSE(reason.empty());
    // A file that does not exist has the same effect for the remaining entry, which leaves the
    // list empty.
    EXPECT_FALSE(player.Load("sun_sound", (path.string() + ".missing"), reason));
    fs::remove(path);
    EXPECT_TRUE(player.List.empty());
    played.clear();
    player.Play("Sun_Sound");
    EXPECT_TRUE(played.empty());
}

} // namespace

TEST_F(MainViewTest, ADamagedWarningColourShowsTheDefaultColourAndIsToldOnce) {
    std::vector<std::string> boxes;
    test_support::record_message_boxes(boxes);
    // G is no hexadecimal digit, so the text cannot be read as a colour.
    Set_param("Sun_Color", "$00GG00FF", "Window");
    TMain_view& v = make_view();
    boxes.clear(); // the missing language file
    v.OnChangeSun(1);
    EXPECT_EQ(v.Shape1->brushColor(), QColor(255, 0, 0));
    v.OnChangeSun(0);
    // The second warning reads the same damaged text again; the colour falls back each time but
    // the user is told only about the first.
    v.OnChangeSun(1);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].find("Sun_Color"), std::string::npos);
}

namespace {

// The control loop's latest position, as it publishes it.
void publish(uint64_t sequence, int64_t count1, int64_t count2, bool valid = true) {
    control::TControlState& s = control::state();
    // The snapshot is shared between threads under this mutex; holding it for all the fields keeps
    // a reader from seeing a new sequence with old counts.
    std::lock_guard lock(s.status_mutex);
    s.snapshot.valid = valid;
    s.snapshot.sequence = sequence;
    s.snapshot.count1 = count1;
    s.snapshot.count2 = count2;
}

TEST_F(MainViewTest, AReplugUnderAnAlignmentAsksForASyncAndNeverOpensTheWizard) {
    TMain_view& v = make_view();
    attach_wizard();
    // Starts without any alignment, so the terms loaded next are the only ones in force.
    aligning::reset_aligning();
    Set_param("Align_Model", "IA=10 IE=-20.5 AN=3e2 AW=0 NPAE=-1 CA=7", "-param");
    // Reads the terms from the parameter just set, which puts an alignment in force before the box
    // appears.
    aligning::load();
    // With these two values a box that appears would open the wizard, as the end of this test
    // shows; only the alignment holds it back.
    Set_param("Setup_done", "No", "param");
    Set_param("Setup_allign", "Yes", "param");
    const std::string asked = "Box reconnected: centre a bright star and sync";
    auto box_line = [&v] { return text(status_line(v, 1)); }; // the panel's first line
    // The box unplugged at `cycle` (its last counts first1, first2) and back with second1, second2
    // for the cycles after, a timer tick after each.
    auto replug = [&](uint64_t cycle, int64_t first1, int64_t first2, int64_t second1, int64_t second2) {
        v.OnDemo(1);
        // An invalid snapshot that still carries the last counts, which is what the counts after
        // the replug are compared with.
        publish(cycle, first1, first2, false);
        v.SederialTimerTimer();
        v.OnDemo(0);
        publish(cycle + 1, second1, second2);
        v.SederialTimerTimer();
        // A later cycle with the same counts. Sequences only rise through the test: the first
        // replug uses 2, 3 and 5, the second 6, 7 and 9.
        publish(cycle + 3, second1, second2);
        v.SederialTimerTimer();
    };
    // The box at start, then unplugged and back: the wizard stays shut.
    publish(1, 5000, 7000);
    v.OnDemo(0);
    v.SederialTimerTimer();
    // One axis differs by a single count, 5000 to 5001. That is still a box that came back where
    // it was, so no sync is asked for.
    replug(2, 5000, 7000, 5001, 7000);
    EXPECT_EQ(wizard_openings, 0);
    EXPECT_EQ(text(v.L_Object).find("Box reconnected"), std::string::npos); // back with its counts
    // Back with counts that jumped: the sync is asked for on the message line and the panel.
    replug(6, 5001, 7000, 1000, 3000);
    EXPECT_NE(text(v.L_Object).find(asked), std::string::npos) << text(v.L_Object);
    EXPECT_NE(box_line().find(asked), std::string::npos) << box_line();
    EXPECT_EQ(wizard_openings, 0);
    // Asking for a sync does not throw the alignment away; it stays in force until it is changed.
    EXPECT_TRUE(calibration::in_force());
    // The alignment changes (the sync, here a new start): the request goes.
    aligning::clear();
    v.refresh_status();
    EXPECT_EQ(text(v.L_Object).find("Box reconnected"), std::string::npos) << text(v.L_Object);
    EXPECT_EQ(box_line().find("Box reconnected"), std::string::npos) << box_line();
    // Without an alignment a box that appears opens the unfinished wizard, as before.
    v.OnDemo(1);
    v.OnDemo(0);
    EXPECT_EQ(wizard_openings, 1);
    // The alignment and the published snapshot are global and would otherwise be seen by the next
    // test.
    aligning::reset_aligning();
    control::reset_control();
}

} // namespace
