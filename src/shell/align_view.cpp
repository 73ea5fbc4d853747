// The alignment window.
#include "shell/align_view.h"

#include "engine/target.h"
#include "ui/controls.h"
#include "ui/language.h"

#include <QHideEvent>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QShowEvent>

#include <algorithm>
#include <cstdio>

namespace {

std::string caption(const char* key) {
    return GetCaption("Align_view", key, "");
}

std::string arcminutes(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f'", value);
    return text;
}

// Each line keeps its text as the item's data too, so that the selected line is found
// again by what it says, not by its row.
void set_lines(QListWidget* list, const std::vector<std::string>& lines, std::vector<std::string>& shown) {
    // The refresh timer calls this every half second; leaving an unchanged list alone keeps its
    // selection and scroll position.
    if (lines == shown) return;
    // Row and text are read before clear(), which deletes the items.
    const int selected = list->currentRow();
    const QString selected_text = list->currentItem() != nullptr ? list->currentItem()->text() : QString();
    shown = lines;
    list->clear();
    for (const std::string& line : lines) {
        auto* item = new QListWidgetItem(QString::fromStdString(line), list);
        item->setData(Qt::UserRole, QString::fromStdString(line));
    }
    // Row -1 means that nothing was selected, and it stays so. Otherwise the line with the same
    // text is selected again, wherever it is now; if it is gone, the line that took its row. With
    // row 2 selected and its line removed from four, the former row 3 is selected; had it been the
    // last row, nothing is.
    if (selected < 0) return;
    const QList<QListWidgetItem*> same = list->findItems(selected_text, Qt::MatchExactly);
    if (!same.isEmpty())
        list->setCurrentItem(same.front());
    else if (selected < list->count())
        list->setCurrentRow(selected);
}

} // namespace

// One line for each point, in the order of view.points: remove_selected() uses the row as the
// point's index. The number shown counts from 1, so row 0 reads "1".
std::vector<std::string> alignment_point_lines(const aligning::TAlignmentView& view) {
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < view.points.size(); ++i)
        lines.push_back(std::to_string(i + 1) + "   " + view.points[i].name + "   " +
                        arcminutes(view.points[i].residual));
    return lines;
}

