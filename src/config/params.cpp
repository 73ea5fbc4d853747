#include "config/params.h"

#include "astro/ascii_case.h"
#include "astro/convert.h"
#include "astro/utf8.h"
#include "platform/files.h"
#include "platform/platform.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <shared_mutex>
#include <system_error>

namespace {

using param_list_t = std::vector<param_t>;

struct ParamsState {
    // Guards param_list: shared for reads from any thread, exclusive for changes.
    std::shared_mutex table_mutex;
    param_list_t param_list;
    // Raised after every change of the table, so that readers can keep what they
    // parsed until it moves (params_version).
    std::atomic<uint64_t> version{1};
    // Guards the command line and the locations (written once at start-up, read later).
    std::mutex conf_mutex;
    std::vector<std::string> arguments; // without the program path
    std::vector<cmd_param> cmd_params;
    std::string configpath;
    std::string configfile;
    std::string docpath;
    // Tests: the system error to report instead of reading a file (0: read it).
    std::function<int(const std::string&)> read_fault;
    // What the last load found in a file it could not read whole, the bytes it read, and
    // whether they still have to be kept before a write over that file.
    TConfigDamage damage;
    std::string damaged_bytes;
    bool damaged_copy_due = false;
};

ParamsState& state() {
    static ParamsState s;
    return s;
}

void keep_damaged_bytes(const std::string& resolved_path);

// Called with table_mutex held exclusively, after a change.
void table_changed() {
    state().version.fetch_add(1, std::memory_order_release);
}

const char* const DEFAULT_CONFIG_FILE = "OrvantaPushTo.ini";
const char* const PROGRAM_FOLDER = "OrvantaPushTo";

char lower_ascii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Must be called with table_mutex held (either way).
int32_t index_of(const param_list_t& list, const std::string& name) {
    for (size_t i = list.size(); i-- > 0;)
        if (equal_no_case(list[i].Name, name)) return static_cast<int32_t>(i);
    return -1;
}

bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// A decimal field as written in the configuration file: the number reader of the angle
// texts ("." whatever the locale, sign, digits, fraction, exponent), with spaces and
// tabs around it ignored.
bool parse_decimal(const std::string& text, double& result) {
    const size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos) return false;
    const size_t end = text.find_last_not_of(" \t") + 1;
    return read_number_field(text.substr(begin, end - begin), result);
}

std::string system_reason(int error) {
    return std::generic_category().message(error);
}

using platform::replace_file;
using platform::resolve_link;

// The lines of a byte text; each keeps its own line end ("\n" or "\r\n"), the last one may have none.
std::vector<std::string> split_lines_keeping_ends(const std::string& content) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < content.size()) {
        size_t lf = content.find('\n', start);
        size_t stop = lf == std::string::npos ? content.size() : lf + 1;
        lines.push_back(content.substr(start, stop - start));
        start = stop;
    }
    return lines;
}

// A line without its line end.
std::string line_text(const std::string& line) {
    size_t n = line.size();
    if (n > 0 && line[n - 1] == '\n') --n;
    if (n > 0 && line[n - 1] == '\r') --n;
    return line.substr(0, n);
}

std::string parameter_line(const param_t& p) {
    return p.Name + " = " + p.value + "\r\n";
}

std::string section_block(const param_list_t& list, const std::string& section) {
    std::string block = "[" + section + "]\r\n";
    for (const auto& p : list)
        if (p.section == section) block += parameter_line(p);
    return block;
}

std::string full_content() {
    section_list_t sections;
    get_sections(sections, true);
    std::shared_lock lock(state().table_mutex);
    std::string content;
    for (const auto& s : sections)
        if (!s.empty()) content += section_block(state().param_list, s);
    return content;
}

// The old file becomes the ".old" backup: the previous backup is deleted, then the file gets
// the backup name as a second name, so there is no moment without a configuration file.
void keep_backup(const std::string& path) {
    std::string backup = backup_name(path);
    // A file named like its own backup (e.g. "x.old") keeps no backup rather than losing itself.
    if (backup == path) return;
    platform::keep_as_backup(path, backup);
}

} // namespace

// Temporary files of our own naming ("<file>.tmpXXXXXX", see replace_file) beside path
// that a killed save left behind. Only those older than a minute count as left behind,
// so that a save running at this moment is never disturbed.
void remove_stale_temporaries(const std::string& path) {
    size_t slash = path.find_last_of(platform::path_separators());
    std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    std::string prefix = (slash == std::string::npos ? path : path.substr(slash + 1)) + ".tmp";
    const auto now = std::chrono::system_clock::now();
    for (const std::string& name : platform::folder_entries(folder)) {
        if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) continue;
        std::string candidate = folder + name;
        const auto modified = platform::regular_file_time(candidate);
        if (!modified || now - *modified < std::chrono::minutes(1)) continue;
        platform::remove_file(candidate);
    }
}

