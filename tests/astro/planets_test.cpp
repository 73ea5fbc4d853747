#include "astro/planets.h"

#include "astro/convert.h"
#include "platform/platform.h"

#include <gtest/gtest.h>

#include "support/portable.h"

#include <chrono>
#include <cmath>
#include <filesystem>
#include <numbers>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#ifndef _WIN32
#include <sys/stat.h>
#endif
#include <thread>
#ifndef _WIN32
#include <unistd.h>
#endif
#include <vector>

using namespace std::chrono;
using namespace planets_detail;

namespace {

constexpr double two_pi = 6.283185307179586;

// An entry whose Earth runs on a circle of 1 AU in the ecliptic, at ecliptic longitude
// 100 degrees of perihelion and mean longitude, without rates: the Sun then stands at
// ecliptic longitude 280 degrees at every day number.
const std::string circle_earth = "Earth 1 0 0 100 100 0\n"
                                 "      0 0 0 0 0 0\n";
const std::string far_body = "Far 2 0 0 0 0 0\n"
                             "    0 0 0 0 0 0\n";

struct Texts {
    bool found;
    std::string RA, Dec;
};

// A program folder of its own holding the element file, and a recorder for message boxes.
class PlanetsTest : public ::testing::Test {
  protected:
    struct Box {
        std::string text, caption;
        platform::Buttons buttons;
    };
    std::string folder;
    std::vector<Box> boxes;

    void SetUp() override {
        folder = test_support::make_temp_folder("nebrulo-planets-");
        ASSERT_FALSE(folder.empty());
        platform::set_executable_path(folder + "/nebrulo");
        platform::set_message_box_handler(
            [this](const std::string& text, const std::string& caption, platform::Buttons buttons) {
                boxes.push_back({text, caption, buttons});
            });
        reset_planets_state();
    }
    void TearDown() override {
        std::remove(file().c_str());
        rmdir(file().c_str()); // when a test made a folder of that name
        rmdir(folder.c_str());
        platform::set_executable_path("");
        platform::set_message_box_handler(nullptr);
        reset_planets_state();
    }
    std::string file() const { return folder + "/" + element_file_name; }
    void write(const std::string& contents) const {
        std::ofstream out(file(), std::ios::binary | std::ios::trunc);
        out << contents;
    }
    static Texts at(const std::string& name, double dn) {
        Texts t{};
        t.found = calc_planet(name, dn, t.RA, t.Dec);
        return t;
    }
};

void expect_same(const Texts& a, const Texts& b, const std::string& what) {
    EXPECT_EQ(a.found, b.found) << what;
    EXPECT_EQ(a.RA, b.RA) << what;
    EXPECT_EQ(a.Dec, b.Dec) << what;
}

// The texts are angle texts that the Sun tracker can read back.
void expect_readable(const Texts& t, const std::string& what) {
    EXPECT_NO_THROW(HourToReal(t.RA)) << what << ": " << t.RA;
    EXPECT_NO_THROW(DegToReal(t.Dec)) << what << ": " << t.Dec;
}

} // namespace

// ---- Day numbers and the steps of the computation ---------------------------------

TEST(DayNumber, Examples) {
    struct Case {
        double y, m, d, hour, mins, expected;
    } cases[] = {
        {2000, 1, 1, 12, 0, 0},     {2000, 3, 1, 0, 0, 59.5},
        {2024, 1, 1, 0, 0, 8765.5}, {2024, 3, 10, 22, 0, 8835.0 + 10.0 / 24},
        {1999, 12, 31, 0, 0, -1.5}, {2000, 1, 1, 12, 30, 1.0 / 48},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(day_number(c.y, c.m, c.d, c.hour, c.mins), c.expected, 1e-9)
            << c.y << "-" << c.m << "-" << c.d << " " << c.hour << ":" << c.mins;
    }
}

TEST(DayNumber, CountsUtcDaysFrom1900To2100) {
    // Over the span the formula serves, the day number of a UTC instant is its distance
    // from 2000-01-01 12:00 UTC in days, seconds included.
    const auto epoch = sys_days{year{2000} / January / 1} + hours{12};
    for (auto t = sys_days{year{1900} / March / 1} + seconds{1}; t < sys_days{year{2100} / February / 28};
         t += hours{24 * 97 + 5} + minutes{17} + seconds{29}) {
        const double days_since = duration<double, days::period>(t - epoch).count();
        EXPECT_NEAR(day_number_at(t), days_since, 1e-8);
    }
}

