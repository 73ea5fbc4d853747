/*
 * Answers the observing commands, each with a TSessionReply holding a JSON event, a line of text
 * and either ok or an error. Commands that look up objects first pass ready(), which builds the
 * sky index, and log_ready(), which opens the log and learns what has been observed. tonight() and
 * nearby() render their finds through list_event(); the list commands keep a list in list_ and
 * render it through current_list_event(), and both renderers refill rows_, source_ and
 * current_row_. list_step() turns an entry into the target, and log() records the target and adds
 * its name to observed_, so later lists show the mark.
 */
#include "shell/observing_session.h"

#include <cstdio>
#include <ctime>

#include "astro/convert.h"
#include "config/params.h"
#include "engine/control.h"
#include "engine/site_air.h"
#include "engine/target.h"
#include "platform/platform.h"
#include "sky/places.h"

namespace {

// Angles are held in arcseconds up to this point and shown in degrees: 19800 arcseconds give 5.5.
double degrees(double arcsec) {
    return arcsec / 3600.0;
}

constexpr std::size_t max_problems_shown = 1000;

constexpr const char* NO_LIST =
    "No list is loaded (list load FILE, or list builtin messier|caldwell|herschel400)";

// False, with `missing` as the error, when a command's argument is not given.
bool given(const std::string& argument, const char* missing, std::string& error) {
    if (!argument.empty()) return true;
    error = missing;
    return false;
}

// `next` with the things to tell that `before` gathered (the observation log's, ...).
TSessionReply with_messages(TSessionReply next, const TSessionReply& before) {
    next.messages = before.messages;
    return next;
}

// Changes the letters A to Z only, whatever the locale, so the bytes of UTF-8 names pass through
// untouched. 'M' is 12 past 'A' and becomes the letter 12 past 'a', 'm'.
std::string lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// gmtime_r fills a local struct rather than the static one that gmtime shares. A result such as
// 2030-05-01T21:04:09Z has 20 characters, so the buffer of 32 leaves room for the terminator.
std::string utc_text(sky::Utc t) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(t);
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

// Cuts the clock time out by position: in a text laid out as 2030-05-01T21:04Z, 17 characters
// long, the five from index 11 are 21:04, and the Z is put back. A shorter text is returned whole,
// which also keeps substr from throwing on a start past the end.
std::string hour_minute(sky::Utc t) {
    const std::string full = sky::utc_minute_text(t);
    return full.size() >= 17 ? full.substr(11, 5) + "Z" : full;
}

std::string push_text(const sky::Guidance& g) {
    char text[96];
    std::snprintf(text, sizeof text, "%s %.2f, %s %.2f", sky::push_name(g.across), g.across_deg,
                  sky::push_name(g.along), g.along_deg);
    return text;
}

std::string visibility_word(sky::Visibility v) {
    switch (v) {
    case sky::Visibility::never_rises:
        return "never rises here";
    case sky::Visibility::never_sets:
        return "never sets";
    default:
        return "rises and sets";
    }
}

// An event that does not happen tonight becomes a JSON null, so the key stays in the event and a
// reader need not test for its absence.
QCborValue json_time(const std::optional<sky::Utc>& t) {
    return t ? console::text_value(sky::utc_minute_text(t)) : QCborValue(nullptr);
}

} // namespace

// A missing slash is added so that file names can simply be appended: "data" becomes "data/". An
// empty folder stays empty, because a lone slash would turn the relative names into paths from the
// root. Neither table stops the construction when it cannot be read.
TObservingSession::TObservingSession(std::string data_folder, std::string log_path)
    : data_folder_(std::move(data_folder)), log_path_(std::move(log_path)) {
    if (!data_folder_.empty() && data_folder_.back() != '/') data_folder_ += '/';
    std::string error;
    if (!boundaries_.read_file(data_folder_ + sky::constellation_table_name, error)) data_error_ = error;
    std::string size_error;
    sizes_.read_file(data_folder_ + sky::size_table_name, size_error);
}

