/*
 * Builds a list of sky objects from semicolon-separated text files and finds them by a name or the
 * start of one. load_catalog hands the text of the files to a CatalogBuilder, which checks the
 * lines, turns them into objects or further names, and counts what it refused in a ListReport.
 * finish then derives sorted keys from the names and gives the catalogue away as read-only. A
 * search turns the typed text into keys with the same functions, search_key and spoken_key, so
 * both sides must keep using them alike. Objects are referred to by their index in objects_, which
 * therefore must not be reordered while building.
 */
#include "sky/catalog.h"

#include "astro/circle.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <unordered_map>
#include <utility>

namespace sky {

namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}
// A plain range test does not depend on the locale and, unlike std::isdigit, may be given the
// negative char values that UTF-8 bytes can have.
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_lower_letter(char c) {
    return c >= 'a' && c <= 'z';
}

// Gives a view into the same characters, so the result lives only as long as the text it was cut
// from. A text of nothing but blanks becomes empty.
std::string_view trim(std::string_view text) {
    while (!text.empty() && is_blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back()))
        text.remove_suffix(1);
    return text;
}

// A run of 1 or 2 digits at the front of text, taken off it; -1 when there is none.
int take_number(std::string_view& text, std::size_t max_digits) {
    std::size_t n = 0;
    int value = 0;
    while (n < text.size() && n < max_digits && is_digit(text[n]))
        value = value * 10 + (text[n++] - '0');
    // No digit is told apart from the number 0 by -1, which callers catch with their test for
    // values below 0.
    if (n == 0) return -1;
    text.remove_prefix(n);
    return value;
}

// Seconds "SS" or "SS.S..." at the front of text, taken off it; -1 when there are none.
double take_seconds(std::string_view& text) {
    // On failure the text may already be partly consumed, so a caller must give up on it rather
    // than try another form.
    const int whole = take_number(text, 2);
    if (whole < 0) return -1;
    double seconds = whole;
    if (!text.empty() && text.front() == '.') {
        text.remove_prefix(1);
        double scale = 0.1;
        std::size_t digits = 0;
        // "44.35" adds 3 * 0.1 and 5 * 0.01 to 44. After nine decimals the loop stops and leaves
        // the rest in place, so the caller, which expects the unit sign next, refuses the text.
        while (!text.empty() && is_digit(text.front()) && digits < 9) {
            seconds += (text.front() - '0') * scale;
            scale /= 10;
            text.remove_prefix(1);
            ++digits;
        }
        // A point needs at least one digit after it: "44." is refused.
        if (digits == 0) return -1;
    }
    return seconds;
}

// Takes the character off only when it is there, so the angle readers can chain number, unit,
// number, unit and stop at the first mismatch.
bool take_char(std::string_view& text, char c) {
    if (text.empty() || text.front() != c) return false;
    text.remove_prefix(1);
    return true;
}

// Valid UTF-8 without control characters.
bool printable_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        // Tabs and carriage returns are below 0x20 and are refused as well, so a line must have
        // lost its "\r" before it comes here.
        if (c < 0x20 || c == 0x7f) return false;
        std::size_t extra = 0;
        std::uint32_t code = 0;
        // The high bits of the first byte tell how many bytes follow; the rest of it begins the
        // code point. A byte of the form 10xxxxxx cannot start a sequence and falls through to the
        // refusal.
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xe0) == 0xc0) {
            extra = 1;
            code = c & 0x1f;
        } else if ((c & 0xf0) == 0xe0) {
            extra = 2;
            code = c & 0x0f;
        } else if ((c & 0xf8) == 0xf0) {
            extra = 3;
            code = c & 0x07;
        } else {
            return false;
        }
        // A sequence cut off by the end of the text is refused before its missing bytes are read.
        if (i + extra >= text.size()) return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xc0) != 0x80) return false;
            // Each following byte adds six bits: 0xce 0xb1 gives 0x0e, then (0x0e << 6) | 0x31 =
            // 0x3b1.
            code = (code << 6) | (next & 0x3f);
        }
        // The smallest code that needs 1, 2 or 3 further bytes. A smaller one is an overlong form,
        // such as 0xc0 0x80 for 0, which UTF-8 forbids, as it does the surrogates d800 to dfff.
        static constexpr std::uint32_t smallest[] = {0, 0x80, 0x800, 0x10000};
        if (code < smallest[extra] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return false;
        i += extra + 1;
    }
    return true;
}

// An empty field is valid and means an unknown magnitude, kept as NaN; ranking puts such objects
// after those with a known one. On failure the caller's value is left as it was.
bool read_magnitude(std::string_view text, double& magnitude) {
    text = trim(text);
    if (text.empty()) {
        magnitude = NAN;
        return true;
    }
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The number must fill the whole field: from_chars would stop happily after the "4" of "4x".
    if (error != std::errc() || end != text.data() + text.size()) return false;
    if (!(value >= -30 && value <= 30)) return false; // also refuses NaN
    magnitude = value;
    return true;
}