TEST(Kepler, Mod2pi) {
    struct Case {
        double value, expected;
    } cases[] = {{-0.5, two_pi - 0.5},   {two_pi, two_pi}, {7, 7 - two_pi}, {0, 0}, {3, 3},
                 {-13, -13 + 3 * two_pi}};
    for (const auto& c : cases)
        EXPECT_NEAR(mod2pi(c.value), c.expected, 1e-12) << c.value;
    const double far = mod2pi(1e12);
    EXPECT_GE(far, 0);
    EXPECT_LE(far, two_pi);
}

TEST(Kepler, TrueAnomaly) {
    EXPECT_NEAR(true_anomaly(1.0, 0.1), 1.1794693, 5e-8);
    EXPECT_NEAR(true_anomaly(4.0, 0.2), 3.7427698, 5e-8);
    for (double M = 0; M < two_pi; M += 0.25)
        EXPECT_NEAR(true_anomaly(M, 0), M, 1e-12) << M;
    // Outside the model (eccentricity 1 or more, from a damaged file) it still returns.
    for (double e : {1.0, 1.5, 40.0})
        (void)true_anomaly(2.0, e);
}

TEST(ElementFields, NthBlankSeparatedField) {
    struct Case {
        const char* line;
        int n;
        const char* field;
    } cases[] = {
        {"Mars 1.5 0.09", 1, "Mars"},
        {"Mars 1.5 0.09", 3, "0.09"},
        {"Mars   1.5    0.09  ", 2, "1.5"},
        {"Mars   1.5    0.09  ", 3, "0.09"},
        {"   0.1 0.2", 1, ""},
        {"   0.1 0.2", 2, "0.1"},
        {"Mars 1.5", 7, ""},
        {"", 1, ""},
        {"a\tb c", 1, "a\tb"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(element(c.line, c.n), c.field) << "'" << c.line << "' field " << c.n;
}

TEST(PlanetTexts, WritersWithoutTheBlankSignColumn) {
    EXPECT_EQ(planets_detail::RealToDeg(188694.75), "  52d24'54.7\"");
    EXPECT_EQ(planets_detail::RealToDeg(-84384), "-  23d26'24.0\"");
    EXPECT_EQ(planets_detail::RealToDeg(0), "    0d00'00.0\"");
    EXPECT_EQ(planets_detail::RealToDeg(-0.0), "    0d00'00.0\"");
    EXPECT_EQ(planets_detail::RealToHour(471566.25), "  8h43m57.7s");
    EXPECT_EQ(planets_detail::RealToHour(-81000), "-  1h30m00.0s");
}

// ---- Positions -------------------------------------------------------------------------

TEST_F(PlanetsTest, WorkedExamples) {
    write("# a test file\n" + circle_earth + far_body);
    for (double dn : {0.0, 8835.41666, -36000.0, 36000.0}) {
        const Texts sun = at("Earth", dn);
        EXPECT_TRUE(sun.found);
        EXPECT_EQ(sun.RA, "18h43m30.9s") << dn;
        EXPECT_EQ(sun.Dec, "-  23d03'44.7\"") << dn;
        const Texts far = at("Far", dn);
        EXPECT_EQ(far.RA, "22h29m42.7s") << dn;
        EXPECT_EQ(far.Dec, "-    9d26'53.7\"") << dn;
    }
    double ra = 0, dec = 0, distance = 0;
    calculate(file(), "Earth", 100, ra, dec, distance);
    EXPECT_NEAR(ra, 280.8788, 1e-4);
    EXPECT_NEAR(dec, -23.0624, 1e-4);
    EXPECT_NEAR(distance, 1, 1e-12);
    calculate(file(), "far", 100, ra, dec, distance); // names match in any letter case
    EXPECT_NEAR(ra, 337.4283, 1e-4);
    EXPECT_NEAR(dec, -9.4483, 1e-4);
    EXPECT_TRUE(boxes.empty());
}

TEST_F(PlanetsTest, OnlyTheExactNameEarthIsTheSun) {
    // "earth" finds the Earth's entry but stands where the Earth is, not at the Sun's centre.
    // The Earth's own inclination and node do not enter the Sun's position.
    write("Earth 1 0 5 100 100 30\n"
          "      0 0 0 0 0 0\n");
    const Texts sun = at("Earth", 0), other = at("earth", 0);
    EXPECT_EQ(sun.RA, "18h43m30.9s");
    EXPECT_EQ(sun.Dec, "-  23d03'44.7\"");
    EXPECT_TRUE(other.found);
    EXPECT_NE(other.RA + other.Dec, sun.RA + sun.Dec);
    expect_readable(other, "earth");
}

TEST_F(PlanetsTest, RatesLineFormsAndTheLaterEntry) {
    // The Earth moving at its real rate: a quarter of a year later the Sun stands
    // 90 degrees further on, so the rates are read.
    const std::string elements = "Earth 1 0 0 100 100 0\n";
    const std::string rates = " 0 0 0 129597740.82 0 0\n";
    const double quarter = 36525.0 / 400;
    write(elements + "   " + rates);
    const Texts blanks = at("Earth", quarter);
    EXPECT_EQ(blanks.RA, "  0h36m45.1s"); // ecliptic longitude 10 degrees
    write(elements + "rates" + rates);
    expect_same(at("Earth", quarter), blanks, "label word");
    write(elements + "#" + rates); // the line after a name line is its rates line, whatever it starts with
    expect_same(at("Earth", quarter), blanks, "rates line starting with #");
    write(elements + "Venus" + rates);
    expect_same(at("Earth", quarter), blanks, "rates line starting with a body's name");

    // Two entries of one name: the later one counts.
    write("Earth 1 0 0 10 10 0\n 0 0 0 0 0 0\n" + elements + rates + far_body);
    expect_same(at("Earth", quarter), blanks, "later entry");
}

TEST_F(PlanetsTest, BrokenLinesAreReadWithoutFailing) {
    const Texts good = [&] {
        write(circle_earth + far_body);
        return at("Far", 0);
    }();
    // Each text is put before, between and after the good entries; none of them may stop
    // the reader or change what the good entries give.
    const std::string junk[] = {
        "\n\n\n",
        "   \n",
        "Mars 1.5 0.09\n",                   // fewer than seven fields
        "Far 2 0 0 x 0 0\n 0 0 0 0 0 0\n",   // a field that is not a number: entry dropped
        "Far 2\t0 0 0 0 0\n 0 0 0 0 0 0\n",  // a tab is no separator: entry dropped
        "Far 2 0 0 0 0 0\n 0 0 0 0 0\n",     // a rates line short of a field: entry dropped
        "Far 2,5 0 0 0 0 0\n 0 0 0 0 0 0\n", // a decimal comma: entry dropped
        "Far nan 0 0 0 0 0\n 0 0 0 0 0 0\n", // not a plain number: entry dropped
        "Far +-2 0 0 0 0 0\n 0 0 0 0 0 0\n", // two signs: entry dropped
        std::string("\x00\x01\xff\xfe Far \x80\x81\n", 12),
        "Jupiter 5.2 0.048 1.3 34.4 14.7 100.5\n", // a name line at the end (rates missing)
        std::string(100000, 'x') + "\n",
    };
    for (const std::string& j : junk) {
        const std::string what = "junk '" + j.substr(0, 30) + "'";
        write(j + circle_earth + j + far_body + j);
        expect_same(at("Far", 0), good, what + " around entries");
        write(circle_earth + far_body + j); // also as the very end of the file
        expect_same(at("Far", 0), good, what + " at the end");
    }
    // Blanks after the last field and CR LF line ends do no harm.
    write("Earth 1 0 0 100 100 0   \r\n 0 0 0 0 0 0  \r\nFar 2 0 0 0 0 0\r\n 0 0 0 0 0 0\r\n");
    expect_same(at("Far", 0), good, "trailing blanks, CR LF");
}

TEST_F(PlanetsTest, MissingEntriesAndElementsOutsideTheModel) {
    // A body the file does not know has all-zero elements: it stands at the Sun's centre.
    write(circle_earth);
    const Texts sun = at("Earth", 0);
    expect_same(at("Pluto", 0), sun, "no entry");
    expect_same(at("Sun", 0), sun, "no entry for the Sun");

    // An eccentricity of 1 or more of another body: still texts that read back, never a hang.
    write(circle_earth + "Wild 2 1.5 3 40 50 60\n 0 0 0 0 0 0\nEdge 2 1 3 40 50 60\n 0 0 0 0 0 0\n");
    expect_readable(at("Wild", 0), "eccentricity 1.5");
    expect_readable(at("Edge", 0), "eccentricity 1");
    EXPECT_TRUE(boxes.empty());
}

TEST_F(PlanetsTest, MissingFileShowsTheBoxAndGivesNoPosition) {
    // No texts of 0h, 0 degrees that a caller could take for the Sun: the texts are empty
    // and do not read back.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const Texts t = at("Earth", 0);
        EXPECT_FALSE(t.found);
        EXPECT_EQ(t.RA, "");
        EXPECT_EQ(t.Dec, "");
        EXPECT_THROW(HourToReal(t.RA), EConvertError);
    }
    ASSERT_EQ(boxes.size(), 2u); // once per attempt
    EXPECT_EQ(boxes[0].text,
              "The planet information file " + file() + " is missing. No planet positions available.");
    EXPECT_EQ(boxes[0].caption, "Missing File");
    EXPECT_EQ(boxes[0].buttons, platform::Buttons::OkCancel);
    double ra = 0, dec = 0, distance = 0;
    std::string error;
    EXPECT_FALSE(calc_planet_position("Earth", 0, ra, dec, distance, error));
    EXPECT_EQ(error, file() + " is missing");
    EXPECT_EQ(boxes.size(), 2u); // the failure form shows no box

    // A folder of that name is no element file either, and is told as what it is.
    ASSERT_TRUE(std::filesystem::create_directory(file()));
    EXPECT_FALSE(at("Earth", 0).found);
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[2].text, "The planet information file " + file() +
                                 " is a folder, not a file. No planet positions available.");
    EXPECT_EQ(boxes[2].caption, "Unreadable File");
    EXPECT_FALSE(calc_planet_position("Earth", 0, ra, dec, distance, error));
    EXPECT_EQ(error, file() + " is a folder, not a file");
}

