// The night-vision theme, offscreen: every window of the program, grabbed, has no pixel whose
// green or blue is more than a tenth of its red; the day theme comes back; the Sun warning
// flashes.
#include "shell/main_view.h"
#include "window_fixture.h"

#include "config/params.h"
#include "config/system_init.h"
#include "engine/aligning.h"
#include "engine/control.h"
#include "engine/target.h"
#include "hardware/dev_int.h"
#include "hardware/simulator.h"
#include "messages/Signals.h"
#include "platform/platform.h"
#include "settings/params_edit.h"
#include "setup/Setup_view.h"
#include "shell/program.h"
#include "ui/controls.h"
#include "ui/language.h"
#include "ui/size.h"
#include "ui/theme.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QTimer>

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

namespace fs = std::filesystem;

namespace {

// The pixels of a window that break the night rule (green or blue above a tenth of red), and
// the first of them for the message.
struct TPixelReport {
    int offending = 0;
    int total = 0;
    QPoint first;
    QColor first_colour;
};
TPixelReport check_night(QWidget* window) {
    QApplication::processEvents();
    const QImage image = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
    TPixelReport report;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            ++report.total;
            if (10 * qGreen(p) > qRed(p) || 10 * qBlue(p) > qRed(p)) {
                if (report.offending++ == 0) {
                    report.first = {x, y};
                    report.first_colour = QColor(p);
                }
            }
        }
    return report;
}
std::string describe(const TPixelReport& r) {
    return std::to_string(r.offending) + " of " + std::to_string(r.total) + " pixels, the first at (" +
           std::to_string(r.first.x()) + "," + std::to_string(r.first.y()) + ") " +
           r.first_colour.name().toStdString();
}
// Whether anything in the grab has colour other than red (the day theme's greys do).
bool has_non_red(QWidget* window) {
    return check_night(window).offending > 0;
}

// The shipped program folder: its language file and lamp pictures.
struct NightVisionTest : window_test::WindowFixture {
    std::unique_ptr<TMain_view> view;

    NightVisionTest() : WindowFixture(window_test::ProgramFolder::shipped) {}
    void TearDown() override {
        view.reset();
        theme::apply(theme::Theme::day);
        hardware::stop_simulator();
        WindowFixture::TearDown();
    }
    TMain_view& make_view() { return window_test::make_main_view(view); }
};

TEST_F(NightVisionTest, EveryWindowIsRedOnBlack) {
    TMain_view& v = make_view();
    // Lamps lit, a message, a target with pushes, and every status line filled.
    v.OnDemo(1);
    v.OnChangeTCP(1);
    ASSERT_TRUE(v.Target_panel->choose("M13").ok);
    v.SederialTimerTimer();
    v.refresh_status();
    EXPECT_TRUE(has_non_red(&v)); // the day theme is not red

    v.set_night_vision(true);
    EXPECT_EQ(Get_param("Night_Vision"), "Yes");
    EXPECT_TRUE(v.M_Night->isChecked());
    struct Window {
        const char* name;
        QWidget* widget;
    };
    TSetup setup(&v);
    TParam_view editor(&v);
    Tdev_int device;
    hardware::start_simulator(hardware::SimulatorMode::usb);
    hardware::show_simulator_window();
    QWidget* simulator = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == "Simulator_view") simulator = w;
    ASSERT_NE(simulator, nullptr);
    QMessageBox box(QMessageBox::Warning, "Nebrulo", QString::fromStdString(target::SUN_CONFIRMATION),
                    QMessageBox::Yes | QMessageBox::No, &v);
    for (QWidget* w : std::initializer_list<QWidget*>{&setup, &editor, &device, &box, v.Align_view})
        w->show();
    // Both of the wizard's green ticks, as at its alignment step.
    setup.chk_mvhor->show();
    setup.chk_mvver->show();
    ASSERT_TRUE(setup.chk_mvhor->isVisible());
    v.M_AlignmentClick();
    v.M_View->popup(v.mapToGlobal(QPoint(0, 0)));
    // The list of matches under the search field.
    v.Target_panel->T_search->setFocus();
    v.Target_panel->T_search->setText("M1");
    emit v.Target_panel->T_search->textEdited("M1");
    QApplication::processEvents();
    const Window windows[] = {
        {"main window with the target and status panels", &v},
        {"setup wizard", &setup},
        {"parameter editor", &editor},
        {"device window", &device},
        {"alignment window", v.Align_view},
        {"message box", &box},
        {"simulator window", simulator},
        {"menu", v.M_View},
        {"search field's list of matches", v.Target_panel->T_search->completer()->popup()},
    };
    for (const Window& w : windows) {
        const TPixelReport r = check_night(w.widget);
        EXPECT_EQ(r.offending, 0) << w.name << ": " << describe(r);
        EXPECT_GT(r.total, 1000) << w.name; // a real picture was checked
    }
    // Dimmed: still red, and darker.
    v.set_brightness(30);
    const TPixelReport dimmed = check_night(&v);
    EXPECT_EQ(dimmed.offending, 0) << describe(dimmed);
    int brightest = 0;
    const QImage image = v.grab().toImage();
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            brightest = std::max(brightest, qRed(image.pixel(x, y)));
    EXPECT_LE(brightest, 255 * 30 / 100 + 1);
    v.M_View->hide();

    // Back to day: the desktop's colours and the pictures as they were.
    v.set_night_vision(false);
    EXPECT_EQ(Get_param("Night_Vision"), "No");
    EXPECT_TRUE(has_non_red(&v));
    EXPECT_TRUE(has_non_red(&setup));
}

