// The HID read thread's wait: a report, a cancel from another thread, a device that goes.

#include "hardware/hid_read_wait.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

// A FIFO stands in for the hidraw node: one write is one report.
struct Fifo {
    std::string folder, path;
    int writer = -1;
    Fifo() {
        char pattern[] = "/tmp/nebrulo-hidwait-XXXXXX";
        folder = ::mkdtemp(pattern);
        path = folder + "/hidraw";
        ::mkfifo(path.c_str(), 0600);
    }
    void open_writer() { writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK); }
    ~Fifo() {
        if (writer >= 0) ::close(writer);
        std::filesystem::remove_all(folder);
    }
};

// A read without a timeout on a thread of its own: its result, the read's return value.
std::future<int> read_without_timeout(hid::TReadWait& wait) {
    return std::async(std::launch::async, [&wait] {
        uint8_t buffer[9];
        return wait.read(buffer, sizeof buffer, -1);
    });
}

TEST(HidReadWait, AReportEndsAWaitWithoutEnd) {
    Fifo fifo;
    hid::TReadWait wait(fifo.path);
    ASSERT_TRUE(wait.valid());
    fifo.open_writer();
    ASSERT_GE(fifo.writer, 0);
    auto result = std::async(std::launch::async, [&] {
        uint8_t buffer[9] = {};
        const int n = wait.read(buffer, sizeof buffer, -1);
        return std::make_pair(n, int(buffer[0]));
    });
    const uint8_t report[3] = {7, 1, 2};
    ASSERT_EQ(::write(fifo.writer, report, sizeof report), 3);
    ASSERT_EQ(result.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(result.get(), std::make_pair(3, 7));
}

TEST(HidReadWait, CancelEndsAWaitWithoutEndAtOnce) {
    Fifo fifo;
    hid::TReadWait wait(fifo.path);
    fifo.open_writer();
    auto result = read_without_timeout(wait);
    // The read waits (no report, no timeout) until it is cancelled.
    EXPECT_EQ(result.wait_for(200ms), std::future_status::timeout);
    wait.cancel();
    ASSERT_EQ(result.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(result.get(), 0);
}

TEST(HidReadWait, ACancelBeforeTheReadEndsTheNextReadOnce) {
    Fifo fifo;
    hid::TReadWait wait(fifo.path);
    fifo.open_writer();
    uint8_t buffer[9];
    wait.cancel();
    EXPECT_EQ(wait.read(buffer, sizeof buffer, -1), 0);
    // Spent: the next read waits for its timeout again.
    EXPECT_EQ(wait.read(buffer, sizeof buffer, 50), 0);
    const uint8_t report[2] = {1, 9};
    ASSERT_EQ(::write(fifo.writer, report, sizeof report), 2);
    EXPECT_EQ(wait.read(buffer, sizeof buffer, 30000), 2);
}

TEST(HidReadWait, TheDeviceGoingEndsTheReadWithAnError) {
    Fifo fifo;
    hid::TReadWait wait(fifo.path);
    fifo.open_writer();
    auto result = read_without_timeout(wait);
    ::close(fifo.writer); // the other end hangs up, as a node does when the box is unplugged
    fifo.writer = -1;
    ASSERT_EQ(result.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(result.get(), -1);
}

TEST(HidReadWait, ANodeThatCannotBeOpenedIsNotValid) {
    hid::TReadWait wait("/nonexistent/hidraw0");
    EXPECT_FALSE(wait.valid());
    uint8_t buffer[9];
    EXPECT_EQ(wait.read(buffer, sizeof buffer, 0), -1);
}

} // namespace