TEST_F(PlanetsTest, DamagedEarthEntryIsAFailureWithAReason) {
    // Each file leaves no usable Earth entry: the failure form says what is wrong, naming
    // the file and the line, and calc_planet gives no position (never 0h, 0 degrees).
    const std::string rates = "      0.00000562 -0.00004392 -46.608048 129597740.819316 1163.785104 0.0\n";
    const std::string elements = "Earth 1.00000261 0.01671123 -0.00001531 100.46457166 102.93768193 0.0\n";
    struct Case {
        const char* what;
        std::string contents;
        const char* reason; // part of the message after "<file> is damaged: "
    } cases[] = {
        {"empty file", "", "it has no Earth entry"},
        {"comments only", "# nothing here\n", "it has no Earth entry"},
        {"comma decimal", "Earth 1,00000261 0.01671123 -0.00001531 100.46457166 102.93768193 0.0\n" + rates,
         "the Earth entry's elements on line 1 has \"1,00000261\" where a number belongs (use \".\" as the "
         "decimal separator)"},
        {"comma in the rates", elements + "      0.00000562 -0,00004392 -46.608048 129597740.819316 1163.78 0.0\n",
         "the Earth entry's rates on line 2 has \"-0,00004392\" where a number belongs"},
        {"tab after the name", "Earth\t1.00000261 0.01671123 -0.00001531 100.46457166 102.93768193 0.0\n" + rates,
         "the Earth entry's elements on line 1 are separated by a tab; use blanks"},
        {"tab between numbers", "Earth 1.00000261\t0.01671123 -0.00001531 100.46457166 102.93768193 0.0\n" + rates,
         "(a tab separates fields there; use blanks)"},
        {"cut in the elements", "# header\nEarth 1.00000261 0.0167", "its rates line is missing"},
        {"cut in the rates", elements + "      0.00000562 -0.00004392 -46.6", "is cut short (3 of 6 numbers)"},
        {"empty entry", "Earth\n\n", "the Earth entry's elements on line 1 is cut short (0 of 6 numbers)"},
        {"zero axis", "Earth 0 0.0167 0 100 102 0\n" + rates, "the Earth entry has a semi-major axis"},
        {"eccentricity 1", "Earth 1 1 0 100 102 0\n" + rates, "the Earth entry has an eccentricity outside 0 to 1"},
    };
    for (const Case& c : cases) {
        write(c.contents);
        double ra = -1, dec = -1, distance = -1;
        std::string error;
        EXPECT_FALSE(calc_planet_position("Earth", 100, ra, dec, distance, error)) << c.what;
        EXPECT_EQ(error.rfind(file() + " is damaged: ", 0), 0u) << c.what << ": " << error;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.what << ": " << error;
        EXPECT_EQ(ra, -1) << c.what; // outputs untouched
        EXPECT_EQ(dec, -1) << c.what;
        const Texts t = at("Earth", 100);
        EXPECT_FALSE(t.found) << c.what;
        EXPECT_EQ(t.RA + t.Dec, "") << c.what;
        // Every planet needs the Earth: none of them is computed either.
        EXPECT_FALSE(calc_planet_position("Mars", 100, ra, dec, distance, error)) << c.what;
    }
    EXPECT_EQ(boxes.size(), std::size(cases));
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes[0].text, "The planet information file " + file() +
                                 " is damaged: it has no Earth entry. No planet positions available.");
    EXPECT_EQ(boxes[0].caption, "Damaged File");

    // A damaged later entry beside a good earlier one: the earlier one counts, as the file
    // itself documents, so the Sun is still there.
    write(circle_earth + "Earth 1,5 0 0 100 100 0\n 0 0 0 0 0 0\n");
    double ra = 0, dec = 0, distance = 0;
    std::string error;
    EXPECT_TRUE(calc_planet_position("Earth", 0, ra, dec, distance, error)) << error;
    EXPECT_NEAR(ra, 280.8788, 1e-4);
}

