// Translation and scaling of real Qt widgets (offscreen).
#include "ui/controls.h"
#include "ui/language.h"
#include "ui/size.h"
#include "support/modules.h"
#include "support/qt_application.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <memory>

namespace {

// The value is not read; the initialiser is here for its call. Qt needs a QApplication before the
// first QWidget is constructed, so this must not move into a single test.
[[maybe_unused]] const bool qt = test_support::use_qt_application<QApplication>();

// The parent owns the new control, so callers keep a plain pointer and do not delete it. The
// object name is the key by which translations and recorded geometry are found, and the QRect is
// left, top, width, height.
template <typename T> T* add(QWidget* parent, const char* name, QRect geometry) {
    auto* control = new T(parent);
    control->setObjectName(name);
    control->setGeometry(geometry);
    return control;
}

// A window shaped like the main window: controls on the central widget, a menu bar
// with two levels and a third below them.
struct Window {
    // Members are initialised in the order written, so client must stay above the controls that
    // take it as their parent. Once the constructor has made it the central widget, destroying
    // window destroys the whole tree, and the plain pointers must not be used after that.
    std::unique_ptr<QMainWindow> window = std::make_unique<QMainWindow>();
    QWidget* client = new QWidget;
    QLabel* label = add<QLabel>(client, "L_RA", {54, 219, 205, 29});
    QLineEdit* edit = add<QLineEdit>(client, "tele_RA", {265, 216, 160, 40});
    TBevel* bevel = add<TBevel>(client, "Bevel2", {41, 199, 393, 121});
    TImage* image = add<TImage>(client, "conn_led_off", {392, 24, 25, 25});
    QPushButton* button = add<QPushButton>(client, "B_OK", {16, 222, 97, 41});
    QCheckBox* check = add<QCheckBox>(client, "C_box", {10, 10, 80, 20});
    TStaticText* stat = add<TStaticText>(client, "L_mv_hor", {64, 24, 76, 23});
    QPlainTextEdit* memo = add<QPlainTextEdit>(client, "M_allign", {16, 112, 289, 89});
    QWidget* group = add<QWidget>(client, "group", {0, 330, 100, 30});
    QLabel* inner = add<QLabel>(group, "inner", {0, 0, 50, 20});
    QMenu* file = nullptr;
    QAction* exit = nullptr;
    QAction* deep = nullptr;

    Window() {
        window->setObjectName("Main_view");
        window->setCentralWidget(client);
        label->setText("RA");
        // One font is set in pixels and the other in points: a QFont holds one unit at a time, and
        // scaling has to keep the one in use.
        QFont font = label->font();
        font.setPixelSize(24);
        label->setFont(font);
        QFont point_font = button->font();
        point_font.setPointSize(9);
        button->setFont(point_font);
        button->setText("OK");
        edit->setText("0h00m00.0s");
        check->setText("check");
        stat->setText("move");
        memo->setPlainText("design text");
        inner->setText("inner");
        file = window->menuBar()->addMenu("File");
        file->setObjectName("M_File");
        exit = file->addAction("Exit");
        exit->setObjectName("M_exit");
        QMenu* sub = file->addMenu("More");
        sub->menuAction()->setObjectName("M_more");
        deep = sub->addAction("Deep");
        deep->setObjectName("M_deep");
        window->resize(479, 385);
    }
};

class WidgetsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        test_support::reset_modules();
    }
    void TearDown() override { test_support::reset_modules(); }
};

TEST_F(WidgetsTest, ControlKindsByExactClass) {
    Window w;
    EXPECT_EQ(control_kind(w.label), TControlKind::Label);
    EXPECT_EQ(control_kind(w.stat), TControlKind::StaticText);
    EXPECT_EQ(control_kind(w.edit), TControlKind::Edit);
    EXPECT_EQ(control_kind(w.bevel), TControlKind::Bevel);
    EXPECT_EQ(control_kind(w.image), TControlKind::Other);
    EXPECT_EQ(control_kind(w.button), TControlKind::Button);
    EXPECT_EQ(control_kind(w.check), TControlKind::CheckBox);
    EXPECT_EQ(control_kind(w.memo), TControlKind::Memo);
    // Eight controls and the group lie directly on the client. The label inside the group is not
    // counted, nor is the menu bar.
    EXPECT_EQ(own_controls(w.window.get()).size(), 9u);
}

