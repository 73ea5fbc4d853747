#include "config/system_init.h"

#include "platform/files.h"
#include "platform/platform.h"

#include <vector>

const char* const TELESCOPE_LINE = "1                                   = Velaro:TCP:127.0.0.1:10000:500000";

namespace {

struct SystemInitState {
    std::string stell_cfg; // Stellarium's user folder, trailing separator
    int init_state = 0;    // 0: no config.ini; 1: config.ini edited in this run; 3: in an earlier run
};

SystemInitState& state() {
    static SystemInitState s;
    return s;
}

// The port the telescope server listens on: "TCP_Port" when it is a port number, else the
// default (a text that is no port starts no server, and the entry keeps the usual port).
int server_port() {
    const std::string text = trim_blanks(Get_param("TCP_Port"));
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
        return 10000;
    const int port = std::stoi(text);
    return port >= 1 && port <= 65535 ? port : 10000;
}

const char* const MODELS_FILE = "modules/TelescopeControl/device_models.json";
const char* const TELESCOPES_FILE = "modules/TelescopeControl/telescopes.json";

bool file_exists(const std::string& path) {
    return platform::file_exists(path);
}

bool contains(const std::string& text, const char* what) {
    return text.find(what) != std::string::npos;
}

// The key of an ini line: the text before its first "=", without blanks around it; the
// empty text for a line without "=".
std::string key_of(const std::string& line) {
    size_t equals = line.find('=');
    return equals == std::string::npos ? std::string() : trim_blanks(line.substr(0, equals));
}

bool is_header(const std::string& line, const char* header) {
    return trim_blanks(line) == header;
}

bool is_any_header(const std::string& line) {
    std::string text = trim_blanks(line);
    return !text.empty() && text.front() == '[';
}

// The key of an old telescope entry that the new one replaces: 1, or 10 to 19.
bool is_old_entry_one(const std::string& line) {
    std::string key = key_of(line);
    if (key == "1") return true;
    return key.size() == 2 && key[0] == '1' && key[1] >= '0' && key[1] <= '9';
}

// The lines of a text without their line ends ("\n" or "\r\n"); a last line without a line
// end counts, an empty text has no lines.
std::vector<std::string> text_lines(const std::string& content) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < content.size()) {
        size_t lf = content.find('\n', start);
        size_t stop = lf == std::string::npos ? content.size() : lf;
        size_t end = stop;
        if (lf != std::string::npos && end > start && content[end - 1] == '\r') --end;
        lines.push_back(content.substr(start, end - start));
        start = lf == std::string::npos ? content.size() : lf + 1;
    }
    return lines;
}

// "key = false" becomes "key = true". A line without "=" (a section header naming the key)
// is kept as it is, so no header is ever destroyed.
std::string switched_on(const std::string& line) {
    size_t equals = line.find('=');
    if (equals == std::string::npos) return line;
    return line.substr(0, equals + 1) + " true";
}

// A version text that completes the template's version member: a JSON string without
// quotation marks, backslashes or control characters inside. Anything else would make
// Stellarium reject or fail to parse the telescope list.
bool usable_version(const std::string& version) {
    if (version.size() < 2 || version.front() != '"' || version.back() != '"') return false;
    for (size_t i = 1; i + 1 < version.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(version[i]);
        if (c < 0x20 || c == '"' || c == '\\') return false;
    }
    return true;
}

