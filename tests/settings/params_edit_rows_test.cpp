// The parameter editor's rows for people, offscreen, over the real parameter store and
// default table: labels and help texts from the language file with their fallbacks, values
// checked as typed and refused when they do not fit, check boxes, the colour picker and the
// file chooser (replaced by test choosers), Save's report with the changes that wait for a
// restart, stored values that cannot be read, and the window in the night theme.
#include "settings/params_edit.h"
#include "params_edit_fixture.h"

#include "config/params.h"
#include "config/system_init.h"
#include "platform/platform.h"
#include "ui/language.h"
#include "ui/theme.h"

#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QScrollArea>
#include <QTabBar>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::string text_of(const QLabel* label) {
    return label ? label->text().toUtf8().toStdString() : std::string("<no label>");
}

class ParamRowsTest : public params_edit_test::EditorFixture {
  protected:
    ParamRowsTest() : EditorFixture("nebrulo.ini") {}

    // The editor as the program makes it at start (after the table is loaded), then opened.
    void open() {
        if (!editor) editor = std::make_unique<TParam_view>();
        editor->show();
    }
    std::string status() const { return editor->Save_status->text().toUtf8().toStdString(); }
};

// The visible parameters of the table: those in sections that do not begin with "-".
std::vector<param_t> visible_entries() {
    std::vector<param_t> visible;
    for (const param_t& entry : param_snapshot())
        if (!entry.section.empty() && entry.section[0] != '-') visible.push_back(entry);
    return visible;
}

TEST_F(ParamRowsTest, LabelsAndHelpComeFromTheLanguageFileThenTheBuiltInTextThenTheName) {
    language::set_object_list(parse_language("[Param_view]\nL_Lat=Breite\nH_Lat=Nord positiv\n"
                                             "Tab_location=Ort\n[Main_view]\nL_Long=another window's key\n"));
    Param_Add("Test_Extra", "x", "location", "", "widgets");
    open();
    // From the language file.
    EXPECT_EQ(text_of(row("Lat").lab), "Breite");
    EXPECT_EQ(text_of(row("Lat").help), "Nord positiv");
    EXPECT_EQ(tab_bar_of(*editor)->tabText(0).toStdString(), "Ort");
    // Missing there: the built-in English text.
    EXPECT_EQ(text_of(row("Long").lab), "Longitude");
    EXPECT_TRUE(contains(text_of(row("Long").help), "east positive")) << text_of(row("Long").help);
    EXPECT_EQ(tab_bar_of(*editor)->tabText(1).toStdString(), "Windows");
    // Known nowhere: the internal name, no help, the table's unit.
    EXPECT_EQ(text_of(row("Test_Extra").lab), "Test_Extra");
    EXPECT_EQ(text_of(row("Test_Extra").help), "");
    EXPECT_EQ(text_of(row("Test_Extra").unt), "widgets");
    // The internal name stays visible below every label, and as the label's tooltip.
    for (const char* name : {"Lat", "Long", "Test_Extra"}) {
        EXPECT_EQ(text_of(row(name).name), name);
        EXPECT_EQ(row(name).lab->toolTip().toStdString(), name);
    }
}

TEST_F(ParamRowsTest, EveryVisibleParameterHasALabelAndAHelpTextInTheShippedFile) {
    const TObject_list shipped = read_language(std::string(NEBRULO_DATA_DIR) + "/nebrulo.lng");
    ASSERT_FALSE(shipped.empty());
    const std::vector<param_t> visible = visible_entries();
    ASSERT_GE(visible.size(), 25u);
    for (const bool with_file : {true, false}) {
        // Without the file the built-in copy of the shipped texts stands in.
        language::set_object_list(with_file ? shipped : TObject_list{});
        for (const param_t& entry : visible) {
            const std::string label = param_label(entry.Name);
            EXPECT_NE(label, entry.Name) << entry.Name << " has no label";
            EXPECT_FALSE(param_help(entry.Name).empty()) << entry.Name << " has no help text";
            EXPECT_NE(section_caption(entry.section), entry.section) << entry.section;
        }
    }
    for (const char* name : {"TCP_Max_Clients", "LX200_Port", "Encoder_Port", "LX200_Set_Site",
                             "Target_Tolerance", "Night_Vision"})
        EXPECT_GE(Get_param_index(name), 0) << name;
}

