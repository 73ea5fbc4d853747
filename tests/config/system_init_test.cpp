// Start-up: the default table, the first configuration file, the data file copies and the
// one-time Stellarium set-up (config.ini rewrite, config.org, telescopes.json).

#include "config_test_support.h"

#include <chrono>
#include <csignal>
#ifndef _WIN32
#include <sys/resource.h>
#endif

using namespace config_test;

namespace {

// What the one-time Stellarium set-up refuses with (EStellariumSetupError), empty when it goes through.
std::string setup_refusal() {
    // Only EStellariumSetupError is turned into text. Any other exception passes through and fails
    // the calling test, so an empty result means that the set-up went through, not that some other
    // error was swallowed.
    try {
        setup_stelarium();
    } catch (const EStellariumSetupError& e) {
        return e.what();
    }
    return "";
}

// Held as a std::string so that the tables below can join literals to it with +.
const std::string TL = TELESCOPE_LINE;

// Each test starts with the Stellarium template and two short catalogues beside the executable,
// but with no Stellarium folder. A test that needs one calls make_stellarium before the set-up
// runs.
class SystemInitTest : public ConfigTest {
  protected:
    std::string stell;  // Stellarium's user folder
    std::string plugin; // its TelescopeControl folder

    void SetUp() override {
        // Has to come first: the paths below are built from the base fixture's home and bin, and
        // the Windows branch writes into its env.
        ConfigTest::SetUp();
#ifdef _WIN32
        (*env)["APPDATA"] = home; // Stellarium's user folder there is in the roaming application data
        stell = home + "\\Stellarium\\";
#else
        stell = home + "/.stellarium/";
#endif
        // stell and plugin both end in a separator, so the tests append file names directly.
        plugin = stell + "modules/TelescopeControl/";
        // This is the real template from the data folder, not a made-up one, so a change to the
        // shipped telescopes.json shows up in the tests that compare the finished list.
        std::filesystem::copy_file(std::string(NEBRULO_DATA_DIR) + "/telescopes.json",
                                   bin + "telescopes.json");
        write_file(bin + "messier.lst", "M1;SNR;05h34m31.9s;+22d00'52.1\";8.40;Tau;Crab Nebula\n");
        write_file(bin + "HCNGC.lst", "NGC0001;G;00h07m15.8s;+27d42'29.0\";13.65;Peg;\n");
    }

    // A null device_models leaves the device list out, which is the state before Stellarium has
    // run with the plug-in on. An existing config.ini is meant to be given as text, since the
    // tests later compare against that same text.
    void make_stellarium(const std::string& config_ini, const std::string* device_models) {
        // Creates stell as well, being a parent of plugin, so config.ini can be written straight
        // after.
        std::filesystem::create_directories(plugin);
        write_file(stell + "config.ini", config_ini);
        if (device_models) write_file(plugin + "device_models.json", *device_models);
    }

    // Dates the file an hour back, so that a later write shows in its time.
    std::filesystem::file_time_type dated_back(const std::string& path) {
        const auto then = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
        std::filesystem::last_write_time(path, then);
        // The time is read back instead of returning "then": a file system may store times more
        // coarsely than the clock counts, and the callers compare for exact equality.
        return std::filesystem::last_write_time(path);
    }

