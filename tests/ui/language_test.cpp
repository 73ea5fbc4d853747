#include "ui/language.h"

#include "platform/platform.h"
#include "support/message_boxes.h"
#include "support/modules.h"
#include "support/text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

class LanguageTest : public ::testing::Test {
  protected:
    void SetUp() override { test_support::reset_modules(); }
    void TearDown() override { test_support::reset_modules(); }
    static void load(const std::string& text) { language::set_object_list(parse_language(text)); }
};

struct CaptionCase {
    const char* window;
    const char* key;
    const char* expected;
};

// The caption of each key in its window, `fallback` where the loaded text has none.
void expect_captions(std::initializer_list<CaptionCase> cases, const char* fallback) {
    for (const CaptionCase& c : cases)
        EXPECT_EQ(GetCaption(c.window, c.key, fallback), c.expected) << c.window << " / " << c.key;
}

TEST_F(LanguageTest, EntriesKeepFileOrderAndUpperCaseKeys) {
    const TObject_list list =
        parse_language("[Main_view]\n%Label\nL_RA=Right ascension\n\n[Setup]\nB_OK=OK\n");
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].Name, "L_RA");
    EXPECT_EQ(list[0].Caption, "Right ascension");
    EXPECT_EQ(list[0].Form, "MAIN_VIEW");
    EXPECT_EQ(list[0].typ, "LABEL");
    EXPECT_EQ(list[1].Form, "SETUP");
    EXPECT_EQ(list[1].typ, "LABEL"); // the type tag stays in force across sections
}

TEST_F(LanguageTest, KeyRules) {
    load("[MAIN_VIEW]\n"
         "l_ra=first\n"
         "L_RA=second\n"
         "L_DE =blank before equals\n"
         "L_loc_sider=a=b=c\n"
         "no equals sign here\n"
         "[Setup]\n"
         "B_OK=Setup OK\n"
         "[dev_int]\n"
         "B_OK=Device OK\n");
    expect_captions(
        {
            {"Main_view", "L_RA", "second"},       // case ignored, last entry wins
            {"main_view", "l_ra", "second"},       //
            {"Main_view", "L_DE", "design"},       // "L_DE " is another key
            {"Main_view", "L_loc_sider", "a=b=c"}, // everything after the first "="
            {"Main_view", "", "design"},           // a line without "=" never matches
            {"Setup", "B_OK", "Setup OK"},         // sections keep same-named controls apart
            {"dev_int", "B_OK", "Device OK"},      //
            {"Param_view", "B_OK", "design"},      //
            {"Main_view", "B_OK", "design"},       //
        },
        "design");

    std::string text = "kept";
    SetString("Main_View", "Sun_msg", text);
    EXPECT_EQ(text, "kept");
    SetString("main_view", "L_RA", text);
    EXPECT_EQ(text, "second");
}

TEST_F(LanguageTest, SectionHeaders) {
    load("x=no section\n"
         "[Main_view] trailing text\n"
         "a=in main\n"
         "[unclosed\n"
         "b=in empty key\n"
         "[]\n"
         "c=also empty key\n");
    expect_captions({{"", "x", "no section"},
                     {"Main_view", "a", "in main"},
                     {"", "b", "in empty key"},
                     {"unclosed", "b", "-"},
                     {"", "c", "also empty key"}},
                    "-");
}

TEST_F(LanguageTest, LineEndsAndEncodings) {
    // CR LF, lone CR and LF; a Latin-1 line becomes UTF-8; a UTF-8 line stays as it is.
    load("[W]\r\na=one\r\nb=two\rc=three\nd=K\xf6ln\ne=K\xc3\xb6ln\n");
    expect_captions({{"W", "a", "one"},
                     {"W", "b", "two"},
                     {"W", "c", "three"},
                     {"W", "d", "K\xc3\xb6ln"},
                     {"W", "e", "K\xc3\xb6ln"}},
                    "");
}

TEST_F(LanguageTest, CaptionAndTagAreCutTo512Characters) {
    const std::string long_text(600, 'x');
    const std::string umlauts = [] {
        std::string s;
        for (int i = 0; i < 600; ++i)
            s += "\xc3\xa4";
        return s;
    }();
    const TObject_list list = parse_language("%" + long_text + "\nk=" + long_text + "\nu=" + umlauts + "\n");
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].typ.size(), 512u);
    EXPECT_EQ(list[0].Caption, std::string(512, 'x'));
    EXPECT_EQ(list[1].Caption.size(), 1024u); // 512 characters of two bytes each
}

