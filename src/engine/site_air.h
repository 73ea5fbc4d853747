#pragma once
// The air at the observer's site for refraction, from the parameters "Refraction"
// (Yes/No), "Site_Height" (metres above the sea), "Temperature" (degrees C) and "Pressure"
// (hPa; empty: the standard pressure at the site's height). A value that is no number or
// lies outside its physical range (height -500 to 9000 m, temperature -60 to 60 degrees C,
// pressure 300 to 1100 hPa) is replaced by its default, and the user is told once per
// such text. Read from any thread; parsed again only after the store changed. Plain C++.

#include <string>

#include "sky/places.h"

namespace site_air {

// Defaults of the parameters.
inline constexpr const char* DEFAULT_HEIGHT = "0";
inline constexpr const char* DEFAULT_TEMPERATURE = "10";
inline constexpr const char* DEFAULT_PRESSURE = ""; // from the height

sky::Atmosphere air();

// Whether a text is a usable value of one of the three numeric parameters (the editor's
// check, the file's reader); "" when it is, else why not, with the range:
// "\"99\" is outside -60 to 60 degrees C".
std::string problem(const std::string& name, const std::string& text);

// Tests: forget what was told.
void reset_site_air();

} // namespace site_air
