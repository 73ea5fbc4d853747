#include "settings/params_rows.h"

#include "astro/ascii_case.h"
#include "astro/circle.h"
#include "link/client_addresses.h"
#include "platform/files.h"
#include "ui/language.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <optional>

namespace {

const char* const WINDOW_KEY = "Param_view";

bool is_location_name(const std::string& name) {
    return equal_no_case(name, "Lat") || equal_no_case(name, "Long");
}

// The text as a message names it.
std::string quoted(const std::string& text) {
    return text.empty() ? std::string("An empty field") : "\"" + text + "\"";
}

// A range bound as people write it: 10000, 0.01, 648000.
std::string number_text(double value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.10g", value);
    return buffer;
}

// A decimal number: blanks around it, an optional sign, digits, an optional "." and
// digits, an optional exponent. Finite values only.
bool read_decimal(const std::string& text, double& result) {
    const std::string t = trim_blanks(text);
    size_t i = 0;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    const size_t digits_from = i;
    while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i])))
        ++i;
    if (i == digits_from) return false;
    if (i < t.size() && t[i] == '.') {
        ++i;
        while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i])))
            ++i;
    }
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
        const size_t exponent_from = i;
        while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i])))
            ++i;
        if (i == exponent_from) return false;
    }
    if (i != t.size()) return false;
    char* end = nullptr;
    const double value = std::strtod(t.c_str(), &end); // digits and "." only: no locale question
    if (!std::isfinite(value)) return false;
    result = value;
    return true;
}

// The caption of a key of this window, "" when neither the language file nor the built-in
// English texts have it.
std::string caption(const std::string& key) {
    return GetCaption(WINDOW_KEY, key, "");
}

struct NamedRule {
    const char* name;
    TRowKind kind;
    double low, high;
    bool needs_restart;
};
// Rows whose kind the allowed values and the unit do not tell. The ranges are those the
// readers of the values use (the control loop clamps "Send_Time" to 10 to 10000 ms, the
// guidance takes "Target_Tolerance" from 0.01 to 10 degrees). The ports and the GPS are
// taken up once, at start.
const NamedRule NAMED_RULES[] = {
    {"Long", TRowKind::angle, 0, 0, false},
    {"Lat", TRowKind::angle, 0, 0, false},
    {"Warn_Time", TRowKind::integer, 0, 3600, false},                      // seconds
    {"Send_Time", TRowKind::integer, 10, 10000, false},                    // milliseconds
    {"Sun_Warn", TRowKind::decimal, 0, ARCSECONDS_PER_HALF_CIRCLE, false}, // arcseconds, up to 180 degrees
    {"Setup_range", TRowKind::integer, 1, 90, false},                      // degrees
    {"TCP_MaxConn", TRowKind::integer, 0, 1000, false},                    // connections
    {"TCP_Max_Clients", TRowKind::integer, 1, 1000, false},                // clients on each port
    {"TCP_Fanout_Threads", TRowKind::integer, 0, 16, false},               // pool writers; 0: from the cores
    {"Target_Tolerance", TRowKind::decimal, 0.01, 10, false},              // degrees
    {"TCP_Port", TRowKind::port, 0, 65535, true},
    {"LX200_Port", TRowKind::port, 0, 65535, true},
    {"Encoder_Port", TRowKind::port, 0, 65535, true},
    {"Web_Port", TRowKind::port, 0, 65535, true},
    {"TCP_Clients", TRowKind::addresses, 0, 0, false},
    {"Site_Height", TRowKind::decimal, -500, 9000, false}, // metres
    {"Temperature", TRowKind::decimal, -60, 60, false},    // degrees C
    {"Pressure", TRowKind::decimal, 300, 1100, false},     // hPa; empty: from the height
};
// Decimal rows that may be left empty (their readers then take a computed value).
const char* const EMPTY_ALLOWED[] = {"Pressure"};
// Rows that keep the kind their allowed values give, but are taken up only at start.
const char* const RESTART_ONLY[] = {"GPS", "Night_Vision"};

bool is_check_pair(const std::vector<std::string>& items) {
    if (items.size() != 2) return false;
    return (equal_no_case(items[0], "Yes") && equal_no_case(items[1], "No")) ||
           (equal_no_case(items[0], "On") && equal_no_case(items[1], "Off"));
}

std::string items_text(const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& item : items)
        text += (text.empty() ? "" : ", ") + item;
    return text;
}

bool readable_file(const std::string& path) {
    return platform::is_regular_file(path);
}

} // namespace

