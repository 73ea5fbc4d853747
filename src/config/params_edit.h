#pragma once
// The parameter editor window "Param_view": one tab per visible section of the
// parameter table, one row per parameter. A row shows what the parameter means (a
// label and a one-line help text from the language file, window key "Param_view";
// the internal name stays visible in small print below the label), the value in a
// field that fits its kind (an edit box, a choice box, a check box for Yes/No and
// On/Off, an edit box with a colour picker or a file chooser) and its unit.
//
// Values are checked as they are typed: an angle ("Lat", "Long"), a number in its
// range, a port, an address list, a colour. A value that does not fit is marked in
// its row (a cross and what is wrong in place of the help text) and cannot be
// committed: Exit and Save refuse with a message naming the row and the accepted
// forms. A stored value that cannot be read is shown marked as well; left untouched,
// it keeps its bytes. Exit commits the rows into the table, Save commits and writes
// every section to the configuration file in one save (one rotation of the backups)
// and says in the window that it saved and which changes wait for a restart; Cancel
// closes without committing.
//
// The rows are rebuilt from the table each time the window opens, so values that
// other windows changed in the meantime are shown, and what was typed before a
// Cancel is gone. Rows the user did not touch keep their bytes.
//
// The window takes its colours from the application's palette and style, so that the
// night theme reaches it; the colour swatches are pictures, which the theme turns red.
//
// How the program entry and the main window use it (user-interface thread):
//   - The entry creates the editor hidden, once the parameter table is loaded
//     (its construction builds rows from the table and notes the values in force), after
//     the setup wizard:
//       auto* Param_view = new TParam_view(main_window); // lives until the process ends
//   - The main window's "Parameters" menu entry shows it modally:
//       if (Param_view->exec() != QDialog::Rejected) /* Exit: refresh what it shows */;
//     exec() returns QDialog::Accepted after Exit and QDialog::Rejected after Cancel or
//     when the window is closed otherwise (nothing committed). Save keeps it open.
//   - Each showing translates its buttons (window key "Param_view") and rebuilds the rows.
//
// The first half of this header is plain C++ (no Qt): the layout of the rows, what each
// row means and accepts, and the saving of all sections. The second half is the Qt window.

#include "config/params.h"

#include <QCheckBox>
#include <QColor>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// ---- Plain logic ----------------------------------------------------------------

// Where one table entry's row stands inside the scroll box: rows of a section are
// ROW_PITCH pixels apart starting at top 8, every row at left 10.
struct TRowPlace {
    bool has_row = false; // false for entries of hidden (or unnamed) sections
    std::string section;  // the entry's section
    int32_t top = 0;      // pixels, in scroll-box content coordinates
    int32_t left = 0;     // pixels
};
inline constexpr int32_t ROW_PITCH = 46; // pixels from one row to the next: two lines and a gap
// One place per table entry, same index as the table. `sections` lists the visible
// sections (get_sections with hidden false); an entry whose section is not in it
// (exact comparison) gets no row.
// Parameters of a visible section that nothing in the program reads (kept from older
// versions) get no row either: they stay in the file as they are.
std::vector<TRowPlace> plan_rows(const std::vector<param_t>& table, const section_list_t& sections);
// False for those parameters ("Window_State", "Warn_Time", "Bluetooth_Enable", "TCP_MaxConn").
bool parameter_acted_on(const std::string& name);

// The items of a choice box: the allowed values split at ";", in order.
std::vector<std::string> choice_items(const std::string& pos_val);
// Index of the first item equal to the value without regard to letter case (ASCII),
// or -1 when none matches.
int32_t choice_index(const std::vector<std::string>& items, const std::string& value);

