// The observation log: observations kept and read back, exported as CSV, and a log that
// is damaged, read-only, on a full disk or whose writer is killed mid-write: each told
// in words, and nothing that was in the log lost.
#include "shell/observation_log.h"
#include "support/qt_application.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;

// The application goes in the test environment's tear-down, before the static objects
// of Qt's SQL module that its destruction still uses.
[[maybe_unused]] const bool qt = test_support::use_qt_application<QCoreApplication>();

// Copies the whole file through its stream buffer, in binary so that no byte is translated and two
// reads can be compared exactly. A file that cannot be opened gives an empty string, not an error.
std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

struct ObservationLogTest : ::testing::Test {
    fs::path folder;
    fs::path file;
    void SetUp() override {
        // mkdtemp writes the folder's real name over the X's, so this has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/nebrulo-log-XXXXXX";
        folder = ::mkdtemp(pattern);
        file = folder / "data" / "observations.sqlite";
    }
    void TearDown() override {
        // With an error code passed in, the filesystem calls below report failure through it and
        // do not throw out of the tear-down.
        std::error_code ignored;
        if (!folder.empty()) {
            // An immutable file cannot be deleted even by root, so the flag has to go before
            // remove_all.
            if (immutable) std::system(("chattr -i '" + file.string() + "' 2>/dev/null").c_str());
            // Deleting a file needs write permission on the folder that holds it, which the
            // read-only test takes away.
            fs::permissions(folder / "data", fs::perms::owner_all, ignored);
            fs::remove_all(folder, ignored);
        }
    }
    // Site, azimuth, altitude and transparency are left unset on purpose: the export test expects
    // empty fields for them.
    TObservation observation(const std::string& object, const std::string& notes = "") {
        TObservation o;
        o.object = object;
        o.utc = "2026-12-30T21:04:05Z";
        o.latitude_deg = 52.4;
        o.longitude_deg = 6.97;
        o.ra_deg = 10.68;
        o.dec_deg = 41.27;
        o.notes = notes;
        o.seeing = 4;
        return o;
    }
    // Fills a log with three observations and closes it.
    void three_observations() {
        TObservationLog log(file.string());
        std::string error;
        ASSERT_TRUE(log.open(error)) << error;
        for (const char* name : {"M31", "M13", "Vega"}) {
            TObservation o = observation(name, "seen");
            ASSERT_TRUE(log.add(o, error)) << error;
        }
    }
    // Set only by the read-only test, once chattr has worked; TearDown then knows it has a flag to
    // clear.
    bool immutable = false;
};

TEST_F(ObservationLogTest, ObservationsAreKeptAcrossOpeningsAndExported) {
    {
        // This log is destroyed at the end of the block, so what the second one returns must come
        // from the file.
        TObservationLog log(file.string());
        std::string error;
        ASSERT_TRUE(log.open(error)) << error; // the folder is created
        TObservation o = observation("M31", "spiral arms, \"dust lane\", faint");
        ASSERT_TRUE(log.add(o, error)) << error;
        EXPECT_EQ(o.id, 1);
        TObservation bare;
        bare.object = "RA 20h00m00.0s Dec +40d00'00.0\" (J2000)";
        bare.utc = "2026-12-30T22:00:00Z";
        ASSERT_TRUE(log.add(bare, error)) << error;
        EXPECT_EQ(bare.id, 2);
    }
    TObservationLog log(file.string());
    std::string error;
    ASSERT_TRUE(log.open(error)) << error;
    const auto all = log.all();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].object, "M31");
    EXPECT_EQ(all[0].notes, "spiral arms, \"dust lane\", faint");
    EXPECT_EQ(all[0].seeing, 4);
    EXPECT_EQ(all[0].transparency, 0);
    EXPECT_DOUBLE_EQ(all[0].dec_deg, 41.27);
    // Coordinates that were never set come back as NaN, not as 0, which would be a real position.
    EXPECT_TRUE(std::isnan(all[1].ra_deg));
    EXPECT_EQ(log.observed_names().count("M31"), 1u);

    const fs::path csv = folder / "export.csv";
    ASSERT_TRUE(log.export_csv(csv.string(), error)) << error;
    const std::string text = read_bytes(csv);
    EXPECT_EQ(text.substr(0, text.find('\n')),
              "id,object,utc,site,latitude,longitude,ra,dec,az,alt,seeing,transparency,notes");
    // The notes hold commas and quotes, so the field is quoted and each inner quote doubled.
    // Angles have five decimals, 52.4 becoming 52.40000, and a transparency of 0 is written as an
    // empty field.
    EXPECT_NE(
        text.find(
            "1,M31,2026-12-30T21:04:05Z,,52.40000,6.97000,10.68000,41.27000,,,4,,\"spiral arms, \"\"dust "
            "lane\"\", faint\""),
        std::string::npos)
        << text;
    // Unlike open, the export does not create missing folders.
    EXPECT_FALSE(log.export_csv((folder / "no" / "such" / "folder" / "x.csv").string(), error));
    EXPECT_NE(error.find("cannot be exported"), std::string::npos) << error;
}

