#include "settings/params_edit.h"
#include "settings/params_edit_parts.h"

#include "platform/platform.h"
#include "ui/language.h"

#include <QEvent>
#include <QHBoxLayout>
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

using namespace params_edit_parts;

namespace {

TParamsEditState& fresh_state() {
    static TParamsEditState state;
    return state;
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

} // namespace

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
