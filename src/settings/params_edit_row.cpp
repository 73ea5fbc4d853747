// One row of the parameter editor: its controls, the value they hold, the mark of a value
// that does not fit, the colour swatch, and the colour and file choosers.
#include "settings/params_edit_parts.h"

#include "ui/theme.h"

#include <QAction>
#include <QColorDialog>
#include <QCursor>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QPainter>
#include <QPixmap>

#include <algorithm>

using namespace params_edit_parts;

namespace {

// The row's value field for its kind: a choice box, a check box, or an edit box (with a
// swatch and a picker for a colour, a chooser button for a file).
void add_value_controls(QWidget* area, form_param_t& row, const std::string& name, const std::string& value,
                        const std::string& pos_val, int32_t top, int32_t value_left) {
    switch (row.kind) {
    case TRowKind::choice: {
        auto* box = new QComboBox(area);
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
        auto* box = new QCheckBox(area);
        const auto items = choice_items(pos_val);
        box->setChecked(choice_index(items, value) == 0);
        box->setGeometry(value_left, top, VALUE_WIDTH, LINE_HEIGHT);
        box->setObjectName(qtext("chk_" + name));
        row.chk = box;
        break;
    }
    default: {
        auto* edit = new QLineEdit(area);
        edit->setText(value_text(value));
        int width = VALUE_WIDTH;
        if (row.kind == TRowKind::colour) width = COLOUR_WIDTH;
        if (row.kind == TRowKind::file) width = FILE_WIDTH;
        edit->setGeometry(value_left, top, width, LINE_HEIGHT);
        edit->setObjectName(qtext("edt_" + name));
        row.edt = edit;
        if (row.kind == TRowKind::colour) {
            auto* swatch = new QLabel(area);
            swatch->setObjectName(qtext("swatch_" + name));
            swatch->setGeometry(value_left + COLOUR_WIDTH + 6, top + 2, SWATCH_WIDTH, LINE_HEIGHT - 4);
            swatch->setAlignment(Qt::AlignCenter);
            row.swatch = swatch;
        }
        if (row.kind == TRowKind::colour || row.kind == TRowKind::file) {
            auto* pick = new QPushButton(area);
            pick->setObjectName(qtext("pick_" + name));
            pick->setAutoDefault(false);
            const bool colour = row.kind == TRowKind::colour;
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
}

// The row's texts: the label, the internal name and the help text below, and the unit
// (file rows have none).
void add_texts(QWidget* area, const QFont& window_font, form_param_t& row, const std::string& name,
               const std::string& units, int32_t top, int32_t left) {
    auto* name_label = new QLabel(qtext(param_label(name)), area);
    name_label->setObjectName(qtext("lab_" + name));
    name_label->setGeometry(left, top, LABEL_WIDTH, LINE_HEIGHT);
    name_label->setToolTip(qtext(name));
    name_label->raise();
    row.lab = name_label;

    QFont small_font = window_font;
    small_font.setPixelSize(11);
    auto* internal_name = new QLabel(qtext(name), area);
    internal_name->setObjectName(qtext("name_" + name));
    internal_name->setGeometry(left + 12, top + LINE_HEIGHT, LABEL_WIDTH - 12, SMALL_HEIGHT);
    QFont name_font = small_font;
    name_font.setPixelSize(10);
    internal_name->setFont(name_font);
    internal_name->setForegroundRole(QPalette::PlaceholderText); // quieter than the label
    row.name = internal_name;

    auto* help = new QLabel(area);
    help->setObjectName(qtext("help_" + name));
    help->setGeometry(left + VALUE_OFFSET, top + LINE_HEIGHT, HELP_WIDTH, SMALL_HEIGHT);
    help->setFont(small_font);
    row.help = help;

    if (row.kind != TRowKind::file) {
        auto* unit_label = new QLabel(qtext(param_unit(name, units)), area);
        unit_label->setObjectName(qtext("unt_" + name));
        unit_label->setGeometry(left + UNIT_OFFSET, top, UNIT_WIDTH, LINE_HEIGHT);
        row.unt = unit_label;
    }
}

} // namespace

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
    form_param_t row;
    row.kind = row_rule(entry).kind;
    add_value_controls(rows_area, row, name, value, pos_val, top, left + VALUE_OFFSET);
    add_texts(rows_area, font(), row, name, units, top, left);

    // Rows are created hidden; select_section shows those of the selected tab.
    for (QWidget* control : row_controls(row))
        control->hide();

    // The content grows to hold the lowest row, so the scroll box can reach it.
    int bottom = top + ROW_PITCH + ROW_FIRST_TOP;
    rows_area->resize(std::max(rows_area->width(), ROWS_WIDTH), std::max(rows_area->height(), bottom));
    return row;
}

std::string TParam_view::row_value(size_t index) const {
    const TParamsEditState& state = params_edit_state();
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
    TParamsEditState& state = params_edit_state();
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
    const form_param_t& row = params_edit_state().form_list[index];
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
    TParamsEditState& state = params_edit_state();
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
    if (!chosen || !chosen->isValid() || index >= params_edit_state().form_list.size()) return;
    form_param_t& row = params_edit_state().form_list[index];
    if (!row.edt) return;
    row.edt->setText(
        qtext(colour_text(static_cast<uint8_t>(chosen->red()), static_cast<uint8_t>(chosen->green()),
                          static_cast<uint8_t>(chosen->blue()))));
}

void TParam_view::pick_file(size_t index) {
    TParamsEditState& state = params_edit_state();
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
    if (!chosen || chosen->isEmpty() || index >= params_edit_state().form_list.size()) return;
    form_param_t& row = params_edit_state().form_list[index];
    if (row.edt) row.edt->setText(*chosen);
}
