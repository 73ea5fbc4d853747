// Recording and rescaling of Qt windows.
#include "ui/controls.h"
#include "ui/size.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>

namespace {

// Records the layout of Qt windows and rescales their controls from that record. get_objects
// stores the window, its controls and its menu items under the window's objectName; set_objects
// later finds the record by that name, works out the stretch factors and has resize_all match
// records to live controls. The names tie both halves together, so they must not change after
// recording. The mv_ and res_ functions do the same arithmetic for one control and a record given
// by the caller.
template <typename T> bool is_exactly(const QWidget* control) {
    // A class with Q_OBJECT has one static meta-object, so equal addresses mean the exact class,
    // where qobject_cast would also accept subclasses.
    return control->metaObject() == &T::staticMetaObject;
}

void record_font(const QWidget* control, win_obj& record) {
    const QFont& font = control->font();
    // QFont reports -1 for the unit it was not sized in. The unit is recorded with the size so
    // that apply_font can set the same one again.
    if (font.pixelSize() > 0) {
        record.FontSize = font.pixelSize();
        record.FontPixels = true;
    } else {
        record.FontSize = font.pointSize();
        record.FontPixels = false;
    }
}

QString text_of(const QWidget* control, TControlKind kind) {
    // The casts are unchecked: kind must be what control_kind returned for this same control.
    switch (kind) {
    case TControlKind::Button:
        return static_cast<const QPushButton*>(control)->text();
    case TControlKind::Label:
    case TControlKind::StaticText:
        return static_cast<const QLabel*>(control)->text();
    case TControlKind::Edit:
        return static_cast<const QLineEdit*>(control)->text();
    case TControlKind::ComboBox:
        return static_cast<const QComboBox*>(control)->currentText();
    case TControlKind::CheckBox:
        return static_cast<const QCheckBox*>(control)->text();
    case TControlKind::ListBox: {
        const auto* list = static_cast<const QListWidget*>(control);
        QStringList items;
        for (int i = 0; i < list->count(); ++i)
            items << list->item(i)->text();
        return items.join(';');
    }
    default:
        return {};
    }
}

void record_menu_items(const QList<QAction*>& items, win_list& list) {
    for (QAction* item : items) {
        if (item->isSeparator()) continue;
        win_obj record;
        record.Name = item->objectName().toStdString();
        if (record.Name.empty() && item->menu() != nullptr)
            record.Name = item->menu()->objectName().toStdString();
        record.Text = item->text().toStdString();
        // The item goes in before the entries of its submenu, which the recursion below appends.
        list.form.push_back(record);
        // A menu item's record has no geometry. Without the skip entry, resize_all would look for
        // a control of that name and could shrink it to 0 x 0.
        add_nonresize(record.Name);
        if (item->menu() != nullptr) record_menu_items(item->menu()->actions(), list);
    }
}

void apply(QWidget* control, const TGeometry& g) {
    // setGeometry takes left before top, the reverse of the order in the records.
    control->setGeometry(g.Left, g.Top, g.Width, g.Height);
}

void apply_font(QWidget* control, const win_obj& record, const TGeometry& g) {
    // Records without a usable font size leave the control's font as it is.
    if (!g.has_font || record.FontSize <= 0) return;
    // Starting from the present font keeps family, weight and style; only the size is replaced,
    // and it comes from the record rather than from this font.
    QFont font = control->font();
    const int size = std::max(1, static_cast<int>(g.FontSize)); // a font of size 0 is not valid
    if (record.FontPixels)
        font.setPixelSize(size);
    else
        font.setPointSize(size);
    control->setFont(font);
}

void res_font_kind(QWidget* control, TControlKind kind, const win_obj& record, double s, double w, double h) {
    const TGeometry g = scaled_geometry(kind, record, s, w, h);
    apply(control, g);
    apply_font(control, record, g);
}

} // namespace

TControlKind control_kind(const QWidget* control) {
    // The tests exclude subclasses that have their own meta-object: these end as Other, which gets
    // geometry but no font scaling, and no caption from SetAll.
    if (is_exactly<QPushButton>(control)) return TControlKind::Button;
    if (is_exactly<QLabel>(control)) return TControlKind::Label;
    if (is_exactly<TStaticText>(control)) return TControlKind::StaticText;
    if (is_exactly<QLineEdit>(control)) return TControlKind::Edit;
    if (is_exactly<QComboBox>(control)) return TControlKind::ComboBox;
    if (is_exactly<QListWidget>(control)) return TControlKind::ListBox;
    if (is_exactly<QCheckBox>(control)) return TControlKind::CheckBox;
    if (is_exactly<QPlainTextEdit>(control)) return TControlKind::Memo;
    if (is_exactly<TBevel>(control)) return TControlKind::Bevel;
    return TControlKind::Other;
}

QWidget* client_of(QWidget* window) {
    // A main window that has no central widget yet counts as its own client.
    if (auto* main = qobject_cast<QMainWindow*>(window); main != nullptr && main->centralWidget() != nullptr)
        return main->centralWidget();
    return window;
}

