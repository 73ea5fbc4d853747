#include "settings/params_edit.h"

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

std::string stext(const QString& text) {
    return text.toUtf8().toStdString();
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

// The caption of a key of this window, "" when neither the language file nor the built-in
// English texts have it.
std::string caption(const std::string& key) {
    return GetCaption(WINDOW_KEY, key, "");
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
    std::string stored = opened ? opened->value : std::string();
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