TObservingSession::~TObservingSession() = default;

sky::Site TObservingSession::site() const {
    return {control::location_lat(), control::location_long(), site_air::air()};
}

// Gate for everything that uses index_: false, with an error for the user, until the object lists
// have been read. After it returns true, index_ is set and belongs to the catalogue that
// target::catalog() returned just now.
bool TObservingSession::ready(std::string& error) {
    const auto catalog = target::catalog();
    if (!catalog) {
        error = "The object lists are still being read; try again in a moment.";
        return false;
    }
    // The addresses are compared, so the index is built once and again only when a different
    // catalogue object has taken the old one's place.
    if (!index_ || &index_->catalog() != catalog.get()) {
        // The Caldwell objects are handed to the index by their first names. If that list cannot
        // be read the vector stays empty and the index is built all the same; entries given by
        // coordinates alone have no object and are left out.
        std::vector<std::string> caldwell;
        sky::ObservingList list;
        std::string list_error;
        if (sky::read_builtin_list(data_folder_, "caldwell", *catalog, list, list_error))
            for (const sky::ListEntry& e : list.entries)
                if (e.object) caldwell.push_back(e.object->names.front());
        index_ = std::make_shared<sky::SkyIndex>(catalog, boundaries_, caldwell);
    }
    return true;
}

// Opens the log on the first call only and tells whether it can be written. Callers that merely
// want the observed marks ignore the result, so a log that fails to open costs them a message and
// not their answer.
bool TObservingSession::log_ready(TSessionReply& reply) {
    if (!log_tried_) {
        // Set before the attempt, so a failure is not tried again: its text goes into the messages
        // of this one reply, and log_error_ keeps it for log() and log_export().
        log_tried_ = true;
        log_ = std::make_unique<TObservationLog>(log_path_);
        std::string error;
        if (!log_->open(error)) {
            reply.messages.push_back(error);
            log_error_ = error;
        }
        // Taken even when open() failed, so whatever names the log object can give still mark the
        // lists.
        observed_ = log_->observed_names();
    }
    return log_ && log_->writable();
}

// Objects are matched by their first name alone, which is also the name list_step() sets as the
// target. log_ready() has to run first, or the set is still empty.
bool TObservingSession::is_observed(const sky::SkyObject& object) {
    return observed_.count(object.names.front()) > 0;
}

// Renders the finds of tonight() and nearby(), filling the desktop's rows and the JSON items in
// one loop so that both have the same order. with_distance chooses between the distance with its
// push and the best altitude with its time; the fields not chosen keep their defaults in the row
// and are absent from the JSON. `night` may be null, and then the event has no night keys.
TSessionReply TObservingSession::list_event(const std::string& source,
                                            const std::vector<sky::ListItem>& items, const sky::Night* night,
                                            bool with_distance) {
    TSessionReply reply;
    reply.ok = true;
    rows_.clear();
    // These finds have no current entry. list_ and list_index_ are left alone, so a walk through a
    // loaded list goes on where it was after tonight or nearby.
    current_row_.reset();
    source_ = source;
    QCborArray json;
    std::string text;
    for (const sky::ListItem& item : items) {
        TSessionRow row;
        row.name = item.object->names.front();
        row.kind = sky::class_name(item.kind);
        row.constellation = item.constellation;
        row.magnitude = item.magnitude;
        row.alt_deg = degrees(item.place.alt_arcsec);
        row.az_deg = degrees(item.place.az_arcsec);
        row.observed = item.observed;
        console::TJsonObject entry;
        entry.text("name", row.name)
            .text("kind", row.kind)
            .text("type", item.object->type)
            .number("mag", row.magnitude)
            .text("con", row.constellation)
            .number("ra", degrees(item.place.ra_arcsec))
            .number("dec", degrees(item.place.dec_arcsec))
            .number("az", row.az_deg)
            .number("alt", row.alt_deg);
        if (with_distance) {
            row.distance_deg = item.distance_deg;
            row.push = push_text(item.push);
            entry.number("distance", item.distance_deg)
                .value("push", console::TJsonObject()
                                   .text("across", sky::push_name(item.push.across))
                                   .number("across_deg", item.push.across_deg)
                                   .text("along", sky::push_name(item.push.along))
                                   .number("along_deg", item.push.along_deg)
                                   .map());
        } else {
            row.best_time = hour_minute(item.best_time);
            entry.number("best_alt", item.best_altitude_deg)
                .text("best_time", sky::utc_minute_text(item.best_time));
        }
        json.append(entry.boolean("observed", item.observed).map());
        // The separator goes before every name but the first, so an empty `text` after the loop
        // means no items, which is shown as "nothing".
        if (!text.empty()) text += ", ";
        text += row.name;
        if (with_distance) {
            char d[32];
            std::snprintf(d, sizeof d, " %.2f deg", item.distance_deg);
            text += d;
        }
        // The row is moved from here, so the JSON entry and the text, which read its fields, have
        // to be made before.
        rows_.push_back(std::move(row));
    }
    reply.event = console::TJsonEvent("list");
    reply.event.text("source", source).integer("count", static_cast<int64_t>(items.size()));
    if (night)
        reply.event.text("night_begin", utc_text(night->begin))
            .text("night_end", utc_text(night->end))
            .number("sun_depression", night->sun_depression_deg);
    reply.event.value("items", json);
    reply.text =
        source + " (" + std::to_string(items.size()) + "): " + (text.empty() ? std::string("nothing") : text);
    return reply;
}