TEST_F(ObservationLogTest, ADamagedLogIsToldAndLeftAsItIs) {
    three_observations();
    for (const bool garbage : {false, true}) {
        // Kept so that the log can be put back at the end of the round; the second kind of damage
        // then also starts from a good file.
        const std::string whole = read_bytes(file);
        {
            std::ofstream out(file, std::ios::binary | std::ios::trunc);
            if (garbage)
                out << std::string(8192, 'x');
            else
                out << whole.substr(0, whole.size() / 2 + 100); // cut short, header intact
        }
        const std::string damaged = read_bytes(file);
        TObservationLog log(file.string());
        std::string error;
        EXPECT_FALSE(log.open(error));
        EXPECT_NE(error.find("damaged"), std::string::npos) << error;
        EXPECT_FALSE(log.writable());
        TObservation o = observation("M42");
        EXPECT_FALSE(log.add(o, error));
        EXPECT_NE(error.find("not logged"), std::string::npos) << error;
        // Compared after both the open and the add, so neither may repair, replace or extend a
        // damaged file.
        EXPECT_EQ(read_bytes(file), damaged); // not a byte changed
        std::ofstream(file, std::ios::binary | std::ios::trunc) << whole;
    }
}

TEST_F(ObservationLogTest, AFullDiskIsToldAndTheLogKeepsWhatItHeld) {
    three_observations();
    TObservationLog log(file.string());
    std::string error;
    ASSERT_TRUE(log.open(error)) << error;
    log.limit_pages_for_test(1); // no room for one page more
    bool failed = false;
    // The first adds may still fit into space left in existing pages, so long notes are added
    // until one is refused. The loop stops there, which keeps that refusal's message in error.
    for (int i = 0; i < 200 && !failed; ++i) {
        TObservation o = observation("NGC " + std::to_string(i), std::string(2000, 'n'));
        failed = !log.add(o, error);
    }
    ASSERT_TRUE(failed);
    EXPECT_NE(error.find("the disk is full"), std::string::npos) << error;
    EXPECT_NE(error.find("not logged"), std::string::npos) << error;
    TObservationLog again(file.string());
    ASSERT_TRUE(again.open(error)) << error; // quick_check passes
    const auto all = again.all();
    // At least three, not exactly: some of the long observations may have gone in before the
    // refusal.
    ASSERT_GE(all.size(), 3u);
    EXPECT_EQ(all[0].object, "M31");
    EXPECT_EQ(all[2].object, "Vega");
}

TEST_F(ObservationLogTest, AReadOnlyLogIsReadForTheMarksButNotWritten) {
    three_observations();
    if (::geteuid() == 0) {
        // Root writes through permission bits: an immutable file is read-only even for root.
        immutable = std::system(("chattr +i '" + file.string() + "' 2>/dev/null").c_str()) == 0;
        if (!immutable) GTEST_SKIP() << "running as root without chattr: a file cannot be made read-only";
    } else {
        fs::permissions(file, fs::perms::owner_read);
        // SQLite creates its journal beside the database, so the folder loses write permission
        // too; execute permission stays, as reaching the file needs it.
        fs::permissions(folder / "data", fs::perms::owner_read | fs::perms::owner_exec);
    }
    const std::string before = read_bytes(file);
    TObservationLog log(file.string());
    std::string error;
    // False here means only that the log cannot be written; readable() tells this case from a log
    // that is of no use at all.
    EXPECT_FALSE(log.open(error));
    EXPECT_NE(error.find("read-only"), std::string::npos) << error;
    EXPECT_TRUE(log.readable());
    EXPECT_FALSE(log.writable());
    EXPECT_EQ(log.observed_names().size(), 3u);
    TObservation o = observation("M42");
    EXPECT_FALSE(log.add(o, error));
    EXPECT_NE(error.find("not logged"), std::string::npos) << error;
    EXPECT_EQ(read_bytes(file), before);
}

