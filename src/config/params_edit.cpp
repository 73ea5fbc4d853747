#include "config/params_edit.h"

#include "platform/platform.h"
#include "ui/language.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QTabBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cctype>

namespace {

constexpr int32_t ROW_FIRST_TOP = 10; // pixels
constexpr int32_t ROW_SPACING = 20;   // pixels between the rows of one section
constexpr int32_t ROW_LEFT = 10;      // pixels
constexpr int32_t VALUE_OFFSET = 100; // value field, pixels right of the name
constexpr int32_t VALUE_WIDTH = 121;  // pixels
constexpr int32_t UNIT_OFFSET = 231;  // unit text, pixels right of the name
constexpr int32_t ROW_HEIGHT = 20;    // pixels
constexpr int32_t NAME_WIDTH = 98;    // pixels, up to the value field
constexpr int32_t UNIT_WIDTH = 70;    // pixels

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

void destroy_row(form_param_t& row) {
    delete row.lab.data();
    delete row.edt.data();
    delete row.cmb.data();
    delete row.unt.data();
    row = form_param_t{};
}

} // namespace

// ---- Plain logic ----------------------------------------------------------------

std::vector<TRowPlace> plan_rows(const std::vector<param_t>& table, const section_list_t& sections) {
    std::vector<TRowPlace> places(table.size());
    std::vector<int32_t> counters(sections.size(), 0);
    for (size_t i = 0; i < table.size(); ++i) {
        const std::string& section = table[i].section;
        if (section.empty()) continue; // an unnamed section has no tab
        auto found = std::find(sections.begin(), sections.end(), section);
        if (found == sections.end()) continue; // hidden section
        auto slot = static_cast<size_t>(found - sections.begin());
        places[i].has_row = true;
        places[i].section = section;
        places[i].top = ROW_FIRST_TOP + ROW_SPACING * counters[slot];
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

void save_all_sections() {
    section_list_t all_sections;
    get_sections(all_sections, true);
    save_sections(all_sections);
}

std::string location_refusal(const std::string& name, const std::string& text) {
    if (!is_location_name(name)) return {};
    double arcseconds = 0;
    if (read_location_text(name, text, arcseconds)) return {};
    return "\"" + text + "\" is not a " + (equal_ignoring_case(name, "Lat") ? "latitude" : "longitude") +
           " that can be read; \"" + name + "\" keeps its value. " + location_forms_hint();
}

// ---- Module state ----------------------------------------------------------------

TParamsEditState& params_edit_state() {
    return fresh_state();
}

void reset_params_edit() {
    fresh_state() = TParamsEditState{};
}

// ---- The window --------------------------------------------------------------------

TParam_view::TParam_view(QWidget* parent) : QDialog(parent) {
    setObjectName("Param_view");
    setWindowTitle("Parameters");
    setFixedSize(401, 299); // client area, pixels
    QFont window_font("Tahoma");
    window_font.setPixelSize(11);
    setFont(window_font);

    TabControl1 = new QWidget(this);
    TabControl1->setObjectName("TabControl1");
    TabControl1->setGeometry(32, 8, 329, 217);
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

    auto make_button = [this](const char* name, int left) {
        auto* button = new QPushButton(name, this);
        button->setObjectName(name);
        button->setGeometry(left, 240, 75, 25);
        button->setAutoDefault(false);
        return button;
    };
    Exit_Button = make_button("Exit_Button", 48);
    Save_Button = make_button("Save_Button", 152);
    Cancel_Button = make_button("Cancel_Button", 256);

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
    fill(table, static_cast<int32_t>(table.size()));
}

void TParam_view::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!event->spontaneous()) FormActivate();
}