TSessionReply TObservingSession::details(const std::string& name) {
    TSessionReply reply;
    if (!given(name, "details takes the name of an object", reply.error) || !ready(reply.error)) return reply;
    // An exact lookup comes first. The search is the second chance, and its best hit counts only
    // when it is marked exact, so a near match ends in the error and not in the details of some
    // other object.
    const sky::SkyObject* object = index_->catalog().find(name);
    if (!object) {
        const auto matches = index_->catalog().search(name, 1);
        if (!matches.empty() && matches.front().exact) object = matches.front().object;
    }
    if (!object) {
        reply.error = "No object is called \"" + name + "\".";
        return reply;
    }
    // Needed before is_observed() below; the result is ignored because details are useful without
    // a log.
    log_ready(reply);
    const sky::ObjectDetails d =
        sky::object_details(*object, platform::utc_now(), site(), boundaries_, sizes_);
    reply.ok = true;
    // The assignment yields reply.event itself, so the calls on `e` fill the reply and not a copy.
    console::TJsonEvent& e = reply.event = console::TJsonEvent("details");
    e.text("name", d.name)
        .text("kind", sky::class_name(d.kind))
        .text("type", d.type)
        .number("mag", d.magnitude);
    e.text("size", sky::size_text(d.size));
    // The two numbers appear only when a size is known, while the "size" text is there in either
    // case.
    if (d.size) e.number("size_major", d.size->major_arcmin).number("size_minor", d.size->minor_arcmin);
    e.text("con", d.constellation);
    if (d.have_place)
        e.number("ra", degrees(d.place.ra_arcsec))
            .number("dec", degrees(d.place.dec_arcsec))
            .number("az", degrees(d.place.az_arcsec))
            .number("alt", degrees(d.place.alt_arcsec));
    e.boolean("up", d.up);
    e.text("visibility", visibility_word(d.tonight.visibility))
        .value("rise", json_time(d.tonight.rise))
        .value("transit", json_time(d.tonight.transit))
        .value("set", json_time(d.tonight.set))
        .number("transit_alt", d.tonight.transit_altitude_deg);
    if (d.illuminated) e.number("illuminated", *d.illuminated);
    e.boolean("observed", is_observed(*object));
    if (!d.error.empty()) e.text("error", d.error);
    // snprintf cuts the line at 399 characters, so long names shorten the text but cannot overrun
    // it. The temporary strings behind the c_str() calls live until the whole statement ends,
    // which is why they can be passed directly. A magnitude that is not finite shows as "?".
    char text[400];
    std::snprintf(
        text, sizeof text, "%s: %s, mag %s, %s%s%s, altitude %.1f deg (%s); %s%s%s%s%s%s", d.name.c_str(),
        sky::class_name(d.kind), std::isfinite(d.magnitude) ? console::json_number(d.magnitude).c_str() : "?",
        d.constellation.c_str(), d.size ? ", " : "", sky::size_text(d.size).c_str(),
        degrees(d.place.alt_arcsec), d.up ? "up" : "down", visibility_word(d.tonight.visibility).c_str(),
        d.tonight.rise ? ", rises " : "", sky::utc_minute_text(d.tonight.rise).c_str(),
        d.tonight.transit ? ", transits " : "", sky::utc_minute_text(d.tonight.transit).c_str(),
        d.tonight.set ? (", sets " + sky::utc_minute_text(d.tonight.set)).c_str() : "");
    reply.text = text;
    return reply;
}