// A star's motion (arcseconds per year, or its parallax in arcseconds): empty is 0; at most
// 20 in size (Barnard's star moves 10 arcseconds a year).
bool read_motion(std::string_view text, double& value) {
    text = trim(text);
    if (text.empty()) {
        value = 0;
        return true;
    }
    double v = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), v);
    // The comparison is negated so that NaN, which from_chars can read from a word, fails it as
    // well.
    if (error != std::errc() || end != text.data() + text.size() || !(std::fabs(v) <= 20)) return false;
    value = v;
    return true;
}

// The fields of a line split at ";".
std::vector<std::string_view> split_fields(std::string_view line) {
    // A line with n separators gives n + 1 fields, empty ones included, so the count of fields
    // tells the line's form. The fields are views into the line and are not trimmed.
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = line.find(';', start);
        if (end == std::string_view::npos) {
            fields.push_back(line.substr(start));
            return fields;
        }
        fields.push_back(line.substr(start, end - start));
        start = end + 1;
    }
}

// "NGC0224" -> "NGC 224", "IC0434" -> "IC 434", "NGC0224 NED01" -> "NGC 224 NED01",
// "HR7001" -> "HR 7001"; other names (M31) pass unchanged.
std::string shown_name(std::string_view name) {
    for (std::string_view prefix : {"NGC", "IC", "HR"}) {
        // A digit must follow the prefix at once, so a name already written as "NGC 224" is not
        // touched.
        if (name.size() > prefix.size() && name.substr(0, prefix.size()) == prefix &&
            is_digit(name[prefix.size()])) {
            std::string_view rest = name.substr(prefix.size());
            // The last digit stays even when it is a zero: "NGC0000" becomes "NGC 0".
            while (rest.size() > 1 && rest.front() == '0' && is_digit(rest[1]))
                rest.remove_prefix(1);
            return std::string(prefix) + " " + std::string(rest);
        }
    }
    return std::string(name);
}

// The magnitude an object is ranked by: its own, or for the Sun, the Moon and the planets
// a typical one (they have no fixed magnitude, but are among the brightest objects).
double ranking_magnitude(const SkyObject& object) {
    // The front name is what the table is searched by, so a solar system object needs at least one
    // name and must keep its English one first.
    if (!object.solar_system()) return object.magnitude;
    static const std::pair<const char*, double> typical[] = {
        {"Sun", -26.7},   {"Moon", -12.7}, {"Venus", -4.4}, {"Jupiter", -2.5}, {"Mars", 0.5},
        {"Mercury", 0.0}, {"Saturn", 0.5}, {"Uranus", 5.7}, {"Neptune", 7.8}, {"Pluto", 14.4},
    };
    for (const auto& [name, magnitude] : typical)
        if (object.names.front() == name) return magnitude;
    return 0;
}

// Ordering of candidates, best first.
struct Candidate {
    // Indexes: object into the catalogue's objects_, name into that object's names.
    std::uint32_t object;
    std::uint32_t name;
    bool exact;
    double magnitude; // NaN last
    std::size_t name_length;
    // A view into the object's own name, valid because objects_ does not change during a search.
    std::string_view name_text;
};

// An exact match beats one on the start of a name, then a known magnitude beats an unknown one,
// then the brighter, the shorter name and the alphabet decide. The index comes last, so two
// different objects are never equal and results do not depend on the order in which they were met.
// NaN is sorted out before magnitudes are compared, since comparing it would break the strict
// order that upper_bound needs.
bool better(const Candidate& a, const Candidate& b) {
    if (a.exact != b.exact) return a.exact;
    const bool a_known = !std::isnan(a.magnitude), b_known = !std::isnan(b.magnitude);
    if (a_known != b_known) return a_known;
    if (a_known && a.magnitude != b.magnitude) return a.magnitude < b.magnitude;
    if (a.name_length != b.name_length) return a.name_length < b.name_length;
    if (a.name_text != b.name_text) return a.name_text < b.name_text;
    return a.object < b.object;
}

// ---- Names as people say them -------------------------------------------------------------

struct GreekLetter {
    // The word in lower case, as spoken_key compares it after lowering the name.
    const char* word;
    const char* abbreviation; // the catalogue's
    // Unicode code points; variant is a second form of the small letter, such as the final sigma,
    // or 0 when the table gives none.
    char32_t lower, upper, variant;
};
// Codes here must lie between 0x80 and 0x7ff, since two_byte_code reads no longer sequences. The
// abbreviations end up in the keys of names and searches alike.
constexpr GreekLetter greek_letters[] = {
    {"alpha", "alp", 0x3b1, 0x391, 0},     {"beta", "bet", 0x3b2, 0x392, 0x3d0}, {"gamma", "gam", 0x3b3, 0x393, 0},
    {"delta", "del", 0x3b4, 0x394, 0},     {"epsilon", "eps", 0x3b5, 0x395, 0x3f5}, {"zeta", "zet", 0x3b6, 0x396, 0},
    {"eta", "eta", 0x3b7, 0x397, 0},       {"theta", "the", 0x3b8, 0x398, 0x3d1}, {"iota", "iot", 0x3b9, 0x399, 0},
    {"kappa", "kap", 0x3ba, 0x39a, 0x3f0}, {"lambda", "lam", 0x3bb, 0x39b, 0},  {"mu", "mu", 0x3bc, 0x39c, 0xb5},
    {"nu", "nu", 0x3bd, 0x39d, 0},         {"xi", "xi", 0x3be, 0x39e, 0},       {"omicron", "omi", 0x3bf, 0x39f, 0},
    {"pi", "pi", 0x3c0, 0x3a0, 0x3d6},     {"rho", "rho", 0x3c1, 0x3a1, 0x3f1}, {"sigma", "sig", 0x3c3, 0x3a3, 0x3c2},
    {"tau", "tau", 0x3c4, 0x3a4, 0},       {"upsilon", "ups", 0x3c5, 0x3a5, 0}, {"phi", "phi", 0x3c6, 0x3a6, 0x3d5},
    {"chi", "chi", 0x3c7, 0x3a7, 0},       {"psi", "psi", 0x3c8, 0x3a8, 0},     {"omega", "ome", 0x3c9, 0x3a9, 0},
};

