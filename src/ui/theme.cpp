// The day and night-vision themes: palette, style sheet and red pictures.
#include "ui/theme.h"

#include "config/params.h"
#include "platform/platform.h"
#include "ui/controls.h"
#include "ui/told_memo.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFont>
#include <QIcon>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPalette>
#include <QPointer>
#include <QProxyStyle>
#include <QWidget>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

namespace theme {

namespace {

// Switches the application between its day look and a night look in black and red, and reads the
// settings for it. apply is the centre: the first real change saves the day palette and style
// sheet, wraps the desktop style and installs an event watcher; night then sets palette, sheet and
// red pictures, while day puts each widget back through restore_day. Colours, style and watcher
// read one shared state, so apply updates it before building anything from it. Each widget's day
// originals travel with it as dynamic properties.
std::string trimmed_lower(const std::string& text) {
    std::size_t begin = 0, end = text.size();
    // The cast to unsigned char is needed because isspace and tolower are undefined for negative
    // char values. In a text of blanks only, begin reaches end and the result is empty.
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin])))
        ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1])))
        --end;
    std::string out = text.substr(begin, end - begin);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

} // namespace

std::optional<Theme> parse_theme(const std::string& text) {
    const std::string t = trimmed_lower(text);
    if (t == "yes" || t == "on" || t == "1" || t == "true" || t == "night") return Theme::night;
    // Blank text counts as day and so raises no message in from_parameter; nullopt is left for
    // text that names neither theme.
    if (t.empty() || t == "no" || t == "off" || t == "0" || t == "false" || t == "day") return Theme::day;
    return std::nullopt;
}

Theme from_parameter() {
    // Static, so that it outlasts the call. The key is the text as written, so another wrong text
    // is a new case.
    static TToldMemo told; // texts already told to the user
    const std::string text = Get_param("Night_Vision");
    if (const std::optional<Theme> theme = parse_theme(text)) return *theme;
    if (told.first_time(text))
        platform::message_box("\"Night_Vision\" is \"" + text +
                                  "\", which names no theme: use Yes or No. The day theme is used.",
                              "Nebrulo");
    return Theme::day;
}

std::optional<int32_t> parse_colour(const std::string& text) {
    std::string t = trimmed_lower(text);
    int base = 10;
    // The text is already in lower case, so X and 0X are caught too. Without a prefix the digits
    // are decimal: both "$ff" and "255" give 255.
    if (t.starts_with('$') || t.starts_with('x'))
        t = t.substr(1), base = 16;
    else if (t.starts_with("0x"))
        t = t.substr(2), base = 16;
    // Ten digits are at most 40 bits in base 16, so the sum below cannot overflow its 64 bits.
    if (t.empty() || t.size() > 10) return std::nullopt;
    uint64_t value = 0;
    // Signs and inner blanks are no digits, so "-1" is refused.
    for (char c : t) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else
            return std::nullopt;
        value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
    }
    // Eight hex digits pass as long as the top two are zero: "$000000FF" gives 255, "$01000000" is
    // refused. The result is therefore never negative.
    if (value > 0xFFFFFF) return std::nullopt;
    return static_cast<int32_t>(value);
}

int32_t colour_parameter(const std::string& name, int32_t fallback_bgr) {
    static TToldMemo told; // name and text already told to the user
    const std::string text = Get_param(name);
    if (const std::optional<int32_t> colour = parse_colour(text)) return *colour;
    // The name is part of the key, so the same wrong text under two parameters is told for both.
    if (told.first_time(name + "=" + text)) {
        char fallback[16];
        // Written the way the message asks for it: a fallback of 255 appears as $000000FF. The
        // dollar sign, eight digits and the final zero take 10 of the 16 bytes.
        std::snprintf(fallback, sizeof fallback, "$%08X", static_cast<unsigned>(fallback_bgr));
        platform::message_box("\"" + name + "\" is \"" + text +
                                  "\", which is no colour (write $00BBGGRR, red in the lowest byte). " +
                                  fallback + " is used.",
                              "Nebrulo");
    }
    return fallback_bgr;
}