TEST_F(ParamRowsTest, TypedValuesAreCheckedAndRefusedWhenTheyDoNotFit) {
    const struct {
        const char* name;
        const char* typed;
        bool accepted;
        const char* forms; // a part of the accepted forms named in the refusal
    } cases[] = {
        // Angles in the location forms.
        {"Lat", "52.415N", true, ""},
        {"Long", "6\u00b057'57\"W", true, ""},
        {"Lat", "52d70'", false, "52d24'54\""},
        {"Long", "6.9E", true, ""},
        {"Lat", "91", false, "52.415"},
        // Whole numbers in range.
        {"Send_Time", "10", true, ""},
        {"Send_Time", "10000", true, ""},
        {"Send_Time", "9", false, "10 to 10000"},
        {"Send_Time", "10001", false, "10 to 10000"},
        {"Send_Time", "1.5", false, "whole number"},
        {"TCP_Max_Clients", "0", false, "1 to 1000"},
        // Decimal numbers in range.
        {"Target_Tolerance", "0.01", true, ""},
        {"Target_Tolerance", "0.005", false, "0.01 to 10"},
        {"Target_Tolerance", "1,5", false, "decimal point"},
        {"Sun_Warn", "7200", true, ""},
        {"Sun_Warn", "-1", false, "0 to 648000"},
        // The air for refraction: physical ranges; the pressure may be left to the height.
        {"Temperature", "-60", true, ""},
        {"Temperature", "61", false, "-60 to 60"},
        {"Pressure", "299", false, "300 to 1100"},
        {"Pressure", "1013.25", true, ""},
        {"Pressure", "", true, ""},
        {"Site_Height", "9001", false, "-500 to 9000"},
        {"Site_Height", "", false, "-500 to 9000"},
        {"Site_Height", "-400", true, ""},
        // Ports.
        {"TCP_Port", "65535", true, ""},
        {"TCP_Port", "0", true, ""},
        {"TCP_Port", "65536", false, "0 to 65535"},
        {"LX200_Port", "-1", false, "0 to 65535"},
        {"Encoder_Port", "http", false, "0 to 65535"},
        {"Encoder_Port", "", false, "0 to 65535"},
        // Address lists.
        {"TCP_Clients", "192.168.1.20, ::1", true, ""},
        {"TCP_Clients", "[fe80::1%eth0];10.0.0.2", true, ""},
        {"TCP_Clients", "", true, ""},
        {"TCP_Clients", "192.168.1.300", false, "IPv4 or IPv6"},
        // Colours.
        {"Sun_Color", "$0000FF00", true, ""},
        {"Sun_Color", "$01000000", false, "$00BBGGRR"},
        {"Message_Color", "yellow", false, "$00BBGGRR"},
    };
    open();
    for (const auto& c : cases) {
        messages.clear();
        const std::string before = Get_param(c.name);
        const std::string file_before = read_all(config_file_path());
        const std::string label = param_label(c.name);
        open();
        row(c.name).edt->setText(QString::fromUtf8(c.typed));
        // Checked as typed.
        EXPECT_EQ(row(c.name).marked(), !c.accepted) << c.name << " " << c.typed;
        EXPECT_EQ(text_of(row(c.name).help).rfind("\u2717", 0) == 0, !c.accepted)
            << text_of(row(c.name).help);
        editor->Save_Button->click();
        if (c.accepted) {
            EXPECT_TRUE(messages.empty()) << c.name << " " << c.typed;
            EXPECT_EQ(Get_param(c.name), c.typed);
            EXPECT_TRUE(contains(status(), "Saved to")) << status();
        } else {
            ASSERT_EQ(messages.size(), 1u) << c.name << " " << c.typed;
            // Names the row (label and internal name) and the accepted forms.
            EXPECT_TRUE(contains(messages[0], "\"" + label + "\" (" + c.name + ")")) << messages[0];
            EXPECT_TRUE(contains(messages[0], c.forms)) << messages[0];
            EXPECT_EQ(Get_param(c.name), before) << c.typed;
            EXPECT_EQ(read_all(config_file_path()), file_before);
            // Exit refuses as well and keeps the window open on the row's tab.
            editor->Exit_Button->click();
            EXPECT_EQ(messages.size(), 2u);
            EXPECT_TRUE(editor->isVisible());
            EXPECT_EQ(tab_sections_of(*editor).at(static_cast<size_t>(tab_bar_of(*editor)->currentIndex())),
                      row(c.name).sec);
            EXPECT_EQ(Get_param(c.name), before);
        }
        editor->Cancel_Button->click();
    }
}

