// Translation of Qt widgets from the loaded language file.
#include "ui/language.h"
#include "ui/size.h"

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QWidget>

namespace {

// Puts translated captions on the controls and menu items of a Qt window. SetAll goes through the
// window's own controls, picks a SetCaption overload by control kind and passes the menu bar to
// SetMenu. Texts come from GetCaption, asked with the objectName of the top-level window and that
// of the control or item, so these object names act as the lookup keys.
std::string name_of(const QObject* object) {
    return object->objectName().toStdString();
}

QString caption_for(const std::string& window_key, const QObject* object, const QString& current) {
    return QString::fromStdString(GetCaption(window_key, name_of(object), current.toStdString()));
}

// The object key of a menu item: its action's name, or its submenu's for a top-level item.
std::string item_key(const QAction* item) {
    std::string key = name_of(item);
    if (key.empty() && item->menu() != nullptr) key = name_of(item->menu());
    return key;
}

void translate_item(QAction* item, const std::string& window_key) {
    item->setText(QString::fromStdString(GetCaption(window_key, item_key(item), item->text().toStdString())));
}

// The window that owns a menu item: the first widget up the parents that is not a
// pop-up menu, and its window.
const QWidget* owner_window(const QAction* item) {
    // A pop-up menu is a window itself, so window() on it would return the menu. For an entry of a
    // menu in a menu bar the walk passes the QMenu and stops at the QMenuBar, whose window() is
    // the wanted one.
    for (const QObject* o = item->parent(); o != nullptr; o = o->parent()) {
        const auto* widget = qobject_cast<const QWidget*>(o);
        if (widget != nullptr && qobject_cast<const QMenu*>(widget) == nullptr) return widget->window();
    }
    return nullptr;
}

} // namespace

std::string window_key_of(const QWidget* control) {
    const QWidget* window = control->window();
    return window == nullptr ? std::string() : name_of(window);
}

void SetCaption(QLabel* label) {
    label->setText(caption_for(window_key_of(label), label, label->text()));
}

void SetCaption(QPushButton* button) {
    button->setText(caption_for(window_key_of(button), button, button->text()));
}

void SetCaption(QCheckBox* box) {
    box->setText(caption_for(window_key_of(box), box, box->text()));
}

void SetCaption(QAction* item) {
    const QWidget* owner = owner_window(item);
    translate_item(item, owner == nullptr ? std::string() : name_of(owner));
}

void SetCaption(QPlainTextEdit* memo) {
    // Counted before the text is replaced: memo_lines gets the number of lines the memo holds now,
    // and a later call counts those that this one left.
    const auto line_count = static_cast<std::size_t>(memo->document()->blockCount());
    const std::string text = GetCaption(window_key_of(memo), name_of(memo), std::string());
    QStringList lines;
    for (const std::string& line : memo_lines(text, line_count))
        lines << QString::fromStdString(line);
    memo->setPlainText(lines.join('\n'));
}

void SetMenu(QMenuBar* menu) {
    const std::string window_key = window_key_of(menu);
    // Covers the bar's items and the entries of their menus. They share the key of the bar's
    // window, so owner_window is not needed here.
    for (QAction* item : menu->actions()) {
        translate_item(item, window_key);
        if (item->menu() == nullptr) continue;
        for (QAction* sub_item : item->menu()->actions())
            if (!sub_item->isSeparator()) translate_item(sub_item, window_key);
    }
}

void SetAll(QWidget* window) {
    for (QWidget* control : own_controls(window)) {
        // control_kind compares exact classes, which is what makes the static casts valid; a
        // subclass with its own meta-object comes out as Other and keeps its text.
        switch (control_kind(control)) {
        case TControlKind::Label:
        case TControlKind::StaticText:
            SetCaption(static_cast<QLabel*>(control));
            break;
        case TControlKind::Button:
            SetCaption(static_cast<QPushButton*>(control));
            break;
        case TControlKind::CheckBox:
            SetCaption(static_cast<QCheckBox*>(control));
            break;
        case TControlKind::Memo:
            SetCaption(static_cast<QPlainTextEdit*>(control));
            break;
        default:
            break;
        }
    }
    // own_controls leaves the menu bar out, so it is looked up on the window itself.
    if (auto* menu = window->findChild<QMenuBar*>(QString(), Qt::FindDirectChildrenOnly)) SetMenu(menu);
}
