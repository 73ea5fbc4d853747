// The themes' plain parts: theme names, the red of a colour, brightness; and red pictures.
#include "ui/theme.h"

#include "config/params.h"
#include "platform/platform.h"
#include "support/message_boxes.h"
#include "support/modules.h"

#include <QApplication>
#include <QImage>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Spaces around the text are ignored but the whole text must match, so "nigh" and "Yes please" are
// no theme. An empty text counts as the day, while an unknown one gives nullopt and so can be told
// apart from a real choice.
TEST(ThemeNames, YesNoAndTheThemesOwnNamesWithoutRegardToCase) {
    const std::pair<const char*, std::optional<theme::Theme>> cases[] = {
        {"Yes", theme::Theme::night}, {"yes", theme::Theme::night},  {" ON ", theme::Theme::night},
        {"1", theme::Theme::night},   {"true", theme::Theme::night}, {"Night", theme::Theme::night},
        {"No", theme::Theme::day},    {"off", theme::Theme::day},    {"0", theme::Theme::day},
        {"", theme::Theme::day},      {"DAY", theme::Theme::day},    {"False", theme::Theme::day},
        {"purple", std::nullopt},     {"Yes please", std::nullopt},  {"$000000FF", std::nullopt},
        {"\xff\xfe", std::nullopt},   {"nigh", std::nullopt},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(theme::parse_theme(text), expected) << '"' << text << '"';
}

// from_parameter follows each change of Night_Vision. A text that names no theme falls back to the
// day, and its message is shown once even when the parameter is read again.
TEST(ThemeNames, AParameterOfNoThemeGivesTheDayWithOneMessagePerText) {
    test_support::reset_modules();
    Param_Add("Night_Vision", "No", "Window", "Yes;No", "");
    std::vector<std::string> boxes;
    test_support::record_message_boxes(boxes);
    EXPECT_EQ(theme::from_parameter(), theme::Theme::day);
    Set_param("Night_Vision", "Yes", "Window");
    EXPECT_EQ(theme::from_parameter(), theme::Theme::night);
    Set_param("Night_Vision", "grey", "Window");
    EXPECT_EQ(theme::from_parameter(), theme::Theme::day);
    EXPECT_EQ(theme::from_parameter(), theme::Theme::day);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].find("\"grey\""), std::string::npos);
    EXPECT_NE(boxes[0].find("day theme"), std::string::npos);
    Set_param("Night_Vision", "gray", "Window"); // another text is told too
    EXPECT_EQ(theme::from_parameter(), theme::Theme::day);
    EXPECT_EQ(boxes.size(), 2u);
    // The recorder fills the local vector, so it is taken out before boxes goes out of scope.
    platform::set_message_box_handler(nullptr);
    test_support::reset_modules();
}

// The red is the colour's luminance times the percentage. The expected values agree with weights
// of 0.299, 0.587 and 0.114 for red, green and blue: 255 x 0.587 = 149.7 gives 150. White at 50 %
// is 127.5 and gives 128.
TEST(NightColours, TheRedOfAColourHasItsLuminanceDimmedAndNoGreenOrBlue) {
    struct Case {
        theme::TRgb day;
        int percent;
        int red;
    };
    const Case cases[] = {
        {{255, 255, 255}, 100, 255}, {{255, 255, 255}, 50, 128}, {{0, 0, 0}, 100, 0},
        {{0, 255, 0}, 100, 150},     {{0, 0, 255}, 100, 29},     {{255, 0, 0}, 100, 76},
        {{255, 255, 255}, 0, 26},    // brought up to the dimmest step allowed, 10 %
        {{255, 255, 255}, 500, 255}, // and down to full brightness
    };
    for (const Case& c : cases) {
        const theme::TRgb night = theme::night_rgb(c.day, c.percent);
        EXPECT_EQ(night.red, c.red) << c.day.red << "," << c.day.green << "," << c.day.blue << " "
                                    << c.percent;
        EXPECT_EQ(night.green, 0);
        EXPECT_EQ(night.blue, 0);
    }
    EXPECT_EQ(theme::clamp_brightness(5), 10);
    EXPECT_EQ(theme::clamp_brightness(70), 70);
    EXPECT_EQ(theme::clamp_brightness(101), 100);
}