// The constellations' abbreviations and genitives (lower case).
constexpr std::pair<const char*, const char*> genitives[] = {
    {"and", "andromedae"}, {"ant", "antliae"}, {"aps", "apodis"}, {"aqr", "aquarii"}, {"aql", "aquilae"},
    {"ara", "arae"}, {"ari", "arietis"}, {"aur", "aurigae"}, {"boo", "bootis"}, {"cae", "caeli"},
    {"cam", "camelopardalis"}, {"cnc", "cancri"}, {"cvn", "canum venaticorum"}, {"cma", "canis majoris"},
    {"cmi", "canis minoris"}, {"cap", "capricorni"}, {"car", "carinae"}, {"cas", "cassiopeiae"},
    {"cen", "centauri"}, {"cep", "cephei"}, {"cet", "ceti"}, {"cha", "chamaeleontis"}, {"cir", "circini"},
    {"col", "columbae"}, {"com", "comae berenices"}, {"cra", "coronae australis"}, {"crb", "coronae borealis"},
    {"crv", "corvi"}, {"crt", "crateris"}, {"cru", "crucis"}, {"cyg", "cygni"}, {"del", "delphini"},
    {"dor", "doradus"}, {"dra", "draconis"}, {"equ", "equulei"}, {"eri", "eridani"}, {"for", "fornacis"},
    {"gem", "geminorum"}, {"gru", "gruis"}, {"her", "herculis"}, {"hor", "horologii"}, {"hya", "hydrae"},
    {"hyi", "hydri"}, {"ind", "indi"}, {"lac", "lacertae"}, {"leo", "leonis"}, {"lmi", "leonis minoris"},
    {"lep", "leporis"}, {"lib", "librae"}, {"lup", "lupi"}, {"lyn", "lyncis"}, {"lyr", "lyrae"},
    {"men", "mensae"}, {"mic", "microscopii"}, {"mon", "monocerotis"}, {"mus", "muscae"}, {"nor", "normae"},
    {"oct", "octantis"}, {"oph", "ophiuchi"}, {"ori", "orionis"}, {"pav", "pavonis"}, {"peg", "pegasi"},
    {"per", "persei"}, {"phe", "phoenicis"}, {"pic", "pictoris"}, {"psc", "piscium"}, {"psa", "piscis austrini"},
    {"pup", "puppis"}, {"pyx", "pyxidis"}, {"ret", "reticuli"}, {"sge", "sagittae"}, {"sgr", "sagittarii"},
    {"sco", "scorpii"}, {"scl", "sculptoris"}, {"sct", "scuti"}, {"ser", "serpentis"}, {"sex", "sextantis"},
    {"tau", "tauri"}, {"tel", "telescopii"}, {"tri", "trianguli"}, {"tra", "trianguli australis"},
    {"tuc", "tucanae"}, {"uma", "ursae majoris"}, {"umi", "ursae minoris"}, {"vel", "velorum"},
    {"vir", "virginis"}, {"vol", "volantis"}, {"vul", "vulpeculae"},
};

// The code point of a two-byte UTF-8 sequence at text[i], or 0.
char32_t two_byte_code(std::string_view text, std::size_t i) {
    // Also answers 0 for plain ASCII and for longer sequences, which greek_of_code then takes for
    // no Greek letter. Example: 0xce 0xb1 gives (0x0e << 6) | 0x31 = 0x3b1, the small alpha.
    if (i + 1 >= text.size()) return 0;
    const auto a = static_cast<unsigned char>(text[i]), b = static_cast<unsigned char>(text[i + 1]);
    if ((a & 0xe0) != 0xc0 || (b & 0xc0) != 0x80) return 0;
    return (char32_t(a & 0x1f) << 6) | (b & 0x3f);
}

const GreekLetter* greek_of_code(char32_t code) {
    // The test of g.variant is needed: code 0 stands for "not a two-byte character", and without
    // it the first letter with no variant would match every such character.
    for (const GreekLetter& g : greek_letters)
        if (code == g.lower || code == g.upper || (g.variant && code == g.variant)) return &g;
    return nullptr;
}

