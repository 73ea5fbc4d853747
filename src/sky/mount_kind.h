#pragma once
// The two kinds of mount the system points: alt-azimuth (azimuth and altitude axes) and
// equatorial (hour angle and declination axes). Plain C++: no Qt.

namespace sky {

enum class TMountKind { alt_azimuth, equatorial };

} // namespace sky
