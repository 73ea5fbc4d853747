#include "setup/Setup_view.h"

#include "astro/circle.h"
#include "config/params.h"
#include "engine/control.h"
#include "hardware/hal.h"
#include "platform/platform.h"
#include "setup/setup_wizard.h"
#include "ui/controls.h"
#include "ui/language.h"

#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

constexpr int CLIENT_WIDTH = 331;         // pixels
constexpr int CLIENT_HEIGHT = 281;        // pixels
constexpr int CAPTION_MARGIN = 8;         // pixels kept free right of a grown caption

QFont tahoma(int pixels) {
    QFont font("Tahoma");
    font.setPixelSize(pixels);
    return font;
}

} // namespace

// ---- The window -------------------------------------------------------------------------

QPixmap tick_picture() {
    QImage image(256, 256, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(QColor(0, 170, 0), 40, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    QPainterPath tick;
    tick.moveTo(36, 140);
    tick.lineTo(100, 204);
    tick.lineTo(222, 56);
    painter.drawPath(tick);
    painter.end();
    return QPixmap::fromImage(image);
}

TSetup::TSetup(QWidget* parent) : QDialog(parent) {
    setObjectName("Setup");
    setWindowTitle("Setup");
    setFixedSize(CLIENT_WIDTH, CLIENT_HEIGHT);
    setFont(tahoma(11));
    // Modal to the window it stands over (the main window), not to the whole program:
    // a window of its own, such as the box simulator's, stays usable while the user
    // walks through the wizard.
    setWindowModality(Qt::WindowModal);

    const QPixmap tick = tick_picture();
    auto make_tick = [this, &tick](const char* name, int top) {
        auto* image = new TImage(this);
        image->setObjectName(name);
        image->setGeometry(16, top, 33, 33);
        image->setPicture(tick);
        image->setProportional(true);
        image->hide();
        return image;
    };
    chk_mvhor = make_tick("chk_mvhor", 17);
    chk_mvver = make_tick("chk_mvver", 56);

    // The design texts name the turning directions that the direction rules expect;
    // the language file may say the same in other words.
    auto make_text = [this](const char* name, const char* caption, int top, int width) {
        auto* text = new TStaticText(this);
        text->setObjectName(name);
        text->setFont(tahoma(16));
        text->setGeometry(64, top, width, 23);
        text->setText(caption);
        return text;
    };
    L_mv_hor = make_text("L_mv_hor", "Turn left", 24, 76);
    L_mv_ver = make_text("L_mv_ver", "Tilt up", 64, 74);

    M_allign = new QPlainTextEdit(this);
    M_allign->setObjectName("M_allign");
    M_allign->setFont(tahoma(16));
    M_allign->setGeometry(16, 112, 289, 89);
    M_allign->setFrameShape(QFrame::NoFrame);
    M_allign->setReadOnly(true);
    M_allign->setFocusPolicy(Qt::NoFocus);
    QPalette memo_palette = M_allign->palette();
    memo_palette.setColor(QPalette::Base, memo_palette.color(QPalette::Window)); // menu colour
    M_allign->setPalette(memo_palette);
    M_allign->setPlainText("Place telescop horizontal pointing south");
    M_allign->hide();

    auto make_button = [this](const char* name, const char* caption, int left, int top) {
        auto* button = new QPushButton(caption, this);
        button->setObjectName(name);
        button->setFont(tahoma(16));
        button->setGeometry(left, top, 97, 41);
        button->setAutoDefault(false);
        return button;
    };
    B_OK = make_button("B_OK", "OK", 16, 222);
    B_Cancel = make_button("B_Cancel", "Cancel", 208, 224);

    const TWizardTimers timers = make_wizard_timers(
        this, [this] { SetupTimerTimer(); }, [this] { finish_ok(); });
    SetupTimer = timers.setup;
    CalibrationTimer = timers.calibration;
    connect(B_OK, &QPushButton::clicked, this, [this] { B_OKClick(); });
    connect(B_Cancel, &QPushButton::clicked, this, [this] { B_CancelClick(); });
    // Closed by the window frame or Escape: the timer stops as with Cancel.
    connect(this, &QDialog::rejected, SetupTimer, &QTimer::stop);
    connect(this, &QDialog::rejected, this, [this] {
        calibration_.cancel();
        CalibrationTimer->stop();
    });
    connect(this, &QDialog::finished, this, [this](int result) {
        if (reported_step_ == 0) return; // closed again, or never shown
        reported_step_ = 0;
        if (on_step) on_step(0, result == QDialog::Accepted ? "Calibrated" : "Cancelled");
    });

    FormCreate();
}

void TSetup::FormCreate() {
    setup_view_state().first = true;
}

void TSetup::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!event->spontaneous()) stepped_ = false;
    if (!event->spontaneous()) FormActivate();
}