TEST_F(ParamRowsTest, TheMarkFollowsTheTextAsItIsTyped) {
    open();
    const form_param_t& port = row("TCP_Port");
    const std::string help = text_of(port.help);
    EXPECT_FALSE(port.marked());
    port.edt->setText("1000");
    port.edt->setText("10000a");
    EXPECT_TRUE(row("TCP_Port").marked());
    EXPECT_TRUE(contains(text_of(row("TCP_Port").help), "\"10000a\" is not a port number"))
        << text_of(port.help);
    EXPECT_TRUE(row("TCP_Port").edt->property("marked").toBool());
    port.edt->setText("10001");
    EXPECT_FALSE(row("TCP_Port").marked());
    EXPECT_EQ(text_of(row("TCP_Port").help), help);
    EXPECT_FALSE(row("TCP_Port").edt->property("marked").toBool());
}

TEST_F(ParamRowsTest, ChoicesThatCannotBeTypedAreCheckedByTheirItems) {
    const std::vector<param_t> table = param_snapshot();
    const param_t& state = table.at(static_cast<size_t>(Get_param_index("Window_State")));
    EXPECT_TRUE(value_problem(state, "normal").empty());
    EXPECT_TRUE(contains(value_problem(state, "Huge"), "Maximized, Minimized, Normal"));
    EXPECT_EQ(row_rule(state).kind, TRowKind::choice);
    const param_t& night = table.at(static_cast<size_t>(Get_param_index("Night_Vision")));
    EXPECT_EQ(row_rule(night).kind, TRowKind::check);
    EXPECT_TRUE(contains(value_problem(night, "Maybe"), "Yes, No"));
}

TEST_F(ParamRowsTest, YesNoAndOnOffAreCheckBoxesThatStoreTheirWords) {
    open();
    for (const char* name : {"Window_Scale", "TCP_show", "LX200_Set_Site", "Setup_allign",
                             "Setup_done", "Night_Vision"}) {
        EXPECT_TRUE(row(name).chk) << name;
        EXPECT_FALSE(row(name).cmb) << name;
    }
    EXPECT_TRUE(row("TCP_show").chk->isChecked());
    EXPECT_FALSE(row("LX200_Set_Site").chk->isChecked());
    row("TCP_show").chk->click();
    row("LX200_Set_Site").chk->click();
    row("Night_Vision").chk->setChecked(true);
    editor->Exit_Button->click();
    EXPECT_EQ(Get_param("TCP_show"), "Off");
    EXPECT_EQ(Get_param("LX200_Set_Site"), "Yes");
    EXPECT_EQ(Get_param("Night_Vision"), "Yes");
    EXPECT_EQ(Get_param("Window_Scale"), "Yes"); // untouched
}

