// The target panel of the main window.
#include "shell/target_panel.h"

#include "astro/convert.h"
#include "engine/aligning.h"
#include "engine/control.h"
#include "shell/never_rises.h"
#include "shell/status_panel.h"
#include "ui/controls.h"
#include "ui/language.h"
#include "ui/size.h"
#include "ui/theme.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QResizeEvent>
#include <QShortcut>
#include <QStringListModel>

#include <cmath>
#include <cstdio>

namespace {

std::string caption(const char* key) {
    return GetCaption("Target_panel", key, "");
}

// Captions with placeholders "%1".."%9", filled as the status panel fills its own.
using status::fill;

// Drops leading spaces only, so that padding in front of a coordinate doesn't show inside the
// caption. Text made of nothing but spaces becomes empty, because substr must not be called with
// npos.
std::string trimmed(const std::string& text) {
    const std::size_t begin = text.find_first_not_of(' ');
    return begin == std::string::npos ? std::string() : text.substr(begin);
}

// Degrees with one decimal, two below one degree (the last push is a fine one).
std::string degrees(double value_deg) {
    // The number of decimals is chosen from the size before rounding, ignoring the sign: 0.25
    // gives "0.25°" and 12.34 gives "12.3°", while 0.996 still counts as below one and gives
    // "1.00°".
    char text[32];
    std::snprintf(text, sizeof text, std::fabs(value_deg) < 1.0 ? "%.2f\u00b0" : "%.1f\u00b0", value_deg);
    return text;
}

// An azimuth or altitude in arcseconds as degrees and arcminutes ("75°12'", "-3°05'").
std::string degrees_minutes(double arcsec) {
    // Rounds to whole arcminutes first and splits afterwards, so a carry reaches the degrees and
    // the minutes never read 60. For example, 3599 arcseconds is 59.98 minutes, which rounds to 60
    // and prints as "1°00'".
    const double minutes_total = std::round(std::fabs(arcsec) / 60.0);
    const long whole = static_cast<long>(minutes_total);
    char text[32];
    // The sign is written separately because the whole degrees can be 0 and would lose it: -1800
    // arcseconds gives 30 minutes and prints "-0°30'". A value that rounds to zero, such as -20
    // arcseconds, gets no minus sign.
    std::snprintf(text, sizeof text, "%s%ld\u00b0%02ld'", arcsec < 0 && whole > 0 ? "-" : "", whole / 60,
                  whole % 60);
    return text;
}

// Picks the key of the phrase in the "Target_panel" section. The returned pointers are string
// literals, so they stay valid for the caller. A value outside the listed ones reads as no push.
const char* push_key(sky::Push push) {
    switch (push) {
    case sky::Push::left:
        return "Push_left";
    case sky::Push::right:
        return "Push_right";
    case sky::Push::up:
        return "Push_up";
    case sky::Push::down:
        return "Push_down";
    case sky::Push::east:
        return "Push_east";
    case sky::Push::west:
        return "Push_west";
    case sky::Push::north:
        return "Push_north";
    case sky::Push::south:
        return "Push_south";
    case sky::Push::none:
    default:
        return "Push_none";
    }
}

std::string push_text(sky::Push push, double size_deg) {
    // With no push needed there is neither an arrow nor an amount, just the caption. Otherwise the
    // amount fills "%1" of the direction's phrase and the arrow goes in front.
    if (push == sky::Push::none) return caption("Push_none");
    return push_arrow(push) + " " + fill(caption(push_key(push)), {degrees(size_deg)});
}

} // namespace

// Two sets of directions share four arrows: left, right, up and down, and the compass directions
// as drawn on a chart. No push, or an unlisted value, gives a bullet.
std::string push_arrow(sky::Push push) {
    switch (push) {
    case sky::Push::left:
    case sky::Push::east:
        return "\u2190";
    case sky::Push::right:
    case sky::Push::west:
        return "\u2192";
    case sky::Push::up:
    case sky::Push::north:
        return "\u2191";
    case sky::Push::down:
    case sky::Push::south:
        return "\u2193";
    case sky::Push::none:
    default:
        return "\u2022";
    }
}

