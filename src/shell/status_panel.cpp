// The status panel's texts and the panel.
#include "shell/status_panel.h"

#include "astro/convert.h"
#include "ui/language.h"
#include "ui/size.h"
#include "ui/theme.h"

#include <QFont>
#include <QFontMetrics>
#include <QLabel>
#include <QResizeEvent>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>

namespace status {

namespace {

// The texts come from the "Status_panel" section of the language captions; their %1 to %9 are
// filled in by fill().
std::string caption(const char* key) {
    return GetCaption("Status_panel", key, "");
}

// Removes leading spaces only; trailing ones stay. A text of nothing but spaces becomes empty.
std::string trimmed(const std::string& text) {
    const std::size_t begin = text.find_first_not_of(' ');
    return begin == std::string::npos ? std::string() : text.substr(begin);
}

// Changes ASCII letters only, whatever the locale.
std::string upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

} // namespace

// Replaces %1 to %9 by the values, counted from one: "%1 of %2" with {"3", "5"} gives "3 of 5". A
// placeholder without a value is dropped, and any other '%' is copied. The text is read once, so a
// '%1' inside an inserted value (a device name, an error text) stays as it is. One digit is taken:
// "%12" is the first value followed by "2".
std::string fill(std::string text, const std::vector<std::string>& values) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 1 < text.size() && text[i + 1] >= '1' && text[i + 1] <= '9') {
            const std::size_t n = static_cast<std::size_t>(text[i + 1] - '1');
            if (n < values.size()) out += values[n];
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Looks through the hidraw entries for the box and tests whether the user may open its device
// node. The folders are parameters, so the search can run on any pair of them. When the first
// folder cannot be opened the error code takes the failure, the loop has no entries and `found` is
// returned as created.
TUsbAccess find_usb_box(const std::string& sys_hidraw, const std::string& dev_folder) {
    namespace fs = std::filesystem;
    TUsbAccess found;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(sys_hidraw, error)) {
        std::ifstream uevent(entry.path() / "device" / "uevent");
        std::string line;
        bool box = false;
        // The kernel writes this line as HID_ID=bus:vendor:product in hexadecimal. The search
        // starts at the colon after the bus, so the bus does not matter, and upper-casing accepts
        // either case of the hex digits. A uevent file that cannot be read gives no lines and so
        // no match.
        while (std::getline(uevent, line))
            if (upper(line).rfind("HID_ID=", 0) == 0 &&
                upper(line).find(":000004D8:0000003F") != std::string::npos)
                box = true;
        if (!box) continue;
        // The node has the same name in both folders: the entry "hidraw0" leads to "hidraw0" in
        // dev_folder.
        const std::string node = (fs::path(dev_folder) / entry.path().filename()).string();
        const bool can_open = ::access(node.c_str(), R_OK | W_OK) == 0;
        // One box the user can open is enough.
        if (!found.present || can_open) found = {true, can_open, node};
        // Without an openable box the first one found is kept, so its node can be named in the
        // message. With a refused box first and an openable one second, the second replaces it and
        // the search ends.
        if (can_open) break;
    }
    return found;
}

static TStatusLine box_state_line(const TStatusInput& in);

TStatusLine box_line(const TStatusInput& in) {
    TStatusLine line = box_state_line(in);
    // A box that came back with other counts: the sync it asks for follows.
    if (in.box_connected && !in.box_notice.empty()) {
        line.text += " \u2014 " + in.box_notice;
        line.problem = true;
    }
    return line;
}

// The order of the tests decides the text. The special links come before the plain connected case,
// which is told as USB. Without a connection, a box that is plugged in but may not be opened comes
// before "unplugged", because its missing access rule is what the user can act on.
static TStatusLine box_state_line(const TStatusInput& in) {
    if (in.box_connected && in.link == BoxLink::bluetooth)
        return {"box", fill(caption("Box_Bluetooth"), {in.bluetooth_name}), false};
    if (in.box_connected && (in.link == BoxLink::basic_serial || in.link == BoxLink::basic_tcp))
        return {"box", fill(caption("Box_Basic"), {in.link == BoxLink::basic_tcp ? "TCP" : "serial"}), false};
    if (in.box_connected) return {"box", caption("Box_USB"), false};
    if (in.usb.present && !in.usb.can_open)
        return {"box", fill(caption("Box_Rule_Missing"), {in.usb.node}), true};
    if (in.box_was_connected) return {"box", caption("Box_Unplugged"), true};
    return {"box", fill(caption("Box_None"), {in.bluetooth_name}), true};
}

static TStatusLine stellarium_server_line(const TStatusInput& in);

// Adds to the Stellarium port's line what concerns the other ports and the web page. Without a
// server the "off" line is returned alone.
TStatusLine server_line(const TStatusInput& in) {
    TStatusLine line = stellarium_server_line(in);
    if (!in.server) return line;
    // The LX200 and Basic Encoder ports that cannot listen follow, with their reasons.
    TServerReport others;
    // server_problems also reports the state of the report it is given. Marking this one as
    // listening keeps the Stellarium port out, whose failure the line already tells; only failed
    // ports among the others are added.
    others.state = TServerReport::listening;
    others.others = in.server->others;
    const std::string problems = server_problems(others);
    if (!problems.empty()) {
        line.text += " \u2014 " + problems;
        line.problem = true;
    }
    if (!in.web_page.empty()) line.text += " \u2014 " + in.web_page;
    return line;
}

