// The watch of a Basic Encoder box's serial device: which udev tty events concern the
// device (by its node, by a symbolic link udev lists, or by the node a link of the user's
// resolves to), which device paths udev announces at all, and what the box does when
// told that its device went or came.

#include "hardware/basic_encoder_box.h"
#include "hardware/serial_watch.h"

#include "config/params.h"
#include "config/system_init.h"
#include "support/wait.h"
#include "support/qt_application.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

using test_support::wait_until;

[[maybe_unused]] const bool qt = test_support::use_qt_application<QCoreApplication>();

TTtyEvent event(const char* action, const char* node, std::vector<std::string> links = {}) {
    return TTtyEvent{action, node, std::move(links)};
}

TEST(SerialWatch, EventsConcernTheDeviceByItsNodeItsLinksOrWhereItsLinkLeads) {
    const std::vector<std::string> by_id = {"/dev/serial/by-id/usb-FTDI_FT232R-if00-port0",
                                            "/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0"};
    struct Row {
        const char* device;
        const char* resolved; // where the configured path led when last resolved
        TTtyEvent event;
        SerialDeviceChange change;
    };
    const Row rows[] = {
        {"/dev/ttyUSB0", "", event("add", "/dev/ttyUSB0"), SerialDeviceChange::appeared},
        {"/dev/ttyUSB0", "", event("remove", "/dev/ttyUSB0"), SerialDeviceChange::gone},
        {"/dev/ttyUSB0", "", event("change", "/dev/ttyUSB0"), SerialDeviceChange::none},
        {"/dev/ttyUSB0", "", event("add", "/dev/ttyUSB1"), SerialDeviceChange::none},
        {"/dev/ttyUSB0", "", event("add", "/dev/ttyUSB0x"), SerialDeviceChange::none},
        // a link udev makes, listed in the event (also on removal, when it is gone already)
        {by_id[0].c_str(), "", event("add", "/dev/ttyUSB3", by_id), SerialDeviceChange::appeared},
        {by_id[0].c_str(), "", event("remove", "/dev/ttyUSB3", by_id), SerialDeviceChange::gone},
        {by_id[1].c_str(), "", event("remove", "/dev/ttyUSB3", by_id), SerialDeviceChange::gone},
        {by_id[0].c_str(), "", event("add", "/dev/ttyUSB3", {by_id[1]}), SerialDeviceChange::none},
        // a link of the user's own, resolved to the node
        {"/home/o/box", "/dev/ttyACM0", event("remove", "/dev/ttyACM0"), SerialDeviceChange::gone},
        {"/home/o/box", "/dev/ttyACM0", event("add", "/dev/ttyACM1"), SerialDeviceChange::none},
        {"/dev/ttyUSB0", "", event("", ""), SerialDeviceChange::none},
        {"", "", event("add", ""), SerialDeviceChange::none},
    };
    for (const Row& row : rows)
        EXPECT_EQ(serial_device_change(row.device, row.resolved, row.event), row.change)
            << row.device << " " << row.event.action << " " << row.event.devnode;
}

