// The object database: reading the lists (damaged lines skipped and counted), the shipped
// lists as one database, exact lookups and prefix searches.
#include "sky/catalog.h"

#include "angle_text_cases.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

using sky::Catalog;
using sky::CatalogBuilder;
using sky::ObjectKind;

// The shipped lists, loaded once for the whole program.
const sky::CatalogLoad& shipped() {
    // A function-local static is built on the first call, even if two threads make that call at
    // once, and lives until the program ends. So the lists are parsed once, and object pointers
    // taken in one test stay valid and comparable in the next.
    static const sky::CatalogLoad load = sky::load_catalog(NEBRULO_DATA_DIR);
    return load;
}
// The reference points into the load that shipped() keeps, so callers may hold it and the objects
// reached through it for the whole run.
const Catalog& catalog() {
    return *shipped().catalog;
}

// Compares the spelling exactly, blanks and case included. Unlike find(), it does not see
// "NGC6205" and "NGC 6205" as the same name.
bool has_name(const sky::SkyObject& object, const std::string& name) {
    return std::find(object.names.begin(), object.names.end(), name) != object.names.end();
}

// ---- Angle texts -----------------------------------------------------------------------

TEST(CatalogAngles, RightAscensionTexts) {
    // A second of time is 15 arcseconds, so 05h34m31.9s is 20071.9 s and 301078.5 arcseconds, and
    // 24h would be the full circle of 1296000. The range ends just before that: 24h is refused,
    // not wrapped to 0.
    const sky_test::AngleTextCase cases[] = {
        {"00h00m00.0s", true, 0},
        {"05h34m31.9s", true, (5 * 3600 + 34 * 60 + 31.9) * 15},
        {"23h59m59.9s", true, (23 * 3600 + 59 * 60 + 59.9) * 15},
        {"12h00m00s", true, 648000},          // no fraction
        {" 01h02m03.5s ", true, 3723.5 * 15}, // blanks around
        {"24h00m00.0s", false, 0},
        {"05h60m00.0s", false, 0},
        {"05h34m60.0s", false, 0},
        {"05h34m31.s", false, 0}, // point without a digit
        {"05h34m31.9", false, 0}, // truncated
        {"05h34m", false, 0},
        {"-05h34m31.9s", false, 0},
        {"05h34m31.9sx", false, 0},
        {"", false, 0},
    };
    // The parameter is `const auto&` because the helper hands over whatever case type the table
    // uses. The angle of a refused text is not checked, so the 0 in those rows is only a filler.
    sky_test::expect_angle_texts(cases,
                                 [](const auto& c, double& ra) { return sky::read_ra_text(c.text, ra); });
}

// Declinations must carry a sign and stay within 90 degrees either way. The limit holds for the
// whole angle, not just the degrees: +90d00'00.0" is 324000 arcseconds and reads, while a tenth of
// an arcsecond more does not.
TEST(CatalogAngles, DeclinationTexts) {
    // The row with -00d checks that the sign is taken from the text. Zero degrees as a number has
    // lost its minus, yet the angle must come out as -(2940 + 23.9) = -2963.9.
    const sky_test::AngleTextCase cases[] = {
        {"+22d00'52.1\"", true, 22 * 3600 + 52.1},
        {"-00d49'23.9\"", true, -(49 * 60 + 23.9)},
        {"+90d00'00.0\"", true, 324000},
        {"-90d00'00.0\"", true, -324000},
        {"+90d00'00.1\"", false, 0},
        {"+91d00'00.0\"", false, 0},
        {"22d00'52.1\"", false, 0}, // sign required
        {"+22d60'00.0\"", false, 0},
        {"+22d00'52.1", false, 0}, // truncated
        {"+22d00'", false, 0},
        {"+", false, 0},
    };
    sky_test::expect_angle_texts(cases,
                                 [](const auto& c, double& dec) { return sky::read_dec_text(c.text, dec); });
}

// ---- Reading a list ------------------------------------------------------------------------