// ---- Plain logic ----------------------------------------------------------------

bool parameter_acted_on(const std::string& name) {
    for (const char* kept : {"Window_State", "Warn_Time", "Bluetooth_Enable", "TCP_MaxConn"})
        if (equal_no_case(name, kept)) return false;
    return true;
}

std::vector<TRowPlace> plan_rows(const std::vector<param_t>& table, const section_list_t& sections) {
    std::vector<TRowPlace> places(table.size());
    std::vector<int32_t> counters(sections.size(), 0);
    for (size_t i = 0; i < table.size(); ++i) {
        const std::string& section = table[i].section;
        if (section.empty()) continue;                    // an unnamed section has no tab
        if (!parameter_acted_on(table[i].Name)) continue; // kept in the file, shown nowhere
        auto found = std::find(sections.begin(), sections.end(), section);
        if (found == sections.end()) continue; // hidden section
        auto slot = static_cast<size_t>(found - sections.begin());
        places[i].has_row = true;
        places[i].section = section;
        places[i].top = ROW_FIRST_TOP + ROW_PITCH * counters[slot];
        places[i].left = ROW_LEFT;
        ++counters[slot];
    }
    return places;
}

std::vector<std::string> choice_items(const std::string& pos_val) {
    return split_values(pos_val, ';');
}

int32_t choice_index(const std::vector<std::string>& items, const std::string& value) {
    for (size_t i = 0; i < items.size(); ++i)
        if (equal_no_case(items[i], value)) return static_cast<int32_t>(i);
    return -1;
}

TRowRule row_rule(const param_t& entry) {
    TRowRule rule;
    if (!entry.pos_val.empty())
        rule.kind = is_check_pair(choice_items(entry.pos_val)) ? TRowKind::check : TRowKind::choice;
    else if (equal_no_case(entry.units, "color"))
        rule.kind = TRowKind::colour;
    else if (equal_no_case(entry.units, "path"))
        rule.kind = TRowKind::file;
    for (const NamedRule& named : NAMED_RULES)
        if (equal_no_case(entry.Name, named.name)) {
            rule.kind = named.kind;
            rule.low = named.low;
            rule.high = named.high;
            rule.needs_restart = named.needs_restart;
        }
    for (const char* name : RESTART_ONLY)
        if (equal_no_case(entry.Name, name)) rule.needs_restart = true;
    return rule;
}

