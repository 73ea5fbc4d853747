#include "ui/size.h"

#include <gtest/gtest.h>

namespace {

TEST(RoundHalfEven, Cases) {
    struct Case {
        double value;
        int32_t expected;
    } cases[] = {{4.5, 4},    {5.5, 6},    {328.5, 328}, {329.5, 330}, {-2.5, -2},       {-3.5, -4},
                 {2.4999, 2}, {2.5001, 3}, {0.0, 0},     {-0.4, 0},    {1e12, INT32_MAX}};
    for (const Case& c : cases)
        EXPECT_EQ(round_half_even(c.value), c.expected) << c.value;
}

TEST(StretchFactors, SmallerFactorForSizes) {
    win_obj window;
    window.Width = 400;
    window.Height = 300;
    double s, w, h;
    stretch_factors(window, 800, 300, s, w, h);
    EXPECT_DOUBLE_EQ(w, 2.0);
    EXPECT_DOUBLE_EQ(h, 1.0);
    EXPECT_DOUBLE_EQ(s, 1.0);
    stretch_factors(window, 200, 150, s, w, h);
    EXPECT_DOUBLE_EQ(s, 0.5);
    stretch_factors(window, 300, 600, s, w, h);
    EXPECT_DOUBLE_EQ(s, 0.75);
    win_obj empty; // an unrecorded size never divides by zero
    stretch_factors(empty, 300, 600, s, w, h);
    EXPECT_DOUBLE_EQ(s, 1.0);
}

TEST(ScaledGeometry, PerKind) {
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
    win_obj window;
    window.Width = 479;
    window.Height = 363;
    double s, w, h;
    stretch_factors(window, 479, 726, s, w, h);
    ASSERT_DOUBLE_EQ(w, 1.0);
    ASSERT_DOUBLE_EQ(h, 2.0);
    ASSERT_DOUBLE_EQ(s, 1.0);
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
        const TGeometry g = scaled_geometry(c.kind, c.record, s, w, h);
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
    stretch_factors(window, 958, 363, s, w, h);
    const TGeometry bevel = scaled_geometry(TControlKind::Bevel, cases[2].record, s, w, h);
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

TEST_F(SizeStateTest, NonResizeComparesWithCase) {
    add_nonresize("M_File");
    EXPECT_FALSE(resizeable("M_File"));
    EXPECT_TRUE(resizeable("m_file"));
    EXPECT_TRUE(resizeable("L_RA"));
}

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
    EXPECT_EQ(get_ctrl("unknown", "L_DE").Name, "B_OK");  // the last window
    EXPECT_EQ(find_window("unknown"), nullptr);

    // Recording a window again replaces its record.
    main_window.form[1].Top = 1;
    store_window(main_window);
    EXPECT_EQ(get_ctrl("Main_view", "L_RA").Top, 1);
    ASSERT_NE(find_window("Main_view"), nullptr);
}

} // namespace