TEST_F(ParamRowsTest, TheColourPickerStoresTheColourInTheStoredForm) {
    std::vector<QColor> offered;
    std::optional<QColor> answer = QColor(0x12, 0x34, 0x56);
    set_colour_chooser([&](const QColor& current, QWidget*) {
        offered.push_back(current);
        return answer;
    });
    open();
    const form_param_t& sun = row("Sun_Color");
    ASSERT_TRUE(sun.pick);
    ASSERT_TRUE(sun.swatch);
    sun.pick->click();
    ASSERT_EQ(offered.size(), 1u);
    EXPECT_EQ(offered[0], QColor(255, 0, 0)); // "$000000FF": red in the lowest byte
    EXPECT_EQ(sun.edt->text().toStdString(), "$00563412");
    // The swatch shows the new colour.
    const QImage swatch = row("Sun_Color").swatch->pixmap().toImage();
    ASSERT_FALSE(swatch.isNull());
    EXPECT_EQ(QColor(swatch.pixel(swatch.width() / 2, swatch.height() / 2)), QColor(0x12, 0x34, 0x56));
    // A cancelled picker changes nothing.
    answer.reset();
    row("Message_Color").pick->click();
    EXPECT_EQ(offered.back(), QColor(255, 255, 0));
    EXPECT_EQ(row("Message_Color").edt->text().toStdString(), "$0000FFFF");
    editor->Exit_Button->click();
    EXPECT_EQ(Get_param("Sun_Color"), "$00563412");
    EXPECT_EQ(Get_param("Message_Color"), "$0000FFFF");

    // The text form and the reader agree.
    uint8_t red = 0, green = 0, blue = 0;
    ASSERT_TRUE(read_colour_text("$00563412", red, green, blue));
    EXPECT_EQ(colour_text(red, green, blue), "$00563412");
    EXPECT_FALSE(read_colour_text("$01000000", red, green, blue));
    EXPECT_FALSE(read_colour_text("", red, green, blue));
}

TEST_F(ParamRowsTest, TheFileChooserStoresThePathAndAMissingFileIsNotedNotRefused) {
    const fs::path alarm = folder / "Kl\u00e4nge" / "alarm.wav";
    fs::create_directories(alarm.parent_path());
    std::ofstream(alarm, std::ios::binary) << "RIFF";
    std::vector<QString> offered;
    set_file_chooser([&](const QString& current, QWidget*) {
        offered.push_back(current);
        return std::optional<QString>(QString::fromStdString(alarm.string()));
    });
    open();
    const form_param_t& sound = row("Sun_Sound");
    // The default sound file is not shipped: said, not refused.
    EXPECT_FALSE(sound.marked());
    EXPECT_EQ(text_of(sound.help).rfind("\u26a0", 0), 0u) << text_of(sound.help);
    sound.pick->click();
    ASSERT_EQ(offered.size(), 1u);
    EXPECT_EQ(offered[0].toStdString(), Get_param("Sun_Sound"));
    EXPECT_EQ(text_of(row("Sun_Sound").help), param_help("Sun_Sound")); // the file is there
    editor->Exit_Button->click();
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(Get_param("Sun_Sound"), alarm.string());
}

