// The main window: layout, message handlers, timers, menu, and the Sun warning sound.
#include "shell/main_view.h"

#include "astro/convert.h"
#include "config/params.h"
#include "engine/aligning.h"
#include "engine/control.h"
#include "engine/target.h"
#include "link/IPConnect.h"
#include "platform/platform.h"
#include "shell/observing_session.h"
#include "shell/view_messages.h"
#include "ui/controls.h"
#include "ui/language.h"
#include "ui/size.h"
#include "ui/theme.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QResizeEvent>
#include <QShowEvent>
#include <QSpinBox>

#ifdef NEBRULO_HAVE_MULTIMEDIA
#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QBuffer>
#include <QMediaDevices>
#endif

#include <algorithm>
#include <clocale>
#include <cmath>
#include <numbers>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

// Shown in place of right ascension and declination while there is no position.
const QString NO_POSITION = QStringLiteral("--");

} // namespace

// ---- Sound player -------------------------------------------------------------------------

TSound PlaySnd;

namespace {

#ifdef NEBRULO_HAVE_MULTIMEDIA
// The one sound playing now, on the default audio output. The output belongs to the
// application object, so that it goes with it and never outlives Qt at exit.
QPointer<QAudioSink>& playing() {
    static QPointer<QAudioSink> sink;
    return sink;
}

void play_on_device(const std::string& wav_bytes) {
    TWavData wav;
    std::string reason;
    if (QCoreApplication::instance() == nullptr || !parse_wav(wav_bytes, wav, reason)) return;
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (device.isNull()) return; // no audio output: silent
    QAudioFormat format;
    format.setSampleRate(static_cast<int>(wav.sample_rate));
    format.setChannelCount(wav.channels);
    if (wav.format_tag == 3)
        format.setSampleFormat(QAudioFormat::Float);
    else if (wav.bits_per_sample == 8)
        format.setSampleFormat(QAudioFormat::UInt8);
    else if (wav.bits_per_sample == 16)
        format.setSampleFormat(QAudioFormat::Int16);
    else
        format.setSampleFormat(QAudioFormat::Int32);
    if (!device.isFormatSupported(format)) return;
    if (QAudioSink* old = playing()) { // a later sound replaces one still playing
        old->stop();
        old->deleteLater();
    }
    auto* sink = new QAudioSink(device, format, QCoreApplication::instance());
    auto* samples = new QBuffer(sink);
    samples->setData(QByteArray(wav.samples.data(), static_cast<qsizetype>(wav.samples.size())));
    samples->open(QIODevice::ReadOnly);
    QObject::connect(sink, &QAudioSink::stateChanged, sink, [sink](QAudio::State state) {
        if (state == QAudio::IdleState || state == QAudio::StoppedState) sink->deleteLater();
    });
    playing() = sink;
    sink->start(samples);
}
#else
void play_on_device(const std::string&) {}
#endif

} // namespace

void TSound::Play(const std::string& Sound_Name) {
    for (const TSoundList& entry : List) {
        if (entry.Name != Sound_Name) continue;
        if (output_)
            output_(entry.Sound);
        else
            play_on_device(entry.Sound);
    }
}

bool TSound::Load(const std::string& name, const std::string& path, std::string& reason) {
    std::erase_if(List, [&](const TSoundList& entry) { return entry.Name == name; });
    std::string bytes;
    if (path.empty()) {
        reason = "no file named";
        return false;
    }
    if (!read_file_bytes(path, bytes, reason)) return false;
    TWavData wav;
    if (!parse_wav(bytes, wav, reason)) return false;
    List.push_back({name, std::move(bytes)});
    return true;
}

void TSound::set_output(Output output) {
    output_ = std::move(output);
}

std::string altaz_line(const std::string& prefix, double az_arcsec, double alt_arcsec) {
    bool past = false;
    if (alt_arcsec > ARCSECONDS_PER_QUARTER_CIRCLE || alt_arcsec < -ARCSECONDS_PER_QUARTER_CIRCLE) {
        alt_arcsec = (alt_arcsec > 0 ? ARCSECONDS_PER_HALF_CIRCLE : -ARCSECONDS_PER_HALF_CIRCLE) - alt_arcsec;
        az_arcsec += ARCSECONDS_PER_HALF_CIRCLE;
        past = true;
    }
    az_arcsec =
        std::fmod(std::fmod(az_arcsec, ARCSECONDS_PER_CIRCLE) + ARCSECONDS_PER_CIRCLE, ARCSECONDS_PER_CIRCLE);
    char text[96];
    std::snprintf(text, sizeof text, "%.2f\u00b0  /  %.2f\u00b0%s", az_arcsec / 3600.0, alt_arcsec / 3600.0,
                  past ? (alt_arcsec > 0 ? "  (past the zenith)" : "  (past the nadir)") : "");
    return prefix + " " + text;
}

// ---- The window -------------------------------------------------------------------------------