TEST_F(NightVisionTest, TheSunWarningFlashesAtNight) {
    TMain_view& v = make_view();
    v.set_night_vision(true, false);
    EXPECT_EQ(Get_param("Night_Vision"), "No"); // --night is for this run only
    v.OnChangeSun(1);
    EXPECT_TRUE(v.SunFlashTimer.isActive());
    const QColor first = v.Shape1->brushColor();
    QMetaObject::invokeMethod(&v.SunFlashTimer, "timeout"); // one flash step
    const QColor second = v.Shape1->brushColor();
    EXPECT_NE(first, second);
    for (const QColor& c : {first, second}) {
        EXPECT_LE(10 * c.green(), c.red());
        EXPECT_LE(10 * c.blue(), c.red());
    }
    const TPixelReport flashing = check_night(&v);
    EXPECT_EQ(flashing.offending, 0) << describe(flashing);
    v.OnChangeSun(0);
    EXPECT_FALSE(v.SunFlashTimer.isActive());
}

TEST_F(NightVisionTest, TheParameterChoosesTheThemeAtStartAndANameOfNoThemeIsToldOnce) {
    Set_param("Night_Vision", "Yes", "Window");
    make_view();
    EXPECT_EQ(theme::current(), theme::Theme::night);
    const TPixelReport r = check_night(view.get());
    EXPECT_EQ(r.offending, 0) << describe(r);
    // A box comes at night; by day again the message line has the day's colour.
    view->OnDemo(0);
    view->set_night_vision(false);
    QApplication::processEvents();
    EXPECT_EQ(view->Shape1->brushColor(), view->palette().color(QPalette::Button));
    EXPECT_GT(10 * view->Shape1->brushColor().green(), view->Shape1->brushColor().red());
    view.reset();
    theme::apply(theme::Theme::day);

    Set_param("Night_Vision", "purple", "Window");
    make_view();
    EXPECT_EQ(theme::current(), theme::Theme::day);
    view.reset();
    make_view(); // the same text again: not told again
    const auto told = std::count_if(boxes.begin(), boxes.end(), [](const std::string& b) {
        return b.find("Night_Vision") != std::string::npos;
    });
    EXPECT_EQ(told, 1);
}

} // namespace

