#pragma once
// The main window's target panel: the search field with its list of matches as one types
// (best first, at most 20), the target's name, type and magnitude, its place of date (JNow)
// in right ascension and declination and in azimuth and altitude, the two pushes with their
// arrows, the distance, "ON TARGET", "below the horizon", the warning for a target near the
// Sun, and the buttons "None" (no target) and "Align on target". It reads the engine's views
// (target::view(), control::pointing()) from a timer; the Sun becomes the target only after
// the observer confirmed the warning of blindness.
//
// The texts come from the language file, section "Target_panel" ("%1", "%2" stand for values).

#include "engine/target.h"

#include <cmath>

#include <QTimer>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

class QCompleter;
class QLabel;
class QLineEdit;
class QPushButton;
class QStringListModel;

// The lines the panel shows for a target view (plain text, no Qt), so that a test can read
// them without a window.
struct TTargetTexts {
    std::string name, kind, radec, altaz, across, along, distance, state, sun_warning;
    bool on_target = false, below_horizon = false;
    bool never_rises = false; // at the site's latitude: "Never rises here", and no pushes
};
// lat_arcsec: the site's latitude (NAN: not known, no "never rises").
TTargetTexts target_texts(const target::TTargetView& view, double lat_arcsec = NAN);
// The arrow of a push: left ←, right →, up ↑, down ↓, east ←, west →, north ↑, south ↓
// (east is to the left looking south, as on a star chart).
std::string push_arrow(sky::Push push);
// The object type in words ("GCl": "globular cluster"); an unknown abbreviation as it is.
std::string type_words(const std::string& type);

class TTarget_panel : public QWidget {
    Q_OBJECT
  public:
    explicit TTarget_panel(QWidget* parent = nullptr);

    // Asks the observer to confirm the Sun (the text is target::SUN_CONFIRMATION); true for
    // Yes. The default shows a warning box with Yes and No; tests put an answer in.
    std::function<bool(const std::string& warning)> confirm_sun;
    // Called once each time the telescope comes within the tolerance of the target.
    std::function<void()> on_target_reached;
    // Adds the target's details to the kind line (size, constellation) and the azimuth and
    // altitude line (up now, rise and set, "never rises here", "never sets"), by its name.
    std::function<void(const std::string& name, std::string& kind, std::string& altaz)> details;
    // Called with the outcome of "Align on target" (the window shows it on the panel too).
    std::function<void(const std::string&)> on_aligned;
    // Sets the target named in the search field (or `name`); the Sun after confirm_sun.
    // Returns the outcome as shown on the panel.
    target::TResult choose(const std::string& name);
    void clear_target();
    void align_on_target();
    // Reads the views and shows them (the timer calls it every 150 ms).
    void refresh();
    // Texts from the language file.
    void setlanguage();
    // The matches the search field offers now.
    QStringList suggestions() const;

    QLabel* T_find = nullptr;
    QLineEdit* T_search = nullptr;
    QPushButton* T_go = nullptr;
    QLabel* T_name = nullptr;
    QLabel* T_kind = nullptr;
    QLabel* T_radec = nullptr;
    QLabel* T_altaz = nullptr;
    QLabel* T_across = nullptr;
    QLabel* T_along = nullptr;
    QLabel* T_distance = nullptr;
    QLabel* T_state = nullptr;
    QLabel* T_sun = nullptr;
    QPushButton* T_none = nullptr;
    QPushButton* T_align = nullptr;
    QLabel* T_message = nullptr;
    QTimer RefreshTimer;

    static constexpr int design_width = 340;
    static constexpr int design_height = 363;

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void update_suggestions(const QString& text);
    void show_message(const std::string& text, bool problem);
    void show_state(const TTargetTexts& texts, bool active, bool near_sun);

    QCompleter* completer_ = nullptr;
    QStringListModel* matches_ = nullptr;
    uint64_t shown_sequence_ = ~uint64_t{0};
    bool sounded_on_target_ = false;
};
