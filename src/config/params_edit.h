#pragma once
// The parameter editor window "Param_view": one tab per visible section of the
// parameter table, one row per parameter (its name, its value in an edit box or,
// when the parameter has allowed values, a choice box, and its unit text). Exit
// commits the row texts into the table, Save commits and writes every section to
// the configuration file in one save (one rotation of the backups), Cancel closes
// without committing.
//
// The rows are rebuilt from the table each time the window opens, so values that
// other windows changed in the meantime are shown, and what was typed before a
// Cancel is gone. Values are stored as typed, as text, except "Lat" and "Long":
// a location that cannot be read is refused before it is committed. Rows the user
// did not touch keep their bytes.
//
// How the program entry and the main window use it (user-interface thread):
//   - The entry creates the editor hidden, once the parameter table is loaded
//     (its construction builds rows from the table), after the setup wizard:
//       auto* Param_view = new TParam_view(main_window); // lives until the process ends
//   - The main window's "Parameters" menu entry shows it modally:
//       if (Param_view->exec() != QDialog::Rejected) /* Exit: refresh what it shows */;
//     exec() returns QDialog::Accepted after Exit and QDialog::Rejected after Cancel or
//     when the window is closed otherwise (nothing committed). Save keeps it open.
//   - Each showing translates its buttons (window key "Param_view") and rebuilds the rows.
//
// The first half of this header is plain C++ (no Qt): the layout of the rows and
// the saving of all sections. The second half is the Qt window.

#include "config/params.h"

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>

#include <cstdint>
#include <string>
#include <vector>

// ---- Plain logic ----------------------------------------------------------------

// Where one table entry's row stands inside the scroll box: rows of a section are 20
// pixels apart starting at top 10; the name label is at left 10, the value field at
// left 110 (121 pixels wide) and the unit text at left 241.
struct TRowPlace {
    bool has_row = false; // false for entries of hidden (or unnamed) sections
    std::string section;  // the entry's section
    int32_t top = 0;      // pixels, in scroll-box content coordinates
    int32_t left = 0;     // pixels
};
// One place per table entry, same index as the table. `sections` lists the visible
// sections (get_sections with hidden false); an entry whose section is not in it
// (exact comparison) gets no row.
std::vector<TRowPlace> plan_rows(const std::vector<param_t>& table, const section_list_t& sections);

// The items of a choice box: the allowed values split at ";", in order.
std::vector<std::string> choice_items(const std::string& pos_val);
// Index of the first item equal to the value without regard to letter case (ASCII),
// or -1 when none matches.
int32_t choice_index(const std::vector<std::string>& items, const std::string& value);

// Writes every section of the table (hidden ones included) in place in the
// configuration file, in the order of their first parameter, as one save: one write,
// one rotation of the backups (".old" is the file from before). Throws EInOutError
// when the file cannot be written.
void save_all_sections();
// The message refusing `text` for the parameter `name` when it is a location ("Lat",
// "Long") that cannot be read; empty when the text is acceptable or another parameter.
std::string location_refusal(const std::string& name, const std::string& text);

// ---- The window --------------------------------------------------------------------
class QPushButton;
class QScrollArea;
class QShowEvent;
class QTabBar;
class QWidget;

// One editor row.
struct form_param_t {
    QPointer<QLabel> lab;    // the parameter's name
    QPointer<QLineEdit> edt; // value field of a parameter without allowed values
    QPointer<QComboBox> cmb; // value field of a parameter with allowed values
    QPointer<QLabel> unt;    // the parameter's unit text
    std::string sec;         // the parameter's section
    bool cbox = false;       // true when the row uses cmb
    bool has_controls() const { return lab || edt || cmb || unt; }
};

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
    // Copies the row texts into the table; entries without a row keep their values. A field
    // left as it was opened keeps the value's bytes. A changed "Lat" or "Long" that cannot be
    // read as a location is refused with a message naming the accepted forms: then nothing
    // is committed, its row is shown, and the result is false.
    bool commit_changes();
    // Selects the tab of the row of table entry `index` and puts the focus in its field.
    void show_row(size_t index);

    // For the main window and tests.
    QTabBar* tabs() const { return tab_bar; }
    QScrollArea* scroll_box() const { return ScrollBox1; }
    const std::vector<form_param_t>& rows() const;
    // The section shown by each tab, in tab order.
    const std::vector<std::string>& tab_sections() const;

    QWidget* TabControl1 = nullptr;
    QScrollArea* ScrollBox1 = nullptr;
    QPushButton* Exit_Button = nullptr;
    QPushButton* Save_Button = nullptr;
    QPushButton* Cancel_Button = nullptr;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    QTabBar* tab_bar = nullptr;
    QWidget* rows_area = nullptr; // the scroll box's content, parent of every row
};

// Module state of the editor (one window).
struct TParamsEditState {
    std::vector<form_param_t> form_list; // one slot per table entry, same index
    bool form_filled = false;            // true once the tabs have been created
    std::vector<param_t> Shadow_list;    // copy of the table taken at every opening
    section_list_t section_list;         // the visible sections, one per tab
    std::vector<std::string> tab_sections;
    QPointer<TParam_view> window;
};
TParamsEditState& params_edit_state();
// Starts from a fresh module state (tests); controls already created stay with their window.
void reset_params_edit();
