#pragma once
// Small control classes whose kind matters to translation and scaling, where Qt
// has no class of its own: a static text (translated and scaled like a label, but a
// class of its own), an image, a filled rectangle and a bevel frame. Kinds are
// told apart by exact class (see control_kind in ui/size.h).

#include <QColor>
#include <QFont>
#include <QFrame>
#include <QLabel>
#include <QPixmap>
#include <QWidget>

#include <cstdint>

// A new control of class T in `parent`, named `name` (the key of its captions and size
// records), at (left, top) and width x height pixels. With font_pixels above 0 its font
// takes that pixel size, bold when asked; else it keeps the font it inherits.
template <typename T>
T* new_control(QWidget* parent, const char* name, int left, int top, int width, int height,
               int font_pixels = 0, bool bold = false) {
    auto* control = new T(parent);
    control->setObjectName(name);
    control->setGeometry(left, top, width, height);
    if (font_pixels > 0) {
        QFont font = control->font();
        font.setPixelSize(font_pixels);
        font.setBold(bold);
        control->setFont(font);
    }
    return control;
}

// A static text: a label of its own kind.
class TStaticText : public QLabel {
    Q_OBJECT
  public:
    explicit TStaticText(QWidget* parent = nullptr) : QLabel(parent) {}
};

// An image: draws its picture stretched to the box (or scaled with proportions kept),
// with a transparent background.
class TImage : public QWidget {
    Q_OBJECT
  public:
    explicit TImage(QWidget* parent = nullptr);
    void setPicture(const QPixmap& picture);
    const QPixmap& picture() const { return picture_; }
    void setProportional(bool keep_proportions) {
        proportional_ = keep_proportions;
        update();
    }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QPixmap picture_;
    bool proportional_ = false;
};

// A filled rectangle with a thin border.
class TShape : public QWidget {
    Q_OBJECT
  public:
    explicit TShape(QWidget* parent = nullptr);
    void setBrushColor(const QColor& color);
    QColor brushColor() const { return brush_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QColor brush_;
};

// A lowered frame around a group of controls; it never takes mouse input.
class TBevel : public QFrame {
    Q_OBJECT
  public:
    explicit TBevel(QWidget* parent = nullptr);
};

// A colour held as an integer 0x00BBGGRR (red in the lowest byte).
QColor color_from_bgr(int32_t bgr);

// Whether a label's whole text can be read in its box at its font: wrapped (a label that
// wraps) or on one line, no word wider than the box.
bool text_fits(const QLabel* label);
// Makes a label's text fit its box: wrapped at word boundaries, in the largest pixel size
// from `largest_pixels` down to `smallest_pixels` at which all of it fits.
void fit_text(QLabel* label, int largest_pixels, int smallest_pixels = 7);
// The same from the label's full size: the pixel size it had when keep_full_size was last
// called (after scaling set it), else its present one.
void keep_full_size(QLabel* label);
void fit_text(QLabel* label);
