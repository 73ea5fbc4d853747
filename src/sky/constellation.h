#pragma once
// The constellation of a place on the sky, from the IAU boundaries (the table of
// N. G. Roman, PASP 99, 695, 1987: zones of right ascension and lower declination for
// the equinox B1875.0). Plain C++: no Qt.
//
// The table's text: a header line, then one zone a line, tab-separated:
//     ra_low_hours  ra_high_hours  dec_low_deg  constellation
// The answer for a position is the first zone, from the top, whose lower declination is
// at or below the position's declination and whose right ascension range holds its right
// ascension (low <= RA < high); the last zone (Oct, -90 degrees) catches everything left.

#include <string>
#include <string_view>
#include <vector>

namespace sky {

class ConstellationTable {
  public:
    // Reads the table's text; false with `error` set ("line 17: ...") when a line cannot
    // be read or the table holds no zone. A table that was not read answers "".
    bool read(std::string_view text, std::string& error);
    // Reads the file; false with `error` naming the file when it cannot be opened or read.
    bool read_file(const std::string& path, std::string& error);
    bool empty() const { return zones_.empty(); }
    std::size_t size() const { return zones_.size(); }

    // The three-letter abbreviation ("Lyr") of the constellation of a B1875.0 place, right
    // ascension in hours [0, 24), declination in degrees; "" when no zone holds it.
    std::string_view find_b1875(double ra_hours, double dec_deg) const;
    // The same for a J2000 place in arcseconds (right ascension any value, wrapped).
    std::string_view find_j2000(double ra_arcsec, double dec_arcsec) const;

  private:
    struct Zone {
        double ra_low_hours, ra_high_hours, dec_low_deg;
        std::string abbreviation;
    };
    std::vector<Zone> zones_;
};

// Precession of a J2000 place (arcseconds) to the mean equator and equinox of B1875.0
// (IAU 1976 precession, J2000 to JD 2405889.25855): right ascension in hours [0, 24),
// declination in degrees.
void j2000_to_b1875(double ra_arcsec, double dec_arcsec, double& ra_hours, double& dec_deg);

// The IAU 1976 precession matrix from J2000 to the mean equator and equinox of a TT Julian
// date: a J2000 unit vector v becomes m * v. Shared by the observing lists, whose places
// need no nutation or aberration (below an arcminute).
void precession_matrix_1976(double jd_tt, double m[3][3]);

// File name of the table in the program's data folder.
inline constexpr const char* constellation_table_name = "constellation_boundaries.tsv";

} // namespace sky