void TSetup::FormActivate() {
    TSetupViewState& s = setup_view_state();
    if (!s.first) return;
    SetAll(this);
    fit_caption(L_mv_hor);
    fit_caption(L_mv_ver);
    SetupTimer->start();
    control::Request_setup();
    s.first = false;
}

void TSetup::fit_caption(TStaticText* text) {
    const int wanted = text->sizeHint().width();
    const int room = CLIENT_WIDTH - CAPTION_MARGIN - text->x();
    text->resize(std::max(text->width(), std::min(wanted, room)), text->height());
}

void TSetup::SetupTimerTimer() {
    if (!isVisible()) return;
    // Reported before the tick too: a step set by whoever opened the wizard.
    report_step();
    const TSetupTick shown = setup_tick(setup_view_state());
    if (shown.hide_ticks) {
        chk_mvhor->hide();
        chk_mvver->hide();
    }
    if (shown.show_hor_tick) {
        chk_mvhor->show();
        L_mv_ver->show();
    }
    if (shown.show_ver_tick) chk_mvver->show();
    if (shown.show_allign) M_allign->show();
    if (shown.stop_timer) SetupTimer->stop();
    report_step();
}

void TSetup::report_step() {
    const int step = setup_view_state().state;
    if (step == reported_step_ || step < 1 || step > 4) return;
    reported_step_ = step;
    if (step == 2 || step == 3) stepped_ = true;
    if (on_step) on_step(step, step_text(step));
}

std::string TSetup::step_text(int step) const {
    if (step == 4) return M_allign->toPlainText().toStdString();
    if (step == 3) return L_mv_ver->text().toStdString();
    return L_mv_hor->text().toStdString();
}

bool TSetup::start_wizard() {
    if (isVisible()) return false;
    setup_open_step(setup_view_state());
    reported_step_ = 0;
    SetupTimer->start();
    show(); // the first showing translates the captions before the step is reported
    report_step();
    return true;
}

bool TSetup::press_ok() {
    if (!isVisible()) return false;
    B_OKClick();
    return true;
}

bool TSetup::press_cancel() {
    if (!isVisible()) return false;
    B_CancelClick();
    return true;
}

void TSetup::B_OKClick() {
    if (calibration_.waiting()) return; // pressed again while it waits
    // OK recalibrates: without a step walked it would only throw an alignment away.
    const std::string question = calibration::discard_question(stepped_);
    if (!question.empty() && !platform::ask(calibration::discard_confirmation(question), "Setup")) return;
    SetupTimer->stop();
    // The telescope stands level and points south: azimuth 180 degrees, altitude 0.
    calibration_.start(ARCSECONDS_PER_HALF_CIRCLE, 0.0);
    finish_ok();
}

void TSetup::finish_ok() {
    finish_calibration(calibration_, *CalibrationTimer, [this] { accept(); });
}

void TSetup::B_CancelClick() {
    SetupTimer->stop();
    reject();
}
