#pragma once
// The parameter store: every setting as named text with section, allowed values
// and unit; the configuration file with its backups; the configuration locations
// and the command line. Reads and writes of the table are safe from any thread.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

enum vtype_t : uint8_t { str_t = 0, int_t = 1, float_t = 2 };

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

// ---- Table -----------------------------------------------------------------
void Param_Add(const std::string& name, const std::string& value, const std::string& section,
               const std::string& pos_val, const std::string& units);
int32_t Get_param_index(const std::string& name);
std::string Get_param(const std::string& name);
int32_t Get_iparam(const std::string& name);
double Get_fparam(const std::string& name);
bool Get_bparam(const std::string& name);
void Set_param(const std::string& name, const std::string& value, const std::string& section);
std::vector<std::string> split_values(const std::string& text, char separator);
void get_sections(section_list_t& list, bool hidden);
// A copy of the whole table (the editor's shadow copy, tests).
std::vector<param_t> param_snapshot();
// Replaces the value of entry `index` as the editor's commit does (modified when it changed).
void set_param_value_at(int32_t index, const std::string& value);
// Empties the table and all module state (tests).
void reset_params();

// ---- Configuration file ------------------------------------------------------
void load_param(const std::string& path, const std::string& section); // throws EInOutError
void save_param(const std::string& section);                          // throws EInOutError
void create_backup();
std::string config_file_path(); // configpath + configfile

// ---- Locations and command line -----------------------------------------------
void set_command_line(int argc, const char* const* argv); // recorded for get_cmd_params
void get_conf();
void get_cmd_params();
std::string get_cmd_Param(char id, const std::string& default_value);
void get_doc_path();
void get_config_path();
std::string get_configpath();
std::string get_configfile();
std::string get_docpath();
std::string get_exepath(); // with trailing separator
std::string extend_path(const std::string& name);
