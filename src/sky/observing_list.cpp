/*
 * Turns the text of an observing list into entries, each holding a catalogue object or, for CSV
 * rows with no known name, a bare RA and Dec. The built-in reader checks the name and calls the
 * file reader, which loads the bytes and passes them to the text reader; that one picks the
 * skylist, CSV or plain text form. Lines are views into the loaded text, so they are used only
 * while it lives, and what is kept is copied into strings. An object, row or line that cannot be
 * used becomes a problem with its line number and reading goes on; a false return means the whole
 * list was refused.
 */
#include "sky/observing_list.h"

#include "astro/circle.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace sky {

namespace {

// Returns a view into the same characters, so the result lives no longer than the text behind it.
// Carriage returns count as blanks here.
std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

// Changes ASCII letters only; the bytes of UTF-8 characters pass through unchanged, and the result
// does not depend on the locale.
std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Limits the excerpt shown with a problem to 80 bytes, so that one very long line cannot swell the
// report.
std::string cut(std::string_view text) {
    return std::string(text.substr(0, 80));
}

// Blank lines are kept, so index + 1 is the line number in the file. A final line without a line
// feed still counts, and a line feed at the very end adds no empty line. The views point into
// `text`.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
    return lines;
}

// Splits a CSV line at `separator`, with "..." quoting.
std::vector<std::string> split_fields(std::string_view line, char separator) {
    // Starts with one empty field so that fields.back() is valid from the first character; an
    // empty line therefore gives one empty field, not none.
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            // Inside quotes a doubled quote stands for one: "a ""b""" gives a "b". The second
            // quote is skipped so that it does not end the quoting.
            if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
                fields.back() += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                fields.back() += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == separator) {
            fields.emplace_back();
        } else {
            fields.back() += c;
        }
    }
    for (std::string& f : fields)
        f = std::string(trim(f));
    return fields;
}

// The numbers of a sexagesimal text: separators h m s d : ' " and the degree, prime and
// double-prime signs become blanks. False for anything else.
bool sexagesimal(std::string_view text, double& value, bool& negative, std::size_t& parts, char& hemisphere) {
    std::string clean;
    negative = false;
    hemisphere = 0;
    text = trim(text);
    // A hemisphere letter at the end (upper case: a lower-case "s" ends an hour text).
    if (!text.empty() && (text.back() == 'N' || text.back() == 'S')) {
        // The letter is handed to the caller instead of being applied to the sign, because RA
        // refuses it while Dec combines it with the sign.
        hemisphere = text.back();
        text = trim(text.substr(0, text.size() - 1));
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if ((c >= '0' && c <= '9') || c == '.') {
            clean += static_cast<char>(c);
        } else if (c == '+' || c == '-') {
            // A sign may only stand before the first number; blanks before it do no harm. "5 -30"
            // is refused.
            if (!clean.empty() && clean.find_first_not_of(' ') != std::string::npos) return false;
            // The sign is kept apart from the value, which stays unsigned: in "-0 30" the leading
            // number is zero and could not carry it.
            negative = c == '-';
        } else if (c == ' ' || c == '\t' || c == ':' || c == 'h' || c == 'm' || c == 's' || c == 'd' ||
                   c == '\'' || c == '"' || c == 'H' || c == 'M' || c == 'S' || c == 'D') {
            clean += ' ';
        } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xB0) { // °
            clean += ' ';
            // The degree sign is two bytes in UTF-8; its second byte is stepped over here, or the
            // next pass would refuse it as an unknown character.
            ++i;
        } else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(text[i + 2]) == 0xB2 ||
                    static_cast<unsigned char>(text[i + 2]) == 0xB3)) {
            clean += ' '; // ′ ″
            i += 2;
        } else {
            return false;
        }
    }
    double numbers[3] = {0, 0, 0};
    parts = 0;
    std::string_view rest = clean;
    while (true) {
        rest = trim(rest);
        if (rest.empty()) break;
        // At most three numbers fit; this check also keeps the index into `numbers` in range.
        if (parts == 3) return false;
        const std::size_t blank = rest.find(' ');
        const std::string_view number = rest.substr(0, blank);
        double v = 0;
        // The number must be used up to its last character, so "1.2.3" is refused rather than read
        // as 1.2.
        const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), v);
        if (error != std::errc() || end != number.data() + number.size() || !std::isfinite(v) || v < 0)
            return false;
        numbers[parts++] = v;
        rest.remove_prefix(blank == std::string_view::npos ? rest.size() : blank);
    }
    if (parts == 0) return false;
    // Minutes and seconds must be below 60, while a single number is left to the callers' range
    // checks. With two parts the seconds are still 0 and pass.
    if (parts > 1 && (numbers[1] >= 60 || numbers[2] >= 60)) return false;
    // "5 30 36" gives 5 + 30/60 + 36/3600 = 5.51, in whatever unit the first number has.
    value = numbers[0] + numbers[1] / 60.0 + numbers[2] / 3600.0;
    return true;
}