// Keeps one result, for one name, so repeated calls for the same target within a minute do no new
// computation. Another name, or an age of a minute or more, computes it afresh: asked at 21:04:10,
// the answer serves until just before 21:05:10.
std::optional<sky::ObjectDetails> TObservingSession::target_details(const std::string& name) {
    const auto now = platform::utc_now();
    if (details_cache_ && details_name_ == name && now - details_time_ < std::chrono::minutes(1))
        return details_cache_;
    std::string error;
    // The early returns leave the cache as it was and store no failure, so a name asked for while
    // the lists still load is looked up again on the next call.
    if (!ready(error)) return std::nullopt;
    const sky::SkyObject* object = index_->catalog().find(name);
    if (!object) return std::nullopt;
    details_name_ = name;
    details_time_ = now;
    details_cache_ = sky::object_details(*object, now, site(), boundaries_, sizes_);
    return details_cache_;
}

// Arguments are checked before anything else, so a wrong one leaves the rows and the remembered
// altitude unchanged.
TSessionReply TObservingSession::tonight(const std::vector<std::string>& arguments) {
    TSessionReply reply;
    sky::ListFilter filter;
    for (const std::string& a : arguments)
        if (!sky::read_filter_argument(a, filter, reply.error)) return reply;
    if (!ready(reply.error)) return reply;
    log_ready(reply);
    // The walk through a list takes over this altitude. Without alt= that is the filter's own
    // default, so a plain tonight also replaces an altitude chosen earlier in list_step().
    list_altitude_deg_ = filter.min_altitude_deg;
    const auto now = platform::utc_now();
    sky::Night night;
    std::string sun_error;
    // Unknown dark hours are only a message: the search still runs, with `night` as dark_hours()
    // left it.
    if (!sky::dark_hours(now, site(), night, sun_error))
        reply.messages.push_back("Dark hours unknown: " + sun_error);
    const auto items = index_->best_tonight(now, site(), night, filter,
                                            [this](const sky::SkyObject& o) { return is_observed(o); });
    // list_event() starts a new reply, so the messages gathered above are copied into it;
    // otherwise a failure to open the log, told once, would be lost.
    return with_messages(list_event("tonight", items, &night, false), reply);
}

TSessionReply TObservingSession::nearby(const std::vector<std::string>& arguments) {
    TSessionReply reply;
    sky::ListFilter filter;
    // Set before the arguments are read, so that they can override these: 20 objects, down to the
    // horizon.
    filter.limit = 20;
    filter.min_altitude_deg = 0;
    for (const std::string& a : arguments)
        if (!sky::read_filter_argument(a, filter, reply.error)) return reply;
    if (!ready(reply.error)) return reply;
    // One snapshot supplies all four coordinates, so they belong to the same moment.
    const TPointingSnapshot p = control::pointing();
    if (!p.valid) {
        reply.error = "No telescope position: no encoder box is connected.";
        return reply;
    }
    log_ready(reply);
    sky::SkyPlace telescope{p.RA, p.Dec, p.Az, p.Alt};
    const bool equatorial = Get_bparam("Equatorial");
    const auto items = index_->nearby(
        telescope, equatorial ? sky::TMountKind::equatorial : sky::TMountKind::alt_azimuth,
        platform::utc_now(), site(), filter, [this](const sky::SkyObject& o) { return is_observed(o); });
    // The assignment below replaces the whole reply, messages included, so they are saved first
    // and put back after it.
    const auto messages = reply.messages;
    reply = list_event("nearby", items, nullptr, true);
    reply.messages = messages;
    return reply;
}

