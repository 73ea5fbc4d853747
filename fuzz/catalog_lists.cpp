// Fuzzes the catalogue list reader: any bytes give objects and skipped lines, never a
// crash; every object read has a position in range and a name that finds it; a search for
// any piece of the input answers within the limit.
#include "sky/catalog.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The first byte chooses the list: Messier, NGC/IC (after a one-line Messier list,
    // so that joining is exercised) or bright stars.
    const unsigned choice = data[0] % 3;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    sky::CatalogBuilder builder;
    if (choice == 1)
        builder.add_list("M31;G;00h42m44.3s;+41d16'08.6\";3.44;And;Andromeda Galaxy\n",
                         sky::messier_list_name, false);
    const char* name = choice == 0   ? sky::messier_list_name
                       : choice == 1 ? sky::ngc_list_name
                                     : sky::bright_star_list_name;
    const sky::ListReport report = builder.add_list(text, name, choice == 2);
    std::size_t lines = 0;
    for (char c : text)
        lines += c == '\n';
    if (report.objects + report.skipped > lines + 1) std::abort();
    if (report.skipped_lines.size() > sky::ListReport::max_skipped_lines_kept) std::abort();
    builder.add_solar_system();
    const auto catalog = builder.finish();
    for (const sky::SkyObject& object : catalog->objects()) {
        if (object.names.empty()) std::abort();
        if (object.solar_system()) continue;
        if (!(object.ra_arcsec >= 0 && object.ra_arcsec < 1296000)) std::abort();
        if (!(std::fabs(object.dec_arcsec) <= 324000)) std::abort();
        if (!std::isnan(object.magnitude) && std::fabs(object.magnitude) > 30) std::abort();
        if (catalog->find(object.names.front()) == nullptr) std::abort();
    }
    for (std::size_t start = 0; start < text.size() && start < 64; start += 7) {
        const auto matches = catalog->search(text.substr(start, 9));
        if (matches.size() > sky::Catalog::default_limit) std::abort();
    }
    return 0;
}