// A server still starting is not marked as a problem; a failed one is, with the port it tried and
// the reason.
static TStatusLine stellarium_server_line(const TStatusInput& in) {
    if (!in.server) return {"server", caption("Server_Off"), true};
    const std::string port = std::to_string(in.server->port);
    switch (in.server->state) {
    case TServerReport::listening:
        return {"server", fill(caption("Server_Listening"), {port}), false};
    case TServerReport::starting:
        return {"server", fill(caption("Server_Starting"), {port}), false};
    case TServerReport::failed:
    default:
        return {"server", fill(caption("Server_Failed"), {port, in.server->error}), true};
    }
}

static TStatusLine clients_count_line(const TStatusInput& in);

TStatusLine clients_line(const TStatusInput& in) {
    TStatusLine line = clients_count_line(in);
    // What a client caused last follows the count (a client that has gone may have caused it).
    if (!in.client_notice.empty()) line.text += " \u2014 " + in.client_notice;
    return line;
}

// Without counts per protocol, all clients are told as Stellarium clients. With them, two
// Stellarium clients and one LX200 client give a total of 3 and two parts joined by a comma;
// protocols with no client are left out.
static TStatusLine clients_count_line(const TStatusInput& in) {
    if (in.clients <= 0) return {"clients", caption("Clients_None"), false};
    std::string protocols;
    if (!in.by_protocol) {
        protocols = fill(caption("Protocol_stellarium"), {std::to_string(in.clients)});
    } else {
        // One part per protocol of the table, captioned "Protocol_" and its name.
        for (const TProtocolInfo& info : protocol_table()) {
            const std::size_t n = in.by_protocol->of(info.protocol);
            if (n == 0) continue;
            if (!protocols.empty()) protocols += ", ";
            protocols += fill(caption((std::string("Protocol_") + info.name).c_str()), {std::to_string(n)});
        }
    }
    return {"clients", fill(caption("Clients_Some"), {std::to_string(in.clients), protocols}), false};
}

TStatusLine alignment_state_line(const TStatusInput& in);

// The alignment's state, and a client's sync refused since its last change.
TStatusLine alignment_line(const TStatusInput& in) {
    TStatusLine line = alignment_state_line(in);
    if (in.alignment.refusal.empty()) return line;
    std::string state = line.text;
    // The state is put inside another sentence, so its closing full stops and spaces are removed
    // first. The refusal marks the line as a problem even when the alignment itself is good.
    while (!state.empty() && (state.back() == '.' || state.back() == ' '))
        state.pop_back();
    return {"alignment", fill(caption("Align_Refused"), {state, in.alignment.refusal}), true};
}

// The rms is shown with one decimal, and a single point is told without it. "Poor" needs at least
// three points and an rms above 15.0: two points with 40 still get the ordinary text, as do three
// with exactly 15.0.
TStatusLine alignment_state_line(const TStatusInput& in) {
    const aligning::TAlignmentView& a = in.alignment;
    const std::size_t n = a.points.size();
    if (n == 0) return {"alignment", caption(a.kept ? "Align_Kept" : "Align_None"), false};
    char rms[32];
    std::snprintf(rms, sizeof rms, "%.1f", a.rms);
    if (n == 1) return {"alignment", caption("Align_One"), false};
    // A point off by more than a low-power field stands out: probably the wrong star.
    if (n >= 3 && a.rms > 15.0)
        return {"alignment", fill(caption("Align_Poor"), {std::to_string(n), rms}), true};
    return {"alignment", fill(caption("Align_Points"), {std::to_string(n), rms}), false};
}

// Nearness to the Sun is tested first, so that warning is shown even if the Sun data is marked
// unavailable.
TStatusLine sun_line(const TStatusInput& in) {
    if (in.sun.near) return {"sun", caption("Sun_Near"), true};
    if (!in.sun.available) {
        const std::string reason = in.sun.error.empty() ? std::string("Sun warning OFF") : in.sun.error;
        return {"sun", fill(caption("Sun_Off"), {reason}), true};
    }
    return {"sun", caption("Sun_Working"), false};
}

TStatusLine site_line(const TStatusInput& in) {
    return {"site", fill(caption("Site"), {trimmed(RealToDeg(in.lat)), trimmed(RealToDeg(in.lon))}), false};
}

// Shows UTC, not local time: gmtime_r fills the local `parts`, with no shared buffer. The text
// takes 19 characters for a four-digit year, well within the array.
TStatusLine clock_line(const TStatusInput& in) {
    const std::time_t t = std::chrono::system_clock::to_time_t(in.utc);
    std::tm parts{};
    gmtime_r(&t, &parts);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
    return {"clock", fill(caption("Clock"), {text}), false};
}