namespace {

constexpr int version_height = 13; // pixels

// The message line's words for ports that cannot listen: one port with its reason; several
// named with their ports only ("Stellarium and LX200 servers cannot listen on ports 10000
// and 4030 (trying again)"), their reasons stand under the lamps and in the status panel.
std::string message_line_problem(const TServerReport& report) {
    std::vector<const TServerReport*> failed;
    if (report.state == TServerReport::failed) failed.push_back(&report);
    for (const TServerReport& other : report.others)
        if (other.state == TServerReport::failed) failed.push_back(&other);
    if (failed.size() < 2) return server_problems(report);
    std::string names, ports;
    for (std::size_t i = 0; i < failed.size(); ++i) {
        const std::string joint = i == 0 ? "" : i + 1 == failed.size() ? " and " : ", ";
        const std::string& protocol = failed[i]->protocol;
        names += joint + (protocol == "lx200"     ? "LX200"
                          : protocol == "encoder" ? "Basic Encoder"
                                                  : "Stellarium");
        ports += joint + std::to_string(failed[i]->port);
    }
    return names + " servers cannot listen on ports " + ports + " (trying again)";
}

// The window's typeface; where Tahoma is not installed (Linux desktops), a condensed
// sans-serif of similar width, so that the angle texts fit their boxes.
QFont pixel_font(int pixels) {
    QFont font;
    font.setFamilies({"Tahoma", "DejaVu Sans Condensed", "Liberation Sans Narrow", "Arial Narrow"});
    font.setPixelSize(pixels);
    return font;
}

template <typename T>
T* add_control(QWidget* parent, const char* name, int left, int top, int width, int height,
               int font_pixels = 0) {
    auto* control = new T(parent);
    control->setObjectName(name);
    control->setGeometry(left, top, width, height);
    if (font_pixels > 0) control->setFont(pixel_font(font_pixels));
    return control;
}

// A lamp picture from the program folder, or drawn here when the file is missing.
QPixmap lamp_picture(const char* file_name, const QColor& fallback) {
    QPixmap picture(QString::fromStdString(extend_path(file_name)));
    if (!picture.isNull()) return picture;
    picture = QPixmap(25, 25);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(60, 60, 60), 1.5));
    painter.setBrush(fallback);
    painter.drawEllipse(QRectF(2.5, 2.5, 20, 20));
    return picture;
}

// 16-bit mono PCM at 8000 samples per second: one tone after the other, each given by its
// frequency (Hz) and its length (samples), faded in and out so that it does not click.
std::string tones_wav(const std::vector<std::pair<double, uint32_t>>& tones) {
    constexpr uint32_t rate = 8000;
    auto u32 = [](uint32_t v) {
        return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                           static_cast<char>(v >> 24)};
    };
    auto u16 = [](uint16_t v) { return std::string{static_cast<char>(v), static_cast<char>(v >> 8)}; };
    std::string samples;
    for (const auto& [frequency, frames] : tones)
        for (uint32_t i = 0; i < frames; ++i) {
            const double fade = std::min(1.0, std::min(i, frames - i) / 200.0);
            const auto v = static_cast<int16_t>(8000.0 * fade *
                                                std::sin(2.0 * std::numbers::pi * frequency * i / rate));
            samples += u16(static_cast<uint16_t>(v));
        }
    const auto size = static_cast<uint32_t>(samples.size());
    return "RIFF" + u32(36 + size) + "WAVE" + "fmt " + u32(16) + u16(1) + u16(1) + u32(rate) + u32(rate * 2) +
           u16(2) + u16(16) + "data" + u32(size) + samples;
}

// A short tone (880 Hz, 0.15 s) for "on target".
std::string on_target_tone() {
    return tones_wav({{880.0, 1200}});
}

} // namespace

std::string builtin_sun_warning() {
    std::vector<std::pair<double, uint32_t>> tones;
    for (int i = 0; i < 3; ++i) {
        tones.push_back({1200.0, 1600});
        tones.push_back({800.0, 1600});
    }
    return tones_wav(tones);
}

TMain_view::TMain_view(const std::function<void()>& system_start, QWidget* parent)
    : QMainWindow(parent), TQtReceiver(this) {
    setObjectName("Main_view");
    setWindowTitle("Nebrulo");
    setFont(pixel_font(11));
    create_controls();

    // The creation handler. Numbers in every text this program reads or writes use "."
    // as the decimal separator, whatever the user's locale (Qt set it from the
    // environment when the application was created).
    std::setlocale(LC_NUMERIC, "C");
    if (system_start) system_start();
    set_smallest_size(); // by "Window_Scale" as the configuration gives it
    get_objects(this);
    Add_handle("Main_view", this);
    language::init("nebrulo.lng");
    setlanguage();
    load_sound();
    PlaySnd.List.push_back({"On_Target", on_target_tone()});
    set_night_vision(theme::from_parameter() == theme::Theme::night, false);

    SederialTimer.setInterval(100);
    connect(&SederialTimer, &QTimer::timeout, this, &TMain_view::SederialTimerTimer);
    SederialTimer.start();
    InitTimer.setInterval(1000);
    connect(&InitTimer, &QTimer::timeout, this, &TMain_view::InitTimerTimer);
    InitTimer.start();
    SunFlashTimer.setInterval(400);
    connect(&SunFlashTimer, &QTimer::timeout, this, [this] {
        sun_flash_on = !sun_flash_on;
        refresh_message_line();
    });
    refresh_status();
    fit_texts();
    refresh_lamps();

    const QByteArray screenshots = qgetenv("NEBRULO_SCREENSHOT_DIR");
    if (!screenshots.isEmpty()) start_screenshot_tour(QString::fromLocal8Bit(screenshots));
}