// The config.ini step.
void find_stellarium() {
    SystemInitState& s = state();
    s.init_state = 3;
    std::string config = s.stell_cfg + "config.ini";
    std::string backup = s.stell_cfg + "config.org";
    if (s.stell_cfg.empty() || !file_exists(config)) {
        s.init_state = 0;
        return;
    }
    remove_stale_temporaries(config);
    remove_stale_temporaries(backup);
    std::string original, reason;
    if (file_exists(backup)) {
        // Edited in an earlier run, unless that run was stopped between the copy and the
        // rewrite: then config.ini is still byte for byte its copy, and the rewrite is done now.
        std::string copy;
        if (!read_file_bytes(config, original, reason) || !read_file_bytes(backup, copy, reason) ||
            copy != original)
            return;
        const std::string rewritten = stellarium_config_rewrite(original, server_port());
        if (rewritten == original) return;
        s.init_state = 1;
        try {
            write_file_replacing(config, rewritten);
        } catch (const EInOutError& e) {
            throw EStellariumSetupError(e.what());
        }
        return;
    }
    s.init_state = 1;
    if (!read_file_bytes(config, original, reason))
        throw EStellariumSetupError("Cannot read Stellarium's configuration \"" + config + "\": " + reason +
                                    ".");
    bool ok = false;
    PcopyFile(config, backup, ok);
    // config.ini is rewritten only once config.org holds all of it.
    std::string copy;
    if (!read_file_bytes(backup, copy, reason) || copy != original) {
        platform::remove_file(backup);
        throw EStellariumSetupError("Cannot keep a copy of Stellarium's configuration as \"" + backup + "\"" +
                                    (reason.empty() ? std::string() : ": " + reason) + ".");
    }
    try {
        write_file_replacing(config, stellarium_config_rewrite(original, server_port()));
    } catch (const EInOutError& e) {
        // config.ini is unchanged; without the copy the next start tries again.
        platform::remove_file(backup);
        throw EStellariumSetupError(e.what());
    }
}

// The JSON step.
void setup_telescope() {
    const std::string& folder = state().stell_cfg;
    std::string models = folder + MODELS_FILE;
    if (!file_exists(models)) return;
    std::string telescopes = folder + TELESCOPES_FILE;
    if (file_exists(telescopes)) return; // an existing telescope list is never changed
    remove_stale_temporaries(telescopes);
    std::string models_content, reason, version;
    if (read_file_bytes(models, models_content, reason)) version = models_version_text(models_content);
    std::string template_path = extend_path("telescopes.json");
    if (!file_exists(template_path))
        throw EStellariumSetupError("The telescope list \"" + telescopes +
                                    "\" cannot be made: its template \"" + template_path +
                                    "\" is missing. Reinstall the program, or add the telescope "
                                    "in Stellarium's telescope window.");
    // Without the plug-in's exact version Stellarium would refuse the list or fail on it;
    // nothing is written and the next start tries again.
    if (!usable_version(version))
        throw EStellariumSetupError(
            "The telescope list \"" + telescopes + "\" is not made yet: the plug-in's device list \"" +
            models + "\" " +
            (reason.empty() ? "holds no version that can be used" : "cannot be read (" + reason + ")") +
            ". Start Stellarium once, then this program again.");
    std::string template_text;
    if (!read_file_bytes(template_path, template_text, reason))
        throw EStellariumSetupError("Cannot read the telescope template \"" + template_path +
                                    "\": " + reason + ".");
    try {
        write_file_replacing(telescopes, telescopes_from_template(template_text, version, server_port()));
    } catch (const EInOutError& e) {
        throw EStellariumSetupError(e.what());
    }
}

} // namespace

