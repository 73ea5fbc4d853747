#pragma once
// The observing session of the console and the desktop: object details, tonight's best,
// what is near the telescope, the current observing list and the walk through it, and
// the observation log. Each command answers with the event the console writes (and its
// text line); the desktop's Tonight panel calls the same functions. User-interface
// thread only.

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "shell/console.h"
#include "shell/observation_log.h"
#include "sky/observing.h"
#include "sky/observing_list.h"
#include "sky/tonight.h"

struct TSessionReply {
    bool ok = false;
    std::string error; // for the user when not ok
    console::TJsonEvent event{"list"};
    std::string text;                  // the event as a line for a reader
    std::vector<std::string> messages; // things to tell once (the log could not be opened, ...)
};

// One row of the list shown (the desktop's table).
struct TSessionRow {
    std::string name, kind, constellation;
    double magnitude = NAN;
    double alt_deg = NAN, az_deg = NAN;
    std::string best_time;     // tonight: when highest ("21:04Z")
    double distance_deg = NAN; // nearby
    std::string push;          // nearby: "right 1.20, up 0.35"
    bool observed = false;
};

class TObservingSession {
  public:
    // `data_folder`: the program's data files (constellation table, sizes, built-in
    // lists); `log_path`: the observation log (TObservationLog::default_path() normally).
    TObservingSession(std::string data_folder, std::string log_path);
    ~TObservingSession();

    TSessionReply details(const std::string& name);
    TSessionReply tonight(const std::vector<std::string>& arguments);
    TSessionReply nearby(const std::vector<std::string>& arguments);
    TSessionReply list_load(const std::string& file);
    TSessionReply list_builtin(const std::string& name);
    // +1 next, -1 previous: the next entry above the chosen altitude becomes the target.
    // The altitude is the last one chosen (alt=DEGREES here, or in tonight), 20 degrees
    // at first.
    TSessionReply list_step(int direction, const std::vector<std::string>& arguments = {});
    TSessionReply list_show();
    // The target (or the current list entry) logged with the telescope's position now;
    // arguments seeing=N, transparency=N, and the rest as the note.
    TSessionReply log(const std::vector<std::string>& arguments);
    TSessionReply log_export(const std::string& file);

    // The details of the target, for the target event and panel (cached per name);
    // nullopt while the object lists load or for a target by coordinates.
    std::optional<sky::ObjectDetails> target_details(const std::string& name);

    // What the desktop shows: the rows of the last list asked for and which is current.
    const std::vector<TSessionRow>& rows() const { return rows_; }
    std::optional<std::size_t> current_row() const { return current_row_; }
    const std::string& source() const { return source_; }

  private:
    bool ready(std::string& error);
    bool log_ready(TSessionReply& reply);
    bool is_observed(const sky::SkyObject& object);
    sky::Site site() const;
    TSessionReply list_event(const std::string& source, const std::vector<sky::ListItem>& items,
                             const sky::Night* night, bool with_distance);
    TSessionReply current_list_event();
    // Makes `list` the current one (none of its entries chosen yet): its event, with the
    // things to tell that `reply` gathered while it was read.
    TSessionReply adopt_list(sky::ObservingList list, const TSessionReply& reply);

    std::string data_folder_;
    std::string log_path_;
    std::unique_ptr<TObservationLog> log_;
    bool log_tried_ = false;
    std::string log_error_; // why the log could not be opened for writing, told again when used
    std::set<std::string> observed_;
    std::shared_ptr<const sky::SkyIndex> index_;
    sky::ConstellationTable boundaries_;
    sky::SizeTable sizes_;
    std::string data_error_;
    std::optional<sky::ObservingList> list_;
    std::optional<std::size_t> list_index_;
    std::string list_target_name_; // the target's name as the walk chose it
    double list_altitude_deg_ = 20;
    std::vector<TSessionRow> rows_;
    std::optional<std::size_t> current_row_;
    std::string source_;
    std::string details_name_;
    std::optional<sky::ObjectDetails> details_cache_;
    sky::Utc details_time_{};
};

// Registers the session's commands (details, tonight, nearby, list, log) in the console's
// command table; and the target's details (kind, size, constellation, up now, rise,
// transit and set) in the console's target event.
class THeadlessView;
void add_observing_commands(THeadlessView& view, TObservingSession& session);
void add_target_details(THeadlessView& view, TObservingSession& session);