TEST_F(ObservationLogTest, AWriterKilledInTheMiddleOfWritesLeavesEveryAcknowledgedObservation) {
    three_observations();
    std::mt19937 random(7);
    std::int64_t acknowledged_total = 3;
    for (int round = 0; round < 6; ++round) {
        int pipe_ends[2];
        ASSERT_EQ(::pipe(pipe_ends), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(pipe_ends[0]);
            // Opened after the fork, because an SQLite connection must not be carried from one
            // process into another.
            TObservationLog log(file.string());
            std::string error;
            // _exit skips the exit handlers and static destructors inherited from the test
            // process. The codes 2, 3 and 4 tell a failed open, add and pipe write apart.
            if (!log.open(error)) ::_exit(2);
            for (int i = 0;; ++i) {
                TObservation o =
                    observation("M" + std::to_string(1 + i % 110), std::string(500 + i % 3000, 'a'));
                if (!log.add(o, error)) ::_exit(3);
                // An id is sent only after add has returned true, so every id in the pipe stands
                // for an acknowledged observation. The ids stay in the pipe after the writer's
                // death.
                const std::string id = std::to_string(o.id) + "\n";
                if (::write(pipe_ends[1], id.data(), id.size()) < 0) ::_exit(4);
            }
        }
        ::close(pipe_ends[1]);
        // Let it write a while (some tens of observations), then kill it without warning.
        std::this_thread::sleep_for(std::chrono::milliseconds(30 + random() % 150));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        // An exit through one of the codes above fails here; code 3, for example, shows as status
        // 768 on Linux.
        EXPECT_TRUE(WIFSIGNALED(status)) << "the writer ended by itself, status " << status;
        std::string ids;
        char buffer[4096];
        ssize_t n;
        // The read reaches its end only because both write ends are closed, the parent's by the
        // call above and the child's by its death.
        while ((n = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0)
            ids.append(buffer, static_cast<std::size_t>(n));
        ::close(pipe_ends[0]);
        std::int64_t last = 0;
        std::istringstream lines(ids);
        for (std::string line; std::getline(lines, line);)
            last = std::stoll(line);
        // With no id received, the writer died before its first acknowledgement and the total of
        // the earlier rounds stands.
        if (last) acknowledged_total = last;

        TObservationLog log(file.string());
        std::string error;
        ASSERT_TRUE(log.open(error)) << "round " << round << ": " << error; // not damaged
        const auto all = log.all();
        // Every acknowledged write is there; at most the one under way beyond it.
        ASSERT_GE(static_cast<std::int64_t>(all.size()), acknowledged_total) << "round " << round;
        // The kill can fall after an add is stored but before its id is sent: with 40
        // acknowledged, 40 or 41 are right.
        EXPECT_LE(static_cast<std::int64_t>(all.size()), acknowledged_total + 1) << "round " << round;
        EXPECT_EQ(all[0].object, "M31");
        // Ids run from 1 without gaps, which is what lets the last id received be compared with a
        // number of rows.
        for (std::size_t i = 0; i < all.size(); ++i)
            ASSERT_EQ(all[i].id, static_cast<std::int64_t>(i) + 1);
        // Takes in a stored but unacknowledged row. Otherwise, with 40 acknowledged and 41 found,
        // a next round that stores one more without sending its id would find 42 against a limit
        // of 41.
        acknowledged_total = static_cast<std::int64_t>(all.size());
    }
    EXPECT_GT(acknowledged_total, 3 + 6) << "the writers were killed before they wrote anything";
}

} // namespace
