// The observing session from the console with the simulator's mount as the telescope:
// galaxies for tonight, a .skylist and a CSV list loaded, the next object of a list
// pushed to and logged with a note, and found observed after a restart.

#include "console_fixture.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace console_test;

std::string text_field(const std::string& json, const std::string& name) {
    const std::regex pattern("\"" + name + "\":\"([^\"]*)\"");
    std::smatch m;
    return std::regex_search(json, m, pattern) ? std::string(m[1]) : std::string();
}

// The objects of a list event's items, each as its JSON text.
std::vector<std::string> items_of(const std::string& event) {
    std::vector<std::string> items;
    const std::size_t start = event.find("\"items\":[");
    if (start == std::string::npos) return items;
    std::size_t at = start + 9;
    while (at < event.size() && event[at] == '{') {
        int depth = 0;
        std::size_t end = at;
        bool quoted = false;
        for (; end < event.size(); ++end) {
            const char c = event[end];
            if (quoted) {
                if (c == '\\')
                    ++end;
                else if (c == '"')
                    quoted = false;
            } else if (c == '"') {
                quoted = true;
            } else if (c == '{') {
                ++depth;
            } else if (c == '}' && --depth == 0) {
                break;
            }
        }
        items.push_back(event.substr(at, end + 1 - at));
        at = end + 2; // past "},"
    }
    return items;
}

