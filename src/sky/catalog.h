#pragma once
// The object database: the Messier and NGC/IC lists, the bright stars, the Moon, the
// planets Mercury to Neptune and the Sun, in one in-memory list with a name search.
// Plain C++: no Qt.
//
// The catalogue lists (messier.lst, HCNGC.lst, bright_stars.lst) share one line format,
// seven fields separated by ";":
//     name;type;right ascension;declination;magnitude;constellation;common name
//     M1;SNR;05h34m31.9s;+22d00'52.1";8.40;Tau;Crab Nebula
// with right ascension as "HHhMMmSS.Ss" and declination as "+DDdMM'SS.S\"" (J2000), the
// magnitude possibly empty, several common names separated by ", ". Lines beginning with
// "#" and empty lines are skipped silently; any other line that cannot be read is skipped
// and counted. A bright star's common-name field holds its proper name and designations
// ("Vega, alp Lyr, Alpha Lyrae, 3 Lyr"), the first of which is the name shown; the
// bright-star list may add three fields, the star's proper motions in right ascension
// (times the cosine of the declination) and in declination, arcseconds per year, and its
// parallax, arcseconds (each possibly empty).
//
// A Catalog is built once (load_catalog, meant for a background thread) and never changed
// afterwards, so any number of threads may search it at the same time.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace sky {

enum class ObjectKind {
    deep_sky, // Messier, NGC and IC objects
    star,     // bright stars
    moon,
    planet, // Mercury to Neptune
    sun,
};

// One object. Positions of catalogue objects are J2000, in arcseconds: right ascension in
// [0, 1296000), declination in [-324000, 324000]. The Moon, the planets and the Sun have
// no fixed position (NaN): their places are computed for the time of observation.
struct SkyObject {
    std::vector<std::string> names; // names[0] is the name shown; then every alias
    std::string type;               // the list's type abbreviation ("G", "GCl", "*"), or "Moon",
                                    // "Planet", "Sun"
    std::string constellation;      // three-letter abbreviation, "" when unknown
    double magnitude = NAN;         // visual magnitude, NaN when unknown
    double ra_arcsec = NAN;         // J2000
    double dec_arcsec = NAN;        // J2000
    // A bright star's annual proper motions from J2000.0 (in right ascension times the cosine
    // of the declination, and in declination), arcseconds per year, and its parallax,
    // arcseconds; 0 when the list gives none.
    double pm_ra_cosdec = 0;
    double pm_dec = 0;
    double parallax = 0;
    ObjectKind kind = ObjectKind::deep_sky;
    // The Sun: choosing it as a target needs the observer's explicit confirmation.
    bool needs_confirmation = false;

    bool solar_system() const {
        return kind == ObjectKind::moon || kind == ObjectKind::planet || kind == ObjectKind::sun;
    }
};

// One search result: the object and the name of it that matched the search text.
struct SearchMatch {
    const SkyObject* object = nullptr;
    std::string matched_name;
    bool exact = false; // the whole name matched, not only its beginning
};

// What became of one catalogue list while loading.
struct ListReport {
    std::string file;      // the list's file name ("HCNGC.lst")
    bool readable = false; // false: the file could not be opened (then error says why)
    std::string error;
    std::size_t objects = 0;                // objects taken from it
    std::size_t skipped = 0;                // damaged or truncated lines
    std::vector<std::size_t> skipped_lines; // their 1-based line numbers, the first few only
    static constexpr std::size_t max_skipped_lines_kept = 10;
};

class Catalog {
  public:
    // All objects, in the order they were added: the lists' objects, then the Sun, the
    // Moon and the planets.
    const std::vector<SkyObject>& objects() const { return objects_; }

    // The object with exactly this name (letter case, blanks and leading zeros of a
    // catalogue number ignored: "m 31", "NGC224", "ngc 0224"; Greek letters and
    // constellations as spoken_key takes them), the brightest when several objects share
    // it; nullptr when there is none.
    const SkyObject* find(std::string_view name) const;
    // The object a person means by a name: the one find gives, else the first that search
    // puts first ("andromeda" -> M31 by its common name "Andromeda Galaxy"); nullptr when
    // the search finds nothing. matched: the name of it that matched.
    const SkyObject* find_best(std::string_view name, std::string* matched = nullptr) const;