// How a row shows and checks its value.
enum class TRowKind {
    text,      // free text (a name)
    angle,     // "Lat", "Long": read_location_text and its forms
    integer,   // a whole number within [low, high] (read as Get_iparam reads it)
    decimal,   // a number within [low, high] ("." as decimal separator)
    port,      // a TCP port, 0 to 65535
    choice,    // one of the allowed values
    check,     // two allowed values, Yes;No or On;Off: a check box (checked: the first)
    colour,    // "$00BBGGRR", with a colour picker
    file,      // a path, with a file chooser
    addresses, // IPv4 and IPv6 addresses separated by commas, semicolons or blanks
};
struct TRowRule {
    TRowKind kind = TRowKind::text;
    double low = 0;             // integer and decimal: smallest accepted value, in the row's unit
    double high = 0;            // largest accepted value
    bool needs_restart = false; // a change takes effect at the next start of the program
};
// The rule of a table entry: by its name where the name is known, else from its allowed
// values (two of Yes/No or On/Off: check; others: choice) and unit ("color", "path").
TRowRule row_rule(const param_t& entry);

// What is wrong with `text` as the value of `entry`, one short sentence; empty when the
// text is accepted. Never throws.
std::string value_problem(const param_t& entry, const std::string& text);
// The sentence naming the forms `entry` accepts (for the refusal message).
std::string accepted_forms(const param_t& entry);
// A note on an accepted value that will not do what the user may expect (a sound file
// that is not there); empty when there is nothing to say. It never refuses a value.
std::string value_note(const param_t& entry, const std::string& text);

// The texts of a row, from the language file (window key "Param_view"), else the
// built-in English text: label "L_<name>" (else the internal name), help "H_<name>"
// (else empty), unit "U_<name>" (else the table's unit, except the unit words that the
// field itself shows: "#", "color", "path", "name", "IP addr").
std::string param_label(const std::string& name);
std::string param_help(const std::string& name);
std::string param_unit(const std::string& name, const std::string& table_unit);
// The caption of a section's tab: "Tab_<section>", else the section's name.
std::string section_caption(const std::string& section);

// Colour texts "$00BBGGRR" (blue, green, red bytes; red in the lowest byte). Reads what
// the integer parameters accept (parse_integer) within 0 to $00FFFFFF.
bool read_colour_text(const std::string& text, uint8_t& red, uint8_t& green, uint8_t& blue);
std::string colour_text(uint8_t red, uint8_t green, uint8_t blue); // "$00BBGGRR", upper case

// The entries among `names` whose rule needs a restart, as "Label (Name)", in order.
std::vector<std::string> restart_rows(const std::vector<param_t>& table,
                                      const std::vector<std::string>& names);
// What Save tells: that it saved into `file`, then the restart rows, if any.
std::string save_report(const std::string& file, const std::vector<std::string>& restart);

// Writes every section of the table (hidden ones included) in place in the
// configuration file, in the order of their first parameter, as one save: one write,
// one rotation of the backups (".old" is the file from before). Throws EInOutError
// when the file cannot be written.
void save_all_sections();
// The message refusing `text` for the parameter `name` when it is a location ("Lat",
// "Long") that cannot be read; empty when the text is acceptable or another parameter.
std::string location_refusal(const std::string& name, const std::string& text);

// ---- The window --------------------------------------------------------------------
class QEvent;
class QScrollArea;
class QShowEvent;
class QTabBar;
class QWidget;

// One editor row.
struct form_param_t {
    QPointer<QLabel> lab;       // the parameter's label
    QPointer<QLineEdit> edt;    // value field of a text, number, angle, colour or file row
    QPointer<QComboBox> cmb;    // value field of a choice row
    QPointer<QLabel> unt;       // the parameter's unit text
    std::string sec;            // the parameter's section
    bool cbox = false;          // true when the row uses cmb
    QPointer<QCheckBox> chk;    // value field of a Yes/No or On/Off row
    QPointer<QLabel> name;      // the internal name, small, below the label
    QPointer<QLabel> help;      // the help text, or what is wrong with the value
    QPointer<QLabel> swatch;    // colour rows: the colour shown
    QPointer<QPushButton> pick; // colour and file rows: opens the picker or the chooser
    TRowKind kind = TRowKind::text;
    bool touched = false; // check and choice rows: the user changed the selection
    std::string problem;  // what is wrong with the value shown, empty when it is accepted
    bool has_controls() const { return lab || edt || cmb || unt || chk || name || help || swatch || pick; }
    bool marked() const { return !problem.empty(); }
};