// Changes only A to Z, so the bytes of UTF-8 letters pass unharmed.
std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Whether a key begins with a Greek abbreviation and a superscript number ("bet1cyg"); its
// length then, else 0.
std::size_t greek_with_superscript(const std::string& key) {
    for (const GreekLetter& g : greek_letters) {
        const std::size_t n = std::strlen(g.abbreviation);
        // "bet1cyg" has "bet", one digit from 1 to 9 and then a letter, so 3 is returned, the
        // place of the digit. "bet12cyg" gives 0, as a second digit follows the first.
        if (key.size() > n + 1 && key.compare(0, n, g.abbreviation) == 0 && key[n] >= '1' && key[n] <= '9' &&
            is_lower_letter(key[n + 1]))
            return n;
    }
    return 0;
}

} // namespace

// ---- Angle texts -------------------------------------------------------------------

bool read_ra_text(std::string_view text, double& ra_arcsec) {
    // Example: "00h42m44.3s" is 42 * 60 + 44.3 = 2564.3 seconds of time, times 15 gives 38464.5
    // arcseconds. One or two digits are taken for each whole number, and anything left after the
    // "s" is refused.
    text = trim(text);
    const int hours = take_number(text, 2);
    // take_number's -1 for a missing number is caught by the same range test.
    if (hours < 0 || hours > 23 || !take_char(text, 'h')) return false;
    const int minutes = take_number(text, 2);
    if (minutes < 0 || minutes > 59 || !take_char(text, 'm')) return false;
    const double seconds = take_seconds(text);
    if (seconds < 0 || seconds >= 60 || !take_char(text, 's') || !text.empty()) return false;
    // An hour is 15 degrees, so a second of time is 15 arcseconds.
    ra_arcsec = (hours * 3600.0 + minutes * 60.0 + seconds) * 15.0;
    return ra_arcsec < ARCSECONDS_PER_CIRCLE;
}

bool read_dec_text(std::string_view text, double& dec_arcsec) {
    text = trim(text);
    if (text.empty() || (text.front() != '+' && text.front() != '-')) return false;
    // The sign is kept apart from the degrees, because "-00d30'00\"" must give -1800 and an
    // integer 0 cannot carry the minus. A sign is required, even for the north.
    const double sign = text.front() == '-' ? -1.0 : 1.0;
    text.remove_prefix(1);
    const int degrees = take_number(text, 2);
    if (degrees < 0 || degrees > 90 || !take_char(text, 'd')) return false;
    const int minutes = take_number(text, 2);
    if (minutes < 0 || minutes > 59 || !take_char(text, '\'')) return false;
    const double seconds = take_seconds(text);
    if (seconds < 0 || seconds >= 60 || !take_char(text, '"') || !text.empty()) return false;
    const double value = degrees * 3600.0 + minutes * 60.0 + seconds;
    // Degrees up to 90 were let through above; this refuses what goes past the pole, such as 90
    // degrees and 1 second.
    if (value > ARCSECONDS_PER_QUARTER_CIRCLE) return false;
    dec_arcsec = sign * value;
    return true;
}

// ---- Search --------------------------------------------------------------------------

std::string Catalog::search_key(std::string_view name) {
    // Blanks go first, in a pass of their own, so that the second pass sees the zeros of "NGC
    // 0224" directly after a letter and both "NGC 0224" and "NGC0224" give "ngc224".
    std::string compact;
    compact.reserve(name.size());
    for (char c : name) {
        if (is_blank(c)) continue;
        compact.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
    std::string key;
    key.reserve(compact.size());
    for (std::size_t i = 0; i < compact.size(); ++i) {
        const char c = compact[i];
        // Looks at the key's last character, not the input's: a dropped zero leaves the letter
        // there, so all leading zeros of "ngc0007" go. The zero of "m101" follows a digit and
        // stays, as does a zero with no digit after it.
        const bool zero_after_letter = c == '0' && !key.empty() && is_lower_letter(key.back());
        if (zero_after_letter && i + 1 < compact.size() && is_digit(compact[i + 1])) continue;
        key.push_back(c);
    }
    return key;
}

// Reduces Greek letters, their names and the genitives of constellations to the catalogue's
// abbreviations, word by word, and then applies search_key. "Alpha Canis Majoris" gives "alp" +
// "cma" = "alpcma". Words it does not know pass unchanged, so for a name like "NGC 224" the result
// equals that of search_key.
std::string Catalog::spoken_key(std::string_view name) {
    // Greek letters written as letters become their abbreviations, as words of their own.
    std::string spelled;
    spelled.reserve(name.size() + 8);
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (const GreekLetter* g = greek_of_code(two_byte_code(name, i))) {
            spelled += ' ';
            spelled += g->abbreviation;
            spelled += ' ';
            // Skips the letter's second byte; the loop's own step skips the first.
            ++i;
            continue;
        }
        spelled += name[i];
    }
    std::vector<std::string> words;
    std::string word;
    for (char c : spelled) {
        if (is_blank(c)) {
            if (!word.empty()) words.push_back(lower_ascii(word));
            word.clear();
        } else {
            word += c;
        }
    }
    // The last word has no blank after it to close it.
    if (!word.empty()) words.push_back(lower_ascii(word));
    std::string joined;
    // Genitives are tried before Greek names, and a word that fits neither is kept as it is.
    for (std::size_t i = 0; i < words.size(); ++i) {
        bool done = false;
        for (const auto& [abbreviation, genitive] : genitives) {
            const std::string_view g = genitive;
            const std::size_t blank = g.find(' ');
            // A genitive of two words, such as "canis majoris", needs both this word and the next
            // to match; the next is then skipped so that it is not added again.
            if (blank == std::string_view::npos ? words[i] == g
                                                : i + 1 < words.size() && words[i] == g.substr(0, blank) &&
                                                      words[i + 1] == g.substr(blank + 1)) {
                joined += abbreviation;
                if (blank != std::string_view::npos) ++i;
                done = true;
                break;
            }
        }
        if (done) continue;
        for (const GreekLetter& g : greek_letters) {
            const std::string_view w = words[i];
            const std::size_t n = std::strlen(g.word);
            // Only digits may follow the letter's name: "alpha2" becomes "alp2", while "alphard"
            // stays a name of its own.
            if (w.size() >= n && w.compare(0, n, g.word) == 0 &&
                std::all_of(w.begin() + static_cast<std::ptrdiff_t>(n), w.end(), is_digit)) {
                joined += g.abbreviation;
                joined += w.substr(n);
                done = true;
                break;
            }
        }
        if (!done) joined += words[i];
    }
    return search_key(joined);
}