TEST(SerialWatch, ResolvesLinksWithRealpathAndMatchesThroughThem) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("serial_watch_test." + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "by-id");
    const std::filesystem::path node = dir / "ttyUSB7";
    std::ofstream(node).put('x');
    // by-id/box -> ../ttyUSB7, and the user's own link to that link
    std::filesystem::create_symlink("../ttyUSB7", dir / "by-id" / "box");
    std::filesystem::create_symlink(dir / "by-id" / "box", dir / "mine");
    const std::string real = std::filesystem::canonical(node).string();
    EXPECT_EQ(resolve_device_path((dir / "by-id" / "box").string()), real);
    EXPECT_EQ(resolve_device_path((dir / "mine").string()), real);
    EXPECT_EQ(resolve_device_path(node.string()), real);
    EXPECT_EQ(resolve_device_path((dir / "absent").string()), "");

    // The watch keeps where the link led, so that the removal (after which the link is
    // gone) is still recognised; it is made without udev here, and takes events by hand.
    std::vector<SerialDeviceChange> told;
    TSerialDeviceWatch watch((dir / "mine").string(), [&](SerialDeviceChange c) { told.push_back(c); },
                             nullptr);
    EXPECT_FALSE(watch.watching());
    std::filesystem::remove(dir / "by-id" / "box");
    std::filesystem::remove(node);
    watch.take(event("remove", real.c_str()));
    watch.take(event("remove", "/dev/ttyUSB8"));
    // back under another name: the user's link leads there again once udev made by-id/box
    std::ofstream(dir / "ttyUSB9").put('x');
    std::filesystem::create_symlink("../ttyUSB9", dir / "by-id" / "box");
    watch.take(event("add", std::filesystem::canonical(dir / "ttyUSB9").c_str()));
    EXPECT_EQ(told, (std::vector{SerialDeviceChange::gone, SerialDeviceChange::appeared}));
    std::filesystem::remove_all(dir);
}

// Events as a test sends them: a pipe whose reading end the watch waits on.
class PipeEvents final : public TTtyEventSource {
  public:
    PipeEvents() {
        if (::pipe(fds_) != 0) fds_[0] = fds_[1] = -1;
    }
    ~PipeEvents() override {
        ::close(fds_[0]);
        ::close(fds_[1]);
    }
    int fd() const override { return fds_[0]; }
    std::vector<TTtyEvent> take() override {
        char byte;
        if (::read(fds_[0], &byte, 1) != 1) return {};
        std::lock_guard lock(mutex_);
        std::vector<TTtyEvent> events{queued_.front()};
        queued_.pop_front();
        return events;
    }
    // Any thread, as udev's events come.
    void send(const TTtyEvent& event) {
        {
            std::lock_guard lock(mutex_);
            queued_.push_back(event);
        }
        const char byte = 'e';
        ASSERT_EQ(::write(fds_[1], &byte, 1), 1);
    }

  private:
    int fds_[2];
    std::mutex mutex_;
    std::deque<TTtyEvent> queued_;
};

// The events reach the watch through the user-interface thread's event loop: what concerns
// the device is told there, in order; the rest is not told.
TEST(SerialWatch, EventsAreToldOnTheEventLoopOfTheWatchesThread) {
    auto source = std::make_unique<PipeEvents>();
    PipeEvents& events = *source;
    std::vector<SerialDeviceChange> told;
    bool on_this_thread = true;
    TSerialDeviceWatch watch(
        "/dev/serial/by-id/usb-Box-if00",
        [&](SerialDeviceChange c) {
            on_this_thread = on_this_thread && QThread::currentThread() == qApp->thread();
            told.push_back(c);
        },
        std::move(source));
    ASSERT_TRUE(watch.watching());
    std::thread udev([&] {
        events.send(event("add", "/dev/ttyUSB1"));
        events.send(event("remove", "/dev/ttyUSB0", {"/dev/serial/by-id/usb-Box-if00"}));
        events.send(event("add", "/dev/ttyUSB0", {"/dev/serial/by-id/usb-Box-if00"}));
    });
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    while (told.size() < 2 && std::chrono::steady_clock::now() < give_up)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    udev.join();
    EXPECT_EQ(told, (std::vector{SerialDeviceChange::gone, SerialDeviceChange::appeared}));
    EXPECT_TRUE(on_this_thread);
}

TEST(SerialWatch, PseudoTerminalsRfcommAndPathsOutsideDevAreNotAnnounced) {
    struct Row {
        const char* device;
        bool announced;
    };
    for (const Row row : {Row{"/dev/ttyUSB0", true}, Row{"/dev/ttyACM2", true},
                          Row{"/dev/serial/by-id/usb-Arduino-if00", true}, Row{"/dev/ttyS0", true},
                          Row{"/dev/pts/3", false}, Row{"/dev/rfcomm0", false}, Row{"/dev/ptmx", false},
                          Row{"/tmp/box", false}, Row{"box", false}, Row{"", false}})
        EXPECT_EQ(udev_announces(row.device), row.announced) << row.device;
    // A link that leads to a pseudo-terminal is one too.
    const std::filesystem::path link =
        std::filesystem::temp_directory_path() / ("serial_watch_pts." + std::to_string(::getpid()));
    std::filesystem::remove(link);
    std::filesystem::create_symlink("/dev/ptmx", link);
    EXPECT_FALSE(udev_announces(link.string()));
    std::filesystem::remove(link);
}