TMain_view::~TMain_view() {
    remove_handle(this); // no post from another thread may reach the half-destroyed window
}

void TMain_view::create_controls() {
    auto* client = new QWidget(this);
    client->setObjectName("client");
    setCentralWidget(client);

    create_lamps(client);
    create_position_fields(client);
    create_panels(client);
    create_menus();

    // Client area of the design size below the menu bar.
    resize(design_width, design_height + menuBar()->sizeHint().height());
}

void TMain_view::set_smallest_size() {
    // Scaled, the contents shrink with the window down to a share of the design size; unscaled,
    // they keep their design size, and a smaller window would cut them.
    const double share = Get_bparam("Window_Scale") ? smallest_share : 1.0;
    setMinimumSize(static_cast<int>(std::lround(design_width * share)),
                   static_cast<int>(std::lround(design_height * share)) + menuBar()->sizeHint().height());
}

// The Stellarium and Sun lamps with their captions and the reasons below them.
void TMain_view::create_lamps(QWidget* client) {
    L_conn = add_control<QLabel>(client, "L_conn", 264, 24, 117, 26, 16);
    L_conn->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    L_conn->setText("Stellarium");
    conn_led_off = add_control<TImage>(client, "conn_led_off", 392, 24, 25, 25);
    conn_led_off->setPicture(lamp_picture("conn_led_off.png", QColor(110, 110, 110)));
    conn_led_on = add_control<TImage>(client, "conn_led_on", 392, 24, 25, 25);
    conn_led_on->setPicture(lamp_picture("conn_led_on.png", QColor(40, 210, 60)));
    conn_led_on->hide();
    conn_led_fail = add_control<TImage>(client, "conn_led_fail", 392, 24, 25, 25);
    conn_led_fail->setPicture(lamp_picture("conn_led_fail.png", QColor(220, 30, 30)));
    conn_led_fail->hide();
    sun_led_ok = add_control<TImage>(client, "sun_led_ok", 40, 24, 25, 25);
    sun_led_ok->setPicture(lamp_picture("sun_led_ok.png", QColor(40, 210, 60)));
    sun_led_near = add_control<TImage>(client, "sun_led_near", 40, 24, 25, 25);
    sun_led_near->setPicture(lamp_picture("sun_led_near.png", QColor(220, 30, 30)));
    sun_led_near->hide();
    sun_led_off = add_control<TImage>(client, "sun_led_off", 40, 24, 25, 25);
    sun_led_off->setPicture(lamp_picture("sun_led_off.png", QColor(110, 110, 110)));
    sun_led_off->hide();
    L_sun = add_control<QLabel>(client, "L_sun", 72, 24, 150, 26, 16);
    L_sun->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    L_sun->setText("Sun warning");
    L_lamps = add_control<QLabel>(client, "L_lamps", 40, 51, 393, 28, 12);
    L_lamps->setWordWrap(true);
}

// The message line, the sidereal time and the position of the tube.
void TMain_view::create_position_fields(QWidget* client) {
    Object_bev_t = add_control<QLabel>(client, "Object_bev_t", 49, 80, 129, 19, 16);
    Object_bev_t->setText("Message");
    Shape1 = add_control<TShape>(client, "Shape1", 40, 97, 393, 37);
    Shape1->setBrushColor(palette().color(QPalette::Button));
    Bevel1 = add_control<TBevel>(client, "Bevel1", 40, 97, 393, 37);
    L_Object = add_control<QLabel>(client, "L_Object", 53, 99, 372, 33, 24);
    L_loc_sider = add_control<QLabel>(client, "L_loc_sider", 53, 143, 196, 29, 24);
    L_loc_sider->setText("Mean sid. time");
    LocalMainSiderialTime = add_control<QLineEdit>(client, "LocalMainSiderialTime", 264, 140, 160, 37, 24);
    LocalMainSiderialTime->setReadOnly(true);
    curpos_bev_t = add_control<QLabel>(client, "curpos_bev_t", 49, 178, 137, 19, 16);
    curpos_bev_t->setText("Position");
    Bevel2 = add_control<TBevel>(client, "Bevel2", 41, 199, 393, 121);
    L_RA = add_control<QLabel>(client, "L_RA", 54, 219, 205, 29, 24);
    L_RA->setText("RA");
    L_DE = add_control<QLabel>(client, "L_DE", 54, 275, 205, 29, 24);
    L_DE->setText("Dec");
    tele_RA = add_control<QLineEdit>(client, "tele_RA", 265, 216, 160, 40, 24);
    tele_RA->setText(NO_POSITION); // until an encoder box gives a position
    tele_dec = add_control<QLineEdit>(client, "tele_dec", 265, 272, 160, 37, 24);
    tele_dec->setText(NO_POSITION);
    // The numbers are shown, not typed: they can be selected and copied, and the keyboard
    // goes to the search field.
    for (QLineEdit* shown : {LocalMainSiderialTime, tele_RA, tele_dec}) {
        shown->setReadOnly(true);
        shown->setFocusPolicy(Qt::ClickFocus);
    }
    tele_altaz = add_control<QLabel>(client, "tele_altaz", 54, 322, 380, 20, 14);
    tele_altaz->setText(NO_POSITION);
    Version = add_control<QLabel>(client, "Version", 37, 344, 141, version_height);
    Version->setText("Version");
}

