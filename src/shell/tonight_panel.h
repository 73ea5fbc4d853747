#pragma once
// The main window's Tonight panel, beside the target panel: tonight's best objects and
// what is near the telescope under the filters (kind, magnitude limit, lowest altitude,
// constellation, catalogue, not yet observed), the observing lists (the built-in
// Messier, Caldwell and Herschel 400, or a file), Previous and Next through the current
// list, and "Log it" with a note, seeing and transparency. It forwards to the observing
// session (shell/observing_session.h), which the console's commands use as well; a double
// click on a row makes that object the target.
//
// The texts come from the language file, section "Tonight_panel".

#include <QWidget>

#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTableWidget;
class TObservingSession;

class TTonight_panel : public QWidget {
    Q_OBJECT
  public:
    explicit TTonight_panel(TObservingSession& session, QWidget* parent = nullptr);

    // The filter widgets as the console's KEY=VALUE arguments ("kind=galaxy", "mag=10").
    std::vector<std::string> filter_arguments() const;
    // The buttons' work.
    void show_tonight();
    void show_nearby();
    void load_builtin(const std::string& name);
    void load_file(const std::string& path);
    void step(int direction);
    void log_it();
    // Texts from the language file.
    void setlanguage();

    QPushButton* N_tonight = nullptr;
    QPushButton* N_nearby = nullptr;
    QComboBox* N_list = nullptr;
    QLabel* N_kind_label = nullptr;
    QComboBox* N_kind = nullptr;
    QLabel* N_mag_label = nullptr;
    QLineEdit* N_mag = nullptr;
    QLabel* N_alt_label = nullptr;
    QSpinBox* N_alt = nullptr;
    QLabel* N_con_label = nullptr;
    QLineEdit* N_con = nullptr;
    QComboBox* N_catalogue = nullptr;
    QCheckBox* N_unobserved = nullptr;
    QTableWidget* N_table = nullptr;
    QPushButton* N_previous = nullptr;
    QPushButton* N_next = nullptr;
    QLineEdit* N_note = nullptr;
    QSpinBox* N_seeing = nullptr;
    QSpinBox* N_transparency = nullptr;
    QPushButton* N_log = nullptr;
    QLabel* N_message = nullptr;

    static constexpr int design_width = 440;
    static constexpr int design_height = 363;

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    template <typename Reply> void show_reply(const Reply& reply);
    void fill_table();
    TObservingSession& session_;
};