// The order here is the order on the panel: show_lines gives line i to label i. A line added here
// needs a label too (line_count), or the last one is not shown.
std::vector<TStatusLine> status_lines(const TStatusInput& in) {
    return {box_line(in), server_line(in), clients_line(in), alignment_line(in),
            sun_line(in), site_line(in),   clock_line(in)};
}

} // namespace status

// ---- The panel -----------------------------------------------------------------------------

TStatus_panel::TStatus_panel(QWidget* parent) : QWidget(parent) {
    setObjectName("Status_panel");
    resize(design_width, design_height);
    // The labels are children of the panel, which deletes them; labels_ just points to them. Their
    // object names count from 1.
    for (int i = 0; i < line_count; ++i) {
        auto* label = new QLabel(this);
        label->setObjectName(QString("Status_line_%1").arg(i + 1));
        // Starting places at design size, 19 pixels apart (tops at 2, 21, 40); lay_out replaces
        // them.
        label->setGeometry(12, 2 + i * 19, design_width - 24, 18);
        QFont font = label->font();
        font.setPixelSize(12);
        label->setFont(font);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse); // commands can be copied
        label->setWordWrap(true);
        labels_.push_back(label);
    }
}

// Text, style and weight are set only where they differ, so repeating the same lines does not
// restyle the labels. A label without a line is emptied and loses its warning look.
void TStatus_panel::show_lines(const std::vector<status::TStatusLine>& lines) {
    for (std::size_t i = 0; i < labels_.size(); ++i) {
        QLabel* label = labels_[i];
        const bool have = i < lines.size();
        const QString text = have ? QString::fromStdString(lines[i].text) : QString();
        // A line is read whole on the panel (it wraps), so it needs no tooltip.
        if (label->text() != text) label->setText(text);
        // A problem stands out: bold, in the warning colour.
        const bool problem = have && lines[i].problem;
        // The colour is worked out from the current theme on each call, so a problem line takes
        // the new colour at the first call after a theme change.
        const QString style = !problem ? QString()
                              : theme::current() == theme::Theme::night
                                  ? QString("color: %1;").arg(theme::night_signal().name())
                                  : QString("color: #b00000;");
        if (label->styleSheet() != style) label->setStyleSheet(style);
        if (label->font().bold() != problem) {
            QFont font = label->font();
            font.setBold(problem);
            label->setFont(font);
        }
    }
    // Needed after the changes above: a longer text or a bold font can wrap into more rows.
    lay_out();
}

void TStatus_panel::lay_out() {
    // The font follows the main window's scaling (the panel's size against its design size);
    // a line too long for one row wraps, and when the lines do not fit the panel together,
    // the font gets smaller until they do.
    const double s = std::min(width() / double(design_width), height() / double(design_height));
    // The smaller of the two ratios sets the scale. At half size s is 0.5: the margin is 6, and
    // the largest font would be 6 pixels but is held at 7, so one size is tried.
    const int margin = std::max(4, static_cast<int>(std::lround(12 * s)));
    const int line_width = std::max(1, width() - 2 * margin);
    const int largest = std::max(7, static_cast<int>(std::lround(12 * s)));
    // The main window's version line stands in the panel's last 16 pixels (scaled).
    const int room = height() - static_cast<int>(std::lround(16 * s));
    for (int pixels = largest; pixels >= 7; --pixels) {
        std::vector<int> heights;
        int total = 2;
        for (QLabel* label : labels_) {
            QFont font = label->font();
            // Measured on a copy of the label's own font, so a bold problem line is measured in
            // bold.
            font.setPixelSize(pixels);
            const QFontMetrics metrics(font);
            // An empty label keeps the height of one row, so the rows below do not move up. The
            // very tall rectangle leaves the height free while the width forces the wrapping.
            const int h = label->text().isEmpty()
                              ? metrics.height()
                              : metrics.boundingRect(QRect(0, 0, line_width, 100000), Qt::TextWordWrap, label->text())
                                    .height();
            heights.push_back(h);
            total += h + 1;
        }
        // At 7 pixels the layout is accepted even when it does not fit. As `largest` is at least
        // 7, the loop always ends by placing the labels.
        if (total > room && pixels > 7) continue;
        // A quarter of the spare height goes above the first line: room 140 and total 100 give a
        // top of 10. When the lines do not fit the result is negative, and 2 is used.
        int top = std::max(2, (room - total) / 4);
        for (std::size_t i = 0; i < labels_.size(); ++i) {
            QFont font = labels_[i]->font();
            font.setPixelSize(pixels);
            labels_[i]->setFont(font);
            // The extra pixel is the one counted in `total`; change both together, or the fit test
            // no longer matches the placement.
            labels_[i]->setGeometry(margin, top, line_width, heights[i] + 1);
            top += heights[i] + 1;
        }
        return;
    }
}

// The wrapping and the font size depend on the panel's size, so each resize lays the lines out
// again without waiting for new texts.
void TStatus_panel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    lay_out();
}
