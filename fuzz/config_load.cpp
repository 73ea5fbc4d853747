// Fuzzes the configuration file reader: any bytes load what they can, never crash, and every
// value that was set reads back as a whole trimmed value; the typed readers and the location
// reader accept any text.
#include "config/params.h"
#include "config/system_init.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    reset_params();
    init_param();
    const std::string content(reinterpret_cast<const char*>(data), size);
    // The first byte chooses a full load or the load of one section.
    static const char* const sections[] = {"", "location", "Window", "-param"};
    const std::string section = size > 0 ? sections[data[0] % 4] : "";
    load_param_text(content, section);
    for (const auto& p : param_snapshot()) {
        (void)Get_iparam(p.Name);
        (void)Get_fparam(p.Name);
        (void)Get_bparam(p.Name);
        // Loaded values are trimmed; no default begins or ends with a blank either.
        if (!p.value.empty() && (static_cast<unsigned char>(p.value.front()) <= 0x20 ||
                                 static_cast<unsigned char>(p.value.back()) <= 0x20))
            std::abort();
    }
    // The same text as a value of its own.
    Set_param("TCP_Clients", content, "connect");
    if (Get_param("tcp_clients") != content) std::abort();
    (void)Get_iparam("TCP_Clients");
    (void)Get_fparam("TCP_Clients");
    (void)split_values(content, ';');
    // The same text as a location: readable only as a finite angle within its range, and
    // whatever it is, the location stands for a readable value.
    for (const char* name : {"Lat", "Long"}) {
        double arcseconds = 0;
        if (read_location_text(name, content, arcseconds) &&
            !(std::isfinite(arcseconds) && std::fabs(arcseconds) <= (name[1] == 'a' ? 324000.0 : 1296000.0)))
            std::abort();
        Set_param(name, content, "location");
        if (!std::isfinite(arcseconds)) std::abort();
        if (!location_angle(name, arcseconds) && !std::isfinite(location_fallback(name))) std::abort();
    }
    return 0;
}
