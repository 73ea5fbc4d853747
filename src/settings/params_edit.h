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
#include "settings/params_rows.h"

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
    const std::vector<form_param_t>& rows() const;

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
