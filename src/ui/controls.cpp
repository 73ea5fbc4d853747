/*
 * Paints the pictures and shapes that lie passively behind other controls, and shrinks label text
 * until its box holds it. The setters store a value and request a repaint, and the paint events
 * read it back. Fitting tries font sizes on the label itself, measuring each one, and starts from
 * a remembered size if one was kept.
 */
#include "ui/controls.h"

#include <QFontMetrics>
#include <QRegularExpression>

#include <algorithm>

#include <QPainter>

TImage::TImage(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void TImage::setPicture(const QPixmap& picture) {
    picture_ = picture;
    update();
}

void TImage::paintEvent(QPaintEvent*) {
    if (picture_.isNull()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (!proportional_) {
        painter.drawPixmap(rect(), picture_);
        return;
    }
    // A 200x100 picture in a 100x100 box becomes 100x50, centred between two empty bands.
    QSize size = picture_.size().scaled(this->size(), Qt::KeepAspectRatio);
    QRect target(QPoint(0, 0), size);
    target.moveCenter(rect().center());
    painter.drawPixmap(target, picture_);
}

TShape::TShape(QWidget* parent) : QWidget(parent), brush_(palette().color(QPalette::Button)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void TShape::setBrushColor(const QColor& color) {
    brush_ = color;
    update();
}

void TShape::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(QPen(Qt::black, 1));
    painter.setBrush(brush_);
    // A one-pixel outline reaches one pixel past the rectangle's width and height, so without the
    // reduction the right and bottom edges would be clipped.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

TBevel::TBevel(QWidget* parent) : QFrame(parent) {
    setFrameStyle(QFrame::Box | QFrame::Sunken);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

QColor color_from_bgr(int32_t bgr) {
    // Unsigned, so that shifts of a negative value bring in zeros; the top byte is ignored.
    // 0x00FF8000 gives red 0, green 128, blue 255.
    const auto value = static_cast<uint32_t>(bgr);
    return QColor(static_cast<int>(value & 0xFF), static_cast<int>((value >> 8) & 0xFF),
                  static_cast<int>((value >> 16) & 0xFF));
}

bool text_fits(const QLabel* label) {
    const QString text = label->text();
    if (text.isEmpty()) return true;
    const QFontMetrics metrics(label->font());
    const QRect box = label->contentsRect();
    const int indent = std::max(0, label->margin()) * 2;
    const int width = box.width() - indent, height = box.height() - indent;
    if (!label->wordWrap()) return metrics.horizontalAdvance(text) <= width && metrics.height() <= height + 2;
    // Wrapping does not break inside a word, so the height check alone would miss one that sticks
    // out sideways.
    for (const QString& word : text.split(QRegularExpression("\\s+"), Qt::SkipEmptyParts))
        if (metrics.horizontalAdvance(word) > width) return false;
    const QRect needed = metrics.boundingRect(QRect(0, 0, width, 100000), Qt::TextWordWrap, text);
    return needed.height() <= height + 2;
}

void fit_text(QLabel* label, int largest_pixels, int smallest_pixels) {
    label->setWordWrap(true);
    QFont font = label->font();
    // When no size fits, the label stays at smallest_pixels.
    for (int pixels = std::max(largest_pixels, smallest_pixels); pixels >= smallest_pixels; --pixels) {
        font.setPixelSize(pixels);
        label->setFont(font);
        if (text_fits(label)) return;
    }
}

// Fitting overwrites the font, so without this a label shrunk for a long caption would stay small
// for a shorter one.
void keep_full_size(QLabel* label) {
    label->setProperty("nebrulo_full_pixels", label->font().pixelSize());
}

void fit_text(QLabel* label) {
    const QVariant full = label->property("nebrulo_full_pixels");
    fit_text(label, full.isValid() ? full.toInt() : label->font().pixelSize());
}