TEST(NightColours, APictureTurnsRedAndKeepsItsTransparency) {
    // QImage does not initialise its pixels, so both are set before the picture is used.
    QImage day(2, 1, QImage::Format_ARGB32);
    day.setPixel(0, 0, qRgba(40, 210, 60, 255)); // the lit lamp's green
    day.setPixel(1, 0, qRgba(0, 0, 0, 0));       // transparent corner
    const QImage night = theme::night_image(day, 100);
    // 40 x 0.299 + 210 x 0.587 + 60 x 0.114 = 142.07, and half of that gives the 71 below.
    EXPECT_EQ(qRed(night.pixel(0, 0)), 142);
    EXPECT_EQ(qGreen(night.pixel(0, 0)), 0);
    EXPECT_EQ(qBlue(night.pixel(0, 0)), 0);
    EXPECT_EQ(qAlpha(night.pixel(1, 0)), 0);
    EXPECT_EQ(qRed(theme::night_image(day, 50).pixel(0, 0)), 71);
}

} // namespace

namespace {

// A $, 0x or x in front means hexadecimal; without one the text is decimal, so "12a" is no colour.
// The largest value is 0xFFFFFF, and a number too long for an integer gives nullopt instead of
// wrapping round.
TEST(ColourTexts, TheParameterFormsAreColoursAndDamagedTextsAreNot) {
    const std::pair<const char*, std::optional<int32_t>> cases[] = {
        {"$000000FF", 0xFF},
        {"$0000ffff", 0xFFFF},
        {"0xFF0000", 0xFF0000},
        {"x10", 0x10},
        {"255", 255},
        {" $00FFFFFF ", 0xFFFFFF},
        {"0", 0},
        {"$01000000", std::nullopt}, // beyond $00FFFFFF
        {"$FF0000FF", std::nullopt},
        {"$", std::nullopt},
        {"", std::nullopt},
        {"red", std::nullopt},
        {"$0000GG00", std::nullopt},
        {"12a", std::nullopt},
        {"-1", std::nullopt},
        {"99999999999999999999", std::nullopt},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(theme::parse_colour(text), expected) << '"' << text << '"';
}

// The second argument of colour_parameter is the default for a text that cannot be read. It equals
// the parameter's first value here, so the step to 0xFF00 is what proves that the parameter is
// read.
TEST(ColourTexts, ADamagedColourGivesTheDefaultWithOneMessage) {
    test_support::reset_modules();
    Param_Add("Sun_Color", "$000000FF", "Window", "", "color");
    std::vector<std::string> boxes;
    test_support::record_message_boxes(boxes);
    EXPECT_EQ(theme::colour_parameter("Sun_Color", 0xFF), 0xFF);
    Set_param("Sun_Color", "$00FF00", "Window");
    EXPECT_EQ(theme::colour_parameter("Sun_Color", 0xFF), 0xFF00);
    Set_param("Sun_Color", "$0000ZZ", "Window");
    EXPECT_EQ(theme::colour_parameter("Sun_Color", 0xFF), 0xFF);
    EXPECT_EQ(theme::colour_parameter("Sun_Color", 0xFF), 0xFF);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].find("\"Sun_Color\" is \"$0000ZZ\""), std::string::npos);
    // The default 0xFF appears as $ and eight hex digits, a form parse_colour reads.
    EXPECT_NE(boxes[0].find("$000000FF is used"), std::string::npos);
    platform::set_message_box_handler(nullptr);
    test_support::reset_modules();
}

} // namespace