std::string value_problem(const param_t& entry, const std::string& text) {
    // The configuration file holds one value per line.
    if (std::any_of(text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r' || c == '\0'; }))
        return "The value holds a line break";
    const TRowRule rule = row_rule(entry);
    switch (rule.kind) {
    case TRowKind::angle: {
        double arcseconds = 0;
        if (read_location_text(entry.Name, text, arcseconds)) return {};
        return location_text_problem(entry.Name, text);
    }
    case TRowKind::integer: {
        int32_t value = 0;
        if (!parse_integer(text, value)) return quoted(text) + " is not a whole number";
        if (value < rule.low || value > rule.high)
            return quoted(text) + " is outside " + number_text(rule.low) + " to " + number_text(rule.high);
        return {};
    }
    case TRowKind::decimal: {
        double value = 0;
        for (const char* name : EMPTY_ALLOWED)
            if (trim_blanks(text).empty() && equal_no_case(entry.Name, name)) return {};
        if (!read_decimal(text, value)) return quoted(text) + " is not a number";
        if (value < rule.low || value > rule.high)
            return quoted(text) + " is outside " + number_text(rule.low) + " to " + number_text(rule.high);
        return {};
    }
    case TRowKind::port: {
        int32_t value = 0;
        if (!parse_integer(text, value) || value < 0 || value > 65535)
            return quoted(text) + " is not a port number (0 to 65535)";
        return {};
    }
    case TRowKind::choice:
    case TRowKind::check: {
        const auto items = choice_items(entry.pos_val);
        if (choice_index(items, text) >= 0) return {};
        return quoted(text) + " is not one of " + items_text(items);
    }
    case TRowKind::colour: {
        uint8_t red = 0, green = 0, blue = 0;
        if (read_colour_text(text, red, green, blue)) return {};
        return quoted(text) + " is not a colour of the form $00BBGGRR";
    }
    case TRowKind::addresses: {
        const TClientAddresses addresses = parse_client_addresses(text);
        if (!addresses.unreadable.empty())
            return "\"" + addresses.unreadable.front() + "\" is not an IPv4 or IPv6 address";
        return {};
    }
    case TRowKind::text:
    case TRowKind::file:
        return {};
    }
    return {};
}

std::string accepted_forms(const param_t& entry) {
    const TRowRule rule = row_rule(entry);
    const std::string unit = param_unit(entry.Name, entry.units);
    const std::string in_unit = unit.empty() ? std::string() : " (" + unit + ")";
    switch (rule.kind) {
    case TRowKind::angle:
        return location_forms_hint();
    case TRowKind::integer:
        return "Accepted: a whole number from " + number_text(rule.low) + " to " + number_text(rule.high) +
               in_unit + ".";
    case TRowKind::decimal:
        return "Accepted: a number from " + number_text(rule.low) + " to " + number_text(rule.high) +
               in_unit + ", with \".\" as the decimal point.";
    case TRowKind::port:
        return "Accepted: a port number from 0 to 65535.";
    case TRowKind::choice:
    case TRowKind::check:
        return "Accepted: " + items_text(choice_items(entry.pos_val)) + ".";
    case TRowKind::colour:
        return "Accepted: a colour written $00BBGGRR, \"$00\" followed by blue, green and red as two "
               "hexadecimal digits each ($000000FF is red, $0000FFFF yellow), or one picked with the "
               "colour button.";
    case TRowKind::addresses:
        return "Accepted: IPv4 or IPv6 addresses separated by commas, such as 192.168.1.20, ::1; an empty "
               "field lets every address connect.";
    case TRowKind::text:
    case TRowKind::file:
        return "Accepted: any text on one line.";
    }
    return {};
}

std::string value_note(const param_t& entry, const std::string& text) {
    if (row_rule(entry).kind != TRowKind::file) return {};
    if (text.empty()) return "No file: the warning is silent";
    if (!readable_file(text)) return "There is no file of this name: the built-in warning sound plays";
    return {};
}

std::string param_label(const std::string& name) {
    const std::string label = caption("L_" + name);
    return label.empty() ? name : label;
}

std::string param_help(const std::string& name) {
    return caption("H_" + name);
}

std::string param_unit(const std::string& name, const std::string& table_unit) {
    std::string unit = caption("U_" + name);
    if (!unit.empty()) return unit;
    // Words that name the kind of field, which the field itself shows.
    for (const char* kind_word : {"#", "color", "path", "name", "IP addr"})
        if (equal_no_case(table_unit, kind_word)) return {};
    return table_unit;
}

std::string section_caption(const std::string& section) {
    const std::string text = caption("Tab_" + section);
    return text.empty() ? section : text;
}

bool read_colour_text(const std::string& text, uint8_t& red, uint8_t& green, uint8_t& blue) {
    int32_t value = 0;
    if (!parse_integer(text, value) || value < 0 || value > 0x00FFFFFF) return false;
    const auto bits = static_cast<uint32_t>(value);
    red = static_cast<uint8_t>(bits & 0xFF);
    green = static_cast<uint8_t>((bits >> 8) & 0xFF);
    blue = static_cast<uint8_t>((bits >> 16) & 0xFF);
    return true;
}

std::string colour_text(uint8_t red, uint8_t green, uint8_t blue) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "$00%02X%02X%02X", blue, green, red);
    return buffer;
}

std::vector<std::string> restart_rows(const std::vector<param_t>& table,
                                      const std::vector<std::string>& names) {
    std::vector<std::string> rows;
    for (const std::string& name : names)
        for (const param_t& entry : table)
            if (equal_no_case(entry.Name, name) && row_rule(entry).needs_restart) {
                rows.push_back(param_label(entry.Name) + " (" + entry.Name + ")");
                break;
            }
    return rows;
}

std::string save_report(const std::string& file, const std::vector<std::string>& restart) {
    std::string report = "Saved to \"" + file + "\".";
    if (restart.empty()) return report;
    std::string list;
    for (const std::string& row : restart)
        list += (list.empty() ? "" : ", ") + row;
    return report + " Restart the program for " + (restart.size() == 1 ? "this change" : "these changes") +
           " to take effect: " + list + ".";
}

void save_all_sections() {
    section_list_t all_sections;
    get_sections(all_sections, true);
    save_sections(all_sections);
}

std::string location_refusal(const std::string& name, const std::string& text) {
    if (!is_location_name(name)) return {};
    double arcseconds = 0;
    if (read_location_text(name, text, arcseconds)) return {};
    return location_text_problem(name, text) + "; \"" + name + "\" keeps its value. " + location_forms_hint();
}