namespace {

// Full save of the table to path; returns the empty text or the reason of the failure.
std::string save_full_to(const std::string& path) {
    std::string target = resolve_link(path);
    keep_damaged_bytes(target);
    return replace_file(target, full_content(), [&target] { keep_backup(target); });
}

std::string with_trailing_separator(std::string folder) {
    char separator = platform::path_separator();
    if (folder.empty() || folder.back() != separator) folder += separator;
    return folder;
}

std::string current_folder() {
    std::error_code ec;
    auto cwd = std::filesystem::current_path(ec);
    return ec ? std::string(".") : cwd.string();
}

// folder + separator + program folder name; created (one level, failures not reported).
std::string program_folder_in(std::string folder) {
    if (folder.empty()) folder = current_folder();
    std::string path = with_trailing_separator(folder) + PROGRAM_FOLDER;
    platform::make_dir(path);
    return path + platform::path_separator();
}

using platform::file_exists;

} // namespace

std::string trim_blanks(const std::string& text) {
    size_t begin = 0, end = text.size();
    while (begin < end && static_cast<unsigned char>(text[begin]) <= 0x20)
        ++begin;
    while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 0x20)
        --end;
    return text.substr(begin, end - begin);
}

bool parse_integer(const std::string& text, int32_t& result) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    bool hex = false;
    if (i < text.size() && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
        hex = true;
        ++i;
    } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        hex = true;
        i += 2;
    }
    if (i >= text.size()) return false;
    uint64_t magnitude = 0;
    for (size_t j = i; j < text.size(); ++j) {
        char c = text[j];
        if (hex ? !is_hex_digit(c) : !is_digit(c)) return false;
        int digit = is_digit(c) ? c - '0' : lower_ascii(c) - 'a' + 10;
        magnitude = magnitude * (hex ? 16 : 10) + static_cast<uint64_t>(digit);
        if (magnitude > 0xFFFFFFFFull) return false;
    }
    if (hex) {
        uint32_t pattern = static_cast<uint32_t>(magnitude);
        if (negative) pattern = 0u - pattern;
        result = static_cast<int32_t>(pattern);
        return true;
    }
    int64_t signed_value = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
    if (signed_value < INT32_MIN || signed_value > INT32_MAX) return false;
    result = static_cast<int32_t>(signed_value);
    return true;
}

// ---- Table -----------------------------------------------------------------

void Param_Add(const std::string& name, const std::string& value, const std::string& section,
               const std::string& pos_val, const std::string& units) {
    std::unique_lock lock(state().table_mutex);
    for (auto& p : state().param_list) {
        if (p.Name == name) {
            p.value = value;
            p.section = section;
            p.pos_val = pos_val;
            p.units = units;
            p.modified = true;
            table_changed();
            return;
        }
    }
    param_t p;
    p.Name = name;
    p.value = value;
    p.pos_val = pos_val;
    p.section = section;
    p.vtype = str_t;
    p.modified = true;
    p.units = units;
    state().param_list.push_back(std::move(p));
    table_changed();
}

int32_t Get_param_index(const std::string& name) {
    std::shared_lock lock(state().table_mutex);
    return index_of(state().param_list, name);
}

std::string Get_param(const std::string& name) {
    std::shared_lock lock(state().table_mutex);
    int32_t i = index_of(state().param_list, name);
    return i < 0 ? std::string() : state().param_list[static_cast<size_t>(i)].value;
}

int32_t Get_iparam(const std::string& name) {
    int32_t result = 0;
    return parse_integer(Get_param(name), result) ? result : 0;
}

double Get_fparam(const std::string& name) {
    double result = 0.0;
    return parse_decimal(Get_param(name), result) ? result : 0.0;
}

bool Get_bparam(const std::string& name) {
    std::shared_lock lock(state().table_mutex);
    int32_t i = index_of(state().param_list, name);
    if (i < 0) return false;
    const param_t& p = state().param_list[static_cast<size_t>(i)];
    // The first allowed value, taken in place rather than by splitting the list.
    const size_t first_end = std::min(p.pos_val.find(';'), p.pos_val.size());
    return p.value.compare(0, std::string::npos, p.pos_val, 0, first_end) == 0;
}

uint64_t params_version() {
    return state().version.load(std::memory_order_acquire);
}

void Set_param(const std::string& name, const std::string& value, const std::string& /*section*/) {
    std::unique_lock lock(state().table_mutex);
    for (auto& p : state().param_list) {
        if (equal_no_case(p.Name, name)) {
            if (p.value != value) {
                p.value = value;
                p.modified = true;
                table_changed();
            }
            return;
        }
    }
}

