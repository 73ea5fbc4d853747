/*
 * Checks the arithmetic that rescales a window's controls from their recorded geometry, and the
 * store that holds the records. A recorded and a shown window size go through stretch_factors to
 * give three factors, which scaled_geometry applies to one control record, rounding halves to the
 * even neighbour. These tests work on plain values and need no widgets. The lookup tests at the
 * end use state that outlives a single call, so their fixture clears it before and after each
 * test.
 */
#include "ui/size.h"

#include <gtest/gtest.h>

namespace {

// A value halfway between two integers goes to the even one, negatives included; others go to the
// nearest. 1e12 does not fit an int32_t and is held at INT32_MAX.
TEST(RoundHalfEven, Cases) {
    struct Case {
        double value;
        int32_t expected;
    } cases[] = {{4.5, 4},    {5.5, 6},    {328.5, 328}, {329.5, 330}, {-2.5, -2},       {-3.5, -4},
                 {2.4999, 2}, {2.5001, 3}, {0.0, 0},     {-0.4, 0},    {1e12, INT32_MAX}};
    for (const Case& c : cases)
        EXPECT_EQ(round_half_even(c.value), c.expected) << c.value;
}

struct Factors {
    double size, width, height;
};

// The factors of a window recorded at record_width x record_height and shown at width x height.
Factors factors_of(int32_t record_width, int32_t record_height, int32_t width, int32_t height) {
    win_obj window;
    window.Width = record_width;
    window.Height = record_height;
    Factors f{};
    stretch_factors(window, width, height, f.size, f.width, f.height);
    return f;
}

// The size factor is the smaller of the other two: 400 x 300 shown at 300 x 600 gives 300 / 400 =
// 0.75 and 600 / 300 = 2.0, hence 0.75.
TEST(StretchFactors, SmallerFactorForSizes) {
    const struct {
        int32_t record_width, record_height, width, height;
        Factors expected;
    } cases[] = {
        {400, 300, 800, 300, {1.0, 2.0, 1.0}},
        {400, 300, 200, 150, {0.5, 0.5, 0.5}},
        {400, 300, 300, 600, {0.75, 0.75, 2.0}},
        {0, 0, 300, 600, {1.0, 1.0, 1.0}}, // an unrecorded size never divides by zero
    };
    for (const auto& c : cases) {
        const Factors f = factors_of(c.record_width, c.record_height, c.width, c.height);
        EXPECT_DOUBLE_EQ(f.size, c.expected.size) << c.record_width << " to " << c.width;
        EXPECT_DOUBLE_EQ(f.width, c.expected.width) << c.record_width << " to " << c.width;
        EXPECT_DOUBLE_EQ(f.height, c.expected.height) << c.record_width << " to " << c.width;
    }
}

TEST(ScaledGeometry, PerKind) {
    // The numbers after the two texts are top, left, width, height and font size, so top comes
    // before left, unlike in a QRect.
    win_obj label{"L_RA", "", 219, 54, 205, 29, 9, false};
    TGeometry g = scaled_geometry(TControlKind::Label, label, 0.5, 0.5, 0.5);
    EXPECT_EQ(g.FontSize, 4); // 4.5 to the even neighbour
    EXPECT_TRUE(g.has_font);
    EXPECT_EQ(g.Top, 110); // 109.5
    EXPECT_EQ(g.Left, 27);
    EXPECT_EQ(g.Width, 102); // 102.5
    EXPECT_EQ(g.Height, 14); // 14.5

    g = scaled_geometry(TControlKind::Label, label, 1.0, 1.0, 1.5);
    EXPECT_EQ(g.Top, 328); // 328.5 to the even neighbour

    const win_obj bevel{"Bevel1", "", 97, 40, 393, 37, 0, false};
    // A bevel's extent follows the window's own factors, not the size factor: 393 x 2.0 = 786
    // wide, while the height stays at 37 x 1.0.
    g = scaled_geometry(TControlKind::Bevel, bevel, 1.0, 2.0, 1.0);
    EXPECT_EQ(g.Width, 786);
    EXPECT_EQ(g.Left, 80);
    EXPECT_EQ(g.Height, 37);
    EXPECT_FALSE(g.has_font);

    // Check boxes and other kinds keep their font.
    EXPECT_FALSE(scaled_geometry(TControlKind::CheckBox, label, 0.5, 0.5, 0.5).has_font);
    EXPECT_FALSE(scaled_geometry(TControlKind::Other, label, 0.5, 0.5, 0.5).has_font);
    EXPECT_TRUE(scaled_geometry(TControlKind::ListBox, label, 0.5, 0.5, 0.5).has_font);
}

// A window made taller only: the height factor moves controls down and stretches bevels
// in height alone; sizes and fonts follow the smaller (width) factor, so nothing grows.
TEST(ScaledGeometry, WindowMadeTallerOnly) {
    Factors f = factors_of(479, 363, 479, 726);
    ASSERT_DOUBLE_EQ(f.width, 1.0);
    ASSERT_DOUBLE_EQ(f.height, 2.0);
    ASSERT_DOUBLE_EQ(f.size, 1.0);
    // The check box row's font size of 0 is a filler: the loop compares FontSize just where
    // has_font is set.
    const struct {
        TControlKind kind;
        win_obj record;
        TGeometry expected; // Top, Left, Width, Height, FontSize, has_font
    } cases[] = {
        {TControlKind::Label, {"L_RA", "", 219, 54, 205, 29, 9, false}, {438, 54, 205, 29, 9, true}},
        {TControlKind::Button, {"B_OK", "", 16, 222, 97, 41, 16, false}, {32, 222, 97, 41, 16, true}},
        {TControlKind::Bevel, {"Bevel1", "", 97, 40, 393, 37, 0, false}, {194, 40, 393, 74, 0, false}},
        {TControlKind::CheckBox, {"C", "", 11, 13, 50, 20, 8, false}, {22, 13, 50, 20, 0, false}},
    };
    for (const auto& c : cases) {
        const TGeometry g = scaled_geometry(c.kind, c.record, f.size, f.width, f.height);
        EXPECT_EQ(g.Top, c.expected.Top) << c.record.Name;
        EXPECT_EQ(g.Left, c.expected.Left) << c.record.Name;
        EXPECT_EQ(g.Width, c.expected.Width) << c.record.Name;
        EXPECT_EQ(g.Height, c.expected.Height) << c.record.Name;
        EXPECT_EQ(g.has_font, c.expected.has_font) << c.record.Name;
        if (g.has_font) {
            EXPECT_EQ(g.FontSize, c.expected.FontSize) << c.record.Name;
        }
    }
    // Wider only is the mirror: left and bevel widths double, heights and tops stay.
    f = factors_of(479, 363, 958, 363);
    // cases[2] is the bevel row, so reordering the table changes what is checked here.
    const TGeometry bevel = scaled_geometry(TControlKind::Bevel, cases[2].record, f.size, f.width, f.height);
    EXPECT_EQ(bevel.Top, 97);
    EXPECT_EQ(bevel.Left, 80);
    EXPECT_EQ(bevel.Width, 786);
    EXPECT_EQ(bevel.Height, 37);
}

class SizeStateTest : public ::testing::Test {
  protected:
    void SetUp() override { reset_size(); }
    void TearDown() override { reset_size(); }
};

// Names excluded from scaling are matched exactly, whereas get_ctrl ignores case for both window
// and control names.
TEST_F(SizeStateTest, NonResizeComparesWithCase) {
    add_nonresize("M_File");
    EXPECT_FALSE(resizeable("M_File"));
    EXPECT_TRUE(resizeable("m_file"));
    EXPECT_TRUE(resizeable("L_RA"));
}

// get_ctrl gives a result even when a name is missing: an empty record with nothing stored, else
// the last window or the last element. Code that must know whether a window was recorded needs
// find_window, which gives nullptr.
TEST_F(SizeStateTest, GetCtrlLookup) {
    EXPECT_EQ(get_ctrl("Main_view", "L_RA").Name, ""); // nothing recorded
    win_list main_window{{{"Main_view", "", 0, 0, 479, 363, 0, false},
                          {"L_RA", "RA", 219, 54, 205, 29, 16, true},
                          {"L_DE", "DE", 275, 54, 205, 29, 16, true}}};
    win_list other{{{"Setup", "", 0, 0, 331, 281, 0, false}, {"B_OK", "OK", 222, 16, 97, 41, 16, true}}};
    store_window(main_window);
    store_window(other);
    EXPECT_EQ(get_ctrl("MAIN_VIEW", "l_ra").Top, 219);
    EXPECT_EQ(get_ctrl("setup", "B_OK").Width, 97);
    EXPECT_EQ(get_ctrl("setup", "unknown").Name, "B_OK"); // the last element
    // Both fallbacks apply here: the last window stored is Setup, and as it has no L_DE its last
    // element is given.
    EXPECT_EQ(get_ctrl("unknown", "L_DE").Name, "B_OK");  // the last window
    EXPECT_EQ(find_window("unknown"), nullptr);

    // Recording a window again replaces its record.
    main_window.form[1].Top = 1;
    store_window(main_window);
    EXPECT_EQ(get_ctrl("Main_view", "L_RA").Top, 1);
    ASSERT_NE(find_window("Main_view"), nullptr);
}

} // namespace