int clamp_brightness(int percent) {
    // The lower limit keeps the night theme visible; at 0 its reds would be black on black.
    return std::clamp(percent, 10, 100);
}

TRgb night_rgb(TRgb day, int percent) {
    // The weights add up to 1, so components from 0 to 255 give a luminance in the same range. The
    // colour (200, 100, 50) has 59.8 + 58.7 + 5.7 = 124.2, which at 50 percent becomes a red of
    // 62.
    const double luminance = 0.299 * day.red + 0.587 * day.green + 0.114 * day.blue;
    const int red =
        static_cast<int>(std::lround(std::clamp(luminance, 0.0, 255.0) * clamp_brightness(percent) / 100.0));
    return {red, 0, 0};
}

// ---- Qt ----------------------------------------------------------------------------------

namespace {

// The state behind the whole module. Both day_ members mean something only once saved is true, and
// theme says what the widgets show now.
struct TThemeState {
    Theme theme = Theme::day;
    // In percent, kept within the limits of clamp_brightness. It can also be changed by day, when
    // nothing on screen depends on it.
    int brightness = 100;
    bool saved = false; // the day palette and style sheet below were taken
    QPalette day_palette;
    QString day_style;
    // Null until the first switch; the application object owns it.
    QObject* watcher = nullptr;
    bool styled = false; // the night style below wraps the desktop style
};
TThemeState& state() {
    // Built on the first call and not during static initialisation, which matters for a member
    // like QPalette that belongs to a running GUI application.
    static TThemeState s;
    return s;
}

// Where a widget's day picture is kept while it shows the red one.
constexpr const char* DAY_PICTURE = "nebrulo_day_picture";
// Holds the cacheKey of the red picture as the widget had it right after it was set. As long as
// the widget's picture has this key, it is still showing the red one.
constexpr const char* NIGHT_KEY = "nebrulo_night_picture_key";

// Integer arithmetic that drops the fraction: red(45) at 10 percent is 450 / 100 = 4. The
// brightness comes from the shared state, so callers get the level in force at the time of the
// call.
QColor red(int level) {
    return QColor(std::clamp(level * clamp_brightness(state().brightness) / 100, 0, 255), 0, 0);
}

QString hex(const QColor& colour) {
    return colour.name(QColor::HexRgb);
}

QPalette night_palette() {
    // The same four levels as in night_style. At full brightness they are 220, 255, 120 and 45,
    // and all of them dim together.
    const QColor black(0, 0, 0), text = red(220), signal = red(255), mid = red(120), dark = red(45);
    QPalette p;
    // The groups are set one by one because disabled text drops to the mid level, which the other
    // two groups do not use for text.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const bool disabled = group == QPalette::Disabled;
        p.setColor(group, QPalette::Window, black);
        p.setColor(group, QPalette::WindowText, disabled ? mid : text);
        p.setColor(group, QPalette::Base, black);
        p.setColor(group, QPalette::AlternateBase, dark);
        p.setColor(group, QPalette::Text, disabled ? mid : text);
        p.setColor(group, QPalette::PlaceholderText, mid);
        p.setColor(group, QPalette::Button, dark);
        p.setColor(group, QPalette::ButtonText, disabled ? mid : text);
        p.setColor(group, QPalette::BrightText, signal);
        p.setColor(group, QPalette::Highlight, mid);
        p.setColor(group, QPalette::HighlightedText, black);
        p.setColor(group, QPalette::Light, mid);
        p.setColor(group, QPalette::Midlight, dark);
        p.setColor(group, QPalette::Mid, dark);
        p.setColor(group, QPalette::Dark, dark);
        p.setColor(group, QPalette::Shadow, black);
        p.setColor(group, QPalette::ToolTipBase, dark);
        p.setColor(group, QPalette::ToolTipText, text);
        p.setColor(group, QPalette::Link, signal);
        p.setColor(group, QPalette::LinkVisited, mid);
    }
    return p;
}

