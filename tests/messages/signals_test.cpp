#include "messages/Signals.h"
#include "support/modules.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace {

struct Recorder : TReceiver {
    ~Recorder() override { remove_handle(this); }
    std::vector<std::pair<uint32_t, uint32_t>> got;
    void post(uint32_t message, uint32_t param) override { got.emplace_back(message, param); }
};

struct SignalsTest : ::testing::Test {
    void SetUp() override { test_support::reset_modules(); }
    void TearDown() override { test_support::reset_modules(); }
};

TEST_F(SignalsTest, LookupIgnoresCaseAndLastRegistrationWins) {
    Recorder first, second;
    Add_handle("Main_view", &first);
    EXPECT_EQ(find_handle("MAIN_VIEW"), &first);
    EXPECT_EQ(find_handle("main_view"), &first);
    Add_handle("MAIN_view", &second);
    Signal("main_VIEW", WM_RA_MESSAGE, 5);
    EXPECT_TRUE(first.got.empty());
    ASSERT_EQ(second.got.size(), 1u);
    EXPECT_EQ(second.got[0], std::make_pair(WM_RA_MESSAGE, 5u));
}

TEST_F(SignalsTest, UnregisteredNamesLoseTheMessage) {
    Signal("Main_view", WM_RA_MESSAGE, 1); // empty registry: lost, no error
    Recorder main;
    Add_handle("Main_view", &main);
    Signal("IPconnect", WM_RA_MESSAGE, 42);
    EXPECT_EQ(find_handle("IPconnect"), nullptr);
    EXPECT_TRUE(main.got.empty());
}

TEST_F(SignalsTest, MessagesArriveInPostingOrder) {
    Recorder main;
    Add_handle("Main_view", &main);
    Signal("Main_view", WM_RA_MESSAGE, 10);
    Signal("Main_view", WM_DE_MESSAGE, 20);
    ASSERT_EQ(main.got.size(), 2u);
    EXPECT_EQ(main.got[0].first, WM_RA_MESSAGE);
    EXPECT_EQ(main.got[1].first, WM_DE_MESSAGE);
}

} // namespace

namespace {

TEST_F(SignalsTest, AReceiverThatIsDestroyedNoLongerReceives) {
    Recorder kept;
    Add_handle("Main_view", &kept);
    {
        Recorder gone;
        Add_handle("Main_view", &gone);
        Signal("Main_view", WM_SUN_MESSAGE, 1);
        EXPECT_EQ(gone.got.size(), 1u);
    }
    // The last registration was destroyed: the name leads nowhere, nothing crashes.
    Signal("Main_view", WM_SUN_MESSAGE, 0);
    EXPECT_EQ(find_handle("Main_view"), nullptr);
    EXPECT_TRUE(kept.got.empty());
}

// post() is called from several threads at once: count atomically.
struct Counter : TReceiver {
    ~Counter() override { remove_handle(this); }
    std::atomic<int> posts{0};
    void post(uint32_t, uint32_t) override { ++posts; }
};

TEST_F(SignalsTest, PostsFromWorkersWhileAReceiverGoesAway) {
    // Three workers post without pause while receivers come and go. Each receiver
    // is destroyed only after posts have reached it, so removal always meets posts
    // in flight; a receiver leaving must not wait for a pause in the posting.
    std::atomic<bool> stop{false};
    std::atomic<int> total_posts{0};
    std::vector<std::thread> workers;
    for (int i = 0; i < 3; ++i)
        workers.emplace_back([&] {
            while (!stop.load())
                Signal("Main_view", WM_RA_MESSAGE, 1);
        });
    for (int round = 0; round < 200; ++round) {
        auto receiver = std::make_unique<Counter>();
        Add_handle("Main_view", receiver.get());
        for (int spin = 0; spin < 1000000 && receiver->posts.load() == 0; ++spin)
            std::this_thread::yield();
        total_posts += receiver->posts.load();
        receiver.reset(); // must not race with a post in flight
    }
    stop = true;
    for (auto& w : workers)
        w.join();
    EXPECT_GE(total_posts.load(), 200);
    EXPECT_EQ(find_handle("Main_view"), nullptr);
}

} // namespace