std::string type_words(const std::string& type) {
    static const std::pair<const char*, const char*> words[] = {
        {"G", "galaxy"},
        {"GCl", "globular cluster"},
        {"OCl", "open cluster"},
        {"PN", "planetary nebula"},
        {"Neb", "nebula"},
        {"HII", "emission nebula"},
        {"RfN", "reflection nebula"},
        {"EmN", "emission nebula"},
        {"SNR", "supernova remnant"},
        {"Cl+N", "cluster with nebula"},
        {"*", "star"},
        {"**", "double star"},
        {"*Ass", "star cloud"},
        {"GPair", "galaxy pair"},
        {"GTrpl", "galaxy triplet"},
        {"GGroup", "galaxy group"},
        {"DrkN", "dark nebula"},
        {"Moon", "the Moon"},
        {"Planet", "planet"},
        {"Sun", "the Sun"},
        {"Dup", "duplicate entry"},
    };
    // The whole abbreviation must match, with the same case, so "G" doesn't catch "GCl" and the
    // order of the table doesn't matter. The words are fixed English text here, not captions from
    // the language file.
    for (const auto& [abbreviation, text] : words)
        if (type == abbreviation) return text;
    return type;
}

TTargetTexts target_texts(const target::TTargetView& view, double lat_arcsec) {
    TTargetTexts t;
    // The fields are filled step by step, and each early return leaves the later ones empty or
    // false. Without a target, the name and the state are the two texts set.
    if (!view.active) {
        t.name = caption("No_target");
        t.state = caption("State_choose");
        return t;
    }
    t.name = view.name;
    t.kind = type_words(view.type);
    // A magnitude that is NaN or infinite counts as not known, and the kind line then stays the
    // type words alone.
    if (std::isfinite(view.magnitude)) {
        char magnitude[16];
        std::snprintf(magnitude, sizeof magnitude, "%.1f", view.magnitude);
        // The type words already in t.kind become "%1" and the magnitude "%2". The argument list
        // is built before the assignment, so reading and replacing t.kind in one statement works.
        t.kind = fill(caption("Kind_magnitude"), {t.kind, magnitude});
    }
    // Before its first place of date is computed there are no numbers to show.
    if (!view.have_place) return t;
    t.radec = fill(caption("Of_date"),
                   {trimmed(RealToHour(view.place.ra_arcsec)), trimmed(RealToDeg(view.place.dec_arcsec))});
    t.altaz = fill(caption("Alt_az"),
                   {degrees_minutes(view.place.az_arcsec), degrees_minutes(view.place.alt_arcsec)});
    // A target near the Sun takes precedence over an unknown Sun position, since one line serves
    // both warnings. This stands before the returns below so that the warning also appears for a
    // target that never rises or has no guidance.
    if (view.near_sun) t.sun_warning = target::NEAR_SUN_WARNING;
    else if (!view.sun_known) t.sun_warning = target::SUN_UNKNOWN;
    // Below the horizon all night: no pushes towards it.
    if (never_rises(view.place.dec_arcsec, lat_arcsec)) {
        // Both flags are set because show_state looks at below_horizon for the warning colour.
        // Guidance is not read on this path, so on_target stays false and the push lines stay
        // empty.
        t.never_rises = t.below_horizon = true;
        t.state = caption("State_never_rises");
        return t;
    }
    if (!view.have_guidance) {
        t.state = caption("State_no_position");
        // Without guidance, the horizon test falls back on the sign of the computed altitude.
        // "Below the horizon" then replaces the missing position message, as it matters more to
        // the observer.
        t.below_horizon = view.place.alt_arcsec < 0;
        if (t.below_horizon) t.state = caption("State_below");
        return t;
    }
    const sky::Guidance& g = view.guidance;
    t.across = push_text(g.across, g.across_deg);
    t.along = push_text(g.along, g.along_deg);
    t.distance = fill(caption("Distance"), {degrees(g.distance_deg)});
    t.on_target = g.on_target;
    t.below_horizon = g.below_horizon;
    // The first condition that holds gives the state text: below the horizon outranks on target,
    // and on target outranks the remark about uncertain refraction. The ordinary push text is left
    // for when none applies.
    if (g.below_horizon)
        t.state = caption("State_below");
    else if (g.on_target)
        t.state = caption("State_on_target");
    else if (g.refraction_uncertain)
        t.state = caption("State_low");
    else
        t.state = caption("State_push");
    return t;
}