// Every part of every kind of control the windows use gets a red or black colour of its
// own, so that no part is left to the desktop style's greys and whites.
QString night_style() {
    // Places in the sheet: %1 is text, %2 signal, %3 mid and %4 dark. A level changed here has to
    // change in night_palette as well.
    const QString T = hex(red(220)), S = hex(red(255)), M = hex(red(120)), D = hex(red(45));
    // The general rule comes first and the rules for single controls override it. The last rule
    // gives the signal colour to a widget whose dynamic property nebrulo_signal is true; a change
    // of that property shows only after the widget is polished again.
    QString css = QStringLiteral(
        "* { color: %1; background-color: #000000; selection-color: #000000;"
        "    selection-background-color: %3; alternate-background-color: %4; gridline-color: %3; }"
        "QToolTip { color: %1; background-color: %4; border: 1px solid %3; }"
        "QPushButton, QToolButton { background-color: %4; border: 1px solid %3; padding: 3px 8px; }"
        "QPushButton:hover, QToolButton:hover { border-color: %1; }"
        "QPushButton:pressed, QToolButton:pressed, QPushButton:checked { background-color: %3; color: "
        "#000000; }"
        "QPushButton:default { border: 2px solid %1; }"
        "QPushButton:disabled, QToolButton:disabled { color: %3; border-color: %4; }"
        "QLineEdit, QPlainTextEdit, QTextEdit, QListView, QListWidget, QTableView, QTableWidget, QTreeView,"
        "QSpinBox, QDoubleSpinBox, QComboBox, QAbstractScrollArea { background-color: #000000; border: 1px "
        "solid %3; }"
        "QLineEdit:focus, QPlainTextEdit:focus, QComboBox:focus { border-color: %1; }"
        "QLineEdit:disabled { color: %3; }"
        "QComboBox { padding: 1px 4px; }"
        "QComboBox::drop-down { border-left: 1px solid %3; width: 14px; background-color: %4; }"
        "QComboBox QAbstractItemView { background-color: #000000; border: 1px solid %3; }"
        "QSpinBox::up-button, QSpinBox::down-button, QDoubleSpinBox::up-button, QDoubleSpinBox::down-button"
        "  { background-color: %4; border: 1px solid %3; }"
        "QCheckBox::indicator, QRadioButton::indicator, QMenu::indicator, QListView::indicator,"
        "QTableView::indicator { width: 11px; height: 11px; border: 1px solid %1; background-color: #000000; "
        "}"
        "QCheckBox::indicator:checked, QRadioButton::indicator:checked, QMenu::indicator:checked,"
        "QListView::indicator:checked, QTableView::indicator:checked { background-color: %1; }"
        "QSlider { background-color: transparent; }"
        "QSlider::groove:horizontal { height: 4px; background-color: %4; border: 1px solid %3; }"
        "QSlider::groove:vertical { width: 4px; background-color: %4; border: 1px solid %3; }"
        "QSlider::handle:horizontal { width: 12px; margin: -6px 0; background-color: %3; border: 1px solid "
        "%1; }"
        "QSlider::handle:vertical { height: 12px; margin: 0 -6px; background-color: %3; border: 1px solid "
        "%1; }"
        "QSlider::sub-page, QSlider::add-page { background-color: %4; }"
        "QScrollBar { background-color: #000000; border: 1px solid %4; }"
        "QScrollBar:horizontal { height: 14px; } QScrollBar:vertical { width: 14px; }"
        "QScrollBar::handle { background-color: %4; border: 1px solid %3; min-width: 16px; min-height: 16px; "
        "}"
        "QScrollBar::add-line, QScrollBar::sub-line { background-color: %4; border: 1px solid %3; }"
        "QScrollBar::add-page, QScrollBar::sub-page { background-color: #000000; }"
        "QScrollBar::up-arrow, QScrollBar::down-arrow, QScrollBar::left-arrow, QScrollBar::right-arrow"
        "  { background-color: %3; width: 4px; height: 4px; }"
        "QTabWidget::pane { border: 1px solid %3; }"
        "QTabBar::tab { background-color: %4; border: 1px solid %3; padding: 3px 8px; }"
        "QTabBar::tab:selected { background-color: %3; color: #000000; }"
        "QTabBar QToolButton { background-color: %4; }"
        "QHeaderView::section { background-color: %4; border: 1px solid %3; padding: 1px 4px; }"
        "QTableCornerButton::section { background-color: %4; border: 1px solid %3; }"
        "QMenuBar { background-color: #000000; } QMenuBar::item { background-color: transparent; padding: "
        "2px 8px; }"
        "QMenuBar::item:selected { background-color: %4; }"
        "QMenu { background-color: #000000; border: 1px solid %3; }"
        "QMenu::item { padding: 3px 20px 3px 20px; } QMenu::item:selected { background-color: %4; }"
        "QMenu::separator { height: 1px; background-color: %3; margin: 2px 4px; }"
        "QMenu::right-arrow { background-color: %3; width: 4px; height: 4px; }"
        "QProgressBar { border: 1px solid %3; background-color: #000000; } QProgressBar::chunk { "
        "background-color: %3; }"
        "QGroupBox { border: 1px solid %3; margin-top: 8px; } QGroupBox::title { subcontrol-origin: margin; "
        "left: 6px; }"
        "QFrame[frameShape=\"4\"], QFrame[frameShape=\"5\"] { color: %3; }"
        "*[nebrulo_signal=\"true\"] { color: %2; }");
    // The order must match the place numbers. One call with all four fills them in a single pass,
    // so no inserted text is searched for places again.
    return css.arg(T, S, M, D);
}