std::vector<std::string> split_values(const std::string& text, char separator) {
    std::vector<std::string> pieces;
    size_t start = 0;
    for (size_t found; (found = text.find(separator, start)) != std::string::npos; start = found + 1)
        pieces.push_back(text.substr(start, found - start));
    pieces.push_back(text.substr(start));
    return pieces;
}

void get_sections(section_list_t& list, bool hidden) {
    list.assign(SECTION_SLOTS, std::string());
    std::shared_lock lock(state().table_mutex);
    int next = 0;
    for (const auto& p : state().param_list) {
        bool known = false;
        for (const auto& slot : list)
            if (slot == p.section) known = true;
        if (known) continue;
        if (!hidden && p.section[0] == '-') continue;
        if (next < SECTION_SLOTS) list[static_cast<size_t>(next++)] = p.section;
    }
}

std::vector<param_t> param_snapshot() {
    std::shared_lock lock(state().table_mutex);
    return state().param_list;
}

void set_param_value_at(int32_t index, const std::string& value) {
    std::unique_lock lock(state().table_mutex);
    auto& list = state().param_list;
    if (index < 0 || static_cast<size_t>(index) >= list.size()) return;
    param_t& p = list[static_cast<size_t>(index)];
    if (p.value != value) {
        p.value = value;
        p.modified = true;
        table_changed();
    }
}

void reset_params() {
    {
        std::unique_lock lock(state().table_mutex);
        state().param_list.clear();
        table_changed();
    }
    std::lock_guard lock(state().conf_mutex);
    state().arguments.clear();
    state().cmd_params.clear();
    state().configpath.clear();
    state().configfile.clear();
    state().docpath.clear();
    state().read_fault = nullptr;
    state().damage = TConfigDamage{};
    state().damaged_bytes.clear();
    state().damaged_copy_due = false;
}

// ---- Configuration file ------------------------------------------------------

namespace {

// ---- Reading the file's text ----

// UTF-16 code units from `start` on as UTF-8; a lone surrogate becomes U+FFFD, a last
// byte without its partner (a file cut in the middle of a unit) is left out.
std::string utf16_as_utf8(const std::string& bytes, size_t start, bool little_endian) {
    auto unit_at = [&](size_t i) {
        const auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
        return static_cast<uint32_t>(little_endian ? (a | (b << 8)) : ((a << 8) | b));
    };
    std::string out;
    for (size_t i = start; i + 1 < bytes.size(); i += 2) {
        uint32_t code = unit_at(i);
        if (code >= 0xD800 && code < 0xDC00 && i + 3 < bytes.size()) {
            const uint32_t low = unit_at(i + 2);
            if (low >= 0xDC00 && low < 0xE000) {
                code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            }
        }
        if (code >= 0xD800 && code < 0xE000) code = 0xFFFD;
        append_utf8(out, code);
    }
    return out;
}

// The file's bytes as the text the lines are read from; `finding` tells a UTF-16 file.
// Without its mark, UTF-16 is known by the NUL byte in nine of ten units (the text the
// program writes is ASCII but for a few signs).
std::string config_text(const std::string& bytes, std::string& finding) {
    finding.clear();
    auto at = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
    if (bytes.size() >= 3 && at(0) == 0xEF && at(1) == 0xBB && at(2) == 0xBF) return bytes.substr(3);
    int endian = 0; // 1 little, 2 big
    size_t start = 0;
    if (bytes.size() >= 2 && at(0) == 0xFF && at(1) == 0xFE) {
        endian = 1;
        start = 2;
    } else if (bytes.size() >= 2 && at(0) == 0xFE && at(1) == 0xFF) {
        endian = 2;
        start = 2;
    } else if (bytes.size() >= 4) {
        size_t low_nul = 0, high_nul = 0;
        const size_t units = bytes.size() / 2;
        for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
            if (at(i) != 0 && at(i + 1) == 0) ++low_nul;
            if (at(i) == 0 && at(i + 1) != 0) ++high_nul;
        }
        if (low_nul * 10 >= units * 9) endian = 1;
        if (high_nul * 10 >= units * 9) endian = 2;
    }
    if (endian == 0) return bytes;
    finding = std::string("it is written in UTF-16 (") + (endian == 1 ? "little" : "big") +
              "-endian), which was read as such and is saved as UTF-8";
    return utf16_as_utf8(bytes, start, endian == 1);
}

bool blank_or_tab(char c) {
    return c == ' ' || c == '\t';
}

bool has_control_character(const std::string& text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t') return true;
    return false;
}