// Gathers the keys that begin with either form of the text and keeps the best objects in a short
// sorted list, so that the whole set of hits need not be stored. An object found by several names
// appears once, under the best of them.
std::vector<SearchMatch> Catalog::search(std::string_view text, std::size_t limit) const {
    std::vector<SearchMatch> matches;
    const std::string raw = search_key(text);
    // An empty key would match every name. A limit of 0 must end here too, since below it would
    // ask for the last element of an empty list.
    if (raw.empty() || limit == 0) return matches;
    // Both keys of the text: as typed, and as spoken ("alpha Lyrae" -> "alplyr").
    std::vector<std::string> queries = {raw};
    // Most names give the same key twice; the second pass is then left out.
    if (std::string spoken = spoken_key(text); !spoken.empty() && spoken != raw) queries.push_back(std::move(spoken));

    // The best `limit` objects so far, best first; each object at most once.
    std::vector<Candidate> best;
    // The extra place is for the moment between inserting a candidate and dropping the last one.
    // The cap keeps a huge limit from reserving memory for nothing.
    best.reserve(std::min<std::size_t>(limit, 64) + 1);
    for (const std::string& query : queries) {
    // keys_ is sorted by text, so the keys that start with the query lie side by side from here
    // on, and the first that does not start with it ends the walk.
    auto first = std::lower_bound(keys_.begin(), keys_.end(), query,
                                  [](const Key& key, const std::string& q) { return key.text < q; });
    for (auto it = first; it != keys_.end(); ++it) {
        const std::string& key = it->text;
        if (key.size() < query.size() || key.compare(0, query.size(), query) != 0) break;
        const SkyObject& object = objects_[it->object];
        const std::string& name = object.names[it->name];
        const Candidate candidate{
            it->object, it->name, key.size() == query.size(), ranking_magnitude(object), name.size(), name};
        // With a full list, a candidate no better than the last cannot enter, which spares the
        // search for its object.
        if (best.size() == limit && !better(candidate, best.back())) continue;
        // The object may already be here by another name or from the first query. The worse entry
        // is taken out before the insertion, so the list stays free of doubles.
        const auto same = std::find_if(best.begin(), best.end(),
                                       [&](const Candidate& c) { return c.object == candidate.object; });
        if (same != best.end()) {
            if (!better(candidate, *same)) continue;
            best.erase(same);
        }
        // The list is ordered by better at all times, so the new place is found by bisection and
        // the worst is at the back.
        best.insert(std::upper_bound(best.begin(), best.end(), candidate, better), candidate);
        if (best.size() > limit) best.pop_back();
    }
    }
    matches.reserve(best.size());
    // The matches point into objects_ and are valid only while the catalogue lives; the matched
    // name is copied.
    for (const Candidate& c : best)
        matches.push_back(SearchMatch{&objects_[c.object], std::string(c.name_text), c.exact});
    return matches;
}

const SkyObject* Catalog::find(std::string_view name) const {
    // One result is enough: exact matches rank before all others, so if the first is not exact
    // there is none.
    const auto matches = search(name, 1);
    if (matches.empty() || !matches.front().exact) return nullptr;
    return matches.front().object;
}

// Unlike find, accepts a name that only begins with the text. matched may be null, and is left
// alone when nothing is found.
const SkyObject* Catalog::find_best(std::string_view name, std::string* matched) const {
    const auto matches = search(name, 1);
    if (matches.empty()) return nullptr;
    if (matched) *matched = matches.front().matched_name;
    return matches.front().object;
}