TEST(CatalogList, DamagedLinesAreSkippedAndCounted) {
    // Seven fields separated by semicolons make a good line; a field may be empty, but its
    // semicolon must be there. Comments and blank lines are not damage, yet they count in the
    // numbering. The 14 lines are thus 5 objects, 7 skipped, one comment and one blank.
    const std::string text = "# comment\n"
                             "M1;SNR;05h34m31.9s;+22d00'52.1\";8.40;Tau;Crab Nebula\n"
                             "M2;GCl;21h33m27.0s;-00d49'23.9\";6.25;Aqr\n"        // 3: a field short
                             "M3;GCl;13h42m11.2s;+28d22'31.6\";6.39;CVn;;extra\n" // 4: a field too many
                             "M4;GCl;16h23m35.4s;-26d31'31.9\";5.40;Sco;\r\n"     // CR LF is fine
                             "M5;GCl;15h18m33.7s;+02d04'5\n"                      // 6: truncated
                             "\n"
                             ";GCl;15h18m33.7s;+02d04'57.7\";5.95;Se1;\n"               // 8: no name
                             "M7;OCl;17h53m51.1s;-34d47'34.2\";bright;Sco;\n"           // 9: magnitude
                             "M8;Neb;25h03m41.2s;-24d22'48.6\";5.80;Sgr;\n"             // 10: hours
                             "M9;GCl;17h19m11.7s;-18d30'58.5\";;Oph;\n"                 // no magnitude: fine
                             "M10;GCl;16h57m08.9s;-04d05'57.6\";4.98;Oph;Caf\xc3\xa9\n" // UTF-8: fine
                             "M11;OCl;18h51m05.9s;-06d16'12.1\";5.80;Sct;\xff\xfe\n"    // 13: not UTF-8
                             "M12;GCl;16h47m14.5s;-01d56'52.2\";6.07;Oph;";             // no final newline
    CatalogBuilder builder;
    // The report covers this one list, while the builder gathers the objects of every list added
    // until finish() hands over the catalogue.
    const sky::ListReport report = builder.add_list(text, "messier.lst", false);
    EXPECT_TRUE(report.readable);
    EXPECT_EQ(report.objects, 5u);
    EXPECT_EQ(report.skipped, 7u);
    EXPECT_EQ(report.skipped_lines, (std::vector<std::size_t>{3, 4, 6, 8, 9, 10, 13}));
    const auto built = builder.finish();
    ASSERT_EQ(built->objects().size(), 5u);
    // An empty magnitude field is stored as NaN, since 0 is a real brightness. NaN equals nothing,
    // itself included, so the check has to use isnan.
    const sky::SkyObject* m9 = built->find("M9");
    ASSERT_NE(m9, nullptr);
    EXPECT_TRUE(std::isnan(m9->magnitude));
    // M12 ends the text without a newline and M4 ends in CR LF; both must come through as whole
    // lines. The ASSERTs guard the pointers used after them, as find() answers null for a name it
    // lacks, like the skipped M2.
    ASSERT_NE(built->find("M12"), nullptr);
    ASSERT_NE(built->find("M4"), nullptr);
    EXPECT_EQ(built->find("M4")->constellation, "Sco");
    EXPECT_EQ(built->find("M2"), nullptr);
}

TEST(CatalogList, OnlyTheFirstSkippedLineNumbersAreKept) {
    std::string text;
    // There must be at least as many broken lines as numbers kept, or the size check below would
    // fail. All are broken, so the n-th skipped line is line n.
    for (int i = 0; i < 25; ++i)
        text += "broken line\n";
    CatalogBuilder builder;
    const sky::ListReport report = builder.add_list(text, "HCNGC.lst", false);
    EXPECT_EQ(report.skipped, 25u);
    EXPECT_EQ(report.skipped_lines.size(), sky::ListReport::max_skipped_lines_kept);
    EXPECT_EQ(report.skipped_lines.front(), 1u);
    // The last number kept equals the limit only if the first numbers are kept and later ones
    // dropped; keeping the latest would end in 25. The count in `skipped` goes on past the limit.
    EXPECT_EQ(report.skipped_lines.back(), sky::ListReport::max_skipped_lines_kept);
}

TEST(CatalogList, NgcObjectsJoinTheMessierObjectAtTheSamePlace) {
    CatalogBuilder builder;
    // The Messier list goes in first, so M31 leads the names of the joined object. NGC0224 has the
    // same coordinates and becomes further names of it; NGC0221 lies elsewhere and stays an object
    // of its own, which makes two objects from three lines.
    builder.add_list("M31;G;00h42m44.3s;+41d16'08.6\";3.44;And;Andromeda Galaxy\n", "messier.lst", false);
    builder.add_list("NGC0224;G;00h42m44.3s;+41d16'08.6\";3.44;And;Andromeda Galaxy\n"
                     "NGC0221;G;00h42m41.8s;+40d51'54.6\";8.08;And;\n",
                     "HCNGC.lst", false);
    const auto built = builder.finish();
    ASSERT_EQ(built->objects().size(), 2u);
    const sky::SkyObject* m31 = built->find("NGC 224");
    ASSERT_NE(m31, nullptr);
    // The order of names matters because the first one is shown. The common name given by both
    // lists is kept once, and the NGC number comes in its readable form before the list's own
    // spelling with leading zeros.
    EXPECT_EQ(m31->names, (std::vector<std::string>{"M31", "Andromeda Galaxy", "NGC 224", "NGC0224"}));
    // Pointers are compared, not contents: both names must lead to one object, not to two equal
    // ones.
    EXPECT_EQ(built->find("M31"), m31);
    ASSERT_NE(built->find("NGC221"), nullptr);
    EXPECT_EQ(built->find("NGC221")->names.front(), "NGC 221");
}

