#pragma once
// Proportional rescaling of a window's controls. A window's design geometry is
// recorded once (get_objects); every resize recomputes each control from that
// record (set_objects), so rounding never accumulates. Positions follow the window
// in each direction; sizes and fonts follow the smaller stretch factor; bevels
// stretch freely. Products are rounded to the nearest integer, a half to the even
// neighbour.
//
// The first half of this header is plain C++ (no Qt); the second half works on Qt
// widgets. Geometry is in pixels relative to the parent; a window's own controls are
// its direct child widgets in child order (for a QMainWindow: those of its central
// widget). Element 0 of a record is the window itself: its position and its size
// with the menu bar but without the window manager's frame, which is not known before
// the window is first shown.

#include <cstdint>
#include <string>
#include <vector>

// The recorded state of one object.
struct win_obj {
    std::string Name;
    std::string Text;        // caption or text at recording time; a list box: its items joined with ";"
    int32_t Top = 0;         // pixels, relative to the parent
    int32_t Left = 0;        // pixels
    int32_t Width = 0;       // pixels
    int32_t Height = 0;      // pixels
    int32_t FontSize = 0;    // 0 when not recorded; points, or pixels when FontPixels
    bool FontPixels = false; // the font was sized in pixels (Qt pixel-sized fonts)
};
// One recorded window: form[0] the window, form[1..k] its own controls in child
// order, then its menu items (depth first).
struct win_list {
    std::vector<win_obj> form;
};

// The kinds of control that scaling and translation tell apart (by exact class).
enum class TControlKind { Button, Label, Edit, StaticText, ComboBox, ListBox, CheckBox, Memo, Bevel, Other };

// Nearest integer, a half to the even neighbour (4.5 -> 4, 328.5 -> 328, -2.5 -> -2).
int32_t round_half_even(double value);

// ---- Module state --------------------------------------------------------------------
void add_nonresize(const std::string& name);
// False when the name equals an entry of the skip list (with case), true otherwise.
bool resizeable(const std::string& name);
// Copy of the record (window key, object key compared without regard to case); the
// first matching window, else the last; in it the first matching object, else the
// last. An empty record when nothing was recorded.
win_obj get_ctrl(const std::string& window_key, const std::string& object_key);
// Stores a recorded window: replaces the last entry whose element 0 has the same
// name (with case), else appends. Menu-item names go to the skip list by the caller.
void store_window(const win_list& list);
// The recorded window of that name (with case; the last of several), else nullptr.
const win_list* find_window(const std::string& name);
// Empties the module state (tests).
void reset_size();

// ---- Algorithms on records -----------------------------------------------------------
// h := outer_height / recorded height, w := outer_width / recorded width, s := the
// smaller. A recorded size of 0 gives the factor 1.
void stretch_factors(const win_obj& window_record, int32_t outer_width, int32_t outer_height, double& s,
                     double& w, double& h);
// New geometry of a control of that kind from its record: Top x h, Left x w; sizes
// x s (bevels: Height x h, Width x w); font x s for buttons, labels, edit boxes, static
// texts, combo boxes and list boxes (has_font false for the rest).
struct TGeometry {
    int32_t Top = 0, Left = 0, Width = 0, Height = 0, FontSize = 0;
    bool has_font = false;
};
TGeometry scaled_geometry(TControlKind kind, const win_obj& record, double s, double w, double h);

// ---- Qt widgets ------------------------------------------------------------------------
class QWidget;
class QPushButton;
class QLabel;
class QLineEdit;
class QComboBox;
class QListWidget;

TControlKind control_kind(const QWidget* control);
// The widget whose direct children are the window's own controls.
QWidget* client_of(QWidget* window);
std::vector<QWidget*> own_controls(QWidget* window);

// Records the window's current geometry (once, right after creation), replacing an
// earlier record of the same window; its menu items go to the skip list.
void get_objects(QWidget* window);
// Stretch factors from the window's current size, then resize_all. A window that was
// never recorded is left alone (another window's record would misplace its controls).
void set_objects(QWidget* window);
// Applies the factors to every recorded, resizeable control: element k goes to own
// control k-1, or, when that control has another name (the child order changed since
// recording), to the own control of the recorded name; a vanished control is skipped.
void resize_all(QWidget* window, double s, double w, double h);
// Per-kind operations: mv_obj moves; res_obj moves and sizes with s; res_bev stretches
// with h and w; the others also scale the font with s.
void mv_obj(QWidget* control, const win_obj& record, double s, double w, double h);
void res_obj(QWidget* control, const win_obj& record, double s, double w, double h);
void res_bev(QWidget* control, const win_obj& record, double s, double w, double h);
void res_but(QPushButton* control, const win_obj& record, double s, double w, double h);
void res_edit(QLineEdit* control, const win_obj& record, double s, double w, double h);
void res_stattext(QLabel* control, const win_obj& record, double s, double w, double h);
void res_label(QLabel* control, const win_obj& record, double s, double w, double h);
void res_cmbox(QComboBox* control, const win_obj& record, double s, double w, double h);
void res_lsbox(QListWidget* control, const win_obj& record, double s, double w, double h);
