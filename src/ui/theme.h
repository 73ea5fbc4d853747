#pragma once
// The windows' colour themes: the day theme (the desktop's own colours) and the night-vision
// theme, red on black, for an observer whose eyes are adapted to the dark. In the night theme
// no pixel of any window emits green or blue light: every colour a window shows has its green
// and blue at most a tenth of its red. The night theme reaches every window of the program,
// those open now and those opened later (message boxes included): the application's palette
// and style sheet change, and pictures (lamps, the wizard's tick, message-box icons) are shown
// in red of the same brightness. The brightness of the night theme can be dimmed.
//
// The first part is plain C++ (no Qt); the rest needs the QApplication.

#include <cstdint>
#include <optional>
#include <string>

namespace theme {

enum class Theme { day, night };

// The theme a text names, without regard to case or surrounding blanks: "Yes", "On", "1",
// "True", "Night" the night theme; "No", "Off", "0", "False", "Day" and "" the day theme;
// nothing for any other text.
std::optional<Theme> parse_theme(const std::string& text);

// The theme of the parameter "Night_Vision". A text that names no theme gives the day theme,
// and the user is told once per such text.
Theme from_parameter();

// A colour text as the parameters hold it ("$000000FF", "0xFF", "255": 0x00BBGGRR, red in the
// lowest byte); nothing for a text that is no such colour (not a number, or above $00FFFFFF).
std::optional<int32_t> parse_colour(const std::string& text);
// The colour of the parameter `name`; a damaged text gives `fallback_bgr` (the default
// table's colour), and the user is told once per such text.
int32_t colour_parameter(const std::string& name, int32_t fallback_bgr);

// Brightness steps of the night theme, percent.
inline constexpr int brightness_steps[] = {100, 70, 50, 30, 15};
// A brightness in percent brought into [10, 100].
int clamp_brightness(int percent);

// A red of the same luminance (Rec. 601 weights) as an RGB colour, dimmed to `percent`;
// values 0 to 255.
struct TRgb {
    int red = 0, green = 0, blue = 0;
};
TRgb night_rgb(TRgb day, int percent);

} // namespace theme

// ---- Qt ----------------------------------------------------------------------------------
#include <QColor>
#include <QImage>
#include <QPixmap>

class QWidget;

namespace theme {

// Switches every window of the program to `theme`; brightness in percent applies to the
// night theme. Applying the theme in force again does nothing.
void apply(Theme theme, int brightness_percent = 100);
Theme current();
int brightness();
// The night theme's brightness in percent; by day it is kept for the night.
void set_brightness(int percent);

// The colour to paint for a colour of the day theme: unchanged by day; at night a red of the
// same luminance, dimmed with the brightness.
QColor shown(const QColor& day_colour);
// The night theme's text red and its signal red (the brightest), dimmed.
QColor night_text();
QColor night_signal();
// A picture in red of the same luminance (alpha kept), dimmed to `percent`.
QImage night_image(const QImage& day, int percent);
QPixmap night_picture(const QPixmap& day, int percent);

// Brings the pictures of one window (and its children) to the theme in force; the theme
// does this itself whenever a widget is shown.
void refresh_pictures(QWidget* window);

} // namespace theme
