// The Tonight panel of the main window.
#include "shell/tonight_panel.h"

#include "engine/target.h"
#include "shell/observing_session.h"
#include "ui/controls.h"
#include "ui/language.h"
#include "ui/size.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFont>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QSpinBox>
#include <QTableWidget>

#include <cmath>
#include <cstdio>

namespace {

// Each text of the panel is looked up through here, so all keys live in the one section
// "Tonight_panel"; the English words go along with every lookup.
QString caption(const char* key, const char* english) {
    return QString::fromStdString(GetCaption("Tonight_panel", key, english));
}

// The panel's controls are written in 12 pixels unless told otherwise.
template <typename T>
T* add(QWidget* parent, const char* name, int left, int top, int width, int height, int font_pixels = 12) {
    return new_control<T>(parent, name, left, top, width, height, font_pixels);
}

// The kinds and catalogues of the filters: the shown word and the console's value.
struct Choice {
    const char* key;
    const char* english;
    const char* value;
};
// A combo box index is used directly as an index into this array, so the order here is the order
// shown. Entry 0 has an empty value because filter_arguments adds nothing for it; index 2, for
// example, becomes "kind=nebula".
constexpr Choice kinds[] = {{"Kind_any", "any kind", ""},
                            {"Kind_galaxy", "galaxies", "galaxy"},
                            {"Kind_nebula", "nebulae", "nebula"},
                            {"Kind_planetary", "planetary nebulae", "planetary"},
                            {"Kind_cluster", "clusters", "cluster"},
                            {"Kind_double", "double stars", "double"},
                            {"Kind_star", "stars", "star"},
                            {"Kind_planet", "planets", "planet"}};
constexpr Choice catalogues[] = {{"Cat_any", "all catalogues", ""},
                                 {"Cat_messier", "Messier", "messier"},
                                 {"Cat_caldwell", "Caldwell", "caldwell"},
                                 {"Cat_ngc", "NGC", "ngc"},
                                 {"Cat_ic", "IC", "ic"},
                                 {"Cat_stars", "bright stars", "stars"},
                                 {"Cat_planets", "Moon and planets", "planets"}};
// The value "*" names no list: it marks the entry that opens the file dialog. Entry 0 is only the
// prompt the box returns to after a choice.
constexpr Choice lists[] = {{"List_choose", "Observing list...", ""},
                            {"List_messier", "Messier", "messier"},
                            {"List_caldwell", "Caldwell", "caldwell"},
                            {"List_herschel", "Herschel 400", "herschel400"},
                            {"List_file", "From a file...", "*"}};

} // namespace

