// The memo of what the user has been told: a subject is told once for each new text, a
// subject that names its text once for good, and forgetting lets it be told again.
#include "ui/told_memo.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ToldMemo, TellsEachSubjectOnceForEachNewText) {
    TToldMemo memo;
    const struct {
        const char* subject;
        const char* text;
        bool tell;
    } steps[] = {
        {"Cycle_Time", "", true},      // the first text, even an empty one
        {"Cycle_Time", "", false},     // the same again
        {"Cycle_Time", "5000", true},  // another text
        {"Send_Time", "5000", true},   // another subject, same text
        {"Cycle_Time", "5000", false}, //
        {"Cycle_Time", "", true},      // back to an earlier text: it differs from the last told
        {"Sun_Color=red", "", true},   // a subject that names its text
        {"Sun_Color=blue", "", true},  //
        {"Sun_Color=red", "", false},  // told for good
    };
    for (const auto& s : steps)
        EXPECT_EQ(memo.first_time(s.subject, s.text), s.tell) << s.subject << " / " << s.text;
}

TEST(ToldMemo, ForgettingLetsItBeToldAgain) {
    TToldMemo memo;
    ASSERT_TRUE(memo.first_time("Lat", "91"));
    ASSERT_TRUE(memo.first_time("Long", "x"));
    memo.forget("Lat");
    EXPECT_TRUE(memo.first_time("Lat", "91"));
    EXPECT_FALSE(memo.first_time("Long", "x"));
    memo.forget();
    EXPECT_TRUE(memo.first_time("Lat", "91"));
    EXPECT_TRUE(memo.first_time("Long", "x"));
}

} // namespace
