// The parameter editor, offscreen, over the real parameter store and default table
// with a configuration file in a scratch folder: tabs and rows, commit with Exit,
// Cancel, rows rebuilt at each opening, Save with its backups.
#include "settings/params_edit.h"
#include "params_edit_fixture.h"

#include "config/params.h"
#include "config/system_init.h"
#include "platform/platform.h"
#include "ui/language.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using params_edit_test::read_all;
using params_edit_test::tab_bar_of;
using params_edit_test::tab_sections_of;

class ParamEditorTest : public params_edit_test::EditorFixture {
  protected:
    ParamEditorTest() : EditorFixture("OrvantaPushTo.ini") {}
    void SetUp() override {
        EditorFixture::SetUp();
        if (HasFatalFailure()) return;
        editor = std::make_unique<TParam_view>();
    }

    void select_tab(const std::string& section) {
        const auto& sections = tab_sections_of(*editor);
        for (size_t i = 0; i < sections.size(); ++i)
            if (sections[i] == section) tab_bar_of(*editor)->setCurrentIndex(static_cast<int>(i));
    }
    // Opens the editor as the menu does (without a modal loop).
    void open() { editor->show(); }
};

TEST_F(ParamEditorTest, FourTabsOfVisibleSectionsWithRowsLaidOutBySection) {
    open();
    ASSERT_EQ(tab_bar_of(*editor)->count(), 4);
    const std::vector<std::string> expected = {"location", "Window", "connect", "param"};
    EXPECT_EQ(tab_sections_of(*editor), expected);
    // Tabs say what they hold; the section's name is their tooltip.
    const std::vector<std::string> captions = {"Location", "Windows", "Connections", "Setup and pointing"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(tab_bar_of(*editor)->tabText(i).toStdString(), captions[static_cast<size_t>(i)]);
        EXPECT_EQ(tab_bar_of(*editor)->tabToolTip(i).toStdString(), expected[static_cast<size_t>(i)]);
    }

    // Hidden sections have no rows.
    for (const char* hidden : {"Equatorial", "Cycle_Time", "RA_CAL", "Enc_swap", "TCP_Server"})
        EXPECT_FALSE(row(hidden).has_controls()) << hidden;
    // Nor have the parameters of visible sections that nothing reads.
    for (const char* unread : {"Window_State", "Warn_Time", "Bluetooth_Enable", "TCP_MaxConn"})
        EXPECT_FALSE(row(unread).has_controls()) << unread;

    // Row counts per section and the place of each part of a row.
    std::map<std::string, int> per_section;
    for (const form_param_t& r : editor->rows())
        if (r.has_controls()) ++per_section[r.sec];
    EXPECT_EQ(per_section,
              (std::map<std::string, int>{{"location", 8}, {"Window", 5}, {"connect", 19}, {"param", 5}}));
    const form_param_t& sun_color = row("Sun_Color"); // second row of "Window"
    const int top = 8 + 1 * ROW_PITCH;
    EXPECT_EQ(sun_color.lab->geometry().topLeft(), QPoint(10, top));
    EXPECT_EQ(sun_color.edt->geometry().topLeft(), QPoint(250, top));
    EXPECT_EQ(sun_color.name->geometry().top(), top + 22); // the internal name below the label
    EXPECT_EQ(sun_color.help->geometry().left(), 250);     // the help text below the field
    EXPECT_EQ(sun_color.lab->text(), "Sun warning colour");
    EXPECT_EQ(sun_color.name->text(), "Sun_Color");
    EXPECT_EQ(sun_color.unt->text(), ""); // the picker shows that it is a colour
    EXPECT_EQ(sun_color.edt->text(), "$000000FF");
    const form_param_t& scale = row("Window_Scale");
    EXPECT_FALSE(scale.cbox);
    ASSERT_TRUE(scale.chk);
    EXPECT_TRUE(scale.chk->isChecked());

    // The first tab is shown; the others follow the selected tab.
    EXPECT_FALSE(row("Long").edt->isHidden());
    EXPECT_TRUE(row("Bluetooth").edt->isHidden());
    select_tab("connect");
    EXPECT_TRUE(row("Long").edt->isHidden());
    EXPECT_TRUE(row("Long").lab->isHidden());
    EXPECT_FALSE(row("Bluetooth").edt->isHidden());
    EXPECT_FALSE(row("Bluetooth").unt->isHidden());
    EXPECT_FALSE(row("TCP_show").chk->isHidden());
    EXPECT_FALSE(row("TCP_show").help->isHidden());
    EXPECT_FALSE(row("TCP_show").lab->isHidden());
}