// The panel keeps a reference to the session, which therefore has to outlive it. The controls are
// made first, then connected; setlanguage and get_objects come last because they work on controls
// that must already exist.
TTonight_panel::TTonight_panel(TObservingSession& session, QWidget* parent)
    : QWidget(parent), session_(session) {
    setObjectName("Tonight_panel");
    resize(design_width, design_height);
    // Its controls grow with it; smaller, the altitude field could no longer show its number.
    setMinimumSize(design_width, design_height);
    N_tonight = add<QPushButton>(this, "N_tonight", 8, 8, 100, 26);
    N_nearby = add<QPushButton>(this, "N_nearby", 114, 8, 100, 26);
    N_list = add<QComboBox>(this, "N_list", 220, 8, 212, 26);
    N_kind_label = add<QLabel>(this, "N_kind_label", 8, 40, 40, 22);
    N_kind = add<QComboBox>(this, "N_kind", 48, 40, 150, 24);
    N_mag_label = add<QLabel>(this, "N_mag_label", 206, 40, 62, 22);
    N_mag = add<QLineEdit>(this, "N_mag", 268, 40, 50, 24);
    N_alt_label = add<QLabel>(this, "N_alt_label", 326, 40, 50, 22);
    N_alt = add<QSpinBox>(this, "N_alt", 376, 40, 56, 24);
    N_alt->setRange(-10, 90);
    // show_nearby compares with this same 20 to tell whether the user has chosen an altitude, so
    // the two numbers have to change together.
    N_alt->setValue(20);
    N_alt->setSuffix("\u00b0");
    N_con_label = add<QLabel>(this, "N_con_label", 8, 68, 40, 22);
    N_con = add<QLineEdit>(this, "N_con", 48, 68, 80, 24);
    N_catalogue = add<QComboBox>(this, "N_catalogue", 136, 68, 150, 24);
    N_unobserved = add<QCheckBox>(this, "N_unobserved", 294, 68, 140, 24);
    N_table = add<QTableWidget>(this, "N_table", 8, 98, 424, 166, 11);
    N_table->setColumnCount(6);
    N_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    N_table->setSelectionMode(QAbstractItemView::SingleSelection);
    N_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    N_table->verticalHeader()->setVisible(false);
    N_table->horizontalHeader()->setStretchLastSection(true);
    N_table->verticalHeader()->setDefaultSectionSize(18);
    // The widths follow the column order of the headers in setlanguage. They add up to 396 of the
    // table's 424 pixels; the last column stretches over what is left, so its 90 is only a
    // starting value.
    for (int c = 0; c < 6; ++c)
        N_table->setColumnWidth(c, std::vector<int>{92, 96, 40, 36, 42, 90}[static_cast<std::size_t>(c)]);
    N_previous = add<QPushButton>(this, "N_previous", 8, 270, 90, 26);
    N_next = add<QPushButton>(this, "N_next", 104, 270, 90, 26);
    N_seeing = add<QSpinBox>(this, "N_seeing", 200, 270, 72, 26);
    N_transparency = add<QSpinBox>(this, "N_transparency", 278, 270, 72, 26);
    // Zero is also the minimum of the range, and a spin box shows its special value text exactly
    // there. That is how a scale that was not given gets the dash set in setlanguage.
    for (QSpinBox* scale : {N_seeing, N_transparency})
        scale->setRange(0, 5); // 0: not given
    N_log = add<QPushButton>(this, "N_log", 356, 270, 76, 26);
    N_note = add<QLineEdit>(this, "N_note", 8, 302, 424, 24);
    N_message = add<QLabel>(this, "N_message", 8, 330, 424, 30, 11);
    N_message->setWordWrap(true);

    connect(N_tonight, &QPushButton::clicked, this, &TTonight_panel::show_tonight);
    connect(N_nearby, &QPushButton::clicked, this, &TTonight_panel::show_nearby);
    // The signal activated comes only from a choice by the user, not from setCurrentIndex, so
    // neither the reset below nor the refill in setlanguage loads a list. Index 0, the prompt,
    // does nothing.
    connect(N_list, qOverload<int>(&QComboBox::activated), this, [this](int index) {
        if (index <= 0 || index >= static_cast<int>(std::size(lists))) return;
        const std::string value = lists[index].value;
        if (value == "*") {
            const QString file =
                QFileDialog::getOpenFileName(this, caption("List_file", "From a file..."), QString(),
                                             "Observing lists (*.csv *.skylist *.txt);;All files (*)");
            if (!file.isEmpty()) load_file(file.toStdString());
        } else {
            load_builtin(value);
        }
        // Back to the prompt after every real choice, also when the file dialog was cancelled; the
        // list in use is named in the message instead.
        N_list->setCurrentIndex(0);
    });
    connect(N_previous, &QPushButton::clicked, this, [this] { step(-1); });
    connect(N_next, &QPushButton::clicked, this, [this] { step(1); });
    connect(N_log, &QPushButton::clicked, this, &TTonight_panel::log_it);
    // Row i of the table was written from entry i of the session's rows, so the row number serves
    // as the index; the check covers a row beyond the present end. The name is taken from the
    // session and not from the cell, whose text may begin with the check mark of an observed
    // object.
    connect(N_table, &QTableWidget::cellDoubleClicked, this, [this](int row, int) {
        const auto& rows = session_.rows();
        if (row < 0 || static_cast<std::size_t>(row) >= rows.size()) return;
        const target::TResult result = target::set_by_name(rows[static_cast<std::size_t>(row)].name, false);
        N_message->setText(
            QString::fromStdString(result.ok ? rows[static_cast<std::size_t>(row)].name : result.error));
    });
    // The combo boxes are still empty here; this call adds their entries along with the texts.
    setlanguage();
    get_objects(this); // the design layout that scaling starts from
}