// The target, status, tonight and alignment panels.
void TMain_view::create_panels(QWidget* client) {
    Target_panel = new TTarget_panel(client);
    Target_panel->move(479, 0);
    Target_panel->on_target_reached = [this] {
        if (M_Target_sound->isChecked()) PlaySnd.Play("On_Target");
    };
    Status_panel = new TStatus_panel(client);
    Status_panel->move(0, 363);
    Observing = std::make_unique<TObservingSession>(get_exepath(), TObservationLog::default_path());
    Tonight_panel = new TTonight_panel(*Observing, this);
    Tonight_panel->setWindowFlags(Qt::Tool);
    Tonight_panel->setWindowTitle("Tonight");
    Target_panel->details = [this](const std::string& name, std::string& kind, std::string& altaz) {
        const auto d = Observing->target_details(name);
        if (!d) return;
        const std::string size = sky::size_text(d->size);
        if (!size.empty()) kind += ", " + size;
        if (!d->constellation.empty()) kind += ", " + d->constellation;
        auto hhmm = [](const std::optional<sky::Utc>& t) {
            const std::string text = sky::utc_minute_text(t);
            return text.size() >= 16 ? text.substr(11, 5) : std::string("-");
        };
        altaz += d->up ? "  (up)" : "  (down)";
        if (d->tonight.visibility == sky::Visibility::never_rises)
            altaz += "  never rises here";
        else if (d->tonight.visibility == sky::Visibility::never_sets)
            altaz += "  never sets";
        else
            altaz += "  \u2191" + hhmm(d->tonight.rise) + " \u2193" + hhmm(d->tonight.set) + " UTC";
    };
    Align_view = new TAlign_view(this);
}

// The File, Configure and View menus.
void TMain_view::create_menus() {
    M_File = menuBar()->addMenu("File");
    M_File->setObjectName("M_File");
    M_File->menuAction()->setObjectName("M_File");
    M_exit = M_File->addAction("Exit");
    M_exit->setObjectName("M_exit");
    // The window closes with its close box; Exit does the same.
    connect(M_exit, &QAction::triggered, this, &QWidget::close);
    M_configure = menuBar()->addMenu("Configure");
    M_configure->setObjectName("M_configure");
    M_configure->menuAction()->setObjectName("M_configure");
    M_Setup = M_configure->addAction("Setup");
    M_Setup->setObjectName("M_Setup");
    connect(M_Setup, &QAction::triggered, this, &TMain_view::M_SetupClick);
    M_Parameters = M_configure->addAction("Parameters");
    M_Parameters->setObjectName("M_Parameters");
    connect(M_Parameters, &QAction::triggered, this, &TMain_view::M_ParametersClick);
    M_Device = M_configure->addAction("Bluetooth devices...");
    M_Device->setObjectName("M_Device");
    connect(M_Device, &QAction::triggered, this, [this] {
        if (show_device_window) show_device_window();
    });
    M_View = menuBar()->addMenu("View");
    M_View->setObjectName("M_View");
    M_View->menuAction()->setObjectName("M_View");
    M_Find = M_View->addAction("Find");
    M_Find->setObjectName("M_Find");
    M_Find->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F));
    connect(M_Find, &QAction::triggered, this, &TMain_view::focus_find);
    M_Alignment = M_View->addAction("Alignment...");
    M_Alignment->setObjectName("M_Alignment");
    M_Alignment->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
    connect(M_Alignment, &QAction::triggered, this, &TMain_view::M_AlignmentClick);
    M_FullScreen = M_View->addAction("Full screen");
    M_FullScreen->setObjectName("M_FullScreen");
    M_FullScreen->setShortcut(QKeySequence(Qt::Key_F11));
    M_FullScreen->setCheckable(true);
    connect(M_FullScreen, &QAction::triggered, this, &TMain_view::toggle_full_screen);
    M_Night = M_View->addAction("Night vision");
    M_Night->setObjectName("M_Night");
    M_Night->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_N));
    M_Night->setCheckable(true);
    connect(M_Night, &QAction::triggered, this, [this](bool on) { set_night_vision(on); });
    M_Brightness = M_View->addMenu("Brightness");
    M_Brightness->setObjectName("M_Brightness");
    M_Brightness->menuAction()->setObjectName("M_Brightness");
    auto* steps = new QActionGroup(this);
    for (int percent : theme::brightness_steps) {
        QAction* step = M_Brightness->addAction(QString("%1 %").arg(percent));
        step->setObjectName(QString("M_Brightness_%1").arg(percent));
        step->setCheckable(true);
        step->setChecked(percent == 100);
        steps->addAction(step);
        connect(step, &QAction::triggered, this, [this, percent] { set_brightness(percent); });
    }
    M_Tonight = M_View->addAction("Tonight...");
    M_Tonight->setObjectName("M_Tonight");
    M_Tonight->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_T));
    connect(M_Tonight, &QAction::triggered, this, &TMain_view::show_tonight);
    M_Target_sound = M_View->addAction("Sound on target");
    M_Target_sound->setObjectName("M_Target_sound");
    M_Target_sound->setCheckable(true);
    M_Target_sound->setChecked(true);
}