TEST_F(LanguageTest, BadInputNeverCrashes) {
    std::string binary;
    for (int i = 0; i < 4096; ++i)
        binary.push_back(static_cast<char>((i * 7919) & 0xFF));
    EXPECT_NO_THROW(parse_language(binary));

    // A line of several megabytes is kept only in part; the lines after it still count.
    const std::string huge = "[W]\nbig=" + std::string(5 * 1024 * 1024, 'y') + "\nsmall=after\n";
    load(huge);
    EXPECT_EQ(GetCaption("W", "small", ""), "after");
    EXPECT_EQ(GetCaption("W", "big", "").size(), 512u);

    EXPECT_TRUE(read_language("/nonexistent/folder/nebrulo.lng").empty());
    EXPECT_TRUE(parse_language("").empty());
    EXPECT_TRUE(parse_language("\n\n\r\n").empty());
}

TEST_F(LanguageTest, ReadsFileFromDisk) {
    const auto path = std::filesystem::temp_directory_path() / "nebrulo_language_test.lng";
    {
        std::ofstream out(path, std::ios::binary);
        out << "[planets]\nplanets=Sonne;Merkur;Venus\n";
    }
    language::set_object_list(read_language(path.string()));
    std::filesystem::remove(path);
    EXPECT_EQ(GetCaption("PLANETS", "Planets", ""), "Sonne;Merkur;Venus");
}

// The start-up without a usable language file: the user is told once, naming the file, and
// the built-in English texts stand in where a control has no design text of its own.
class LanguageFileTest : public LanguageTest {
  protected:
    std::filesystem::path folder;
    std::vector<std::string> messages;
    void SetUp() override {
        LanguageTest::SetUp();
        folder = std::filesystem::temp_directory_path() /
                 ("nebrulo_language_" + std::to_string(::getpid()) + "_" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        platform::set_executable_path((folder / "nebrulo").string());
        test_support::record_message_boxes(messages);
    }
    void TearDown() override {
        platform::set_message_box_handler(nullptr);
        platform::set_executable_path("");
        std::filesystem::remove_all(folder);
        LanguageTest::TearDown();
    }
};

TEST_F(LanguageFileTest, MissingFileIsToldOnceAndBuiltInEnglishStandsIn) {
    language::init("nebrulo.lng");
    language::init("nebrulo.lng");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find((folder / "nebrulo.lng").string()), std::string::npos) << messages[0];
    EXPECT_NE(messages[0].find("not found"), std::string::npos) << messages[0];
    // The wizard's instruction (a memo: no design text) is never blank.
    EXPECT_EQ(
        memo_lines(GetCaption("Setup", "M_allign", ""), 3),
        (std::vector<std::string>{"Place the telescope level", "pointing due south", "then press OK."}));
    EXPECT_EQ(GetCaption("Main_View", "Sun_msg", ""), "Pointing near the Sun!");
    EXPECT_EQ(split_piece_count(GetCaption("planets", "planets", "")), 9u);
    // A control's design text still wins over the built-in one; unknown keys keep theirs.
    EXPECT_EQ(GetCaption("Main_view", "L_DE", "Dec"), "Dec");
    EXPECT_EQ(GetCaption("Main_view", "unknown", ""), "");

    // A file that lacks an entry: the built-in text fills that one gap.
    std::ofstream(folder / "nebrulo.lng", std::ios::binary) << "[Setup]\nB_OK=Gut\n";
    language::init("nebrulo.lng");
    EXPECT_EQ(messages.size(), 1u);
    EXPECT_EQ(GetCaption("Setup", "B_OK", ""), "Gut");
    EXPECT_EQ(GetCaption("Setup", "M_allign", ""),
              "Place the telescope level;pointing due south;then press OK.");
}

TEST_F(LanguageFileTest, UnreadableFileDoesNotStopTheStart) {
    std::filesystem::create_directory(folder / "nebrulo.lng"); // reading a folder fails
    EXPECT_NO_THROW(language::init("nebrulo.lng"));
    EXPECT_NO_THROW(read_language((folder / "nebrulo.lng").string()));
    EXPECT_TRUE(read_language((folder / "nebrulo.lng").string()).empty());
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("cannot be read"), std::string::npos) << messages[0];
    EXPECT_FALSE(GetCaption("Setup", "L_mv_hor", "").empty());
}

