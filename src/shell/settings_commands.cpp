/*
 * Gives the console three commands over the configuration: "settings" lists the rows, "set"
 * changes one, "save" writes the file. The same filtered list decides what is shown and what can
 * be set, so a parameter left out of it can be neither seen nor changed here. A change goes to the
 * parameter table at once and reaches the file with the next save. One state object, filled when
 * the commands are registered, is shared by "set" and "save"; both compare against its starting
 * values to tell which changes wait for a restart.
 */
#include "shell/settings_commands.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "astro/ascii_case.h"
#include "config/params.h"
#include "settings/params_rows.h"
#include "shell/console.h"
#include "shell/headless.h"

namespace program {

namespace {

// The word sent as "kind" in the settings event. A kind without its own case is sent as "text", so
// a new TRowKind needs a case here to be told apart.
const char* kind_name(TRowKind kind) {
    switch (kind) {
    case TRowKind::angle:
        return "angle";
    case TRowKind::integer:
        return "integer";
    case TRowKind::decimal:
        return "decimal";
    case TRowKind::port:
        return "port";
    case TRowKind::choice:
        return "choice";
    case TRowKind::check:
        return "check";
    case TRowKind::colour:
        return "colour";
    case TRowKind::file:
        return "file";
    case TRowKind::addresses:
        return "addresses";
    default:
        return "text";
    }
}

// The entries that have a row: those of the visible sections, without the access code.
std::vector<param_t> editable_rows() {
    section_list_t sections;
    get_sections(sections, false);
    std::vector<param_t> rows;
    for (const param_t& entry : param_snapshot()) {
        // The access code is dropped here, and since set_command searches this same list, it
        // cannot be set by name either.
        if (equal_no_case(entry.Name, "Web_Code") || !parameter_acted_on(entry.Name)) continue;
        if (std::find(sections.begin(), sections.end(), entry.section) == sections.end()) continue;
        rows.push_back(entry);
    }
    return rows;
}

// The snapshot is taken when the object is made, so the configuration must be loaded before
// add_settings_commands runs; otherwise the restart notes compare against the wrong values.
struct TSettingsState {
    std::vector<param_t> at_start = param_snapshot(); // the values in force
    std::vector<std::string> changed;                 // names set since the start
};

// Builds the JSON rows and the readable text in one pass, so both hold the same settings in the
// same order.
void settings_event(THeadlessView& view) {
    QCborArray rows;
    std::string text = "Settings:";
    for (const param_t& entry : editable_rows()) {
        const TRowRule rule = row_rule(entry);
        QCborArray choices;
        for (const std::string& c : choice_items(entry.pos_val))
            choices.append(console::text_value(c));
        rows.append(console::TJsonObject()
                        .text("name", entry.Name)
                        .text("label", param_label(entry.Name))
                        .text("help", param_help(entry.Name))
                        .text("unit", param_unit(entry.Name, entry.units))
                        .text("value", entry.value)
                        .text("kind", kind_name(rule.kind))
                        .value("choices", choices)
                        .number("low", rule.low)
                        .number("high", rule.high)
                        .boolean("restart", rule.needs_restart)
                        .text("section", entry.section)
                        .text("section_caption", section_caption(entry.section))
                        .map());
        text += "\n  " + entry.Name + " = " + entry.value + "  (" + param_label(entry.Name) + ")";
    }
    view.report(console::TJsonEvent("settings").value("rows", rows), text);
}

void set_command(THeadlessView& view, TSettingsState& state, const console::TCommand& c) {
    if (c.arguments.empty()) {
        view.error("set", "set takes the name of a setting and its value (the command settings lists them)");
        return;
    }
    const std::string name = c.arguments[0];
    std::string value;
    // Words are joined with one space: "set NAME a b" gives "a b". With no word after the name the
    // value is empty, and value_problem decides whether that is accepted.
    for (size_t i = 1; i < c.arguments.size(); ++i)
        value += (i > 1 ? " " : "") + c.arguments[i];
    const std::vector<param_t> rows = editable_rows();
    const auto entry =
        std::find_if(rows.begin(), rows.end(), [&](const param_t& e) { return equal_no_case(e.Name, name); });
    if (entry == rows.end()) {
        view.error("set", name + ": no such setting (the command settings lists them)");
        return;
    }
    // The check comes before any write: a refused value leaves both the table and the shared state
    // as they were.
    const std::string problem = value_problem(*entry, value);
    if (!problem.empty()) {
        view.error("set", entry->Name + ": " + problem + " " + accepted_forms(*entry));
        return;
    }
    // The position in the filtered rows is not the position in the full table, so the index is
    // looked up by name.
    const int32_t index = Get_param_index(entry->Name);
    if (index < 0) return;
    set_param_value_at(index, value);
    if (std::find(state.changed.begin(), state.changed.end(), entry->Name) == state.changed.end())
        state.changed.push_back(entry->Name);
    // The new value is compared with the one at start, not with the previous one: from 4030 to
    // 4031 a restart setting reports true, and back to 4030 it reports false.
    bool restart = false;
    for (const param_t& old : state.at_start)
        if (equal_no_case(old.Name, entry->Name))
            restart = row_rule(*entry).needs_restart && old.value != value;
    view.report(console::TJsonEvent("setting")
                    .text("name", entry->Name)
                    .text("value", value)
                    .boolean("restart", restart),
                entry->Name + " = " + value + (restart ? " (takes effect after a restart)" : ""));
}

} // namespace

// The handlers hold the view by reference, so it must outlive them; the shared pointer keeps the
// state alive after this function returns.
void add_settings_commands(THeadlessView& view) {
    auto state = std::make_shared<TSettingsState>();
    view.add_command("settings", [&view](const console::TCommand& c) {
        if (!c.arguments.empty()) {
            view.error("settings", "settings takes no words (set NAME VALUE changes one)");
            return;
        }
        settings_event(view);
    });
    view.add_command("set", [&view, state](const console::TCommand& c) { set_command(view, *state, c); });
    view.add_bare_command("save", [&view, state](const console::TCommand&) {
        try {
            // Saving comes first: when it throws EInOutError, the restart list is skipped and the
            // error is reported instead.
            save_param("");
            // The settings set since the start whose new value is taken up only at start.
            std::vector<std::string> waiting;
            const std::vector<param_t> now = param_snapshot();
            // A setting put back to its starting value drops out here although its name stays in
            // `changed`. Saving clears nothing, so a later save names the waiting settings again.
            for (const std::string& name : state->changed)
                for (const param_t& old : state->at_start)
                    if (equal_no_case(old.Name, name) && Get_param(name) != old.value)
                        waiting.push_back(name);
            const std::vector<std::string> restart = restart_rows(now, waiting);
            std::string text = "Configuration saved to " + config_file_path();
            if (!restart.empty()) {
                text += "; restart the program for";
                for (size_t i = 0; i < restart.size(); ++i)
                    text += (i ? ", " : " ") + restart[i];
            }
            view.message(text);
        } catch (const EInOutError& e) {
            view.error("save", std::string("Configuration not saved: ") + e.what());
        }
    });
}

} // namespace program