void TMain_view::set_setup_wizard(QDialog* wizard, std::function<void(int32_t)> set_state,
                                  std::function<void()> start_timer) {
    setup_wizard = wizard;
    set_setup_state = std::move(set_state);
    start_setup_timer = std::move(start_timer);
}

void TMain_view::set_param_editor(QDialog* editor) {
    param_editor = editor;
}

void TMain_view::set_device_window(std::function<void()> show) {
    show_device_window = std::move(show);
}

void TMain_view::set_wiring_check(std::function<void()> ask, std::function<bool()> changed) {
    ask_wiring = std::move(ask);
    wiring_changed = std::move(changed);
}

void TMain_view::focus_find() {
    activateWindow();
    Target_panel->T_search->setFocus(Qt::ShortcutFocusReason);
    Target_panel->T_search->selectAll();
}

void TMain_view::toggle_full_screen() {
    if (isFullScreen())
        showNormal();
    else
        showFullScreen();
    M_FullScreen->setChecked(isFullScreen());
}

bool TMain_view::event(QEvent* event) {
    if (dispatch_message_event(event)) return true;
    if (event->type() == QEvent::WindowActivate) FormActivate();
    return QMainWindow::event(event);
}

void TMain_view::handle_message(uint32_t message, uint32_t param) {
    if (message == WM_SUN_AVAILABLE_MESSAGE)
        OnSunAvailable(param);
    else
        handle_view_message(*this, message, param);
}

void TMain_view::set_server_report(std::function<TServerReport()> report) {
    server_report = std::move(report);
}

void TMain_view::OnChangeRA(uint32_t wParam) {
    tele_RA->setText(QString::fromStdString(RealToHour(static_cast<double>(wParam) / 10.0)));
}

void TMain_view::OnChangeDE(uint32_t wParam) {
    const double de = checkbound(static_cast<double>(wParam) / 10.0, -ARCSECONDS_PER_HALF_CIRCLE,
                                 ARCSECONDS_PER_HALF_CIRCLE);
    tele_dec->setText(QString::fromStdString(RealToDeg(de)));
}

void TMain_view::OnChangeSun(uint32_t wParam) {
    sun_near = wParam != 0;
    if (sun_near) PlaySnd.Play("Sun_Sound");
    refresh_message_line();
}

void TMain_view::OnSunAvailable(uint32_t wParam) {
    sun_available = wParam != 0;
    sun_error = sun_available ? std::string() : control::sun_status().error;
    if (!sun_available && sun_error.empty()) sun_error = "Sun warning OFF";
    refresh_message_line();
}

void TMain_view::refresh_message_line() {
    // Until the hardware layer has told about a box, the line keeps its caption.
    if (!base_set) {
        base_line = L_Object->text().toStdString();
        base_colour = QColor(); // the window's own colour, whichever theme is in force
        base_set = true;
    }
    std::string text = base_line;
    // An invalid base colour stands for the window's button colour of the theme in force.
    QColor colour = base_colour;
    // A Sun warning that does not work is never hidden behind an all-clear (its reason
    // stands beside the Sun lamp).
    if (!sun_available) {
        text += " \u2014 Sun warning OFF";
        colour = color_from_bgr(theme::colour_parameter("Message_Color", 0x0000FFFF));
    }
    if (!server_problem.empty()) {
        text += " \u2014 " + server_problem;
        colour = color_from_bgr(theme::colour_parameter("Message_Color", 0x0000FFFF));
    }
    if (!client_notice.empty()) text += " \u2014 " + client_notice;
    if (!box_notice.empty()) text += " \u2014 " + box_notice;
    if (sun_near) {
        text = Sun_msg;
        colour = color_from_bgr(theme::colour_parameter("Sun_Color", 0x000000FF));
    }
    L_Object->setText(QString::fromStdString(text));
    fit_text(L_Object);
    refresh_lamps();
    if (theme::current() == theme::Theme::night && sun_near) {
        // Flashing: the whole line turns bright red and black in turn.
        if (!SunFlashTimer.isActive()) SunFlashTimer.start();
        Shape1->setBrushColor(sun_flash_on ? theme::night_signal() : QColor(0, 0, 0));
        L_Object->setStyleSheet(sun_flash_on ? "color: #000000;"
                                             : QString("color: %1;").arg(theme::night_signal().name()));
        return;
    }
    SunFlashTimer.stop();
    sun_flash_on = false;
    if (!L_Object->styleSheet().isEmpty()) L_Object->setStyleSheet("");
    // The application's palette, which a change of theme replaces at once (the window's own
    // follows with the change events).
    Shape1->setBrushColor(colour.isValid() ? theme::shown(colour)
                                           : QApplication::palette().color(QPalette::Button));
}

