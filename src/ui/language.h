#pragma once
// Captions from the language file "nebrulo.lng": every text the user reads can be
// replaced without rebuilding. The file is read once at start-up into a list of
// entries; windows are translated from that list whenever they ask.
//
// File format, line by line (UTF-8; a line that is not valid UTF-8 is read as Latin-1):
//   empty line          skipped
//   [Window_key]        the window key for the lines that follow
//   %tag                the type tag for the lines that follow (kept, never looked at)
//   Object_key=Caption  one entry; nothing is trimmed, the first "=" splits
// Keys are compared without regard to case; the last matching entry wins.
//
// The first half of this header is plain C++ (no Qt). The second half translates
// Qt widgets: a control's object name is its object key, and the object name of
// the window it belongs to is the window key. Only a window's own controls are
// translated (for a QMainWindow: the direct children of its central widget).

#include <cstddef>
#include <string>
#include <vector>

// One entry of the language file.
struct TObject_r {
    std::string Name;    // object key, upper case
    std::string Caption; // replacement text as written (UTF-8), at most 512 characters
    std::string Form;    // window key of the section it stands in, upper case
    std::string typ;     // type tag in force when it was read, upper case
};
using TObject_list = std::vector<TObject_r>;

// Length of the UTF-8 sequence starting at byte i of s (1 for an ASCII byte), or 0 when it
// is not a well-formed one (a stray byte, a cut or overlong sequence, a surrogate).
std::size_t utf8_sequence(const std::string& s, std::size_t i);

namespace language {
// object_list := read_language(extend_path(file_name)); a bare name lies in the
// program's folder. Called once at start-up with "nebrulo.lng". When the file is
// missing, cannot be read or is no text (UTF-16, binary data), the user is told so once
// (platform::message_box) and the built-in English texts are used. Also hands the
// planet computation its names in the user's language (window key and object key
// "planets"), fixed at this moment.
void init(const std::string& file_name);
// Replaces the loaded list (tests, and callers that read the file themselves).
void set_object_list(TObject_list list);
const TObject_list& object_list();
// Empties the module state (tests).
void reset();
} // namespace language

// The built-in English text of a key (the shipped file's text), "" for an unknown key.
std::string built_in_caption(const std::string& window_key, const std::string& object_key);

// Parses the file at `path`; the empty list when it cannot be read (missing, a folder,
// an I/O error). Never throws: binary bytes, huge lines and lines without "=" make
// entries that never match or are skipped.
TObject_list read_language(const std::string& path);
// The same for file contents already in memory (fuzzing, tests).
TObject_list parse_language(const std::string& bytes);

// Caption of the last entry with this window key and object key (both without
// regard to case), else `default_text`; an empty default stands for "no design text",
// and then the built-in English text of the key is used (empty for an unknown key).
std::string GetCaption(const std::string& window_key, const std::string& object_key,
                       const std::string& default_text);
// text := GetCaption(window_key, object_key, text).
void SetString(const std::string& window_key, const std::string& object_key, std::string& text);

// Splits `text` at ";" into the slots, filling them in order from slot 0. After
// each ";" the rest of the text is cut to at most 255 characters; the last piece
// goes into a slot only when it is not empty. Slots that receive nothing keep their
// content; pieces beyond the last slot are dropped.
void splitStr(std::vector<std::string>& slots, const std::string& text);
// The number of slots that splitStr would fill for `text` (pieces beyond the slots included).
std::size_t split_piece_count(const std::string& text);
// The lines a memo shows for an entry text when it held `line_count` lines before:
// line_count slots filled by splitStr; an entry with more pieces than lines gets one
// line per piece, so nothing of the text is lost.
std::vector<std::string> memo_lines(const std::string& text, std::size_t line_count);

// ---- Qt widgets ------------------------------------------------------------------
class QWidget;
class QLabel;
class QPushButton;
class QCheckBox;
class QPlainTextEdit;
class QMenuBar;
class QAction;

// Translates the window's own controls (labels, static texts, buttons, check boxes:
// their captions; memos: the memo form) and its menu bar. Edit boxes, images,
// shapes, bevels, list boxes, tab controls and scroll areas are left alone, as are
// controls inside other controls. Applying the same file twice gives the same result.
void SetAll(QWidget* window);
// Translates the menu bar's top-level items and their direct sub-items. A top-level
// item's object key is its action's object name, or its QMenu's when that is empty.
void SetMenu(QMenuBar* menu);
// caption := GetCaption(window key, own name, current caption).
void SetCaption(QLabel* label); // labels and static texts
void SetCaption(QPushButton* button);
void SetCaption(QCheckBox* box);
void SetCaption(QAction* item); // window key: the window that owns the menu
// Memo form: n := the memo's line count; its lines := memo_lines(GetCaption(window
// key, own name, ""), n). Without an entry the memo shows n empty lines.
void SetCaption(QPlainTextEdit* memo);
// The window key of a control: the object name of the window it belongs to.
std::string window_key_of(const QWidget* control);
