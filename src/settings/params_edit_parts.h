#pragma once
// What the parameter editor's window and its rows share: the rows' layout and the texts
// between the table's bytes and Qt's strings. Internal to the editor.

#include "settings/params_edit.h"
#include "ui/language.h"

#include <QByteArray>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <string>
#include <vector>

namespace params_edit_parts {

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

inline const char* const WINDOW_KEY = "Param_view";

inline QString qtext(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A stored value as the user reads it: UTF-8, or one character per byte (Latin-1) when the
// bytes are not UTF-8, as older files and other programs may have written them.
inline QString value_text(const std::string& value) {
    const QByteArray bytes(value.data(), static_cast<qsizetype>(value.size()));
    if (QString::fromUtf8(bytes).toUtf8() == bytes) return QString::fromUtf8(bytes);
    return QString::fromLatin1(bytes);
}

inline std::string stext(const QString& text) {
    return text.toUtf8().toStdString();
}

inline std::vector<QWidget*> row_controls(const form_param_t& row) {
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
inline const param_t* opened_entry(size_t index) {
    const TParamsEditState& state = params_edit_state();
    return index < state.Shadow_list.size() ? &state.Shadow_list[index] : nullptr;
}

// The caption of a key of this window, "" when neither the language file nor the built-in
// English texts have it.
inline std::string caption(const std::string& key) {
    return GetCaption(WINDOW_KEY, key, "");
}

} // namespace params_edit_parts
