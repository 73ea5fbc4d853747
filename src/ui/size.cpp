// Window scaling records and arithmetic (plain C++).
#include "ui/size.h"

#include "astro/ascii_case.h"

#include <cmath>
#include <limits>

namespace {

// Keeps the design geometry of recorded windows and does the arithmetic that rescales it. A record
// enters through store_window and is found again by window name; stretch_factors compares its
// element 0 with the present size, and scaled_geometry applies the factors to one control's
// record. Records and skip list share one state that lasts until reset_size.
struct SizeState {
    std::vector<win_list> form_list;     // one entry per recorded window
    std::vector<std::string> non_resize; // names that rescaling skips
};
SizeState state;

int32_t scaled(int32_t value, double factor) {
    return round_half_even(value * factor);
}

} // namespace

int32_t round_half_even(double value) {
    // Converting NaN, an infinity or an out-of-range double to an integer is undefined, so these
    // cases are settled before the cast.
    if (!std::isfinite(value)) return 0;
    constexpr double top = std::numeric_limits<int32_t>::max();
    constexpr double bottom = std::numeric_limits<int32_t>::min();
    if (value >= top) return std::numeric_limits<int32_t>::max();
    if (value <= bottom) return std::numeric_limits<int32_t>::min();
    // floor goes down for negative values too: -2.5 gives lower -3 and fraction 0.5, and as -3 is
    // odd the result is -2. For 4.5, lower is 4, which is even and stays.
    const double lower = std::floor(value);
    const double fraction = value - lower;
    double result = lower;
    if (fraction > 0.5) {
        result = lower + 1;
    } else if (fraction == 0.5) {
        result = std::fmod(lower, 2.0) == 0.0 ? lower : lower + 1;
    }
    return static_cast<int32_t>(result);
}

void add_nonresize(const std::string& name) {
    state.non_resize.push_back(name);
}

bool resizeable(const std::string& name) {
    // The list is shared by all windows, so a name added for one window is skipped in every other.
    for (const std::string& skipped : state.non_resize)
        if (skipped == name) return false;
    return true;
}

win_obj get_ctrl(const std::string& window_key, const std::string& object_key) {
    if (state.form_list.empty()) return {};
    const win_list* window = &state.form_list.back();
    for (const win_list& entry : state.form_list)
        if (!entry.form.empty() && equal_no_case(entry.form[0].Name, window_key)) {
            window = &entry;
            break;
        }
    if (window->form.empty()) return {};
    for (const win_obj& object : window->form)
        if (equal_no_case(object.Name, object_key)) return object;
    // A caller cannot tell this stand-by record from a real match except by its Name.
    return window->form.back();
}

namespace {
// The latest record of the window `name`, or null.
win_list* window_record(const std::string& name) {
    // The pointer leads into form_list, so it holds only until the next store_window or
    // reset_size.
    for (auto it = state.form_list.rbegin(); it != state.form_list.rend(); ++it)
        if (!it->form.empty() && it->form[0].Name == name) return &*it;
    return nullptr;
}
} // namespace

void store_window(const win_list& list) {
    const std::string name = list.form.empty() ? std::string() : list.form[0].Name;
    if (win_list* record = window_record(name))
        *record = list;
    else
        state.form_list.push_back(list);
}

const win_list* find_window(const std::string& name) {
    return window_record(name);
}

void reset_size() {
    state = SizeState{};
}

void stretch_factors(const win_obj& window_record, int32_t outer_width, int32_t outer_height, double& s,
                     double& w, double& h) {
    h = window_record.Height > 0 ? static_cast<double>(outer_height) / window_record.Height : 1.0;
    w = window_record.Width > 0 ? static_cast<double>(outer_width) / window_record.Width : 1.0;
    // Recorded 400 x 300 and now 800 x 450 gives w = 2, h = 1.5 and s = 1.5.
    s = h > w ? w : h;
}

TGeometry scaled_geometry(TControlKind kind, const win_obj& record, double s, double w, double h) {
    TGeometry g;
    g.Top = scaled(record.Top, h);
    g.Left = scaled(record.Left, w);
    if (kind == TControlKind::Bevel) {
        g.Height = scaled(record.Height, h);
        g.Width = scaled(record.Width, w);
        return g;
    }
    // With those factors a 100 x 25 button becomes 150 x 38, since 37.5 goes to the even
    // neighbour.
    g.Height = scaled(record.Height, s);
    g.Width = scaled(record.Width, s);
    switch (kind) {
    case TControlKind::Button:
    case TControlKind::Label:
    case TControlKind::Edit:
    case TControlKind::StaticText:
    case TControlKind::ComboBox:
    case TControlKind::ListBox:
        g.FontSize = scaled(record.FontSize, s);
        g.has_font = true;
        break;
    default:
        break;
    }
    return g;
}
