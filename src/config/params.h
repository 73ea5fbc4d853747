#pragma once
// The parameter store: every setting as named text with section, allowed values
// and unit; the configuration file with its backups; the configuration locations
// and the command line. Reads and writes of the table are safe from any thread.

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

// The value types live in a namespace of their own: a global "float_t" would clash
// with the C library's type of that name (math.h), which Qt and <cmath> bring in.
namespace value_type {
enum vtype_t : uint8_t { str_t = 0, int_t = 1, float_t = 2 };
}
using value_type::int_t;
using value_type::str_t;
using value_type::vtype_t;

struct param_t {
    std::string Name;
    std::string value;
    std::string pos_val; // allowed values separated by ";", empty for free text
    std::string section; // a name beginning with "-" is hidden from the editor
    vtype_t vtype = str_t;
    bool modified = false;
    std::string units;
};

// Raised when the configuration file cannot be read or written; what() names the file and the reason.
class EInOutError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

constexpr int SECTION_SLOTS = 11;
using section_list_t = std::vector<std::string>; // always SECTION_SLOTS slots after get_sections

// One recorded command-line option: the option letter in lower case and its value.
struct cmd_param {
    char id;
    std::string value;
};

// ---- Table -----------------------------------------------------------------
// Names are looked up ignoring case (ASCII); values are always text.
void Param_Add(const std::string& name, const std::string& value, const std::string& section,
               const std::string& pos_val, const std::string& units);
int32_t Get_param_index(const std::string& name); // last match ignoring case, or -1
std::string Get_param(const std::string& name);   // "" for an unknown name
// Decimal, or hexadecimal after "$", "0x", "x" (either case); 0 when unknown or not an integer.
int32_t Get_iparam(const std::string& name);
double Get_fparam(const std::string& name); // "." as decimal separator; 0.0 when not a number
bool Get_bparam(const std::string& name);   // value equals the first allowed value
void Set_param(const std::string& name, const std::string& value, const std::string& section);
// The store's version: raised by every change of the table (a value set, a parameter
// added, a file loaded, the table emptied), never by reads. Any thread.
uint64_t params_version();
// True, with `seen` moved to the present version, when the store has changed since
// `seen` was taken (a `seen` of 0 always counts as changed); false otherwise.
inline bool params_changed_since(uint64_t& seen) {
    const uint64_t now = params_version();
    if (now == seen) return false;
    seen = now;
    return true;
}
// One parameter read as a type and kept until the store changes: get() parses the
// text again only when the store's version has moved since the last parse, so that a
// reader that looks every cycle costs one atomic load. Not guarded: one object per
// thread (or per caller that serialises its reads).
template <typename T> class TCachedParam {
  public:
    using reader_t = T (*)(const std::string& name);
    TCachedParam(std::string name, reader_t read) : name_(std::move(name)), read_(read) {}
    T get() {
        // The version is taken before the text: a change in between is read again next time.
        if (params_changed_since(version_)) value_ = read_(name_);
        return value_;
    }

  private:
    std::string name_;
    reader_t read_;
    uint64_t version_ = 0;
    T value_{};
};
std::vector<std::string> split_values(const std::string& text, char separator);
// Fills list with SECTION_SLOTS slots: the sections in the order of their first parameter,
// hidden ones ("-" first) only when hidden is true; free slots are empty.
void get_sections(section_list_t& list, bool hidden);
// A copy of the whole table (the editor's shadow copy, tests).
std::vector<param_t> param_snapshot();
// Replaces the value of entry `index` as the editor's commit does (modified when it changed).
void set_param_value_at(int32_t index, const std::string& value);
// Empties the table and all module state (tests).
void reset_params();

// ---- Text readers ------------------------------------------------------------
// Reads integer text as the integer parameters are read: leading blanks (space, tab),
// an optional "+" or "-", then decimal digits, or hexadecimal digits (either case) after
// "$", "0x", "0X", "x" or "X"; nothing may follow. Hexadecimal text is a 32-bit pattern
// ("$FFFFFFFF" is -1, a "-" negates the pattern); decimal text must lie in the signed
// 32-bit range. False, result untouched, for anything else.
bool parse_integer(const std::string& text, int32_t& result);
// The text without the blanks and control characters (bytes up to 0x20) at both ends.
std::string trim_blanks(const std::string& text);

// ---- Observer's location -----------------------------------------------------------
// The observer's location texts ("Lat", "Long") and their fallback. Plain C++, safe
// from any thread; never throws for bad text.
//
// Accepted forms (blanks around the whole text and around each number are ignored):
//   52d24'54"      degrees, minutes, seconds (the stored form; seconds may have decimals,
//                  also written 54".3), minutes and seconds may be left out: 52d24', 52d
//   52°24'54"      the same with the degree sign (UTF-8, or the Latin-1 byte B0)
//   52.415  -6.96  decimal degrees
//   any of these followed by N or S (latitude) or E or W (longitude), either case:
//                  north and east are positive, S and W turn the sign; a hemisphere letter
//                  together with a "-" is refused.
// Minutes and seconds lie in [0, 60); a latitude lies within 90 degrees of the equator,
// a longitude within 360 degrees of Greenwich.
//
// The last readable value of each location parameter is kept in the hidden parameter
// named by location_memory_name ("Lat_last_readable", "Long_last_readable"); the
// configuration file carries it from one run to the next, so that a text that cannot
// be read falls back on the value last read, not on a made-up one.