// ---- The panel -----------------------------------------------------------------------------

TTarget_panel::TTarget_panel(QWidget* parent) : QWidget(parent) {
    setObjectName("Target_panel");
    resize(design_width, design_height);
    // Positions and sizes are in the design size of 340 by 363. They must all be in place before
    // get_objects is called below, which takes them as the basis for scaling.
    T_find = new_control<QLabel>(this, "T_find", 8, 10, 56, 24, 14);
    T_search = new_control<QLineEdit>(this, "T_search", 66, 8, 196, 28, 14);
    T_go = new_control<QPushButton>(this, "T_go", 268, 8, 64, 28, 14);
    T_name = new_control<QLabel>(this, "T_name", 8, 44, 324, 26, 20, true);
    T_kind = new_control<QLabel>(this, "T_kind", 8, 70, 324, 20, 13);
    T_radec = new_control<QLabel>(this, "T_radec", 8, 92, 324, 20, 13);
    T_altaz = new_control<QLabel>(this, "T_altaz", 8, 112, 324, 20, 13);
    T_across = new_control<QLabel>(this, "T_across", 8, 138, 324, 30, 22, true);
    T_along = new_control<QLabel>(this, "T_along", 8, 170, 324, 30, 22, true);
    T_distance = new_control<QLabel>(this, "T_distance", 8, 204, 324, 22, 15);
    T_state = new_control<QLabel>(this, "T_state", 8, 230, 324, 34, 20, true);
    T_state->setAlignment(Qt::AlignCenter);
    T_state->setFrameShape(QFrame::Box);
    T_sun = new_control<QLabel>(this, "T_sun", 8, 266, 324, 32, 11, true);
    T_sun->setWordWrap(true);
    T_none = new_control<QPushButton>(this, "T_none", 8, 302, 100, 26, 13);
    T_align = new_control<QPushButton>(this, "T_align", 116, 302, 150, 26, 13);
    T_message = new_control<QLabel>(this, "T_message", 8, 330, 324, 30, 11);
    T_message->setWordWrap(true);

    matches_ = new QStringListModel(this);
    completer_ = new QCompleter(matches_, this);
    // The list is the database's order (best first), not the completer's own filter.
    completer_->setCompletionMode(QCompleter::UnfilteredPopupCompletion);
    completer_->setCaseSensitivity(Qt::CaseInsensitive);
    completer_->setMaxVisibleItems(20);
    T_search->setCompleter(completer_);
    // textEdited reports edits by the user, not changes made by the program, so clearing or
    // setting the text in code doesn't start a search.
    connect(T_search, &QLineEdit::textEdited, this, &TTarget_panel::update_suggestions);
    connect(completer_, qOverload<const QString&>(&QCompleter::activated), this,
            [this](const QString& name) { choose(name.toStdString()); });
    // Enter: the match chosen in the list, else the first match of what was typed (best
    // first), else the text as it is (which says why nothing matches).
    connect(T_search, &QLineEdit::returnPressed, this, [this] {
        QAbstractItemView* list = completer_->popup();
        // With a list entry selected, the completer's activated signal already calls choose. Going
        // on here would choose a second time, possibly with a different name.
        if (list != nullptr && list->isVisible() && list->currentIndex().isValid()) return; // the list chooses
        if (list != nullptr) list->hide();
        const std::string typed = T_search->text().toStdString();
        const std::vector<sky::SearchMatch> matches =
            typed.find_first_not_of(" \t") == std::string::npos ? std::vector<sky::SearchMatch>{}
                                                                : target::search(typed);
        // Text without a match is passed on unchanged so that choose can show the error for it.
        // Blank text skips the search and is turned away by choose.
        choose(matches.empty() ? typed : matches.front().matched_name);
    });
    // Esc: the search field empty again, its list closed.
    auto* clear = new QShortcut(QKeySequence(Qt::Key_Escape), T_search, nullptr, nullptr, Qt::WidgetShortcut);
    connect(clear, &QShortcut::activated, this, [this] {
        if (completer_->popup() != nullptr) completer_->popup()->hide();
        T_search->clear();
        // The model has to be emptied by hand, because T_search->clear() doesn't emit textEdited
        // and update_suggestions therefore doesn't run.
        matches_->setStringList({});
    });
    // The button passes the text as typed, without taking the best search match first as Enter
    // does.
    connect(T_go, &QPushButton::clicked, this, [this] { choose(T_search->text().toStdString()); });
    connect(T_none, &QPushButton::clicked, this, &TTarget_panel::clear_target);
    connect(T_align, &QPushButton::clicked, this, &TTarget_panel::align_on_target);

    // No is the default button, so pressing Enter without reading doesn't accept the Sun. The
    // function can be replaced after construction.
    confirm_sun = [this](const std::string& warning) {
        return QMessageBox::warning(this, "Nebrulo", QString::fromStdString(warning),
                                    QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
    };

    setlanguage();
    get_objects(this); // the design layout that scaling starts from
    RefreshTimer.setInterval(150);
    connect(&RefreshTimer, &QTimer::timeout, this, &TTarget_panel::refresh);
    RefreshTimer.start();
    // Fills the panel at once instead of after the first 150 ms. The callbacks details and
    // on_target_reached are still empty at this point, which is one reason why refresh tests them
    // before calling.
    refresh();
}

void TTarget_panel::setlanguage() {
    T_find->setText(QString::fromStdString(caption("T_find")));
    T_search->setPlaceholderText(QString::fromStdString(caption("T_search")));
    T_go->setText(QString::fromStdString(caption("T_go")));
    T_none->setText(QString::fromStdString(caption("T_none")));
    T_align->setText(QString::fromStdString(caption("T_align")));
    shown_sequence_ = ~uint64_t{0};
}

void TTarget_panel::update_suggestions(const QString& text) {
    QStringList names;
    if (!text.trimmed().isEmpty())
        for (const sky::SearchMatch& match : target::search(text.toStdString()))
            names << QString::fromStdString(match.matched_name);
    // Keeps the first of equal names and so preserves the order of the matches, best first.
    names.removeDuplicates();
    matches_->setStringList(names);
    // The popup is opened explicitly once the model holds the new names, and not at all for an
    // empty list.
    if (!names.isEmpty()) completer_->complete();
}

QStringList TTarget_panel::suggestions() const {
    return matches_->stringList();
}

target::TResult TTarget_panel::choose(const std::string& name) {
    // Blank input changes neither the target nor the message; the caller gets a failure with an
    // empty text.
    if (name.find_first_not_of(" \t") == std::string::npos) return {false, ""};
    // The first attempt is made unconfirmed. If the engine answers with the SUN_CONFIRMATION text,
    // the observer is asked, and only a Yes repeats the call with true. An empty confirm_sun
    // counts as a refusal.
    target::TResult result = target::set_by_name(name, false);
    if (!result.ok && result.error == target::SUN_CONFIRMATION) {
        if (confirm_sun && confirm_sun(target::SUN_CONFIRMATION))
            result = target::set_by_name(name, true);
        else
            result = {false, caption("Sun_refused")};
    }
    show_message(result.ok ? std::string() : result.error, !result.ok);
    // Shows the outcome now rather than at the next timer tick.
    refresh();
    return result;
}

void TTarget_panel::clear_target() {
    target::clear();
    T_search->clear();
    show_message("", false);
    refresh();
}

void TTarget_panel::align_on_target() {
    const target::TResult result = aligning::align_on_target();
    const std::string text = result.ok ? aligning::view().message : result.error;
    // An empty text is replaced by the "Aligned" caption for this panel's message line alone;
    // on_aligned receives the text as it came.
    show_message(text.empty() ? caption("Aligned") : text, !result.ok);
    if (on_aligned) on_aligned(text);
}

void TTarget_panel::show_message(const std::string& text, bool problem) {
    T_message->setText(QString::fromStdString(text));
    T_message->setProperty("nebrulo_signal", problem);
    // The red is set for the day theme only. In the night theme the label gets no colour here, and
    // the nebrulo_signal property still marks it as a problem.
    T_message->setStyleSheet(problem && theme::current() == theme::Theme::day ? "color: #b00000;" : "");
}

void TTarget_panel::show_state(const TTargetTexts& texts, bool active, bool near_sun) {
    T_name->setText(QString::fromStdString(texts.name));
    T_kind->setText(QString::fromStdString(texts.kind));
    T_radec->setText(QString::fromStdString(texts.radec));
    T_altaz->setText(QString::fromStdString(texts.altaz));
    T_across->setText(QString::fromStdString(texts.across));
    T_along->setText(QString::fromStdString(texts.along));
    T_distance->setText(QString::fromStdString(texts.distance));
    T_state->setText(QString::fromStdString(texts.state));
    T_sun->setText(QString::fromStdString(texts.sun_warning));
    T_align->setEnabled(active);
    T_none->setEnabled(active);
    // On target: the state box filled; below the horizon or near the Sun: in the warning colour.
    const bool night = theme::current() == theme::Theme::night;
    QString style;
    if (texts.on_target)
        style = night ? QString("background-color: %1; color: #000000;").arg(theme::night_text().name())
                      : QString("background-color: #1a9c2a; color: #ffffff;");
    else if (texts.below_horizon)
        style = night ? QString("color: %1;").arg(theme::night_signal().name()) : QString("color: #b00000;");
    // The sheet is set only when it differs, because refresh comes here every 150 ms and each
    // setStyleSheet makes Qt work out the label's style again.
    if (T_state->styleSheet() != style) T_state->setStyleSheet(style);
    // The colour follows near_sun, not the presence of a text: the note that the Sun's position is
    // unknown keeps the normal colour.
    const QString sun_style = near_sun ? (night ? QString("color: %1;").arg(theme::night_signal().name())
                                                : QString("color: #c00000;"))
                                       : QString();
    if (T_sun->styleSheet() != sun_style) T_sun->setStyleSheet(sun_style);
}

void TTarget_panel::refresh() {
    const target::TTargetView view = target::view();
    // The site is read only for a target (the panel is made before the configuration is).
    TTargetTexts texts = target_texts(view, view.active && view.have_place ? control::location_lat() : NAN);
    // details edits kind and altaz in place through references, so it must run before show_state
    // puts them on the labels.
    if (details && view.active && view.have_place) details(view.name, texts.kind, texts.altaz);
    show_state(texts, view.active, view.near_sun);
    // A new sequence number means the view has changed target, so the on-target signal is armed
    // again even if the previous target was reached. The starting value, all bits set, makes the
    // first refresh count as a change.
    if (view.sequence != shown_sequence_) {
        shown_sequence_ = view.sequence;
        sounded_on_target_ = false;
    }
    // The flag turns a lasting state into a single call. If successive ticks read on, on, off, on,
    // then on_target_reached is called at the first and the fourth.
    if (texts.on_target && !sounded_on_target_) {
        sounded_on_target_ = true;
        if (on_target_reached) on_target_reached();
    } else if (!texts.on_target) {
        sounded_on_target_ = false;
    }
}

void TTarget_panel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    set_objects(this); // the controls follow the size the main window gives the panel
}
