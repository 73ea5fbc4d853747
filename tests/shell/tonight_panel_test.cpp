// The Tonight panel, offscreen: tonight's galaxies under the filters, a built-in list and
// the walk through it, "Log it", the observed marks of a new session on the same log, and
// the target panel's details line.
#include "shell/observing_session.h"
#include "shell/target_panel.h"
#include "shell/tonight_panel.h"
#include "window_fixture.h"

#include "astro/convert.h"
#include "config/params.h"
#include "config/system_init.h"
#include "engine/control.h"
#include "engine/target.h"
#include "messages/Signals.h"
#include "platform/platform.h"
#include "ui/language.h"
#include "ui/size.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QTableWidget>

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>

namespace fs = std::filesystem;

namespace {

// A missing cell reads as "", so an EXPECT on it fails with a readable text instead of
// dereferencing null.
std::string cell(const QTableWidget* table, int row, int column) {
    const QTableWidgetItem* item = table->item(row, column);
    return item ? item->text().toStdString() : "";
}

struct TonightPanelTest : window_test::WindowFixture {
    test_support::TFixedUtcClock clock{std::chrono::seconds(1798660800)}; // 2026-12-30 20:00 UTC

    // The base is constructed before the clock member, so it may only store this address; the
    // clock is first used in SetUp, when the fixture is complete.
    TonightPanelTest() : WindowFixture(window_test::ProgramFolder::shipped, &clock) {}
    // Valid only from SetUp on, which sets the folder. Sessions opened on this path within one
    // test share one log.
    std::string log_path() const { return (folder / "log" / "observations.sqlite").string(); }
};

TEST_F(TonightPanelTest, GalaxiesTonightAListWalkedAndLoggedAndMarkedInTheNextSession) {
    {
        // The session is declared before the panel that refers to it, so it is destroyed after it.
        // The block ends both before the next session opens the log.
        TObservingSession session(NEBRULO_DATA_DIR, log_path());
        TTonight_panel panel(session);
        panel.N_kind->setCurrentIndex(1); // galaxies
        panel.N_mag->setText("10");
        panel.N_alt->setValue(30);
        // The comparison is exact, so the order of the arguments counts as well as their text.
        EXPECT_EQ(panel.filter_arguments(), (std::vector<std::string>{"alt=30", "kind=galaxy", "mag=10"}));
        panel.show_tonight();
        // An ASSERT, because the loop below would pass without checking anything on an empty
        // table.
        ASSERT_GT(panel.N_table->rowCount(), 3) << panel.N_message->text().toStdString();
        for (int row = 0; row < panel.N_table->rowCount(); ++row) {
            EXPECT_EQ(cell(panel.N_table, row, 1), "galaxy");
            EXPECT_LE(std::stod(cell(panel.N_table, row, 2)), 10.0);
        }
        EXPECT_NE(panel.N_message->text().toStdString().find("Tonight: "), std::string::npos);

        // A wrong magnitude is told, the table stays.
        panel.N_mag->setText("bright");
        // Counted before the refused request, so that the comparison shows the rows were left
        // alone.
        const int rows = panel.N_table->rowCount();
        panel.show_tonight();
        EXPECT_NE(panel.N_message->text().toStdString().find("mag takes"), std::string::npos);
        EXPECT_EQ(panel.N_table->rowCount(), rows);

        // The Caldwell list; Next skips what is below the chosen altitude.
        panel.load_builtin("caldwell");
        // The kind is still galaxy and the magnitude still "bright", yet all 109 entries appear:
        // the filters do not thin out a loaded list.
        ASSERT_EQ(panel.N_table->rowCount(), 109);
        panel.N_alt->setValue(40);
        panel.step(1);
        const target::TTargetView t = target::view();
        ASSERT_TRUE(t.active) << panel.N_message->text().toStdString();
        ASSERT_TRUE(session.current_row());
        const std::size_t current = *session.current_row();
        // Together with the loop below this pins the row exactly: if current is 5, row 5 is at 40
        // degrees or higher and rows 0 to 4 are lower, so no suitable row was passed over.
        EXPECT_GE(session.rows()[current].alt_deg, 40);
        for (std::size_t i = 0; i < current; ++i)
            EXPECT_LT(session.rows()[i].alt_deg, 40) << session.rows()[i].name;

        panel.N_note->setText("averted vision");
        panel.N_seeing->setValue(4);
        panel.log_it();
        EXPECT_NE(panel.N_message->text().toStdString().find("Logged " + t.name), std::string::npos)
            << panel.N_message->text().toStdString();
        EXPECT_TRUE(session.rows()[current].observed);
        // rfind with position 0 matches only at the start, so this asks whether the name begins
        // with the check mark and a space. Table rows and session rows share one index here.
        EXPECT_EQ(cell(panel.N_table, static_cast<int>(current), 0).rfind("\u2713 ", 0), 0u);
    }
    {
        // A .skylist and a CSV list from files, as the panel's "From a file..." loads them.
        TObservingSession session(NEBRULO_DATA_DIR, log_path());
        TTonight_panel panel(session);
        const fs::path skylist = folder / "autumn.skylist", csv = folder / "club.csv";
        // The temporary stream is destroyed at the end of the statement, which flushes and closes
        // the file before load_file reads it.
        std::ofstream(skylist)
            << "SkySafariObservingListVersion=3.0\nSkyObject=BeginObject\n\tCatalogNumber=M 31\n"
               "EndObject=SkyObject\nSkyObject=BeginObject\n\tCatalogNumber=Nowhere 1\n"
               "EndObject=SkyObject\n";
        panel.load_file(skylist.string());
        // Of the two objects only M 31 is found; "Nowhere 1" gives no row and is counted in the
        // message.
        ASSERT_EQ(panel.N_table->rowCount(), 1);
        EXPECT_EQ(cell(panel.N_table, 0, 0), "M31");
        EXPECT_NE(panel.N_message->text().toStdString().find("1 lines not read"), std::string::npos)
            << panel.N_message->text().toStdString();
        std::ofstream(csv) << "Object,RA,Dec\nM13,,\nM57,,\nSomewhere,20h00m00s,+40:00:00\n";
        panel.load_file(csv.string());
        // A file replaces the list, otherwise there would be 4 rows. An entry may come with a name
        // alone or with its own coordinates.
        EXPECT_EQ(panel.N_table->rowCount(), 3);
        std::ofstream(folder / "empty.csv") << "";
        panel.load_file((folder / "empty.csv").string());
        EXPECT_NE(panel.N_message->text().toStdString().find("empty"), std::string::npos);
        EXPECT_EQ(panel.N_table->rowCount(), 3); // the list before stays
    }
    // A new session on the same log: the mark is there.
    TObservingSession again(NEBRULO_DATA_DIR, log_path());
    TTonight_panel panel(again);
    panel.load_builtin("caldwell");
    int marked = 0;
    for (const TSessionRow& row : again.rows())
        marked += row.observed;
    EXPECT_EQ(marked, 1);
    TObservationLog log(log_path());
    std::string error;
    ASSERT_TRUE(log.open(error)) << error;
    // One entry in total: loading lists in the later sessions wrote nothing to the log.
    ASSERT_EQ(log.all().size(), 1u);
    EXPECT_EQ(log.all()[0].notes, "averted vision");
    EXPECT_EQ(log.all()[0].seeing, 4);
}

TEST_F(TonightPanelTest, TheTargetPanelShowsSizeConstellationAndTimes) {
    TObservingSession session(NEBRULO_DATA_DIR, log_path());
    TTarget_panel panel;
    // ASSERT_TRUE needs a function returning void; on failure it leaves only this lambda, with
    // both texts unchanged. The session is captured by reference and must outlive the panel.
    panel.details = [&session](const std::string& name, std::string& kind, std::string& altaz) {
        const auto d = session.target_details(name);
        ASSERT_TRUE(d);
        kind += ", " + sky::size_text(d->size) + ", " + d->constellation;
        altaz += d->tonight.visibility == sky::Visibility::never_sets ? " never sets" : " rises and sets";
    };
    ASSERT_TRUE(panel.choose("M31").ok);
    // The sidereal time is computed from the same instant and longitude as are passed beside it,
    // so the target's position is consistent and repeatable.
    target::update(TPointingSnapshot{}, clock.utc, control::location_lat(), control::location_long(),
                   Get_LMST_at(control::location_long(), clock.utc));
    panel.refresh();
    EXPECT_NE(panel.T_kind->text().toStdString().find("177.8' x 69.7', And"), std::string::npos)
        << panel.T_kind->text().toStdString();
    // M31 lies near declination +41.3, and 90 - 41.3 = 48.7, so it stays above the horizon only
    // from about latitude 49 northward. The expected text therefore depends on the observing
    // location.
    EXPECT_NE(panel.T_altaz->text().toStdString().find("never sets"), std::string::npos)
        << panel.T_altaz->text().toStdString();
}

} // namespace