TEST_F(ParamRowsTest, SaveSaysThatItSavedAndWhichChangesWaitForARestart) {
    open();
    row("TCP_Port").edt->setText("10010");
    row("LX200_Port").edt->setText("0");
    row("Long").edt->setText("7d00'00\"");
    editor->Save_Button->click();
    EXPECT_TRUE(messages.empty());
    const std::string first = status();
    EXPECT_TRUE(contains(first, "Saved to \"" + config_file_path() + "\"")) << first;
    EXPECT_TRUE(contains(first, "Stellarium port (TCP_Port), LX200 port (LX200_Port)")) << first;
    EXPECT_FALSE(contains(first, "Long")) << first; // taken up at once
    EXPECT_TRUE(contains(read_all(config_file_path()), "TCP_Port = 10010\r\n"));

    // Still waiting at the next Save; a value set back to the one in force is not.
    row("TCP_Port").edt->setText("10000");
    row("Sun_Warn").edt->setText("1800");
    editor->Save_Button->click();
    EXPECT_FALSE(contains(status(), "TCP_Port")) << status();
    EXPECT_TRUE(contains(status(), "this change to take effect: LX200 port (LX200_Port).")) << status();

    // Exit tells of a change that waits for a restart, once.
    row("Encoder_Port").edt->setText("4040");
    editor->Exit_Button->click();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(contains(messages[0], "Setting-circle port (Encoder_Port)")) << messages[0];
    EXPECT_FALSE(contains(messages[0], "LX200_Port")) << messages[0]; // said by the Save before

    EXPECT_EQ(save_report("/x/nebrulo.ini", {}), "Saved to \"/x/nebrulo.ini\".");
}

TEST_F(ParamRowsTest, StoredValuesThatCannotBeReadAreShownMarkedAndKeptUntouched) {
    const struct {
        const char* name;
        const char* stored;
    } cases[] = {
        {"Lat", "abc"},
        {"TCP_Port", "http"},
        {"Sun_Color", "#zz\xff"},
        {"Test_Choice", "Huge"},
        {"Night_Vision", "perhaps"},
        {"Send_Time", ""},
        {"TCP_Clients", "nobody"},
        {"Target_Tolerance", "1e999"},
    };
    // A choice of three items (none of the shipped visible parameters is one).
    Param_Add("Test_Choice", "Normal", "Window", "Maximized;Minimized;Normal", "");
    for (const auto& c : cases)
        Set_param(c.name, c.stored, "");
    open();
    for (const auto& c : cases) {
        EXPECT_TRUE(row(c.name).marked()) << c.name;
        EXPECT_EQ(text_of(row(c.name).help).rfind("\u2717", 0), 0u)
            << c.name << ": " << text_of(row(c.name).help);
    }
    EXPECT_EQ(text_of(row("Sun_Color").swatch), "?");
    // Another row changed, the unreadable ones untouched: kept byte for byte, nothing refused.
    row("Bluetooth").edt->setText("Box 2");
    editor->Save_Button->click();
    EXPECT_TRUE(messages.empty()) << messages.front();
    for (const auto& c : cases)
        EXPECT_EQ(Get_param(c.name), c.stored) << c.name;
    EXPECT_EQ(Get_param("Bluetooth"), "Box 2");
    // Mended in the row, the mark goes.
    row("Night_Vision").chk->setChecked(true);
    EXPECT_FALSE(row("Night_Vision").marked());
    row("Test_Choice").cmb->setCurrentIndex(2);
    EXPECT_FALSE(row("Test_Choice").marked());
    editor->Exit_Button->click();
    EXPECT_EQ(Get_param("Night_Vision"), "Yes");
    EXPECT_EQ(Get_param("Test_Choice"), "Normal");
}

TEST_F(ParamRowsTest, EveryTextFitsItsFieldAndTheWindowCanBePictured) {
    language::set_object_list(read_language(std::string(NEBRULO_DATA_DIR) + "/nebrulo.lng"));
    open();
    for (const form_param_t& r : editor->rows()) {
        if (!r.has_controls()) continue;
        for (const QLabel* label : {r.lab.data(), r.help.data(), r.name.data(), r.unt.data()}) {
            if (!label) continue;
            const int needed = label->fontMetrics().horizontalAdvance(label->text());
            EXPECT_LE(needed, label->width()) << label->text().toStdString();
        }
    }
    // The rows of the longest tab fit the scroll box's width: no sideways scrolling.
    EXPECT_LE(editor->ScrollBox1->widget()->width(), editor->ScrollBox1->viewport()->width());
    // The picture of the README: the connections tab, with the ports (another one with
    // NEBRULO_EDITOR_SCREENSHOT_TAB=<section>).
    const char* tab = std::getenv("NEBRULO_EDITOR_SCREENSHOT_TAB");
    const auto& sections = tab_sections_of(*editor);
    const auto connect = std::find(sections.begin(), sections.end(), tab ? tab : "connect");
    ASSERT_NE(connect, sections.end());
    tab_bar_of(*editor)->setCurrentIndex(static_cast<int>(connect - sections.begin()));
    QApplication::processEvents(); // the layout takes in the tabs
    EXPECT_GT(tab_bar_of(*editor)->height(), 0);
    const QPixmap picture = editor->grab();
    ASSERT_FALSE(picture.isNull());
    // NEBRULO_EDITOR_SCREENSHOT=docs/parameter-editor.png keeps the picture for the README.
    if (const char* path = std::getenv("NEBRULO_EDITOR_SCREENSHOT")) {
        EXPECT_TRUE(picture.save(path)) << path;
    }
}