// May be called again after a change of language: texts are replaced and the combo boxes keep
// their choice. The table's rows and the message keep their old words until the next reply is
// shown.
void TTonight_panel::setlanguage() {
    N_tonight->setText(caption("N_tonight", "Tonight"));
    N_nearby->setText(caption("N_nearby", "Nearby"));
    N_kind_label->setText(caption("N_kind_label", "Kind"));
    N_mag_label->setText(caption("N_mag_label", "Mag. limit"));
    N_alt_label->setText(caption("N_alt_label", "Alt. \u2265"));
    N_con_label->setText(caption("N_con_label", "Const."));
    N_con->setPlaceholderText(caption("N_con", "Cyg"));
    N_unobserved->setText(caption("N_unobserved", "Not yet observed"));
    N_previous->setText(caption("N_previous", "\u25c0 Previous"));
    N_next->setText(caption("N_next", "Next \u25b6"));
    // Prefix and special value text work as a pair: at 3 the box reads "Seeing 3", at 0 the
    // special text replaces prefix and number and it reads "Seeing -".
    N_seeing->setPrefix(caption("N_seeing", "Seeing") + " ");
    N_seeing->setSpecialValueText(caption("N_seeing", "Seeing") + " -");
    N_transparency->setPrefix(caption("N_transparency", "Transp.") + " ");
    N_transparency->setSpecialValueText(caption("N_transparency", "Transp.") + " -");
    N_log->setText(caption("N_log", "Log it"));
    N_note->setPlaceholderText(caption("N_note", "Note for the log"));
    // The index is read before clear, which resets it to -1. It can be put back afterwards because
    // the entries have the same order in every language. On the first call the box is empty and
    // its index is -1, which max turns into entry 0.
    auto refill = [](QComboBox* box, const auto& choices) {
        const int current = std::max(0, box->currentIndex());
        box->clear();
        for (const Choice& c : choices)
            box->addItem(caption(c.key, c.english));
        box->setCurrentIndex(current);
    };
    refill(N_kind, kinds);
    refill(N_catalogue, catalogues);
    refill(N_list, lists);
    N_table->setHorizontalHeaderLabels({caption("Col_name", "Object"), caption("Col_kind", "Kind"),
                                        caption("Col_mag", "Mag"), caption("Col_con", "Con"),
                                        caption("Col_alt", "Alt"), caption("Col_when", "Best / push")});
}

// The altitude is always present and always first; show_nearby relies on that when it replaces the
// front element. The other filters are added only when set: with altitude 20, galaxies and " 10 "
// typed as the limit, the result is "alt=20", "kind=galaxy", "mag=10". The typed texts are trimmed
// but not checked here.
std::vector<std::string> TTonight_panel::filter_arguments() const {
    std::vector<std::string> arguments;
    arguments.push_back("alt=" + std::to_string(N_alt->value()));
    // Index 0 stands for any kind and -1 for a box without entries; neither adds an argument. The
    // catalogue below is handled alike.
    const int kind = N_kind->currentIndex();
    if (kind > 0 && kind < static_cast<int>(std::size(kinds)))
        arguments.push_back(std::string("kind=") + kinds[kind].value);
    const std::string mag = N_mag->text().trimmed().toStdString();
    if (!mag.empty()) arguments.push_back("mag=" + mag);
    const std::string con = N_con->text().trimmed().toStdString();
    if (!con.empty()) arguments.push_back("con=" + con);
    const int catalogue = N_catalogue->currentIndex();
    if (catalogue > 0 && catalogue < static_cast<int>(std::size(catalogues)))
        arguments.push_back(std::string("catalogue=") + catalogues[catalogue].value);
    if (N_unobserved->isChecked()) arguments.push_back("observed=no");
    return arguments;
}

// Works with any reply type that has ok, error, text and messages. The source and rows are read
// from the session, so the session call must have finished before this runs. On failure only the
// message changes, and the table keeps the rows it had.
template <typename Reply> void TTonight_panel::show_reply(const Reply& reply) {
    // The console's line names every object; the panel's table shows them, so the line
    // says how many (and what of a list could not be read).
    std::string text = reply.error;
    if (reply.ok) {
        // The part about unread lines is cut out of the session's text by searching both ways from
        // this phrase. In ", 3 lines not read (4, 7, 9)" the backward search finds the comma
        // before the 3 and the forward search the closing bracket, so both ends are kept.
        const std::size_t problems = reply.text.find(" lines not read");
        std::string shown = session_.source();
        // Turns a lower-case ASCII first letter into a capital: "messier" is passed as "Messier"
        // for the English word, while the key keeps the source's own spelling, "Source_messier".
        if (!shown.empty() && shown[0] >= 'a' && shown[0] <= 'z') shown[0] = static_cast<char>(shown[0] - 32);
        text = caption(("Source_" + session_.source()).c_str(), shown.c_str()).toStdString() + ": " +
               std::to_string(session_.rows().size()) + " " + caption("Objects", "objects").toStdString();
        if (problems != std::string::npos) {
            const std::size_t start = reply.text.rfind(", ", problems);
            text += reply.text.substr(start, reply.text.find(')', problems) + 1 - start);
        }
    }
    // The messages are walked from last to first, so the last one stands on top, each on its own
    // line, with the count or the error below them.
    std::string messages;
    for (auto m = reply.messages.rbegin(); m != reply.messages.rend(); ++m)
        messages.append(*m).append("\n");
    text.insert(0, messages);
    N_message->setText(QString::fromStdString(text));
    if (reply.ok) fill_table();
}

