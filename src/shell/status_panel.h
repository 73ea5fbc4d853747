#pragma once
// The main window's status panel: one line each for the encoder box, the telescope server,
// the planetarium clients, the alignment, the Sun warning, the site and the clock (UTC).
// A line that reports a problem says what the user can do about it.
//
// The first part is plain C++ (no Qt): the texts from the states, so that a test can check
// every state without a window. Texts come from the language file, section "Status_panel"
// ("%1", "%2" stand for the values).

#include "engine/aligning.h"
#include "engine/control.h"
#include "link/IPConnect.h"
#include "shell/server_report.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace status {

// What the operating system says about an encoder box on USB.
struct TUsbAccess {
    bool present = false;  // a hidraw node of vendor 04d8, product 003f exists
    bool can_open = false; // the user may read and write it
    std::string node;      // "/dev/hidraw3"
};
// Looks for the box among the hidraw devices: the "uevent" file of each
// `sys_hidraw`/*/device names the vendor and product (HID_ID=0003:000004D8:0000003F);
// `dev_folder`/hidrawN is its node. A node the user cannot open means the udev rule is missing.
TUsbAccess find_usb_box(const std::string& sys_hidraw = "/sys/class/hidraw",
                        const std::string& dev_folder = "/dev");

// Planetarium clients by protocol.
using TProtocolCounts = TClientCounts; // link/IPConnect.h

// The states the panel shows.
struct TStatusInput {
    bool box_connected = false;     // the hardware layer reports a box
    bool box_was_connected = false; // a box was connected earlier in this run
    BoxLink link = BoxLink::none;
    TUsbAccess usb;
    std::string bluetooth_name;          // "Bluetooth" parameter
    std::optional<TServerReport> server; // nothing: the server was not started
    int clients = 0;
    std::optional<TProtocolCounts> by_protocol; // nothing: every client speaks Stellarium's protocol
    std::string client_notice;                  // what a client caused last ("" for none)
    std::string box_notice;                     // what the box's return asks for ("" for none)
    std::string web_page;                       // the web page's address and code ("" when off)
    aligning::TAlignmentView alignment;
    TSunStatus sun;
    double lat = 0, lon = 0; // arcseconds
    std::chrono::system_clock::time_point utc{};
};

struct TStatusLine {
    std::string key;  // "box", "server", "clients", "alignment", "sun", "site", "clock"
    std::string text; // for the user
    bool problem = false;
};

std::string fill(std::string text, const std::vector<std::string>& values); // "%1".."%9"

TStatusLine box_line(const TStatusInput& in);
TStatusLine server_line(const TStatusInput& in);
TStatusLine clients_line(const TStatusInput& in);
TStatusLine alignment_line(const TStatusInput& in);
TStatusLine sun_line(const TStatusInput& in);
TStatusLine site_line(const TStatusInput& in);
TStatusLine clock_line(const TStatusInput& in);
// All seven in the order above.
std::vector<TStatusLine> status_lines(const TStatusInput& in);

} // namespace status

// ---- The panel (Qt) ------------------------------------------------------------------------
#include <QWidget>

#include <functional>

class QLabel;

class TStatus_panel : public QWidget {
    Q_OBJECT
  public:
    explicit TStatus_panel(QWidget* parent = nullptr);
    // Shows the lines (the night theme's signal colour for a problem).
    void show_lines(const std::vector<status::TStatusLine>& lines);

    static constexpr int line_count = 7;
    static constexpr int design_width = 819;
    static constexpr int design_height = 155;

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void lay_out();
    std::vector<QLabel*> labels_;
};