// Section and entry names match without regard to case: [MAIN_VIEW] and l_ra reach Main_view and
// L_RA. Some entries are there to be ignored: those for the edit box, the control nested in group,
// the third menu level and the L_RA of another window.
TEST_F(WidgetsTest, SetAllTranslatesOwnControlsAndMenuTwoLevelsDeep) {
    language::set_object_list(parse_language("[MAIN_VIEW]\n"
                                             "l_ra=Right ascension\n"
                                             "tele_RA=not for edit boxes\n"
                                             "B_OK=Fine\n"
                                             "C_box=Ticked\n"
                                             "L_mv_hor=Turn left\n"
                                             "inner=not for nested controls\n"
                                             "M_File=Datei\n"
                                             "M_exit=Ende\n"
                                             "M_more=Mehr\n"
                                             "M_deep=too deep\n"
                                             "[Setup]\n"
                                             "L_RA=other window\n"));
    Window w;
    SetAll(w.window.get());
    EXPECT_EQ(w.label->text(), "Right ascension");
    EXPECT_EQ(w.edit->text(), "0h00m00.0s");
    EXPECT_EQ(w.button->text(), "Fine");
    EXPECT_EQ(w.check->text(), "Ticked");
    EXPECT_EQ(w.stat->text(), "Turn left");
    EXPECT_EQ(w.inner->text(), "inner");
    EXPECT_EQ(w.file->menuAction()->text(), "Datei");
    EXPECT_EQ(w.exit->text(), "Ende");
    EXPECT_EQ(w.file->actions().at(1)->text(), "Mehr");
    EXPECT_EQ(w.deep->text(), "Deep");
    // A memo without an entry shows as many empty lines as it held.
    EXPECT_EQ(w.memo->toPlainText(), "");

    SetAll(w.window.get()); // applying twice gives the same result
    EXPECT_EQ(w.label->text(), "Right ascension");
    EXPECT_EQ(w.exit->text(), "Ende");

    // A single menu item translates with its owner window's key.
    w.exit->setText("Exit");
    SetCaption(w.exit);
    EXPECT_EQ(w.exit->text(), "Ende");
}

// Semicolons separate the lines of a memo. One piece with a trailing semicolon gives two lines,
// the second empty, and three pieces turn the two-line memo into three lines.
TEST_F(WidgetsTest, MemoForm) {
    Window w;
    w.memo->setPlainText("line one\nline two");
    language::set_object_list(parse_language("[Main_view]\nM_allign=Only one piece;\n"));
    SetCaption(w.memo);
    EXPECT_EQ(w.memo->toPlainText(), "Only one piece\n");

    language::set_object_list(parse_language("[Main_view]\nM_allign=a;b;c\n"));
    SetCaption(w.memo);
    EXPECT_EQ(w.memo->toPlainText(), "a\nb\nc");
    SetCaption(w.memo);
    EXPECT_EQ(w.memo->toPlainText(), "a\nb\nc");
}

TEST_F(WidgetsTest, EmptyListKeepsDesignTexts) {
    Window w;
    SetAll(w.window.get());
    EXPECT_EQ(w.label->text(), "RA");
    EXPECT_EQ(w.file->menuAction()->text(), "File");
    EXPECT_EQ(w.exit->text(), "Exit");
}