    // The fixture file cannot know the temporary executable folder, so it holds a mark that is
    // replaced here. Only the first occurrence is replaced; a second path below that folder in the
    // defaults would need a loop.
    std::string expected_default_file() {
        std::string text = read_file(std::string(CONFIG_FIXTURE_DIR) + "/default_config.ini");
        const std::string mark = "(executable folder)";
        size_t at = text.find(mark);
        if (at != std::string::npos) text.replace(at, mark.size(), bin);
        return text;
    }
};

// Only the beginning of a device list, with its braces left open. That is enough because the
// version is taken from the text line by line and the file is not parsed as JSON.
const std::string MODELS =
    "{\n    \"version\": \"0.4.1\",\n    \"Celestron NexStar (version 3 or later)\": {\n";

// A part of a fresh Stellarium 0.22 config.ini (LF line ends, keys padded to a column).
const std::string STELLARIUM_INI = "[main]\n"
                                   "version                                = 0.22.2\n"
                                   "\n"
                                   "[plugins_load_at_startup]\n"
                                   "Satellites                             = true\n"
                                   "TelescopeControl                       = false\n"
                                   "TextUserInterface                      = false\n"
                                   "\n"
                                   "[projection]\n"
                                   "flip_horz                              = false\n";

// ---- Default table ---------------------------------------------------------------------

TEST_F(SystemInitTest, DefaultTableHoldsTheEntriesInOrderWithAllowedValuesAndUnits) {
    // Only the table is built here, no file is loaded, so the values checked below are the
    // built-in defaults.
    init_param();
    // Entries are compared by position, so their order counts as well. A parameter added to or
    // moved in the default table has to be added or moved here at the same place.
    const struct {
        const char *name, *pos_val, *units;
    } expected[] = {
        {"Long", "", ""},
        {"Lat", "", ""},
        {"Window_State", "Maximized;Minimized;Normal", ""},
        {"Window_Scale", "Yes;No", ""},
        {"TCP_show", "On;Off", ""},
        {"Bluetooth", "", "name"},
        {"Bluetooth_Enable", "Yes;No", ""},
        {"Box_Type", "Standard;Basic Encoder serial;Basic Encoder TCP", ""},
        {"Box_Device", "", "path"},
        {"Box_Baud", "", "baud"},
        {"Box_Address", "", "host:port"},
        {"Sun_Color", "", "color"},
        {"Message_Color", "", "color"},
        {"Sun_Sound", "", "path"},
        {"Warn_Time", "", "sec"},
        {"Equatorial", "Yes;No", ""},
        {"WD_Timer", "", "mil sec"},
        {"Send_Time", "", "mil sec"},
        {"Cycle_Time", "", "mil sec"},
        {"Sun_Warn", "", "arc sec"},
        {"Init_State", "Free;Stop;Tracking;Pointing", ""},
        {"USB_Vendor_ID", "", ""},
        {"USB_Device_ID", "", ""},
        {"RA_CAL", "", "arc sec"},
        {"DEC_CAL", "", "arc sec"},
        {"RA_resolution", "", "bits"},
        {"Dec_resolution", "", "bits"},
        {"Enc_swap", "Yes;No", ""},
        {"ra_enc_ccw", "Yes;No", ""},
        {"de_enc_ccw", "Yes;No", ""},
        {"Long_last_readable", "", ""},
        {"Lat_last_readable", "", ""},
        {"Setup_allign", "Yes;No", ""},
        {"Setup_done", "Yes;No", ""},
        {"Setup_range", "", "deg"},
        {"TCP_Server", "On;Off", ""},
        {"TCP_Port", "", "#"},
        {"TCP_MaxConn", "", "#"},
        {"TCP_Clients", "", "IP addr"},
        {"TCP_Max_Clients", "", "#"},
        {"TCP_Max_Per_Address", "", "#"},
        {"TCP_Fanout_Threads", "", "#"},
        {"LX200_Port", "", "#"},
        {"Encoder_Port", "", "#"},
        {"GPS", "Yes;No", ""},
        {"GPS_Set_Site", "Yes;No", ""},
        {"GPSD_Port", "", "#"},
        {"Refraction", "Yes;No", ""},
        {"Site_Height", "", "m"},
        {"Temperature", "", "deg C"},
        {"Pressure", "", "hPa"},
        {"LX200_Set_Site", "Yes;No", ""},
        {"LX200_Serial", "", "path"},
        {"Target_Tolerance", "", "deg"},
        {"Align_Model", "", ""},
        {"Night_Vision", "Yes;No", ""},
        {"Web_Port", "", "#"},
        {"Web_Code", "", ""},
        {"Client_Control", "All;Allowed;None", ""},
        {"Align_Model_Previous", "", ""},
    };
    auto table = param_snapshot();
    // An assertion that stops the test, because the loop runs to table.size() and indexes expected
    // with it: a longer table would read past the end of the array.
    ASSERT_EQ(table.size(), std::size(expected));
    for (size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(table[i].Name, expected[i].name) << i;
        EXPECT_EQ(table[i].pos_val, expected[i].pos_val) << expected[i].name;
        EXPECT_EQ(table[i].units, expected[i].units) << expected[i].name;
        EXPECT_EQ(table[i].vtype, str_t);
        EXPECT_TRUE(table[i].modified);
    }
    // The readers' spellings in other case find the entries.
    EXPECT_EQ(Get_iparam("CYCLE_TIME"), 10);
    EXPECT_EQ(Get_iparam("send_time"), 100);
    EXPECT_FALSE(Get_bparam("equatorial"));
    EXPECT_EQ(Get_iparam("USB_Vendor_ID"), 1240);
    EXPECT_EQ(Get_iparam("USB_Device_ID"), 63);
    // In the table's unit, arc seconds: -648000 / 3600 = -180 degrees.
    EXPECT_DOUBLE_EQ(Get_fparam("RA_CAL"), -648000.0);
    EXPECT_EQ(Get_iparam("SUN_COLOR"), 255);
    EXPECT_TRUE(Get_bparam("TCP_Show"));
    EXPECT_TRUE(Get_bparam("setup_allign"));
}

// ---- Start-up -------------------------------------------------------------------------

TEST_F(SystemInitTest, FirstStartWritesTheDefaultFileLineForLine) {
    SKIP_ON_WINDOWS("the folders are written with backslashes there; WindowsLocations checks them");
    init();
    const std::string path = home + "/OrvantaPushTo/OrvantaPushTo.ini";
    EXPECT_EQ(config_file_path(), path);
    EXPECT_EQ(read_file(path), expected_default_file());
    // There was no earlier configuration to keep on a first start, so no .old file may appear
    // beside the new one.
    EXPECT_FALSE(exists(home + "/OrvantaPushTo/OrvantaPushTo.old"));

    // The catalogues are in the documents folder; the editor would show four tabs.
    EXPECT_EQ(read_file(get_docpath() + "messier.lst"), read_file(bin + "messier.lst"));
    EXPECT_EQ(read_file(get_docpath() + "HCNGC.lst"), read_file(bin + "HCNGC.lst"));
    section_list_t visible;
    get_sections(visible, false);
    // Empty names are left out of the count, so the test does not depend on whether get_sections
    // leaves blank places in the list for hidden sections.
    EXPECT_EQ(std::count_if(visible.begin(), visible.end(), [](const std::string& s) { return !s.empty(); }),
              4);

    // No Stellarium: nothing made there.
    EXPECT_FALSE(exists(stell));
}

// The file is deliberately incomplete and holds one unknown key. Loading lays its values over the
// defaults; saving then writes out the table, not the old text, which is why the unknown key
// disappears and the missing Lat turns up.
TEST_F(SystemInitTest, ExistingFileWinsOverDefaultsAndTheNextSaveCompletesIt) {
    std::filesystem::create_directories(home + "/OrvantaPushTo");
    const std::string path = home + "/OrvantaPushTo/OrvantaPushTo.ini";
    write_file(path, "[Window]\r\nWindow_Scale = No\r\nSun_Sound = /old/place/alarm.wav\r\n"
                     "Not_A_Parameter = 1\r\n[location]\r\nLong = -1d00'00\"\r\n");
    init();
    EXPECT_FALSE(Get_bparam("Window_Scale"));
    EXPECT_EQ(Get_param("Sun_Sound"), "/old/place/alarm.wav"); // the file wins over the new default
    EXPECT_EQ(Get_param("Long"), "-1d00'00\"");
    EXPECT_EQ(Get_param("Lat"), "52d24'54\""); // missing: the default stays
    // An index of -1 means that the name is not in the table: loading an unknown key does not
    // create an entry for it.
    EXPECT_EQ(Get_param_index("Not_A_Parameter"), -1);

    save_param("");
    std::string saved = read_file(path);
    EXPECT_EQ(saved.find("Not_A_Parameter"), std::string::npos);
    EXPECT_NE(saved.find("Lat = 52d24'54\"\r\n"), std::string::npos);
    EXPECT_NE(saved.find("Window_Scale = No\r\n"), std::string::npos);
    // The default table has 60 entries; the other six of the 66 lines are not entries. A new
    // parameter therefore changes this number together with the expected table and the
    // default_config.ini fixture.
    EXPECT_EQ(std::count(saved.begin(), saved.end(), '\n'), 66);
}

TEST_F(SystemInitTest, UnusableConfigurationFileEndsTheStartUpWithItsName) {
    const std::string path = temp.path + "config is a folder.ini";
    // A folder in the file's place cannot be read as a file even by root, whom permission bits
    // would not stop.
    std::filesystem::create_directory(path);
    // Complete enough for the set-up to succeed, so if it were reached after the failed load it
    // would leave config.org and a changed config.ini as traces.
    make_stellarium(STELLARIUM_INI, &MODELS);
    set_arguments({"-i" + path});
    // The set-up's own error is caught ahead of EInOutError, so it cannot pass for the
    // configuration error even if one type derives from the other.
    try {
        init();
        FAIL() << "no error";
    } catch (const EStellariumSetupError&) {
        FAIL() << "the wrong error";
    } catch (const EInOutError& e) {
        EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
    }
    // The later steps did not run.
    EXPECT_FALSE(exists(get_docpath() + "messier.lst"));
    // Start-up order matters here: the configuration is loaded first, the data files are copied
    // next and Stellarium is set up after that. An error in the load must leave the user's folders
    // as they were.
    EXPECT_FALSE(exists(stell + "config.org"));
    EXPECT_EQ(read_file(stell + "config.ini"), STELLARIUM_INI);
}

// The shipped file goes into the configuration folder under its own name. Beside mine.ini that
// name is free; with the default name it is the active configuration itself, which must survive.
TEST_F(SystemInitTest, ShippedConfigurationIsCopiedOnlyBesideAFileOfAnotherName) {
    write_file(bin + "OrvantaPushTo.ini", "[location]\r\nLong = shipped\r\n");
    std::filesystem::create_directories(temp.path + "cfg");
    set_arguments({"-i" + temp.path + "cfg/mine.ini"});
    init();
    EXPECT_EQ(read_file(temp.path + "cfg/OrvantaPushTo.ini"), "[location]\r\nLong = shipped\r\n");
    EXPECT_EQ(Get_param("Long"), "6d57'57\""); // the shipped file is not loaded

    // Both resets are needed to play a second start within one process: the parameter table and
    // the start-up's own state would otherwise carry over from the first init().
    reset_params();
    reset_system_init();
    // The load has to write the default file before the shipped one is offered for copying. The
    // other way round, "Long = shipped" would land in the active configuration and be read as the
    // user's setting.
    init(); // default name: the file written by the load is never replaced
    EXPECT_EQ(read_file(config_file_path()), expected_default_file());
}

// copyto is for files the user may have changed: an existing one stays, a missing one is supplied,
// and a source that does not exist creates nothing and raises no error. PcopyFile overwrites.
TEST_F(SystemInitTest, CopyToNeverReplacesAndPcopyFileDoes) {
    const std::string dest = temp.path + "dest/";
    std::filesystem::create_directories(dest);
    write_file(dest + "messier.lst", "mine");
    copyto("messier.lst", dest);
    EXPECT_EQ(read_file(dest + "messier.lst"), "mine");
    copyto("HCNGC.lst", dest);
    EXPECT_EQ(read_file(dest + "HCNGC.lst"), read_file(bin + "HCNGC.lst"));
    copyto("not shipped.lst", dest);
    EXPECT_FALSE(exists(dest + "not shipped.lst"));

    // The flag is not a success report: it goes in as true and comes back false although the copy
    // worked.
    bool ok = true;
    PcopyFile(bin + "messier.lst", dest + "messier.lst", ok);
    EXPECT_EQ(read_file(dest + "messier.lst"), read_file(bin + "messier.lst"));
    EXPECT_FALSE(ok);
    // The target keeps its contents when the source is missing, so a failed copy must not empty
    // the target first.
    PcopyFile(bin + "missing", dest + "messier.lst", ok); // failures are silent
    EXPECT_EQ(read_file(dest + "messier.lst"), read_file(bin + "messier.lst"));
}

// ---- The config.ini rewrite --------------------------------------------------------------

TEST_F(SystemInitTest, ConfigRewriteRules) {
    // Rules to read from the cases: every line comes out with CRLF, and the entry goes directly
    // below the first [telescopes] header, or into a section added at the end. Old entries 1 and
    // 10 to 19 are dropped only while they follow that header without a break: after "100 =
    // hundred" the dropping has ended, so a later "1 = old" stays. The line that ends the dropping
    // must still be examined as a header, or a plug-in section right behind it would be missed. A
    // switched flag keeps its text up to the "=" and gets " true" after it.
    const struct {
        const char* what;
        // The case with arbitrary bytes gives its lengths explicitly, since a plain literal would
        // end at the zero byte. The input is 22 bytes and the output 23: only the last line lacked
        // a CR. Of the two CRs before the first LF one belongs to the line end and the other is
        // content, so both come out.
        std::string in, out;
    } cases[] = {
        {"no telescopes section: appended at the end", "a\r\nb\n",
         "a\r\nb\r\n\r\n[telescopes]\r\n" + TL + "\r\n"},
        {"empty file", "", "\r\n[telescopes]\r\n" + TL + "\r\n"},
        {"entry 1 replaced, entry 2 kept", "[telescopes]\n1 = old\n2 = two\n[x]\n",
         "[telescopes]\r\n" + TL + "\r\n2 = two\r\n[x]\r\n"},
        {"entries 10 to 19 following the header dropped", "[telescopes]\n10 = x\n1=y\n3 = z\n",
         "[telescopes]\r\n" + TL + "\r\n3 = z\r\n"},
        {"last section holding only entry 1", "[a]\n[telescopes]\n1 = old\n",
         "[a]\r\n[telescopes]\r\n" + TL + "\r\n"},
        {"repeated section: the entry stands once", "[telescopes]\n2 = b\n[telescopes]\n",
         "[telescopes]\r\n" + TL + "\r\n2 = b\r\n[telescopes]\r\n"},
        {"flags switched on wherever they stand", "flag_telescopes = false\n[x]\nflag_telescope_name=false\n",
         "flag_telescopes = true\r\n[x]\r\nflag_telescope_name= true\r\n\r\n[telescopes]\r\n" + TL + "\r\n"},
        {"plug-in switched on only after its section",
         "TelescopeControl = false\n[plugins_load_at_startup]\nOculars = true\nTelescopeControl  = false\n"
         "[TelescopeControl]\nx = 1\n",
         "TelescopeControl = false\r\n[plugins_load_at_startup]\r\nOculars = true\r\nTelescopeControl  = "
         "true\r\n"
         "[TelescopeControl]\r\nx = 1\r\n\r\n[telescopes]\r\n" +
             TL + "\r\n"},
        {"no plug-in line added", "[plugins_load_at_startup]\nOculars = true\n",
         "[plugins_load_at_startup]\r\nOculars = true\r\n\r\n[telescopes]\r\n" + TL + "\r\n"},
        {"plug-in section right after the telescope section still counts",
         "[telescopes]\n1 = old\n[plugins_load_at_startup]\nTelescopeControl = false\n",
         "[telescopes]\r\n" + TL + "\r\n[plugins_load_at_startup]\r\nTelescopeControl = true\r\n"},
        // Keys are matched as keys: lines that merely contain a key's name stay as they are.
        {"lines that merely contain a flag's name",
         "my_flag_telescopes = false\nflag_telescopes_old = false\n; flag_telescope_name = false\n",
         "my_flag_telescopes = false\r\nflag_telescopes_old = false\r\n; flag_telescope_name = false\r\n"
         "\r\n[telescopes]\r\n" +
             TL + "\r\n"},
        {"a line that merely contains the section name", "; moved from [telescopes] earlier\n[x]\n",
         "; moved from [telescopes] earlier\r\n[x]\r\n\r\n[telescopes]\r\n" + TL + "\r\n"},
        {"headers with blanks around them count", "  [telescopes]  \n1 = old\n",
         "  [telescopes]  \r\n" + TL + "\r\n"},
        {"entries whose key only begins with 1 are kept",
         "[telescopes]\n100 = hundred\n1_note = n\n1 = old\n",
         "[telescopes]\r\n" + TL + "\r\n100 = hundred\r\n1_note = n\r\n1 = old\r\n"},
        {"the plug-in's switch only by its key and only in its section",
         "[plugins_load_at_startup]\nTelescopeControlHelper = false\n[other]\nTelescopeControl = false\n",
         "[plugins_load_at_startup]\r\nTelescopeControlHelper = false\r\n[other]\r\nTelescopeControl = "
         "false\r\n\r\n[telescopes]\r\n" +
             TL + "\r\n"},
        {"other bytes come out unchanged",
         std::string("k = \x00\xff\xfe\r\x01 x\r\r\n\xe4\xf6 = \xc3\xa4\n", 22),
         std::string("k = \x00\xff\xfe\r\x01 x\r\r\n\xe4\xf6 = \xc3\xa4\r\n", 23) + "\r\n[telescopes]\r\n" +
             TL + "\r\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(stellarium_config_rewrite(c.in), c.out) << c.what;
    // The cases above use TL on both sides of the comparison and would pass with any text in it.
    // This line pins the text itself: the key, 35 blanks, and the entry.
    EXPECT_EQ(TL, "1" + std::string(35, ' ') + "= Velaro:TCP:127.0.0.1:10000:500000");
}

// The version is taken as raw text, quotes included, so that it can be put into the telescope list
// unchanged.
TEST_F(SystemInitTest, VersionTextOfTheDeviceList) {
    // Blanks after the colon are skipped and the text ends at the comma, so a blank before the
    // comma remains: "0.5.0" followed by one blank. The first line mentioning version decides;
    // without a colon there the result is empty, even if a proper line follows. Long texts are cut
    // at 253 characters, here the opening quote and 252 nines.
    const struct {
        std::string models, version;
    } cases[] = {
        {MODELS, "\"0.4.1\""},
        {"{\r\n    \"version\": \"0.4.1\",\r\n", "\"0.4.1\""},
        {"{\n  \"a\": 1,\n  \"version\" :   \"0.5.0\" ,  \n", "\"0.5.0\" "},
        {"{\n  \"devices\": {}\n}\n", ""},
        {"version without colon\n\"version\": \"1\",\n", ""},
        {"", ""},
        {"\"version\": \"" + std::string(400, '9') + "\",", "\"" + std::string(252, '9')},
    };
    // Only the first 40 characters name the failing case, which keeps the 400-digit one short.
    for (const auto& c : cases)
        EXPECT_EQ(models_version_text(c.models), c.version) << c.models.substr(0, 40);
}

TEST_F(SystemInitTest, ShippedTemplateGivesTheTelescopeListStellariumLoads) {
    const std::string expected = "{\n"
                                 "    \"1\": {\n"
                                 "        \"connect_at_startup\": true,\n"
                                 "        \"connection\": \"remote\",\n"
                                 "        \"delay\": 500000,\n"
                                 "        \"equinox\": \"JNow\",\n"
                                 "        \"host_name\": \"127.0.0.1\",\n"
                                 "        \"name\": \"Velaro\",\n"
                                 "        \"tcp_port\": 10000\n"
                                 "    },\n"
                                 "    \"version\": \"0.4.1\"\n"
                                 "}\n";
    EXPECT_EQ(telescopes_from_template(read_file(bin + "telescopes.json"), "\"0.4.1\""), expected);
    // The version is inserted at the end of each line that mentions the word, ahead of the line
    // end. CRLF, LF and a last line without any line end all stay as they were.
    EXPECT_EQ(telescopes_from_template("a\r\n\"version\": \r\nversion\nb", "V"),
              "a\r\n\"version\": V\r\nversionV\nb");
    // Another port: the list names it.
    std::string other = expected;
    // The first "10000" in the text is the port: the delay 500000 does not contain that sequence.
    other.replace(other.find("10000"), 5, "10123");
    EXPECT_EQ(telescopes_from_template(read_file(bin + "telescopes.json"), "\"0.4.1\"", 10123), other);
}

TEST_F(SystemInitTest, TheEntriesNameThePortTheServerListensOn) {
    EXPECT_EQ(telescope_line(10000), TL);
    EXPECT_EQ(telescope_line(4242), "1" + std::string(35, ' ') + "= Velaro:TCP:127.0.0.1:4242:500000");
    // "TCP_Port" as the server reads it; a text that is no port keeps the usual one.
    const struct {
        // Blanks around the number are accepted and 65535 is the highest port. 0, 70000 and "ten"
        // are no usable ports, so both files get 10000.
        const char* port;
        const char* entry_port;
    } cases[] = {{"10123", "10123"}, {" 2001 ", "2001"}, {"65535", "65535"},
                 {"0", "10000"},     {"70000", "10000"}, {"ten", "10000"}};
    // The table must exist before Set_param can change TCP_Port in it.
    init_param();
    for (const auto& c : cases) {
        reset_system_init();
        // Without clearing the folder, the config.org of the previous round would mark the edit as
        // done and config.ini would keep the previous port.
        std::filesystem::remove_all(stell);
        make_stellarium(STELLARIUM_INI, &MODELS);
        Set_param("TCP_Port", c.port, "connect");
        setup_stelarium();
        // The colons on both sides make the whole number match: ":2001:500000" would not be found
        // in an entry for port 12001.
        const std::string want = std::string(":") + c.entry_port + ":500000";
        EXPECT_NE(read_file(stell + "config.ini").find(want), std::string::npos) << c.port;
        // The line end does the same for the list, where tcp_port is the last key of its entry and
        // has no comma after it.
        EXPECT_NE(read_file(plugin + "telescopes.json").find(std::string("\"tcp_port\": ") + c.entry_port + "\n"),
                  std::string::npos)
            << c.port;
    }
}

// ---- setup_stelarium on a Stellarium folder ------------------------------------------------

TEST_F(SystemInitTest, FirstSetupEditsConfigOnceAndWritesTheTelescopeList) {
    make_stellarium(STELLARIUM_INI, &MODELS);
    setup_stelarium();
    // config.org holds the text from before the edit. It is the user's way back, and also the sign
    // for later starts that the edit has been made.
    EXPECT_EQ(read_file(stell + "config.org"), STELLARIUM_INI);
    EXPECT_EQ(read_file(stell + "config.ini"), stellarium_config_rewrite(STELLARIUM_INI));
    // The key keeps its padding; only the value and the line end have changed.
    EXPECT_NE(read_file(stell + "config.ini").find("TelescopeControl                       = true\r\n"),
              std::string::npos);
    const std::string list = read_file(plugin + "telescopes.json");
    EXPECT_EQ(list, telescopes_from_template(read_file(bin + "telescopes.json"), "\"0.4.1\""));
    // The complete listing also shows that no temporary file was left behind.
    EXPECT_EQ(files_in(plugin), (std::vector<std::string>{"device_models.json", "telescopes.json"}));

    // The next start changes nothing, not even a telescope list the user has edited since.
    write_file(stell + "config.ini", read_file(stell + "config.ini") + "user = edit\n");
    const std::string config_before = read_file(stell + "config.ini");
    const auto config_time = dated_back(stell + "config.ini");
    write_file(plugin + "telescopes.json", "{ \"user\": 1 }");
    // Lets the set-up run again as in a new process; otherwise the checks below could pass merely
    // because the second call did nothing.
    reset_system_init();
    setup_stelarium();
    EXPECT_EQ(read_file(stell + "config.ini"), config_before);
    // The text alone would not reveal a rewrite with the same contents; the time, set an hour
    // back, does.
    EXPECT_EQ(std::filesystem::last_write_time(stell + "config.ini"), config_time); // not written again
    EXPECT_EQ(read_file(stell + "config.org"), STELLARIUM_INI);
    EXPECT_EQ(read_file(plugin + "telescopes.json"), "{ \"user\": 1 }");
}

// The edit of config.ini and the telescope list are separate steps. An existing config.org stops
// the first one only, so the list can still be added at a later start. A missing device list is
// normal at first and raises no error.
TEST_F(SystemInitTest, TelescopeListWaitsForTheDeviceListAndComesAtALaterStart) {
    make_stellarium(STELLARIUM_INI, nullptr);
    setup_stelarium();
    EXPECT_EQ(read_file(stell + "config.ini"), stellarium_config_rewrite(STELLARIUM_INI));
    EXPECT_FALSE(exists(plugin + "telescopes.json"));

    write_file(plugin + "device_models.json", MODELS); // Stellarium ran with the plug-in on
    const auto config_time = dated_back(stell + "config.ini");
    reset_system_init();
    setup_stelarium();
    EXPECT_EQ(std::filesystem::last_write_time(stell + "config.ini"), config_time); // edited once only
    EXPECT_TRUE(exists(plugin + "telescopes.json"));
}

// Without the plug-in's version the list would make Stellarium reject it or fail on it:
// nothing is written, and a later start tries again.
// The user hears about it once per start, with the file named.
TEST_F(SystemInitTest, NoTelescopeListWithoutAUsableVersion) {
    // In turn: no version at all, a version that is a bare number instead of a quoted text, and
    // one with a quote inside it, which would break the JSON it is put into.
    for (const std::string models :
         {"{\n  \"devices\": {}\n}\n", "{\n  \"version\": 4.1\n", "\"version\": \"a\"b\","}) {
        std::filesystem::remove_all(stell);
        make_stellarium(STELLARIUM_INI, &models);
        reset_system_init();
        const std::string refusal = setup_refusal();
        EXPECT_NE(refusal.find(plugin + "device_models.json"), std::string::npos)
            << "not reported: " << models << refusal;
        // config.ini is edited before the device list is looked at, so the refusal does not hold
        // back or undo that edit.
        EXPECT_EQ(read_file(stell + "config.ini"), stellarium_config_rewrite(STELLARIUM_INI));
        EXPECT_FALSE(exists(plugin + "telescopes.json")) << models;
    }
    // An unreadable device list gives the empty version text: no list either, and the reason.
    std::filesystem::remove_all(stell);
    make_stellarium(STELLARIUM_INI, nullptr);
    // The name exists but cannot be read as a file. Unlike a device list that is simply absent,
    // this has to be reported.
    std::filesystem::create_directory(plugin + "device_models.json");
    reset_system_init();
    const std::string unreadable = setup_refusal();
    EXPECT_NE(unreadable.find("device_models.json\" cannot be read"), std::string::npos) << unreadable;
    EXPECT_FALSE(exists(plugin + "telescopes.json"));
}

TEST_F(SystemInitTest, MissingPiecesAreSkippedSilentlyAndAMissingTemplateIsReported) {
    // A Stellarium folder without config.ini: nothing is done.
    std::filesystem::create_directories(plugin);
    write_file(plugin + "device_models.json", MODELS);
    setup_stelarium();
    // Neither config.ini nor config.org is created: a config.ini made here would stand in for one
    // that Stellarium has yet to write.
    EXPECT_EQ(files_in(stell), std::vector<std::string>{"modules"});
    // The device list is there, yet no telescope list appears: without config.ini the second step
    // is skipped too.
    EXPECT_FALSE(exists(plugin + "telescopes.json"));

    // No template beside the executable: config.ini is edited, no list is written, and
    // the start-up is told which file is missing.
    write_file(stell + "config.ini", STELLARIUM_INI);
    std::filesystem::remove(bin + "telescopes.json");
    reset_system_init();
    const std::string missing = setup_refusal();
    EXPECT_NE(missing.find(bin + "telescopes.json\" is missing"), std::string::npos)
        << "a missing template is not reported: " << missing;
    EXPECT_EQ(read_file(stell + "config.ini"), stellarium_config_rewrite(STELLARIUM_INI));
    EXPECT_FALSE(exists(plugin + "telescopes.json"));
}

// A start that was killed after config.org was written but before config.ini was rewritten
// left the two alike: the next start does the rewrite; once done it is never done again.
TEST_F(SystemInitTest, EditInterruptedByAKillIsDoneAtTheNextStart) {
    make_stellarium(STELLARIUM_INI, &MODELS);
    // config.org with the same text as config.ini means that the copy was made but the edit was
    // not. Its mere existence must therefore not count as done; the two have to differ.
    write_file(stell + "config.org", STELLARIUM_INI);
    const std::string leftover = stell + "config.ini.tmpQw3rTy";
    write_file(leftover, "half a file");
    // The leftover is given an hour of age. The test makes no statement about a temporary file
    // that has only just been written.
    std::filesystem::last_write_time(leftover,
                                     std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
    setup_stelarium();
    EXPECT_EQ(read_file(stell + "config.ini"), stellarium_config_rewrite(STELLARIUM_INI));
    EXPECT_EQ(read_file(stell + "config.org"), STELLARIUM_INI);
    EXPECT_FALSE(exists(leftover));
    EXPECT_TRUE(exists(plugin + "telescopes.json"));

    // The user (or Stellarium) changes config.ini afterwards: it is left alone for good.
    const std::string changed = read_file(stell + "config.ini") + "extra = 1\r\n";
    write_file(stell + "config.ini", changed);
    const auto config_time = dated_back(stell + "config.ini");
    reset_system_init();
    setup_stelarium();
    EXPECT_EQ(read_file(stell + "config.ini"), changed);
    EXPECT_EQ(std::filesystem::last_write_time(stell + "config.ini"), config_time);
}

// Both failures must leave the folder as it was found. A partial config.org would differ from
// config.ini and look like a finished edit, so no later start would try again.
TEST_F(SystemInitTest, FailedCopyOrRewriteLeavesConfigUntouchedAndIsTriedAgain) {
    make_stellarium(STELLARIUM_INI, &MODELS);
    const struct {
        // The second limit admits the copy, which is as long as the original, but not the rewrite:
        // its 10 lines gain a CR each and "false" becomes "true", which is 9 bytes more than the
        // original even before the telescope section is added.
        unsigned long long limit; // file size limit in bytes, as a full disk would stop the writes
        const char* file; // the file the message names
    } cases[] = {
        {STELLARIUM_INI.size() - 10, "config.org"}, // the copy fails
        {STELLARIUM_INI.size() + 5, "config.ini"},  // the copy fits, the rewrite does not
    };
    for (const auto& c : cases) {
        reset_system_init();
        std::string message;
        // Only the set-up runs under the limit. Its message is carried out of the lambda and
        // checked afterwards, when files can be written normally again.
        const bool limited = test_support::with_file_size_limit(c.limit, [&] { message = setup_refusal(); });
        if (!limited) GTEST_SKIP() << "this system cannot limit the size of a file";

        EXPECT_NE(message.find(stell + c.file), std::string::npos) << message;
        EXPECT_EQ(read_file(stell + "config.ini"), STELLARIUM_INI);
        // In the second case config.org had already been written in full, so its absence shows
        // that a failed rewrite takes the copy away again.
        EXPECT_EQ(files_in(stell), (std::vector<std::string>{"config.ini", "modules"}));
    }
    // With the limit gone the same folder goes through, which proves that the failed attempts left
    // nothing that blocks the edit.
    reset_system_init();
    setup_stelarium();
    EXPECT_EQ(read_file(stell + "config.ini"), stellarium_config_rewrite(STELLARIUM_INI));
}

// Users who keep their settings elsewhere link config.ini to them. Renaming a new file over the
// link would replace it and leave the real file unedited, so the rewrite has to reach the link's
// target.
TEST_F(SystemInitTest, LinkedConfigStaysALink) {
    SKIP_ON_WINDOWS("symbolic links need administrator rights there");
    std::filesystem::create_directories(temp.path + "dotfiles");
    write_file(temp.path + "dotfiles/stellarium.ini", STELLARIUM_INI);
    make_stellarium(STELLARIUM_INI, &MODELS);
    // make_stellarium wrote an ordinary file, and create_symlink fails if the name is taken.
    std::filesystem::remove(stell + "config.ini");
    std::filesystem::create_symlink(temp.path + "dotfiles/stellarium.ini", stell + "config.ini");
    setup_stelarium();
    EXPECT_TRUE(std::filesystem::is_symlink(stell + "config.ini"));
    EXPECT_EQ(read_file(temp.path + "dotfiles/stellarium.ini"), stellarium_config_rewrite(STELLARIUM_INI));
    // The copy must be a file of its own: a second link to the same target would show the
    // rewritten text and the original would be lost.
    EXPECT_FALSE(std::filesystem::is_symlink(stell + "config.org"));
    EXPECT_EQ(read_file(stell + "config.org"), STELLARIUM_INI);
    // Nothing extra may remain in the target's folder either, such as a temporary file from the
    // rewrite.
    EXPECT_EQ(files_in(temp.path + "dotfiles"), std::vector<std::string>{"stellarium.ini"});
}

TEST_F(SystemInitTest, UnreadableConfigIsReportedByName) {
    // A folder named config.ini exists but cannot be read, unlike a missing config.ini, which is
    // passed over silently.
    std::filesystem::create_directories(stell + "config.ini");
    const std::string refusal = setup_refusal();
    ASSERT_NE(refusal.find(stell + "config.ini"), std::string::npos) << "no error or another: " << refusal;
    // No copy may be left behind, since a later start would take it into account when deciding
    // whether the edit is still to be done.
    EXPECT_FALSE(exists(stell + "config.org"));
}

} // namespace