// A file that is no text the reader can take (UTF-16, binary bytes) is told with what was
// found, and the built-in English texts stand in, as for a missing file.
TEST_F(LanguageFileTest, Utf16AndBinaryFilesAreToldAndBuiltInEnglishStandsIn) {
    using test_support::utf16;
    const std::string translation = "[Setup]\r\nB_OK=Gut\r\n";
    const struct {
        const char* what;
        std::string bytes;
        const char* found; // a piece of the message
    } cases[] = {
        {"UTF-16 with its mark", utf16(translation, true, true), "UTF-16"},
        {"big-endian UTF-16 without a mark", utf16(translation, false, false), "UTF-16"},
        {"a binary file", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR[Setup]\nB_OK=Gut\n", 33), "binary"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        language::reset();
        messages.clear();
        std::ofstream(folder / "nebrulo.lng", std::ios::binary | std::ios::trunc) << c.bytes;
        language::init("nebrulo.lng");
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_NE(messages[0].find((folder / "nebrulo.lng").string()), std::string::npos) << messages[0];
        EXPECT_NE(messages[0].find(c.found), std::string::npos) << messages[0];
        EXPECT_NE(messages[0].find("built-in English"), std::string::npos) << messages[0];
        EXPECT_EQ(GetCaption("Setup", "B_OK", ""), built_in_caption("Setup", "B_OK"));
        EXPECT_NE(GetCaption("Setup", "B_OK", ""), "Gut");
    }
    // A text file in UTF-8 or Latin-1 is taken without a word.
    language::reset();
    messages.clear();
    std::ofstream(folder / "nebrulo.lng", std::ios::binary | std::ios::trunc) << "[Setup]\nB_OK=G\xfct\n";
    language::init("nebrulo.lng");
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(GetCaption("Setup", "B_OK", ""), "G\xc3\xbct");
}

TEST_F(LanguageTest, BuiltInEnglishHoldsEveryEntryOfTheShippedFile) {
    const TObject_list shipped = read_language(std::string(NEBRULO_DATA_DIR) + "/nebrulo.lng");
    size_t keyed = 0;
    for (const TObject_r& entry : shipped) {
        if (entry.Name.empty()) continue;
        ++keyed;
        EXPECT_EQ(built_in_caption(entry.Form, entry.Name), GetCaption(entry.Form, entry.Name, ""))
            << entry.Form << " / " << entry.Name;
        EXPECT_EQ(built_in_caption(entry.Form, entry.Name), entry.Caption)
            << entry.Form << " / " << entry.Name;
    }
    EXPECT_GE(keyed, 28u); // every window's keys, the texts and the planet names
    EXPECT_EQ(built_in_caption("Setup", "no such key"), "");
}

TEST(SplitStr, FillsSlotsInOrder) {
    struct Case {
        std::string text;
        std::size_t slots;
        std::vector<std::string> expected;
    } cases[] = {
        {"one line", 2, {"one line", "keep"}},
        {"one line;", 2, {"one line", "keep"}},
        {"a;b", 2, {"a", "b"}},
        {";b", 2, {"", "b"}},
        {"a;;c", 3, {"a", "", "c"}},
        {"a;b;c;d", 2, {"a", "b"}}, // pieces beyond the slots are dropped
        {"", 2, {"keep", "keep"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> slots(c.slots, "keep");
        splitStr(slots, c.text);
        EXPECT_EQ(slots, c.expected) << c.text;
    }
}

TEST(SplitStr, RestIsCutTo255CharactersAfterEachSemicolon) {
    std::vector<std::string> slots(2);
    splitStr(slots, "a;" + std::string(300, 'z'));
    EXPECT_EQ(slots[1].size(), 255u);
}

TEST(MemoLines, GrowsForMorePiecesAndPadsForFewer) {
    EXPECT_EQ(memo_lines("first", 2), (std::vector<std::string>{"first", ""}));
    EXPECT_EQ(memo_lines("first;", 2), (std::vector<std::string>{"first", ""}));
    EXPECT_EQ(memo_lines("", 3), (std::vector<std::string>{"", "", ""}));
    EXPECT_EQ(memo_lines("a;b;c", 1), (std::vector<std::string>{"a", "b", "c"}));
}

} // namespace