void init_param() {
    Param_Add("Long", "6d57'57\"", "location", "", "");
    Param_Add("Lat", "52d24'54\"", "location", "", "");
    Param_Add("Window_State", "Normal", "Window", "Maximized;Minimized;Normal", "");
    Param_Add("Window_Scale", "Yes", "Window", "Yes;No", "");
    Param_Add("TCP_show", "On", "connect", "On;Off", "");
    Param_Add("Bluetooth", "OrvantaBox", "connect", "", "name");
    Param_Add("Bluetooth_Enable", "Yes", "connect", "Yes;No", "");
    // The encoder box: the program's own (USB or Bluetooth), or a Basic Encoder box on a
    // serial device (USB serial, /dev/rfcomm*) or over TCP (a WiFi box, host:port).
    Param_Add("Box_Type", "Standard", "connect", "Standard;Basic Encoder serial;Basic Encoder TCP", "");
    Param_Add("Box_Device", "", "connect", "", "path");
    Param_Add("Box_Baud", "9600", "connect", "", "baud");
    Param_Add("Box_Address", "", "connect", "", "host:port");
    Param_Add("Sun_Color", "$000000FF", "Window", "", "color");
    Param_Add("Message_Color", "$0000FFFF", "Window", "", "color");
    Param_Add("Sun_Sound", extend_path("Windows XP Battery Critical.wav"), "Window", "", "path");
    Param_Add("Warn_Time", "5", "Window", "", "sec");
    Param_Add("Equatorial", "No", "-param", "Yes;No", "");
    Param_Add("WD_Timer", "1000", "-param", "", "mil sec");
    Param_Add("Send_Time", "100", "connect", "", "mil sec");
    Param_Add("Cycle_Time", "10", "-param", "", "mil sec");
    Param_Add("Sun_Warn", "3600", "param", "", "arc sec");
    Param_Add("Init_State", "Stop", "-param", "Free;Stop;Tracking;Pointing", "");
    Param_Add("USB_Vendor_ID", "$04D8", "-param", "", "");
    Param_Add("USB_Device_ID", "$003F", "-param", "", "");
    Param_Add("RA_CAL", "-648000.0", "-param", "", "arc sec");
    Param_Add("DEC_CAL", "-648000", "-param", "", "arc sec");
    Param_Add("RA_resolution", "14", "-param", "", "bits");
    Param_Add("Dec_resolution", "14", "-param", "", "bits");
    Param_Add("Enc_swap", "No", "-param", "Yes;No", "");
    Param_Add("ra_enc_ccw", "No", "-param", "Yes;No", "");
    Param_Add("de_enc_ccw", "No", "-param", "Yes;No", "");
    // The last readable "Long" and "Lat", kept for a text that cannot be read (config/location).
    Param_Add("Long_last_readable", "6d57'57\"", "-param", "", "");
    Param_Add("Lat_last_readable", "52d24'54\"", "-param", "", "");
    Param_Add("Setup_allign", "Yes", "param", "Yes;No", "");
    Param_Add("Setup_done", "No", "param", "Yes;No", "");
    Param_Add("Setup_range", "5", "param", "", "deg");
    Param_Add("TCP_Server", "On", "-connect", "On;Off", "");
    Param_Add("TCP_Port", "10000", "connect", "", "#");
    Param_Add("TCP_MaxConn", "2", "connect", "", "#");
    Param_Add("TCP_Clients", "", "connect", "", "IP addr");
    Param_Add("TCP_Max_Clients", "64", "connect", "", "#");
    Param_Add("TCP_Max_Per_Address", "8", "connect", "", "#");
    Param_Add("TCP_Fanout_Threads", "0", "connect", "", "#");
    Param_Add("LX200_Port", "4030", "connect", "", "#");
    Param_Add("Encoder_Port", "4031", "connect", "", "#");
    // Location and time from a GPS receiver through gpsd; a differing site is stored only
    // when the user agrees or GPS_Set_Site is Yes.
    Param_Add("GPS", "No", "location", "Yes;No", "");
    Param_Add("GPS_Set_Site", "No", "location", "Yes;No", "");
    Param_Add("GPSD_Port", "2947", "-param", "", "#");
    // The air at the site: targets and alignment stars are compared with the telescope where
    // the observer sees them, lifted by refraction. Pressure empty: the standard pressure at
    // the site's height.
    Param_Add("Refraction", "Yes", "location", "Yes;No", "");
    Param_Add("Site_Height", "0", "location", "", "m");
    Param_Add("Temperature", "10", "location", "", "deg C");
    Param_Add("Pressure", "", "location", "", "hPa");
    // Whether a site sent by an LX200 client (":St", ":Sg") replaces the stored one.
    Param_Add("LX200_Set_Site", "No", "connect", "Yes;No", "");
    // LX200 on a pseudo-terminal behind a link at this path, for apps that only know
    // serial mounts (empty: off).
    Param_Add("LX200_Serial", "", "connect", "", "path");
    // Push-to guidance: "on target" within this distance (the field of a low-power eyepiece).
    Param_Add("Target_Tolerance", "0.25", "param", "", "deg");
    // The mount model fitted to the alignment points (one line of terms; empty: none).
    Param_Add("Align_Model", "", "-param", "", "");
    // The red-on-black theme of every window, for eyes adapted to the dark.
    Param_Add("Night_Vision", "No", "Window", "Yes;No", "");
    // The web page for a phone at the eyepiece (0: off), and the access code its changes
    // need (made at the first start).
    Param_Add("Web_Port", "8080", "connect", "", "#");
    Param_Add("Web_Code", "", "connect", "", "");
    // Who among the network clients may set the target, sync and set the site.
    Param_Add("Client_Control", "All", "connect", "All;Allowed;None", "");
    // The mount model "Align_Model" held before its last change.
    Param_Add("Align_Model_Previous", "", "-param", "", "");
}