TEST(CatalogList, StarsShowTheirFirstCommonName) {
    CatalogBuilder builder;
    // The last argument is true here, for the star list, and false for the other lists these tests
    // add. With it the objects become stars, and the last field is a comma-separated series of
    // names whose first one is shown ahead of the HR number.
    builder.add_list("HR7001;*;18h36m56.2s;+38d47'01.0\";0.03;Lyr;Vega, alp Lyr, Alpha Lyrae, 3 Lyr\n"
                     "HR1;*;00h05m10.0s;+45d13'45.1\";6.70;;\n",
                     "bright_stars.lst", true);
    const auto built = builder.finish();
    ASSERT_EQ(built->objects().size(), 2u);
    EXPECT_EQ(built->objects()[0].names.front(), "Vega");
    EXPECT_EQ(built->objects()[0].kind, ObjectKind::star);
    // With the names field empty, only the designation is left to show, written with a blank: HR1
    // becomes "HR 1". The empty constellation field is no reason to skip the line.
    EXPECT_EQ(built->objects()[1].names.front(), "HR 1");
}

// Gives each test a folder of its own to fill with list files, which load_catalog() then reads
// from disk as it does the shipped ones.
class CatalogFolder : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process number and the test's name keep folders apart when several tests or several
        // runs of the program go on at the same time.
        folder_ = std::filesystem::temp_directory_path() /
                  ("nebrulo_catalog_test_" + std::to_string(::getpid()) + "_" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(folder_);
    }
    // Runs after a failed ASSERT in the test body too, so the folder does not stay behind.
    void TearDown() override { std::filesystem::remove_all(folder_); }
    void write(const std::string& name, const std::string& text) {
        // The unnamed stream is closed at the end of this statement, so the file is complete on
        // disk before a test loads the folder. Binary mode keeps line ends as given.
        std::ofstream(folder_ / name, std::ios::binary) << text;
    }
    std::filesystem::path folder_;
};

// One damaged list, one whole list and one missing list: each problem gets one line in the order
// of the lists, the whole list gets none, and the rest still loads.
TEST_F(CatalogFolder, ProblemsNameEachListOnce) {
    write("messier.lst", "M1;SNR;05h34m31.9s;+22d00'52.1\";8.40;Tau;Crab Nebula\n"
                         "M2;GCl;21h33m27.0s\n");
    write("HCNGC.lst", "NGC0001;G;00h07m15.8s;+27d42'29.1\";13.65;Peg;\n");
    // bright_stars.lst missing
    const sky::CatalogLoad load = sky::load_catalog(folder_.string());
    // The folder holds no table of common names, and the report has no entry for it. The shipped
    // folder, which has one, gives four entries.
    ASSERT_EQ(load.lists.size(), 3u);
    EXPECT_EQ(load.lists[0].skipped, 1u);
    EXPECT_EQ(load.lists[1].skipped, 0u);
    EXPECT_FALSE(load.lists[2].readable);
    // Lines are joined by a newline with none after the last, and a single damaged line is told in
    // the singular. The text in brackets for the missing file is the system's own error message.
    EXPECT_EQ(load.problems(), "messier.lst: 1 damaged line skipped (line 2)\n"
                               "bright_stars.lst: cannot be read (No such file or directory)");
    // What could be read is there, and the solar system always.
    EXPECT_NE(load.catalog->find("M1"), nullptr);
    EXPECT_NE(load.catalog->find("NGC 1"), nullptr);
    EXPECT_NE(load.catalog->find("Saturn"), nullptr);
}

TEST_F(CatalogFolder, AFolderInPlaceOfAListIsNamed) {
    write("messier.lst", "M1;SNR;05h34m31.9s;+22d00'52.1\";8.40;Tau;Crab Nebula\n");
    // On Linux a folder can be opened for reading and only the read itself fails, so a plain check
    // of the opening would not tell it from a file.
    std::filesystem::create_directory(folder_ / "HCNGC.lst");
    write("bright_stars.lst", "");
    const sky::CatalogLoad load = sky::load_catalog(folder_.string());
    EXPECT_EQ(load.problems(), "HCNGC.lst: cannot be read (a folder, not a file)\n"
                               "bright_stars.lst: holds no objects (empty, or only comments)");
    EXPECT_NE(load.catalog->find("M1"), nullptr);
}

