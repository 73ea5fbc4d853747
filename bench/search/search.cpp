// Name searches over the whole object database (the three shipped lists and the
// solar-system bodies), as the target panel makes them while the user types: exact
// names, short prefixes that match thousands of names (the worst case: every key of the
// prefix is looked at), texts that match nothing, and a very long text. Goal: every
// search under 1 ms, at its worst over the repetitions. Also times the load of the
// database (done once, in the background). Exits with 1 when the goal is missed.

#include "sky/catalog.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;

double microseconds(clock_type::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

} // namespace

int main(int argc, char** argv) {
    const long repetitions = argc > 1 ? std::max(1L, std::atol(argv[1])) : 2000;
    const std::string folder = argc > 2 ? argv[2] : NEBRULO_DATA_DIR;

    std::vector<double> load_ms;
    sky::CatalogLoad load;
    for (int i = 0; i < 5; ++i) {
        const auto t0 = clock_type::now();
        load = sky::load_catalog(folder);
        load_ms.push_back(microseconds(clock_type::now() - t0) / 1000.0);
    }
    std::sort(load_ms.begin(), load_ms.end());
    if (!load.problems().empty()) std::printf("%s\n", load.problems().c_str());
    const sky::Catalog& catalog = *load.catalog;
    std::printf("database: %zu objects; load median %.1f ms, max %.1f ms (5 loads)\n",
                catalog.objects().size(), load_ms[2], load_ms[4]);

    const std::vector<std::string> queries = {
        "M31",     "m 31", "NGC224", "NGC 7000", "IC 434", "Vega", "alp Lyr", "HR 7001",
        "Jupiter", "moon", "n",      "ngc",      "ngc 1",  "i",    "ic",      "h",
        "hr",      "hr 1", "a",      "m",        "s",      "1",    "zzz",     std::string(4096, 'n'),
    };
    std::printf("\n| search | matches | median | p99 | max |\n|---|---|---|---|---|\n");
    double worst_us = 0;
    std::size_t sink = 0;
    for (const std::string& query : queries) {
        std::vector<double> us;
        us.reserve(static_cast<std::size_t>(repetitions));
        std::size_t found = 0;
        for (long r = 0; r < repetitions; ++r) {
            const auto t0 = clock_type::now();
            const auto matches = catalog.search(query);
            us.push_back(microseconds(clock_type::now() - t0));
            found = matches.size();
            sink += found;
        }
        std::sort(us.begin(), us.end());
        const double p99 = us[us.size() * 99 / 100], max = us.back();
        worst_us = std::max(worst_us, max);
        char shown[64];
        if (query.size() > 12)
            std::snprintf(shown, sizeof shown, "%zu x \"n\"", query.size());
        else
            std::snprintf(shown, sizeof shown, "\"%s\"", query.c_str());
        std::printf("| %s | %zu | %.1f us | %.1f us | %.1f us |\n", shown, found, us[us.size() / 2], p99,
                    max);
    }
    if (sink == 1) std::puts("");
    const bool met = worst_us < 1000.0;
    std::printf("\nslowest search: %.1f us (goal: under 1000 us) %s\n", worst_us, met ? "met" : "MISSED");
    return met ? 0 : 1;
}