// A transport whose device is there or not, as the test says; it answers `Q` while there.
// `absent_told` counts the times the box asked whether the device is there and heard no.
class SwitchedTransport final : public TBoxTransport {
  public:
    SwitchedTransport(std::atomic<bool>& present, std::atomic<int>& opens,
                      std::atomic<int>* absent_told = nullptr)
        : present_(present), opens_(opens), absent_told_(absent_told) {}
    bool open(std::string& error) override {
        ++opens_;
        if (!present_) error = "No such file or directory";
        open_ = present_.load();
        return open_;
    }
    void close() override { open_ = false; }
    bool write(const std::string& bytes) override {
        if (!open_ || !present_) return false;
        asked_ += bytes;
        return true;
    }
    std::optional<std::string> read_until(char, std::chrono::milliseconds limit) override {
        if (!open_ || !present_) {
            std::this_thread::sleep_for(std::min(limit, std::chrono::milliseconds(20)));
            return std::nullopt;
        }
        const bool counts = asked_.back() == 'Q';
        asked_.clear();
        if (!counts) return std::nullopt; // no H answer
        return basic_encoder_answer(100, 200);
    }
    bool failed() const override { return open_ && !present_; }
    bool device_present() const override {
        const bool there = present_;
        if (!there && absent_told_) ++*absent_told_;
        return there;
    }
    std::string describe() const override { return "serial /dev/ttyTEST"; }

  private:
    std::atomic<bool>& present_;
    std::atomic<int>& opens_;
    std::atomic<int>* absent_told_;
    bool open_ = false;
    std::string asked_;
};

// A box whose device is watched: told gone, it is gone at once; while its device is
// absent it is not opened again until it is told the device appeared.
TEST(SerialWatch, AWatchedBoxIsGoneAtOnceAndWaitsForItsDeviceToAppear) {
    init_param();
    std::atomic<bool> present{true};
    std::atomic<int> opens{0}, absent_told{0};
    TBasicEncoderBox box(BoxKind::basic_serial,
                         std::make_unique<SwitchedTransport>(present, opens, &absent_told));
    box.set_device_watched(true);
    box.start();
    ASSERT_TRUE(wait_until([&] { return box.connected(); }));
    present = false;
    box.device_gone();
    EXPECT_FALSE(box.connected()); // at once, not after the missed answers
    // It tries once more (the device might be back already), finds it absent and waits
    // for word from udev (one told after it looked is not missed).
    ASSERT_TRUE(wait_until([&] { return absent_told == 1; }));
    EXPECT_EQ(opens, 2);
    present = true;
    box.device_appeared();
    EXPECT_TRUE(wait_until([&] { return box.connected(); }));
    EXPECT_EQ(opens, 3);
    EXPECT_EQ(absent_told, 1);
    box.stop();
}

// Not watched (a pseudo-terminal, /dev/rfcomm*, or no udev): it tries again every second.
TEST(SerialWatch, AnUnwatchedBoxTriesAgainBySelf) {
    init_param();
    std::atomic<bool> present{false};
    std::atomic<int> opens{0};
    TBasicEncoderBox box(BoxKind::basic_serial, std::make_unique<SwitchedTransport>(present, opens));
    box.start();
    ASSERT_TRUE(wait_until([&] { return opens >= 1; }));
    present = true;
    EXPECT_TRUE(wait_until([&] { return box.connected(); }));
    EXPECT_GE(opens, 2);
    box.stop();
}

} // namespace