// ---- Building ------------------------------------------------------------------------

void CatalogBuilder::add_object(SkyObject object) {
    // Appending keeps the indexes of earlier objects valid, which messier_places_ and the index of
    // add_names rely on.
    catalog_->objects_.push_back(std::move(object));
}

namespace {

// Keeps the order in which names were first given, so the front name stays the front one; an empty
// or repeated name is dropped.
void add_name(SkyObject& object, std::string name) {
    if (name.empty()) return;
    if (std::find(object.names.begin(), object.names.end(), name) == object.names.end())
        object.names.push_back(std::move(name));
}

// The lines of a list file that hold something, one at a time, each without its line end
// ("\n" or "\r\n"); blank lines and "#" comments are passed over.
class ContentLines {
  public:
    explicit ContentLines(std::string_view text) : text_(text) {}
    // The next line into `line`; false after the last.
    bool next(std::string_view& line) {
        while (start_ < text_.size()) {
            // The last line needs no line end: the text's end closes it, and start_ then lies past
            // the text, which ends the loop on the next call.
            std::size_t end = text_.find('\n', start_);
            if (end == std::string_view::npos) end = text_.size();
            line = text_.substr(start_, end - start_);
            start_ = end + 1;
            // Counted before blank lines and comments are passed over, so that the number is the
            // line's place in the file, as reports show it.
            ++number_;
            // Must come before the line is checked: printable_utf8 would refuse the "\r" and every
            // line of such a file would count as damaged.
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            if (!trim(line).empty() && line.front() != '#') return true;
        }
        return false;
    }
    // The number of the line given last, from 1.
    std::size_t number() const { return number_; }

  private:
    std::string_view text_;
    std::size_t start_ = 0;
    std::size_t number_ = 0;
};

// The common names of a line, split at ","; blanks around each dropped.
std::vector<std::string> common_names(std::string_view field) {
    std::vector<std::string> names;
    std::size_t start = 0;
    // With start equal to the size there is one last, empty piece, as after a closing comma; it is
    // dropped like the other empty ones.
    while (start <= field.size()) {
        std::size_t end = field.find(',', start);
        if (end == std::string_view::npos) end = field.size();
        const std::string_view name = trim(field.substr(start, end - start));
        if (!name.empty()) names.emplace_back(name);
        start = end + 1;
    }
    return names;
}

} // namespace

// Takes lines of seven fields: name, type, right ascension, declination, magnitude, constellation,
// common names; a star's line may have three more for its motion and parallax. A bad line is
// counted and passed over, and nothing of it reaches the catalogue. Messier objects must be added
// before the list that repeats them, or there is nothing for the latter to join.
ListReport CatalogBuilder::add_list(std::string_view text, const std::string& file_name, bool stars) {
    ListReport report;
    report.file = file_name;
    report.readable = true;
    // Known by the file's name alone, so a caller must pass exactly messier_list_name for the
    // places to be remembered.
    const bool messier = file_name == messier_list_name;
    ContentLines lines(text);
    std::string_view line;
    while (lines.next(line)) {

        // Counts every refused line but keeps only the first line numbers, so a wholly damaged
        // file does not make an endless report.
        const auto skip = [&] {
            ++report.skipped;
            if (report.skipped_lines.size() < ListReport::max_skipped_lines_kept)
                report.skipped_lines.push_back(lines.number());
        };
        const auto fields = split_fields(line);
        // Holds the motion until all of the line has been checked; it stays 0 for a line of seven
        // fields.
        struct {
            double pm_ra_cosdec = 0, pm_dec = 0, parallax = 0;
        } object_motion;
        if ((fields.size() != 7 && !(stars && fields.size() == 10)) || !printable_utf8(line)) {
            skip();
            continue;
        }
        if (fields.size() == 10 &&
            !(read_motion(fields[7], object_motion.pm_ra_cosdec) && read_motion(fields[8], object_motion.pm_dec) &&
              read_motion(fields[9], object_motion.parallax))) {
            skip();
            continue;
        }
        SkyObject object;
        const std::string_view name = trim(fields[0]);
        const std::string_view type = trim(fields[1]);
        if (name.empty() || type.empty() || !read_ra_text(fields[2], object.ra_arcsec) ||
            !read_dec_text(fields[3], object.dec_arcsec) || !read_magnitude(fields[4], object.magnitude)) {
            skip();
            continue;
        }
        object.type = std::string(type);
        object.constellation = std::string(trim(fields[5]));
        if (fields.size() == 10) {
            object.pm_ra_cosdec = object_motion.pm_ra_cosdec;
            object.pm_dec = object_motion.pm_dec;
            // A parallax below 0, the measurement's noise for a far star, is none.
            object.parallax = std::max(0.0, object_motion.parallax);
        }
        object.kind = stars ? ObjectKind::star : ObjectKind::deep_sky;
        const std::vector<std::string> common = common_names(fields[6]);
        // A star's first common name goes to the front, before its catalogue number; for the other
        // objects the number comes first. add_name drops the repeat when the loop below reaches it
        // again.
        if (stars && !common.empty()) add_name(object, common.front());
        add_name(object, shown_name(name));
        // The name as the file writes it is kept beside the shown one, "NGC0224" after "NGC 224";
        // if both are the same, add_name keeps one.
        add_name(object, std::string(name));
        for (const std::string& n : common)
            add_name(object, n);

        // Compares the angles as written, not as numbers, so two lines count as one object only if
        // type and both texts agree to the last character.
        const std::string place =
            object.type + "|" + std::string(trim(fields[2])) + "|" + std::string(trim(fields[3]));
        if (!messier && !stars) {
            const auto joined = std::find_if(messier_places_.begin(), messier_places_.end(),
                                             [&](const auto& entry) { return entry.first == place; });
            if (joined != messier_places_.end()) {
                // Only the names are taken over; magnitude, constellation and the rest stay as the
                // Messier line gave them. The line still counts as an object of this list, though
                // objects_ does not grow.
                SkyObject& target = catalog_->objects_[joined->second];
                for (std::string& n : object.names)
                    add_name(target, std::move(n));
                ++report.objects;
                continue;
            }
        }
        // Must run before add_object: the present size is the index the object is about to get.
        if (messier)
            messier_places_.emplace_back(place, static_cast<std::uint32_t>(catalog_->objects_.size()));
        add_object(std::move(object));
        ++report.objects;
    }
    return report;
}

