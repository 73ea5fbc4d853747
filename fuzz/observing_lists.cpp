// Fuzzes the observing list reader: any bytes give a list or a refusal in words, never a
// crash; every entry names an object of the database or has coordinates in range, and every
// line is an entry, a problem, blank or a comment.
#include "sky/catalog.h"
#include "sky/observing_list.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

const sky::Catalog& catalog() {
    static const std::shared_ptr<const sky::Catalog> c = [] {
        sky::CatalogBuilder builder;
        builder.add_list("M1;SNR;05h34m31.9s;+22d00'52.1\";8.40;Tau;Crab Nebula\n"
                         "M31;G;00h42m44.3s;+41d16'08.6\";3.44;And;Andromeda Galaxy\n",
                         sky::messier_list_name, false);
        builder.add_list("Vega;*;18h36m56.3s;+38d47'01.3\";0.03;Lyr;Vega, alp Lyr\n",
                         sky::bright_star_list_name, true);
        builder.add_solar_system();
        return builder.finish();
    }();
    return *c;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The first byte chooses the file name's ending, which picks the format with the text.
    const char* names[] = {"list.csv", "list.skylist", "list.txt", "list"};
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    sky::ObservingList list;
    std::string error;
    if (!sky::read_observing_list(text, names[data[0] % 4], catalog(), list, error)) {
        if (error.empty()) std::abort();
        return 0;
    }
    std::size_t lines = 1;
    for (char c : text)
        lines += c == '\n';
    if (list.entries.size() + list.problems.size() > lines) std::abort();
    for (const sky::ListEntry& e : list.entries) {
        if (e.object) continue;
        if (!(e.ra_arcsec >= 0 && e.ra_arcsec < 1296000) || !(std::fabs(e.dec_arcsec) <= 324000))
            std::abort();
    }
    for (const sky::ListProblem& p : list.problems)
        if (p.why.empty() || p.line == 0 || p.text.size() > 80) std::abort();
    double value = 0;
    sky::read_ra_field(text, data[0] & 1, value);
    sky::read_dec_field(text, value);
    return 0;
}
