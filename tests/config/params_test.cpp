// The parameter store: table operations, typed readers, the configuration file reader and
// writers with their backups, the configuration locations and the command line.

#include "config_test_support.h"
#include "support/text.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <functional>
#include <regex>
#ifndef _WIN32
#include <sys/resource.h>
#endif
#include <thread>
#ifndef _WIN32
#include <unistd.h>
#endif

using namespace config_test;

namespace {

class ParamsTest : public ConfigTest {};

// A small table of three sections, enough for the reader and writer rules.
void small_table() {
    Param_Add("Long", "1", "location", "", "");
    Param_Add("Lat", "2", "location", "", "");
    Param_Add("Window_Scale", "Yes", "Window", "Yes;No", "");
    Param_Add("Hidden", "h", "-param", "", "");
}

// ---- Table --------------------------------------------------------------------

TEST_F(ParamsTest, IntegerReaderAcceptsDecimalAndHexadecimalTexts) {
    Param_Add("N", "", "s", "", "");
    const struct {
        const char* text;
        int32_t expected;
    } cases[] = {
        {"$04D8", 1240},
        {"$003F", 63},
        {"$000000FF", 255},
        {"10000", 10000},
        {"  -12", -12},
        {"+7", 7},
        {"0x1f", 31},
        {"X1F", 31},
        {"x10", 16},
        {"-$10", -16},
        {"$FFFFFFFF", -1},
        {"2147483647", INT32_MAX},
        {"-2147483648", INT32_MIN},
        {"2147483648", 0},
        {"$100000000", 0},
        {"abc", 0},
        {"", 0},
        {"12 ", 0},
        {"1.5", 0},
        {"$", 0},
        {"0x", 0},
        {"-", 0},
        {"$G1", 0},
    };
    for (const auto& c : cases) {
        Set_param("N", c.text, "s");
        EXPECT_EQ(Get_iparam("N"), c.expected) << '"' << c.text << '"';
    }
    EXPECT_EQ(Get_iparam("Unknown"), 0);
}

TEST_F(ParamsTest, DecimalReaderUsesPointWhateverTheText) {
    Param_Add("F", "", "s", "", "");
    const struct {
        const char* text;
        double expected;
    } cases[] = {
        {"-648000.0", -648000.0},
        {"3600", 3600.0},
        {".5", 0.5},
        {"5.", 5.0},
        {"1e3", 1000.0},
        {"-2.5E-1", -0.25},
        {"1,5", 0.0},
        {"abc", 0.0},
        {"", 0.0},
        {"1e", 0.0},
        {"1.2.3", 0.0},
        {"1 000", 0.0},
        {"+", 0.0},
        {"1e999", 0.0},
        {" \t2.5 ", 2.5},
        {"+-1", 0.0},
        {"-+1", 0.0},
        {"inf", 0.0},
        {"nan", 0.0},
        {"2.5\n", 0.0},
    };
    for (const auto& c : cases) {
        Set_param("F", c.text, "s");
        EXPECT_DOUBLE_EQ(Get_fparam("F"), c.expected) << '"' << c.text << '"';
    }
    EXPECT_DOUBLE_EQ(Get_fparam("Unknown"), 0.0);
}

TEST_F(ParamsTest, YesNoReaderComparesWithTheFirstAllowedValueWithCase) {
    small_table();
    Param_Add("Lamp", "On", "s", "On;Off", "");
    Param_Add("Free", "", "s", "", "");
    EXPECT_TRUE(Get_bparam("Window_Scale"));
    EXPECT_TRUE(Get_bparam("window_scale")); // the name ignores case, the value does not
    Set_param("Window_Scale", "yes", "Window");
    EXPECT_FALSE(Get_bparam("Window_Scale"));
    Set_param("Window_Scale", "No", "Window");
    EXPECT_FALSE(Get_bparam("Window_Scale"));
    EXPECT_TRUE(Get_bparam("Lamp"));
    EXPECT_TRUE(Get_bparam("Free")); // empty allowed values: true only for the empty value
    Set_param("Free", "x", "s");
    EXPECT_FALSE(Get_bparam("Free"));
    EXPECT_FALSE(Get_bparam("Unknown"));
}

TEST_F(ParamsTest, YesNoReaderTakesTheFirstAllowedValueWhole) {
    // A value that is only the start of the first allowed value, or the first allowed
    // value with more after it, is not that value.
    Param_Add("Mode", "Ye", "s", "Yes;No", "");
    EXPECT_FALSE(Get_bparam("Mode"));
    Set_param("Mode", "Yes;No", "s");
    EXPECT_FALSE(Get_bparam("Mode"));
    Set_param("Mode", "Yess", "s");
    EXPECT_FALSE(Get_bparam("Mode"));
    Param_Add("One", "Only", "s", "Only", ""); // a single allowed value, no separator
    EXPECT_TRUE(Get_bparam("One"));
    Param_Add("Lead", "", "s", ";No", ""); // an empty first allowed value
    EXPECT_TRUE(Get_bparam("Lead"));
}

TEST_F(ParamsTest, VersionMovesWithEveryChangeAndNeverWithReads) {
    small_table();
    struct Case {
        const char* what;
        std::function<void()> action;
        bool changes;
    };
    const std::vector<Case> cases = {
        {"reads", [] { (void)Get_param("Long"), (void)Get_iparam("Lat"), (void)Get_bparam("Window_Scale"); }, false},
        {"Set_param to the same value", [] { Set_param("Long", "1", "location"); }, false},
        {"Set_param of an unknown name", [] { Set_param("Nothing", "1", "location"); }, false},
        {"Set_param", [] { Set_param("long", "7", "location"); }, true},
        {"the editor's commit", [] { set_param_value_at(1, "8"); }, true},
        {"the editor's commit of the same value", [] { set_param_value_at(1, "8"); }, false},
        {"Param_Add of a new name", [] { Param_Add("New", "x", "s", "", ""); }, true},
        {"Param_Add of a known name", [] { Param_Add("New", "y", "s", "", ""); }, true},
        {"a file loaded", [] { load_param_text("[location]\r\nLong = 9\r\n", ""); }, true},
        {"the table emptied", [] { reset_params(); }, true},
    };
    for (const auto& c : cases) {
        const uint64_t before = params_version();
        c.action();
        EXPECT_EQ(params_version() != before, c.changes) << c.what;
    }
}

TEST_F(ParamsTest, CachedReadParsesAgainOnlyAfterTheStoreChanged) {
    small_table();
    static std::atomic<int> parses{0};
    parses = 0;
    TCachedParam<int32_t> lat("Lat", [](const std::string& name) {
        ++parses;
        return Get_iparam(name);
    });
    EXPECT_EQ(lat.get(), 2);
    EXPECT_EQ(lat.get(), 2);
    EXPECT_EQ(parses.load(), 1);
    Set_param("Lat", "$10", "location");
    EXPECT_EQ(lat.get(), 16);
    EXPECT_EQ(parses.load(), 2);
    Set_param("Long", "5", "location"); // another parameter: parsed again, same value
    EXPECT_EQ(lat.get(), 16);
    EXPECT_EQ(parses.load(), 3);
    reset_params(); // gone: the unknown name's fallback
    EXPECT_EQ(lat.get(), 0);

    uint64_t seen = 0;
    EXPECT_TRUE(params_changed_since(seen));
    EXPECT_FALSE(params_changed_since(seen));
    Param_Add("X", "1", "s", "", "");
    EXPECT_TRUE(params_changed_since(seen));
}

TEST_F(ParamsTest, CachedReadFollowsAWriterOnAnotherThread) {
    Param_Add("Cycle", "0", "s", "", "");
    TCachedParam<int32_t> cycle("Cycle", Get_iparam);
    std::thread writer([] {
        for (int i = 1; i <= 2000; ++i)
            Set_param("Cycle", std::to_string(i), "s");
    });
    int32_t last = 0;
    while (last < 2000) {
        const int32_t now = cycle.get();
        ASSERT_GE(now, last); // never an older value after a newer one
        last = now;
    }
    writer.join();
    EXPECT_EQ(cycle.get(), 2000);
}

TEST_F(ParamsTest, NamesAreFoundIgnoringCaseAndUnknownNamesChangeNothing) {
    small_table();
    EXPECT_EQ(Get_param("LONG"), "1");
    EXPECT_EQ(Get_param_index("lat"), 1);
    EXPECT_EQ(Get_param_index("nothing"), -1);
    EXPECT_EQ(Get_param("nothing"), "");

    Set_param("Nothing", "x", "location");
    EXPECT_EQ(param_snapshot().size(), 4u);
    Set_param("LAT", "55", "wrong section"); // the section plays no part
    EXPECT_EQ(Get_param("Lat"), "55");
}

TEST_F(ParamsTest, AddReplacesAnEntryOfTheSameNameAndCase) {
    small_table();
    Param_Add("Long", "9", "other", "a;b", "deg");
    auto table = param_snapshot();
    ASSERT_EQ(table.size(), 4u);
    EXPECT_EQ(table[0].value, "9");
    EXPECT_EQ(table[0].section, "other");
    EXPECT_EQ(table[0].pos_val, "a;b");
    EXPECT_EQ(table[0].units, "deg");
    EXPECT_TRUE(table[0].modified);
    EXPECT_EQ(table[0].vtype, str_t);

    // Another case is another entry; a lookup then finds the last one, Set_param the first.
    Param_Add("LONG", "10", "location", "", "");
    EXPECT_EQ(param_snapshot().size(), 5u);
    EXPECT_EQ(Get_param_index("long"), 4);
    Set_param("long", "11", "location");
    EXPECT_EQ(param_snapshot()[0].value, "11");
    EXPECT_EQ(Get_param("Long"), "10");
}

TEST_F(ParamsTest, SplitValuesKeepsEmptyPieces) {
    using V = std::vector<std::string>;
    EXPECT_EQ(split_values("", ';'), V{""});
    EXPECT_EQ(split_values("Yes;No", ';'), (V{"Yes", "No"}));
    EXPECT_EQ(split_values("a;", ';'), (V{"a", ""}));
    EXPECT_EQ(split_values(";;b", ';'), (V{"", "", "b"}));
    EXPECT_EQ(split_values("Free;Stop;Tracking;Pointing", ';').size(), 4u);
}

TEST_F(ParamsTest, SectionsInOrderOfTheirFirstParameterAtMostEleven) {
    init_param();
    section_list_t all, visible;
    get_sections(all, true);
    get_sections(visible, false);
    EXPECT_EQ(all, (section_list_t{"location", "Window", "connect", "-param", "param", "-connect", "", "", "",
                                   "", ""}));
    EXPECT_EQ(visible,
              (section_list_t{"location", "Window", "connect", "param", "", "", "", "", "", "", ""}));

    reset_params();
    Param_Add("NoSection", "", "", "", "");
    for (int i = 0; i < 13; ++i) {
        // Appended rather than "P" + text: GCC 12 warns falsely (-Wrestrict) on that form at -O3.
        const std::string number = std::to_string(i);
        Param_Add(std::string("P").append(number), "", std::string("s").append(number), "", "");
    }
    get_sections(all, true);
    ASSERT_EQ(all.size(), static_cast<size_t>(SECTION_SLOTS));
    EXPECT_EQ(all.front(), "s0"); // an empty section name is never listed
    EXPECT_EQ(all.back(), "s10");
}

TEST_F(ParamsTest, ConcurrentReadersSeeOldOrNewValueWhileValuesChange) {
    init_param();
    const std::string a(300, 'a'), b(500, 'b');
    Set_param("Sun_Sound", a, "Window");
    std::atomic<bool> stop{false};
    std::atomic<int> damaged{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r)
        readers.emplace_back([&] {
            while (!stop) {
                std::string v = Get_param("SUN_SOUND");
                if (v != a && v != b) ++damaged;
                (void)Get_iparam("Cycle_Time");
                (void)Get_bparam("Equatorial");
                (void)param_snapshot();
            }
        });
    for (int i = 0; i < 3000; ++i) {
        Set_param("Sun_Sound", i % 2 ? a : b, "Window");
        set_param_value_at(Get_param_index("Cycle_Time"), std::to_string(i));
        if (i % 500 == 0) load_param_text("Lat = " + std::to_string(i) + "\r\n", "");
    }
    stop = true;
    for (auto& t : readers)
        t.join();
    EXPECT_EQ(damaged.load(), 0);
    EXPECT_EQ(Get_param("Cycle_Time"), "2999");
}

// ---- Reading the configuration file ----------------------------------------------

TEST_F(ParamsTest, ReaderTakesEverythingAfterTheFirstEqualsSignTrimmed) {
    small_table();
    Param_Add("Bluetooth", "x", "connect", "", "");
    load_param_text("Long=10\r\n"
                    "   Lat   =   20   \r\n"
                    "Window_Scale = a=b = c\r\n"
                    "Bluetooth =\t\x01 box \x7f\r\n",
                    "");
    EXPECT_EQ(Get_param("Long"), "10");
    EXPECT_EQ(Get_param("Lat"), "20");
    EXPECT_EQ(Get_param("Window_Scale"), "a=b = c");
    EXPECT_EQ(Get_param("Bluetooth"), "box \x7f"); // DEL lies above the control characters
}

TEST_F(ParamsTest, ReaderPassesOverBadLinesAndLoadsTheRest) {
    small_table();
    const std::string binary("\x00\xff\xfe=\x00\x01\r\x80garbage\x00", 17);
    const std::string content = "[location]\n" + binary + "\r\n" +
                                "no equals sign at all\n"
                                "long = wrong case\r\n" // names in the file match with case
                                "Unknown = 5\r\n"
                                "= empty name\n" +
                                std::string(200000, 'x') + "\n" + // a line of many kilobytes
                                "Lat = 7\r\n"                     // CR LF and LF mixed
                                "Long = 8";                       // last line without a line end
    load_param_text(content, "");
    EXPECT_EQ(Get_param("Long"), "8");
    EXPECT_EQ(Get_param("Lat"), "7");
    EXPECT_EQ(Get_param("Window_Scale"), "Yes");
    EXPECT_EQ(param_snapshot().size(), 4u);

    load_param_text("Long = 9\r", ""); // a lone CR at the end is a control character
    EXPECT_EQ(Get_param("Long"), "9");
}

TEST_F(ParamsTest, LongValuesReadBackWhole) {
    small_table();
    const std::string long_value = std::string(200, 'v') + " with blanks " + std::string(5000, 'w');
    load_param_text("Long = " + long_value + "\r\n", "");
    EXPECT_EQ(Get_param("Long"), long_value);
}

TEST_F(ParamsTest, SectionLoadTakesOnlyTheLinesOfThatSection) {
    small_table();
    load_param_text("Long = 100\r\n"
                    "[location]\r\n"
                    "Lat = 200\r\n"
                    "Window_Scale = No\r\n" // not a parameter of "location"
                    "[Window]\r\n"
                    "Long = 300\r\n",
                    "location");
    EXPECT_EQ(Get_param("Long"), "1");
    EXPECT_EQ(Get_param("Lat"), "200");
    EXPECT_EQ(Get_param("Window_Scale"), "Yes");
}

TEST_F(ParamsTest, HeadersAreNotConsultedByTheFullLoad) {
    small_table();
    load_param_text("[Window]\r\nLong = 5\r\n", "");
    EXPECT_EQ(Get_param("Long"), "5");
}

// ---- Writing the configuration file ---------------------------------------------

TEST_F(ParamsTest, FirstLoadCreatesTheFileAndFullSaveKeepsThePreviousAsBackup) {
    small_table();
    const std::string path = temp.path + "conf.ini";
    use_config_file(path);
    load_param(path, "");
    const std::string first = "[location]\r\nLong = 1\r\nLat = 2\r\n[Window]\r\nWindow_Scale = Yes\r\n"
                              "[-param]\r\nHidden = h\r\n";
    EXPECT_EQ(read_file(path), first);
    EXPECT_FALSE(exists(temp.path + "conf.old"));

    write_file(path, read_file(path) + "; a comment\r\nUnknown = 1\r\n");
    const std::string with_comment = read_file(path);
    Set_param("Lat", "3", "location");
    save_param("");
    EXPECT_EQ(read_file(temp.path + "conf.old"), with_comment);
    EXPECT_EQ(read_file(path), "[location]\r\nLong = 1\r\nLat = 3\r\n[Window]\r\nWindow_Scale = Yes\r\n"
                               "[-param]\r\nHidden = h\r\n");
    // No temporary file is left behind.
    EXPECT_EQ(files_in(temp.path), (std::vector<std::string>{"bin", "conf.ini", "conf.old", "home"}));
}

TEST_F(ParamsTest, LongPathSurvivesSaveAndLoad) {
    small_table();
    const std::string path = temp.path + "conf.ini";
    use_config_file(path);
    const std::string sound = "/" + std::string(150, 'd') + "/" + std::string(150, 'e') + "/Alarm tone.wav";
    Param_Add("Sun_Sound", sound, "Window", "", "path");
    save_param("");
    Set_param("Sun_Sound", "changed", "Window");
    load_param(path, "");
    EXPECT_EQ(Get_param("Sun_Sound"), sound);
}

TEST_F(ParamsTest, SectionSaveReplacesOnlyThatBlock) {
    small_table();
    const std::string path = temp.path + "conf.ini";
    use_config_file(path);
    const std::string old_content = "; head comment\r\n"
                                    "[location]\r\n"
                                    "Long = old\r\n"
                                    "; inside, dropped\n"
                                    "[Window]\r\n"
                                    "; outside, kept\r\n"
                                    "Window_Scale = No\r\n"
                                    "[location]\r\n"
                                    "Lat = stale\r\n"
                                    "[tail]\n"
                                    "last line without end";
    write_file(path, old_content);
    Set_param("Long", "5", "location");
    save_param("location");
    EXPECT_EQ(read_file(path), "; head comment\r\n"
                               "[location]\r\n"
                               "Long = 5\r\n"
                               "Lat = 2\r\n"
                               "[Window]\r\n"
                               "; outside, kept\r\n"
                               "Window_Scale = No\r\n"
                               // A repeated header gets no lines, and its stale lines go: they
                               // would otherwise win over the saved ones at the next load.
                               "[location]\r\n"
                               "[tail]\n"
                               "last line without end\r\n");
    EXPECT_EQ(read_file(temp.path + "conf.old"), old_content);
    load_param(path, "");
    EXPECT_EQ(Get_param("Long"), "5");
    EXPECT_EQ(Get_param("Lat"), "2");
}

TEST_F(ParamsTest, SectionSaveAppendsTheBlockWhenTheHeaderOrTheFileIsMissing) {
    small_table();
    const std::string path = temp.path + "conf.ini";
    use_config_file(path);
    write_file(path, "[location]\r\nLong = 1\r\n");
    save_param("-param");
    EXPECT_EQ(read_file(path), "[location]\r\nLong = 1\r\n[-param]\r\nHidden = h\r\n");

    std::filesystem::remove(path);
    save_param("Window");
    EXPECT_EQ(read_file(path), "[Window]\r\nWindow_Scale = Yes\r\n");
}

TEST_F(ParamsTest, BackupNames) {
    EXPECT_EQ(backup_name("/c/OrvantaPushTo.ini"), "/c/OrvantaPushTo.old");
    EXPECT_EQ(backup_name("/c/settings"), "/c/.old");
    EXPECT_EQ(backup_name("/c/a.b.c"), "/c/a.old");
    EXPECT_EQ(backup_name("/dir.d/conf"), "/dir.d/.old");
    EXPECT_EQ(backup_name("plain.ini"), "plain.old");
}

TEST_F(ParamsTest, FileNamedLikeItsBackupIsReplacedWithoutLosingIt) {
    small_table();
    const std::string path = temp.path + "keep.old";
    use_config_file(path);
    write_file(path, "Long = 4\r\n");
    save_param("");
    EXPECT_EQ(read_file(path).substr(0, 12), "[location]\r\n");
}

TEST_F(ParamsTest, BackupRotationMovesEveryGenerationUpByOne) {
    small_table();
    use_config_file(temp.path + "OrvantaPushTo.ini");
    const std::string b = temp.path + "OrvantaPushTo.old";
    write_file(b, "generation 0");
    for (int n = 1; n <= 9; ++n)
        if (n != 4) write_file(b + std::to_string(n), "generation " + std::to_string(n));
    create_backup();
    EXPECT_FALSE(exists(b));
    EXPECT_EQ(read_file(b + "1"), "generation 0");
    EXPECT_EQ(read_file(b + "2"), "generation 1");
    EXPECT_EQ(read_file(b + "4"), "generation 3");
    EXPECT_FALSE(exists(b + "5")); // the missing generation 4 is skipped
    EXPECT_EQ(read_file(b + "6"), "generation 5");
    EXPECT_EQ(read_file(b + "9"), "generation 8"); // the old number 9 is gone

    // As the editor saves: rotation, then a section save that makes the new ".old".
    write_file(temp.path + "OrvantaPushTo.ini", "[location]\r\nLong = 1\r\n");
    create_backup();
    save_param("location");
    EXPECT_EQ(read_file(b), "[location]\r\nLong = 1\r\n");
    EXPECT_EQ(read_file(b + "2"), "generation 0");
}

TEST_F(ParamsTest, RotationWithoutDotInTheFileName) {
    use_config_file(temp.path + "settings");
    write_file(temp.path + ".old", "x");
    create_backup();
    EXPECT_EQ(read_file(temp.path + ".old1"), "x");
}

// ---- Damaged configuration files ---------------------------------------------------

using test_support::utf16;

// A literal with the NUL bytes it holds.
template <size_t N> std::string bytes_of(const char (&text)[N]) {
    return std::string(text, N - 1);
}

// The names in folder that are damaged copies of file_name, sorted.
std::vector<std::string> damaged_copies(const std::string& folder, const std::string& file_name) {
    std::vector<std::string> copies;
    for (const std::string& name : files_in(folder))
        if (name.rfind(file_name + ".damaged-", 0) == 0) copies.push_back(name);
    return copies;
}

// A file that cannot be read whole keeps every line that can be read; its bytes are kept
// beside it before the first write over it, once, and the load tells what it found.
TEST_F(ParamsTest, DamagedFileKeepsItsReadableLinesAndItsBytesBeforeTheFirstWrite) {
    const std::string nul_lines =
        bytes_of("[location]\r\nLong = 5\r\n\0\0\0garbage\0\r\nLat = 7\r\nTCP\0Port = 1\r\n");
    const std::string binary = bytes_of("\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR\x00\x01=\x02\xff\xfe\x10\n");
    const std::string cut = "[location]\r\nLong = 5\r\nLat = 7\r\n[Window]\r\nWindow_Sc";
    const struct {
        const char* what;
        std::string bytes;
        const char* long_value; // what "Long" holds after the load
        const char* lat_value;
        std::vector<size_t> lines; // the lines that could not be read
        const char* told;          // a piece of the report
    } cases[] = {
        {"NUL bytes inside lines", nul_lines, "5", "7", {3, 5}, "lines 3 and 5"},
        {"a binary file", binary, "1", "2", {1, 2, 3}, "lines 1\u20133"},
        {"UTF-16 with its mark",
         utf16("[location]\r\nLong = 5\r\nLat = 7\r\n", true, true),
         "5",
         "7",
         {},
         "UTF-16"},
        {"big-endian UTF-16 without a mark",
         utf16("Long = 5\nLat = 7\n", false, false),
         "5",
         "7",
         {},
         "UTF-16"},
        {"UTF-16 cut in the middle of a unit",
         utf16("Long = 5\nLa", true, true) + "t",
         "5",
         "2",
         {2},
         "line 2"},
        {"cut to nothing", "", "1", "2", {}, "empty"},
        {"cut in the middle of a line", cut, "5", "7", {5}, "line 5"},
        {"cut after its first header", "[location]\r\n", "1", "2", {}, "no setting"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        reset_params();
        small_table();
        const std::string folder = temp.path + "case" + std::to_string(++n) + "/";
        std::filesystem::create_directories(folder);
        const std::string path = folder + "conf.ini";
        use_config_file(path);
        write_file(path, c.bytes);

        load_param(path, "");
        EXPECT_EQ(Get_param("Long"), c.long_value);
        EXPECT_EQ(Get_param("Lat"), c.lat_value);
        EXPECT_EQ(Get_param("Window_Scale"), "Yes");
        const TConfigDamage damage = config_damage();
        EXPECT_EQ(damage.path, path);
        EXPECT_EQ(damage.lines, c.lines);
        const std::string report = damage.report();
        EXPECT_NE(report.find(path), std::string::npos) << report;
        EXPECT_NE(report.find(c.told), std::string::npos) << report;
        EXPECT_TRUE(std::regex_match(
            damage.copy, std::regex(std::regex_replace(path, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
                                    R"(\.damaged-\d{8}T\d{6}Z)")))
            << damage.copy;
        EXPECT_NE(report.find(damage.copy), std::string::npos) << report;
        // Nothing is written at the load; the file is as it was.
        EXPECT_EQ(read_file(path), c.bytes);
        EXPECT_TRUE(damaged_copies(folder, "conf.ini").empty());

        Set_param("Window_Scale", "No", "Window");
        save_param("");
        EXPECT_EQ(damaged_copies(folder, "conf.ini"),
                  std::vector<std::string>{damage.copy.substr(folder.size())});
        EXPECT_EQ(read_file(damage.copy), c.bytes);
        // The new file holds the values read and the defaults of the others.
        const std::string saved = read_file(path);
        EXPECT_NE(saved.find(std::string("Long = ") + c.long_value + "\r\n"), std::string::npos) << saved;
        EXPECT_NE(saved.find("Window_Scale = No\r\n"), std::string::npos) << saved;

        // Once written, the file is sound: no second copy, nothing to tell at the next load.
        save_param("");
        save_sections({"location"});
        EXPECT_EQ(damaged_copies(folder, "conf.ini").size(), 1u);
        load_param(path, "");
        EXPECT_TRUE(config_damage().path.empty());
        EXPECT_EQ(config_damage().report(), "");
        EXPECT_EQ(Get_param("Long"), c.long_value);
    }
}

// Section saves (the editor's) keep the damaged bytes before they write, as the full save does.
TEST_F(ParamsTest, SectionSavesKeepTheDamagedBytesToo) {
    for (const bool several : {false, true}) {
        SCOPED_TRACE(several ? "save_sections" : "save_param of one section");
        reset_params();
        small_table();
        const std::string folder = temp.path + (several ? "several/" : "one/");
        std::filesystem::create_directories(folder);
        const std::string path = folder + "conf.ini";
        use_config_file(path);
        const std::string bytes = bytes_of("Long = 3\r\n\x01\x02\x03\r\n");
        write_file(path, bytes);
        load_param(path, "");
        EXPECT_EQ(config_damage().lines, std::vector<size_t>{2});
        if (several)
            save_sections({"location", "Window"});
        else
            save_param("location");
        ASSERT_EQ(damaged_copies(folder, "conf.ini").size(), 1u);
        EXPECT_EQ(read_file(folder + damaged_copies(folder, "conf.ini")[0]), bytes);
    }
}

// Files as people and other programs write them are read whole and tell nothing.
TEST_F(ParamsTest, SoundFilesTellNothingAndKeepNoCopy) {
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"as the program writes it",
         "[location]\r\nLong = 5\r\nLat = 7\r\n[Window]\r\nWindow_Scale = No\r\n"},
        {"comments, blank lines, LF line ends, no last line end",
         "; mine\n# also mine\n\n  [location]  \nLong = 5\n   \nLat = 7"},
        {"a UTF-8 mark in front", "\xEF\xBB\xBF[location]\r\nLong = 5\r\nLat = 7\r\n"},
        {"an unknown name and a Latin-1 degree sign", "Old_Setting = 1\r\nLong = 5\r\nLat = 7\xB0\r\n"},
        {"control characters at the ends of a value", "Long =\t\x01 5 \x7f\r\nLat = 7\r\n"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        reset_params();
        small_table();
        const std::string folder = temp.path + "sound" + std::to_string(++n) + "/";
        std::filesystem::create_directories(folder);
        const std::string path = folder + "conf.ini";
        use_config_file(path);
        write_file(path, c.bytes);
        load_param(path, "");
        EXPECT_EQ(config_damage().report(), "");
        EXPECT_TRUE(config_damage().lines.empty());
        EXPECT_NE(Get_param("Long"), "1");
        save_param("");
        EXPECT_TRUE(damaged_copies(folder, "conf.ini").empty());
    }
}

// Many lines that cannot be read are named as ranges, and a long list is cut short.
TEST_F(ParamsTest, DamageReportNamesTheLinesAsRanges) {
    TConfigDamage damage;
    damage.path = "/x/conf.ini";
    damage.copy = "/x/conf.ini.damaged-20261230T181500Z";
    damage.lines = {1, 2, 3, 7, 9, 10};
    EXPECT_NE(damage.report().find("lines 1\u20133, 7, 9 and 10"), std::string::npos) << damage.report();
    damage.lines.clear();
    for (size_t i = 1; i <= 200; i += 2)
        damage.lines.push_back(i);
    const std::string many = damage.report();
    EXPECT_NE(many.find("lines 1, 3, 5"), std::string::npos) << many;
    EXPECT_NE(many.find("and 90 more"), std::string::npos) << many;
    EXPECT_EQ(many.find(" 199"), std::string::npos) << many;
}

// ---- Errors ------------------------------------------------------------------------

TEST_F(ParamsTest, FileThatCanBeNeitherReadNorWrittenGivesAClearError) {
    small_table();
    const std::string folder_as_file = temp.path + "a folder.ini";
    std::filesystem::create_directory(folder_as_file);
    const std::string missing_folder = temp.path + "no such folder/conf.ini";
    for (const std::string& path : {folder_as_file, missing_folder}) {
        try {
            load_param(path, "");
            ADD_FAILURE() << "no error for " << path;
        } catch (const EInOutError& e) {
            const std::string message = e.what();
            EXPECT_NE(message.find(path), std::string::npos) << message;
            EXPECT_TRUE(message.find("directory") != std::string::npos ||
                        message.find("No such file") != std::string::npos)
                << message;
        }
    }
    EXPECT_EQ(Get_param("Long"), "1");
}

// A file marked read-only is not replaced, also for root, whom the permissions do not
// bind: the mark itself counts.
TEST_F(ParamsTest, ReadOnlyFileIsNotReplaced) {
    small_table();
    const std::string path = temp.path + "conf.ini";
    use_config_file(path);
    write_file(path, "Long = 4\r\n");
    std::filesystem::permissions(path, std::filesystem::perms::owner_read);
    EXPECT_THROW(save_param(""), EInOutError);
    EXPECT_THROW(save_param("location"), EInOutError);
    EXPECT_THROW(save_sections({"location", "Window"}), EInOutError);
    EXPECT_EQ(read_file(path), "Long = 4\r\n");
    EXPECT_EQ(files_in(temp.path), (std::vector<std::string>{"bin", "conf.ini", "home"}));
}

// An existing file that cannot be read holds the user's values: the start stops with the
// reason, and nothing is written, renamed or deleted.
TEST_F(ParamsTest, ExistingFileThatCannotBeReadIsNeverReplaced) {
    SKIP_ON_WINDOWS("no POSIX permissions that make a file unreadable to its owner");
    small_table();
    const std::string path = temp.path + "conf.ini";
    use_config_file(path);
    const std::string mine = "[location]\r\nLong = 9d00'00\"\r\n";
    const struct {
        const char* what;
        int injected; // system error reported instead of reading, 0 for the file's own mode
        std::filesystem::perms mode;
    } cases[] = {
        {"an I/O error (a failing card)", EIO,
         std::filesystem::perms::owner_read | std::filesystem::perms::owner_write},
        {"no permission to read", EACCES, std::filesystem::perms::owner_write},
        // Mode 0200 itself: root may read anything, so only other users see the refusal.
        {"mode 0200", 0, std::filesystem::perms::owner_write},
    };
    for (const auto& c : cases) {
        if (c.injected == 0 && test_support::running_as_root()) continue;
        write_file(path, mine);
        write_file(temp.path + "conf.old", "older values");
        std::filesystem::permissions(path, c.mode);
        set_read_fault([&](const std::string& p) { return p == path ? c.injected : 0; });
        try {
            load_param(path, "");
            ADD_FAILURE() << "no error for " << c.what;
        } catch (const EInOutError& e) {
            const std::string message = e.what();
            EXPECT_NE(message.find(path), std::string::npos) << message;
            EXPECT_NE(message.find("cannot be read"), std::string::npos) << message;
        }
        set_read_fault(nullptr);
        std::filesystem::permissions(path, std::filesystem::perms::owner_read |
                                               std::filesystem::perms::owner_write);
        EXPECT_EQ(read_file(path), mine) << c.what;
        EXPECT_EQ(read_file(temp.path + "conf.old"), "older values") << c.what;
        EXPECT_EQ(files_in(temp.path), (std::vector<std::string>{"bin", "conf.ini", "conf.old", "home"}));
        EXPECT_EQ(Get_param("Long"), "1") << c.what; // the table is untouched too
    }
}

// A link whose target does not exist yet stays a link: the file is created where it points.
TEST_F(ParamsTest, DanglingLinkIsWrittenThroughToItsTarget) {
    SKIP_ON_WINDOWS("symbolic links need administrator rights there");
    small_table();
    std::filesystem::create_directories(temp.path + "dotfiles");
    const std::string link = temp.path + "conf.ini";
    std::filesystem::create_symlink("dotfiles/nebrulo.ini", link); // relative to the link's folder
    use_config_file(link);
    load_param(link, "");
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    const std::string first = read_file(temp.path + "dotfiles/nebrulo.ini");
    EXPECT_NE(first.find("Long = 1\r\n"), std::string::npos) << first;
    Set_param("Long", "3", "location");
    save_param("");
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_NE(read_file(link).find("Long = 3\r\n"), std::string::npos);
    EXPECT_EQ(read_file(temp.path + "dotfiles/nebrulo.old"), first);
}

// Killed saves leave "<file>.tmpXXXXXX" beside the file; the next load removes those that
// are clearly left over and nothing else.
TEST_F(ParamsTest, StaleTemporariesAreRemovedAtLoad) {
    small_table();
    const std::string path = temp.path + "conf.ini";
    use_config_file(path);
    write_file(path, "Long = 4\r\n");
    const auto an_hour_ago = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
    for (const char* name :
         {"conf.ini.tmpAb12Cd", "conf.ini.tmpXXXX", "other.ini.tmpAb12Cd", "conf.ini.tmpFresh1"}) {
        write_file(temp.path + name, "partial");
        if (std::string(name) != "conf.ini.tmpFresh1")
            std::filesystem::last_write_time(temp.path + name, an_hour_ago);
    }
    load_param(path, "");
    EXPECT_EQ(Get_param("Long"), "4");
    // Removed: ours and old. Kept: another name, another length, one that may be in use.
    EXPECT_EQ(files_in(temp.path),
              (std::vector<std::string>{"bin", "conf.ini", "conf.ini.tmpFresh1", "conf.ini.tmpXXXX", "home",
                                        "other.ini.tmpAb12Cd"}));
}

TEST_F(ParamsTest, FailedWriteLeavesTheOldFileAndBackupUntouched) {
    small_table();
    Param_Add("Sun_Sound", std::string(4000, 's'), "Window", "", "");
    const std::string path = temp.path + "conf.ini";
    use_config_file(path);
    write_file(path, "Long = 4\r\n");
    write_file(temp.path + "conf.old", "previous");
    std::string message;
    const bool limited = test_support::with_file_size_limit(1000, [&] {
        try {
            save_param("");
        } catch (const EInOutError& e) {
            message = e.what();
        }
    });
    if (!limited) GTEST_SKIP() << "this system cannot limit the size of a file";
    EXPECT_NE(message.find(path), std::string::npos) << message;
    EXPECT_EQ(read_file(path), "Long = 4\r\n");
    EXPECT_EQ(read_file(temp.path + "conf.old"), "previous");
    EXPECT_EQ(files_in(temp.path), (std::vector<std::string>{"bin", "conf.ini", "conf.old", "home"}));
}

// ---- Locations and command line ----------------------------------------------------

TEST_F(ParamsTest, DefaultLocationsAreInHomeAndAreCreated) {
    SKIP_ON_WINDOWS("the folders are written with backslashes there; WindowsLocations checks them");
    get_conf();
    EXPECT_EQ(get_configpath(), home + "/OrvantaPushTo/");
    EXPECT_EQ(config_file_path(), home + "/OrvantaPushTo/OrvantaPushTo.ini");
    EXPECT_EQ(get_docpath(), home + "/OrvantaPushTo/"); // no documents folder: home
    EXPECT_TRUE(std::filesystem::is_directory(home + "/OrvantaPushTo"));
}

#ifdef _WIN32
// The locations as a Windows user finds them: the home folder from "homedrive" and
// "homepath", the documents folder from the shell, backslashes between the folders.
TEST_F(ParamsTest, WindowsLocations) {
    (*env)["homedrive"] = home.substr(0, 2);
    (*env)["homepath"] = home.substr(2);
    platform::set_documents_dir(home + "\\Documents");
    std::filesystem::create_directories(home + "/Documents");
    get_conf();
    EXPECT_EQ(get_configpath(), home + "\\OrvantaPushTo\\");
    EXPECT_EQ(config_file_path(), home + "\\OrvantaPushTo\\OrvantaPushTo.ini");
    EXPECT_EQ(get_docpath(), home + "\\Documents\\OrvantaPushTo\\");
    EXPECT_TRUE(std::filesystem::is_directory(home + "/OrvantaPushTo"));
    EXPECT_TRUE(std::filesystem::is_directory(home + "/Documents/OrvantaPushTo"));
    EXPECT_EQ(backup_name(config_file_path()), home + "\\OrvantaPushTo\\OrvantaPushTo.old");
    (*env)["APPDATA"] = home + "\\AppData\\Roaming";
    EXPECT_EQ(platform::stellarium_user_dir(), home + "\\AppData\\Roaming\\Stellarium\\");
}
#endif

TEST_F(ParamsTest, DocumentsFolderComesFromTheUserDirectories) {
    SKIP_ON_WINDOWS("the documents folder is the shell's known folder there, not the XDG user directories");
    std::filesystem::create_directories(home + "/Dokumente");
    std::filesystem::create_directories(home + "/.config");
    write_file(home + "/.config/user-dirs.dirs", "# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                                                 "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n");
    get_conf();
    EXPECT_EQ(get_docpath(), home + "/Dokumente/OrvantaPushTo/");
    EXPECT_TRUE(std::filesystem::is_directory(home + "/Dokumente/OrvantaPushTo"));
    EXPECT_EQ(get_configpath(), home + "/OrvantaPushTo/");

    // The desktop's rules: the user-dirs file under XDG_CONFIG_HOME; without an entry there
    // the usual "Documents" folder of home, when it exists; else home itself.
    const struct {
        const char* what;
        std::string config_home; // "" leaves XDG_CONFIG_HOME unset
        bool documents_exists;
        std::string expected;
    } cases[] = {
        {"user-dirs file under XDG_CONFIG_HOME", temp.path + "xdg", false,
         home + "/Elsewhere/OrvantaPushTo/"},
        {"no user-dirs file, ~/Documents exists", temp.path + "empty", true,
         home + "/Documents/OrvantaPushTo/"},
        {"no user-dirs file, no ~/Documents", temp.path + "empty", false, home + "/OrvantaPushTo/"},
    };
    std::filesystem::create_directories(temp.path + "xdg");
    std::filesystem::create_directories(temp.path + "empty");
    std::filesystem::create_directories(home + "/Elsewhere");
    write_file(temp.path + "xdg/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Elsewhere\"\n");
    for (const auto& c : cases) {
        std::filesystem::remove_all(home + "/Documents");
        if (c.documents_exists) std::filesystem::create_directories(home + "/Documents");
        set_real_env("XDG_CONFIG_HOME", c.config_home);
        reset_params();
        get_conf();
        EXPECT_EQ(get_docpath(), c.expected) << c.what;
    }
}

TEST_F(ParamsTest, CommandLineAndEnvironmentChooseTheLocations) {
    SKIP_ON_WINDOWS("the folders are written with backslashes there; WindowsLocations checks them");
    const std::string t = temp.path;
    std::filesystem::create_directories(t + "docs");
    std::filesystem::create_directories(t + "winhome");
    const std::string default_folder = home + "/OrvantaPushTo/";
    const struct {
        std::vector<std::string> arguments;
        std::map<std::string, std::string> variables;
        std::string configpath, configfile, docpath;
    } cases[] = {
        {{"-i" + t + "first/", "/I" + t + "cfg/my.ini"}, {}, t + "cfg/", "my.ini", default_folder},
        {{"-i" + t + "cfg/"}, {}, t + "cfg/", "OrvantaPushTo.ini", default_folder},
        {{"-irelative.ini"}, {}, "", "relative.ini", default_folder},
        {{"/D" + t + "docs"}, {}, default_folder, "OrvantaPushTo.ini", t + "docs/OrvantaPushTo/"},
        {{"-d" + t + "docs/"},
         {{"RozoZuZav", t + "other"}},
         default_folder,
         "OrvantaPushTo.ini",
         t + "docs/OrvantaPushTo/"},
        {{},
         {{"RozoZuZav", t + "docs"}, {"DaruRoZaro", t + "env/e.ini"}},
         t + "env/",
         "e.ini",
         t + "docs/OrvantaPushTo/"},
        {{"-i" + t + "opt.ini"}, {{"DaruRoZaro", t + "env/e.ini"}}, t, "opt.ini", default_folder},
        {{"-x" + t + "x/", "plain.ini", "-", "/", "i" + t + "i/"},
         {},
         default_folder,
         "OrvantaPushTo.ini",
         default_folder},
        {{},
         {{"homedrive", t}, {"homepath", "winhome"}},
         t + "winhome/OrvantaPushTo/",
         "OrvantaPushTo.ini",
         default_folder},
    };
    for (const auto& c : cases) {
        reset_params();
        for (const char* name : {"RozoZuZav", "DaruRoZaro", "homedrive", "homepath"})
            env->erase(name);
        for (const auto& [name, value] : c.variables)
            (*env)[name] = value;
        set_arguments(c.arguments);
        get_conf();
        const std::string label = c.arguments.empty() ? "(no arguments)" : c.arguments.front();
        EXPECT_EQ(get_configpath(), c.configpath) << label;
        EXPECT_EQ(config_file_path(), c.configpath + c.configfile) << label;
        EXPECT_EQ(get_docpath(), c.docpath) << label;
    }
    EXPECT_FALSE(exists(t + "cfg")); // a given configuration folder is not created
}

TEST_F(ParamsTest, OptionValuesAreRecordedWhole) {
    const std::string long_value = "/" + std::string(400, 'p') + "/";
    set_arguments({"-i" + long_value});
    get_cmd_params();
    EXPECT_EQ(get_cmd_Param('i', "none"), long_value);
    set_arguments({"-i" + long_value, "-Dd", "-q", "-ix"});
    get_cmd_params();
    EXPECT_EQ(get_cmd_Param('i', "none"), "x"); // the last one given
    EXPECT_EQ(get_cmd_Param('d', "none"), "d");
    EXPECT_EQ(get_cmd_Param('q', "none"), "none");
}

TEST_F(ParamsTest, ProgramFolderAndExtendPath) {
    SKIP_ON_WINDOWS("the folders are written with backslashes there; WindowsLocations checks them");
    // No data files beside the executable and no installed layout: the executable's folder.
    EXPECT_EQ(get_exepath(), bin);
    EXPECT_EQ(extend_path("nebrulo.lng"), bin + "nebrulo.lng");
    EXPECT_EQ(extend_path("/usr/share/x.lng"), "/usr/share/x.lng");
    EXPECT_EQ(extend_path("sub/x.lng"), "sub/x.lng");

    // Installed layout: the data files lie in ../share/nebrulo/ beside the executable's folder.
    std::filesystem::create_directories(temp.path + "share/nebrulo");
    write_file(temp.path + "share/nebrulo/nebrulo.lng", "");
    EXPECT_EQ(get_exepath(), temp.path + "share/nebrulo/");
    // Data files beside the executable win.
    write_file(bin + "telescopes.json", "");
    EXPECT_EQ(get_exepath(), bin);
}

// ---- Observer's location -------------------------------------------------------------

TEST_F(ParamsTest, LocationReaderTakesTheFormsPeopleType) {
    const struct {
        const char* name;
        std::string text;
        bool readable;
        double arcseconds;
    } cases[] = {
        {"Lat", "52d24'54\"", true, 188694.0},
        {"Long", "6d57'57\"", true, 25077.0},
        {"Lat", "   52d24'54.7\"", true, 188694.7}, // as the angle writer writes it
        {"Lat", "-  23d26'24.0\"", true, -84384.0},
        {"Lat", "52d24'54\".5", true, 188694.5}, // decimals after the seconds mark
        {"Lat", "52d24'", true, 188640.0},
        {"Lat", "52d", true, 187200.0},
        {"Lat", "52.415", true, 52.415 * 3600},
        {"Long", "-6.96", true, -6.96 * 3600},
        {"Long", "+6.5", true, 6.5 * 3600},
        {"Lat", "52\u00b024'54\"", true, 188694.0},                 // UTF-8 degree sign
        {"Lat", std::string("52\xb0") + "24'54\"", true, 188694.0}, // Latin-1 degree sign
        {"Lat", "52\u00b024\u203254\u2033", true, 188694.0},        // prime and double prime
        {"Lat", "52d24'54\"N", true, 188694.0},
        {"Lat", "52d24'54\" s", true, -188694.0},
        {"lat", "33.5S", true, -33.5 * 3600},
        {"Long", "6.96E", true, 6.96 * 3600},
        {"Long", "6\u00b057'57\"W", true, -25077.0},
        {"Long", "-180", true, -180.0 * 3600},
        {"Long", "180d00'00\"E", true, 180.0 * 3600},
        {"Long", "354.5", false, 0}, // east of 180: refused, not taken as 5.5 W
        {"Long", "200", false, 0},
        {"Long", "180.01W", false, 0},
        {"Lat", "90", true, 324000.0},
        {"Lat", "", false, 0},
        {"Lat", "abc", false, 0},
        {"Lat", "52.4E", false, 0},      // a longitude's letter
        {"Long", "6.9N", false, 0},      // a latitude's letter
        {"Lat", "-52N", false, 0},       // sign and letter
        {"Lat", "52d70'", false, 0},     // minutes past 60
        {"Lat", "52d24'61\"", false, 0}, // seconds past 60
        {"Lat", "90.5", false, 0},       // beyond the pole
        {"Long", "361", false, 0},
        {"Lat", "52d24'54\"x", false, 0}, // something after the seconds
        {"Lat", "52d-4'", false, 0},
        {"Lat", "52d24", false, 0}, // minutes without their mark
        {"Lat", "52,4", false, 0},  // comma decimal
        {"Lat", "1e999", false, 0},
        {"Lat", "nan", false, 0},
        {"Lat", "52d24'54\"d", false, 0},
    };
    for (const auto& c : cases) {
        double value = -1.0;
        EXPECT_EQ(read_location_text(c.name, c.text, value), c.readable) << c.name << " " << c.text;
        if (c.readable)
            EXPECT_NEAR(value, c.arcseconds, 1e-6) << c.text;
        else
            EXPECT_EQ(value, -1.0) << c.text; // untouched
    }
    EXPECT_NE(location_forms_hint().find("52.415"), std::string::npos);
}

// A text that cannot be read never stands for 0 degrees: it stands for the value last read,
// also in the next run, and for the default table's when none was ever readable.
TEST_F(ParamsTest, LocationFallbackIsTheLastReadableValueAcrossARestart) {
    init_param();
    const std::string path = temp.path + "conf.ini";
    use_config_file(path);
    auto start = [&] { // a new run: fresh table, the file loaded
        reset_params();
        init_param();
        use_config_file(path);
        load_param(path, "");
    };
    double value = 0;
    // Never readable: the default table's value.
    write_file(path, "[location]\r\nLong = east of here\r\nLat = 52d\r\n");
    start();
    EXPECT_FALSE(location_angle("Long", value));
    EXPECT_DOUBLE_EQ(value, 25077.0);
    EXPECT_TRUE(location_angle("Lat", value));
    EXPECT_DOUBLE_EQ(value, 187200.0);

    // Run 1 reads 8 degrees east and ends with a save.
    write_file(path, "[location]\r\nLong = 8.5E\r\nLat = 52d24'54\"\r\n");
    start();
    save_param("");
    // The user then writes a text that cannot be read into the file.
    std::string content = read_file(path);
    content.replace(content.find("Long = 8.5E"), 11, "Long = 8,5 E");
    write_file(path, content);
    for (int run = 2; run <= 3; ++run) {
        start();
        EXPECT_FALSE(location_angle("Long", value)) << run;
        EXPECT_DOUBLE_EQ(value, 8.5 * 3600) << run;
        EXPECT_DOUBLE_EQ(location_fallback("LONG"), 8.5 * 3600) << run;
        EXPECT_EQ(Get_param("Long"), "8,5 E"); // the user's text is kept as written
        save_param("");                        // the exit save keeps the memory too
    }
    // Set while running: the store remembers the new readable text at the next save.
    Set_param("Long", "-6.96", "location");
    save_param("");
    Set_param("Long", "junk", "location");
    save_param("");
    start();
    EXPECT_FALSE(location_angle("Long", value));
    EXPECT_DOUBLE_EQ(value, -6.96 * 3600);
}

// Names in the file must match with case: a line that spells "Long" otherwise, alone in
// the file, sets nothing.
TEST_F(ParamsTest, FileLineSpellingLongInAnotherCaseSetsNothing) {
    for (const char* line : {"LONG = 9d00'00\"\r\n", "long=9d00'00\"", "lONg = 9d00'00\"\r\n"}) {
        reset_params();
        init_param();
        load_param_text(line, "");
        EXPECT_EQ(Get_param("Long"), "6d57'57\"") << line;
        EXPECT_EQ(Get_param("LONG"), "6d57'57\"") << line;
    }
}

} // namespace
