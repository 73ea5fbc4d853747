// Fuzzes the name search: any bytes as search text, over a database holding names with
// numbers, blanks and UTF-8, give at most the limit of matches, each a true prefix match of
// the name as written or as people say it, each object once, exact matches first.
#include "sky/catalog.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace {
std::shared_ptr<const sky::Catalog> make_catalog() {
    sky::CatalogBuilder builder;
    builder.add_list("M1;SNR;05h34m31.9s;+22d00'52.1\";8.40;Tau;Crab Nebula\n"
                     "M31;G;00h42m44.3s;+41d16'08.6\";3.44;And;Andromeda Galaxy\n",
                     sky::messier_list_name, false);
    builder.add_list("NGC0224;G;00h42m44.3s;+41d16'08.6\";3.44;And;Andromeda Galaxy\n"
                     "NGC0001;G;00h07m15.8s;+27d42'29.1\";13.65;Peg;\n"
                     "IC0434;HII;05h41m00.8s;-02d27'13.6\";11.00;Ori;Flame Nebula, Orion B\n"
                     "NGC0224 NED01;G;00h42m44.3s;+41d16'08.6\";;And;Caf\xc3\xa9\n",
                     sky::ngc_list_name, false);
    builder.add_list("HR7001;*;18h36m56.2s;+38d47'01.0\";0.03;Lyr;Vega, alp Lyr, Alpha Lyrae, 3 Lyr\n",
                     sky::bright_star_list_name, true);
    builder.add_solar_system();
    return builder.finish();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const auto catalog = make_catalog();
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string key = sky::Catalog::search_key(text);
    const std::string spoken = sky::Catalog::spoken_key(text); // "alpha lyrae" -> "alplyr"
    for (std::size_t limit : {std::size_t{1}, std::size_t{3}, sky::Catalog::default_limit}) {
        const auto matches = catalog->search(text, limit);
        if (matches.size() > limit) std::abort();
        if (key.empty() && !matches.empty()) std::abort();
        bool exact_allowed = true;
        for (std::size_t i = 0; i < matches.size(); ++i) {
            // A prefix match on either key: as written, or as people say it.
            const std::string name_key = sky::Catalog::search_key(matches[i].matched_name);
            const std::string name_spoken = sky::Catalog::spoken_key(matches[i].matched_name);
            if (name_key.compare(0, key.size(), key) != 0 && name_spoken.compare(0, spoken.size(), spoken) != 0)
                std::abort();
            if (matches[i].exact != (name_key == key || name_spoken == spoken)) std::abort();
            if (matches[i].exact && !exact_allowed) std::abort();
            if (!matches[i].exact) exact_allowed = false;
            for (std::size_t j = 0; j < i; ++j)
                if (matches[j].object == matches[i].object) std::abort();
        }
    }
    const sky::SkyObject* found = catalog->find(text);
    if (found != nullptr && catalog->search(text, 1).front().object != found) std::abort();
    return 0;
}
