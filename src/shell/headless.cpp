#include "shell/headless.h"

#include <QCoreApplication>
#include <QEvent>
#include <QThread>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <ctime>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <vector>

#include "astro/convert.h"
#include "config/params.h"
#include "engine/aligning.h"
#include "engine/control.h"
#include "engine/target.h"
#include "hardware/encoder_box.h"
#include "link/IPConnect.h"
#include "nebrulo_version.h"
#include "platform/platform.h"
#include "setup/setup_wizard.h"
#include "shell/never_rises.h"
#include "shell/observing_session.h"
#include "shell/program_parts.h"
#include "shell/settings_commands.h"
#include "shell/view_messages.h"
#include "shell/web_link.h"
#include "sky/places.h"
#include "ui/language.h"

namespace {

// An angle text without the blanks that pad it to a fixed width ("-  10d00'00.0\"").
std::string compact(const std::string& text) {
    std::string result;
    for (char c : text)
        if (c != ' ') result += c;
    return result;
}

std::string utc_time_text() {
    const std::time_t now = std::chrono::system_clock::to_time_t(platform::utc_now());
    std::tm parts{};
    gmtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

double degrees(double arcseconds) {
    return arcseconds / 3600.0;
}

// The text console's position (without the sidereal time) from the posted parameters.
std::string position_text(double ra, double dec) {
    return "RA " + compact(RealToHour(ra)) + "  Dec " + compact(RealToDeg(dec));
}

// Whether the descriptor takes a line now without waiting (a pipe with room, a file, a
// terminal that is not held); true when there is no descriptor to look at.
bool output_ready(int fd) {
    if (fd < 0) return true;
    pollfd out{fd, POLLOUT, 0};
    return ::poll(&out, 1, 0) == 1 && (out.revents & POLLOUT) != 0;
}

// The view's pace: the send interval, within 10 ms to 10 s (the control loop tells the
// user about a value outside).
int view_interval_ms() {
    const int send = Get_iparam("Send_Time");
    return send <= 0 ? 100 : std::clamp(send, 10, 10000);
}

// A number as a whole argument (degrees), or false.
bool read_degrees(const std::string& text, double& value) {
    return read_number_field(text, value) && std::isfinite(value);
}

// The loop's heartbeat with nobody connected: a text console alone writes a line a second
// at most; JSON events, pages and the desktop take each position.
void tell_view_pace(bool text_console_alone) {
    control::set_view_pace_ms(text_console_alone ? 1000 : 0);
}

} // namespace

THeadlessView::THeadlessView(std::ostream& out, bool json, std::function<TServerReport()> server, QObject* parent)
    : QObject(parent), TQtReceiver(this), out_(out), json_(json), server_(std::move(server)) {
    setObjectName("Main_view");
    timer_.setParent(this); // a member: it leaves the children before the view goes
    timer_.setObjectName("View_timer");
    // Text lines at most once a second; JSON position events at most once per send interval.
    timer_.setInterval(json_ ? view_interval_ms() : 1000);
    tell_view_pace(!json_);
    connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
    timer_.start();
    add_bare_command("status", [this](const console::TCommand&) { status(); });
    add_command("target", [this](const console::TCommand& c) { target_command(c); });
    add_command("search", [this](const console::TCommand& c) { search_command(c); });
    add_command("align", [this](const console::TCommand& c) { align_command(c); });
    add_bare_command("help", [this](const console::TCommand&) { help(); });
    // What a client causes wakes a sleeping text console, as a position does.
    notices::set_listener([this] {
        if (!ticking_.exchange(true)) QMetaObject::invokeMethod(this, [this] { resume_ticks(); }, Qt::QueuedConnection);
    });
}

void THeadlessView::alignment_event() {
    const aligning::TAlignmentView a = aligning::view();
    told_alignment_ = a.sequence;
    QCborArray points, next;
    console::TJsonObject terms;
    std::string text = a.points.empty() ? (a.kept ? "Alignment: model kept, no points yet" : "Alignment: none")
                                        : "Alignment: " + std::to_string(a.points.size()) + " points, RMS ";
    for (const aligning::TPointView& p : a.points)
        points.append(console::TJsonObject().text("name", p.name).number("residual", p.residual).map());
    for (const auto& [name, value] : a.terms)
        terms.number(name, value);
    // The suggestions need the object database; the text line does not show them, so
    // the text console does not load it for them.
    const std::string words = aligning::advice(json_);
    if (json_)
        for (const std::string& name : aligning::suggest_next(5))
            next.append(console::text_value(name));
    if (!a.points.empty()) {
        char rms[64];
        std::snprintf(rms, sizeof rms, "%.2f arcmin", a.rms);
        text += rms;
        for (size_t i = 0; i < a.points.size(); ++i) {
            char point[160];
            std::snprintf(point, sizeof point, "; %zu %s %.2f'", i + 1, a.points[i].name.c_str(), a.points[i].residual);
            text += point;
        }
    }
    report(console::TJsonEvent("alignment")
               .value("points", points)
               .number("rms", a.rms)
               .value("terms", terms.map())
               .boolean("model", a.has_model)
               .value("next", next)
               .value("refused", a.refusal.empty() ? QCborValue(nullptr) : console::text_value(a.refusal))
               .number("expected_error", a.expected_error)
               .value("suspect",
                      a.suspect > 0 ? QCborValue(static_cast<qint64>(a.suspect)) : QCborValue(nullptr))
               .text("advice", words),
           (a.refusal.empty() ? text : text + "; last sync refused: " + a.refusal) + ". " + words);
}

void THeadlessView::align_command(const console::TCommand& c) {
    if (c.arguments.empty()) {
        error("align", "align takes a name, two numbers (RA and Dec in degrees, J2000), target, list, remove N, undo "
                       "or clear");
        return;
    }
    const std::string sub = console::parse_command(c.arguments[0]).word;
    double ra = 0, dec = 0;
    target::TResult result{true, ""};
    if (c.arguments.size() == 1 && sub == "list") {
        alignment_event();
        return;
    } else if (c.arguments.size() == 1 && sub == "clear") {
        aligning::clear();
    } else if (c.arguments.size() == 1 && sub == "target") {
        result = aligning::align_on_target();
    } else if (c.arguments.size() == 1 && sub == "undo") {
        result = aligning::undo();
    } else if (sub == "remove") {
        double n = 0;
        if (c.arguments.size() != 2 || !read_degrees(c.arguments[1], n) || n < 1 || n != std::floor(n)) {
            error("align", "align remove takes the number of a point (1 for the first)");
            return;
        }
        result = aligning::remove_point(static_cast<size_t>(n) - 1);
    } else if (c.arguments.size() == 2 && read_degrees(c.arguments[0], ra) && read_degrees(c.arguments[1], dec)) {
        result = aligning::align_on_j2000(ra * 3600.0, dec * 3600.0);
    } else {
        result = aligning::align_on_name(c.rest());
    }
    if (!result.ok) {
        error("align", result.error);
        return;
    }
    alignment_event();
}

void THeadlessView::target_command(const console::TCommand& c) {
    double ra = 0, dec = 0;
    target::TResult result;
    std::string taken;
    std::string lower = c.rest();
    for (char& ch : lower)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    if (c.arguments.empty()) {
        error("target", "target takes a name, two numbers (RA and Dec in degrees, J2000) or none");
        return;
    }
    if (lower == "none") {
        target::clear();
        last_target_event_.clear();
        last_page_target_.clear();
        report(console::TJsonEvent("target").boolean("active", false), "No target");
        return;
    }
    if (c.arguments.size() == 2 && read_degrees(c.arguments[0], ra) && read_degrees(c.arguments[1], dec)) {
        result = target::set_j2000(ra * 3600.0, dec * 3600.0);
    } else {
        std::vector<std::string> words = c.arguments;
        bool confirm = false;
        if (words.size() > 1 && console::parse_command(words.back()).word == "confirm") {
            confirm = true;
            words.pop_back();
        }
        console::TCommand name;
        name.arguments = words;
        result = target::set_by_name(name.rest(), confirm, &taken);
    }
    if (!result.ok) {
        error("target", result.error);
        return;
    }
    if (!taken.empty()) message(taken);
    last_target_event_.clear();
    last_page_target_.clear();
}

void THeadlessView::search_command(const console::TCommand& c) {
    const std::string query = c.rest();
    QCborArray items;
    std::string text;
    const auto now = platform::utc_now();
    const double lat = control::location_lat(), lst = Get_LMST_at(control::location_long(), now);
    for (const sky::SearchMatch& m : target::search(query)) {
        // The altitude now (degrees); none for the bodies of the solar system, which move.
        double alt = NAN;
        if (!m.object->solar_system()) {
            const sky::Place p = sky::place_of_date(m.object->ra_arcsec, m.object->dec_arcsec, now);
            double az = 0, alt_arcsec = 0;
            RAToAz(p.ra, p.dec, lat, lst, az, alt_arcsec);
            alt = degrees(alt_arcsec);
        }
        items.append(console::TJsonObject()
                         .text("name", m.object->names.front())
                         .text("type", m.object->type)
                         .number("mag", m.object->magnitude)
                         .number("alt", alt)
                         .map());
        if (!text.empty()) text += ", ";
        text += m.object->names.front();
    }
    report(console::TJsonEvent("matches").text("query", query).value("items", items),
           "Matches for \"" + query + "\": " + (text.empty() ? std::string("none") : text));
}

void THeadlessView::target_tick() {
    const target::TTargetView t = target::view();
    if (!t.active || !t.have_place) return; // no numbers before its place is known
    if (t.sequence != told_near_sun_ && t.have_guidance && t.near_sun) {
        told_near_sun_ = t.sequence;
        message(target::NEAR_SUN_WARNING);
    }
    const sky::Guidance& g = t.guidance;
    auto guided = [&](double v) { return t.have_guidance ? v : NAN; };
    console::TJsonEvent event("target");
    event.text("name", t.name)
        .number("ra", degrees(t.place.ra_arcsec))
        .number("dec", degrees(t.place.dec_arcsec))
        .number("az", degrees(t.place.az_arcsec))
        .number("alt", degrees(t.place.alt_arcsec))
        .number("d_az", guided(g.d_az_deg))
        .number("d_alt", guided(g.d_alt_deg))
        .number("d_ra", guided(g.d_ra_deg))
        .number("d_dec", guided(g.d_dec_deg))
        .number("distance", guided(g.distance_deg))
        .boolean("on_target", t.have_guidance && g.on_target)
        .boolean("below_horizon", g.below_horizon)
        .boolean("never_rises", never_rises(t.place.dec_arcsec, control::location_lat()))
        .boolean("low", g.refraction_uncertain)
        .value("near_sun", t.sun_known ? QCborValue(t.near_sun) : QCborValue(nullptr))
        .text("across", t.have_guidance ? sky::push_name(g.across) : "none")
        .number("across_deg", guided(g.across_deg))
        .text("along", t.have_guidance ? sky::push_name(g.along) : "none")
        .number("along_deg", guided(g.along_deg));
    if (!t.sun_known) event.text("sun", target::SUN_UNKNOWN);
    std::string details;
    if (target_details_) target_details_(t.name, event, details);
    const std::string json = event.str();
    if (pages_ && sink_ && json != last_page_target_) {
        last_page_target_ = json;
        sink_(json);
    }
    if (!console_due_) return;
    if (json == last_target_event_) return;
    last_target_event_ = json;
    if (json_) {
        line(json);
        return;
    }
    // Text lines once a second (this tick), only when something changed.
    char text[256];
    if (!t.have_guidance)
        std::snprintf(text, sizeof text, "Target %s: altitude %.1f deg%s (no telescope position)", t.name.c_str(),
                      degrees(t.place.alt_arcsec), g.below_horizon ? ", below the horizon" : "");
    else
        std::snprintf(text, sizeof text, "Target %s: push %s %.2f deg, %s %.2f deg; distance %.2f deg%s%s",
                      t.name.c_str(), sky::push_name(g.across), g.across_deg, sky::push_name(g.along), g.along_deg,
                      g.distance_deg, g.on_target ? "; ON TARGET" : "",
                      g.below_horizon ? "; below the horizon" : (g.refraction_uncertain ? "; low: refraction uncertain" : ""));
    if (never_rises(t.place.dec_arcsec, control::location_lat()))
        std::snprintf(text, sizeof text, "Target %s: never rises here (highest altitude %.1f deg)", t.name.c_str(),
                      90.0 - std::fabs(degrees(control::location_lat()) - degrees(t.place.dec_arcsec)));
    line(std::string(text) + (t.sun_known ? "" : std::string("; ") + target::SUN_UNKNOWN) +
         (details.empty() ? "" : " (" + details + ")"));
}

THeadlessView::~THeadlessView() {
    if (loop_lines_) control::set_cycle_listener(nullptr); // waits for a line being written
    tell_view_pace(false);
    notices::set_listener(nullptr);
    remove_handle(this); // no post may reach the members below while they go
}

void THeadlessView::post(uint32_t message, uint32_t param) {
    if (loop_lines_.load() && (message == WM_RA_MESSAGE || message == WM_DE_MESSAGE)) {
        // The loop's thread writes the line (loop_position_line): nobody is woken.
        (message == WM_RA_MESSAGE ? loop_ra_ : loop_de_).store(param);
        if (pages_live_.load() && !page_push_pending_.exchange(true))
            QMetaObject::invokeMethod(this, [this] { page_position(); }, Qt::QueuedConnection);
        return;
    }
    if (message == WM_RA_MESSAGE)
        posted_ra_.store(param);
    else if (message == WM_DE_MESSAGE)
        posted_de_.store(param);
    else {
        TQtReceiver::post(message, param);
        return;
    }
    // A sleeping text console is woken once; its ticks then run until it is idle again.
    if (!ticking_.exchange(true))
        QMetaObject::invokeMethod(this, [this] { resume_ticks(); }, Qt::QueuedConnection);
    // Pages see a movement at once, not at the next tick; one call at a time is queued.
    if (pages_live_.load() && !page_push_pending_.exchange(true))
        QMetaObject::invokeMethod(this, [this] { page_position(); }, Qt::QueuedConnection);
}

void THeadlessView::resume_ticks() {
    ticking_ = true;
    if (timer_.isActive()) return;
    timer_.start();
    // A line that is due goes out now, not one interval later.
    if (std::chrono::steady_clock::now() - last_tick_ >= std::chrono::milliseconds(timer_.interval())) tick();
}

bool THeadlessView::idle() const {
    // The text console sleeps while nothing can change its lines: the server's state
    // told, no target to guide to, the Sun warning working (else its reminder is due
    // every minute). A new position, a command or a message wakes it. Pages keep it awake.
    if (json_ || pages_) return false;
    if (server_ && !server_told_) return false;
    if (notice_reader_.unshown()) return false; // a client's notice (or its count) is still due
    if (!control::sun_status().available) return false;
    return !target::view().active;
}

bool THeadlessView::event(QEvent* event) {
    if (dispatch_message_event(event)) return true;
    return QObject::event(event);
}

void THeadlessView::handle_message(uint32_t message, uint32_t param) {
    resume_ticks();
    if (message == WM_SUN_AVAILABLE_MESSAGE)
        OnSunAvailable(param);
    else if (message == WM_SERVER_MESSAGE)
        OnServer();
    else
        handle_view_message(*this, message, param);
}

// ---- Commands -------------------------------------------------------------------

// The commands this console takes now, in alphabetical order: the same table the web page's
// requests go through, so the list is never out of date.
void THeadlessView::help() {
    QCborArray words;
    std::string text;
    for (const auto& entry : commands_) {
        words.append(console::text_value(entry.first));
        text += (text.empty() ? "" : ", ") + entry.first;
    }
    report(console::TJsonEvent("help").value("commands", words),
           "Commands: " + text + ". The README's section on the headless console says what each takes.");
}

void THeadlessView::add_command(const std::string& word, Handler handler) {
    commands_[word] = std::move(handler);
    bare_commands_.erase(word);
}

void THeadlessView::add_bare_command(const std::string& word, Handler handler) {
    commands_[word] = std::move(handler);
    bare_commands_.insert(word);
}

void THeadlessView::input_line(const std::string& line) {
    const console::TCommand command = console::parse_command(line);
    if (command.word.empty()) return; // a blank line
    const auto found = commands_.find(command.word);
    if (found == commands_.end()) {
        error(command.word, "unknown command \"" + command.word + "\"");
        return;
    }
    if (!command.arguments.empty() && bare_commands_.count(command.word) != 0) {
        error(command.word, "the command \"" + command.word + "\" takes nothing after it (got \"" +
                                command.rest() + "\"); nothing was done");
        return;
    }
    found->second(command);
    // A sleeping text console wakes: the command may have given its lines something to show (a target).
    resume_ticks();
}

void THeadlessView::read_commands_from(int fd) {
    input_fd_ = fd;
    input_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    connect(input_.get(), &QSocketNotifier::activated, this, [this] {
        char buffer[4096];
        const ssize_t n = ::read(input_fd_, buffer, sizeof buffer);
        if (n > 0) {
            for (const std::string& l : reader_.feed(buffer, static_cast<size_t>(n)))
                input_line(l);
            return;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
        // The end of the input (or an error reading it) does not stop the program;
        // a last line without its end still counts.
        input_->setEnabled(false);
        const std::string last = reader_.finish();
        if (!last.empty()) input_line(last);
    });
}

// ---- Events ---------------------------------------------------------------------

void THeadlessView::line(const std::string& text) {
    if (!console_) return;
    std::lock_guard lock(out_mutex_);
    write_line(text);
}

void THeadlessView::write_line(const std::string& text) {
    if (json_)
        out_ << text << std::endl;
    else
        out_ << utc_time_text() << ' ' << text << std::endl;
}

namespace {
// Events that tell every viewer of a change, even when a page's command caused them.
bool shared_event(const console::TJsonEvent& event) {
    const std::string name = event.name();
    for (const char* shared : {"alignment", "target", "wizard", "setting"})
        if (name == shared) return true;
    return false;
}
} // namespace

void THeadlessView::report(const console::TJsonEvent& event, const std::string& text) {
    if (reply_ || (pages_ && sink_)) {
        const std::string json = event.str();
        if (reply_ && !shared_event(event)) {
            (*reply_)(json);
            return;
        }
        if (pages_ && sink_) sink_(json);
        else if (reply_) (*reply_)(json);
    }
    if (!console_) return;
    if (json_)
        line(event.str());
    else if (!text.empty())
        line(text);
}

void THeadlessView::message(const std::string& text) {
    report(console::TJsonEvent("message").text("text", text), text);
}

void THeadlessView::error(const std::string& command, const std::string& text) {
    report(console::TJsonEvent("error").text("command", command).text("text", text), "Error: " + text);
}

void THeadlessView::sun_event(bool with_error) {
    const TSunStatus sun = control::sun_status();
    console::TJsonEvent event("sun");
    event.boolean("near", sun.near).boolean("available", sun.available);
    // The element file's Sun is the usual one; only a stand-in is named.
    if (!sun.available && !sun.source.empty()) event.text("source", sun.source);
    if (!sun.available && with_error && !sun.error.empty()) event.text("error", sun.error);
    std::string text;
    if (sun.near)
        text = "Telescope points near the Sun!";
    else if (!sun.available && sun.source == "erfa")
        text = (sun.error.empty() ? std::string("Element file unavailable") : sun.error) +
               " (the Sun warning works on the Sun of the astrometry library)";
    else if (!sun.available)
        text = sun.error.empty() ? std::string("Sun warning OFF") : sun.error;
    else
        text = sun.near ? "Telescope points near the Sun!" : "Sun warning ON";
    report(event, text);
}

void THeadlessView::box_event() {
    const BoxLink link = control::box_link();
    report(console::TJsonEvent("box").boolean("connected", box_connected_).text(
               "link", box_connected_ ? control::box_link_name(link) : "none"),
           box_connected_ ? "Encoder box connected" : "No encoder box connected");
}

void THeadlessView::server_event(const TServerReport& r) {
    console::TJsonEvent event("server");
    event.boolean("listening", r.state == TServerReport::listening).integer("port", r.port);
    if (r.state == TServerReport::failed) event.text("error", r.error);
    // The Stellarium port's event stays as it was; the others name their protocol.
    if (r.protocol != "stellarium") event.text("protocol", r.protocol);
    // The Stellarium port is "the telescope server"; the others say their protocol.
    const TProtocolInfo* info = protocol_info_named(r.protocol);
    const std::string name = info ? info->server_title : "Telescope server";
    std::string text;
    if (r.state == TServerReport::listening)
        text = name + " listening on port " + std::to_string(r.port);
    else if (r.state == TServerReport::failed)
        text = name + " is not listening on port " + std::to_string(r.port) + ": " + r.error;
    report(event, text);
}

void THeadlessView::status() {
    box_event();
    sun_event(true);
    if (server_) {
        const TServerReport r = server_();
        server_event(r);
        for (const TServerReport& other : r.others)
            server_event(other);
    }
    report(clients_event(), std::to_string(clients_) + " planetarium clients connected");
    const double lat = degrees(control::location_lat()), lon = degrees(control::location_long());
    char site[128];
    std::snprintf(site, sizeof site, "Site latitude %.4f deg, longitude %.4f deg; clock %s", lat, lon,
                  utc_time_text().c_str());
    report(console::TJsonEvent("site").number("lat", lat).number("lon", lon).text("utc", utc_time_text()), site);
    if (reply_) {
        // A page asks: its own copy of the position and the target.
        if (control::pointing().valid) (*reply_)(position_json());
        (*reply_)(last_page_target_.empty() || !target::view().active
                      ? console::TJsonEvent("target").boolean("active", false).str()
                      : last_page_target_);
        return;
    }
    last_position_event_.clear();
    forget_position_line();
    position_tick();
    if (!control::pointing().valid) message("No position: no encoder box connected");
}

// ---- Message handlers ---------------------------------------------------------------

void THeadlessView::OnChangeRA(uint32_t wParam) {
    ra_ = wParam / 10.0;
    have_ra_ = true;
}

void THeadlessView::OnChangeDE(uint32_t wParam) {
    // The declination travels in [0, 1296000): above 648000 it is negative.
    dec_ = checkbound(wParam / 10.0, -ARCSECONDS_PER_HALF_CIRCLE, ARCSECONDS_PER_HALF_CIRCLE);
    have_dec_ = true;
}

void THeadlessView::OnChangeSun(uint32_t wParam) {
    if (json_)
        sun_event(false);
    else
        line(wParam ? "Telescope points near the Sun!" : "Telescope no longer points near the Sun");
}

void THeadlessView::OnSunAvailable(uint32_t wParam) {
    last_sun_reminder_ = std::chrono::steady_clock::now();
    if (!wParam || json_) sun_event(true);
}

console::TJsonEvent THeadlessView::clients_event() const {
    console::TJsonEvent event("clients");
    event.integer("count", clients_);
    if (client_counts_) {
        const TClientCounts c = client_counts_();
        for (const TProtocolInfo& info : protocol_table())
            event.integer(info.name, static_cast<int64_t>(c.of(info.protocol)));
        if (c.lx200_serial) event.integer("lx200_serial", static_cast<int64_t>(*c.lx200_serial));
    }
    return event;
}

void THeadlessView::OnChangeTCP(uint32_t wParam) {
    if (client_counts_) {
        clients_ = static_cast<int>(client_counts_().count);
    } else if (wParam) {
        ++clients_;
    } else if (clients_ > 0) {
        --clients_;
    }
    report(clients_event(), std::string(wParam ? "Planetarium client connected (" : "Planetarium client disconnected (") +
                                std::to_string(clients_) + " connected)");
}

void THeadlessView::OnDemo(uint32_t wParam) {
    box_connected_ = wParam == 0;
    if (!box_connected_) check_box_counts(false); // seen gone, however soon it comes back
    box_event();
}

void THeadlessView::OnServer() {
    if (!server_) return;
    TServerReport r = server_();
    // The LX200 and Basic Encoder ports, each told when its state changes.
    for (const TServerReport& other : r.others) {
        const auto told = others_told_.find(other.protocol);
        if (other.state == TServerReport::starting) continue;
        if (told != others_told_.end() && told->second == other) continue;
        others_told_[other.protocol] = other;
        server_event(other);
    }
    r.others.clear();
    if (server_told_ && r == last_server_) return;
    if (r.state == TServerReport::starting) return;
    last_server_ = r;
    server_told_ = true;
    server_event(r);
}

std::string THeadlessView::position_json() const {
    const TPointingSnapshot p = control::pointing();
    if (!p.valid) return "";
    return console::TJsonEvent("position")
        .number("ra", degrees(p.RA))
        .number("dec", degrees(p.Dec))
        .number("az", degrees(p.Az))
        .number("alt", degrees(p.Alt))
        .number("lst", degrees(p.LST))
        .str();
}

void THeadlessView::page_position() {
    page_push_pending_ = false;
    if (!pages_ || !sink_) return;
    const std::string event = position_json();
    if (event.empty() || event == last_page_position_) return;
    last_page_position_ = event;
    sink_(event);
}

void THeadlessView::set_pages(bool connected) {
    pages_ = connected;
    pages_live_ = connected;
    if (connected) {
        last_page_position_.clear();
        last_page_target_.clear();
    }
    set_pace();
}

void THeadlessView::set_pace() {
    // Text lines come once a second; JSON events and pages at the send interval.
    timer_.setInterval(json_ || pages_ ? view_interval_ms() : 1000);
    tell_view_pace(console_ && !json_ && !pages_);
    if (console_ || pages_) {
        ticking_ = true;
        timer_.start();
    } else {
        timer_.stop();
    }
}

void THeadlessView::run_for(const std::string& line, const Sink& reply) {
    const Sink* outer = reply_;
    reply_ = &reply;
    input_line(line);
    reply_ = outer;
}

// A replugged box never changes the pointing silently (calibration::TReplugWatch).
void THeadlessView::check_box_counts(bool box) {
    if (const std::optional<std::string> told = replug_watch_.look(box)) message(*told);
}

void THeadlessView::serve_pages_only() {
    console_ = false;
    polled_box_ = control::box_link() != BoxLink::none;
    box_connected_ = polled_box_;
    polled_sun_ = control::sun_status();
    set_pace();
}

void THeadlessView::poll_states() {
    const bool box = control::box_link() != BoxLink::none;
    if (box != polled_box_) {
        polled_box_ = box;
        box_connected_ = box;
        if (!box) check_box_counts(false);
        box_event();
    }
    const TSunStatus sun = control::sun_status();
    if (sun.near != polled_sun_.near || sun.available != polled_sun_.available) sun_event(true);
    polled_sun_ = sun;
    if (client_counts_) {
        const size_t count = client_counts_().count;
        if (count != polled_clients_) {
            polled_clients_ = count;
            clients_ = static_cast<int>(count);
            report(clients_event(), "");
        }
    }
}

void THeadlessView::position_tick() {
    if (pages_) page_position();
    if (!console_ || !console_due_) return;
    if (json_) {
        const std::string event = position_json();
        if (event.empty()) return;
        if (event == last_position_event_) return;
        last_position_event_ = event;
        line(event);
        return;
    }
    if (loop_lines_.load()) {
        loop_position_line(true);
        return;
    }
    if (!have_ra_ || !have_dec_) return;
    // Written when the telescope's right ascension or declination text changes; the
    // sidereal time alone (which changes every second) writes no line.
    const std::string position = position_text(ra_, dec_);
    {
        std::lock_guard lock(out_mutex_);
        if (position == last_position_) return;
        last_position_ = position;
    }
    const double lst = Get_LMST(control::location_long());
    line(position + "  LST " + compact(RealToHour(lst)));
}

void THeadlessView::write_positions_in_loop(int fd) {
    if (json_ || !console_) return;
    out_fd_ = fd;
    loop_lines_ = true;
    control::set_cycle_listener([this] { loop_position_line(false); });
}

void THeadlessView::forget_position_line() {
    std::lock_guard lock(out_mutex_);
    last_position_.clear();
    last_loop_line_ = {};
}

void THeadlessView::loop_position_line(bool own_thread) {
    const int64_t ra = loop_ra_.load(), de = loop_de_.load();
    if (ra < 0 || de < 0) return;
    // The loop's thread never waits for the output: while this thread writes, the line
    // is left to a later cycle.
    std::unique_lock lock(out_mutex_, std::defer_lock);
    if (own_thread)
        lock.lock();
    else if (!lock.try_lock())
        return;
    const auto now = std::chrono::steady_clock::now();
    if (last_loop_line_ != std::chrono::steady_clock::time_point{} &&
        now - last_loop_line_ < std::chrono::milliseconds(990))
        return;
    // The declination travels in [0, 1296000): above 648000 it is negative.
    const std::string position = position_text(
        static_cast<double>(ra) / 10.0,
        checkbound(static_cast<double>(de) / 10.0, -ARCSECONDS_PER_HALF_CIRCLE, ARCSECONDS_PER_HALF_CIRCLE));
    if (position == last_position_) return;
    if (!own_thread && !output_ready(out_fd_)) {
        if (!line_handed_.exchange(true))
            QMetaObject::invokeMethod(
                this,
                [this] {
                    line_handed_ = false;
                    loop_position_line(true);
                },
                Qt::QueuedConnection);
        return;
    }
    last_position_ = position;
    last_loop_line_ = now;
    write_line(position + "  LST " + compact(RealToHour(Get_LMST(control::location_long()))));
}

void THeadlessView::tick() {
    last_tick_ = std::chrono::steady_clock::now();
    const auto tick_time = last_tick_;
    // With pages connected the text console still writes at most once a second.
    console_due_ = console_ && (json_ || !pages_ || tick_time - last_text_tick_ >= std::chrono::milliseconds(990));
    if (console_due_ && !json_) last_text_tick_ = tick_time;
    if (!console_) poll_states();
    check_box_counts(box_connected_);
    target_tick();
    // A change of the alignment from elsewhere (a client's sync, the desktop) is told too.
    if (aligning::view().sequence != told_alignment_) alignment_event();
    bool moved = false; // a position came since the last tick: more will follow
    if (const int64_t ra = posted_ra_.exchange(-1); ra >= 0) {
        OnChangeRA(static_cast<uint32_t>(ra));
        moved = true;
    }
    if (const int64_t de = posted_de_.exchange(-1); de >= 0) {
        OnChangeDE(static_cast<uint32_t>(de));
        moved = true;
    }
    OnServer();
    const auto now = std::chrono::steady_clock::now();
    // The Sun warning that does not work is said again every minute.
    if (!control::sun_status().available && last_sun_reminder_ != std::chrono::steady_clock::time_point{} &&
        now - last_sun_reminder_ >= std::chrono::minutes(1)) {
        last_sun_reminder_ = now;
        sun_event(true);
    }
    position_tick();
    if (const std::optional<std::string> notice = notice_reader_.take(now)) message(*notice);
    // While the position changes (an alt-azimuth mount: the right ascension moves with
    // the sky) the timer goes on, one wake-up a second, instead of being woken by the
    // next position and then again by the timer.
    if (idle() && !moved) {
        ticking_ = false;
        // A position posted since the values were taken: keep ticking (one posted after
        // this wakes the console itself).
        if (posted_ra_.load() >= 0 || posted_de_.load() >= 0)
            ticking_ = true;
        else
            timer_.stop();
    }
}

namespace program {

namespace {

// Message boxes of the headless program: "message" events (or lines) on the
// user-interface thread; those of the start-up, before the view exists, wait for it.
struct TMessageRelay {
    std::mutex mutex;
    THeadlessView* view = nullptr;
    std::vector<std::string> held;

    void deliver(const std::string& text) {
        std::lock_guard lock(mutex);
        if (view)
            view->message(text);
        else
            held.push_back(text);
    }
    void attach(THeadlessView* v) {
        std::lock_guard lock(mutex);
        view = v;
        if (!v) return;
        for (const std::string& text : held)
            v->message(text);
        held.clear();
    }
};

// The setup wizard driven from the console: "setup" opens it (unseen), "ok" and
// "cancel" press its buttons, and each step it shows becomes a wizard event with the
// instruction of that step (step 0 when it closes).
class THeadlessWizard {
  public:
    explicit THeadlessWizard(THeadlessView& view) : view_(view), wizard_(nullptr) {
        wizard_.on_step = [this](int step, const std::string& text) {
            view_.report(console::TJsonEvent("wizard").integer("step", step).text("text", text),
                         step == 0 ? "Setup wizard: " + text
                                   : "Setup wizard step " + std::to_string(step) + ": " + text);
        };
        view_.add_bare_command("setup", [this](const console::TCommand&) {
            // As on the desktop: without a box there is nothing to set up.
            if (control::box_link() == BoxLink::none) {
                view_.error("setup", "no encoder box is connected: the setup wizard needs one");
                return;
            }
            if (!wizard_.start_wizard()) view_.error("setup", "the setup wizard is open already");
        });
        view_.add_command("ok", [this](const console::TCommand& c) {
            const bool confirmed = c.arguments.size() == 1 && console::parse_command(c.arguments[0]).word == "confirm";
            if (!c.arguments.empty() && !confirmed) {
                view_.error("ok", "ok takes nothing, or confirm");
                return;
            }
            if (!wizard_.is_open()) {
                view_.error("ok", NOT_OPEN);
                return;
            }
            // OK recalibrates: without a step walked it would only throw an alignment away.
            const std::string question = calibration::discard_question(wizard_.step_completed());
            if (!question.empty() && !confirmed) {
                view_.error("ok", question + ": ok confirm to go ahead, cancel to keep it");
                return;
            }
            // Closes once counts read after this came (an alignment in force goes with it).
            wizard_.press_ok();
        });
        view_.add_bare_command("cancel", [this](const console::TCommand&) {
            if (!wizard_.press_cancel()) view_.error("cancel", NOT_OPEN);
        });
    }

  private:
    static constexpr const char* NOT_OPEN = "the setup wizard is not open (the command setup opens it)";
    THeadlessView& view_;
    TSetupWizard wizard_;
};

void report_gps(THeadlessView& view, const console::TJsonEvent& event, const TGpsReading& r) {
    std::string text = gps_state_text(r.state);
    if (r.state == TGpsState::Fix)
        text += " " + gps_site::degrees_text(r.latitude) + " " + gps_site::degrees_text(r.longitude);
    if (r.state == TGpsState::Fix && r.height_m) text += " " + gps_site::height_text(*r.height_m) + " m";
    view.report(event, text);
}

// Message boxes become "message" events on the user-interface thread, by the relay.
void route_message_boxes(const std::shared_ptr<TMessageRelay>& relay) {
    platform::set_message_box_handler([relay](const std::string& text, const std::string&, platform::Buttons) {
        if (QThread::currentThread() == qApp->thread())
            relay->deliver(text);
        else
            QMetaObject::invokeMethod(qApp, [relay, text] { relay->deliver(text); }, Qt::QueuedConnection);
    });
}

// The configuration, the hardware layer and the simulator; false (told on standard
// error) when the program cannot run.
bool start_system(const TProgramOptions& options) {
    try {
        system_start(options.simulate);
        return true;
    } catch (const EAlreadyRunning& e) {
        std::cerr << "nebrulo: " << e.what() << std::endl;
    } catch (const EInOutError& e) {
        std::cerr << "nebrulo: " << e.what() << std::endl;
    }
    platform::set_message_box_handler(nullptr);
    return false;
}

// The first lines: version, configuration file and the web page.
void announce_start(THeadlessView& view, const TWebLink& web, bool json) {
    if (json) {
        console::TJsonEvent start("start");
        start.text("version", NEBRULO_VERSION).text("configuration", config_file_path());
        if (web.listening()) start.text("web", web.address());
        view.line(start.str());
        view.line(web.event().str()); // the console's alone: it holds the access code
    } else {
        view.line(std::string("Nebrulo ") + NEBRULO_VERSION + " headless, configuration " + config_file_path() +
                  (web.listening() ? ", web page " + web.address() : std::string()));
        view.line(web.text());
    }
}

// The shutdown of the quit command and of the signals, once: the control is told to stop,
// the clients are closed, the configuration is saved, the event loop ends.
class TShutdown {
  public:
    explicit TShutdown(THeadlessView& view) : view_(view) {}
    void operator()() {
        if (stopping_) return;
        stopping_ = true;
        view_.report(console::TJsonEvent("stopping"), "Shutting down");
        Signal("Control", WM_CLOSE_MESSAGE, 0);
        // The clients go first, so that the descriptors they held are free for the save.
        stop_servers();
        try {
            save_param("");
            view_.report(console::TJsonEvent("saved").text("file", config_file_path()),
                         "Configuration saved to " + config_file_path());
        } catch (const EInOutError& e) {
            std::cerr << "nebrulo: Configuration not saved: " << e.what() << std::endl;
            result_ = 1;
        }
        QCoreApplication::quit();
    }
    // The exit code: 1 when the configuration could not be saved.
    int result() const { return result_; }

  private:
    THeadlessView& view_;
    bool stopping_ = false;
    int result_ = 0;
};

// The encoder box in use: its kind, whether it is there, where it is reached.
void add_box_command(THeadlessView& view) {
    view.add_bare_command("box", [&view](const console::TCommand&) {
        const std::shared_ptr<TEncoderBox> box = encoder_box();
        const bool connected = box && box->connected();
        const std::string name = box ? box->name() : "";
        view.report(console::TJsonEvent("encoder_box")
                        .text("kind", box ? box_kind_name(box->kind()) : "none")
                        .boolean("connected", connected)
                        .text("name", name)
                        .boolean("configured", box && box->reports_configured()),
                    box ? std::string(connected ? "Encoder box " : "Encoder box gone: ") + name
                        : "No encoder box");
    });
}

// The GPS receiver's state ("gps"), and "gps use" to take its site.
void add_gps_command(THeadlessView& view, TGpsPoll& gps) {
    view.add_command("gps", [&view, &gps](const console::TCommand& c) {
        if (!gps.active()) {
            view.error("gps", "GPS is off (the parameter \"GPS\" is No)");
            return;
        }
        if (c.arguments.size() == 1 && console::parse_command(c.arguments[0]).word == "use") {
            view.message(gps.watch()->use_site());
            return;
        }
        const TGpsReading& r = gps.watch()->last();
        console::TJsonEvent event("gps");
        event.text("state", r.state == TGpsState::Fix      ? "fix"
                            : r.state == TGpsState::NoFix  ? "no fix"
                            : r.state == TGpsState::NoGpsd ? "no gpsd"
                                                            : "connecting");
        if (r.state == TGpsState::Fix) event.number("lat", r.latitude).number("lon", r.longitude);
        // A 3D fix's height above the sea, in metres ("gps use" stores it as "Site_Height").
        if (r.state == TGpsState::Fix && r.height_m) event.number("height", *r.height_m);
        if (r.clock_offset_seconds) event.number("clock_offset", *r.clock_offset_seconds);
        event.boolean("site_differs", gps.watch()->site_pending());
        report_gps(view, event, r);
    });
}

} // namespace

int run_headless(const TProgramOptions& options) {
    // No window is ever shown; the device window still does its work unseen.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // A log reader that goes away must not end the pointing: writes to a closed
    // standard output then fail quietly instead of raising SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    static int qt_argc = 1;
    static char qt_name[] = "nebrulo";
    static char* qt_argv[] = {qt_name, nullptr};
    // Qt Core alone: the headless program creates no window, widget or GUI object.
    QCoreApplication app(qt_argc, qt_argv);

    auto relay = std::make_shared<TMessageRelay>();
    route_message_boxes(relay);
    // SIGINT / SIGTERM / SIGHUP are caught from here on. One that comes during the
    // start-up waits in the watch's pipe and is handled by the event loop below, once
    // there is a configuration to save and clients to close.
    std::function<void()> on_termination = [] { QCoreApplication::quit(); };
    TTerminationWatch termination([&on_termination] { on_termination(); });
    if (!start_system(options)) return 1;

    // The captions of the wizard's steps and the planet names come from the language
    // file, as in the desktop program (built-in English when it is missing).
    language::init("nebrulo.lng");
    target::load_when_needed(get_exepath()); // the object database at the first look-up
    aligning::load();
    TEngine engine;
    THeadlessView view(std::cout, options.json, [&engine] { return engine.server_report(); });
    view.write_positions_in_loop(STDOUT_FILENO);
    view.set_client_counts([&engine] { return engine.client_counts(); });
    Add_handle("Main_view", &view);
    add_settings_commands(view);
    TWebLink web(view);
    web.start();
    announce_start(view, web, options.json);
    relay->attach(&view);

    TShutdown shut_down(view);
    on_termination = [&shut_down] { shut_down(); };
    view.add_bare_command("quit", [&shut_down](const console::TCommand&) { shut_down(); });

    TObservingSession observing(get_exepath(), TObservationLog::default_path());
    add_observing_commands(view, observing);
    add_target_details(view, observing);
    add_box_command(view);
    TGpsPoll gps([&view](const std::string& text) { view.message(text); }, {});
    add_gps_command(view, gps);
    {
        std::unique_ptr<TDeviceWindow> device = make_device_connection(); // no window
        THeadlessWizard wizard(view);
        engine.ctrl = std::make_unique<Tctrl>(engine_steps(engine, *device, false));
        view.read_commands_from(STDIN_FILENO);
        app.exec();
        engine.stop();
        stop_simulator_if_running();
    }
    relay->attach(nullptr);
    platform::set_message_box_handler(nullptr);
    view.report(console::TJsonEvent("stopped"), "Stopped");
    clear_handles();
    return shut_down.result();
}

} // namespace program
