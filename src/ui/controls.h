#pragma once
// Small control classes whose kind matters to translation and scaling, where Qt
// has no class of its own: a static text (translated and scaled like a label, but a
// class of its own), an image, a filled rectangle and a bevel frame. Kinds are
// told apart by exact class (see control_kind in ui/size.h).

#include <QColor>
#include <QFrame>
#include <QLabel>
#include <QPixmap>
#include <QWidget>

#include <cstdint>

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