// Column indices counted from 0; -1 means the header has no such column, and read_csv then sees an
// empty field.
struct Columns {
    int name = -1, common = -1, ra = -1, dec = -1, label = -1;
    bool ra_degrees = false;
};

// Titles are compared in lower case, and the first column of each kind wins over later ones. RA
// and Dec match by their beginning, so "RA (deg)" is found and also sets ra_degrees.
Columns find_columns(const std::vector<std::string>& titles) {
    Columns c;
    for (std::size_t i = 0; i < titles.size(); ++i) {
        const std::string t = lower(titles[i]);
        const int n = static_cast<int>(i);
        if (t == "label") {
            if (c.label < 0) c.label = n;
        } else if (t == "name" || t == "object" || t == "target" || t == "designation" || t == "id" ||
                   t == "catalog" || t == "catalogue" || t == "catalog number" || t == "catalogue number" ||
                   t == "object name" || t == "objectid") {
            if (c.name < 0) c.name = n;
        } else if (t == "common name" || t == "common names" || t == "commonname") {
            if (c.common < 0) c.common = n;
        } else if (t.rfind("ra", 0) == 0 || t.rfind("right ascension", 0) == 0) {
            if (c.ra < 0) {
                c.ra = n;
                c.ra_degrees = t.find("deg") != std::string::npos;
            }
        } else if (t.rfind("dec", 0) == 0) {
            if (c.dec < 0) c.dec = n;
        }
    }
    return c;
}

// Asks for the direct name first, then for the single best search match, accepted only when it is
// exact, so that a near match never stands in for an unknown name. Null for an empty or unknown
// name.
const SkyObject* look_up(const Catalog& catalog, std::string_view name) {
    name = trim(name);
    if (name.empty()) return nullptr;
    if (const SkyObject* o = catalog.find(name)) return o;
    const auto matches = catalog.search(name, 1);
    if (!matches.empty() && matches.front().exact) return matches.front().object;
    return nullptr;
}

bool is_binary(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) return true;
    // Other control bytes than tab, line feed, carriage return and form feed.
    std::size_t control = 0;
    for (const char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c < 32 && c != '\t' && c != '\n' && c != '\r' && c != '\f') ++control;
    }
    // Tolerates a few stray control bytes: up to 1 in 100, and never more than 1000. In 200 bytes,
    // 2 pass (200 > 200 is false) and 3 do not. Empty text is not binary.
    return control * 100 > text.size() || control > 1000;
}