// Renders the loaded list for the moment of the call. list_ must be set, as it is dereferenced
// unchecked: adopt_list() has just filled it, and list_show() and list_step() test it first. One
// row is made for each entry, in the list's order, so an index into the entries is also an index
// into rows_.
TSessionReply TObservingSession::current_list_event() {
    const sky::ObservingList& list = *list_;
    const auto now = platform::utc_now();
    const sky::Site s = site();
    QCborArray json;
    rows_.clear();
    source_ = list.name;
    for (const sky::ListEntry& entry : list.entries) {
        TSessionRow row;
        row.name = entry.shown_name();
        sky::SkyPlace place;
        bool have = false;
        std::string error;
        if (entry.object) {
            have = sky::place_at(*entry.object, now, s, place, error);
            row.kind = sky::class_name(sky::object_class(*entry.object));
            row.magnitude = sky::magnitude_at(*entry.object, now, s);
            // A body of the solar system moves among the stars, so its constellation comes from
            // its place now. Any other object is looked up by its catalogue coordinates, which the
            // table takes directly as J2000.
            row.constellation =
                have && entry.object->solar_system()
                    ? sky::constellation_of_date(boundaries_, place, now)
                    : std::string(boundaries_.find_j2000(entry.object->ra_arcsec, entry.object->dec_arcsec));
            row.observed = observed_.count(entry.object->names.front()) > 0;
        } else {
            // An entry given by coordinates is J2000 as well: it is brought to the present date
            // before RAToAz combines it with the sidereal time of the same moment. The
            // constellation below uses the unconverted values, since that lookup expects J2000.
            const sky::Place p = sky::place_of_date(entry.ra_arcsec, entry.dec_arcsec, now);
            place.ra_arcsec = p.ra;
            place.dec_arcsec = p.dec;
            RAToAz(p.ra, p.dec, s.latitude_arcsec, sky::local_apparent_sidereal_time(s.longitude_arcsec, now),
                   place.az_arcsec, place.alt_arcsec);
            have = true;
            row.kind = "position";
            row.constellation = std::string(boundaries_.find_j2000(entry.ra_arcsec, entry.dec_arcsec));
            // There is no catalogue name to look up here, so the shown name is the key; log()
            // records such an entry under that same name.
            row.observed = observed_.count(row.name) > 0;
        }
        // Without a place the row keeps its NAN altitude and azimuth, and the JSON gets NAN for
        // the coordinates too, so that a zero cannot be taken for a real position.
        if (have) {
            row.alt_deg = degrees(place.alt_arcsec);
            row.az_deg = degrees(place.az_arcsec);
        }
        json.append(console::TJsonObject()
                        .text("name", row.name)
                        .text("label", entry.label)
                        .text("kind", row.kind)
                        .number("mag", row.magnitude)
                        .text("con", row.constellation)
                        .number("ra", have ? degrees(place.ra_arcsec) : NAN)
                        .number("dec", have ? degrees(place.dec_arcsec) : NAN)
                        .number("az", row.az_deg)
                        .number("alt", row.alt_deg)
                        .boolean("observed", row.observed)
                        .map());
        rows_.push_back(std::move(row));
    }
    // The lines not read, the first thousand of them (a file of 10 MB may have half a
    // million): the count tells how many there are in all.
    QCborArray problems;
    for (std::size_t i = 0; i < list.problems.size() && i < max_problems_shown; ++i) {
        const sky::ListProblem& p = list.problems[i];
        problems.append(console::TJsonObject()
                            .integer("line", static_cast<int64_t>(p.line))
                            .text("text", p.text)
                            .text("why", p.why)
                            .map());
    }
    // Set together with the new rows, so the desktop's current row cannot point into the rows of
    // an earlier list.
    current_row_ = list_index_;
    TSessionReply reply;
    reply.ok = true;
    reply.event = console::TJsonEvent("list");
    reply.event.text("source", list.name)
        .text("format", list.format)
        .integer("count", static_cast<int64_t>(list.entries.size()));
    if (list_index_)
        reply.event.integer("current", static_cast<int64_t>(*list_index_))
            .text("current_name", list.entries[*list_index_].shown_name());
    else
        reply.event.null("current");
    reply.event.value("items", json)
        .value("problems", problems)
        .integer("problem_count", static_cast<int64_t>(list.problems.size()));
    reply.text = "List " + list.name + ": " + std::to_string(list.entries.size()) + " objects";
    // The text names at most five lines. With 7 problems it says "7 lines not read", gives the
    // first five reasons separated by semicolons and closes with "; ...)"; with 5 or fewer it
    // closes with the bracket alone.
    if (!list.problems.empty()) {
        reply.text += ", " + std::to_string(list.problems.size()) + " lines not read (";
        for (std::size_t i = 0; i < list.problems.size() && i < 5; ++i)
            reply.text += (i ? "; " : "") + std::string("line ") + std::to_string(list.problems[i].line) +
                          ": " + list.problems[i].why;
        reply.text += list.problems.size() > 5 ? "; ...)" : ")";
    }
    if (list_index_) reply.text += "; current " + list.entries[*list_index_].shown_name();
    return reply;
}

