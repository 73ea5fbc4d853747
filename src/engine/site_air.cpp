/*
 * Builds the atmosphere from the parameters for refraction, height, temperature and pressure.
 * problem() checks a text against a table of ranges, and value_of() uses its answer to choose
 * between the entered value and a default, telling the user about a bad text. air() caches the
 * result per thread, while the memo of told texts is shared by all threads under a mutex.
 */
#include "engine/site_air.h"

#include <cmath>
#include <cstdio>
#include <mutex>

#include "astro/convert.h"
#include "config/params.h"
#include "platform/platform.h"
#include "ui/told_memo.h"

namespace site_air {

namespace {

struct Range {
    const char* name;
    double low, high;
    const char* unit;
    const char* fallback;
};
// read_air() picks its rows by index, so their order matters. An empty fallback means that the
// default is computed by the caller.
constexpr Range ranges[] = {
    {"Site_Height", sky::min_height_m, sky::max_height_m, "m", DEFAULT_HEIGHT},
    {"Temperature", sky::min_temperature_c, sky::max_temperature_c, "degrees C", DEFAULT_TEMPERATURE},
    {"Pressure", sky::min_pressure_hpa, sky::max_pressure_hpa, "hPa", DEFAULT_PRESSURE},
};

const Range* range_of(const std::string& name) {
    for (const Range& r : ranges)
        if (name == r.name) return &r;
    return nullptr;
}

std::string trimmed(const std::string& text) {
    const size_t from = text.find_first_not_of(" \t");
    if (from == std::string::npos) return {};
    // For " 12 " the first kept character is at 1 and the last at 2, so the length is 2 - 1 + 1 =
    // 2.
    return text.substr(from, text.find_last_not_of(" \t") - from + 1);
}

std::string number_text(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

struct TState {
    std::mutex mutex;
    TToldMemo told; // "name=text" already told
};
TState& state() {
    static TState s;
    return s;
}

// The value of one parameter, its default when it cannot be used (told once per text).
double value_of(const Range& r, double standard) {
    const std::string text = Get_param(r.name);
    const std::string why = problem(r.name, text);
    double value = standard;
    if (why.empty()) {
        // A blank text gets this far only where the row has no fallback, and then the standard
        // value stays.
        if (!trimmed(text).empty()) read_number_field(trimmed(text), value);
        return value;
    }
    // The lock covers only the memo. The message box comes after it is released, so that other
    // threads do not wait on it.
    bool tell = false;
    {
        TState& s = state();
        std::lock_guard lock(s.mutex);
        tell = s.told.first_time(std::string(r.name) + "=" + text);
    }
    if (tell) {
        const std::string fallback = *r.fallback ? std::string(r.fallback) + " " + r.unit
                                                 : "the standard pressure at the site's height";
        platform::message_box("The parameter \"" + std::string(r.name) + "\" holds " + why + "; " + fallback +
                                  " is used.",
                              "Nebrulo");
    }
    if (*r.fallback) read_number_field(r.fallback, value);
    return value;
}

sky::Atmosphere read_air(const std::string&) {
    sky::Atmosphere a;
    a.refraction = Get_bparam("Refraction");
    // The height comes first because the standard pressure is worked out from it.
    a.height_m = value_of(ranges[0], 0);
    a.temperature_c = value_of(ranges[1], 10);
    a.pressure_hpa = value_of(ranges[2], sky::standard_pressure_hpa(a.height_m));
    return a;
}

} // namespace

std::string problem(const std::string& name, const std::string& text) {
    const Range* r = range_of(name);
    // A name without a row has no rule to break, and an empty result means no problem.
    if (!r) return {};
    const std::string t = trimmed(text);
    if (t.empty()) return *r->fallback ? "an empty text" : std::string();
    double value = 0;
    // The finite check matters because NaN fails both comparisons below and would pass as within
    // the range.
    if (!read_number_field(t, value) || !std::isfinite(value)) return "\"" + text + "\", which is not a number";
    if (value < r->low || value > r->high)
        return "\"" + text + "\", outside " + number_text(r->low) + " to " + number_text(r->high) + " " + r->unit;
    return {};
}

sky::Atmosphere air() {
    thread_local TCachedParam<sky::Atmosphere> cached("", read_air);
    return cached.get();
}

void reset_site_air() {
    TState& s = state();
    std::lock_guard lock(s.mutex);
    s.told.forget();
}

} // namespace site_air
