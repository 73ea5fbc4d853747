/*
 * Pins down what a web page may ask of the program: which command lines are open, need the access
 * code or are refused, how a code is made and compared, and which page messages are accepted at
 * all. The three parts are tested apart, each as plain calls on strings, with no server or socket
 * running.
 */
#include "web/web_access.h"
#include "web/web_server.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

TEST(WebAccessTest, WatchingAndChoosingAreOpenChangesNeedTheCodeQuitIsRefused) {
    // Rows that differ by a word show where the lines are drawn: "align list" is open, but "align
    // list extra" needs the code, and "log" needs it while "log export" is refused even with one.
    // Letter case and extra spaces change nothing, and an unknown command is refused.
    const struct {
        const char* line;
        web::TAccess access;
    } cases[] = {
        {"status", web::TAccess::open},
        {"search M1", web::TAccess::open},
        {"target M13", web::TAccess::open},
        {"TARGET none", web::TAccess::open},
        {"align list", web::TAccess::open},
        {"  align   LIST  ", web::TAccess::open},
        {"settings", web::TAccess::open},
        {"gps", web::TAccess::open},
        {"help", web::TAccess::open},
        {"list builtin messier", web::TAccess::open},
        {"list next alt=30", web::TAccess::open},
        {"List Previous", web::TAccess::open},
        {"list show", web::TAccess::open},
        {"list load /etc/passwd", web::TAccess::refused},
        {"list", web::TAccess::refused},
        {"log seeing=3 a fine sight", web::TAccess::needs_code},
        {"log", web::TAccess::needs_code},
        {"log export /tmp/log.csv", web::TAccess::refused},
        {"LOG Export x", web::TAccess::refused},
        {"align Vega", web::TAccess::needs_code},
        {"align list extra", web::TAccess::needs_code},
        {"align clear", web::TAccess::needs_code},
        {"align remove 1", web::TAccess::needs_code},
        {"align undo", web::TAccess::needs_code},
        {"set Web_Port 8081", web::TAccess::needs_code},
        {"save", web::TAccess::needs_code},
        {"setup", web::TAccess::needs_code},
        {"ok", web::TAccess::needs_code},
        {"cancel", web::TAccess::needs_code},
        {"gps use", web::TAccess::needs_code},
        {"quit", web::TAccess::refused},
        {"Quit", web::TAccess::refused},
        {"", web::TAccess::refused},
        {"   ", web::TAccess::refused},
        {"no_such_command", web::TAccess::refused},
    };
    for (const auto& c : cases)
        EXPECT_EQ(web::command_access(c.line), c.access) << '"' << c.line << '"';
}

TEST(WebAccessTest, TheCodeIsSixDigitsAndOnlyItMatches) {
    std::set<std::string> seen;
    for (int i = 0; i < 20; ++i) {
        // The code is text, not a number: a value below 100000 has to keep its leading zeros to
        // pass the size check.
        const std::string code = web::make_access_code();
        ASSERT_EQ(code.size(), 6u);
        EXPECT_EQ(code.find_first_not_of("0123456789"), std::string::npos) << code;
        seen.insert(code);
    }
    // Repeats among the twenty are allowed, so only two different codes are asked for.
    EXPECT_GT(seen.size(), 1u); // not one fixed code
    EXPECT_TRUE(web::code_matches("123456", "123456"));
    for (const char* wrong : {"", "12345", "1234567", "123457", "023456", "12345\n", "abcdef"})
        EXPECT_FALSE(web::code_matches(wrong, "123456")) << wrong;
    EXPECT_FALSE(web::code_matches("", ""));
}

TEST(WebAccessTest, APageMessageIsOneObjectWithOneCommandLine) {
    const web::TPageMessage m = web::parse_page_message(R"({"command":"align Vega","code":"123456"})");
    EXPECT_TRUE(m.valid);
    EXPECT_EQ(m.command, "align Vega");
    EXPECT_EQ(m.code, "123456");
    // The code may be left out, as open commands work without one; when present it must be a
    // string, as the 5 below shows.
    const web::TPageMessage no_code = web::parse_page_message(R"({"command":"status"})");
    EXPECT_TRUE(no_code.valid);
    EXPECT_EQ(no_code.code, "");
    // The \n inside the raw string is a JSON escape, so the decoded command would hold a real line
    // break and carry quit as a second line.
    for (const char* bad : {"", "status", "[]", "{}", R"({"command":5})", R"({"command":"status","code":5})",
                            R"({"command":"status\nquit"})", R"({"command":"status")", "\xff\xfe"})
        EXPECT_FALSE(web::parse_page_message(bad).valid) << bad;
}

} // namespace