void read_csv(const std::vector<std::string_view>& lines, std::size_t header, char separator,
              const Columns& columns, const Catalog& catalog, ObservingList& list) {
    for (std::size_t i = header + 1; i < lines.size(); ++i) {
        const std::string_view line = trim(lines[i]);
        if (line.empty() || line.front() == '#') continue;
        const auto fields = split_fields(line, separator);
        // A row may be shorter than the header; a column beyond its end reads as empty, like one
        // the header lacks.
        auto field = [&](int column) -> std::string {
            return column >= 0 && static_cast<std::size_t>(column) < fields.size()
                       ? fields[static_cast<std::size_t>(column)]
                       : std::string();
        };
        ListEntry entry;
        entry.line = i + 1;
        const std::string name = field(columns.name), common = field(columns.common);
        entry.label = field(columns.label);
        if (entry.label.empty()) entry.label = !name.empty() ? name : common;
        // The name columns come before the coordinates: once the catalogue knows the object, the
        // row's RA and Dec are not even parsed.
        entry.object = look_up(catalog, name);
        if (!entry.object) entry.object = look_up(catalog, common);
        if (!entry.object) {
            const std::string ra = field(columns.ra), dec = field(columns.dec);
            // One coordinate alone also enters here and is reported as unreadable, since an empty
            // text fails to parse. Only a row with neither falls through to the name problems.
            if (!ra.empty() || !dec.empty()) {
                if (!read_ra_field(ra, columns.ra_degrees, entry.ra_arcsec) ||
                    !read_dec_field(dec, entry.dec_arcsec)) {
                    list.problems.push_back({entry.line, cut(line), "RA or Dec cannot be read"});
                    continue;
                }
                if (entry.label.empty()) entry.label.append("RA ").append(ra).append(" Dec ").append(dec);
            } else {
                list.problems.push_back(
                    {entry.line, cut(line),
                     name.empty() && common.empty() ? "no name and no RA/Dec" : "unknown name"});
                continue;
            }
        }
        list.entries.push_back(std::move(entry));
    }
}

// Walks the lines with a small state: `inside` between the begin and end of an object, `begin` its
// first line number, `names` the names gathered so far. The catalogue is asked only at the end
// line, when all the names are known.
void read_skylist(const std::vector<std::string_view>& lines, const Catalog& catalog, ObservingList& list) {
    bool inside = false;
    std::size_t begin = 0;
    std::vector<std::string> names;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string_view line = trim(lines[i]);
        if (line.empty()) continue;
        const std::size_t equals = line.find('=');
        // Without an equals sign the whole line becomes the key and the value is empty.
        const std::string key = lower(trim(line.substr(0, equals)));
        const std::string_view value =
            equals == std::string_view::npos ? std::string_view() : trim(line.substr(equals + 1));
        if (key == "skyobject" && lower(value) == "beginobject") {
            inside = true;
            begin = i + 1;
            names.clear();
        } else if (key == "endobject") {
            if (!inside) {
                list.problems.push_back({i + 1, cut(line), "end of an object that did not begin"});
                continue;
            }
            inside = false;
            ListEntry entry;
            entry.line = begin;
            // Names are tried in file order and the first one the catalogue knows decides the
            // object.
            for (const std::string& n : names)
                if ((entry.object = look_up(catalog, n))) break;
            if (!entry.object) {
                std::string text;
                for (const std::string& n : names)
                    text += (text.empty() ? "" : ", ") + n;
                list.problems.push_back(
                    {begin, cut(text), names.empty() ? "object without a name" : "unknown name"});
                continue;
            }
            // `names` cannot be empty here, because an object was found through one of them. The
            // label is the first name in the file even if a later one matched.
            entry.label = names.front();
            list.entries.push_back(std::move(entry));
        } else if (inside && (key == "catalognumber" || key == "commonname")) {
            // Other keys inside an object are ignored. Outside one, only a line without an equals
            // sign is reported, the version line excepted.
            if (!value.empty()) names.emplace_back(value);
        } else if (!inside && key != "skysafariobservinglistversion" && equals == std::string_view::npos) {
            list.problems.push_back({i + 1, cut(line), "not a line of a .skylist file"});
        }
    }
    if (inside)
        list.problems.push_back({begin, "SkyObject=BeginObject", "object not ended (file cut short)"});
}

} // namespace

// The label is added only when it says something new: if it equals any of the object's names by
// search key, the first name is shown alone, otherwise "label (name)". An object must have at
// least one name.
std::string ListEntry::shown_name() const {
    if (!object) return label;
    const std::string& name = object->names.front();
    if (label.empty() || Catalog::search_key(label) == Catalog::search_key(name)) return name;
    for (const std::string& alias : object->names)
        if (Catalog::search_key(alias) == Catalog::search_key(label)) return name;
    return label + " (" + name + ")";
}