TEST_F(ParamEditorTest, ExitCommitsRowTextsAndChoicesAsShown) {
    language::set_object_list(parse_language("[Param_view]\nExit_Button=Done\n[Setup]\nSave_Button=Wrong\n"));
    // A choice of three items (none of the shipped visible parameters is one).
    Param_Add("Test_Choice", "Normal", "Window", "Maximized;Minimized;Normal", "");
    Set_param("Window_Scale", "yes", "Window"); // matches "Yes" only without regard to case
    Set_param("Test_Choice", "Huge", "Window"); // matches no allowed value
    const std::vector<param_t> before = param_snapshot();
    open();
    EXPECT_EQ(editor->Exit_Button->text(), "Done");
    EXPECT_EQ(editor->Save_Button->text(), "Save_Button");
    EXPECT_TRUE(row("Window_Scale").chk->isChecked());
    ASSERT_TRUE(row("Test_Choice").cbox);
    EXPECT_EQ(row("Test_Choice").cmb->itemText(0), "Maximized");
    EXPECT_EQ(row("Test_Choice").cmb->currentIndex(), -1);
    EXPECT_EQ(row("Test_Choice").cmb->currentText(), "");
    EXPECT_TRUE(row("Test_Choice").marked()); // a stored value that is none of the choices

    row("Long").edt->setText("7d00'00\"");
    row("TCP_show").chk->setChecked(false);
    editor->Exit_Button->click();

    EXPECT_EQ(editor->result(), QDialog::Accepted);
    EXPECT_EQ(Get_param("Long"), "7d00'00\"");
    EXPECT_EQ(Get_param("TCP_show"), "Off");
    EXPECT_EQ(Get_param("Window_Scale"), "Yes");
    EXPECT_EQ(Get_param("Test_Choice"), "Huge"); // untouched: kept as it was, nothing lost
    EXPECT_TRUE(param_snapshot()[static_cast<size_t>(Get_param_index("Long"))].modified);
    // Hidden entries and untouched rows keep their values.
    const std::vector<param_t> after = param_snapshot();
    for (size_t i = 0; i < after.size(); ++i) {
        const std::string& name = after[i].Name;
        if (name == "Long" || name == "TCP_show" || name == "Window_Scale" || name == "Test_Choice")
            continue;
        EXPECT_EQ(after[i].value, before[i].value) << name;
    }
}

TEST_F(ParamEditorTest, CancelDiscardsEditsAndEachOpeningShowsTheTableAsItIsNow) {
    open();
    row("Bluetooth").edt->setText("TypedBox");
    row("Setup_allign").chk->setChecked(false);
    editor->Cancel_Button->click();
    EXPECT_EQ(editor->result(), QDialog::Rejected);
    EXPECT_EQ(Get_param("Bluetooth"), "OrvantaBox");
    EXPECT_EQ(Get_param("Setup_allign"), "Yes");

    // Other windows change visible values while the editor is closed.
    Set_param("Bluetooth", "ChosenBox", "connect");
    Set_param("setup_allign", "No", "param");
    open();
    EXPECT_EQ(row("Bluetooth").edt->text(), "ChosenBox");
    EXPECT_FALSE(row("Setup_allign").chk->isChecked());
    EXPECT_EQ(tab_bar_of(*editor)->count(), 4); // tabs are added once
    editor->Exit_Button->click();
    EXPECT_EQ(Get_param("Bluetooth"), "ChosenBox");
    EXPECT_EQ(Get_param("Setup_allign"), "No");
}