// The colour picker and the file chooser, replaceable so that tests need no modal
// dialog. Nothing (std::nullopt) when the user cancels.
using TColourChooser = std::function<std::optional<QColor>(const QColor& current, QWidget* parent)>;
using TFileChooser = std::function<std::optional<QString>(const QString& current, QWidget* parent)>;
// An empty function brings back QColorDialog / QFileDialog; reset_params_edit does too.
void set_colour_chooser(TColourChooser chooser);
void set_file_chooser(TFileChooser chooser);

class TParam_view : public QDialog {
    Q_OBJECT
  public:
    explicit TParam_view(QWidget* parent = nullptr);
    ~TParam_view() override;

    // Handlers, named after their control and event.
    void FormCreate();
    void FormActivate();
    void TabControl1Change();
    void Exit_ButtonClick();
    void Save_ButtonClick();
    void Cancel_ButtonClick();

    // Creates one row inside the scroll box (top and left in pixels).
    form_param_t View_Param_add(const std::string& name, const std::string& value, const std::string& pos_val,
                                const std::string& units, int32_t top, int32_t left);
    // (Re)creates the rows of all visible parameters of the table; rows that exist are replaced.
    void fill(const std::vector<param_t>& table, int32_t length);
    // Shows the rows of the section of the selected tab, hides all others (the
    // argument is not consulted: the rows follow the selected tab).
    void select_section(const std::string& section);
    // Copies the row values into the table; entries without a row keep their values. A row
    // left as it was opened keeps the value's bytes. A changed value that its row does not
    // accept is refused with a message naming the row and the accepted forms: then nothing
    // is committed, its row is shown, and the result is false.
    bool commit_changes();
    // Selects the tab of the row of table entry `index` and puts the focus in its field.
    void show_row(size_t index);
    // The value row `index` would commit now (bytes as stored for an untouched row).
    std::string row_value(size_t index) const;

    // For the main window and tests.
    QTabBar* tabs() const { return tab_bar; }
    QScrollArea* scroll_box() const { return ScrollBox1; }
    const std::vector<form_param_t>& rows() const;
    // The section shown by each tab, in tab order.
    const std::vector<std::string>& tab_sections() const;

    QWidget* TabControl1 = nullptr;
    QScrollArea* ScrollBox1 = nullptr;
    QLabel* Save_status = nullptr; // what the last Save did
    QPushButton* Exit_Button = nullptr;
    QPushButton* Save_Button = nullptr;
    QPushButton* Cancel_Button = nullptr;

  protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    void update_mark(size_t index);
    void show_swatch(size_t index);
    void pick_colour(size_t index);
    void pick_file(size_t index);
    QTabBar* tab_bar = nullptr;
    QWidget* rows_area = nullptr; // the scroll box's content, parent of every row
};

// Module state of the editor (one window).
struct TParamsEditState {
    std::vector<form_param_t> form_list; // one slot per table entry, same index
    bool form_filled = false;            // true once the tabs have been created
    std::vector<param_t> Shadow_list;    // copy of the table taken at every opening
    std::vector<param_t> start_list;     // the table when the editor was made: the values in force
    section_list_t section_list;         // the visible sections, one per tab
    std::vector<std::string> tab_sections;
    TColourChooser colour_chooser;
    TFileChooser file_chooser;
    QPointer<TParam_view> window;
};
TParamsEditState& params_edit_state();
// Starts from a fresh module state (tests); controls already created stay with their window.
void reset_params_edit();
