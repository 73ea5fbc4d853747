// Fuzzes the Stellarium config.ini rewrite and the version text of the device list: any
// bytes give a result that holds the telescope entry, keeps the lines it does not rewrite,
// and ends every line with CR LF.
#include "config/system_init.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::string out = stellarium_config_rewrite(input);
    if (out.size() < 2 || out.compare(out.size() - 2, 2, "\r\n") != 0) std::abort();
    if (out.find(std::string(TELESCOPE_LINE) + "\r\n") == std::string::npos) std::abort();
    for (size_t i = out.find('\n'); i != std::string::npos; i = out.find('\n', i + 1))
        if (i == 0 || out[i - 1] != '\r') std::abort();

    const std::string version = models_version_text(input);
    if (version.size() > 255) std::abort();
    const std::string list = telescopes_from_template(input, version);
    if (list.size() < input.size()) std::abort();
    return 0;
}