// Reads a location text for the parameter `name` ("Lat" for the latitude rules, any
// other name for the longitude rules; case is ignored). True with `arcseconds` set
// (signed, north and east positive) when the text is readable; false, `arcseconds`
// untouched, otherwise.
bool read_location_text(const std::string& name, const std::string& text, double& arcseconds);
// Why read_location_text refuses a text, for the user: "... is not a latitude that can be
// read", or, for an angle beyond the limits, "... is out of range for a latitude (−90 to
// 90)"; empty for a readable text.
std::string location_text_problem(const std::string& name, const std::string& text);

// The sentence that tells the user which forms are accepted (for messages).
std::string location_forms_hint();

// The hidden parameter that remembers the last readable value of `name`.
std::string location_memory_name(const std::string& name);

// The value the parameter `name` stands for, in arcseconds: its text when readable
// (true), else (false) the remembered last readable value, else the default table's.
bool location_angle(const std::string& name, double& arcseconds);

// The remembered last readable value of `name` (arcseconds), else the default table's.
double location_fallback(const std::string& name);

// Copies each readable location text into its memory parameter. The store calls it
// after loading the configuration file and before writing it.
void remember_readable_locations();

// ---- Configuration file ------------------------------------------------------
// Loads values from the file at path. When there is no file, a full save of the table
// creates it. Throws EInOutError, writing nothing, when the file exists but cannot be read
// (what() names the file and the reason), and when it can be neither read nor created.
// Temporary files that killed saves left beside it are removed first.
void load_param(const std::string& path, const std::string& section);
// The same reading rules applied to file content already in memory (tests, fuzzing).
// A line is read when it is blank, a comment (";" or "#" first), a section header
// ("[name]") or "name = value" with a name of letters, digits, "_", "-" and "." and a value
// without control characters inside it (those at its ends are trimmed with the blanks);
// every other line is passed over. UTF-16 content (with or without its mark) is read as
// such, a UTF-8 mark in front is passed over. Returns the numbers (from 1) of the lines
// passed over.
std::vector<size_t> load_param_text(const std::string& content, const std::string& section);

// What load_param found in a configuration file that could not be read whole: lines it
// passed over, UTF-16 instead of UTF-8, or no setting at all (an empty file). Such a file
// is never replaced unseen: before the first write over it, its bytes are kept beside it
// under `copy`, and the start tells the user report().
struct TConfigDamage {
    std::string path;          // the file; empty when the last load read it whole
    std::string finding;       // what was found, e.g. "it is written in UTF-16 (little-endian)"
    std::vector<size_t> lines; // the numbers (from 1) of the lines that could not be read
    std::string copy;          // "<path>.damaged-<UTC time>", e.g. "....ini.damaged-20261230T181500Z"
    // The sentence for the user: the file, what was found, the lines left out (as ranges,
    // at most ten named) and where its bytes are kept; empty when path is.
    std::string report() const;
};
// The finding of the last load_param (any thread); path empty when it read the file whole.
TConfigDamage config_damage();
// Writes the configuration file (config_file_path()): all sections for an empty section name,
// else only section S replaced in the old content. The previous content is kept in the ".old"
// backup; the file itself is replaced whole (temporary file and rename). Throws EInOutError.
void save_param(const std::string& section);
// One save of several sections (the editor's Save): the file is read once, every named
// section is replaced in place as save_param does, and the result is written once. The
// numbered backups rotate once and ".old" holds the file as it was before. Throws EInOutError.
void save_sections(const std::vector<std::string>& sections);
// Moves ".old" to ".old1", ".old1" to ".old2", ... ".old8" to ".old9" (the old ".old9" is deleted).
void create_backup();
std::string config_file_path(); // configpath + configfile
// The ".old" backup name of a configuration file path: its file name up to the first "." + ".old".
std::string backup_name(const std::string& path);

// ---- Byte files -------------------------------------------------------------------
// Reads a whole file as bytes; false with reason set (system error text) and, when error is
// given, *error set to the system error number when it cannot be read.
bool read_file_bytes(const std::string& path, std::string& content, std::string& reason,
                     int* error = nullptr);
// Tests: fault(path) returns a system error number that read_file_bytes reports for that
// path instead of reading it (0: read normally). An empty function ends it; reset_params too.
void set_read_fault(std::function<int(const std::string& path)> fault);
// Replaces path with content without ever leaving a damaged or empty file: the bytes go to a
// temporary file in the same folder, are flushed, and the file is renamed into place.
// before_rename (may be empty) runs just before the rename, e.g. to keep a backup.
// A symbolic link stays a link: the file it points to is replaced.
// Throws EInOutError naming the file and the reason.
void write_file_replacing(const std::string& path, const std::string& content,
                          const std::function<void()>& before_rename = {});

// Removes the temporary files of write_file_replacing ("<path>.tmpXXXXXX") that a killed
// write left beside path; those younger than a minute may still be in use and are kept.
void remove_stale_temporaries(const std::string& path);

// ---- Locations and command line -----------------------------------------------
void set_command_line(int argc, const char* const* argv); // recorded for get_cmd_params
void get_conf();                                          // get_cmd_params, get_doc_path, get_config_path
void get_cmd_params(); // options "-i"/"/i" and "-d"/"/d", value directly after the letter
std::string get_cmd_Param(char id, const std::string& default_value);
void get_doc_path();          // the user's documents folder (XDG), else home
void get_config_path();       // configpath, configfile and the final docpath; creates the folders
std::string get_configpath(); // with trailing separator, or "" when configfile is a full path
std::string get_docpath();    // with trailing separator
// The program folder with trailing separator: the executable's folder when it holds the
// program's data files, else ../share/nebrulo/ beside it (installed layout).
std::string get_exepath();
// A text holding a path separator is returned unchanged, any other gets get_exepath() in front.
std::string extend_path(const std::string& name);
