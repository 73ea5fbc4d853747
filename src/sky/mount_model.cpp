// The mount model alone: its terms' names, the directions for axis angles and back, and
// its one-line text form.
#include "sky/alignment.h"
#include "sky/mount_geometry.h"

#include "astro/circle.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <sstream>

namespace sky {

using namespace mount_geometry;

// The two lists run in the same order, so one term index serves both kinds of mount. An index past
// the end gives an empty name.
const char* term_name(TMountKind kind, std::size_t term) {
    static const char* const horizontal[TERM_COUNT] = {"IA", "IE", "AN", "AW", "NPAE", "CA"};
    static const char* const equatorial[TERM_COUNT] = {"IH", "ID", "ME", "MA", "NP", "CH"};
    if (term >= TERM_COUNT) return "";
    return kind == TMountKind::equatorial ? equatorial[term] : horizontal[term];
}

void model_to_sky(const TMountModel& model, double axis_first, double axis_second, double& sky_first,
                  double& sky_second) {
    angles_of(tube_direction(model, lean(model), axis_first, axis_second), sky_first, sky_second);
}

// Inverts model_to_sky in closed form: undo the lean, solve the second axis from the height, then
// take the first axis from what azimuth is left.
void model_to_axes(const TMountModel& model, double sky_first, double sky_second, double& axis_first,
                   double& axis_second) {
    const TVector m = transposed_times(lean(model), direction(radians(sky_first), radians(sky_second)));
    const double n = radians(model.terms[TERM_NPAE]), c = radians(model.terms[TERM_CA]);
    // The tube's height above the mount's horizon: cos c sin E cos n + sin c sin n.
    const double sine =
        std::clamp((m.z - std::sin(c) * std::sin(n)) / (std::cos(c) * std::cos(n)), -1.0, 1.0);
    // The height alone fixes E because the first axis turns about z. Clamping gives the nearest
    // reachable angle when the out-of-square terms leave a direction out of reach, and asin keeps
    // E within -90 to 90 degrees.
    const double E = std::asin(sine);
    const TVector t = tube(E, n, c);
    // The tube has an azimuth of its own even at first-axis angle zero, caused by n and c, so it
    // is taken off the wanted azimuth.
    const double A = std::atan2(m.y, m.x) - std::atan2(t.y, t.x);
    // model_to_sky adds the index terms, so they are subtracted here: with IA = 100 and the other
    // terms zero, a sky angle of 500 arcseconds needs an axis angle of 400.
    axis_first = fold(arcseconds(A) - model.terms[TERM_IA], 0, ARCSECONDS_PER_CIRCLE);
    axis_second =
        fold(arcseconds(E) - model.terms[TERM_IE], -ARCSECONDS_PER_HALF_CIRCLE, ARCSECONDS_PER_CIRCLE);
}

std::string model_to_text(const TMountModel& model) {
    std::string text;
    for (std::size_t term = 0; term < TERM_COUNT; ++term) {
        char buffer[64];
        // Without a precision, std::to_chars writes the shortest text that reads back as the same
        // double, so a model survives the trip through model_from_text.
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, model.terms[term]);
        if (!text.empty()) text += ' ';
        text += term_name(model.kind, term);
        text += '=';
        text.append(buffer, result.ptr);
    }
    return text;
}

// Accepts the terms in any order, but each exactly once. `model` and `has_model` are written only
// on success, so a refused text leaves the caller's model as it was.
bool model_from_text(const std::string& text, TMountKind kind, TMountModel& model, bool& has_model,
                     std::string& error) {
    std::istringstream words(text);
    std::string word;
    TMountModel read;
    read.kind = kind;
    std::array<bool, TERM_COUNT> seen{};
    bool any = false;
    const TMountKind other =
        kind == TMountKind::equatorial ? TMountKind::alt_azimuth : TMountKind::equatorial;
    while (words >> word) {
        any = true;
        const auto equals = word.find('=');
        // Without an equals sign the whole word is the name, and the empty number is refused
        // further down.
        const std::string name = word.substr(0, equals);
        std::size_t term = TERM_COUNT;
        for (std::size_t t = 0; t < TERM_COUNT; ++t)
            if (name == term_name(kind, t)) term = t;
        if (term == TERM_COUNT) {
            bool other_kind = false;
            // A term of the other kind of mount gets its own message, since it points to a model
            // saved for the wrong mount rather than a misspelling.
            for (std::size_t t = 0; t < TERM_COUNT; ++t)
                other_kind = other_kind || name == term_name(other, t);
            error = other_kind ? "Mount model: " + name + " is a term of " +
                                     (kind == TMountKind::equatorial ? "an alt-azimuth" : "an equatorial") +
                                     " mount's model, not of this mount's"
                               : "Mount model: unknown term \"" + name + "\"";
            return false;
        }
        if (seen[term]) {
            error = "Mount model: " + name + " is given twice";
            return false;
        }
        const std::string number = equals == std::string::npos ? std::string() : word.substr(equals + 1);
        double value = 0;
        const auto result = std::from_chars(number.data(), number.data() + number.size(), value);
        if (number.empty() || result.ec != std::errc() || result.ptr != number.data() + number.size() ||
            !std::isfinite(value)) {
            // Built once, as the loop is left:
            // NOLINTNEXTLINE(performance-inefficient-string-concatenation)
            error = "Mount model: the value of " + name + " (\"" + number + "\") is not a number";
            return false;
        }
        if (std::fabs(value) > ARCSECONDS_PER_HALF_CIRCLE) {
            // Built once, as the loop is left:
            // NOLINTNEXTLINE(performance-inefficient-string-concatenation)
            error = "Mount model: " + name + " = " + number + " arcseconds is beyond 180 degrees";
            return false;
        }
        seen[term] = true;
        read.terms[term] = value;
    }
    // Blank text is valid and means no model: the caller gets a default model of the wanted kind
    // with `has_model` false.
    if (!any) {
        model = TMountModel{};
        model.kind = kind;
        has_model = false;
        return true;
    }
    // A partial model is refused rather than filled up, and the first missing term is named.
    for (std::size_t t = 0; t < TERM_COUNT; ++t)
        if (!seen[t]) {
            error = std::string("Mount model: the term ") + term_name(kind, t) + " is missing";
            return false;
        }
    model = read;
    has_model = true;
    return true;
}

} // namespace sky