TSessionReply TObservingSession::list_load(const std::string& file) {
    TSessionReply reply;
    if (!given(file, "list load takes the path of a list file (.csv, .skylist or text)", reply.error) ||
        !ready(reply.error))
        return reply;
    log_ready(reply);
    // Read into a local list, so a file that cannot be read leaves the current list and the place
    // in it untouched.
    sky::ObservingList list;
    if (!sky::read_observing_list_file(file, index_->catalog(), list, reply.error)) return reply;
    return adopt_list(std::move(list), reply);
}

TSessionReply TObservingSession::adopt_list(sky::ObservingList list, const TSessionReply& reply) {
    list_ = std::move(list);
    // Must come before the rendering: an index kept from the old list could lie past the end of
    // the new one, and current_list_event() uses it to fetch an entry.
    list_index_.reset();
    return with_messages(current_list_event(), reply);
}

TSessionReply TObservingSession::list_builtin(const std::string& name) {
    TSessionReply reply;
    if (!ready(reply.error)) return reply;
    log_ready(reply);
    sky::ObservingList list;
    // The name is lowered first, so "Messier" and "messier" ask for the same list.
    if (!sky::read_builtin_list(data_folder_, lower(name), index_->catalog(), list, reply.error))
        return reply;
    return adopt_list(std::move(list), reply);
}

TSessionReply TObservingSession::list_show() {
    TSessionReply reply;
    if (!list_) {
        reply.error = NO_LIST;
        return reply;
    }
    return current_list_event();
}

