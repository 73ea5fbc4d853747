#include "config/params_edit.h"

#include "platform/platform.h"
#include "ui/language.h"
#include "ui/theme.h"

#include <QAction>
#include <QColorDialog>
#include <QCursor>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QScrollArea>
#include <QShowEvent>
#include <QTabBar>
#include <QVBoxLayout>

#include <arpa/inet.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

namespace {

// Row layout, pixels, relative to the row's top and left: the label and the value field
// on the first line, the internal name and the help text on the second.
constexpr int32_t ROW_FIRST_TOP = 8;
constexpr int32_t ROW_LEFT = 10;
constexpr int32_t LINE_HEIGHT = 22;   // first line: label, value field, unit
constexpr int32_t SMALL_HEIGHT = 18;  // second line: internal name, help text
constexpr int32_t LABEL_WIDTH = 230;  // label and internal name
constexpr int32_t VALUE_OFFSET = 240; // value field and help text
constexpr int32_t VALUE_WIDTH = 240;  // the value field of most rows
constexpr int32_t UNIT_OFFSET = 488;  // unit text
constexpr int32_t UNIT_WIDTH = 96;
constexpr int32_t HELP_WIDTH = 460;   // help text, up to the right end of the unit
constexpr int32_t COLOUR_WIDTH = 110; // colour rows: text field, swatch, picker button
constexpr int32_t SWATCH_WIDTH = 36;
constexpr int32_t FILE_WIDTH = 254; // file rows: the path field, then the chooser button
constexpr int32_t PICK_WIDTH = 86;
constexpr int32_t ROWS_WIDTH = ROW_LEFT + VALUE_OFFSET + HELP_WIDTH + 10;

const char* const WINDOW_KEY = "Param_view";

TParamsEditState& fresh_state() {
    static TParamsEditState state;
    return state;
}

bool equal_ignoring_case(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

QString qtext(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A stored value as the user reads it: UTF-8, or one character per byte (Latin-1) when the
// bytes are not UTF-8, as older files and other programs may have written them.
QString value_text(const std::string& value) {
    const QByteArray bytes(value.data(), static_cast<qsizetype>(value.size()));
    if (QString::fromUtf8(bytes).toUtf8() == bytes) return QString::fromUtf8(bytes);
    return QString::fromLatin1(bytes);
}

bool is_location_name(const std::string& name) {
    return equal_ignoring_case(name, "Lat") || equal_ignoring_case(name, "Long");
}

std::string stext(const QString& text) {
    return text.toUtf8().toStdString();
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

// The first address item of the list that is not an IPv4 or IPv6 address ("[::1]" and a
// "%zone" suffix allowed), or nothing when every item is one.
std::optional<std::string> unreadable_address(const std::string& list) {
    size_t at = 0;
    while (at < list.size()) {
        const size_t end = list.find_first_of(",; \t", at);
        const std::string item = list.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? list.size() : end + 1;
        if (item.empty()) continue;
        std::string address = item;
        if (address.size() >= 2 && address.front() == '[' && address.back() == ']')
            address = address.substr(1, address.size() - 2);
        if (const size_t zone = address.find('%'); zone != std::string::npos) address.resize(zone);
        unsigned char bytes[16];
        if (inet_pton(AF_INET, address.c_str(), bytes) == 1 ||
            inet_pton(AF_INET6, address.c_str(), bytes) == 1)
            continue;
        return item;
    }
    return std::nullopt;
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
    {"Warn_Time", TRowKind::integer, 0, 3600, false},         // seconds
    {"Send_Time", TRowKind::integer, 10, 10000, false},       // milliseconds
    {"Sun_Warn", TRowKind::decimal, 0, 648000, false},        // arcseconds, up to 180 degrees
    {"Setup_range", TRowKind::integer, 1, 90, false},         // degrees
    {"TCP_MaxConn", TRowKind::integer, 0, 1000, false},       // connections
    {"TCP_Max_Clients", TRowKind::integer, 1, 1000, false},   // clients on each port
    {"Target_Tolerance", TRowKind::decimal, 0.01, 10, false}, // degrees
    {"TCP_Port", TRowKind::port, 0, 65535, true},
    {"LX200_Port", TRowKind::port, 0, 65535, true},
    {"Encoder_Port", TRowKind::port, 0, 65535, true},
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
    return (equal_ignoring_case(items[0], "Yes") && equal_ignoring_case(items[1], "No")) ||
           (equal_ignoring_case(items[0], "On") && equal_ignoring_case(items[1], "Off"));
}

std::string items_text(const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& item : items)
        text += (text.empty() ? "" : ", ") + item;
    return text;
}

bool readable_file(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

void destroy_row(form_param_t& row) {
    for (QWidget* control :
         {static_cast<QWidget*>(row.lab), static_cast<QWidget*>(row.edt), static_cast<QWidget*>(row.cmb),
          static_cast<QWidget*>(row.unt), static_cast<QWidget*>(row.chk), static_cast<QWidget*>(row.name),
          static_cast<QWidget*>(row.help), static_cast<QWidget*>(row.swatch),
          static_cast<QWidget*>(row.pick)})
        delete control;
    row = form_param_t{};
}

std::vector<QWidget*> row_controls(const form_param_t& row) {
    std::vector<QWidget*> controls;
    for (QWidget* control :
         {static_cast<QWidget*>(row.lab), static_cast<QWidget*>(row.edt), static_cast<QWidget*>(row.cmb),
          static_cast<QWidget*>(row.unt), static_cast<QWidget*>(row.chk), static_cast<QWidget*>(row.name),
          static_cast<QWidget*>(row.help), static_cast<QWidget*>(row.swatch),
          static_cast<QWidget*>(row.pick)})
        if (control) controls.push_back(control);
    return controls;
}

// The table entry a row was opened with: the shadow copy, else the table's entry.
const param_t* opened_entry(size_t index) {
    const TParamsEditState& state = fresh_state();
    return index < state.Shadow_list.size() ? &state.Shadow_list[index] : nullptr;
}

} // namespace

// ---- Plain logic ----------------------------------------------------------------

bool parameter_acted_on(const std::string& name) {
    for (const char* kept : {"Window_State", "Warn_Time", "Bluetooth_Enable", "TCP_MaxConn"})
        if (equal_ignoring_case(name, kept)) return false;
    return true;
}

std::vector<TRowPlace> plan_rows(const std::vector<param_t>& table, const section_list_t& sections) {
    std::vector<TRowPlace> places(table.size());
    std::vector<int32_t> counters(sections.size(), 0);
    for (size_t i = 0; i < table.size(); ++i) {
        const std::string& section = table[i].section;
        if (section.empty()) continue; // an unnamed section has no tab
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
        if (equal_ignoring_case(items[i], value)) return static_cast<int32_t>(i);
    return -1;
}

TRowRule row_rule(const param_t& entry) {
    TRowRule rule;
    if (!entry.pos_val.empty())
        rule.kind = is_check_pair(choice_items(entry.pos_val)) ? TRowKind::check : TRowKind::choice;
    else if (equal_ignoring_case(entry.units, "color"))
        rule.kind = TRowKind::colour;
    else if (equal_ignoring_case(entry.units, "path"))
        rule.kind = TRowKind::file;
    for (const NamedRule& named : NAMED_RULES)
        if (equal_ignoring_case(entry.Name, named.name)) {
            rule.kind = named.kind;
            rule.low = named.low;
            rule.high = named.high;
            rule.needs_restart = named.needs_restart;
        }
    for (const char* name : RESTART_ONLY)
        if (equal_ignoring_case(entry.Name, name)) rule.needs_restart = true;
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
            if (trim_blanks(text).empty() && equal_ignoring_case(entry.Name, name)) return {};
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
        if (const auto item = unreadable_address(text))
            return "\"" + *item + "\" is not an IPv4 or IPv6 address";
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
    const std::string unit = caption("U_" + name);
    if (!unit.empty()) return unit;
    // Words that name the kind of field, which the field itself shows.
    for (const char* kind_word : {"#", "color", "path", "name", "IP addr"})
        if (equal_ignoring_case(table_unit, kind_word)) return {};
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
            if (equal_ignoring_case(entry.Name, name) && row_rule(entry).needs_restart) {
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

// ---- Module state ----------------------------------------------------------------

TParamsEditState& params_edit_state() {
    return fresh_state();
}

void reset_params_edit() {
    fresh_state() = TParamsEditState{};
}

void set_colour_chooser(TColourChooser chooser) {
    fresh_state().colour_chooser = std::move(chooser);
}

void set_file_chooser(TFileChooser chooser) {
    fresh_state().file_chooser = std::move(chooser);
}

// ---- The window --------------------------------------------------------------------

TParam_view::TParam_view(QWidget* parent) : QDialog(parent) {
    setObjectName("Param_view");
    setWindowTitle("Parameters");
    QFont window_font("Tahoma");
    window_font.setPixelSize(12);
    setFont(window_font);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 10, 12, 10);
    layout->setSpacing(6);
    TabControl1 = new QWidget(this);
    TabControl1->setObjectName("TabControl1");
    auto* tab_layout = new QVBoxLayout(TabControl1);
    tab_layout->setContentsMargins(0, 0, 0, 0);
    tab_layout->setSpacing(0);
    tab_bar = new QTabBar(TabControl1);
    tab_bar->setObjectName("TabControl1_tabs");
    tab_bar->setExpanding(false);
    tab_layout->addWidget(tab_bar);
    ScrollBox1 = new QScrollArea(TabControl1);
    ScrollBox1->setObjectName("ScrollBox1");
    ScrollBox1->setWidgetResizable(false);
    rows_area = new QWidget;
    rows_area->setObjectName("ScrollBox1_rows");
    ScrollBox1->setWidget(rows_area);
    tab_layout->addWidget(ScrollBox1, 1);
    layout->addWidget(TabControl1, 1);

    Save_status = new QLabel(this);
    Save_status->setObjectName("Save_status");
    Save_status->setWordWrap(true);
    Save_status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(Save_status);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto make_button = [this, buttons](const char* name) {
        auto* button = new QPushButton(name, this);
        button->setObjectName(name);
        button->setMinimumWidth(90);
        button->setAutoDefault(false);
        buttons->addWidget(button);
        return button;
    };
    Exit_Button = make_button("Exit_Button");
    Save_Button = make_button("Save_Button");
    Cancel_Button = make_button("Cancel_Button");
    layout->addLayout(buttons);
    // Room for every row's label, field, unit and help text side by side.
    resize(ROWS_WIDTH + 24 + 30, 600);
    setMinimumSize(480, 320);

    connect(tab_bar, &QTabBar::currentChanged, this, [this](int) { TabControl1Change(); });
    connect(Exit_Button, &QPushButton::clicked, this, [this] { Exit_ButtonClick(); });
    connect(Save_Button, &QPushButton::clicked, this, [this] { Save_ButtonClick(); });
    connect(Cancel_Button, &QPushButton::clicked, this, [this] { Cancel_ButtonClick(); });

    TParamsEditState& state = fresh_state();
    state.window = this;
    FormCreate();
}

TParam_view::~TParam_view() {
    TParamsEditState& state = fresh_state();
    if (state.window == this || state.window.isNull()) {
        state.form_list.clear();
        state.form_filled = false;
        state.tab_sections.clear();
    }
}

const std::vector<form_param_t>& TParam_view::rows() const {
    return fresh_state().form_list;
}

const std::vector<std::string>& TParam_view::tab_sections() const {
    return fresh_state().tab_sections;
}

void TParam_view::FormCreate() {
    TParamsEditState& state = fresh_state();
    get_sections(state.section_list, false);
    std::vector<param_t> table = param_snapshot();
    // The values in force: a change of a value that is taken up at start waits for a restart.
    state.start_list = table;
    state.Shadow_list = table;
    fill(table, static_cast<int32_t>(table.size()));
}

void TParam_view::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!event->spontaneous()) FormActivate();
}

void TParam_view::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    // A theme switch: the marks and swatches follow the new colours.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
        const size_t count = fresh_state().form_list.size();
        for (size_t i = 0; i < count; ++i)
            if (fresh_state().form_list[i].has_controls()) update_mark(i);
    }
}

void TParam_view::FormActivate() {
    TParamsEditState& state = fresh_state();
    SetAll(this);
    Save_status->clear();

    // Rows are rebuilt from the table at every opening: values changed by other
    // windows since the last opening are shown, and edits left with Cancel are gone.
    get_sections(state.section_list, false);
    std::vector<param_t> table = param_snapshot();
    state.Shadow_list = table;
    fill(table, static_cast<int32_t>(table.size()));

    if (!state.form_filled) {
        const QSignalBlocker blocker(tab_bar); // no selection change while the tabs are added
        state.tab_sections.clear();
        for (const std::string& section : state.section_list) {
            if (section.empty()) continue;
            const int tab = tab_bar->addTab(qtext(section_caption(section)));
            tab_bar->setTabToolTip(tab, qtext(section));
            state.tab_sections.push_back(section);
        }
        state.form_filled = true;
    }
    select_section(state.tab_sections.empty() ? std::string() : state.tab_sections.front());
}

void TParam_view::TabControl1Change() {
    int index = tab_bar->currentIndex();
    const std::vector<std::string>& sections = fresh_state().tab_sections;
    select_section(index >= 0 && static_cast<size_t>(index) < sections.size() ? sections[index]
                                                                              : std::string());
}

form_param_t TParam_view::View_Param_add(const std::string& name, const std::string& value,
                                         const std::string& pos_val, const std::string& units, int32_t top,
                                         int32_t left) {
    // The rows live in the scroll box's content widget, whose coordinates do not
    // move with the scroll position: `top` is therefore placed as it is.
    param_t entry;
    entry.Name = name;
    entry.value = value;
    entry.pos_val = pos_val;
    entry.units = units;
    const TRowRule rule = row_rule(entry);
    form_param_t row;
    row.kind = rule.kind;
    const int value_left = left + VALUE_OFFSET;
    switch (rule.kind) {
    case TRowKind::choice: {
        auto* box = new QComboBox(rows_area);
        const auto items = choice_items(pos_val);
        for (const std::string& item : items)
            box->addItem(qtext(item));
        box->setCurrentIndex(choice_index(items, value)); // -1: nothing selected, empty text
        box->setGeometry(value_left, top, VALUE_WIDTH, LINE_HEIGHT);
        box->setObjectName(qtext("cmb_" + name));
        row.cmb = box;
        row.cbox = true;
        break;
    }
    case TRowKind::check: {
        auto* box = new QCheckBox(rows_area);
        const auto items = choice_items(pos_val);
        box->setChecked(choice_index(items, value) == 0);
        box->setGeometry(value_left, top, VALUE_WIDTH, LINE_HEIGHT);
        box->setObjectName(qtext("chk_" + name));
        row.chk = box;
        break;
    }
    default: {
        auto* edit = new QLineEdit(rows_area);
        edit->setText(value_text(value));
        int width = VALUE_WIDTH;
        if (rule.kind == TRowKind::colour) width = COLOUR_WIDTH;
        if (rule.kind == TRowKind::file) width = FILE_WIDTH;
        edit->setGeometry(value_left, top, width, LINE_HEIGHT);
        edit->setObjectName(qtext("edt_" + name));
        row.edt = edit;
        if (rule.kind == TRowKind::colour) {
            auto* swatch = new QLabel(rows_area);
            swatch->setObjectName(qtext("swatch_" + name));
            swatch->setGeometry(value_left + COLOUR_WIDTH + 6, top + 2, SWATCH_WIDTH, LINE_HEIGHT - 4);
            swatch->setAlignment(Qt::AlignCenter);
            row.swatch = swatch;
        }
        if (rule.kind == TRowKind::colour || rule.kind == TRowKind::file) {
            auto* pick = new QPushButton(rows_area);
            pick->setObjectName(qtext("pick_" + name));
            pick->setAutoDefault(false);
            const bool colour = rule.kind == TRowKind::colour;
            const std::string text = caption(colour ? "Pick_colour" : "Pick_file");
            pick->setText(qtext(text.empty() ? (colour ? "Choose..." : "Browse...") : text));
            const int pick_left =
                colour ? value_left + COLOUR_WIDTH + 6 + SWATCH_WIDTH + 6 : value_left + FILE_WIDTH + 6;
            pick->setGeometry(pick_left, top, PICK_WIDTH, LINE_HEIGHT);
            row.pick = pick;
        }
        break;
    }
    }

    auto* name_label = new QLabel(qtext(param_label(name)), rows_area);
    name_label->setObjectName(qtext("lab_" + name));
    name_label->setGeometry(left, top, LABEL_WIDTH, LINE_HEIGHT);
    name_label->setToolTip(qtext(name));
    name_label->raise();
    row.lab = name_label;

    QFont small_font = font();
    small_font.setPixelSize(11);
    auto* internal_name = new QLabel(qtext(name), rows_area);
    internal_name->setObjectName(qtext("name_" + name));
    internal_name->setGeometry(left + 12, top + LINE_HEIGHT, LABEL_WIDTH - 12, SMALL_HEIGHT);
    QFont name_font = small_font;
    name_font.setPixelSize(10);
    internal_name->setFont(name_font);
    internal_name->setForegroundRole(QPalette::PlaceholderText); // quieter than the label
    row.name = internal_name;

    auto* help = new QLabel(rows_area);
    help->setObjectName(qtext("help_" + name));
    help->setGeometry(value_left, top + LINE_HEIGHT, HELP_WIDTH, SMALL_HEIGHT);
    help->setFont(small_font);
    row.help = help;

    if (rule.kind != TRowKind::file) {
        auto* unit_label = new QLabel(qtext(param_unit(name, units)), rows_area);
        unit_label->setObjectName(qtext("unt_" + name));
        unit_label->setGeometry(left + UNIT_OFFSET, top, UNIT_WIDTH, LINE_HEIGHT);
        row.unt = unit_label;
    }

    // Rows are created hidden; select_section shows those of the selected tab.
    for (QWidget* control : row_controls(row))
        control->hide();

    // The content grows to hold the lowest row, so the scroll box can reach it.
    int bottom = top + ROW_PITCH + ROW_FIRST_TOP;
    rows_area->resize(std::max(rows_area->width(), ROWS_WIDTH), std::max(rows_area->height(), bottom));
    return row;
}

void TParam_view::fill(const std::vector<param_t>& table, int32_t length) {
    TParamsEditState& state = fresh_state();
    size_t count = std::min(table.size(), static_cast<size_t>(std::max(length, 0)));
    std::vector<param_t> entries(table.begin(), table.begin() + static_cast<std::ptrdiff_t>(count));
    for (form_param_t& row : state.form_list)
        if (row.has_controls()) destroy_row(row);
    state.form_list.assign(count, form_param_t{});
    rows_area->resize(0, 0);

    std::vector<TRowPlace> places = plan_rows(entries, state.section_list);
    for (size_t i = 0; i < count; ++i) {
        if (!places[i].has_row) continue;
        const param_t& entry = entries[i];
        form_param_t row = View_Param_add(entry.Name, entry.value, entry.pos_val, entry.units, places[i].top,
                                          places[i].left);
        row.sec = places[i].section;
        state.form_list[i] = row;
        // Checked as typed; the signals are connected once the row shows its stored value.
        if (row.edt) connect(row.edt, &QLineEdit::textChanged, this, [this, i] { update_mark(i); });
        if (row.chk)
            connect(row.chk, &QCheckBox::toggled, this, [this, i] {
                fresh_state().form_list[i].touched = true;
                update_mark(i);
            });
        if (row.cmb)
            connect(row.cmb, &QComboBox::currentIndexChanged, this, [this, i] {
                fresh_state().form_list[i].touched = true;
                update_mark(i);
            });
        if (row.pick)
            connect(row.pick, &QPushButton::clicked, this, [this, i, colour = row.kind == TRowKind::colour] {
                colour ? pick_colour(i) : pick_file(i);
            });
        update_mark(i);
    }
}

std::string TParam_view::row_value(size_t index) const {
    const TParamsEditState& state = fresh_state();
    if (index >= state.form_list.size()) return {};
    const form_param_t& row = state.form_list[index];
    const param_t* opened = opened_entry(index);
    const std::string stored = opened ? opened->value : std::string();
    if (row.chk) {
        const auto items = choice_items(opened ? opened->pos_val : std::string());
        const int32_t shown = choice_index(items, stored);
        // Untouched: the allowed value as it is written, or, when the stored value is none of
        // them, its bytes.
        if (!row.touched || items.size() < 2) return shown >= 0 ? items[static_cast<size_t>(shown)] : stored;
        return row.chk->isChecked() ? items[0] : items[1];
    }
    if (row.cbox) {
        if (!row.cmb) return stored;
        // No item selected: the stored value matched none, and the user chose none.
        if (row.cmb->currentIndex() < 0) return stored;
        return stext(row.cmb->currentText());
    }
    if (row.edt) {
        // A field the user left as it was opened keeps the value's bytes exactly, also
        // bytes that are not UTF-8 (a Latin-1 path).
        if (opened && row.edt->text() == value_text(stored)) return stored;
        return stext(row.edt->text());
    }
    return stored;
}

void TParam_view::update_mark(size_t index) {
    TParamsEditState& state = fresh_state();
    if (index >= state.form_list.size()) return;
    const param_t* opened = opened_entry(index);
    if (!opened) return;
    const std::string value = row_value(index);
    form_param_t& row = state.form_list[index];
    row.problem = value_problem(*opened, value);
    const std::string note = row.problem.empty() ? value_note(*opened, value) : std::string();
    if (row.help) {
        QFont help_font = row.help->font();
        help_font.setBold(row.marked());
        row.help->setFont(help_font);
        if (row.marked()) {
            row.help->setText(QString::fromUtf8("\u2717 ") + qtext(row.problem));
            row.help->setToolTip(qtext(row.problem + ". " + accepted_forms(*opened)));
        } else if (!note.empty()) {
            row.help->setText(QString::fromUtf8("\u26a0 ") + qtext(note));
            row.help->setToolTip(qtext(param_help(opened->Name)));
        } else {
            row.help->setText(qtext(param_help(opened->Name)));
            row.help->setToolTip(qtext(accepted_forms(*opened)));
        }
    }
    // The field itself: tinted towards red on the palette's own base colour, so that the
    // mark follows the theme (the night theme's black base turns dark red).
    QWidget* field = row.edt   ? static_cast<QWidget*>(row.edt)
                     : row.cmb ? static_cast<QWidget*>(row.cmb)
                               : static_cast<QWidget*>(row.chk);
    if (field) {
        field->setProperty("marked", row.marked());
        QPalette palette = rows_area->palette();
        if (row.marked()) {
            const QColor base = palette.color(QPalette::Base);
            palette.setColor(QPalette::Base, QColor((base.red() * 6 + 255 * 4) / 10, base.green() * 6 / 10,
                                                    base.blue() * 6 / 10));
        }
        field->setPalette(palette);
        field->setToolTip(row.marked() ? qtext(row.problem) : QString());
    }
    if (row.swatch) show_swatch(index);
}

void TParam_view::show_swatch(size_t index) {
    const form_param_t& row = fresh_state().form_list[index];
    if (!row.swatch || !row.edt) return;
    uint8_t red = 0, green = 0, blue = 0;
    if (!read_colour_text(stext(row.edt->text()), red, green, blue)) {
        row.swatch->setPixmap(QPixmap());
        row.swatch->setText("?");
        return;
    }
    // A picture, which the night theme shows in red of the same brightness.
    QPixmap picture(row.swatch->size());
    picture.fill(QColor(red, green, blue));
    QPainter painter(&picture);
    painter.setPen(QColor(128, 128, 128));
    painter.drawRect(0, 0, picture.width() - 1, picture.height() - 1);
    painter.end();
    row.swatch->setText(QString());
    row.swatch->setPixmap(picture);
    theme::refresh_pictures(row.swatch);
}

void TParam_view::pick_colour(size_t index) {
    TParamsEditState& state = fresh_state();
    if (index >= state.form_list.size() || !state.form_list[index].edt) return;
    uint8_t red = 255, green = 0, blue = 0;
    read_colour_text(stext(state.form_list[index].edt->text()), red, green, blue);
    const QColor current(red, green, blue);
    std::optional<QColor> chosen;
    if (state.colour_chooser) {
        chosen = state.colour_chooser(current, this);
    } else if (theme::current() == theme::Theme::night) {
        // The colour dialog's spectrum would light the screen green and blue: at night the
        // colours are offered by name.
        QMenu menu(this);
        const std::pair<const char*, QColor> named[] = {
            {"Red", QColor(255, 0, 0)},      {"Orange", QColor(255, 128, 0)},
            {"Yellow", QColor(255, 255, 0)}, {"White", QColor(255, 255, 255)},
            {"Green", QColor(0, 255, 0)},    {"Blue", QColor(0, 0, 255)}};
        for (const auto& [colour_name, colour] : named)
            menu.addAction(colour_name)->setData(colour);
        const QWidget* button = state.form_list[index].pick;
        if (QAction* picked =
                menu.exec(button ? button->mapToGlobal(QPoint(0, button->height())) : QCursor::pos()))
            chosen = picked->data().value<QColor>();
    } else {
        const QColor picked =
            QColorDialog::getColor(current, this, qtext(param_label(state.Shadow_list[index].Name)));
        if (picked.isValid()) chosen = picked;
    }
    // The chooser may have closed the editor's rows (it runs its own event loop).
    if (!chosen || !chosen->isValid() || index >= fresh_state().form_list.size()) return;
    form_param_t& row = fresh_state().form_list[index];
    if (!row.edt) return;
    row.edt->setText(
        qtext(colour_text(static_cast<uint8_t>(chosen->red()), static_cast<uint8_t>(chosen->green()),
                          static_cast<uint8_t>(chosen->blue()))));
}

void TParam_view::pick_file(size_t index) {
    TParamsEditState& state = fresh_state();
    if (index >= state.form_list.size() || !state.form_list[index].edt) return;
    const QString current = state.form_list[index].edt->text();
    std::optional<QString> chosen;
    if (state.file_chooser) {
        chosen = state.file_chooser(current, this);
    } else {
        const QString folder = current.isEmpty() ? QString() : QFileInfo(current).absolutePath();
        const QString picked =
            QFileDialog::getOpenFileName(this, qtext(param_label(state.Shadow_list[index].Name)), folder,
                                         "Sounds (*.wav *.WAV);;All files (*)");
        if (!picked.isEmpty()) chosen = picked;
    }
    if (!chosen || chosen->isEmpty() || index >= fresh_state().form_list.size()) return;
    form_param_t& row = fresh_state().form_list[index];
    if (row.edt) row.edt->setText(*chosen);
}

void TParam_view::select_section(const std::string& /*section*/) {
    TParamsEditState& state = fresh_state();
    int index = tab_bar->currentIndex();
    std::string selected;
    bool any_selected = index >= 0 && static_cast<size_t>(index) < state.tab_sections.size();
    if (any_selected) selected = state.tab_sections[index];
    for (form_param_t& row : state.form_list) {
        if (!row.has_controls()) continue;
        const bool shown = any_selected && row.sec == selected;
        for (QWidget* control : row_controls(row))
            control->setVisible(shown);
    }
}

bool TParam_view::commit_changes() {
    TParamsEditState& state = fresh_state();
    std::vector<std::string> texts(state.form_list.size());
    for (size_t i = 0; i < state.form_list.size(); ++i) {
        if (!state.form_list[i].has_controls()) continue;
        texts[i] = row_value(i);
        const param_t* opened = opened_entry(i);
        // A changed value the row does not accept is refused before anything is committed.
        // A stored value left untouched is kept as it is, readable or not.
        if (!opened || texts[i] == opened->value) continue;
        const std::string problem = value_problem(*opened, texts[i]);
        if (problem.empty()) continue;
        show_row(i);
        // Built piece by piece: g++ 12's optimiser warns falsely (-Wrestrict) on one long sum.
        std::string message = "\"";
        message += param_label(opened->Name);
        message += "\" (";
        message += opened->Name;
        message += "): ";
        message += problem;
        message += ", so nothing was taken. ";
        message += accepted_forms(*opened);
        Save_status->setText(qtext(message));
        platform::message_box(message, "Parameters");
        return false;
    }
    for (size_t i = 0; i < state.form_list.size(); ++i) {
        if (!state.form_list[i].has_controls()) continue;
        // Every row is written, also one left as it was opened: a value shown in its
        // allowed spelling ("yes" shown as "Yes") is stored as shown. The rows were built
        // from the table at this opening, so nothing another window stored before it is
        // written over. The store marks the entry modified when the text differs from its value.
        set_param_value_at(static_cast<int32_t>(i), texts[i]);
    }
    return true;
}

void TParam_view::show_row(size_t index) {
    TParamsEditState& state = fresh_state();
    if (index >= state.form_list.size()) return;
    const form_param_t& row = state.form_list[index];
    for (size_t t = 0; t < state.tab_sections.size(); ++t)
        if (state.tab_sections[t] == row.sec) tab_bar->setCurrentIndex(static_cast<int>(t));
    select_section(row.sec);
    QWidget* field = row.edt   ? static_cast<QWidget*>(row.edt)
                     : row.cmb ? static_cast<QWidget*>(row.cmb)
                               : static_cast<QWidget*>(row.chk);
    if (field) {
        ScrollBox1->ensureWidgetVisible(field);
        field->setFocus();
    }
}

namespace {
// The names of the entries whose value now differs from the value in force at start.
std::vector<std::string> changed_since_start() {
    const TParamsEditState& state = fresh_state();
    const std::vector<param_t> now = param_snapshot();
    std::vector<std::string> names;
    for (size_t i = 0; i < now.size() && i < state.start_list.size(); ++i)
        if (now[i].value != state.start_list[i].value) names.push_back(now[i].Name);
    return names;
}
} // namespace

void TParam_view::Exit_ButtonClick() {
    const std::vector<param_t> before = param_snapshot();
    if (!commit_changes()) return;
    // A change made now that is taken up only at start is worth a word before the window closes.
    std::vector<std::string> changed_now;
    const std::vector<param_t> after = param_snapshot();
    for (size_t i = 0; i < after.size() && i < before.size(); ++i)
        if (after[i].value != before[i].value) changed_now.push_back(after[i].Name);
    const std::vector<std::string> restart = restart_rows(after, changed_now);
    if (!restart.empty()) {
        std::string list;
        for (const std::string& row : restart)
            list += (list.empty() ? "" : ", ") + row;
        platform::message_box("Restart the program for " +
                                  std::string(restart.size() == 1 ? "this change" : "these changes") +
                                  " to take effect: " + list + ".",
                              "Parameters");
    }
    accept();
}

void TParam_view::Save_ButtonClick() {
    if (!commit_changes()) return;
    try {
        save_all_sections();
    } catch (const std::exception& error) {
        // The table keeps the committed values; the user learns why the file was not written.
        const std::string message = std::string("The parameters could not be saved: ") + error.what();
        Save_status->setText(qtext(message));
        platform::message_box(message, "Parameters");
        return;
    }
    Save_status->setText(
        qtext(save_report(config_file_path(), restart_rows(param_snapshot(), changed_since_start()))));
}

void TParam_view::Cancel_ButtonClick() {
    reject();
}