// Rewrites the whole table in the session's order, which the double click depends on. If the
// session has no current row, nothing is selected here and an earlier selection is not cleared.
void TTonight_panel::fill_table() {
    const auto& rows = session_.rows();
    N_table->setRowCount(static_cast<int>(rows.size()));
    // The table takes ownership of the new item and deletes the one it replaces, so nothing has to
    // be freed here.
    auto cell = [this](int row, int column, const std::string& text) {
        N_table->setItem(row, column, new QTableWidgetItem(QString::fromStdString(text)));
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const TSessionRow& r = rows[i];
        const int row = static_cast<int>(i);
        char number[32];
        cell(row, 0, (r.observed ? "\u2713 " : "") + r.name);
        cell(row, 1, r.kind);
        // The number is formatted in any case but shown only when it is finite; an object without
        // a usable magnitude or altitude gets an empty cell instead of "nan".
        std::snprintf(number, sizeof number, "%.1f", r.magnitude);
        cell(row, 2, std::isfinite(r.magnitude) ? number : "");
        cell(row, 3, r.constellation);
        std::snprintf(number, sizeof number, "%.0f\u00b0", r.alt_deg);
        cell(row, 4, std::isfinite(r.alt_deg) ? number : "");
        if (!r.push.empty()) {
            std::snprintf(number, sizeof number, "%.1f\u00b0 ", r.distance_deg);
            cell(row, 5, number + r.push);
        } else {
            cell(row, 5, r.best_time);
        }
    }
    if (session_.current_row()) {
        N_table->selectRow(static_cast<int>(*session_.current_row()));
        N_table->scrollToItem(N_table->item(static_cast<int>(*session_.current_row()), 0));
    }
}

void TTonight_panel::show_tonight() {
    show_reply(session_.tonight(filter_arguments()));
}

// Altitude 20 is the constructor's setting and counts as not chosen, so it becomes 0; a value of
// 25 is passed on as it is. The other filters apply as for show_tonight.
void TTonight_panel::show_nearby() {
    std::vector<std::string> arguments = filter_arguments();
    if (N_alt->value() == 20) arguments.front() = "alt=0"; // near the tube: down to the horizon unless chosen
    show_reply(session_.nearby(arguments));
}

// Neither this nor load_file passes the filters on; they hold for tonight and nearby.
void TTonight_panel::load_builtin(const std::string& name) {
    show_reply(session_.list_builtin(name));
}

void TTonight_panel::load_file(const std::string& path) {
    show_reply(session_.list_load(path));
}

// The direction is -1 for Previous and 1 for Next. Of the filters only the lowest altitude goes
// along, and here 20 is sent as 20, unlike in show_nearby.
void TTonight_panel::step(int direction) {
    show_reply(session_.list_step(direction, {"alt=" + std::to_string(N_alt->value())}));
}

// The scales go as KEY=VALUE, left out at 0, and the note follows as one bare argument with its
// inner spaces kept. The log entry is made first and the table refreshed after it, so that the
// check marks include the new entry.
void TTonight_panel::log_it() {
    std::vector<std::string> arguments;
    if (N_seeing->value() > 0) arguments.push_back("seeing=" + std::to_string(N_seeing->value()));
    if (N_transparency->value() > 0)
        arguments.push_back("transparency=" + std::to_string(N_transparency->value()));
    const std::string note = N_note->text().trimmed().toStdString();
    if (!note.empty()) arguments.push_back(note);
    const TSessionReply reply = session_.log(arguments);
    N_message->setText(QString::fromStdString(reply.ok ? reply.text : reply.error));
    if (reply.ok) {
        // Cleared only after success, so a refused entry leaves the typed note for another try.
        // Seeing and transparency keep their values for the next object.
        N_note->clear();
        // The marks follow the log.
        if (session_.source() == "tonight")
            show_tonight();
        else if (session_.source() == "nearby")
            show_nearby();
        else if (!session_.source().empty()) {
            const TSessionReply again = session_.list_show();
            if (again.ok) fill_table();
        }
        // Written a second time because show_tonight and show_nearby put their own message in its
        // place.
        N_message->setText(QString::fromStdString(reply.text));
    }
}

// The base class handles the event first; then the controls are fitted to the new size, starting
// from the layout get_objects took in the constructor.
void TTonight_panel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    set_objects(this);
}