QPixmap day_picture_of(const QWidget* widget) {
    // A widget without the property gives a null picture.
    const QVariant v = widget->property(DAY_PICTURE);
    return v.isValid() ? v.value<QPixmap>() : QPixmap();
}

QPixmap current_picture(QWidget* widget) {
    // set_picture tests the types in this same order, so reading and writing reach the same
    // picture.
    if (auto* image = qobject_cast<TImage*>(widget)) return image->picture();
    if (auto* label = qobject_cast<QLabel*>(widget)) return label->pixmap();
    return QPixmap();
}

void set_picture(QWidget* widget, const QPixmap& picture) {
    if (auto* image = qobject_cast<TImage*>(widget))
        image->setPicture(picture);
    else if (auto* label = qobject_cast<QLabel*>(widget))
        label->setPixmap(picture);
}

constexpr const char* DAY_ICON = "nebrulo_day_icon";
// Holds the widget's own QFont, or the bool false when it had none and used its parent's.
// DAY_PALETTE works the same way, and restore_day tells the cases apart by the type of the value.
constexpr const char* DAY_FONT = "nebrulo_day_font";
constexpr const char* DAY_PALETTE = "nebrulo_day_palette";
// The counterpart of NIGHT_KEY for a button's icon.
constexpr const char* NIGHT_ICON_KEY = "nebrulo_night_icon_key";

// A button's icon (the desktop's Yes and No, say) in red at night, as it was by day.
void theme_icon(QAbstractButton* button) {
    const QIcon now = button->icon();
    const QVariant key = button->property(NIGHT_ICON_KEY);
    // An icon that the program has set since then has another key, and so counts as a new day
    // icon.
    const bool showing_night = key.isValid() && !now.isNull() && key.toLongLong() == now.cacheKey();
    if (state().theme == Theme::night) {
        if (now.isNull()) return;
        // The red icon must not be the source: reddening it again at a new brightness would darken
        // it twice.
        const QIcon day = showing_night ? button->property(DAY_ICON).value<QIcon>() : now;
        QIcon night;
        QList<QSize> sizes = day.availableSizes();
        // An icon that can draw itself at any size may list no sizes, so the button's own size is
        // added, and its double for dense screens.
        sizes << button->iconSize() << button->iconSize() * 2;
        // All modes are filled in, because Qt makes up a missing one from the others in the
        // style's own way, which need not be red.
        for (const QSize& size : sizes)
            for (QIcon::Mode mode : {QIcon::Normal, QIcon::Disabled, QIcon::Active, QIcon::Selected})
                night.addPixmap(night_picture(day.pixmap(size, mode), state().brightness), mode);
        button->setProperty(DAY_ICON, day);
        button->setIcon(night);
        // Read back after setIcon, because this is the value that the next call compares.
        button->setProperty(NIGHT_ICON_KEY, button->icon().cacheKey());
    } else if (showing_night) {
        // Reached only while the red icon is still in place, so an icon given to the button during
        // the night survives the change to day.
        button->setIcon(button->property(DAY_ICON).value<QIcon>());
        // Setting an invalid QVariant removes a dynamic property.
        button->setProperty(DAY_ICON, QVariant());
        button->setProperty(NIGHT_ICON_KEY, QVariant());
    }
}