namespace {

TEST(NightOption, TheCommandLineAsksForTheNightThemeAndTheUsageNamesIt) {
    const program::TProgramOptions night = program::parse_options({"nebrulo", "--night", "--simulate=usb"});
    EXPECT_TRUE(night.error.empty()) << night.error;
    EXPECT_TRUE(night.night);
    EXPECT_FALSE(program::parse_options({"nebrulo"}).night);
    EXPECT_FALSE(program::parse_options({"nebrulo", "--nights"}).error.empty());
    EXPECT_NE(program::usage_text().find("--night "), std::string::npos);
}

} // namespace

namespace {

// A message box as a desktop with icons on its buttons shows it (GNOME, KDE): the icons
// come from the style, in colour.
std::unique_ptr<QMessageBox> box_with_icons(QWidget* parent) {
    auto box = std::make_unique<QMessageBox>(QMessageBox::Warning, "Nebrulo",
                                             QString::fromStdString(target::SUN_CONFIRMATION),
                                             QMessageBox::Yes | QMessageBox::No, parent);
    box->button(QMessageBox::Yes)->setIcon(box->style()->standardIcon(QStyle::SP_DialogYesButton));
    box->button(QMessageBox::No)->setIcon(box->style()->standardIcon(QStyle::SP_DialogNoButton));
    return box;
}

TEST_F(NightVisionTest, BackAndForthTheNightStaysRedAndTheDayComesBackAsItWas) {
    test_support::TFixedUtcClock still{std::chrono::seconds(1700000000)};
    platform::set_clock(&still);
    TMain_view& v = make_view();
    v.Target_panel->RefreshTimer.stop();
    v.OnDemo(0);
    ASSERT_TRUE(v.Target_panel->choose("M13").ok);
    v.SederialTimerTimer();
    v.refresh_status();
    auto day_box = box_with_icons(&v);
    day_box->show();
    QApplication::processEvents();
    ASSERT_TRUE(has_non_red(day_box.get())); // the icons and the greys of the day
    day_box->hide();
    const QImage day_window = v.grab().toImage();
    const QImage day_menu = v.menuBar()->grab().toImage();

    for (int round = 0; round < 2; ++round) {
        v.set_night_vision(true);
        // The box made by day, shown at night; one made at night; the main window in the
        // states a night brings.
        day_box->show();
        auto night_box = box_with_icons(&v);
        night_box->show();
        QApplication::processEvents();
        const struct {
            const char* name;
            QWidget* widget;
        } windows[] = {{"main window", &v},
                       {"menu bar", v.menuBar()},
                       {"message box made by day", day_box.get()},
                       {"message box made at night", night_box.get()}};
        for (const auto& w : windows) {
            const TPixelReport r = check_night(w.widget);
            EXPECT_EQ(r.offending, 0) << "round " << round << ", " << w.name << ": " << describe(r);
        }
        const struct {
            const char* name;
            std::function<void()> enter;
        } states[] = {{"Sun near", [&] { v.OnChangeSun(1); }},
                      {"Sun warning off", [&] {
                           v.OnChangeSun(0);
                           v.OnSunAvailable(0);
                       }},
                      {"no box", [&] { v.OnDemo(1); }},
                      {"box again, warning back", [&] {
                           v.OnDemo(0);
                           v.OnSunAvailable(1);
                       }}};
        for (const auto& s : states) {
            s.enter();
            v.refresh_status();
            const TPixelReport r = check_night(&v);
            EXPECT_EQ(r.offending, 0) << "round " << round << ", " << s.name << ": " << describe(r);
        }
        night_box->hide();
        day_box->hide();
        v.set_night_vision(false);
        v.SederialTimerTimer();
        v.refresh_status();
        QApplication::processEvents();
        EXPECT_EQ(v.menuBar()->grab().toImage(), day_menu) << "round " << round << ": the menu bar by day";
        EXPECT_EQ(v.grab().toImage(), day_window) << "round " << round << ": the main window by day";
        day_box->show();
        QApplication::processEvents();
        EXPECT_TRUE(has_non_red(day_box.get()));
        day_box->hide();
    }
    platform::set_clock(nullptr);
}

} // namespace