TEST_F(PlanetsTest, UnreadableFileIsNamed) {
    // An I/O error on reading (a failing card reads so): the element file is a link to a
    // file whose first read fails for every user, root too.
    SKIP_ON_WINDOWS("no /proc/self/mem to read a failing file from");
#ifndef _WIN32
    ASSERT_EQ(symlink("/proc/self/mem", file().c_str()), 0);
    double ra = 0, dec = 0, distance = 0;
    std::string error;
    EXPECT_FALSE(calc_planet_position("Earth", 0, ra, dec, distance, error));
    EXPECT_EQ(error, file() + " cannot be read");
    EXPECT_FALSE(at("Earth", 0).found);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Unreadable File");
    std::remove(file().c_str());

    // A file of mode 000 (root reads it all the same, so only for other users).
    if (!test_support::running_as_root()) {
        write(circle_earth);
        ASSERT_EQ(chmod(file().c_str(), 0), 0);
        EXPECT_FALSE(calc_planet_position("Earth", 0, ra, dec, distance, error));
        EXPECT_EQ(error, file() + " cannot be read");
    }
#endif
}

TEST_F(PlanetsTest, NamesInTheUserLanguage) {
    write(circle_earth + "Mercury 0.387 0.2056 7.0 252.25 77.46 48.33\n 0 0 0 0 0 0\n" +
          "Mars 1.524 0.0934 1.85 -4.55 -23.94 49.56\n 0 0 0 0 0 0\n");
    const Texts mercury = at("Mercury", 0), mars = at("Mars", 0), sun = at("Earth", 0);
    EXPECT_EQ(name_replace("Merkur"), "Merkur"); // no language list yet: names pass unchanged

    set_planet_names_source(
        [] { return std::string("Sonne;Merkur;Venus;Mars;Jupiter;Saturn;Uranus;Neptun;Pluto;Erde"); });
    struct Case {
        const char* name;
        const char* english;
    } cases[] = {
        {"Sonne", "Sun"},      {"MERKUR", "Mercury"},
        {"neptun", "Neptune"}, {"Pluto", "Pluto"},
        {"Erde", "Erde"}, // the tenth entry has no English counterpart
        {"Vulcan", "Vulcan"},  {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(name_replace(c.name), c.english) << c.name;
    expect_same(at("merkur", 0), mercury, "Merkur");
    expect_same(at("Mars", 0), mars, "Mars");
    expect_same(at("Sonne", 0), sun, "Sonne"); // no Sun entry: the Sun's centre

    // A later entry overrides an earlier one; more than ten entries fold into the tenth.
    set_planet_names_source([] { return std::string("A;B;A;D;E;F;G;H;I;J;K;L"); });
    EXPECT_EQ(name_replace("a"), "Venus");
    EXPECT_EQ(name_replace("I"), "Pluto");
    EXPECT_EQ(name_replace("J"), "J");
    EXPECT_EQ(name_replace("K"), "K");
}

TEST_F(PlanetsTest, CalledFromTwoThreadsAtOnce) {
    // The control window and the Sun tracker may overlap with a language change.
    write(circle_earth + far_body);
    const Texts expected = at("Far", 0);
    set_planet_names_source([] { return std::string("Sun;Mercury"); });
    std::vector<Texts> results(2 * 40);
    auto work = [&](int first) {
        for (int k = 0; k < 40; ++k)
            results[static_cast<size_t>(first + k)] = at("Far", 0);
    };
    std::thread other(work, 40);
    work(0);
    for (int k = 0; k < 10; ++k)
        set_planet_names_source([] { return std::string("Sonne;Merkur"); });
    other.join();
    for (const Texts& t : results)
        expect_same(t, expected, "threaded");
}

// ---- The shipped element file ------------------------------------------------------

TEST(ShippedElementFile, HoldsThePlanetsAndGivesTheSun) {
    const std::string path = std::string(NEBRULO_DATA_DIR) + "/p_elem_t2.txt";
    const T_element mars = get_elements(path, "Mars");
    EXPECT_DOUBLE_EQ(mars.a, 1.52371034);
    EXPECT_DOUBLE_EQ(mars.Lc, 68905089.665964);
    EXPECT_DOUBLE_EQ(get_elements(path, "Neptune").lnc, -18.311904);
    EXPECT_DOUBLE_EQ(get_elements(path, "Earth").lpc, 1163.785104);

    // Each planet lies within the span its orbit allows from the Earth.
    for (const char* name : {"Mercury", "Venus", "Mars", "Jupiter", "Saturn", "Uranus", "Neptune"}) {
        const T_element p = get_elements(path, name);
        ASSERT_GT(p.a, 0) << name;
        double ra = 0, dec = 0, distance = 0;
        calculate(path, name, 9000, ra, dec, distance);
        EXPECT_GE(distance, std::fabs(p.a - 1) * (1 - p.e) - 0.02) << name;
        EXPECT_LE(distance, (p.a + 1) * (1 + p.e) + 0.02) << name;
        EXPECT_LT(std::fabs(dec), 32) << name;
    }

    // The Sun against a rigorous ephemeris (ERFA's astrometric J2000 Sun, degrees) at a
    // few instants, UTC: within an arcminute.
    struct Case {
        int y, m, d, hour, mins;
        double ra, dec;
    } cases[] = {
        {2000, 1, 1, 12, 0, 281.28898, -23.03325},   {2024, 3, 20, 3, 6, 359.69580, -0.13206},
        {2024, 6, 21, 0, 0, 89.77108, 23.43577},     {1950, 7, 1, 0, 0, 100.11399, 23.11977},
        {2040, 12, 21, 18, 0, 269.91592, -23.43382},
    };
    for (const auto& c : cases) {
        double ra = 0, dec = 0, distance = 0;
        calculate(path, "Earth", day_number(c.y, c.m, c.d, c.hour, c.mins), ra, dec, distance);
        const double dra = std::remainder(ra - c.ra, 360.0) * std::cos(dec * std::numbers::pi / 180);
        EXPECT_LT(std::hypot(dra, dec - c.dec) * 60, 1.0) << c.y << "-" << c.m << "-" << c.d;
        EXPECT_NEAR(distance, 1, 0.0175);
    }
}