struct ObservingSessionTest : ConsoleFixture {
    ObservingSessionTest() : ConsoleFixture("observing") {}
    void SetUp() override {
        ConsoleFixture::SetUp();
        if (IsSkipped()) return;
        write_config();
        start_program();
    }
    // The answer of a command: its event (of `head`) or its error, whichever comes.
    std::string answer(const std::string& text) {
        const std::string before = answer_of(text);
        // The last event line that is not a position or target tick.
        std::size_t end = before.size();
        while (end > 0) {
            const std::size_t start = before.rfind('\n', end - 2);
            const std::string line = before.substr(start == std::string::npos ? 0 : start + 1,
                                                   end - (start == std::string::npos ? 0 : start + 1));
            if (line.find("{\"event\":\"position\"") == std::string::npos &&
                line.find("{\"event\":\"target\"") == std::string::npos && !line.empty() && line != "\n")
                return line.back() == '\n' ? line.substr(0, line.size() - 1) : line;
            if (start == std::string::npos) break;
            end = start + 1;
        }
        return "";
    }
    fs::path write_file(const std::string& name, const std::string& text) {
        const fs::path path = home / name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
};

TEST_F(ObservingSessionTest, GalaxiesTonightListsNextObjectLoggedAndObservedAfterARestart) {
    // Galaxies brighter than magnitude 10 above 30 degrees tonight.
    const std::string tonight = answer("tonight kind=galaxy mag=10 alt=30");
    ASSERT_EQ(tonight.rfind("{\"event\":\"list\",\"source\":\"tonight\"", 0), 0u) << tonight;
    const auto galaxies = items_of(tonight);
    ASSERT_FALSE(galaxies.empty()) << tonight;
    for (const std::string& g : galaxies) {
        EXPECT_EQ(text_field(g, "kind"), "galaxy") << g;
        EXPECT_LE(field(g, "mag"), 10) << g;
        EXPECT_GE(field(g, "best_alt"), 30) << g;
    }

    // A .skylist and a CSV list; what cannot be read is listed.
    const fs::path skylist =
        write_file("winter.skylist", "SkySafariObservingListVersion=3.0\n"
                                     "SkyObject=BeginObject\n\tObjectID=4,0,31\n\tCommonName=Andromeda "
                                     "Galaxy\n\tCatalogNumber=M 31\nEndObject=SkyObject\n"
                                     "SkyObject=BeginObject\n\tCatalogNumber=Nowhere 9\nEndObject=SkyObject\n"
                                     "SkyObject=BeginObject\n\tCatalogNumber=M 42\nEndObject=SkyObject\n");
    const std::string sky = answer("list load " + skylist.string());
    EXPECT_NE(sky.find("\"format\":\"skylist\""), std::string::npos) << sky;
    EXPECT_EQ(field(sky, "count"), 2) << sky;
    EXPECT_NE(sky.find("{\"line\":7,\"text\":\"Nowhere 9\",\"why\":\"unknown name\"}"), std::string::npos)
        << sky;

    // Objects around the whole sky: some of them are up whenever the test runs.
    std::string csv = "Name;RA;Dec\n";
    for (const char* name :
         {"Polaris", "Vega", "Capella", "Arcturus", "Sirius", "Canopus", "Deneb", "Rigel", "Altair",
          "Antares", "Fomalhaut", "Achernar", "Spica", "Regulus", "Aldebaran", "Acrux"})
        csv += std::string(name) + ";;\n";
    csv += "Somewhere;20h00m00s;+40:00:00\nNo Such Star;;\n";
    const fs::path csv_file = write_file("club.csv", csv);
    const std::string club = answer("list load " + csv_file.string());
    EXPECT_NE(club.find("\"format\":\"csv\""), std::string::npos) << club;
    EXPECT_EQ(field(club, "count"), 17) << club;
    EXPECT_NE(club.find("\"why\":\"unknown name\""), std::string::npos) << club;

    // The next object above 10 degrees becomes the target; push the tube onto it.
    const std::string next = answer("list next alt=10");
    ASSERT_EQ(next.rfind("{\"event\":\"list\"", 0), 0u) << next;
    const std::string name = text_field(next, "current_name");
    ASSERT_FALSE(name.empty()) << next;
    const std::string target = next_event("{\"event\":\"target\",\"name\":\"" + name + "\"");
    ASSERT_FALSE(target.empty()) << program->output();
    EXPECT_GE(field(target, "alt"), 10) << target;
    EXPECT_FALSE(text_field(target, "con").empty()) << target;
    child_process::LoopbackClient simulator(control_port);
    ASSERT_EQ(simulator.ask("point " + std::to_string(field(target, "az")) + " " +
                            std::to_string(field(target, "alt"))),
              "ok");
    bool there = false;
    for (int i = 0; i < 200 && !there; ++i) {
        const std::string t = next_event("{\"event\":\"target\"");
        there = field(t, "distance") < 0.25;
    }
    EXPECT_TRUE(there) << "the pushes did not reach " << name;

    // Logged with a note.
    const std::string logged = answer("log seeing=3 transparency=4 steady, a fine sight");
    ASSERT_EQ(logged.rfind("{\"event\":\"logged\"", 0), 0u) << logged;
    EXPECT_EQ(text_field(logged, "object"), name) << logged;
    EXPECT_EQ(text_field(logged, "notes"), "steady, a fine sight") << logged;
    EXPECT_EQ(field(logged, "seeing"), 3) << logged;
    EXPECT_LT(std::fabs(field(logged, "alt") - field(target, "alt")), 0.5) << logged;
    EXPECT_NE(answer("log seeing=7").find("1 (poor) to 5"), std::string::npos);

    // After a restart the object is marked observed in the list, in its details, and
    // left out of what is not yet observed.
    program->write_input("quit\n");
    ASSERT_TRUE(program->wait_for("{\"event\":\"stopped\"", std::chrono::seconds(30))) << program->output();
    program->finish();
    start_program();
    const std::string again = answer("list load " + csv_file.string());
    bool marked = false;
    for (const std::string& item : items_of(again))
        if (text_field(item, "name") == name) marked = item.find("\"observed\":true") != std::string::npos;
    EXPECT_TRUE(marked) << again;
    const std::string details = answer("details " + name);
    EXPECT_NE(details.find("\"observed\":true"), std::string::npos) << details;
    const std::string unseen = answer("tonight observed=no alt=-10 limit=1000 catalogue=stars mag=1.5");
    for (const std::string& item : items_of(unseen))
        EXPECT_NE(text_field(item, "name"), name) << item;
    const fs::path exported = home / "log.csv";
    const std::string export_event = answer("log export " + exported.string());
    EXPECT_EQ(field(export_event, "count"), 1) << export_event;
    std::ifstream in(exported);
    std::string header, row;
    std::getline(in, header);
    std::getline(in, row);
    EXPECT_NE(row.find(name), std::string::npos) << row;
    EXPECT_NE(row.find("\"steady, a fine sight\""), std::string::npos) << row;
}

TEST_F(ObservingSessionTest, BadArgumentsAndFilesAreRefusedInWords) {
    struct Case {
        std::string command, says;
    } cases[] = {
        {"details", "takes the name"},
        {"details No Such Object", "No object"},
        {"tonight mag=bright", "mag takes"},
        {"tonight alt", "KEY=VALUE"},
        {"tonight colour=red", "unknown key"},
        {"nearby kind=spaceship", "kind takes"},
        {"list", "list takes"},
        {"list next", "No list is loaded"},
        {"list builtin andromeda", "no built-in list"},
        {"list load", "takes the path"},
        {"list load " + (home / "missing.csv").string(), "cannot be read"},
        {"list load " + write_file("empty.txt", "\n\n# only a comment\n").string(), "empty"},
        {"list load " + write_file("binary.csv", std::string("\x7f"
                                                             "ELF\0\0\0\x01\x02\x03",
                                                             10))
                            .string(),
         "binary"},
        {"log export", "takes the path"},
        {"list load " + home.string(), "is a folder"},
    };
    for (const Case& c : cases) {
        const std::string a = answer(c.command);
        EXPECT_EQ(a.rfind("{\"event\":\"error\"", 0), 0u) << c.command << ": " << a;
        EXPECT_NE(a.find(c.says), std::string::npos) << c.command << ": " << a;
    }
    // A long list of unknown names: the first thousand are listed, and how many there are.
    std::string unknown;
    for (int i = 0; i < 1500; ++i)
        unknown += "Not An Object " + std::to_string(i) + "\n";
    const std::string told = answer("list load " + write_file("unknown.txt", unknown).string());
    EXPECT_EQ(field(told, "problem_count"), 1500) << told.substr(0, 300);
    EXPECT_NE(told.find("{\"line\":1000,\"text\":\"Not An Object 999\""), std::string::npos);
    EXPECT_EQ(told.find("{\"line\":1001,"), std::string::npos);
    const std::string big = write_file("big.txt", std::string(11 * 1024 * 1024, 'x')).string();
    EXPECT_NE(answer("list load " + big).find("10 MB"), std::string::npos);
    EXPECT_NE(answer("log nothing to log").find("choose a target"), std::string::npos);
    // The built-in lists, whole.
    EXPECT_EQ(field(answer("list builtin caldwell"), "count"), 109);
    EXPECT_EQ(field(answer("list builtin herschel400"), "count"), 400);
    EXPECT_EQ(field(answer("list builtin Messier"), "count"), 110);
    // The program goes on.
    EXPECT_NE(answer("details M13").find("\"con\":\"Her\""), std::string::npos);
}

TEST_F(ObservingSessionTest, AListEntryGivenByCoordinatesIsLoggedUnderItsNameAndMarkedObserved) {
    // Near the celestial pole: high above the default site at any hour.
    const fs::path csv = write_file("pole.csv", "Name,RA,Dec\nNear the pole,02h00m00s,+89:00:00\n");
    EXPECT_EQ(field(answer("list load " + csv.string()), "count"), 1);
    const std::string next = answer("list next");
    ASSERT_EQ(text_field(next, "current_name"), "Near the pole") << next;
    const std::string logged = answer("log faint fuzz");
    ASSERT_EQ(logged.rfind("{\"event\":\"logged\"", 0), 0u) << logged;
    EXPECT_EQ(text_field(logged, "object"), "Near the pole") << logged;
    const auto items = items_of(answer("list show"));
    ASSERT_EQ(items.size(), 1u);
    EXPECT_NE(items[0].find("\"observed\":true"), std::string::npos) << items[0];
    // Another target chosen after it is logged under its own name.
    ASSERT_FALSE(command("target M13", "{\"event\":\"target\",\"name\":\"M13\"").empty());
    EXPECT_EQ(text_field(answer("log"), "object"), "M13");
}

TEST_F(ObservingSessionTest, ADamagedLogIsToldAndLeftAloneAndTheProgramGoesOn) {
    // The log is opened at the first observing command: damage it before that.
    const fs::path log = home / ".local" / "share" / "nebrulo" / "observations.sqlite";
    fs::create_directories(log.parent_path());
    const std::string damaged = "SQLite format 3" + std::string(4000, '\x7f');
    std::ofstream(log, std::ios::binary) << damaged;
    ASSERT_EQ(command("target M13", "{\"event\":\"target\",\"name\":\"M13\"").empty(), false)
        << program->output();
    const std::string logged = answer("log seen at last");
    EXPECT_EQ(logged.rfind("{\"event\":\"error\",\"command\":\"log\"", 0), 0u) << logged;
    EXPECT_NE(logged.find("damaged"), std::string::npos) << logged;
    EXPECT_NE(logged.find("left as it is"), std::string::npos) << logged;
    std::ifstream in(log, std::ios::binary);
    const std::string after((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(after, damaged);
    // Asked again (and for the export), it still says why.
    EXPECT_NE(answer("log once more").find("damaged"), std::string::npos);
    EXPECT_NE(answer("log export " + (home / "log.csv").string()).find("damaged"), std::string::npos);
    // Everything else goes on.
    EXPECT_NE(answer("details M13").find("\"con\":\"Her\""), std::string::npos);
    EXPECT_EQ(answer("tonight kind=galaxy").rfind("{\"event\":\"list\"", 0), 0u);
}

TEST_F(ObservingSessionTest, PlanetsHaveTheirMagnitudesAndDetailsGiveTheObservedAltitude) {
    // The Moon and the planets that stand above -10 degrees in the dark hours, brightest
    // first, each with its magnitude for the date.
    const std::string bodies = answer("tonight catalogue=planets alt=-10 order=mag");
    ASSERT_EQ(bodies.rfind("{\"event\":\"list\",\"source\":\"tonight\"", 0), 0u) << bodies;
    std::vector<std::string> bright;
    double previous = -100;
    for (const std::string& item : items_of(bodies)) {
        const double mag = field(item, "mag");
        ASSERT_TRUE(std::isfinite(mag)) << item;
        EXPECT_GE(mag, previous) << item;
        previous = mag;
        if (text_field(item, "kind") == "planet" && mag <= 2) bright.push_back(text_field(item, "name"));
    }
    // The magnitude filter keeps exactly the bright planets among them.
    std::vector<std::string> filtered;
    for (const std::string& item : items_of(answer("tonight kind=planet mag=2 alt=-10 order=mag")))
        filtered.push_back(text_field(item, "name"));
    EXPECT_EQ(filtered, bright) << bodies;
    // Jupiter is never fainter than -1.6 nor brighter than -2.95; the Moon lies between its
    // full and its thinnest crescent.
    const std::string jupiter = answer("details Jupiter");
    EXPECT_GE(field(jupiter, "mag"), -2.95) << jupiter;
    EXPECT_LE(field(jupiter, "mag"), -1.6) << jupiter;
    const std::string moon = answer("details Moon");
    EXPECT_GE(field(moon, "mag"), -13.0) << moon;
    EXPECT_LE(field(moon, "mag"), -2.5) << moon;

    // A star low over the horizon: the details and the target give the same observed
    // altitude (the refraction there is several arcminutes).
    child_process::LoopbackClient simulator(control_port);
    ASSERT_EQ(simulator.ask("point 200 6"), "ok");
    bool moved = false;
    for (int i = 0; i < 200 && !moved; ++i)
        moved = std::fabs(position_now().second - 6) < 0.5;
    ASSERT_TRUE(moved) << program->output();
    const auto near = items_of(answer("nearby catalogue=stars alt=0 limit=1"));
    ASSERT_EQ(near.size(), 1u);
    const std::string star = text_field(near[0], "name");
    ASSERT_FALSE(command("target " + star, "{\"event\":\"target\",\"name\":\"" + star + "\"").empty());
    const std::string details = answer("details " + star);
    const std::string target = next_event("{\"event\":\"target\",\"name\":\"" + star + "\"");
    ASSERT_FALSE(target.empty()) << program->output();
    const double alt = field(details, "alt");
    ASSERT_GT(alt, 0.5) << details;
    ASSERT_LT(alt, 15) << details;
    EXPECT_NEAR(alt, field(target, "alt"), 0.01) << details << "\n" << target;
    EXPECT_NEAR(field(details, "az"), field(target, "az"), 0.02) << details << "\n" << target;
}

} // namespace