void TMain_view::show_server(const TServerReport& report) {
    if (report == shown_server) return;
    shown_server = report;
    // Every port that cannot listen, the Stellarium one first.
    server_problem = message_line_problem(report);
    if (report.state == TServerReport::failed) {
        L_conn->setToolTip(QString::fromStdString(server_problems(report)));
    } else {
        L_conn->setToolTip(report.state == TServerReport::listening
                               ? QString("Listening on port %1").arg(report.port)
                               : QString());
    }
    refresh_message_line();
}

void TMain_view::set_client_counts(std::function<status::TProtocolCounts()> counts) {
    client_counts = std::move(counts);
}

void TMain_view::OnChangeTCP(uint32_t wParam) {
    if (client_counts)
        clients = static_cast<int>(client_counts().count);
    else if (wParam != 0)
        ++clients;
    else if (clients > 0)
        --clients;
    if (Get_bparam("TCP_Show")) {
        lamp_off_shown = true;
        lamp_on_shown = wParam != 0;
    } else {
        lamp_off_shown = false;
    }
    refresh_lamps();
}

void TMain_view::refresh_lamps() {
    // The Stellarium lamp: red while the server cannot listen, else as the last connect or
    // disconnect notice set it.
    const bool failed = shown_server.state == TServerReport::failed;
    const bool show = Get_bparam("TCP_Show");
    conn_led_fail->setVisible(show && failed);
    conn_led_off->setVisible(lamp_off_shown && !(show && failed));
    conn_led_on->setVisible(lamp_on_shown && !(show && failed));
    // The Sun lamp from the state the control loop publishes.
    TSunStatus sun = control::sun_status();
    const bool near = sun.near || sun_near;
    const bool working = sun.available && sun_available;
    std::string sun_reason = sun.error.empty() ? sun_error : sun.error;
    if (sun_reason.empty()) sun_reason = "Sun warning OFF";
    sun_led_near->setVisible(near);
    sun_led_ok->setVisible(!near && working);
    sun_led_off->setVisible(!near && !working);
    // Beside the lamp the reason is short: a file of the program's folder by its name (the
    // status panel gives the whole path), and the warning named once.
    const std::string folder = get_exepath();
    for (std::size_t at; folder.size() > 1 && (at = sun_reason.find(folder)) != std::string::npos;)
        sun_reason.erase(at, folder.size());
    std::string reasons;
    if (!working && !near)
        reasons =
            sun_reason.rfind("Sun warning", 0) == 0 ? sun_reason : "Sun warning not working: " + sun_reason;
    if (show && failed) {
        if (!reasons.empty()) reasons += "\n";
        reasons += "Stellarium server cannot listen on port " + std::to_string(shown_server.port) + ": " +
                   shown_server.error;
    }
    const QString text = QString::fromStdString(reasons);
    if (L_lamps->text() != text) {
        L_lamps->setText(text);
        fit_text(L_lamps);
    }
    L_lamps->setProperty("nebrulo_signal", !reasons.empty());
    L_lamps->setStyleSheet(reasons.empty() || theme::current() == theme::Theme::night ? QString()
                                                                                      : QString("color: #b00000;"));
}

void TMain_view::fit_texts() {
    for (QLabel* label : {L_Object, L_lamps}) {
        keep_full_size(label);
        fit_text(label);
    }
}

void TMain_view::OnDemo(uint32_t wParam) {
    base_set = true;
    if ((wParam & 0xFF) != 0) {
        DemoMode = true;
        base_line = No_Telescope;
        base_colour = color_from_bgr(theme::colour_parameter("Message_Color", 0x0000FFFF));
        // No box, no position: no numbers that could be taken for one.
        tele_RA->setText(NO_POSITION);
        tele_dec->setText(NO_POSITION);
        box_notice.clear();
        refresh_message_line();
    } else {
        DemoMode = false;
        box_seen = true;
        base_line = Telescope;
        base_colour = QColor();
        refresh_message_line();
        // Once the wizard has been finished it opens by itself only for a box whose wiring
        // looks changed (asked here, compared with each tick of the sidereal timer).
        if (Get_bparam("Setup_done")) {
            wiring_pending = static_cast<bool>(wiring_changed);
            if (ask_wiring) ask_wiring();
        } else if (Get_bparam("Setup_allign") && !calibration::in_force()) {
            // With an alignment in force the wizard opens from the menu only: its OK would
            // throw the alignment away (a box that came back asks for a sync instead).
            M_SetupClick();
        }
    }
}

void TMain_view::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // A window that is shown without becoming active (no window manager, or another
    // window keeps the focus) still shows its version line.
    FormActivate();
    // The keyboard starts in the search field.
    if (!event->spontaneous()) Target_panel->T_search->setFocus(Qt::OtherFocusReason);
}

void TMain_view::FormActivate() {
    Version->setText(QString::fromStdString("Version " + Get_info("") + " by Tamsel"));
}