TEST_F(CatalogFolder, AnEmptyListIsToldNotTakenSilently) {
    write("messier.lst", "");
    write("HCNGC.lst", "# only a comment\n\n");
    // One line that reads is enough for a list to count as filled, even a galaxy in the star list;
    // this list is therefore absent from the problems below.
    write("bright_stars.lst", "NGC0001;G;00h07m15.8s;+27d42'29.1\";13.65;Peg;\n");
    const sky::CatalogLoad load = sky::load_catalog(folder_.string());
    EXPECT_EQ(load.problems(), "messier.lst: holds no objects (empty, or only comments)\n"
                               "HCNGC.lst: holds no objects (empty, or only comments)");
}

TEST_F(CatalogFolder, ManySkippedLinesAreShownShort) {
    std::string broken;
    for (int i = 0; i < 12; ++i)
        broken += "x\n";
    write("messier.lst", "");
    write("HCNGC.lst", broken);
    write("bright_stars.lst", "");
    // The slash added here checks that a folder given with a trailing separator is read like one
    // without.
    EXPECT_EQ(sky::load_catalog(folder_.string() + "/").problems(),
              "messier.lst: holds no objects (empty, or only comments)\n"
              "HCNGC.lst: 12 damaged lines skipped (lines 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, ...)\n"
              "bright_stars.lst: holds no objects (empty, or only comments)");
}

// ---- The shipped lists ---------------------------------------------------------------------------

TEST(CatalogShipped, EveryListIsReadWhole) {
    const sky::CatalogLoad& load = shipped();
    // Later lines use lists[3], so the size has to be certain first. The table of common names
    // comes last.
    ASSERT_EQ(load.lists.size(), 4u); // the three lists and the table of common names
    EXPECT_EQ(load.lists[3].file, sky::common_names_name);
    for (const sky::ListReport& list : load.lists) {
        EXPECT_TRUE(list.readable) << list.file << ": " << list.error;
        EXPECT_EQ(list.skipped, 0u) << list.file;
        // These are floors, not exact counts: they catch a list that is cut short or nearly empty,
        // yet let the lists grow. The common names table is smaller and has a lower floor.
        EXPECT_GT(list.objects, list.file == sky::common_names_name ? 30u : 100u) << list.file;
    }
    EXPECT_EQ(load.problems(), "");
}

