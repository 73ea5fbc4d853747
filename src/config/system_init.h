#pragma once
// Start-up initialisation: the default parameter table, the configuration file, the data
// files copied into place, and the one-time Stellarium set-up (its config.ini and the
// TelescopeControl plug-in's telescopes.json). Runs once, on the user-interface thread.

#include "config/params.h"

#include <string>

// Raised when a Stellarium file cannot be read or written. The Stellarium set-up is the last
// step of init, so when this arrives everything else is in place and the program can go on.
class EStellariumSetupError : public EInOutError {
  public:
    using EInOutError::EInOutError;
};

// The telescope entry written into Stellarium's config.ini: "1", 35 blanks,
// "= Velaro:TCP:127.0.0.1:10000:500000" (name, type, host, port, delay in microseconds).
// Written with the port the telescope server listens on ("TCP_Port") in place of 10000.
extern const char* const TELESCOPE_LINE;
// The telescope entry for that port ("1", 35 blanks, "= Velaro:TCP:127.0.0.1:<port>:500000").
std::string telescope_line(int port);

// Adds the 33 default parameters in their fixed order.
void init_param();

// The whole start-up: default table, locations (command line of set_command_line), load or
// create the configuration file, copy the catalogues and a shipped configuration file into
// place, set up Stellarium. Throws EInOutError (what() names the file and the reason) when
// the configuration file can be neither read nor written; the later steps then do not run.
// Throws EStellariumSetupError when a Stellarium file fails (all other steps are done).
// Afterwards config_file_path() and get_docpath() tell where the files are.
void init();

// Stellarium set-up for the user folder platform::stellarium_user_dir(): edits config.ini once
// (keeping the old one as config.org), then creates the plug-in's telescopes.json from the
// template beside the executable when it is missing. Throws EStellariumSetupError.
void setup_stelarium();

// Copies filename from the program folder (extend_path) to destpath + filename unless that
// exists already; destpath ends with a separator. Failures are not reported.
void copyto(const std::string& filename, const std::string& destpath);
void copytodocpath(const std::string& filename);  // copyto(filename, get_docpath())
void copytoconfpath(const std::string& filename); // copyto(filename, get_configpath())
// Copies source over destin (replacing it) through a temporary file, so destin is either the
// old file or a whole copy. OK always ends false: the outcome is not reported.
void PcopyFile(const std::string& source, const std::string& destin, bool& OK);

// ---- Module state and pure steps (tests, fuzzing) ---------------------------------
void reset_system_init();
// The rewrite of config.ini: content of config.org in, new config.ini out (CR LF line ends).
// The entry carries `port`.
std::string stellarium_config_rewrite(const std::string& config_org, int port = 10000);
// The version text of device_models.json: the value of its first line holding "version",
// with its quotation marks, e.g. "\"0.4.1\""; empty when there is none.
std::string models_version_text(const std::string& device_models);
// The plug-in's telescopes.json: the template with the version text appended to every line
// that holds "version" (before the line end), and the port member "tcp_port": 10000 set to
// `port`; other lines unchanged.
std::string telescopes_from_template(const std::string& template_text, const std::string& version,
                                     int port = 10000);
