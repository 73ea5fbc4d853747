#pragma once
// Observing lists: a list of objects read from a file (CSV with names or coordinates,
// SkySafari's .skylist, plain text with one name a line) or built in (Messier, Caldwell,
// Herschel 400), and the walk through it. Plain C++: no Qt.
//
// Names are looked up in the object database as the search does (the name itself, letter
// case and blanks ignored, else the search's best match when it is the whole name); lines
// that cannot be read or name no object are kept as problems with their line number,
// never dropped in silence. A CSV line whose name is unknown but which gives RA and Dec is
// kept at those coordinates (J2000).
//
// CSV: the first line names the columns, separated by ",", ";" or tabs (the one that
// splits it most); a column is the name when its title is name, object, target,
// designation, id, catalog/catalogue (number) or common name; RA and Dec when their title
// begins with "ra"/"right ascension" and "dec"/"declination"; "label" is the text shown.
// Fields may be quoted with "..." (with "" for a quote inside).
// RA: "05h34m31.9s", "05:34:31.9", "05 34 31.9", "5h34.5m", or decimal hours (degrees
// when the title says "deg" or the value is above 24); Dec: "+22d00'52\"", "+22:00:52",
// "+22 00 52", "22°00′52″", "22.0147", with an N or S at the end as well.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sky/catalog.h"

namespace sky {

struct ListEntry {
    std::string label;                 // as the list names it
    const SkyObject* object = nullptr; // the object of the database, or
    double ra_arcsec = NAN;            // J2000 coordinates of an entry given by them
    double dec_arcsec = NAN;
    std::size_t line = 0; // 1-based line of the file
    // The name shown: the object's name ("M31"), with the label when that differs
    // ("C14 (NGC0869)").
    std::string shown_name() const;
};

struct ListProblem {
    std::size_t line = 0;
    std::string text; // the line (cut to 80 bytes)
    std::string why;  // "unknown name", "no name and no RA/Dec", ...
};

struct ObservingList {
    std::string name;   // "messier", or the file's name
    std::string format; // "csv", "skylist", "text"
    std::vector<ListEntry> entries;
    std::vector<ListProblem> problems;
};

// Files up to this size are read.
inline constexpr std::size_t max_list_file_bytes = std::size_t{10} * 1024 * 1024;

// Reads a list's text (format from the text and the file name's ending). False with
// `error` for the user when it is empty, binary (holds a NUL byte or is not text) or too
// large; true otherwise, even when no line named an object (then every line is a problem).
bool read_observing_list(std::string_view text, const std::string& file_name, const Catalog& catalog,
                         ObservingList& list, std::string& error);
// Reads a list file; false with `error` naming the file when it cannot be read, is a
// folder, is larger than 10 MB or read_observing_list refuses it.
bool read_observing_list_file(const std::string& path, const Catalog& catalog, ObservingList& list,
                              std::string& error);

// The built-in lists: "messier", "caldwell", "herschel400", read from
// <data folder>/lists/<name>.csv.
inline constexpr const char* builtin_list_names[] = {"messier", "caldwell", "herschel400"};
bool read_builtin_list(const std::string& data_folder, const std::string& name, const Catalog& catalog,
                       ObservingList& list, std::string& error);

// The next (direction +1) or previous (-1) entry from `from` (npos: before the first
// entry for +1, after the last for -1) for which `usable` is true (e.g. above the chosen
// altitude), nullopt when there is none in that direction.
std::optional<std::size_t> step_through(const ObservingList& list, std::size_t from, int direction,
                                        const std::function<bool(const ListEntry&)>& usable);

// A right ascension field into J2000 arcseconds [0, 1296000); `degrees` reads a plain
// number as degrees rather than hours. False when it is not one.
bool read_ra_field(std::string_view text, bool degrees, double& ra_arcsec);
// A declination field into arcseconds [-324000, 324000]; false when it is not one.
bool read_dec_field(std::string_view text, double& dec_arcsec);

} // namespace sky