void init() {
    init_param();
    get_conf();
    load_param(config_file_path(), "");
    copytodocpath("messier.lst");
    copytodocpath("HCNGC.lst");
    copytoconfpath("OrvantaPushTo.ini");
    setup_stelarium();
}

void setup_stelarium() {
    state().stell_cfg = platform::stellarium_user_dir();
    find_stellarium();
    if (state().init_state > 0) setup_telescope();
}

void copyto(const std::string& filename, const std::string& destpath) {
    if (destpath.empty()) return; // no folder to copy into
    std::string destination = destpath + filename;
    if (file_exists(destination)) return;
    bool ok = false;
    PcopyFile(extend_path(filename), destination, ok);
}

void copytodocpath(const std::string& filename) {
    copyto(filename, get_docpath());
}

void copytoconfpath(const std::string& filename) {
    copyto(filename, get_configpath());
}

void PcopyFile(const std::string& source, const std::string& destin, bool& OK) {
    OK = false;
    std::string content, reason;
    if (!read_file_bytes(source, content, reason)) return;
    try {
        write_file_replacing(destin, content);
    } catch (const EInOutError&) {
        // The outcome of a copy is not reported.
    }
}

void reset_system_init() {
    state() = SystemInitState{};
}

std::string telescope_line(int port) {
    std::string line = TELESCOPE_LINE;
    const std::string fixed = ":10000:";
    const std::size_t at = line.find(fixed);
    return line.replace(at, fixed.size(), ":" + std::to_string(port) + ":");
}

std::string stellarium_config_rewrite(const std::string& config_org, int port) {
    const std::string line_end = "\r\n";
    const std::string entry = telescope_line(port);
    std::string out;
    bool telescopes_seen = false, pending = false, entry_written = false, after_plugins = false;
    for (const auto& line : text_lines(config_org)) {
        const std::string key = key_of(line);
        if (key == "flag_telescope_name" || key == "flag_telescopes") {
            out += switched_on(line) + line_end;
            continue;
        }
        if (is_header(line, "[telescopes]")) {
            out += line + line_end;
            telescopes_seen = true;
            pending = !entry_written; // a repeated section gets no second entry
            continue;
        }
        if (pending && is_old_entry_one(line)) continue; // old entries 1 and 10 to 19
        if (pending) {
            out += entry + line_end;
            pending = false;
            entry_written = true;
            // The line read goes on through the remaining rules, so that a section header
            // right after the telescope section still counts.
        }
        if (is_header(line, "[plugins_load_at_startup]")) {
            out += line + line_end;
            after_plugins = true;
            continue;
        }
        // The plug-in's switch stands in the plug-in section only.
        if (is_any_header(line)) after_plugins = false;
        if (after_plugins && key == "TelescopeControl") {
            out += switched_on(line) + line_end;
            continue;
        }
        out += line + line_end;
    }
    if (!telescopes_seen)
        out += line_end + "[telescopes]" + line_end + entry + line_end;
    else if (pending)
        out += entry + line_end;
    return out;
}

std::string models_version_text(const std::string& device_models) {
    for (const auto& line : text_lines(device_models)) {
        if (!contains(line, "version")) continue;
        size_t colon = line.find(':');
        if (colon == std::string::npos) return {};
        std::string version = trim_blanks(line.substr(colon + 1, 255));
        if (!version.empty()) version.pop_back();
        return version;
    }
    return {};
}

std::string telescopes_from_template(const std::string& template_text, const std::string& version, int port) {
    std::string out;
    size_t start = 0;
    while (start < template_text.size()) {
        size_t lf = template_text.find('\n', start);
        size_t stop = lf == std::string::npos ? template_text.size() : lf;
        size_t end = stop;
        if (lf != std::string::npos && end > start && template_text[end - 1] == '\r') --end;
        std::string text = template_text.substr(start, end - start);
        std::string line_end = template_text.substr(end, (lf == std::string::npos ? stop : lf + 1) - end);
        // The template's port member names the default port; the list gets the server's.
        const std::size_t port_at = text.find("\"tcp_port\": 10000");
        if (port_at != std::string::npos)
            text.replace(port_at, std::string("\"tcp_port\": 10000").size(),
                         "\"tcp_port\": " + std::to_string(port));
        out += text;
        if (contains(text, "version")) out += version;
        out += line_end;
        start = lf == std::string::npos ? template_text.size() : lf + 1;
    }
    return out;
}