// Works out everything first and changes the session last: on a wrong argument, no suitable entry
// or a target that is refused, the current entry and the remembered altitude stay as they were.
TSessionReply TObservingSession::list_step(int direction, const std::vector<std::string>& arguments) {
    TSessionReply reply;
    sky::ListFilter filter;
    filter.min_altitude_deg = list_altitude_deg_;
    for (const std::string& a : arguments) {
        // rfind with position 0 can match only at the very start, so this is a prefix test. Other
        // filter arguments, which tonight() passes on, are refused here.
        if (lower(a).rfind("alt=", 0) != 0) {
            reply.error = "list next and list previous take alt=DEGREES only (not \"" + a + "\")";
            return reply;
        }
        if (!sky::read_filter_argument(a, filter, reply.error)) return reply;
    }
    if (!list_) {
        reply.error = NO_LIST;
        return reply;
    }
    const auto now = platform::utc_now();
    const sky::Site s = site();
    // Worked out once, so every entry of this step is judged for the same moment.
    const double lst = sky::local_apparent_sidereal_time(s.longitude_arcsec, now);
    // Decides whether an entry may become the target. The Sun is passed over at any altitude, and
    // so is an object whose place cannot be computed. An altitude equal to the minimum is high
    // enough.
    auto high_enough = [&](const sky::ListEntry& e) {
        sky::SkyPlace place;
        std::string error;
        if (e.object) {
            if (e.object->kind == sky::ObjectKind::sun) return false;
            if (!sky::place_at(*e.object, now, s, place, error)) return false;
        } else {
            const sky::Place p = sky::place_of_date(e.ra_arcsec, e.dec_arcsec, now);
            RAToAz(p.ra, p.dec, s.latitude_arcsec, lst, place.az_arcsec, place.alt_arcsec);
        }
        return degrees(place.alt_arcsec) >= filter.min_altitude_deg;
    };
    // With no current entry the largest size_t stands in for the index; unsigned arithmetic wraps,
    // so one step forward from it is 0, the first entry.
    const auto next = sky::step_through(*list_, list_index_ ? *list_index_ : static_cast<std::size_t>(-1),
                                        direction, high_enough);
    if (!next) {
        char text[160];
        std::snprintf(text, sizeof text, "No %s object in the list stands %.0f degrees high now",
                      direction > 0 ? "further" : "earlier", filter.min_altitude_deg);
        reply.error = text;
        return reply;
    }
    const sky::ListEntry& entry = list_->entries[*next];
    const target::TResult result = entry.object ? target::set_by_name(entry.object->names.front(), false)
                                                : target::set_j2000(entry.ra_arcsec, entry.dec_arcsec);
    if (!result.ok) {
        reply.error = result.error;
        return reply;
    }
    list_index_ = *next;
    // Read back from the target after it was set. log() compares it with the target's name at that
    // time, to tell whether an entry given by coordinates is still the one being observed.
    list_target_name_ = target::view().name;
    // Remembered only after a successful step. From 20 degrees, "list next alt=45" that finds an
    // entry makes later steps use 45; if it finds none, they go on using 20.
    list_altitude_deg_ = filter.min_altitude_deg;
    return current_list_event();
}