TEST_F(ParamEditorTest, FreeTextIsStoredAsTypedAndNumbersAsTheReadersReadThem) {
    struct Case {
        const char* name; // free text
        const char* send; // a whole number of milliseconds
        int32_t send_read;
        const char* sun; // a decimal number of arcseconds
        double sun_read;
    } cases[] = {{"$FF box", "$FF", 255, "12.5", 12.5},
                 {" Box 2 ", " 40", 40, "1e3", 1000.0},
                 {"Kl\u00e4nge", "10000", 10000, " 7.25 ", 7.25}};
    for (const Case& c : cases) {
        open();
        row("Bluetooth").edt->setText(QString::fromUtf8(c.name));
        row("Send_Time").edt->setText(c.send);
        row("Sun_Warn").edt->setText(c.sun);
        EXPECT_FALSE(row("Send_Time").marked()) << c.send;
        EXPECT_FALSE(row("Sun_Warn").marked()) << c.sun;
        editor->Exit_Button->click();
        EXPECT_TRUE(messages.empty()) << c.send;
        EXPECT_EQ(Get_param("Bluetooth"), c.name);
        EXPECT_EQ(Get_param("Send_Time"), c.send);
        EXPECT_EQ(Get_iparam("Send_Time"), c.send_read) << c.send;
        EXPECT_DOUBLE_EQ(Get_fparam("Sun_Warn"), c.sun_read) << c.sun;
    }
}

TEST_F(ParamEditorTest, SaveWritesEverySectionInPlaceAndRotatesBackups) {
    const fs::path config = config_file_path();
    // A comment line outside every section survives section saves.
    {
        std::string content = read_all(config);
        std::ofstream out(config, std::ios::binary | std::ios::trunc);
        out << "; my notes\r\n" << content;
    }
    const std::string before_first = read_all(config);
    open();
    row("Lat").edt->setText("50d00'00\"");
    editor->Save_Button->click();
    EXPECT_TRUE(editor->isVisible()); // Save keeps the window open
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(Get_param("Lat"), "50d00'00\"");
    std::string saved = read_all(config);
    EXPECT_EQ(saved.rfind("; my notes\r\n[location]\r\nLong = 6d57'57\"\r\nLat = 50d00'00\"\r\n", 0), 0u)
        << saved;
    // Every section, hidden ones included, stands once, in table order.
    size_t last = 0;
    for (const char* header : {"[location]", "[Window]", "[connect]", "[-param]", "[param]", "[-connect]"}) {
        const size_t at = saved.find(std::string(header) + "\r\n");
        ASSERT_NE(at, std::string::npos) << header;
        EXPECT_EQ(saved.find(std::string(header) + "\r\n", at + 1), std::string::npos) << header;
        EXPECT_GT(at, last) << header;
        last = at;
    }
    EXPECT_NE(saved.find("Cycle_Time = 10\r\n"), std::string::npos);
    // One Save is one rotation: the backup is exactly the file from before the Save.
    const fs::path old = folder / "OrvantaPushTo.old";
    ASSERT_TRUE(fs::exists(old));
    EXPECT_EQ(read_all(old), before_first);
    EXPECT_FALSE(fs::exists(folder / "OrvantaPushTo.old1"));

    // A second Save: ".old" is the file the first Save wrote, ".old1" the one before it.
    row("Lat").edt->setText("51d00'00\"");
    editor->Save_Button->click();
    EXPECT_EQ(read_all(old), saved);
    EXPECT_EQ(read_all(folder / "OrvantaPushTo.old1"), before_first);
    EXPECT_FALSE(fs::exists(folder / "OrvantaPushTo.old2"));
    EXPECT_NE(read_all(config).find("Lat = 51d00'00\"\r\n"), std::string::npos);
}