void theme_picture(QWidget* widget) {
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) theme_icon(button);
    if (qobject_cast<TImage*>(widget) == nullptr && qobject_cast<QLabel*>(widget) == nullptr) return;
    const QPixmap now = current_picture(widget);
    const QVariant key = widget->property(NIGHT_KEY);
    // The same test as for icons: a matching key means that the picture is the one set by this
    // function.
    const bool showing_night = key.isValid() && !now.isNull() && key.toLongLong() == now.cacheKey();
    if (state().theme == Theme::night) {
        if (now.isNull()) return;
        // A picture set since the last change is the day picture now.
        const QPixmap day = showing_night ? day_picture_of(widget) : now;
        // Always made from the day picture. A grey of 200 at 50 percent gives red 100; converting
        // that once more would give 29.9 * 0.5, or 15.
        const QPixmap night = night_picture(day, state().brightness);
        widget->setProperty(DAY_PICTURE, day);
        set_picture(widget, night);
        // Taken from the widget after the change, as the comparison above will see it.
        widget->setProperty(NIGHT_KEY, current_picture(widget).cacheKey());
    } else if (showing_night) {
        // A picture set during the night has another key and never gets here, so it stays as it
        // is.
        set_picture(widget, day_picture_of(widget));
        widget->setProperty(DAY_PICTURE, QVariant());
        widget->setProperty(NIGHT_KEY, QVariant());
    }
}

// The desktop style, except that at night a text field's own cursor has no width: the
// field draws its cursor by inverting the pixels under it, which turns black into white.
// The watcher below draws a red one in its place.
class TNightStyle : public QProxyStyle {
  public:
    using QProxyStyle::QProxyStyle;
    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override {
        // The theme is asked on each call, so the wrapper can stay installed by day and then
        // passes everything on to the desktop style.
        if (metric == PM_TextCursorWidth && state().theme == Theme::night) return 0;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
    // Message boxes and dialogs made at night get no coloured icons on their buttons.
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* data) const override {
        if (hint == SH_DialogButtonBox_ButtonsHaveIcons && state().theme == Theme::night) return 0;
        return QProxyStyle::styleHint(hint, option, widget, data);
    }
};

// Pictures of widgets shown later get the theme too (message boxes, windows opened later);
// a text field with the focus gets its red cursor.
class TShowWatcher : public QObject {
  public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Installed on the application, this filter sees the events of every object, so the cheap
        // tests come first. isWidgetType also makes the cast below valid.
        if (!watched->isWidgetType() || state().theme != Theme::night) return false;
        auto* widget = static_cast<QWidget*>(watched);
        // The event still goes on to the widget. Showing a widget again does no harm, since
        // theme_picture then starts from the stored day picture.
        if (event->type() == QEvent::Show) theme_picture(widget);
        if (event->type() == QEvent::Paint && !painting_) {
            auto* edit = qobject_cast<QLineEdit*>(widget);
            // Such a field shows no text cursor, so it paints itself in the normal way.
            if (edit == nullptr || !edit->hasFocus() || edit->isReadOnly()) return false;
            // The field paints itself first, then the cursor goes on top.
            painting_ = true;
            // A direct call does not pass the application's event filters again, and painting_
            // lets through any paint event that arrives meanwhile. event is virtual, so the call
            // through QObject still reaches the line edit's own version.
            static_cast<QObject*>(edit)->event(event);
            painting_ = false;
            const QRect cursor = edit->inputMethodQuery(Qt::ImCursorRectangle).toRect();
            // The night style gives the cursor no width, and a rectangle without width is not
            // valid, so a height alone is enough.
            if (cursor.isValid() || cursor.height() > 0) {
                QPainter painter(edit);
                painter.fillRect(QRect(cursor.center().x(), cursor.top(), 2, cursor.height()), red(220));
            }
            // The field has already handled the event; passing it on would paint the field again,
            // over the cursor.
            return true;
        }
        return false;
    }

  private:
    bool painting_ = false;
};