// Sorts the arguments into ratings and note, settles the object's name, and only then opens the
// log, so a wrong rating or a missing target is reported without touching it.
TSessionReply TObservingSession::log(const std::vector<std::string>& arguments) {
    TSessionReply reply;
    TObservation o;
    std::string notes;
    for (const std::string& a : arguments) {
        const std::string low = lower(a);
        for (const char* key : {"seeing=", "transparency="}) {
            // The key is matched in lower case but the value is cut from the original argument;
            // both have the same length, as lower() changes no byte count. "Seeing=4" passes the
            // test, and the text from index 7 is "4".
            if (low.rfind(key, 0) != 0) continue;
            const std::string value = a.substr(std::char_traits<char>::length(key));
            // One character from '1' to '5', so subtracting '0' gives the number itself: '4' gives
            // 4. Zero cannot be entered and can stand for "not given", which the event writes as
            // null.
            if (value.size() != 1 || value[0] < '1' || value[0] > '5') {
                reply.error = std::string(key, std::char_traits<char>::length(key) - 1) +
                              " takes a whole number from 1 (poor) to 5 (excellent), not \"" + value + "\"";
                return reply;
            }
            (key[0] == 's' ? o.seeing : o.transparency) = value[0] - '0';
            // Leaves the loop over the keys and skips the line that adds to the note; a plain
            // continue would only go on to the next key.
            goto next_argument;
        }
        notes += (notes.empty() ? "" : " ") + a;
    next_argument:;
    }
    {
        const target::TTargetView t = target::view();
        // An active target comes first, even when the list has a current entry; the entry is used
        // only while no target is active.
        if (t.active)
            o.object = t.name;
        else if (list_ && list_index_)
            o.object = list_->entries[*list_index_].shown_name();
        // A place of the list (given by its coordinates) is logged, and marked, by the name
        // the list gives it, while it is still the target.
        if (list_ && list_index_ && t.active && !list_->entries[*list_index_].object &&
            t.name == list_target_name_)
            o.object = list_->entries[*list_index_].shown_name();
    }
    if (o.object.empty()) {
        reply.error = "Nothing to log: choose a target first (target NAME, or list next)";
        return reply;
    }
    if (!log_ready(reply)) {
        // On the first failure log_ready() has put the reason among the messages; it is moved into
        // the error, and the messages are cleared so that the user does not read it twice. On
        // later calls there is no message, and the kept log_error_ gives the reason.
        reply.error = !reply.messages.empty() ? reply.messages.back()
                      : !log_error_.empty()
                          ? "The observation of " + o.object + " was not logged. " + log_error_
                          : "The observation of " + o.object + " was not logged: the log " + log_path_ +
                                " cannot be written.";
        reply.messages.clear();
        return reply;
    }
    o.notes = notes;
    o.utc = utc_text(platform::utc_now());
    const sky::Site s = site();
    o.latitude_deg = degrees(s.latitude_arcsec);
    o.longitude_deg = degrees(s.longitude_arcsec);
    const TPointingSnapshot p = control::pointing();
    // Without a valid position the four coordinates keep their defaults and the observation is
    // logged all the same.
    if (p.valid) {
        o.ra_deg = degrees(p.RA);
        o.dec_deg = degrees(p.Dec);
        o.az_deg = degrees(p.Az);
        o.alt_deg = degrees(p.Alt);
    }
    if (!log_->add(o, reply.error)) return reply;
    // Only after the log has accepted the entry, so a failed write does not mark the object as
    // observed. The set is read from the log just once, so without this line the mark would not
    // show in this session.
    observed_.insert(o.object);
    reply.ok = true;
    reply.event = console::TJsonEvent("logged");
    reply.event.integer("id", o.id)
        .text("object", o.object)
        .text("utc", o.utc)
        .number("lat", o.latitude_deg)
        .number("lon", o.longitude_deg)
        .number("ra", o.ra_deg)
        .number("dec", o.dec_deg)
        .number("az", o.az_deg)
        .number("alt", o.alt_deg)
        .text("notes", o.notes)
        .value("seeing", o.seeing ? QCborValue(static_cast<qint64>(o.seeing)) : QCborValue(nullptr))
        .value("transparency",
               o.transparency ? QCborValue(static_cast<qint64>(o.transparency)) : QCborValue(nullptr))
        .text("file", log_->path());
    reply.text = "Logged " + o.object + " at " + o.utc + (o.notes.empty() ? std::string() : ": " + o.notes);
    return reply;
}

TSessionReply TObservingSession::log_export(const std::string& file) {
    TSessionReply reply;
    if (!given(file, "log export takes the path of the CSV file to write", reply.error)) return reply;
    log_ready(reply);
    // Export asks for a readable log, not a writable one, so the result of log_ready() is ignored:
    // a log that can be read but not written can still be exported.
    if (!log_ || !log_->readable()) {
        reply.error = !reply.messages.empty() ? reply.messages.back()
                      : !log_error_.empty()   ? log_error_
                                              : "The observation log cannot be read.";
        reply.messages.clear();
        return reply;
    }
    if (!log_->export_csv(file, reply.error)) return reply;
    reply.ok = true;
    const auto count = log_->all().size();
    reply.event = console::TJsonEvent("logged");
    reply.event.text("exported", file).integer("count", static_cast<int64_t>(count));
    reply.text = "Observation log exported to " + file + " (" + std::to_string(count) + " observations)";
    return reply;
}