TEST_F(ParamRowsTest, InTheNightThemeTheEditorEmitsNoGreenOrBlue) {
    Set_param("Message_Color", "$00FF8000", ""); // a blue swatch by day
    open();
    row("Lat").edt->setText("abc"); // a marked row
    theme::apply(theme::Theme::night);
    for (int tab = 0; tab < tab_bar_of(*editor)->count(); ++tab) {
        tab_bar_of(*editor)->setCurrentIndex(tab);
        const QImage image = editor->grab().toImage();
        int worst = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QRgb p = image.pixel(x, y);
                worst = std::max(worst, std::max(qGreen(p), qBlue(p)) * 10 - qRed(p));
            }
        EXPECT_LE(worst, 0) << "tab " << tab;
    }
    theme::apply(theme::Theme::day);
}

} // namespace

namespace {

TEST_F(ParamRowsTest, ASiteBeyondTheLimitsIsOutOfRangeAndNotUnreadable) {
    const std::vector<param_t> table = param_snapshot();
    const param_t& lat = table.at(static_cast<size_t>(Get_param_index("Lat")));
    const param_t& lon = table.at(static_cast<size_t>(Get_param_index("Long")));
    const struct {
        const param_t* entry;
        const char* text;
        const char* problem; // empty: accepted
    } cases[] = {
        {&lat, "95.5", "\"95.5\" is out of range for a latitude (\u221290 to 90)"},
        {&lat, "-90.5", "\"-90.5\" is out of range for a latitude (\u221290 to 90)"},
        {&lat, "91d00'00\"", "is out of range for a latitude (\u221290 to 90)"},
        {&lat, "90", ""},
        {&lat, "abc", "\"abc\" is not a latitude that can be read"},
        {&lon, "400", "\"400\" is out of range for a longitude (\u2212180 to 180)"},
        {&lon, "200", "\"200\" is out of range for a longitude (\u2212180 to 180)"},
        {&lon, "180d00'01\"", "is out of range for a longitude (\u2212180 to 180)"},
        {&lon, "-180", ""},
        {&lon, "181W", "is out of range for a longitude (\u2212180 to 180)"},
        {&lon, "6.96W", ""},
        {&lon, "east", "\"east\" is not a longitude that can be read"},
    };
    for (const auto& c : cases) {
        const std::string problem = value_problem(*c.entry, c.text);
        if (std::string(c.problem).empty())
            EXPECT_TRUE(problem.empty()) << c.text << ": " << problem;
        else
            EXPECT_TRUE(contains(problem, c.problem)) << c.text << ": " << problem;
        EXPECT_EQ(location_text_problem(c.entry->Name, c.text), problem) << c.text;
    }
    // In the row, the mark says the same.
    open();
    row("Lat").edt->setText("95.5");
    EXPECT_TRUE(row("Lat").marked());
    EXPECT_TRUE(contains(text_of(row("Lat").help), "out of range for a latitude")) << text_of(row("Lat").help);
}

} // namespace
