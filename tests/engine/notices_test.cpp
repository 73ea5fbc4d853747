// What clients cause, as the views read it: a new text at once, the same text again as
// its count, at most once a second per view.

#include "engine/notices.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

class NoticesTest : public ::testing::Test {
  protected:
    void SetUp() override { notices::reset(); }
    void TearDown() override { notices::reset(); }
    std::chrono::steady_clock::time_point t0 = std::chrono::steady_clock::now();
};

TEST_F(NoticesTest, NothingToldNothingToShow) {
    notices::TReader reader;
    EXPECT_EQ(notices::latest().times, 0u);
    EXPECT_EQ(reader.take(t0), std::nullopt);
}

TEST_F(NoticesTest, TheSameTextAgainIsCountedAndANewOneStartsAgain) {
    notices::tell("A client synced.");
    EXPECT_EQ(notices::latest().shown(), "A client synced.");
    for (int i = 0; i < 11; ++i)
        notices::tell("A client synced.");
    EXPECT_EQ(notices::latest().shown(), "A client synced. (12 times)");
    notices::tell("A client set the site.");
    EXPECT_EQ(notices::latest().shown(), "A client set the site.");
    notices::tell("A client synced.");
    EXPECT_EQ(notices::latest().shown(), "A client synced.");
}

TEST_F(NoticesTest, AReaderShowsANewTextAtOnceAndARepeatAtMostOnceAnInterval) {
    notices::TReader reader(1s);
    notices::tell("sync");
    EXPECT_EQ(reader.take(t0), "sync");
    EXPECT_EQ(reader.take(t0), std::nullopt); // nothing new
    // A flood of the same: nothing within the interval, then the count it reached.
    for (int i = 0; i < 299; ++i)
        notices::tell("sync");
    EXPECT_EQ(reader.take(t0 + 500ms), std::nullopt);
    EXPECT_EQ(reader.take(t0 + 1s), "sync (300 times)");
    notices::tell("sync");
    EXPECT_EQ(reader.take(t0 + 1500ms), std::nullopt);
    // Another text is shown at once, whatever the interval.
    notices::tell("site");
    EXPECT_EQ(reader.take(t0 + 1600ms), "site");
    EXPECT_EQ(reader.take(t0 + 5s), std::nullopt);
}

TEST_F(NoticesTest, EachViewReadsForItself) {
    notices::TReader first, second;
    notices::tell("goto");
    EXPECT_EQ(first.take(t0), "goto");
    EXPECT_EQ(second.take(t0), "goto");
}

TEST_F(NoticesTest, TellsFromManyThreadsAreAllCounted) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < 1000; ++i)
                notices::tell("sync");
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(notices::latest().times, 4000u);
}

} // namespace
