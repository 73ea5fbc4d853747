// The observing session's console commands: details, tonight, nearby, list, log.
#include "shell/headless.h"
#include "shell/observing_session.h"

#include "engine/target.h"

namespace {

// Changes ASCII letters only; other bytes, such as those of UTF-8 characters, pass through.
std::string lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Takes the five characters from index 11, so 2026-12-30T21:04Z with the key rises gives ", rises
// 21:04Z". An absent time gives an empty string, which lets the caller join the parts without
// testing them. The text must have at least 11 characters, or substr throws.
std::string optional_text(const char* key, const std::optional<sky::Utc>& t) {
    return t ? std::string(", ") + key + " " + sky::utc_minute_text(t).substr(11, 5) + "Z" : std::string();
}

} // namespace

// ---- Console commands ----------------------------------------------------------------

void add_observing_commands(THeadlessView& view, TObservingSession& session) {
    // Messages are shown first, whether or not the command succeeded; then comes either the error
    // or the report.
    auto answer = [&view](const std::string& command, const TSessionReply& reply) {
        for (const std::string& m : reply.messages)
            view.message(m);
        if (!reply.ok)
            view.error(command, reply.error);
        else
            view.report(reply.event, reply.text);
    };
    // The handlers copy answer, a local that is gone when they run, but hold the session and,
    // through answer, the view by reference. Both must outlive the registered commands.
    view.add_command("details", [&session, answer](const console::TCommand& c) {
        answer("details", session.details(c.rest()));
    });
    view.add_command("tonight", [&session, answer](const console::TCommand& c) {
        answer("tonight", session.tonight(c.arguments));
    });
    view.add_command("nearby", [&session, answer](const console::TCommand& c) {
        answer("nearby", session.nearby(c.arguments));
    });
    view.add_command("list", [&session, answer](const console::TCommand& c) {
        const std::string sub = c.arguments.empty() ? "" : lower(c.arguments[0]);
        console::TCommand rest;
        // Drops the subcommand, so that rest() covers only what follows it: "list load my
        // list.txt" leaves "my" and "list.txt". With no arguments the offset is 0, because
        // stepping past the end would be undefined.
        rest.arguments.assign(c.arguments.begin() + (c.arguments.empty() ? 0 : 1), c.arguments.end());
        if (sub == "load")
            answer("list", session.list_load(rest.rest()));
        else if (sub == "builtin" && rest.arguments.size() == 1)
            answer("list", session.list_builtin(rest.arguments[0]));
        else if (sub == "next")
            answer("list", session.list_step(1, rest.arguments));
        else if (sub == "previous" || sub == "prev")
            answer("list", session.list_step(-1, rest.arguments));
        else if (sub == "show" && rest.arguments.empty())
            answer("list", session.list_show());
        else
            answer("list", [] {
                // Reached by an empty or unknown subcommand, and also by builtin without exactly
                // one name or show with extra words. Building the reply in place sends the usage
                // text through the same path as other errors.
                TSessionReply r;
                r.error =
                    "list takes load FILE, builtin messier|caldwell|herschel400, next, previous or show";
                return r;
            }());
    });
    view.add_command("log", [&session, answer](const console::TCommand& c) {
        // Only the first word, in any case, selects the export; otherwise the whole argument list
        // goes to the session. The empty test also protects the step past the first argument
        // below.
        if (!c.arguments.empty() && lower(c.arguments[0]) == "export") {
            console::TCommand rest;
            rest.arguments.assign(c.arguments.begin() + 1, c.arguments.end());
            answer("log", session.log_export(rest.rest()));
            return;
        }
        answer("log", session.log(c.arguments));
    });
}

// Registers a callback that describes a named target twice, as fields of the event and as one line
// of text. It keeps a reference to the session, which must live as long as the view may call it.
void add_target_details(THeadlessView& view, TObservingSession& session) {
    view.set_target_details(
        [&session](const std::string& name, console::TJsonEvent& event, std::string& text) {
            const auto d = session.target_details(name);
            // Without details for the name, the event and the text stay as the caller passed them.
            if (!d) return;
            event.text("kind", sky::class_name(d->kind))
                .text("size", sky::size_text(d->size))
                .text("con", d->constellation)
                .boolean("up", d->up)
                .text("visibility", d->tonight.visibility == sky::Visibility::never_rises ? "never rises here"
                                    : d->tonight.visibility == sky::Visibility::never_sets ? "never sets"
                                                                                           : "rises and sets")
                .text("rise", sky::utc_minute_text(d->tonight.rise))
                .text("transit", sky::utc_minute_text(d->tonight.transit))
                .text("set", sky::utc_minute_text(d->tonight.set));
            // The line names the visibility only in the two special cases and leaves out absent
            // times, while the event carries those fields in every case. For a target in And that
            // is up and has only a transit at 21:04, the class name is followed by " in And, up,
            // transits 21:04Z".
            text = std::string(sky::class_name(d->kind)) +
                   (d->constellation.empty() ? "" : " in " + d->constellation) + (d->up ? ", up" : ", down") +
                   (d->tonight.visibility == sky::Visibility::never_rises  ? ", never rises here"
                    : d->tonight.visibility == sky::Visibility::never_sets ? ", never sets"
                                                                           : "") +
                   optional_text("rises", d->tonight.rise) + optional_text("transits", d->tonight.transit) +
                   optional_text("sets", d->tonight.set);
        });
}