    // Up to `limit` objects whose name begins with the search text, best first: objects
    // with a name equal to the text before the others, then brighter before fainter
    // (unknown magnitudes last), then shorter names, then in alphabetical order. Each
    // object appears once, with its best name. Any text, of any length and any bytes, is
    // accepted; an empty text or one of blanks only matches nothing.
    std::vector<SearchMatch> search(std::string_view text, std::size_t limit = default_limit) const;
    static constexpr std::size_t default_limit = 20;

    // The search key of a name: ASCII letters in lower case, blanks (space, tab) dropped,
    // leading zeros of a number that follows a letter dropped ("NGC 0224" -> "ngc224").
    // Other bytes pass unchanged.
    static std::string search_key(std::string_view name);
    // The key of a name as people say it: the search key after Greek letters, typed as
    // letters or as words, became the catalogue's three-letter abbreviations ("\u03b1",
    // "alpha" -> "alp") and constellation names in the genitive became their abbreviations
    // ("Lyrae" -> "lyr", "Canis Majoris" -> "cma"): "alpha Lyrae", "\u03b1 Lyr" and "alp Lyr"
    // all give "alplyr". Names and searches are matched on both keys.
    static std::string spoken_key(std::string_view name);

  private:
    friend class CatalogBuilder;
    struct Key {
        std::string text;
        std::uint32_t object;
        std::uint32_t name; // index into the object's names
    };
    std::vector<SkyObject> objects_;
    std::vector<Key> keys_; // sorted by text, then object
};

// Builds a Catalog from list texts; used by load_catalog, and by tests and the fuzzer with
// texts of their own.
class CatalogBuilder {
  public:
    // Reads one list's text. Stars: true for the bright-star list (its first common name
    // is the name shown, and its objects are stars). A Messier list read before the NGC/IC
    // list lets the NGC/IC objects that are Messier objects (same type and position) join
    // them as further names instead of standing twice.
    ListReport add_list(std::string_view text, const std::string& file_name, bool stars);
    // Adds the Sun, the Moon, the planets Mercury to Neptune and Pluto.
    void add_solar_system();
    // Reads the table of common names (after the lists and the solar system): a line
    // "name;more names" gives the object that `name` finds (as Catalog::find would) the
    // further names, separated by ", "; a line of the lists' seven fields adds an object
    // that the lists lack (an asterism, a dark nebula). Lines that cannot be read, or that
    // name no object, are skipped and counted.
    ListReport add_names(std::string_view text, const std::string& file_name);
    // Sorts the names and hands over the finished catalogue; the builder is empty after.
    std::shared_ptr<const Catalog> finish();

  private:
    void add_object(SkyObject object);
    std::unique_ptr<Catalog> catalog_ = std::make_unique<Catalog>();
    // "type|ra|dec" of each Messier object -> its index, for the NGC/IC list to join.
    std::vector<std::pair<std::string, std::uint32_t>> messier_places_;
};

// The finished load: the catalogue and one report per list.
struct CatalogLoad {
    std::shared_ptr<const Catalog> catalog;
    std::vector<ListReport> lists;
    // The text to show the user once, "" when every list was read whole: e.g.
    // "HCNGC.lst: 2 damaged lines skipped (lines 17, 230)", "bright_stars.lst: cannot be
    // read (No such file or directory)" or "messier.lst: holds no objects (empty, or only
    // comments)", one list per line.
    std::string problems() const;
};

// File names of the three lists and the table of common names, looked up in the program's
// data folder.
inline constexpr const char* messier_list_name = "messier.lst";
inline constexpr const char* ngc_list_name = "HCNGC.lst";
inline constexpr const char* bright_star_list_name = "bright_stars.lst";
inline constexpr const char* common_names_name = "common_names.lst";

// Reads the three lists from `folder` (with or without a trailing "/"), adds the
// solar-system bodies, then the table of common names. A missing list is reported and the others are used. Takes a few
// tens of milliseconds: run it once, off the user-interface thread.
CatalogLoad load_catalog(const std::string& folder);

// Reads a right ascension text "HHhMMmSS.Ss" (hours 0-23, minutes and seconds 0-59,
// fraction optional) into arcseconds [0, 1296000); false when it is not one.
bool read_ra_text(std::string_view text, double& ra_arcsec);
// Reads a declination text "+DDdMM'SS.S\"" (sign required, degrees 0-90, within +-90
// degrees) into arcseconds; false when it is not one.
bool read_dec_text(std::string_view text, double& dec_arcsec);

} // namespace sky