bool name_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '_' || c == '-' ||
           c == '.';
}

enum class LineKind { other, setting, unreadable };

// What a line of the file is (without its line end); see load_param_text.
LineKind line_kind(const std::string& text) {
    size_t begin = 0, end = text.size();
    while (begin < end && blank_or_tab(text[begin]))
        ++begin;
    while (end > begin && blank_or_tab(text[end - 1]))
        --end;
    if (begin == end) return LineKind::other; // blank
    const char first = text[begin];
    if (first == ';' || first == '#' || first == '[') {
        const std::string core = text.substr(begin, end - begin);
        if (has_control_character(core)) return LineKind::unreadable;
        return first != '[' || (core.size() > 2 && core.back() == ']') ? LineKind::other
                                                                       : LineKind::unreadable;
    }
    const size_t equals = text.find('=');
    if (equals == std::string::npos) return LineKind::unreadable;
    size_t name_end = equals;
    while (name_end > begin && blank_or_tab(text[name_end - 1]))
        --name_end;
    if (name_end == begin) return LineKind::unreadable;
    for (size_t i = begin; i < name_end; ++i)
        if (!name_character(text[i])) return LineKind::unreadable;
    if (has_control_character(trim_blanks(text.substr(equals + 1)))) return LineKind::unreadable;
    return LineKind::setting;
}

struct TReading {
    std::vector<size_t> unreadable; // line numbers from 1
    size_t settings = 0;            // "name = value" lines read
    std::string encoding;           // a finding about the encoding, or empty
};

TReading read_config_content(const std::string& content, const std::string& section) {
    TReading reading;
    const std::string decoded = config_text(content, reading.encoding);
    std::unique_lock lock(state().table_mutex);
    bool in_section = section.empty();
    size_t number = 0;
    for (const auto& raw : split_lines_keeping_ends(decoded)) {
        std::string text = line_text(raw);
        ++number;
        const LineKind kind = line_kind(text);
        if (kind == LineKind::unreadable) {
            reading.unreadable.push_back(number);
            continue;
        }
        if (kind == LineKind::setting) ++reading.settings;
        if (!section.empty()) {
            if (trim_blanks(text) == "[" + section + "]") {
                in_section = true;
                continue;
            }
            if (!text.empty() && text[0] == '[') in_section = false;
            if (!in_section) continue;
        }
        size_t equals = text.find('=');
        if (equals == std::string::npos) continue;
        std::string name = trim_blanks(text.substr(0, equals));
        if (name.empty()) continue;
        std::string value = trim_blanks(text.substr(equals + 1));
        for (auto& p : state().param_list) {
            if (p.Name != name) continue;
            if (!section.empty() && p.section != section) continue;
            p.value = value;
            p.modified = true;
        }
    }
    table_changed();
    return reading;
}

// "<path>.damaged-<UTC time>", with "-2", "-3", ... after it when that name is taken.
std::string damaged_copy_name(const std::string& path) {
    const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    const auto day = std::chrono::floor<std::chrono::days>(now);
    const std::chrono::year_month_day date{day};
    const std::chrono::hh_mm_ss time{now - day};
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%04d%02u%02uT%02d%02d%02dZ", int(date.year()), unsigned(date.month()),
                  unsigned(date.day()), int(time.hours().count()), int(time.minutes().count()),
                  int(time.seconds().count()));
    const std::string name = path + ".damaged-" + stamp;
    std::string candidate = name;
    for (int n = 2; platform::file_exists(candidate) && n < 1000; ++n)
        candidate = name + "-" + std::to_string(n);
    return candidate;
}

// Before the first write over a file that the load could not read whole, its bytes go to
// their copy. Throws EInOutError (the file is then not written) when they cannot be kept.
void keep_damaged_bytes(const std::string& resolved_path) {
    std::string copy, bytes;
    {
        std::lock_guard lock(state().conf_mutex);
        if (!state().damaged_copy_due || resolve_link(state().damage.path) != resolved_path) return;
        copy = state().damage.copy;
        bytes = state().damaged_bytes;
    }
    const std::string reason = replace_file(copy, bytes, {});
    if (!reason.empty())
        throw EInOutError("The configuration file \"" + resolved_path +
                          "\" is not written over: its damaged content cannot be kept as \"" + copy + "\" (" +
                          reason + ").");
    std::lock_guard lock(state().conf_mutex);
    state().damaged_copy_due = false;
    state().damaged_bytes.clear();
}

} // namespace

std::vector<size_t> load_param_text(const std::string& content, const std::string& section) {
    return read_config_content(content, section).unreadable;
}

TConfigDamage config_damage() {
    std::lock_guard lock(state().conf_mutex);
    return state().damage;
}