// get_objects records the design geometry and set_objects scales it to the window's present size,
// so the recording has to come first. Twice as wide gives a width factor of 958 / 479 = 2.0 but a
// size factor of 1.0: the label moves from 54 to 108 and keeps its width, while the bevel widens.
TEST_F(WidgetsTest, ScalingTwiceAsWideHalfSizeAndBack) {
    Window w;
    get_objects(w.window.get());
    const QRect label = w.label->geometry();
    const QRect bevel = w.bevel->geometry();
    const QRect image = w.image->geometry();

    w.window->resize(958, 385); // twice as wide
    set_objects(w.window.get());
    EXPECT_EQ(w.label->geometry(), QRect(108, 219, 205, 29));
    EXPECT_EQ(w.label->font().pixelSize(), 24);
    EXPECT_EQ(w.bevel->geometry(), QRect(82, 199, 786, 121));
    EXPECT_EQ(w.image->geometry(), QRect(784, 24, 25, 25));

    w.window->resize(240, 193); // about half in both directions
    set_objects(w.window.get());
    // 240 / 479 is about 0.501, not exactly a half, so the expected values come from the factor
    // itself: 205 x 0.501 = 102.7 gives a width of 103.
    double s, ww, h;
    stretch_factors(get_ctrl("Main_view", "Main_view"), 240, 193, s, ww, h);
    EXPECT_EQ(w.label->width(), round_half_even(205 * s));
    EXPECT_EQ(w.label->font().pixelSize(), round_half_even(24 * s));
    EXPECT_EQ(w.check->font(), Window().check->font()); // check boxes keep their font

    // Scaling starts from the record, not from the present geometry; otherwise rounding from the
    // earlier steps could remain here.
    w.window->resize(479, 385); // back to the design size: exactly the recorded geometry
    set_objects(w.window.get());
    EXPECT_EQ(w.label->geometry(), label);
    EXPECT_EQ(w.bevel->geometry(), bevel);
    EXPECT_EQ(w.image->geometry(), image);
    EXPECT_EQ(w.label->font().pixelSize(), 24);
    EXPECT_EQ(w.button->font().pointSize(), 9);
}

// resize_all takes the size, width and height factors directly, so the window itself need not be
// resized. The button's 97 x 41 becomes 48.5 x 20.5, and both go to the even neighbour, 48 x 20.
TEST_F(WidgetsTest, HalfSizeHalvesPointFontsToEven) {
    Window w;
    get_objects(w.window.get());
    resize_all(w.window.get(), 0.5, 0.5, 0.5);
    EXPECT_EQ(w.button->font().pointSize(), 4); // 9 x 0.5 = 4.5
    EXPECT_EQ(w.button->geometry(), QRect(8, 111, 48, 20));
    EXPECT_EQ(w.label->font().pixelSize(), 12);
}

// get_objects records menu items too, down to the third level, and excludes their names from
// scaling. The exclusion goes by name alone, so a bevel called M_exit stays put as well, while the
// label still moves from 54 to 108.
TEST_F(WidgetsTest, MenuItemNamesAreNeverRescaled) {
    Window w;
    w.bevel->setObjectName("M_exit"); // a control sharing a menu item's name
    get_objects(w.window.get());
    EXPECT_FALSE(resizeable("M_exit"));
    EXPECT_FALSE(resizeable("M_File"));
    EXPECT_FALSE(resizeable("M_deep"));
    EXPECT_EQ(get_ctrl("Main_view", "M_deep").Text, "Deep");
    resize_all(w.window.get(), 1.0, 2.0, 1.0);
    EXPECT_EQ(w.bevel->geometry(), QRect(41, 199, 393, 121));
    EXPECT_EQ(w.label->x(), 108);
}

TEST_F(WidgetsTest, ChangedChildOrderStillScalesByName) {
    Window w;
    get_objects(w.window.get());
    // Matching records by position would give the edit box another control's record after this; by
    // name its left goes from 265 to 530.
    w.label->raise(); // moves the label to the end of the child list
    resize_all(w.window.get(), 1.0, 2.0, 1.0);
    EXPECT_EQ(w.label->geometry(), QRect(108, 219, 205, 29));
    EXPECT_EQ(w.edit->geometry(), QRect(530, 216, 160, 40));
}

// get_ctrl falls back to the last window stored, here Main_view, whose size would give a width
// factor of 2.0 and put the label at 108. set_objects must therefore leave a window without its
// own record untouched.
TEST_F(WidgetsTest, UnrecordedWindowIsLeftAlone) {
    Window recorded;
    get_objects(recorded.window.get());
    Window other;
    other.window->setObjectName("Other");
    other.window->resize(958, 770);
    set_objects(other.window.get());
    EXPECT_EQ(other.label->geometry(), QRect(54, 219, 205, 29));
}

// The lowest byte is red and the third is blue, the reverse of Qt's usual 0xRRGGBB.
TEST(Colors, BgrOrder) {
    EXPECT_EQ(color_from_bgr(0x000000FF), QColor(255, 0, 0));
    EXPECT_EQ(color_from_bgr(0x00FF0000), QColor(0, 0, 255));
    EXPECT_EQ(color_from_bgr(0x0000FFFF), QColor(255, 255, 0));
}

} // namespace