// Leaves `ra_arcsec` untouched on failure. A sign or hemisphere letter is refused.
bool read_ra_field(std::string_view text, bool degrees, double& ra_arcsec) {
    double value = 0;
    bool negative = false;
    std::size_t parts = 0;
    char hemisphere = 0;
    if (!sexagesimal(text, value, negative, parts, hemisphere) || negative || hemisphere) return false;
    const bool marked_degrees =
        text.find('d') != std::string_view::npos || text.find("\xC2\xB0") != std::string_view::npos;
    // Several parts mean hours even in a degrees column, unless a "d" or degree sign is present. A
    // single number is hours when below 24 and the column is not in degrees: "5.5" gives 297000
    // arcseconds as hours, 19800 in a degrees column, and "83.6" is taken as degrees, 300960.
    const bool hours = !marked_degrees && (parts > 1 || (!degrees && value < 24));
    const double arcsec = hours ? value * 54000.0 : value * 3600.0;
    // A full circle is refused, not wrapped to 0, so "24 0 0" fails.
    if (arcsec >= ARCSECONDS_PER_CIRCLE) return false;
    ra_arcsec = arcsec;
    return true;
}

bool read_dec_field(std::string_view text, double& dec_arcsec) {
    double value = 0;
    bool negative = false;
    std::size_t parts = 0;
    char hemisphere = 0;
    if (!sexagesimal(text, value, negative, parts, hemisphere)) return false;
    // A minus sign together with N or S is contradictory and refused. "12 30 S" gives -45000
    // arcseconds, the same as "-12 30".
    if (hemisphere && negative) return false;
    if (hemisphere == 'S') negative = true;
    // Exactly 90 degrees, the pole, is accepted.
    if (value > 90) return false;
    dec_arcsec = (negative ? -value : value) * 3600.0;
    return true;
}

bool read_observing_list(std::string_view text, const std::string& file_name, const Catalog& catalog,
                         ObservingList& list, std::string& error) {
    // The list is emptied before any check, so after a failure its earlier content is gone; the
    // name is set next because the error texts use it.
    list = ObservingList{};
    const std::size_t slash = file_name.find_last_of("/\\");
    list.name = slash == std::string::npos ? file_name : file_name.substr(slash + 1);
    if (text.size() > max_list_file_bytes) {
        error = list.name + " is too large (" + std::to_string(text.size() / (std::size_t{1024} * 1024)) +
                " MB; a list may hold at most 10 MB)";
        return false;
    }
    // The mark is not a blank to trim(); left in place it would stick to the first title or name
    // and keep it from matching.
    if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3); // a byte-order mark
    if (is_binary(text)) {
        error = list.name + " is not a list: it holds binary data, not text";
        return false;
    }
    const std::vector<std::string_view> lines = split_lines(text);
    std::size_t first = 0;
    // Finds the first line with content; the form is decided from that line and the file ending.
    while (first < lines.size() && (trim(lines[first]).empty() || trim(lines[first]).front() == '#'))
        ++first;
    if (first == lines.size()) {
        error = list.name + " is empty: it names no object";
        return false;
    }
    const std::string ending = lower(list.name.substr(
        list.name.find_last_of('.') == std::string::npos ? list.name.size() : list.name.find_last_of('.')));
    if (ending == ".skylist" || lower(lines[first]).find("skysafariobservinglist") != std::string::npos ||
        lower(lines[first]).find("skyobject=beginobject") != std::string::npos) {
        list.format = "skylist";
        read_skylist(lines, catalog, list);
        return true;
    }
    // CSV when the first line is a header with a name or RA/Dec column.
    char best = 0;
    // Starting at 1 means a separator must split the line into at least two fields to be chosen.
    // On a tie the earlier one in the order comma, semicolon, tab stays.
    std::size_t most = 1;
    for (const char separator : {',', ';', '\t'}) {
        const std::size_t n = split_fields(lines[first], separator).size();
        if (n > most) {
            most = n;
            best = separator;
        }
    }
    const Columns columns = find_columns(split_fields(lines[first], best ? best : ','));
    // A one-column file has no separator to recognise it by, so it counts as CSV only with the
    // .csv ending. Without a known column title even a line with commas is read as plain text.
    if ((best || ending == ".csv") &&
        (columns.name >= 0 || columns.common >= 0 || (columns.ra >= 0 && columns.dec >= 0))) {
        list.format = "csv";
        read_csv(lines, first, best ? best : ',', columns, catalog, list);
        return true;
    }
    list.format = "text";
    // Plain text has no header, so every line that is neither blank nor a comment is looked up
    // whole as one name.
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string_view line = trim(lines[i]);
        if (line.empty() || line.front() == '#') continue;
        ListEntry entry;
        entry.line = i + 1;
        entry.label = std::string(line);
        entry.object = look_up(catalog, line);
        if (!entry.object) {
            list.problems.push_back({entry.line, cut(line), "unknown name"});
            continue;
        }
        list.entries.push_back(std::move(entry));
    }
    // True even when no line matched: the caller finds that out from the entries and problems.
    return true;
}