std::string TConfigDamage::report() const {
    if (path.empty()) return {};
    std::string text = "The configuration file \"" + path + "\" could not be read whole: ";
    if (!finding.empty()) text += finding;
    if (!lines.empty()) {
        // Runs of three lines or more as ranges (first, dash, last); at most ten runs are named.
        std::vector<std::pair<size_t, size_t>> runs;
        for (size_t line : lines) {
            if (!runs.empty() && runs.back().second + 1 == line)
                runs.back().second = line;
            else
                runs.emplace_back(line, line);
        }
        constexpr size_t NAMED = 10;
        const size_t shown = std::min(runs.size(), NAMED);
        size_t left = lines.size();
        std::vector<std::string> items;
        for (size_t i = 0; i < shown; ++i) {
            const auto [first, last] = runs[i];
            if (last > first + 1) {
                items.push_back(std::to_string(first) + "\u2013" + std::to_string(last));
            } else {
                items.push_back(std::to_string(first));
                if (last != first) items.push_back(std::to_string(last)); // two lines: "3 and 4"
            }
            left -= last - first + 1;
        }
        if (left > 0) items.push_back(std::to_string(left) + " more");
        std::string list;
        for (size_t i = 0; i < items.size(); ++i)
            list += (i == 0 ? "" : i + 1 == items.size() ? " and " : ", ") + items[i];
        if (!finding.empty()) text += "; ";
        text += (lines.size() == 1 ? "line " : "lines ") + list +
                " could not be read and were left out (the other lines were read)";
    }
    text += ". Settings it does not hold have their defaults. Its content is kept as \"" + copy +
            "\" before the file is written again.";
    return text;
}

void load_param(const std::string& path, const std::string& section) {
    remove_stale_temporaries(resolve_link(path));
    {
        std::lock_guard lock(state().conf_mutex);
        state().damage = TConfigDamage{};
        state().damaged_bytes.clear();
        state().damaged_copy_due = false;
    }
    std::string content, read_reason;
    int read_error = 0;
    if (read_file_bytes(path, content, read_reason, &read_error)) {
        const TReading reading = read_config_content(content, section);
        remember_readable_locations();
        TConfigDamage damage;
        if (content.find_first_not_of(" \t\r\n") == std::string::npos)
            damage.finding = "it is empty";
        else if (reading.settings == 0)
            damage.finding = "it holds no setting";
        if (!reading.encoding.empty())
            damage.finding += (damage.finding.empty() ? "" : "; ") + reading.encoding;
        else if (content.find('\0') != std::string::npos)
            damage.finding += (damage.finding.empty() ? "" : "; ") + std::string("it holds NUL bytes");
        if (damage.finding.empty() && reading.unreadable.empty()) return;
        damage.path = path;
        damage.lines = reading.unreadable;
        damage.copy = damaged_copy_name(resolve_link(path));
        std::lock_guard lock(state().conf_mutex);
        state().damage = std::move(damage);
        state().damaged_bytes = content;
        state().damaged_copy_due = true;
        return;
    }
    // Defaults are written only where there is no file at all. A file that is there but
    // cannot be read (no permission, a failing card) holds the user's values: nothing is
    // written, and the start-up stops with the reason.
    if (read_error != ENOENT)
        throw EInOutError("The configuration file \"" + path + "\" cannot be read (" + read_reason +
                          "). Nothing was changed; make the file readable, or name another one with -i.");
    std::string write_reason = save_full_to(path);
    if (!write_reason.empty())
        throw EInOutError("The configuration file \"" + path + "\" can be neither read (" + read_reason +
                          ") nor written (" + write_reason + ").");
}

namespace {

// The old file content with the block of `section` replaced by the table's current lines:
// the lines follow the first header of the section, the old lines of its block are dropped
// up to the next header, everything else is kept byte for byte. Without such a header the
// block is appended at the end.
std::string with_section_replaced(const std::string& old_content, const std::string& section) {
    std::string lines;
    {
        std::shared_lock lock(state().table_mutex);
        for (const auto& p : state().param_list)
            if (p.section == section) lines += parameter_line(p);
    }
    std::string header = "[" + section + "]";
    std::string content;
    bool header_found = false, dropping = false;
    for (const auto& raw : split_lines_keeping_ends(old_content)) {
        std::string text = line_text(raw);
        bool is_header = trim_blanks(text) == header;
        if (dropping && !is_header) {
            if (text.empty() || text[0] != '[') continue;
            dropping = false;
        }
        content += raw;
        if (raw.back() != '\n') content += "\r\n";
        if (is_header) {
            // The section's lines follow its first header; a repeated header gets none.
            if (!header_found) content += lines;
            header_found = true;
            dropping = true;
        }
    }
    if (!header_found) content += header + "\r\n" + lines;
    return content;
}

} // namespace