std::vector<QWidget*> own_controls(QWidget* window) {
    std::vector<QWidget*> controls;
    // children() also holds layouts and other plain objects, which the cast turns into null. Its
    // order changes when a widget is raised or lowered, which is why resize_all cannot rely on
    // position alone.
    for (QObject* child : client_of(window)->children()) {
        auto* widget = qobject_cast<QWidget*>(child);
        // Menu bars are handled as menus; windows parented here (dialogs) are not controls.
        if (widget == nullptr || widget->isWindow() || qobject_cast<QMenuBar*>(widget) != nullptr) continue;
        controls.push_back(widget);
    }
    return controls;
}

void get_objects(QWidget* window) {
    win_list list;
    win_obj self;
    self.Name = window->objectName().toStdString();
    self.Top = window->y();
    self.Left = window->x();
    self.Width = window->width();
    self.Height = window->height();
    list.form.push_back(self);
    for (QWidget* control : own_controls(window)) {
        // Every own control gets a record, even one of kind Other, so that form[k] stays in step
        // with own control k-1.
        win_obj record;
        record.Name = control->objectName().toStdString();
        record.Top = control->y();
        record.Left = control->x();
        record.Width = control->width();
        record.Height = control->height();
        const TControlKind kind = control_kind(control);
        switch (kind) {
        case TControlKind::Button:
        case TControlKind::Label:
        case TControlKind::Edit:
        case TControlKind::StaticText:
        case TControlKind::ComboBox:
        case TControlKind::CheckBox:
        case TControlKind::ListBox:
            record_font(control, record);
            record.Text = text_of(control, kind).toStdString();
            break;
        // Memos, bevels and other kinds keep FontSize 0, the mark for a font that was not
        // recorded.
        default:
            break;
        }
        list.form.push_back(record);
    }
    // Menu items go after the controls; in front of them they would shift the indexes that
    // resize_all pairs up.
    if (auto* menu = window->findChild<QMenuBar*>(QString(), Qt::FindDirectChildrenOnly))
        record_menu_items(menu->actions(), list);
    store_window(list);
}

void set_objects(QWidget* window) {
    const win_list* list = find_window(window->objectName().toStdString());
    if (list == nullptr || list->form.empty()) return;
    double s, w, h;
    // width() and height() are the same measures that get_objects recorded, so an unchanged window
    // gives factors of 1.
    stretch_factors(list->form[0], window->width(), window->height(), s, w, h);
    resize_all(window, s, w, h);
}

void resize_all(QWidget* window, double s, double w, double h) {
    const win_list* list = find_window(window->objectName().toStdString());
    if (list == nullptr) return;
    const std::vector<QWidget*> controls = own_controls(window);
    // Element 0 is the window itself, whose size is the input here and is not to be set.
    for (std::size_t k = 1; k < list->form.size(); ++k) {
        // This refers into the stored list, so nothing called from this loop may store or reset
        // windows.
        const win_obj& record = list->form[k];
        if (!resizeable(record.Name)) continue;
        QWidget* control = nullptr;
        // The bounds test matters because the menu records after the controls, or a control
        // removed since, make the record longer than the list of controls.
        if (k - 1 < controls.size() && controls[k - 1]->objectName().toStdString() == record.Name) {
            control = controls[k - 1];
        } else {
            // If several controls have the recorded name, the first in child order is taken.
            for (QWidget* candidate : controls)
                if (candidate->objectName().toStdString() == record.Name) {
                    control = candidate;
                    break;
                }
        }
        if (control == nullptr) continue;
        // Each kind is scaled as its res_ procedure does: geometry by kind, and the font
        // of the kinds that have one.
        res_font_kind(control, control_kind(control), record, s, w, h);
    }
}

void mv_obj(QWidget* control, const win_obj& record, double s, double w, double h) {
    // Only the position is used; the control keeps its present size.
    const TGeometry g = scaled_geometry(TControlKind::Other, record, s, w, h);
    control->move(g.Left, g.Top);
}

void res_obj(QWidget* control, const win_obj& record, double s, double w, double h) {
    // The kind Other gives sizes scaled by s and leaves the font alone, whatever the control
    // really is.
    apply(control, scaled_geometry(TControlKind::Other, record, s, w, h));
}

void res_bev(QWidget* control, const win_obj& record, double s, double w, double h) {
    apply(control, scaled_geometry(TControlKind::Bevel, record, s, w, h));
}

void res_but(QPushButton* control, const win_obj& record, double s, double w, double h) {
    // The kind is fixed by the function, not asked from control_kind, so a subclass of QPushButton
    // gets its font scaled here as well. The same holds for the functions below.
    res_font_kind(control, TControlKind::Button, record, s, w, h);
}
void res_edit(QLineEdit* control, const win_obj& record, double s, double w, double h) {
    res_font_kind(control, TControlKind::Edit, record, s, w, h);
}
void res_stattext(QLabel* control, const win_obj& record, double s, double w, double h) {
    res_font_kind(control, TControlKind::StaticText, record, s, w, h);
}
void res_label(QLabel* control, const win_obj& record, double s, double w, double h) {
    res_font_kind(control, TControlKind::Label, record, s, w, h);
}
void res_cmbox(QComboBox* control, const win_obj& record, double s, double w, double h) {
    res_font_kind(control, TControlKind::ComboBox, record, s, w, h);
}
void res_lsbox(QListWidget* control, const win_obj& record, double s, double w, double h) {
    res_font_kind(control, TControlKind::ListBox, record, s, w, h);
}