void TParam_view::FormActivate() {
    TParamsEditState& state = fresh_state();
    SetAll(this);

    // Rows are rebuilt from the table at every opening: values changed by other
    // windows since the last opening are shown, and edits left with Cancel are gone.
    get_sections(state.section_list, false);
    std::vector<param_t> table = param_snapshot();
    fill(table, static_cast<int32_t>(table.size()));

    if (!state.form_filled) {
        const QSignalBlocker blocker(tab_bar); // no selection change while the tabs are added
        state.tab_sections.clear();
        for (const std::string& section : state.section_list) {
            if (section.empty()) continue;
            tab_bar->addTab(qtext(section));
            state.tab_sections.push_back(section);
        }
        state.form_filled = true;
    }
    select_section(state.tab_sections.empty() ? std::string() : state.tab_sections.front());
    state.Shadow_list = std::move(table);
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
    form_param_t row;
    if (!pos_val.empty()) {
        auto* box = new QComboBox(rows_area);
        const auto items = choice_items(pos_val);
        for (const std::string& item : items)
            box->addItem(qtext(item));
        box->setCurrentIndex(choice_index(items, value)); // -1: nothing selected, empty text
        box->setGeometry(left + VALUE_OFFSET, top, VALUE_WIDTH, ROW_HEIGHT);
        box->setObjectName(qtext("cmb_" + name));
        row.cmb = box;
        row.cbox = true;
    } else {
        auto* edit = new QLineEdit(rows_area);
        edit->setText(value_text(value));
        edit->setGeometry(left + VALUE_OFFSET, top, VALUE_WIDTH, ROW_HEIGHT);
        edit->setObjectName(qtext("edt_" + name));
        row.edt = edit;
        row.cbox = false;
    }
    auto* name_label = new QLabel(qtext(name), rows_area);
    name_label->setObjectName(qtext("lab_" + name));
    name_label->setGeometry(left, top, NAME_WIDTH, ROW_HEIGHT);
    name_label->raise();
    row.lab = name_label;
    auto* unit_label = new QLabel(qtext(units), rows_area);
    unit_label->setObjectName(qtext("unt_" + name));
    unit_label->setGeometry(left + UNIT_OFFSET, top, UNIT_WIDTH, ROW_HEIGHT);
    row.unt = unit_label;

    // Rows are created hidden; select_section shows those of the selected tab.
    for (QWidget* control : {static_cast<QWidget*>(row.lab), static_cast<QWidget*>(row.edt),
                             static_cast<QWidget*>(row.cmb), static_cast<QWidget*>(row.unt)})
        if (control) control->hide();

    // The content grows to hold the lowest row, so the scroll box can reach it.
    int bottom = top + ROW_HEIGHT + ROW_FIRST_TOP;
    int right = left + UNIT_OFFSET + UNIT_WIDTH;
    rows_area->resize(std::max(rows_area->width(), right), std::max(rows_area->height(), bottom));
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
    }
}

void TParam_view::select_section(const std::string& /*section*/) {
    TParamsEditState& state = fresh_state();
    int index = tab_bar->currentIndex();
    std::string selected;
    bool any_selected = index >= 0 && static_cast<size_t>(index) < state.tab_sections.size();
    if (any_selected) selected = state.tab_sections[index];
    for (form_param_t& row : state.form_list) {
        if (!row.has_controls()) continue;
        bool shown = any_selected && row.sec == selected;
        if (row.lab) row.lab->setVisible(shown);
        if (row.unt) row.unt->setVisible(shown);
        if (row.edt) row.edt->setVisible(shown && !row.cbox);
        if (row.cmb) row.cmb->setVisible(shown && row.cbox);
    }
}

bool TParam_view::commit_changes() {
    TParamsEditState& state = fresh_state();
    std::vector<std::string> texts(state.form_list.size());
    for (size_t i = 0; i < state.form_list.size(); ++i) {
        const form_param_t& row = state.form_list[i];
        if (!row.has_controls()) continue;
        const param_t* opened = i < state.Shadow_list.size() ? &state.Shadow_list[i] : nullptr;
        std::string& text = texts[i];
        if (row.cbox) {
            if (row.cmb) text = stext(row.cmb->currentText());
        } else if (row.edt) {
            // A field the user left as it was opened keeps the value's bytes exactly, also
            // bytes that are not UTF-8 (a Latin-1 path).
            if (opened && row.edt->text() == value_text(opened->value))
                text = opened->value;
            else
                text = stext(row.edt->text());
            // A location that cannot be read is refused before anything is committed.
            const std::string refusal =
                opened && text != opened->value ? location_refusal(opened->Name, text) : std::string();
            if (!refusal.empty()) {
                show_row(i);
                platform::message_box(refusal, "Parameters");
                return false;
            }
        }
    }
    for (size_t i = 0; i < state.form_list.size(); ++i) {
        if (!state.form_list[i].has_controls()) continue;
        // Every row is written, also one left as it was opened: a value shown in its
        // allowed spelling ("yes" shown as "Yes") or as an empty choice (no allowed value
        // matched) is stored as shown. The rows were built from the table at this
        // opening, so nothing another window stored before it is written over. The store
        // marks the entry modified when the text differs from its value.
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
    if (row.edt) row.edt->setFocus();
}

void TParam_view::Exit_ButtonClick() {
    if (commit_changes()) accept();
}

void TParam_view::Save_ButtonClick() {
    if (!commit_changes()) return;
    try {
        save_all_sections();
    } catch (const std::exception& error) {
        // The table keeps the committed values; the user learns why the file was not written.
        platform::message_box(std::string("The parameters could not be saved: ") + error.what(),
                              "Parameters");
    }
}

void TParam_view::Cancel_ButtonClick() {
    reject();
}