void save_param(const std::string& section) {
    remember_readable_locations();
    std::string path = resolve_link(config_file_path());
    if (section.empty()) {
        std::string reason = save_full_to(path);
        if (!reason.empty())
            throw EInOutError("Cannot write the configuration file \"" + path + "\": " + reason + ".");
        return;
    }
    // The old lines are kept except the block of the section, which gets the current values.
    // An old file that cannot be read leaves only the block.
    keep_damaged_bytes(path);
    std::string old_content, reason;
    if (!read_file_bytes(path, old_content, reason)) old_content.clear();
    write_file_replacing(path, with_section_replaced(old_content, section), [&path] { keep_backup(path); });
}

void save_sections(const std::vector<std::string>& sections) {
    remember_readable_locations();
    std::string path = resolve_link(config_file_path());
    keep_damaged_bytes(path);
    std::string content, reason;
    if (!read_file_bytes(path, content, reason)) content.clear();
    for (const std::string& section : sections)
        if (!section.empty()) content = with_section_replaced(content, section);
    // One save, one rotation: the numbered backups move up once and ".old" becomes the file
    // as it was before this save. Nothing rotates when the new file cannot be written.
    write_file_replacing(path, content, [&path] {
        create_backup();
        keep_backup(path);
    });
}

std::string backup_name(const std::string& path) {
    size_t slash = path.find_last_of(platform::path_separators());
    std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    size_t dot = name.find('.');
    return folder + (dot == std::string::npos ? std::string() : name.substr(0, dot)) + ".old";
}

void create_backup() {
    std::string backup = backup_name(resolve_link(config_file_path()));
    for (int n = 9; n >= 1; --n) {
        std::string target = backup + std::to_string(n);
        std::string source = n == 1 ? backup : backup + std::to_string(n - 1);
        platform::remove_file(target);
        platform::rename_file(source, target);
    }
}

std::string config_file_path() {
    std::lock_guard lock(state().conf_mutex);
    return state().configpath + state().configfile;
}

// ---- Byte files -------------------------------------------------------------------

bool read_file_bytes(const std::string& path, std::string& content, std::string& reason, int* error) {
    content.clear();
    int fault = 0;
    {
        std::lock_guard lock(state().conf_mutex);
        if (state().read_fault) fault = state().read_fault(path);
    }
    if (fault != 0) {
        reason = system_reason(fault);
        if (error) *error = fault;
        return false;
    }
    int read_error = 0;
    if (!platform::read_whole_file(path, content, read_error)) {
        if (error) *error = read_error;
        reason = system_reason(read_error);
        return false;
    }
    return true;
}

void set_read_fault(std::function<int(const std::string& path)> fault) {
    std::lock_guard lock(state().conf_mutex);
    state().read_fault = std::move(fault);
}

void write_file_replacing(const std::string& path, const std::string& content,
                          const std::function<void()>& before_rename) {
    std::string reason = replace_file(resolve_link(path), content, before_rename);
    if (!reason.empty()) throw EInOutError("Cannot write \"" + path + "\": " + reason + ".");
}

// ---- Locations and command line -----------------------------------------------

void set_command_line(int argc, const char* const* argv) {
    std::lock_guard lock(state().conf_mutex);
    state().arguments.clear();
    for (int i = 1; i < argc; ++i)
        if (argv[i]) state().arguments.emplace_back(argv[i]);
}

void get_conf() {
    get_cmd_params();
    get_doc_path();
    get_config_path();
}

void get_cmd_params() {
    std::lock_guard lock(state().conf_mutex);
    state().cmd_params.clear();
    for (const auto& argument : state().arguments) {
        // "-" or "/" alone carries no letter and is passed over like any other non-option.
        if (argument.size() < 2 || (argument[0] != '-' && argument[0] != '/')) continue;
        char letter = lower_ascii(argument[1]);
        if (letter != 'i' && letter != 'd') continue;
        state().cmd_params.push_back(cmd_param{letter, argument.substr(2)});
    }
}

std::string get_cmd_Param(char id, const std::string& default_value) {
    std::lock_guard lock(state().conf_mutex);
    for (auto it = state().cmd_params.rbegin(); it != state().cmd_params.rend(); ++it)
        if (it->id == id) return it->value;
    return default_value;
}

void get_doc_path() {
    std::string documents = platform::documents_dir();
    std::lock_guard lock(state().conf_mutex);
    state().docpath = documents;
}