TEST_F(ParamEditorTest, UntouchedRowsKeepTheirBytes) {
    // A Latin-1 path, as an older file or another program wrote it: not UTF-8.
    const std::string latin1_path = "/home/j\xf6rg/Kl\xe4nge/Alarm.wav";
    Set_param("Sun_Sound", latin1_path, "Window");
    Set_param("Bluetooth", "Box \xb0 1", "connect");
    open();
    // Shown as the user reads it.
    EXPECT_EQ(row("Sun_Sound").edt->text(), QString::fromUtf8("/home/j\xc3\xb6rg/Kl\xc3\xa4nge/Alarm.wav"));
    row("Long").edt->setText("7d00'00\"");
    editor->Save_Button->click();
    EXPECT_EQ(Get_param("Sun_Sound"), latin1_path);
    EXPECT_EQ(Get_param("Bluetooth"), "Box \xb0 1");
    EXPECT_NE(read_all(config_file_path()).find("Sun_Sound = " + latin1_path + "\r\n"), std::string::npos);
    // A row the user changes is stored as typed (UTF-8).
    row("Sun_Sound").edt->setText(QString::fromUtf8("/home/j\xc3\xb6rg/new.wav"));
    editor->Exit_Button->click();
    EXPECT_EQ(Get_param("Sun_Sound"), "/home/j\xc3\xb6rg/new.wav");
    EXPECT_EQ(Get_param("Bluetooth"), "Box \xb0 1");
}

TEST_F(ParamEditorTest, UnreadableLocationIsRefusedBeforeItIsCommitted) {
    const struct {
        const char* name;
        const char* typed;
        bool accepted;
    } cases[] = {
        {"Long", "-6.96", true},  {"Long", "6\u00b057'57\"E", true},
        {"Lat", "52.415N", true}, {"Lat", "52d24'54\"", true},
        {"Long", "abc", false},   {"Long", "", false},
        {"Lat", "52d70'", false}, {"Lat", "52.4E", false},
        {"Lat", "-52N", false},   {"Long", "6d57'57\"x", false},
    };
    for (const auto& c : cases) {
        messages.clear();
        const std::string before = Get_param(c.name);
        const std::string bluetooth_before = Get_param("Bluetooth");
        open();
        select_tab("connect");
        row(c.name).edt->setText(QString::fromUtf8(c.typed));
        row("Bluetooth").edt->setText("OtherBox");
        editor->Exit_Button->click();
        if (c.accepted) {
            EXPECT_TRUE(messages.empty()) << c.typed;
            EXPECT_EQ(Get_param(c.name), c.typed);
            EXPECT_EQ(Get_param("Bluetooth"), "OtherBox");
        } else {
            ASSERT_EQ(messages.size(), 1u) << c.typed;
            EXPECT_NE(messages[0].find("52.415"), std::string::npos) << messages[0]; // names the forms
            EXPECT_NE(messages[0].find("52d24'54\""), std::string::npos) << messages[0];
            // Nothing is committed, the window stays open on the row's tab.
            EXPECT_EQ(Get_param(c.name), before) << c.typed;
            EXPECT_EQ(Get_param("Bluetooth"), bluetooth_before);
            EXPECT_TRUE(editor->isVisible());
            EXPECT_EQ(tab_sections_of(*editor).at(static_cast<size_t>(tab_bar_of(*editor)->currentIndex())),
                      "location");
            // Save refuses it as well, and writes nothing.
            const std::string file_before = read_all(config_file_path());
            editor->Save_Button->click();
            EXPECT_EQ(read_all(config_file_path()), file_before);
            EXPECT_EQ(messages.size(), 2u);
            editor->Cancel_Button->click();
        }
        Set_param("Bluetooth", "OrvantaBox", "connect");
    }
}

TEST_F(ParamEditorTest, SaveThatCannotWriteTellsTheUserAndKeepsTheCommit) {
    open();
    row("Long").edt->setText("8d00'00\"");
    fs::remove_all(folder); // the configuration folder is gone
    editor->Save_Button->click();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("could not be saved"), std::string::npos);
    EXPECT_EQ(Get_param("Long"), "8d00'00\"");
    EXPECT_TRUE(editor->isVisible());
}

} // namespace