void TMain_view::FormResize() {
    if (Get_bparam("Window_Scale")) set_objects(this);
    fit_texts();
    // The version line stays 2 pixels above the bottom edge of the client area.
    const int client_height = centralWidget()->height();
    Version->move(Version->x(), client_height - (Version->height() + 2));
}

void TMain_view::show_tonight() {
    // Beside the window, to the right of the target panel.
    const QRect frame = frameGeometry();
    Tonight_panel->move(frame.right() + 1, frame.top());
    Tonight_panel->show();
    Tonight_panel->raise();
}

void TMain_view::resizeEvent(QResizeEvent* event) {
    // The window's layout has already given the client area its new size.
    QMainWindow::resizeEvent(event);
    FormResize();
}

void TMain_view::SederialTimerTimer() {
    if (server_report) show_server(server_report());
    // What a client caused: on the message line and the status panel, never in a window.
    if (const std::optional<std::string> notice = notice_reader.take(std::chrono::steady_clock::now())) {
        client_notice = *notice;
        refresh_message_line();
        refresh_status();
    }
    // The longitude the control loop uses: a text that cannot be read keeps the last
    // readable one, also from an earlier run (the user is told once about the text).
    last_longitude = control::location_long();
    LocalMainSiderialTime->setText(QString::fromStdString(RealToHour(Get_LMST(last_longitude))));
    const TPointingSnapshot now = control::pointing();
    tele_altaz->setText(now.valid ? QString::fromStdString(
                                        altaz_line(GetCaption("Main_view", "Tele_altaz", ""), now.Az, now.Alt))
                                  : NO_POSITION);
    if (const std::optional<std::string> told = replug_watch.look(!DemoMode)) {
        box_notice = *told;
        box_notice_alignment = aligning::view().sequence;
        refresh_message_line();
        refresh_status();
    }
    if (++status_ticks >= 5) refresh_status(); // twice a second
    if (wiring_pending && DemoMode) wiring_pending = false; // the box went before it answered
    if (wiring_pending && wiring_changed && wiring_changed()) {
        wiring_pending = false;
        M_SetupClick();
    }
}

status::TStatusInput TMain_view::status_input() {
    status::TStatusInput in;
    in.box_connected = !DemoMode;
    in.box_was_connected = box_seen;
    in.link = control::box_link();
    // Looking for a box the user may not open costs a folder scan: only without a box.
    if (!in.box_connected) in.usb = usb_access = status::find_usb_box();
    in.bluetooth_name = Get_param("Bluetooth");
    if (server_report) in.server = server_report();
    in.clients = clients;
    if (client_counts) {
        in.by_protocol = client_counts();
        in.clients = static_cast<int>(in.by_protocol->count);
    }
    in.client_notice = client_notice;
    in.box_notice = box_notice;
    in.web_page = web_page;
    in.alignment = aligning::view();
    in.sun = control::sun_status();
    in.sun.near = in.sun.near || sun_near;
    if (!sun_available && in.sun.error.empty()) in.sun.error = sun_error;
    in.sun.available = in.sun.available && sun_available;
    in.lat = control::location_lat();
    in.lon = control::location_long();
    in.utc = platform::utc_now();
    return in;
}

void TMain_view::refresh_status() {
    status_ticks = 0;
    status::TStatusInput in = status_input();
    // The sync asked for after a replug is done (or the alignment changed otherwise).
    if (!box_notice.empty() && in.alignment.sequence != box_notice_alignment) {
        box_notice.clear();
        in.box_notice.clear();
        refresh_message_line();
    }
    Status_panel->show_lines(status::status_lines(in));
    refresh_lamps();
}

void TMain_view::set_night_vision(bool on, bool keep) {
    theme::apply(on ? theme::Theme::night : theme::Theme::day, theme::brightness());
    M_Night->setChecked(on);
    if (keep) Set_param("Night_Vision", on ? "Yes" : "No", "Window");
    // The colours that this window paints itself follow the theme.
    conn_led_on->update();
    refresh_message_line();
    Target_panel->refresh();
    refresh_status();
}

void TMain_view::set_brightness(int percent) {
    theme::set_brightness(percent);
    for (QAction* step : M_Brightness->actions())
        step->setChecked(step->objectName() ==
                         QString("M_Brightness_%1").arg(theme::clamp_brightness(percent)));
    refresh_message_line();
    Target_panel->refresh();
    refresh_status();
}

void TMain_view::M_AlignmentClick() {
    Align_view->show();
    Align_view->raise();
    Align_view->activateWindow();
}

void TMain_view::InitTimerTimer() {
    InitTimer.stop();
    // The wizard opens at start until it has been finished once.
    if (!Get_bparam("Setup_done")) M_SetupClick();
}

void TMain_view::setlanguage() {
    SetAll(this);
    SetString("Main_View", "Sun_msg", Sun_msg);
    SetString("Main_View", "No_Telescope", No_Telescope);
    SetString("Main_View", "Telescope_Att", Telescope);
    if (Target_panel != nullptr) Target_panel->setlanguage();
    if (Tonight_panel != nullptr) Tonight_panel->setlanguage();
    if (Align_view != nullptr) Align_view->setlanguage();
}