void get_config_path() {
    // Configuration location: option "-i", else the variable "DaruRoZaro".
    std::string location = get_cmd_Param('i', std::string());
    if (location.empty()) location = platform::get_env("DaruRoZaro").value_or("");
    size_t slash = location.find_last_of(platform::path_separators());
    std::string file = slash == std::string::npos ? location : location.substr(slash + 1);
    if (file.empty()) file = DEFAULT_CONFIG_FILE;
    std::string folder;
    if (location.empty()) {
        std::string home =
            platform::get_env("homedrive").value_or("") + platform::get_env("homepath").value_or("");
        if (home.empty()) home = platform::home_dir();
        folder = program_folder_in(home);
    } else {
        folder = slash == std::string::npos ? std::string() : location.substr(0, slash + 1);
    }

    // Documents: option "-d" over the variable "RozoZuZav" over the user's documents folder.
    std::string documents = get_cmd_Param('d', platform::get_env("RozoZuZav").value_or(""));
    if (documents.empty()) documents = get_docpath();
    if (documents.empty()) documents = platform::home_dir();
    documents = program_folder_in(documents);

    std::lock_guard lock(state().conf_mutex);
    state().configfile = file;
    state().configpath = folder;
    state().docpath = documents;
}

std::string get_configpath() {
    std::lock_guard lock(state().conf_mutex);
    return state().configpath;
}

std::string get_docpath() {
    std::lock_guard lock(state().conf_mutex);
    return state().docpath;
}

std::string get_exepath() {
    std::string executable = platform::executable_path();
    size_t slash = executable.find_last_of(platform::path_separators());
    std::string folder = slash == std::string::npos ? std::string() : executable.substr(0, slash + 1);
    static const char* const data_files[] = {"telescopes.json", "nebrulo.lng", "p_elem_t2.txt", "messier.lst",
                                             "HCNGC.lst"};
    auto holds_data = [](const std::string& dir) {
        for (const char* f : data_files)
            if (file_exists(dir + f)) return true;
        return false;
    };
    if (folder.empty() || holds_data(folder)) return folder;
    std::string installed = std::filesystem::path(folder + "../share/nebrulo/").lexically_normal().string();
    if (holds_data(installed)) return with_trailing_separator(installed);
    return folder;
}

std::string extend_path(const std::string& name) {
    if (name.find(platform::path_separator()) != std::string::npos) return name;
    return get_exepath() + name;
}

// ---- Observer's location -----------------------------------------------------------