// A widget and its children as they were by day: their own fonts and palettes (or the
// parents' again), their pictures, and what the style works out for them.
void restore_day(QWidget* widget) {
    // Without a style sheet anywhere, no widget is styled by one any more (the flags are
    // sometimes left behind, and the widget then keeps painting the night's colours).
    if (widget->styleSheet().isEmpty() && qApp->styleSheet().isEmpty()) {
        // These attributes are cleared before the style is asked to polish the widget again
        // further down.
        widget->setAttribute(Qt::WA_StyleSheet, false);
        widget->setAttribute(Qt::WA_StyledBackground, false);
    }
    const QVariant day_font = widget->property(DAY_FONT);
    // A widget made during the night has no note, and its font and palette are left alone.
    if (day_font.isValid()) {
        if (day_font.typeId() == QMetaType::QFont)
            widget->setFont(day_font.value<QFont>());
        else
            widget->setFont(QFont());
        // The note is removed once used. A dialog can be reached both as a top-level window and as
        // a child, and the second visit then finds nothing left to restore.
        widget->setProperty(DAY_FONT, QVariant());
    }
    const QVariant day_palette = widget->property(DAY_PALETTE);
    if (day_palette.isValid()) {
        if (day_palette.typeId() == QMetaType::QPalette)
            widget->setPalette(day_palette.value<QPalette>());
        else
            widget->setPalette(QPalette());
        widget->setProperty(DAY_PALETTE, QVariant());
    }
    // The state already says day here, so this call puts back the day picture and icon.
    theme_picture(widget);
    QStyle* style = widget->style();
    // Unpolishing and polishing make the style set the widget up afresh; the event after it lets
    // the widget drop what it worked out under the night sheet, and the layout then asks for its
    // size again.
    style->unpolish(widget);
    style->polish(widget);
    QEvent change(QEvent::StyleChange);
    QApplication::sendEvent(widget, &change);
    widget->updateGeometry();
    widget->update();
    for (QObject* child : widget->children())
        if (child->isWidgetType()) restore_day(static_cast<QWidget*>(child));
}

} // namespace

QImage night_image(const QImage& day, int percent) {
    // This format has 32 bits a pixel, which the cast to QRgb below relies on, and colours not
    // multiplied by alpha, so a half-transparent pixel gets its true luminance.
    QImage image = day.convertToFormat(QImage::Format_ARGB32);
    const int scale = clamp_brightness(percent);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = line[x];
            const TRgb r = night_rgb({qRed(p), qGreen(p), qBlue(p)}, scale);
            // Alpha is kept, so the transparent parts of an icon or picture stay transparent.
            line[x] = qRgba(r.red, 0, 0, qAlpha(p));
        }
    }
    return image;
}

QPixmap night_picture(const QPixmap& day, int percent) {
    if (day.isNull()) return day;
    QPixmap night = QPixmap::fromImage(night_image(day.toImage(), percent));
    // Without the day picture's ratio, a picture made for a dense screen could appear at another
    // size.
    night.setDevicePixelRatio(day.devicePixelRatio());
    return night;
}

void refresh_pictures(QWidget* window) {
    if (window == nullptr) return;
    // findChildren does not include the window itself, so it is done separately.
    theme_picture(window);
    for (QWidget* child : window->findChildren<QWidget*>())
        theme_picture(child);
}