// For each text, find() and search() must agree: the object find() returns is also the search's
// first match and is marked exact. This holds for nicknames and Greek letters as well as for the
// names as listed.
TEST(CatalogShipped, SearchExamples) {
    struct Case {
        const char* text;
        const char* shown; // names[0] of the object found
        ObjectKind kind;
    };
    const Case cases[] = {
        {"M31", "M31", ObjectKind::deep_sky},
        {"m 31", "M31", ObjectKind::deep_sky},
        {"NGC224", "M31", ObjectKind::deep_sky}, // NGC 224 is M31
        {"ngc 0224", "M31", ObjectKind::deep_sky},
        {"NGC 7000", "NGC 7000", ObjectKind::deep_sky},
        {"IC 434", "IC 434", ObjectKind::deep_sky},
        {"Vega", "Vega", ObjectKind::star},
        {"alp Lyr", "Vega", ObjectKind::star},
        {"Alpha Lyrae", "Vega", ObjectKind::star},
        {"3 Lyr", "Vega", ObjectKind::star},
        {"HR 7001", "Vega", ObjectKind::star},
        {"hr7001", "Vega", ObjectKind::star},
        {"Jupiter", "Jupiter", ObjectKind::planet},
        {"moon", "Moon", ObjectKind::moon},
        {"  SUN ", "Sun", ObjectKind::sun},
        {"andromeda galaxy", "M31", ObjectKind::deep_sky},
        // The names people say: the common names, Greek letters as letters or words,
        // constellations in the genitive or abbreviated.
        {"andromeda", "M31", ObjectKind::deep_sky},
        {"Crab", "M1", ObjectKind::deep_sky},
        {"whirlpool", "M51", ObjectKind::deep_sky},
        {"Lagoon", "M8", ObjectKind::deep_sky},
        {"47 Tucanae", "NGC 104", ObjectKind::deep_sky},
        {"47 Tuc", "NGC 104", ObjectKind::deep_sky},
        {"Omega Centauri", "NGC 5139", ObjectKind::deep_sky},
        {"\u03c9 Cen", "NGC 5139", ObjectKind::deep_sky},
        {"double cluster", "Double Cluster", ObjectKind::deep_sky},
        {"Horsehead", "Horsehead Nebula", ObjectKind::deep_sky},
        {"North America", "NGC 7000", ObjectKind::deep_sky},
        {"Ring", "M57", ObjectKind::deep_sky},
        {"Dumbbell", "M27", ObjectKind::deep_sky},
        {"Owl", "M97", ObjectKind::deep_sky},
        {"Sombrero", "M104", ObjectKind::deep_sky},
        {"Pinwheel", "M101", ObjectKind::deep_sky},
        {"Beehive", "M44", ObjectKind::deep_sky},
        {"Pleiades", "M45", ObjectKind::deep_sky},
        {"Hyades", "Hyades", ObjectKind::deep_sky},
        {"Alcor", "80 UMa", ObjectKind::star},
        {"Albireo", "Albireo", ObjectKind::star},
        {"North Star", "Polaris", ObjectKind::star},
        {"luna", "Moon", ObjectKind::moon},
        {"Pluto", "Pluto", ObjectKind::planet},
        {"\u03b1 Lyr", "Vega", ObjectKind::star},
        {"\u0391 Lyr", "Vega", ObjectKind::star},
        {"alpha Lyr", "Vega", ObjectKind::star},
        {"alpha lyrae", "Vega", ObjectKind::star},
        {"ALP LYR", "Vega", ObjectKind::star},
        {"bet Cyg", "Albireo", ObjectKind::star},   // bet1 Cyg, the brighter of the two
        {"beta cygni", "Albireo", ObjectKind::star},
        {"alpha canis majoris", "Sirius", ObjectKind::star},
        {"\u03b1CMa", "Sirius", ObjectKind::star},
        {"theta1 Orionis", "the1 Ori", ObjectKind::star},
        {"sigma sco", "Alniyat", ObjectKind::star},
    };
    for (const Case& c : cases) {
        const sky::SkyObject* object = catalog().find(c.text);
        ASSERT_NE(object, nullptr) << c.text;
        EXPECT_EQ(object->names.front(), c.shown) << c.text;
        EXPECT_EQ(object->kind, c.kind) << c.text;
        const auto matches = catalog().search(c.text);
        ASSERT_FALSE(matches.empty()) << c.text;
        EXPECT_EQ(matches.front().object, object) << c.text;
        EXPECT_TRUE(matches.front().exact) << c.text;
    }
}

TEST(CatalogShipped, ObjectFields) {
    const sky::SkyObject* vega = catalog().find("Vega");
    ASSERT_NE(vega, nullptr);
    EXPECT_EQ(vega->type, "*");
    EXPECT_EQ(vega->constellation, "Lyr");
    EXPECT_NEAR(vega->magnitude, 0.03, 1e-9);
    // Vega read as 18h36m56.2s is 67016.2 s, or 1005243.0 arcseconds, against 1005242.4 here. A
    // tenth of a second of time is 1.5 arcseconds, so rounding to it can shift the angle by 0.75;
    // hence 0.8.
    EXPECT_NEAR(vega->ra_arcsec, 18.6156 * 15 * 3600, 0.8); // the star list's 4 decimals, rounded
    // The same reasoning with tenths of an arcsecond: rounding shifts the angle by up to 0.05, and
    // +38d47'01.0" is 139621.0 against 139620.96.
    EXPECT_NEAR(vega->dec_arcsec, 38.7836 * 3600, 0.06);
    EXPECT_TRUE(has_name(*vega, "HR 7001"));

    const sky::SkyObject* m13 = catalog().find("M13");
    ASSERT_NE(m13, nullptr);
    EXPECT_EQ(m13->type, "GCl");
    EXPECT_TRUE(has_name(*m13, "NGC 6205"));
    EXPECT_NEAR(m13->ra_arcsec, (16 * 3600 + 41 * 60 + 41.6) * 15, 1e-6);
    EXPECT_NEAR(m13->dec_arcsec, 36 * 3600 + 27 * 60 + 40.7, 1e-6);

    const sky::SkyObject* sun = catalog().find("Sun");
    ASSERT_NE(sun, nullptr);
    // Of the solar system bodies checked here, only the Sun asks for confirmation. Its position is
    // NaN, so code that uses the coordinates must first tell such bodies from objects with a fixed
    // place.
    EXPECT_TRUE(sun->needs_confirmation);
    EXPECT_TRUE(std::isnan(sun->ra_arcsec));
    for (const char* name : {"Moon", "Mercury", "Venus", "Mars", "Jupiter", "Saturn", "Uranus", "Neptune", "Pluto"}) {
        const sky::SkyObject* body = catalog().find(name);
        ASSERT_NE(body, nullptr) << name;
        EXPECT_TRUE(body->solar_system()) << name;
        EXPECT_FALSE(body->needs_confirmation) << name;
    }
    // A star's motions from the list: Arcturus 2.3 arcseconds a year; parallaxes below 0 are none.
    const sky::SkyObject* arcturus = catalog().find("Arcturus");
    ASSERT_NE(arcturus, nullptr);
    // The two motions combine directly: the root of 1.093² + 1.998² is about 2.28 arcseconds a
    // year, the 2.3 given above.
    EXPECT_DOUBLE_EQ(arcturus->pm_ra_cosdec, -1.093);
    EXPECT_DOUBLE_EQ(arcturus->pm_dec, -1.998);
    EXPECT_DOUBLE_EQ(arcturus->parallax, 0.090);
    EXPECT_EQ(catalog().find("Deneb")->parallax, 0); // -0.006 in the catalogue
    // A motion the list does not give is 0, not NaN as for a missing magnitude, so it can go into
    // a sum unchecked.
    EXPECT_EQ(m13->pm_dec, 0);
    // Stars without a proper name go by their Bayer, else Flamsteed, else HR designation.
    EXPECT_EQ(catalog().find("HR 3")->names.front(), "33 Psc");
    EXPECT_EQ(catalog().find("HR 24")->names.front(), "kap1 Scl");
    EXPECT_EQ(catalog().find("HR 1")->names.front(), "HR 1");
}