namespace {

// ---- Observer's location (helpers) ----

constexpr double DEGREE = 3600.0; // arcseconds
constexpr double LATITUDE_LIMIT = 90.0 * DEGREE;
// East is positive: a longitude beyond 180 degrees is refused, never taken as its west twin.
constexpr double LONGITUDE_LIMIT = 180.0 * DEGREE;

// The default table's texts: "Long" 6d57'57", "Lat" 52d24'54".
const char* const DEFAULT_LONG_TEXT = "6d57'57\"";
const char* const DEFAULT_LAT_TEXT = "52d24'54\"";

const char* const LOCATION_NAMES[] = {"Long", "Lat"};

char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool is_latitude(const std::string& name) {
    return name.size() == 3 && lower(name[0]) == 'l' && lower(name[1]) == 'a' && lower(name[2]) == 't';
}

bool blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string trimmed(const std::string& text) {
    size_t begin = 0, end = text.size();
    while (begin < end && blank(text[begin]))
        ++begin;
    while (end > begin && blank(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

// Replaces every occurrence of `from` in text by the single character `to`.
void replace_all(std::string& text, const std::string& from, char to) {
    for (size_t at; (at = text.find(from)) != std::string::npos;)
        text.replace(at, from.size(), 1, to);
}

// A non-negative number field with blanks around it.
bool read_field(const std::string& field, double& value) {
    std::string t = trimmed(field);
    if (t.empty() || t[0] == '-' || t[0] == '+') return false;
    return read_number_field(t, value);
}

// Degrees, minutes and seconds after the marks have been made ASCII ('d', '\'', '"'),
// without sign and hemisphere. Arcseconds out.
bool read_marked(const std::string& t, double& arcseconds) {
    const size_t d = t.find('d');
    double degrees = 0, minutes = 0, seconds = 0;
    if (!read_field(t.substr(0, d), degrees)) return false;
    std::string rest = t.substr(d + 1);
    if (!trimmed(rest).empty()) {
        const size_t m = rest.find('\'');
        if (m == std::string::npos || !read_field(rest.substr(0, m), minutes) || minutes >= 60) return false;
        rest = rest.substr(m + 1);
        if (!trimmed(rest).empty()) {
            const size_t s = rest.find('"');
            if (s == std::string::npos || !read_field(rest.substr(0, s), seconds)) return false;
            const std::string after = trimmed(rest.substr(s + 1));
            if (!after.empty()) {
                // Decimals written after the seconds mark (54".3), as older files hold them.
                if (after[0] != '.' || after.size() < 2 || seconds != std::floor(seconds)) return false;
                for (size_t i = 1; i < after.size(); ++i)
                    if (after[i] < '0' || after[i] > '9') return false;
                double fraction = 0;
                if (!read_number_field("0" + after, fraction)) return false;
                seconds += fraction;
            }
            if (seconds >= 60) return false;
        }
    }
    arcseconds = degrees * DEGREE + minutes * 60.0 + seconds;
    return std::isfinite(arcseconds);
}

} // namespace

namespace {

// The text as an angle, whatever its size; false when it is no angle at all.
bool read_location_angle(const std::string& name, const std::string& text, double& arcseconds) {
    const bool latitude = is_latitude(name);
    std::string t = trimmed(text);
    if (t.empty()) return false;

    // A hemisphere letter at the end.
    double hemisphere = 1.0;
    bool has_hemisphere = false;
    const char last = lower(t.back());
    if ((latitude && (last == 'n' || last == 's')) || (!latitude && (last == 'e' || last == 'w'))) {
        has_hemisphere = true;
        hemisphere = (last == 's' || last == 'w') ? -1.0 : 1.0;
        t = trimmed(t.substr(0, t.size() - 1));
    }

    double sign = 1.0;
    if (!t.empty() && (t[0] == '-' || t[0] == '+')) {
        if (has_hemisphere) return false; // "-52N" says two things
        sign = t[0] == '-' ? -1.0 : 1.0;
        t = trimmed(t.substr(1));
    }
    if (t.empty()) return false;

    // The marks people type: the degree sign (UTF-8 or Latin-1), prime and double prime.
    replace_all(t, "\xC2\xB0", 'd');
    replace_all(t, "\xB0", 'd');
    replace_all(t, "\xE2\x80\xB2", '\'');
    replace_all(t, "\xE2\x80\xB3", '"');
    if (t.find('D') != std::string::npos) replace_all(t, "D", 'd');

    double value = 0;
    if (t.find('d') == std::string::npos) {
        if (t.find_first_of("'\"") != std::string::npos || !read_field(t, value)) return false;
        value *= DEGREE;
    } else if (t.find('d') != t.rfind('d') || !read_marked(t, value)) {
        return false;
    }
    value *= sign * hemisphere;
    if (!std::isfinite(value)) return false;
    arcseconds = value;
    return true;
}

} // namespace

bool read_location_text(const std::string& name, const std::string& text, double& arcseconds) {
    double value = 0;
    if (!read_location_angle(name, text, value)) return false;
    if (std::fabs(value) > (is_latitude(name) ? LATITUDE_LIMIT : LONGITUDE_LIMIT)) return false;
    arcseconds = value;
    return true;
}

std::string location_text_problem(const std::string& name, const std::string& text) {
    const bool latitude = is_latitude(name);
    double value = 0;
    if (!read_location_angle(name, text, value))
        return "\"" + text + "\" is not a " + (latitude ? "latitude" : "longitude") + " that can be read";
    if (std::fabs(value) > (latitude ? LATITUDE_LIMIT : LONGITUDE_LIMIT))
        return "\"" + text + "\" is out of range for a " +
               (latitude ? std::string("latitude (\u221290 to 90)") : std::string("longitude (\u2212180 to 180)"));
    return {};
}

std::string location_forms_hint() {
    return "Accepted forms: 52d24'54\" or 52\u00b024'54\" (degrees, minutes, seconds), 52.415 or -6.96 "
           "(decimal degrees), each optionally followed by N or S for a latitude, E or W for a longitude "
           "(north and east are positive).";
}

std::string location_memory_name(const std::string& name) {
    return (is_latitude(name) ? std::string("Lat") : std::string("Long")) + "_last_readable";
}

double location_fallback(const std::string& name) {
    double value = 0;
    if (read_location_text(name, Get_param(location_memory_name(name)), value)) return value;
    read_location_text(name, is_latitude(name) ? DEFAULT_LAT_TEXT : DEFAULT_LONG_TEXT, value);
    return value;
}

bool location_angle(const std::string& name, double& arcseconds) {
    if (read_location_text(name, Get_param(name), arcseconds)) return true;
    arcseconds = location_fallback(name);
    return false;
}

void remember_readable_locations() {
    for (const char* name : LOCATION_NAMES) {
        const std::string text = Get_param(name);
        double value = 0;
        if (Get_param_index(location_memory_name(name)) >= 0 && read_location_text(name, text, value))
            Set_param(location_memory_name(name), trimmed(text), "-param");
    }
}