void apply(Theme theme, int brightness_percent) {
    TThemeState& s = state();
    const int brightness = clamp_brightness(brightness_percent);
    // Brightness is compared after clamping, so at night a request for 5 changes nothing when 10
    // is in force. By day a new brightness is not stored here either; set_brightness does that.
    if (theme == s.theme && (theme == Theme::day || brightness == s.brightness)) return;
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    // Needs a running QApplication. Leaving before the state is touched lets a later call do the
    // whole change.
    if (app == nullptr) return;
    // Taken once, at the first real change. The theme is still day at this point, so this must
    // come before any night palette or sheet is set.
    if (!s.saved) {
        s.day_palette = QApplication::palette();
        s.day_style = app->styleSheet();
        s.saved = true;
    }
    if (!s.styled) {
        // Built from the name, the proxy makes a base style of its own and does not depend on the
        // present style object, which setStyle replaces. The application takes ownership of the
        // proxy.
        QApplication::setStyle(new TNightStyle(QApplication::style()->name()));
        s.styled = true;
    }
    if (s.watcher == nullptr) {
        s.watcher = new TShowWatcher(app);
        app->installEventFilter(s.watcher);
    }
    // Read before the state is overwritten. When only the brightness changes, the widgets already
    // have night fonts and palettes, and noting those would lose the day's.
    const bool from_day = s.theme == Theme::day;
    // From here on, red, theme_picture and the night style see the new values; the calls below
    // depend on it.
    s.theme = theme;
    s.brightness = brightness;
    if (theme == Theme::night) {
        // The style sheet gives widgets fonts and palettes of their own, which its removal
        // does not always take back: what each had by day is noted (its own, or none: the
        // parent's).
        if (from_day)
            for (QWidget* widget : QApplication::allWidgets()) {
                // The bool false marks a font taken from the parent. An invalid QVariant would
                // leave no property at all, and restore_day would pass the widget by.
                widget->setProperty(DAY_FONT, widget->testAttribute(Qt::WA_SetFont) ? QVariant(widget->font())
                                                                                     : QVariant(false));
                widget->setProperty(DAY_PALETTE, widget->testAttribute(Qt::WA_SetPalette)
                                                     ? QVariant(widget->palette())
                                                     : QVariant(false));
            }
        // The palette serves whatever is painted straight from palette colours, the sheet the
        // controls that Qt styles with it.
        QApplication::setPalette(night_palette());
        app->setStyleSheet(night_style());
        for (QWidget* widget : QApplication::allWidgets())
            theme_picture(widget);
        return;
    }
    // The sheet goes first, since restore_day clears the styling flags only when the application's
    // sheet is already the day's and empty.
    app->setStyleSheet(s.day_style);
    QApplication::setPalette(s.day_palette);
    // Parents before their children, so that what a child takes from its parent is the day's.
    for (QWidget* window : QApplication::topLevelWidgets())
        restore_day(window);
}

Theme current() {
    return state().theme;
}

int brightness() {
    return state().brightness;
}

void set_brightness(int percent) {
    // At night palette, sheet and pictures are all built for one brightness, so apply has to make
    // them again; by day the value is only kept.
    if (state().theme == Theme::night)
        apply(Theme::night, percent);
    else
        state().brightness = clamp_brightness(percent);
}

QColor shown(const QColor& day_colour) {
    if (state().theme == Theme::day) return day_colour;
    // Pure green (0, 255, 0) at full brightness has a luminance of 149.7 and is shown as red 150.
    // The alpha is carried over.
    const TRgb r = night_rgb({day_colour.red(), day_colour.green(), day_colour.blue()}, state().brightness);
    return QColor(r.red, 0, 0, day_colour.alpha());
}

QColor night_text() {
    // The level of ordinary text in the palette and the sheet. It is red by day as well, unlike
    // shown, so the caller has to look at the theme first.
    return red(220);
}

QColor night_signal() {
    return red(255);
}

} // namespace theme