TEST(CatalogShipped, PrefixListsBestFirst) {
    // "m 1": M1 itself first (exact), then the other Messier objects from M10 on,
    // brightest first; never more than 20, each object once.
    const auto matches = catalog().search("m 1");
    ASSERT_EQ(matches.size(), Catalog::default_limit);
    EXPECT_EQ(matches.front().object->names.front(), "M1");
    EXPECT_TRUE(matches.front().exact);
    for (std::size_t i = 1; i < matches.size(); ++i) {
        EXPECT_FALSE(matches[i].exact);
        const double before = matches[i - 1].object->magnitude, here = matches[i].object->magnitude;
        // Brightness is compared from the third match on, because the exact match in front stands
        // there whatever its magnitude. Objects of unknown magnitude belong at the end: NaN here
        // is passed over, but a known magnitude after NaN fails, as every comparison with NaN is
        // false.
        if (i > 1 && !std::isnan(here)) {
            EXPECT_LE(before, here) << matches[i].matched_name;
        }
        for (std::size_t j = 0; j < i; ++j)
            EXPECT_NE(matches[i].object, matches[j].object);
    }
}

// The search against a plain scan over every name of every object.
TEST(CatalogShipped, PrefixSearchAgreesWithAFullScan) {
    // What a match should look like, worked out below without the catalogue's index, so the two
    // ways of searching check each other.
    struct Expected {
        const sky::SkyObject* object;
        bool exact;
        double magnitude;
        std::string name;
    };
    // The scan compares plain search keys only, so the queries are ones these keys answer. A query
    // answered through spoken keys could bring matches the scan does not expect.
    for (const char* query : {"m 1", "alp", "NGC 70", "hr 70", "ic 4", "kap", "3", "Orion"}) {
        const std::string key = Catalog::search_key(query);
        std::vector<Expected> expected;
        // The loop takes each object by reference because its address is later compared with the
        // pointers search() returns.
        for (const sky::SkyObject& object : catalog().objects()) {
            // Names written differently with the same key count as their first spelling.
            std::optional<Expected> best;
            std::vector<std::string> seen;
            for (const std::string& name : object.names) {
                const std::string name_key = Catalog::search_key(name);
                // "NGC 224" and "NGC0224" share the key "ngc224"; the second is passed over, so
                // the expected matched name is the spelling that comes first in the object's
                // names.
                if (std::find(seen.begin(), seen.end(), name_key) != seen.end()) continue;
                seen.push_back(name_key);
                // A name key shorter than the query key compares as unequal here, so no length
                // check is needed.
                if (name_key.compare(0, key.size(), key) != 0) continue;
                Expected e{&object, name_key == key, object.magnitude, name};
                // One name stands for each object: an exact match before a prefix, then the
                // shorter name, then the alphabetically first. For "alp", "alp Lyr" with 7
                // characters beats "Alpha Lyrae" with 11.
                if (!best || (e.exact && !best->exact) ||
                    (e.exact == best->exact && (e.name.size() < best->name.size() ||
                                                (e.name.size() == best->name.size() && e.name < best->name))))
                    best = e;
            }
            if (best) expected.push_back(*best);
        }
        // Exact matches lead, then brighter objects, then shorter names, then the alphabet. The
        // NaN tests keep this a valid order for std::sort: known magnitudes come before unknown
        // ones, and two unknown ones go on to the names. The address settles the last tie, so
        // places can be compared one by one.
        std::sort(expected.begin(), expected.end(), [](const Expected& a, const Expected& b) {
            if (a.exact != b.exact) return a.exact;
            if (std::isnan(a.magnitude) != std::isnan(b.magnitude)) return !std::isnan(a.magnitude);
            if (a.magnitude != b.magnitude && !std::isnan(a.magnitude)) return a.magnitude < b.magnitude;
            if (a.name.size() != b.name.size()) return a.name.size() < b.name.size();
            if (a.name != b.name) return a.name < b.name;
            return a.object < b.object;
        });
        const auto matches = catalog().search(query);
        // An ASSERT, since the loop below indexes both lists by the same number. The scan has no
        // limit of its own, so its count is capped here.
        ASSERT_EQ(matches.size(), std::min(expected.size(), Catalog::default_limit)) << query;
        for (std::size_t i = 0; i < matches.size(); ++i) {
            EXPECT_EQ(matches[i].object, expected[i].object) << query << " #" << i << " " << expected[i].name;
            EXPECT_EQ(matches[i].matched_name, expected[i].name) << query << " #" << i;
            EXPECT_EQ(matches[i].exact, expected[i].exact) << query << " #" << i;
        }
    }
}

