#pragma once
// The parameter editor's rows without the window (plain C++, no Qt): the layout of the
// rows, what each row means and accepts, its texts, and the saving of all sections. The
// editor window (settings/params_edit.h) and the console's settings commands use them.

#include "config/params.h"

#include <cstdint>
#include <string>
#include <vector>

// ---- Plain logic ----------------------------------------------------------------

// Where one table entry's row stands inside the scroll box: rows of a section are
// ROW_PITCH pixels apart starting at top 8, every row at left 10.
struct TRowPlace {
    bool has_row = false; // false for entries of hidden (or unnamed) sections
    std::string section;  // the entry's section
    int32_t top = 0;      // pixels, in scroll-box content coordinates
    int32_t left = 0;     // pixels
};
inline constexpr int32_t ROW_PITCH = 46;    // pixels from one row to the next: two lines and a gap
inline constexpr int32_t ROW_FIRST_TOP = 8; // pixels: the first row's top
inline constexpr int32_t ROW_LEFT = 10;     // pixels: every row's left
// One place per table entry, same index as the table. `sections` lists the visible
// sections (get_sections with hidden false); an entry whose section is not in it
// (exact comparison) gets no row.
// Parameters of a visible section that nothing in the program reads (kept from older
// versions) get no row either: they stay in the file as they are.
std::vector<TRowPlace> plan_rows(const std::vector<param_t>& table, const section_list_t& sections);
// False for those parameters ("Window_State", "Warn_Time", "Bluetooth_Enable", "TCP_MaxConn").
bool parameter_acted_on(const std::string& name);

// The items of a choice box: the allowed values split at ";", in order.
std::vector<std::string> choice_items(const std::string& pos_val);
// Index of the first item equal to the value without regard to letter case (ASCII),
// or -1 when none matches.
int32_t choice_index(const std::vector<std::string>& items, const std::string& value);

// How a row shows and checks its value.
enum class TRowKind {
    text,      // free text (a name)
    angle,     // "Lat", "Long": read_location_text and its forms
    integer,   // a whole number within [low, high] (read as Get_iparam reads it)
    decimal,   // a number within [low, high] ("." as decimal separator)
    port,      // a TCP port, 0 to 65535
    choice,    // one of the allowed values
    check,     // two allowed values, Yes;No or On;Off: a check box (checked: the first)
    colour,    // "$00BBGGRR", with a colour picker
    file,      // a path, with a file chooser
    addresses, // IPv4 and IPv6 addresses separated by commas, semicolons or blanks
};
struct TRowRule {
    TRowKind kind = TRowKind::text;
    double low = 0;             // integer and decimal: smallest accepted value, in the row's unit
    double high = 0;            // largest accepted value
    bool needs_restart = false; // a change takes effect at the next start of the program
};
// The rule of a table entry: by its name where the name is known, else from its allowed
// values (two of Yes/No or On/Off: check; others: choice) and unit ("color", "path").
TRowRule row_rule(const param_t& entry);

// What is wrong with `text` as the value of `entry`, one short sentence; empty when the
// text is accepted. Never throws.
std::string value_problem(const param_t& entry, const std::string& text);
// The sentence naming the forms `entry` accepts (for the refusal message).
std::string accepted_forms(const param_t& entry);
// A note on an accepted value that will not do what the user may expect (a sound file
// that is not there); empty when there is nothing to say. It never refuses a value.
std::string value_note(const param_t& entry, const std::string& text);

// The texts of a row, from the language file (window key "Param_view"), else the
// built-in English text: label "L_<name>" (else the internal name), help "H_<name>"
// (else empty), unit "U_<name>" (else the table's unit, except the unit words that the
// field itself shows: "#", "color", "path", "name", "IP addr").
std::string param_label(const std::string& name);
std::string param_help(const std::string& name);
std::string param_unit(const std::string& name, const std::string& table_unit);
// The caption of a section's tab: "Tab_<section>", else the section's name.
std::string section_caption(const std::string& section);

// Colour texts "$00BBGGRR" (blue, green, red bytes; red in the lowest byte). Reads what
// the integer parameters accept (parse_integer) within 0 to $00FFFFFF.
bool read_colour_text(const std::string& text, uint8_t& red, uint8_t& green, uint8_t& blue);
std::string colour_text(uint8_t red, uint8_t green, uint8_t blue); // "$00BBGGRR", upper case

// The entries among `names` whose rule needs a restart, as "Label (Name)", in order.
std::vector<std::string> restart_rows(const std::vector<param_t>& table,
                                      const std::vector<std::string>& names);
// What Save tells: that it saved into `file`, then the restart rows, if any.
std::string save_report(const std::string& file, const std::vector<std::string>& restart);

// Writes every section of the table (hidden ones included) in place in the
// configuration file, in the order of their first parameter, as one save: one write,
// one rotation of the backups (".old" is the file from before). Throws EInOutError
// when the file cannot be written.
void save_all_sections();
// The message refusing `text` for the parameter `name` when it is a location ("Lat",
// "Long") that cannot be read; empty when the text is acceptable or another parameter.
std::string location_refusal(const std::string& name, const std::string& text);
