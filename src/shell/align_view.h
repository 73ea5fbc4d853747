#pragma once
// The alignment window: the alignment points with their residuals (arcminutes) and the RMS,
// Remove (the selected point) and Clear, the fitted terms of the mount model (degrees), and
// the bright stars suggested as the next alignment star, one of which can be made the
// push-to target. Opened from the main window's menu; it reads aligning::view() while shown.
//
// The texts come from the language file, section "Align_view".

#include <QDialog>
#include <QTimer>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/aligning.h"

class QLabel;
class QListWidget;
class QPushButton;

// The list lines of an alignment view ("1  Vega  0.8'"), the RMS line and the terms line.
std::vector<std::string> alignment_point_lines(const aligning::TAlignmentView& view);
std::string alignment_rms_line(const aligning::TAlignmentView& view);
std::string alignment_terms_line(const aligning::TAlignmentView& view);

class TAlign_view : public QDialog {
    Q_OBJECT
  public:
    explicit TAlign_view(QWidget* parent = nullptr);

    // Reads the alignment and the suggestions and shows them.
    void refresh();
    void remove_selected();
    void clear_points();
    void undo_change();
    // Makes the selected suggestion the push-to target.
    void target_selected();
    void setlanguage();

    QLabel* A_points_title = nullptr;
    QListWidget* A_points = nullptr;
    QLabel* A_rms = nullptr;
    QPushButton* A_remove = nullptr;
    QPushButton* A_clear = nullptr;
    QPushButton* A_undo = nullptr;
    QLabel* A_terms = nullptr;
    QLabel* A_next_title = nullptr;
    QListWidget* A_next = nullptr;
    QPushButton* A_target = nullptr;
    QLabel* A_message = nullptr;
    QPushButton* A_close = nullptr;
    QTimer RefreshTimer;

  protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    std::vector<std::string> shown_points_;
    std::vector<std::string> shown_next_;
    bool renew_next_ = false; // new suggestions at the next refresh
    int suggestion_ticks_ = 0;
    uint64_t shown_sequence_ = 0;
    uint64_t worded_sequence_ = 0;
    std::string worded_; // aligning::advice() for worded_sequence_
};