bool read_observing_list_file(const std::string& path, const Catalog& catalog, ObservingList& list,
                              std::string& error) {
    std::error_code folder_error;
    // Checked first because on some platforms a folder opens like a file and fails only later. The
    // error_code form does not throw; if the check itself fails, opening the file reports the
    // trouble.
    if (std::filesystem::is_directory(path, folder_error)) {
        error = path + " is a folder, not a list file";
        return false;
    }
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) {
        error = path + " cannot be read (" + std::strerror(errno) + ")";
        return false;
    }
    // The stream was opened at its end, so this position is the file's size; it is -1 when the
    // position cannot be told.
    const std::streamoff size = in.tellg();
    if (size < 0) {
        error = path + " cannot be read (not a regular file)";
        return false;
    }
    // Checked before the buffer is allocated, so that a huge file costs no memory. Up to here a
    // failure leaves `list` as it was.
    if (static_cast<std::uintmax_t>(size) > max_list_file_bytes) {
        error = path + " is too large (" + std::to_string(size / (std::streamoff{1024} * 1024)) +
                " MB; a list may hold at most 10 MB)";
        return false;
    }
    // Back to the start, or the read would begin at the end and get nothing.
    in.seekg(0);
    std::string text(static_cast<std::size_t>(size), '\0');
    if (size > 0 && !in.read(text.data(), size)) {
        error = path + " cannot be read (" + std::strerror(errno) + ")";
        return false;
    }
    return read_observing_list(text, path, catalog, list, error);
}

bool read_builtin_list(const std::string& data_folder, const std::string& name, const Catalog& catalog,
                       ObservingList& list, std::string& error) {
    // The name becomes part of a path below, so only an exact match with the table of names is let
    // through.
    bool known = false;
    for (const char* n : builtin_list_names)
        known = known || name == n;
    if (!known) {
        error = "no built-in list \"" + name + "\" (messier, caldwell, herschel400)";
        return false;
    }
    std::string folder = data_folder;
    if (!folder.empty() && folder.back() != '/') folder += '/';
    if (!read_observing_list_file(folder + "lists/" + name + ".csv", catalog, list, error)) return false;
    // Reading named the list after its file, such as "messier.csv"; this puts the plain name back.
    list.name = name;
    return true;
}

// Only the sign of `direction` counts. The search starts beside `from`, or at the near end of the
// list when `from` is no valid index (-1 for none yet), and does not wrap: from 4 of 5 entries,
// forward gives nothing. An empty `usable` accepts every entry.
std::optional<std::size_t> step_through(const ObservingList& list, std::size_t from, int direction,
                                        const std::function<bool(const ListEntry&)>& usable) {
    const std::size_t n = list.entries.size();
    if (n == 0 || direction == 0) return std::nullopt;
    // Signed, so that stepping back from entry 0 gives -1 and ends the loop instead of wrapping to
    // a huge index.
    std::ptrdiff_t i;
    if (from == static_cast<std::size_t>(-1) || from >= n)
        i = direction > 0 ? 0 : static_cast<std::ptrdiff_t>(n) - 1;
    else
        i = static_cast<std::ptrdiff_t>(from) + (direction > 0 ? 1 : -1);
    for (; i >= 0 && i<static_cast<std::ptrdiff_t>(n); i += direction> 0 ? 1 : -1)
        if (!usable || usable(list.entries[static_cast<std::size_t>(i)])) return static_cast<std::size_t>(i);
    return std::nullopt;
}

} // namespace sky