std::string alignment_rms_line(const aligning::TAlignmentView& view) {
    // Without points there may still be an alignment kept from before, which has its own text. A
    // single point has its own text as well, without figures.
    if (view.points.empty()) return caption(view.kept ? "Rms_kept" : "Rms_none");
    if (view.points.size() == 1) return caption("Rms_one");
    char count[16];
    std::snprintf(count, sizeof count, "%zu", view.points.size());
    std::string text = caption("Rms");
    const std::string values[] = {count, arcminutes(view.rms)};
    std::string out;
    // Puts the values in for "%1" (number of points) and "%2" (rms) in one pass, in whatever order
    // the language file has them. With 3 points and an rms of 1.26, "%1 stars: %2" becomes "3
    // stars: 1.3'". Other text, such as "%3" or a "%" at the end, is copied as it stands.
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 1 < text.size() && (text[i + 1] == '1' || text[i + 1] == '2')) {
            out += values[text[i + 1] - '1'];
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string alignment_terms_line(const aligning::TAlignmentView& view) {
    if (view.terms.empty()) return caption("Terms_none");
    std::string text = caption("Terms");
    for (const auto& [name, degrees] : view.terms) {
        char value[48];
        // The sign is printed for positive values too: a term of 0.5 reads "+0.500" and the degree
        // sign.
        std::snprintf(value, sizeof value, " %s %+.3f\u00b0", name.c_str(), degrees);
        text += value;
    }
    return text;
}

TAlign_view::TAlign_view(QWidget* parent) : QDialog(parent) {
    setObjectName("Align_view");
    setWindowTitle("Nebrulo");
    resize(460, 420);
    setMinimumSize(460, 420); // its controls keep their places: a smaller window would cut them
    A_points_title = new_control<QLabel>(this, "A_points_title", 12, 8, 436, 20);
    A_points = new_control<QListWidget>(this, "A_points", 12, 30, 300, 130);
    A_remove = new_control<QPushButton>(this, "A_remove", 324, 30, 124, 28);
    A_clear = new_control<QPushButton>(this, "A_clear", 324, 64, 124, 28);
    A_undo = new_control<QPushButton>(this, "A_undo", 324, 98, 124, 28);
    A_rms = new_control<QLabel>(this, "A_rms", 12, 164, 436, 20);
    A_terms = new_control<QLabel>(this, "A_terms", 12, 186, 436, 36);
    A_terms->setWordWrap(true);
    A_next_title = new_control<QLabel>(this, "A_next_title", 12, 228, 436, 20);
    A_next = new_control<QListWidget>(this, "A_next", 12, 250, 300, 110);
    A_target = new_control<QPushButton>(this, "A_target", 324, 250, 124, 28);
    A_message = new_control<QLabel>(this, "A_message", 12, 366, 340, 48);
    A_message->setWordWrap(true);
    A_close = new_control<QPushButton>(this, "A_close", 364, 386, 84, 28);

    connect(A_remove, &QPushButton::clicked, this, &TAlign_view::remove_selected);
    connect(A_clear, &QPushButton::clicked, this, &TAlign_view::clear_points);
    connect(A_undo, &QPushButton::clicked, this, &TAlign_view::undo_change);
    connect(A_target, &QPushButton::clicked, this, &TAlign_view::target_selected);
    connect(A_next, &QListWidget::itemDoubleClicked, this, &TAlign_view::target_selected);
    connect(A_close, &QPushButton::clicked, this, &QDialog::accept);
    // Only the interval is set here; the timer runs between showEvent and hideEvent, so a hidden
    // window does no work.
    RefreshTimer.setInterval(500);
    connect(&RefreshTimer, &QTimer::timeout, this, &TAlign_view::refresh);
    setlanguage();
    refresh();
}

// Sets the fixed captions only. The rms and terms lines take theirs from the language file at each
// refresh().
void TAlign_view::setlanguage() {
    setWindowTitle(QString::fromStdString(caption("Title")));
    A_points_title->setText(QString::fromStdString(caption("A_points_title")));
    A_remove->setText(QString::fromStdString(caption("A_remove")));
    A_clear->setText(QString::fromStdString(caption("A_clear")));
    A_undo->setText(QString::fromStdString(caption("A_undo")));
    A_next_title->setText(QString::fromStdString(caption("A_next_title")));
    A_target->setText(QString::fromStdString(caption("A_target")));
    A_close->setText(QString::fromStdString(caption("A_close")));
}

// Brings the whole window in line with the alignment, which may also be changed from elsewhere.
// The buttons call it directly after a change, the timer every 500 ms.
void TAlign_view::refresh() {
    const aligning::TAlignmentView view = aligning::view();
    set_lines(A_points, alignment_point_lines(view), shown_points_);
    A_rms->setText(QString::fromStdString(alignment_rms_line(view)));
    A_terms->setText(QString::fromStdString(alignment_terms_line(view)));
    // The last change and the alignment in words (how good, what next), anew after each change.
    if (view.sequence != worded_sequence_ || worded_.empty()) {
        // The message is written only when the sequence has moved on (or the advice was empty), so
        // that a text set by a button, such as "Select_point", is not overwritten by the next
        // timer tick.
        worded_sequence_ = view.sequence;
        worded_ = aligning::advice();
        A_message->setText(QString::fromStdString(view.message.empty() ? worded_ : view.message + "\n" + worded_));
    }
    A_remove->setEnabled(!view.points.empty());
    // An alignment can exist without points, and it can be cleared too.
    A_clear->setEnabled(!view.points.empty() || view.has_model);
    A_undo->setEnabled(view.can_undo);
    // The suggestions stay as they are under the mouse: a new list only when the alignment
    // changes (a point added or removed, here or elsewhere), or when a star shown leaves
    // the altitudes that can be used (it is then no longer among the wider list of usable
    // stars; looked at every few refreshes).
    bool renew = view.sequence != shown_sequence_ || shown_next_.empty() || renew_next_;
    // The counter runs only while no renewal is due. Set to 10, it lets ten refreshes pass and the
    // eleventh looks again, about every 5.5 seconds; a 0 set by a button makes the next refresh
    // look at once.
    if (!renew && suggestion_ticks_-- <= 0) {
        suggestion_ticks_ = 10;
        // Compared with 40 stars, not with the 8 shown: a star that merely dropped in rank does
        // not renew the list, only one that left the wider list does.
        const std::vector<std::string> usable = aligning::suggest_next(40);
        for (const std::string& star : shown_next_)
            if (std::find(usable.begin(), usable.end(), star) == usable.end()) renew = true;
    }
    if (renew) {
        shown_sequence_ = view.sequence;
        renew_next_ = false;
        set_lines(A_next, aligning::suggest_next(8), shown_next_);
    }
    // Comes after the list may have been renewed, as that can change or drop the selection.
    A_target->setEnabled(A_next->currentRow() >= 0);
}

void TAlign_view::remove_selected() {
    const int row = A_points->currentRow();
    if (row < 0) {
        A_message->setText(QString::fromStdString(caption("Select_point")));
        return;
    }
    const target::TResult result = aligning::remove_point(static_cast<std::size_t>(row));
    if (!result.ok) A_message->setText(QString::fromStdString(result.error));
    // Has the suggestions looked at in this refresh, even if the sequence did not change.
    suggestion_ticks_ = 0;
    refresh();
}

void TAlign_view::clear_points() {
    aligning::clear();
    suggestion_ticks_ = 0;
    renew_next_ = true; // a new list even when there were no points
    refresh();
}

void TAlign_view::undo_change() {
    const target::TResult result = aligning::undo();
    // Set before refresh(), which leaves the text in place as long as the sequence is unchanged.
    if (!result.ok) A_message->setText(QString::fromStdString(result.error));
    suggestion_ticks_ = 0;
    refresh();
}

// Serves both the button and a double click in the list. The alignment itself is not touched, so
// no refresh follows.
void TAlign_view::target_selected() {
    // The star of the line that was clicked, whatever happened to the list since.
    const QListWidgetItem* item = A_next->currentItem();
    // The current item alone is not enough: in Qt an item can be current without being selected.
    if (item == nullptr || !item->isSelected()) {
        A_message->setText(QString::fromStdString(caption("Select_star")));
        return;
    }
    const std::string name = item->data(Qt::UserRole).toString().toStdString();
    const target::TResult result = target::set_by_name(name, false);
    A_message->setText(QString::fromStdString(
        result.ok ? GetCaption("Align_view", "Target_set", "") + " " + name : result.error));
}

void TAlign_view::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    suggestion_ticks_ = 0;
    // An empty shown_next_ makes the refresh below ask for new suggestions, whatever the sequence
    // and the counter say. It has to be cleared before that call.
    shown_next_.clear(); // a fresh list for the sky of now
    refresh();
    RefreshTimer.start();
}

void TAlign_view::hideEvent(QHideEvent* event) {
    RefreshTimer.stop();
    QDialog::hideEvent(event);
}