// spoken_key() goes further than search_key(): Greek letters, as words or characters, and
// constellation genitives become their abbreviations, so "alpha Lyrae" gives "alp" + "lyr". Only
// whole words are replaced, which leaves "omeg" and "alphabet" alone, and a broken UTF-8 byte
// passes through unchanged.
TEST(CatalogShipped, SpokenKeys) {
    const struct {
        const char* name;
        const char* key;
    } cases[] = {
        {"alpha Lyrae", "alplyr"},     {"\u03b1 Lyr", "alplyr"},     {"\u03b1Lyr", "alplyr"},
        {"Alpha1 Centauri", "alp1cen"}, {"Canis Majoris", "cma"},    {"ursae  MAJORIS", "uma"},
        {"Omega Nebula", "omenebula"},  {"omeg", "omeg"},            {"M 031", "m31"},
        {"47 Tucanae", "47tuc"},        {"\u03c2 x", "sigx"},        {"", ""},
        {"\xce", "\xce"},              {"alphabet", "alphabet"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Catalog::spoken_key(c.name), c.key) << c.name;
    // Any bytes: a list or nothing, never a failure.
    for (const std::string& text : {std::string("\xce\xb1\xce"), std::string("\0\xff", 2), std::string(3000, '\xb1'),
                                   std::string("alpha alpha alpha"), std::string("Lyrae Lyrae")})
        EXPECT_LE(catalog().search(text).size(), Catalog::default_limit);
    // find_best: the exact name, else the search's first.
    std::string matched;
    // The second argument receives the name that matched, which need not be the one shown: the
    // text begins "Andromeda Galaxy", while the object's first name is M31.
    EXPECT_EQ(catalog().find_best("andromeda gal", &matched)->names.front(), "M31");
    EXPECT_EQ(matched, "Andromeda Galaxy");
    // Null is the answer when neither an exact name nor a prefix fits, so callers must check
    // before they use the result.
    EXPECT_EQ(catalog().find_best("no such object"), nullptr);
}

TEST(CatalogShipped, BrighterFirstThenShorterNames) {
    const auto matches = catalog().search("Alp");
    ASSERT_FALSE(matches.empty());
    // "Alp" begins the Bayer name of every alpha star: the brightest one is Sirius.
    EXPECT_EQ(matches.front().object->names.front(), "Sirius");
    // A smaller limit must cut the same ranking short, not pick other objects: its three matches
    // are the first three of the longer list.
    const auto limited = catalog().search("Alp", 3);
    ASSERT_EQ(limited.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(limited[i].object, matches[i].object);
    // Same magnitude: the shorter name first. Saturn's typical magnitude ranks it among
    // the bright objects, ahead of faint matches.
    const auto sat = catalog().search("sat");
    ASSERT_FALSE(sat.empty());
    EXPECT_EQ(sat.front().object->names.front(), "Saturn");
}

// Keys are lower case without blanks, and each run of digits loses its leading zeros: "NGC0224
// NED01" becomes "ngc224ned1". A run of zeros keeps one, so "IC 0000" is "ic0", and zeros after
// another digit stay, as in "100".
TEST(CatalogShipped, SearchKeys) {
    struct Case {
        const char* name;
        const char* key;
    };
    const Case cases[] = {
        {"NGC 0224", "ngc224"},
        {"M 031", "m31"},
        {"NGC0224 NED01", "ngc224ned1"},
        {"3 Lyr", "3lyr"},
        {"IC 0000", "ic0"},
        {"Kap1 Scl", "kap1scl"},
        {"\tAlpha  Lyrae ", "alphalyrae"},
        {"100", "100"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Catalog::search_key(c.name), c.key) << c.name;
}

TEST(CatalogShipped, AnySearchTextGetsAnAnswer) {
    // An empty key is a prefix of every name, so without a rule of its own an empty or blank text
    // would list the catalogue's brightest objects.
    EXPECT_TRUE(catalog().search("").empty());
    EXPECT_TRUE(catalog().search("   \t ").empty());
    EXPECT_TRUE(catalog().search("no such object at all").empty());
    EXPECT_EQ(catalog().find("M"), nullptr); // a prefix is not a name
    // A limit of 0 holds even for an exact match.
    EXPECT_TRUE(catalog().search("M31", 0).empty());
    EXPECT_EQ(catalog().search(std::string(100000, 'n')).size(), 0u);
    // The length 5 is given because the text starts with a zero byte, at which a plain C string
    // would end.
    EXPECT_EQ(catalog().search(std::string("\0\xff\x80 m", 5)).size(), 0u);
    // Random bytes: never a crash, never more than the limit, only true prefixes.
    std::mt19937 random(12345);
    // The fixed seed gives the same 2000 texts on every run, so a failure can be repeated. Their
    // lengths run from 0 to 5.
    for (int i = 0; i < 2000; ++i) {
        std::string text(random() % 6, '\0');
        // The literal holds 21 characters; index 21 is its closing zero byte, so zero bytes turn
        // up in the texts as well as the invalid byte 0xff.
        for (char& c : text)
            c = static_cast<char>("mMnNgGcCiIhHrR0123 \t\xff"[random() % 22]);
        const auto matches = catalog().search(text);
        EXPECT_LE(matches.size(), Catalog::default_limit);
        const std::string key = Catalog::search_key(text);
        for (const auto& match : matches)
            EXPECT_EQ(Catalog::search_key(match.matched_name).compare(0, key.size(), key), 0) << text;
    }
}

// A catalogue loaded on one thread is searched from several at once.
TEST(CatalogShipped, SearchesFromSeveralThreadsAgree) {
    // The shared pointer keeps the catalogue alive after the load result it came from is gone.
    // Joining the loader before any other use makes everything it wrote visible to the threads
    // started later.
    std::shared_ptr<const Catalog> loaded;
    std::thread loader([&] { loaded = sky::load_catalog(NEBRULO_DATA_DIR).catalog; });
    loader.join();
    const std::vector<std::string> queries = {"m", "ngc 1", "alp", "hr 70", "Vega", "moon"};
    // The answers are collected on one thread first, so the threads below have a fixed result to
    // compare with, names and order alike.
    std::vector<std::vector<std::string>> expected;
    for (const std::string& q : queries) {
        expected.emplace_back();
        for (const auto& match : loaded->search(q))
            expected.back().push_back(match.matched_name);
    }
    // Each thread counts in its own slot, so no lock or atomic is needed. The element type
    // matters: in a vector<bool>, neighbouring slots would share a byte.
    std::vector<int> mismatches(4, 0);
    std::vector<std::thread> threads;
    // The number t is captured by value, as the loop changes it while earlier threads run.
    // Together the four threads make 4 × 50 × 6 = 1200 searches.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 50; ++round)
                for (std::size_t q = 0; q < queries.size(); ++q) {
                    std::vector<std::string> names;
                    for (const auto& match : loaded->search(queries[q]))
                        names.push_back(match.matched_name);
                    if (names != expected[q]) ++mismatches[t];
                }
        });
    // The counts may be read only once all threads have ended, and a std::thread destroyed without
    // a join would end the program.
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(mismatches, std::vector<int>(4, 0));
    // Agreement alone would also hold if every search came back empty; this pins one answer, that
    // of queries[4], to a known name.
    EXPECT_EQ(expected[4], std::vector<std::string>{"Vega"});
}

} // namespace