void CatalogBuilder::add_solar_system() {
    // Fills in no position or magnitude, as these bodies have no fixed ones. The names must be
    // spelled as in the table of ranking_magnitude, which looks them up.
    const auto body = [&](const char* name, const char* type, ObjectKind kind) {
        SkyObject object;
        object.names = {name};
        object.type = type;
        object.kind = kind;
        // Set for the Sun alone.
        object.needs_confirmation = kind == ObjectKind::sun;
        add_object(std::move(object));
    };
    body("Sun", "Sun", ObjectKind::sun);
    body("Moon", "Moon", ObjectKind::moon);
    for (const char* planet : {"Mercury", "Venus", "Mars", "Jupiter", "Saturn", "Uranus", "Neptune", "Pluto"})
        body(planet, "Planet", ObjectKind::planet);
}

// Reads two kinds of line: two fields give an object's name and further names for it, seven fields
// give a whole new object in the form add_list reads. Call it after the lists and the solar
// system, since names can only be added to objects already there.
ListReport CatalogBuilder::add_names(std::string_view text, const std::string& file_name) {
    ListReport report;
    report.file = file_name;
    report.readable = true;
    // Each name's keys -> the brightest object that has it, as Catalog::find would give.
    std::unordered_map<std::string, std::uint32_t> index;
    const auto& objects = catalog_->objects_;
    // Built once, before any line is read, so names that this table adds cannot be used to refer
    // to objects in its later lines. It holds indexes and not pointers, as add_list below may make
    // objects_ grow and move.
    for (std::uint32_t o = 0; o < objects.size(); ++o)
        for (const std::string& name : objects[o].names)
            for (std::string key : {Catalog::search_key(name), Catalog::spoken_key(name)}) {
                const auto [at, added] = index.emplace(std::move(key), o);
                const double known = ranking_magnitude(objects[at->second]), mine = ranking_magnitude(objects[o]);
                // A name goes to the brighter object; one of known magnitude beats one without.
                if (!added && !std::isnan(mine) && (std::isnan(known) || mine < known)) at->second = o;
            }
    ContentLines lines(text);
    std::string_view line;
    while (lines.next(line)) {
        const auto fields = split_fields(line);
        bool taken = false;
        if (fields.size() == 2 && printable_utf8(line)) {
            const std::string_view name = trim(fields[0]);
            auto found = index.find(Catalog::search_key(name));
            // The name as typed goes first; its spoken form is tried only when that is not known.
            if (found == index.end()) found = index.find(Catalog::spoken_key(name));
            const std::vector<std::string> more = common_names(fields[1]);
            if (found != index.end() && !name.empty() && !more.empty()) {
                for (const std::string& n : more)
                    add_name(catalog_->objects_[found->second], n);
                taken = true;
            }
        } else if (fields.size() == 7) {
            // The single line goes through all checks of add_list. That report numbers its lines
            // from 1 again, so only its count is used and the line's true number is noted below.
            const ListReport one = add_list(line, file_name, false);
            taken = one.objects == 1;
        }
        if (taken) {
            ++report.objects;
        } else {
            ++report.skipped;
            if (report.skipped_lines.size() < ListReport::max_skipped_lines_kept)
                report.skipped_lines.push_back(lines.number());
        }
    }
    return report;
}

