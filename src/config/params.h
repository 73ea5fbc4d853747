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

// ---- Configuration file ------------------------------------------------------
// Loads values from the file at path; a file that cannot be read is replaced by a full save
// of the table to that path. Throws EInOutError when the file can be neither read nor written.
void load_param(const std::string& path, const std::string& section);
// The same reading rules applied to file content already in memory (tests, fuzzing).
void load_param_text(const std::string& content, const std::string& section);
// Writes the configuration file (config_file_path()): all sections for an empty section name,
// else only section S replaced in the old content. The previous content is kept in the ".old"
// backup; the file itself is replaced whole (temporary file and rename). Throws EInOutError.
void save_param(const std::string& section);
// Moves ".old" to ".old1", ".old1" to ".old2", ... ".old8" to ".old9" (the old ".old9" is deleted).
void create_backup();
std::string config_file_path(); // configpath + configfile
// The ".old" backup name of a configuration file path: its file name up to the first "." + ".old".
std::string backup_name(const std::string& path);

// ---- Byte files -------------------------------------------------------------------
// Reads a whole file as bytes; false with reason set (system error text) when it cannot be read.
bool read_file_bytes(const std::string& path, std::string& content, std::string& reason);
// Replaces path with content without ever leaving a damaged or empty file: the bytes go to a
// temporary file in the same folder, are flushed, and the file is renamed into place.
// before_rename (may be empty) runs just before the rename, e.g. to keep a backup.
// A symbolic link stays a link: the file it points to is replaced.
// Throws EInOutError naming the file and the reason.
void write_file_replacing(const std::string& path, const std::string& content,
                          const std::function<void()>& before_rename = {});

// ---- Locations and command line -----------------------------------------------
void set_command_line(int argc, const char* const* argv); // recorded for get_cmd_params
void get_conf();                                          // get_cmd_params, get_doc_path, get_config_path
void get_cmd_params(); // options "-i"/"/i" and "-d"/"/d", value directly after the letter
std::string get_cmd_Param(char id, const std::string& default_value);
std::vector<cmd_param> get_cmd_param_list();
void get_doc_path();          // the user's documents folder (XDG), else home
void get_config_path();       // configpath, configfile and the final docpath; creates the folders
std::string get_configpath(); // with trailing separator, or "" when configfile is a full path
std::string get_configfile();
std::string get_docpath(); // with trailing separator
// The program folder with trailing separator: the executable's folder when it holds the
// program's data files, else ../share/nebrulo/ beside it (installed layout).
std::string get_exepath();
// A text holding a path separator is returned unchanged, any other gets get_exepath() in front.
std::string extend_path(const std::string& name);