void TMain_view::M_SetupClick() {
    if (DemoMode || setup_wizard.isNull()) return;
    QDialog* wizard = setup_wizard.data();
    // Centred horizontally over the main window, top edges level; halves rounded towards
    // zero. Positions are those of the outer frames; the widths are the client widths,
    // since a window's frame is not known before it is first shown (both frames are alike).
    wizard->move(x() + width() / 2 - wizard->width() / 2, y());
    if (Get_bparam("Setup_done")) {
        if (set_setup_state) set_setup_state(4);
    } else {
        if (set_setup_state) set_setup_state(1);
        Set_param("setup_allign", "Yes", "param");
    }
    if (!wizard->isVisible()) {
        if (start_setup_timer) start_setup_timer();
        wizard->exec();
    }
}

void TMain_view::M_ParametersClick() {
    if (param_editor.isNull()) return;
    const int result = param_editor->exec();
    if (result != QDialog::Rejected) {
        FormActivate();
        load_sound(); // "Sun_Sound" may name another file now
        set_smallest_size(); // and "Window_Scale" may have changed
    }
}

void TMain_view::load_sound() {
    std::string reason;
    const std::string path = Get_param("Sun_Sound");
    // No file named: silent. A file that is missing or no WAV file: the built-in warning.
    if (!PlaySnd.Load("Sun_Sound", path, reason) && !path.empty())
        PlaySnd.List.push_back({"Sun_Sound", builtin_sun_warning()});
}

void TMain_view::closeEvent(QCloseEvent* event) {
    Signal("Control", WM_CLOSE_MESSAGE, 0);
    // The clients go first, so that the descriptors they held are free for the save.
    stop_servers();
    try {
        save_param("");
    } catch (const EInOutError& error) {
        platform::message_box(std::string("The configuration could not be saved: ") + error.what(),
                              "Nebrulo");
    }
    event->accept();
}

// ---- Screenshots ---------------------------------------------------------------------------
// With NEBRULO_SCREENSHOT_DIR set, the window grabs itself (by day with M13 as the target,
// and at night), the target panel, the setup wizard, the parameter editor and the alignment
// window into that folder a few seconds after start and then closes (scripts/screenshots).
// The grabs run from timers, which also fire while a window is shown modally.

void TMain_view::start_screenshot_tour(const QString& folder) {
    QDir().mkpath(folder);
    auto save = [folder](QWidget* widget, const char* name) {
        const QString path = QDir(folder).filePath(name);
        const bool ok = widget->grab().save(path);
        std::fprintf(stderr, "screenshot %s: %s\n", ok ? "written" : "FAILED",
                     path.toLocal8Bit().constData());
    };
    QTimer::singleShot(2500, this, [this] {
        if (!target::wait_loaded(std::chrono::seconds(5)))
            std::fprintf(stderr, "screenshot: the object database is not loaded\n");
        const target::TResult result = Target_panel->choose("M13");
        if (!result.ok) std::fprintf(stderr, "screenshot: no target: %s\n", result.error.c_str());
        const std::vector<std::string> stars = aligning::suggest_next(1);
        if (!stars.empty()) aligning::align_on_name(stars.front());
    });
    // The wizard, finished before, opens from the menu only (at its alignment step).
    QTimer::singleShot(3000, this, [this] { M_SetupClick(); });
    QTimer::singleShot(4000, this, [this, save] {
        refresh_status();
        Target_panel->refresh();
        // Tonight's galaxies brighter than magnitude 10 above 30 degrees.
        Tonight_panel->N_kind->setCurrentIndex(1);
        Tonight_panel->N_mag->setText("10");
        Tonight_panel->N_alt->setValue(30);
        Tonight_panel->show_tonight();
        show_tonight();
        save(this, "main-window.png");
        save(Target_panel, "target-panel.png");
        save(Tonight_panel, "tonight-panel.png");
        if (!setup_wizard.isNull() && setup_wizard->isVisible()) {
            save(setup_wizard.data(), "setup-wizard.png");
            setup_wizard->reject();
        } else {
            std::fprintf(stderr, "screenshot: the setup wizard is not open\n");
        }
    });
    QTimer::singleShot(4500, this, [this] { M_ParametersClick(); });
    QTimer::singleShot(6000, this, [this, save] {
        if (!param_editor.isNull() && param_editor->isVisible()) {
            save(param_editor.data(), "parameter-editor.png");
            param_editor->reject();
        } else {
            std::fprintf(stderr, "screenshot: the parameter editor is not open\n");
        }
    });
    QTimer::singleShot(6300, this, [this] { M_AlignmentClick(); });
    QTimer::singleShot(7000, this, [this, save] {
        Align_view->refresh();
        save(Align_view, "alignment-window.png");
        Align_view->hide();
        set_night_vision(true, false);
    });
    QTimer::singleShot(7600, this, [this, save] {
        refresh_status();
        save(this, "main-window-night.png");
    });
    QTimer::singleShot(8000, this, [this] { close(); });
}