// Makes the search keys, sorts them and hands the catalogue over. The builder is left empty and
// ready for another one.
std::shared_ptr<const Catalog> CatalogBuilder::finish() {
    Catalog& catalog = *catalog_;
    catalog.keys_.clear();
    for (std::uint32_t o = 0; o < catalog.objects_.size(); ++o) {
        const SkyObject& object = catalog.objects_[o];
        // Keys already made for this object. "NGC 224" and "NGC0224" share "ngc224", and the first
        // name keeps it, so a search shows the better-written form.
        std::vector<std::string> seen;
        for (std::uint32_t n = 0; n < object.names.size(); ++n) {
            // Each name as written and as spoken; a Greek letter with a superscript number
            // also without it ("bet1 Cyg" is found as "bet Cyg").
            std::string spoken = Catalog::spoken_key(object.names[n]);
            std::string plain;
            // For "bet1cyg" at is 3, and "bet" + "cyg" leaves out the digit. Several stars may
            // then share "betcyg"; the search ranks them by magnitude.
            if (const std::size_t at = greek_with_superscript(spoken)) plain = spoken.substr(0, at) + spoken.substr(at + 1);
            for (std::string* key_text : {&plain, &spoken}) {
                std::string key = std::move(*key_text);
                if (key.empty() || std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
                seen.push_back(key);
                catalog.keys_.push_back(Catalog::Key{std::move(key), o, n});
            }
            // The key as written is added only where it differs from the spoken one: "Alpha Lyrae"
            // gives both "alplyr" and "alphalyrae", so the start of the full words is found too.
            std::string key = Catalog::search_key(object.names[n]);
            if (key.empty() || std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
            seen.push_back(key);
            catalog.keys_.push_back(Catalog::Key{std::move(key), o, n});
        }
    }
    // Catalog::search bisects by text and relies on this order; the object index only settles the
    // order of equal texts.
    std::sort(catalog.keys_.begin(), catalog.keys_.end(), [](const Catalog::Key& a, const Catalog::Key& b) {
        if (a.text != b.text) return a.text < b.text;
        return a.object < b.object;
    });
    std::shared_ptr<const Catalog> finished = std::move(catalog_);
    // The finished catalogue is shared and constant from here on, so the builder needs a new one,
    // and the remembered places, which are indexes into the old one, must go.
    catalog_ = std::make_unique<Catalog>();
    messier_places_.clear();
    return finished;
}

// ---- Loading ---------------------------------------------------------------------------

std::string CatalogLoad::problems() const {
    std::string text;
    for (const ListReport& list : lists) {
        std::string line;
        if (!list.readable) {
            line = list.file + ": cannot be read (" + list.error + ")";
        } else if (list.skipped > 0) {
            line = list.file + ": " + std::to_string(list.skipped) + " damaged line" +
                   (list.skipped == 1 ? "" : "s") + " skipped (line" +
                   (list.skipped_lines.size() == 1 ? "" : "s") + " ";
            for (std::size_t i = 0; i < list.skipped_lines.size(); ++i)
                line += (i ? ", " : "") + std::to_string(list.skipped_lines[i]);
            // The report keeps only the first numbers, so the dots show that more lines were
            // skipped than are named.
            if (list.skipped > list.skipped_lines.size()) line += ", ...";
            line += ")";
        } else if (list.objects == 0) {
            // Read whole, and nothing in it: not taken silently as a list of nothing.
            line = list.file + ": holds no objects (empty, or only comments)";
        } else {
            continue;
        }
        if (!text.empty()) text += "\n";
        text += line;
    }
    return text;
}

// A list that cannot be read leaves a report with its reason and does not stop the others, so the
// catalogue returned always holds at least the solar system.
CatalogLoad load_catalog(const std::string& folder) {
    CatalogLoad load;
    CatalogBuilder builder;
    std::string base = folder;
    // An empty folder stays empty, and the names are then looked for in the current directory.
    if (!base.empty() && base.back() != '/') base += '/';
    // The Messier list first, so that the NGC/IC objects that are Messier objects join them.
    for (const auto& [name, stars] : {std::pair{messier_list_name, false}, std::pair{ngc_list_name, false},
                                      std::pair{bright_star_list_name, true}}) {
        const std::string path = base + name;
        std::error_code code;
        // Asked first because on some systems a folder can be opened like a file and fails only on
        // reading. With the error code a missing path gives false and no exception, and the
        // opening below then reports it.
        if (std::filesystem::is_directory(path, code)) {
            ListReport report;
            report.file = name;
            report.error = "a folder, not a file";
            load.lists.push_back(std::move(report));
            continue;
        }
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            ListReport report;
            report.file = name;
            report.error = std::strerror(errno);
            load.lists.push_back(std::move(report));
            continue;
        }
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Tells a failed read from a normal end of file, so that half a list is not taken for a
        // whole one.
        if (in.bad()) {
            ListReport report;
            report.file = name;
            report.error = "read error";
            load.lists.push_back(std::move(report));
            continue;
        }
        load.lists.push_back(builder.add_list(text, name, stars));
    }
    // Must come before the common names, so that the table can give further names to these bodies
    // too.
    builder.add_solar_system();
    // The common names: a missing table leaves the lists' own names.
    {
        std::ifstream in(base + common_names_name, std::ios::binary);
        // When the table cannot be opened no report is added, so problems() says nothing of it.
        if (in) {
            const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            load.lists.push_back(builder.add_names(text, common_names_name));
        }
    }
    load.catalog = builder.finish();
    return load;
}

} // namespace sky
