// The HID component against the in-process backend: enumeration and queries by
// number, connecting, writing and its failures, the read thread's hand-off to the
// user-interface thread, device changes, hooking and ownership, the data port's
// typed views. A QCoreApplication on the test's thread plays the user-interface
// thread; its events are pumped with a time limit on every wait.

#include "hardware/HidDevices.h"
#include "hardware/hid_backend_fake.h"
#include "platform/platform.h"
#include "support/qt_application.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Each test scripts a fake backend: it plugs devices in, lets an enumerator list them, connects a
// device by its number, then injects reports or changes the plugged set. Results are read from two
// sides: the fake tells about handles, writes and blocked readers, while handlers and recorded
// boxes tell what the components reported. Reports travel from a read thread to the test's thread
// and reach a handler only while events are pumped. So the tests wait on the fake for thread
// states and on pump_until for the effects of handlers. The last test leaves the fake aside and
// calls the hidapi backend directly.
[[maybe_unused]] const bool qt = test_support::use_qt_application<QCoreApplication>();

// Devices made here share version and texts, so tests tell them apart by path, vendor or product.
// Only string index 4 has a text; a query for another index, such as 5, shows the empty result.
hid::FakeBackend::Device make_device(const std::string& path, uint16_t vendor = 0x04d8,
                                     uint16_t product = 0x003f) {
    hid::FakeBackend::Device device;
    device.info = {path, vendor, product, 0x0102, "Maker", "Encoder box", "SN-1"};
    device.indexed[4] = "fourth";
    return device;
}

// A message box as the handler got it; the buttons are dropped because the tests only compare the
// wording.
struct Box {
    std::string text;
    std::string caption;
};

// One report as seen from inside the handler. The thread and the reader count must be sampled
// there: once the handler has returned, the read thread moves on and the answer would differ.
struct Received {
    uint8_t report_id;
    THidData data;
    bool on_ui_thread;
    int readers_waiting; // read-thread handles blocked in read() while the handler ran
};

// Owns the fake, the components and the recordings. Members are destroyed in reverse order of
// declaration, which is why the fake stands first; TearDown also destroys the components
// explicitly, while the fake is still installed as the backend.
class HidDevicesTest : public ::testing::Test {
  protected:
    // Installs the fake before a test creates its first component. The message box handler
    // captures the fixture, so it is valid only until TearDown removes it.
    void SetUp() override {
        reset_hid_devices_state();
        hid::set_backend(&fake);
        platform::set_message_box_handler(
            [this](const std::string& text, const std::string& caption, platform::Buttons) {
                boxes.push_back({text, caption});
            });
    }
    // Goes from the dependent object to the one it depends on: port, device, enumerator. Only then
    // are the handler and the backend taken away, so that a device still connected at the end of a
    // test closes its handles against the fake.
    void TearDown() override {
        port.reset();
        device.reset();
        devices.reset();
        platform::set_message_box_handler(nullptr);
        hid::set_backend(nullptr);
    }

    // Pumps the user-interface thread's events until pred holds or 30 s passed.
    static bool pump_until(const std::function<bool()>& pred) {
        // The steady clock keeps the limit right even if the system time is changed during a run.
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        // The condition is tested before the deadline, so one that already holds gives true
        // without pumping. It runs on the same thread as the handlers, between event passes, so
        // data written by handlers needs no lock here.
        while (!pred()) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            // processEvents returns once nothing is pending, so the short sleep below keeps the
            // loop from spinning at full load.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }
    // Pumps events for a while so that anything posted has had its chance to run.
    static void pump_for(std::chrono::milliseconds span) {
        // There is no early end here: the whole span is spent on each call. It serves to show that
        // something does not happen, where no condition could be waited for.
        const auto deadline = std::chrono::steady_clock::now() + span;
        while (std::chrono::steady_clock::now() < deadline) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            std::this_thread::sleep_for(1ms);
        }
    }

    // Enumerator and device hooked to it, the device connected to number n.
    void connect_device(uint16_t n = 1) {
        // An enumerator the test already made is kept, but its list is read again each time, so n
        // refers to what is plugged in now.
        if (!devices) devices = std::make_unique<THidDevices>();
        devices->CheckHidDevices();
        // On a repeated call the new device is built first and the assignment then destroys the
        // old one. Handlers set on the old device are lost with it.
        device = std::make_unique<THidDevice>();
        // Hooking has to come before Connect, which does nothing on a device without an
        // enumerator.
        device->SetHidDevices(devices.get());
        device->Connect(n);
    }
    // Records every report the device hands over.
    void record_reports() {
        // Needs an existing device, so it is called after connect_device and again for each new
        // device. The handler runs while events are pumped, which lets the recording go without a
        // lock.
        device->OnHidData = [this](QObject* sender, uint8_t id, const THidData& data) {
            EXPECT_EQ(sender, device.get());
            received.push_back({id, data, QThread::currentThread() == qApp->thread(),
                                fake.waiting_readers(device->DevicePath())});
        };
    }
    // Waits on the fake without pumping events. It therefore suits moments when the reader can get
    // back to its read unaided; while a report waits for its handler, only pump_until lets the
    // reader go on.
    bool read_thread_waiting(const std::string& path) {
        return fake.wait_until([&](const hid::FakeBackend& f) { return f.waiting_readers(path) == 1; }, 30s);
    }

    hid::FakeBackend fake; // outlives every component below
    std::unique_ptr<THidDevices> devices;
    std::unique_ptr<THidDevice> device;
    std::unique_ptr<THidDataPort> port;
    std::vector<Box> boxes;
    std::vector<Received> received;
};

// Turns an expected exception into text that can be compared directly. The marker text makes a
// missing exception readable in the failure output, and an exception of another type passes
// through and fails the test.
std::string exception_text(const std::function<void()>& f) {
    try {
        f();
    } catch (const EUSBException& e) {
        return e.what();
    }
    return "(no EUSBException)";
}

// ---- Enumeration and queries by number ----------------------------------------

TEST_F(HidDevicesTest, NoInterfacesGivesCountZeroAndNumberOneIsNotAvailable) {
    THidDevices list;
    list.CheckHidDevices();
    EXPECT_EQ(list.NumberOfHidDevices(), 0);
    // A number outside the list gives an empty path, whereas the property queries throw for it.
    EXPECT_EQ(list.GetDevicePath(1), "");
    EXPECT_EQ(exception_text([&] { list.GetVendorId(1); }), "Device 1 is not available.");
}

// Numbers start at 1 and follow the order of plugging. With two devices, 0 and 3 are the nearest
// numbers outside the list on either side.
TEST_F(HidDevicesTest, QueriesByNumberReadTheDeviceAndRejectNumbersOutsideTheList) {
    fake.plug(make_device("/dev/hidraw0", 0x1234, 0x5678));
    fake.plug(make_device("/dev/hidraw1"));
    THidDevices list;
    list.CheckHidDevices();
    ASSERT_EQ(list.NumberOfHidDevices(), 2);
    EXPECT_EQ(list.GetDevicePath(1), "/dev/hidraw0");
    EXPECT_EQ(list.GetDevicePath(2), "/dev/hidraw1");
    EXPECT_EQ(list.GetDevicePath(0), "");
    EXPECT_EQ(list.GetDevicePath(3), "");
    EXPECT_EQ(list.GetVendorId(1), 0x1234);
    EXPECT_EQ(list.GetProductId(1), 0x5678);
    EXPECT_EQ(list.GetVendorId(2), 0x04d8);
    EXPECT_EQ(list.GetProductId(2), 0x003f);
    EXPECT_EQ(list.GetVersionNumber(2), 0x0102);
    EXPECT_EQ(list.GetManufacturerString(2), "Maker");
    EXPECT_EQ(list.GetProductString(2), "Encoder box");
    EXPECT_EQ(list.GetSerialNumberString(2), "SN-1");
    EXPECT_EQ(list.GetIndexedString(2, 4), "fourth");
    EXPECT_EQ(list.GetIndexedString(2, 5), "");
    // Every query opens and closes the device.
    EXPECT_EQ(fake.live_handles(), 0);

    // The table mixes the two bad numbers, 0 and 3, so the loop accepts either text. The first
    // member only names the query in a failure message.
    const std::vector<std::pair<const char*, std::function<void()>>> queries = {
        {"vendor", [&] { list.GetVendorId(0); }},
        {"product", [&] { list.GetProductId(3); }},
        {"version", [&] { list.GetVersionNumber(3); }},
        {"manufacturer", [&] { list.GetManufacturerString(3); }},
        {"product text", [&] { list.GetProductString(3); }},
        {"serial", [&] { list.GetSerialNumberString(3); }},
        {"indexed", [&] { list.GetIndexedString(0, 1); }},
    };
    for (const auto& [what, query] : queries) {
        const std::string text = exception_text(query);
        EXPECT_TRUE(text == "Device 0 is not available." || text == "Device 3 is not available.")
            << what << ": " << text;
    }
}

// Both devices are in the list, so their numbers are valid and nothing is thrown. The first fails
// its attribute query and the second cannot be opened at all; either way the caller gets 0 or
// empty text, although make_device filled in real values.
TEST_F(HidDevicesTest, FailedPlatformQueriesGiveZeroAndEmptyText) {
    auto unreadable = make_device("/dev/hidraw0");
    unreadable.fail_attributes = true;
    auto unopenable = make_device("/dev/hidraw1");
    unopenable.fail_open = true;
    fake.plug(unreadable);
    fake.plug(unopenable);
    THidDevices list;
    list.CheckHidDevices();
    ASSERT_EQ(list.NumberOfHidDevices(), 2);
    for (uint32_t n : {1u, 2u}) {
        EXPECT_EQ(list.GetVendorId(n), 0);
        EXPECT_EQ(list.GetProductId(n), 0);
        EXPECT_EQ(list.GetVersionNumber(n), 0);
        EXPECT_EQ(list.GetProductString(n), "");
        EXPECT_EQ(list.GetSerialNumberString(n), "");
    }
}

TEST_F(HidDevicesTest, FailedEnumerationLeavesCountZeroAndListStopsAt127) {
    for (int i = 0; i < 130; ++i)
        fake.plug(make_device("/dev/hidraw" + std::to_string(i)));
    THidDevices list;
    list.CheckHidDevices();
    EXPECT_EQ(list.NumberOfHidDevices(), 127);
    // Number n stands for the path ending in n - 1, so the last number kept, 127, has hidraw126.
    // The three devices plugged after it are left out.
    EXPECT_EQ(list.GetDevicePath(127), "/dev/hidraw126");
    EXPECT_EQ(list.GetDevicePath(128), "");

    // The earlier list of 127 must not survive a failed enumeration, otherwise old numbers would
    // still lead to paths.
    fake.set_fail_enumeration(true);
    list.CheckHidDevices();
    EXPECT_EQ(list.NumberOfHidDevices(), 0);
    EXPECT_EQ(list.GetDevicePath(1), "");
}

// ---- Connect, Disconnect, properties -------------------------------------------

TEST_F(HidDevicesTest, ConnectRejectsBadNumbersAndDoesNothingWhenNotHooked) {
    fake.plug(make_device("/dev/hidraw0"));
    devices = std::make_unique<THidDevices>();
    devices->CheckHidDevices();

    THidDevice loose;
    loose.Connect(1); // not hooked to an enumerator
    EXPECT_FALSE(loose.Connected());
    EXPECT_EQ(loose.DeviceIndex(), 0);
    EXPECT_EQ(fake.live_handles(), 0);

    // With one device listed, 0 and 2 are the numbers just outside the valid range. A refused
    // Connect leaves the device closed.
    THidDevice hooked;
    hooked.SetHidDevices(devices.get());
    EXPECT_EQ(exception_text([&] { hooked.Connect(0); }), "Device 0 is not available.");
    EXPECT_EQ(exception_text([&] { hooked.Connect(2); }), "Device 2 is not available.");
    EXPECT_FALSE(hooked.Connected());

    auto locked = make_device("/dev/hidraw0");
    locked.fail_open = true; // no permission on the node, say
    fake.plug(locked);
    // Number 1 is in the list again but its node cannot be opened, which gives a different text
    // from a number outside the list.
    devices->CheckHidDevices();
    EXPECT_EQ(exception_text([&] { hooked.Connect(1); }), "Could not connect to device 1");
    EXPECT_FALSE(hooked.Connected());
    EXPECT_EQ(hooked.Handle(), nullptr);
}

TEST_F(HidDevicesTest, ConnectOpensTheDeviceAndDisconnectClosesEverything) {
    fake.plug(make_device("/dev/hidraw0", 0x1111, 0x2222));
    fake.plug(make_device("/dev/hidraw1"));
    connect_device(2);
    int disconnects = 0;
    // Set only after the first connection, so the count covers just the closings that follow.
    device->OnDisconnect = [&](QObject* sender) {
        EXPECT_EQ(sender, device.get());
        ++disconnects;
    };
    ASSERT_TRUE(device->Connected());
    EXPECT_EQ(device->DeviceIndex(), 2);
    EXPECT_EQ(device->DevicePath(), "/dev/hidraw1");
    EXPECT_NE(device->Handle(), nullptr);
    EXPECT_EQ(device->VendorID(), 0x04d8);
    EXPECT_EQ(device->ProductID(), 0x003f);
    EXPECT_EQ(device->VersionNumber(), 0x0102);
    EXPECT_EQ(device->ManufacturerString(), "Maker");
    EXPECT_EQ(device->ProductString(), "Encoder box");
    EXPECT_EQ(device->SerialNumberString(), "SN-1");
    EXPECT_EQ(device->GetIndexedString(4), "fourth");
    EXPECT_EQ(devices->GetAssociatedHidDevice(2), device.get());
    EXPECT_EQ(devices->GetAssociatedHidDevice(1), nullptr);
    // The query handle and the read thread's own handle.
    EXPECT_TRUE(read_thread_waiting("/dev/hidraw1"));
    // Read only once the reader is known to be blocked, so the count does not depend on how far
    // the new thread had got.
    EXPECT_EQ(fake.open_handles("/dev/hidraw1"), 2);

    // Connect closes first: moving to number 1 disconnects once.
    device->Connect(1);
    EXPECT_EQ(disconnects, 1);
    EXPECT_EQ(device->VendorID(), 0x1111);
    // No handle is left on the old path when Connect returns, so the move has also ended the old
    // read thread, without any events being pumped.
    EXPECT_EQ(fake.open_handles("/dev/hidraw1"), 0);

    device->Disconnect();
    EXPECT_EQ(disconnects, 2);
    EXPECT_FALSE(device->Connected());
    EXPECT_EQ(device->DeviceIndex(), 0);
    EXPECT_EQ(device->DevicePath(), "");
    EXPECT_EQ(device->Handle(), nullptr);
    EXPECT_EQ(fake.live_handles(), 0); // the read thread has ended and closed its handle
    // A closed device is never the one behind a number, and a second Disconnect is quiet.
    EXPECT_EQ(devices->GetAssociatedHidDevice(0), nullptr);
    device->Disconnect();
    EXPECT_EQ(disconnects, 2);
    EXPECT_TRUE(boxes.empty());
}

// A closed device throws from its property getters. That differs from the enumerator, whose
// queries give zero or empty text when a listed device cannot be read.
TEST_F(HidDevicesTest, PropertiesOfAClosedDeviceRaiseNotConnected) {
    THidDevice closed;
    const std::vector<std::function<void()>> getters = {
        [&] { closed.VendorID(); },          [&] { closed.ProductID(); },
        [&] { closed.VersionNumber(); },     [&] { closed.ManufacturerString(); },
        [&] { closed.ProductString(); },     [&] { closed.SerialNumberString(); },
        [&] { closed.GetIndexedString(1); },
    };
    for (const auto& getter : getters)
        EXPECT_EQ(exception_text(getter), "The USB device is not connected.");
}

// ---- Writing --------------------------------------------------------------------

TEST_F(HidDevicesTest, SendDataOnAClosedDeviceShowsOneBoxAndWritesNothing) {
    fake.plug(make_device("/dev/hidraw0"));
    devices = std::make_unique<THidDevices>();
    devices->CheckHidDevices();
    THidDevice closed;
    closed.SetHidDevices(devices.get());
    // The result is true although nothing is written; the message box is what reports the failure
    // here.
    EXPECT_TRUE(closed.SendData(0, THidData{1, 2, 3, 4, 5, 6, 7, 8}));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "The USB device is not connected.");
    EXPECT_EQ(boxes[0].caption, "USB Error");
    EXPECT_TRUE(fake.writes("/dev/hidraw0").empty());
}

TEST_F(HidDevicesTest, SendDataWritesReportIdAndEightBytesAndSendInt64IsMostSignificantFirst) {
    fake.plug(make_device("/dev/hidraw0"));
    connect_device();
    EXPECT_TRUE(device->SendData(0xF0, THidData{0, 0, 0, 0, 0, 0, 0, 0xC1}));
    EXPECT_TRUE(device->SendInt64(0x0102030405060708));
    EXPECT_TRUE(device->SendInt64(-2)); // all bytes FF but the last, FE
    const auto writes = fake.writes("/dev/hidraw0");
    // A write is nine bytes long, the report id followed by eight data bytes. SendInt64 takes no
    // id and puts 0 in front, so 0x0102030405060708 goes out as 0, 1, 2 and so on up to 8.
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[0], (std::vector<uint8_t>{0xF0, 0, 0, 0, 0, 0, 0, 0, 0xC1}));
    EXPECT_EQ(writes[1], (std::vector<uint8_t>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(writes[2], (std::vector<uint8_t>{0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}));
    EXPECT_TRUE(device->Connected());
    EXPECT_TRUE(boxes.empty());
}

TEST_F(HidDevicesTest, FailedWritesDisconnectFirstThenShowTheirText) {
    struct Case {
        // What the fake returns from its write: -1 for a failure, or 5, fewer than the nine bytes
        // of a report, for a partial one.
        int written;
        const char* text;
    } cases[] = {{-1, "Unable to write to the USB device."},
                 {5, "Unable to write all bytes to the USB device."}};
    fake.plug(make_device("/dev/hidraw0"));
    for (const auto& c : cases) {
        boxes.clear();
        // A failed write closes the device, so each case starts with a newly connected one.
        connect_device();
        fake.set_write_handler("/dev/hidraw0", [&](const std::vector<uint8_t>&) { return c.written; });
        // Starts at true so that the check below also fails when no box was shown.
        bool connected_when_shown = true;
        // Replaces the fixture's handler in order to sample Connected() at the moment the box
        // appears. Looking at it after SendData has returned could not tell which came first.
        platform::set_message_box_handler(
            [&](const std::string& text, const std::string& caption, platform::Buttons) {
                connected_when_shown = device->Connected();
                boxes.push_back({text, caption});
            });
        EXPECT_TRUE(device->SendData(0, THidData{}));
        ASSERT_EQ(boxes.size(), 1u) << c.text;
        EXPECT_EQ(boxes[0].text, c.text);
        EXPECT_EQ(boxes[0].caption, "USB Error");
        EXPECT_FALSE(connected_when_shown);
        EXPECT_FALSE(device->Connected());
        EXPECT_EQ(fake.live_handles(), 0);
    }
}

TEST_F(HidDevicesTest, UnpluggedDeviceFailsItsWrite) {
    fake.plug(make_device("/dev/hidraw0"));
    connect_device();
    fake.unplug("/dev/hidraw0");
    // No events were pumped since the unplugging, so the hot-plug watch has not acted and the
    // device still counts as connected. The write itself has to meet the missing box.
    device->SendData(0, THidData{});
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Unable to write to the USB device.");
    EXPECT_FALSE(device->Connected());
}

// ---- Reports: read thread and hand-off ----------------------------------------------

TEST_F(HidDevicesTest, ReportsReachDeviceAndPortsOnTheUserInterfaceThreadInOrder) {
    fake.plug(make_device("/dev/hidraw0"));
    connect_device();
    port = std::make_unique<THidDataPort>();
    port->SetHidDevice(device.get());
    std::vector<std::string> order;
    // Used instead of record_reports because the order between device and port is recorded too.
    device->OnHidData = [this, &order](QObject*, uint8_t id, const THidData& data) {
        order.push_back("device");
        received.push_back(
            {id, data, QThread::currentThread() == qApp->thread(), fake.waiting_readers("/dev/hidraw0")});
    };
    THidDataPort refusing;
    refusing.SetHidDevice(device.get());
    // Refusing holds back both the event and the bytes: at the end this port has made no call and
    // still holds eight zeros.
    refusing.AcceptUSBData = false;
    int refusing_calls = 0;
    refusing.OnHidData = [&](QObject*) { ++refusing_calls; };
    port->OnHidData = [&](QObject* sender) {
        EXPECT_EQ(sender, port.get());
        order.push_back("port");
    };

    ASSERT_TRUE(read_thread_waiting("/dev/hidraw0"));
    for (uint8_t i = 1; i <= 20; ++i)
        fake.inject("/dev/hidraw0", 5, THidData{i, 0, 0, 0, 0, 0, 0, i});
    fake.inject("/dev/hidraw0", std::vector<uint8_t>{7, 0xAB}); // a short transfer: zero-filled
    ASSERT_TRUE(pump_until([&] { return received.size() == 21; }));

    for (uint8_t i = 1; i <= 20; ++i) {
        const Received& r = received[i - 1];
        EXPECT_EQ(r.report_id, 5);
        EXPECT_EQ(r.data, (THidData{i, 0, 0, 0, 0, 0, 0, i}));
        EXPECT_TRUE(r.on_ui_thread);
        // The read thread waits for the handler instead of reading on meanwhile.
        EXPECT_EQ(r.readers_waiting, 0);
    }
    EXPECT_EQ(received[20].report_id, 7);
    EXPECT_EQ(received[20].data, (THidData{0xAB, 0, 0, 0, 0, 0, 0, 0}));
    // Twenty-one reports with two entries each, the device's handler before the port's.
    ASSERT_EQ(order.size(), 42u);
    EXPECT_EQ(order[0], "device");
    EXPECT_EQ(order[1], "port");
    // The port keeps the data of the latest report. Its id, 7, is not part of the eight bytes.
    EXPECT_EQ(port->AsHidData(), (THidData{0xAB, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(refusing_calls, 0);
    EXPECT_EQ(refusing.AsHidData(), THidData{});
}

TEST_F(HidDevicesTest, AReportSentAsSoonAsConnectReturnsIsNotLost) {
    // A box answers its first query at once, while the read thread may not have run yet on
    // a busy machine: the report is kept for it all the same.
    fake.plug(make_device("/dev/hidraw0"));
    // Whether the read thread has started yet when the report comes depends on scheduling, so the
    // case is tried repeatedly.
    for (int attempt = 0; attempt < 20; ++attempt) {
        received.clear();
        connect_device();
        fake.inject("/dev/hidraw0", 5, THidData{1, 2, 3, 4, 5, 6, 7, static_cast<uint8_t>(attempt)});
        // Setting the handler after the injection loses nothing: the hand-off needs this thread to
        // pump events, and that starts only on the next line.
        record_reports();
        ASSERT_TRUE(pump_until([&] { return received.size() == 1; })) << "attempt " << attempt;
        // The attempt number in the last byte shows that this is the current round's report and
        // not one left over from an earlier round.
        EXPECT_EQ(received[0].data[7], attempt);
        device.reset();
    }
}

TEST_F(HidDevicesTest, ReadThreadWaitsUntilTheHandlerHasRun) {
    fake.plug(make_device("/dev/hidraw0"));
    connect_device();
    // The wait inside the handler is expected to run out after 100 ms and give false. Starting at
    // true means the test cannot pass by the variable never being set.
    bool reader_came_back = true;
    int calls = 0;
    device->OnHidData = [&](QObject*, uint8_t, const THidData&) {
        ++calls;
        // A hand-off that did not wait would let the reader go back to its read now.
        reader_came_back = fake.wait_until(
            [](const hid::FakeBackend& f) { return f.waiting_readers("/dev/hidraw0") == 1; }, 100ms);
    };
    ASSERT_TRUE(read_thread_waiting("/dev/hidraw0"));
    fake.inject("/dev/hidraw0", 5, THidData{});
    ASSERT_TRUE(pump_until([&] { return calls == 1; }));
    EXPECT_FALSE(reader_came_back);
    // Released once the handler has returned.
    EXPECT_TRUE(read_thread_waiting("/dev/hidraw0"));
}

TEST_F(HidDevicesTest, AWaitingReadEndsWhenCancelledAndTheNextOneWaitsAgain) {
    fake.plug(make_device("/dev/hidraw0"));
    // Works on a backend handle directly, with no component or read thread of its own in between.
    std::unique_ptr<hid::Handle> handle = fake.open("/dev/hidraw0");
    ASSERT_TRUE(handle);
    uint8_t buffer[9] = {};
    // An hour's timeout: only the cancel can end this read before the test's time-out.
    int result = -2;
    std::thread reader([&] { result = handle->read(buffer, sizeof buffer, 3600 * 1000); });
    // Cancelling only once the reader is blocked makes this the case of a read already under way;
    // the cancel that comes before the read is tried further down.
    ASSERT_TRUE(read_thread_waiting("/dev/hidraw0"));
    handle->cancel_read();
    reader.join();
    EXPECT_EQ(result, 0);
    // A cancel that came before the read ends that read once; then reports come again.
    handle->cancel_read();
    EXPECT_EQ(handle->read(buffer, sizeof buffer, 3600 * 1000), 0);
    fake.inject("/dev/hidraw0", 5, THidData{1, 2, 3, 4, 5, 6, 7, 8});
    // Nine is the id and eight data bytes. That the report is returned shows the earlier cancel
    // was used up by the read before it.
    EXPECT_EQ(handle->read(buffer, sizeof buffer, 3600 * 1000), 9);
    EXPECT_EQ(buffer[0], 5);
    EXPECT_EQ(buffer[8], 8);
}

TEST_F(HidDevicesTest, NoHandlerRunsAfterDisconnectEvenWhenAReportWaitsForTheUserInterfaceThread) {
    fake.plug(make_device("/dev/hidraw0"));
    connect_device();
    record_reports();
    ASSERT_TRUE(read_thread_waiting("/dev/hidraw0"));
    fake.inject("/dev/hidraw0", 5, THidData{1, 2, 3, 4, 5, 6, 7, 8});
    // The read thread takes the report and waits for the user-interface thread,
    // which does not pump: Disconnect must neither hang nor let the handler run later.
    ASSERT_TRUE(fake.wait_until(
        [](const hid::FakeBackend& f) { return f.waiting_readers("/dev/hidraw0") == 0; }, 30s));
    device->Disconnect();
    // Checked straight after Disconnect, with no events pumped: the read thread has ended even
    // though its hand-off was never carried out.
    EXPECT_EQ(fake.live_handles(), 0);
    // A hand-off still in the event queue would run during this pumping and show up in received.
    pump_for(100ms);
    EXPECT_TRUE(received.empty());
}

TEST_F(HidDevicesTest, HandlerMayDisconnectOrDestroyTheDevice) {
    fake.plug(make_device("/dev/hidraw0"));
    connect_device();
    int calls = 0;
    // Closes the device from within its own report handler, so Disconnect runs while the read
    // thread is waiting for that handler to return.
    device->OnHidData = [&](QObject*, uint8_t, const THidData&) {
        ++calls;
        device->Disconnect();
    };
    ASSERT_TRUE(read_thread_waiting("/dev/hidraw0"));
    // Three reports are sent so that two are left over when the first call closes the device;
    // these must not reach the handler.
    for (int i = 0; i < 3; ++i)
        fake.inject("/dev/hidraw0", 5, THidData{});
    ASSERT_TRUE(pump_until([&] { return calls >= 1; }));
    pump_for(100ms);
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(device->Connected());
    EXPECT_EQ(fake.live_handles(), 0);

    // The same object can connect again after being closed from its own handler.
    device->Connect(1);
    device->OnHidData = [&](QObject*, uint8_t, const THidData&) {
        ++calls;
        // This may destroy the running lambda along with the device that holds it, so it has to
        // stay the last statement.
        device.reset();
    };
    ASSERT_TRUE(read_thread_waiting("/dev/hidraw0"));
    for (int i = 0; i < 3; ++i)
        fake.inject("/dev/hidraw0", 5, THidData{});
    ASSERT_TRUE(pump_until([&] { return device == nullptr; }));
    pump_for(100ms);
    // One call from each half of the test. The reports left over after the device was destroyed
    // raised none.
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(fake.live_handles(), 0);
    EXPECT_TRUE(devices->HidDeviceList().empty());
}

TEST_F(HidDevicesTest, DevicePulledOutEndsTheReadThreadAndTheNextEnumerationDisconnects) {
    fake.plug(make_device("/dev/hidraw0"));
    connect_device();
    record_reports();
    int disconnects = 0;
    int changes = 0;
    device->OnDisconnect = [&](QObject*) { ++disconnects; };
    devices->OnDeviceChange = [&](QObject* sender) {
        EXPECT_EQ(sender, devices.get());
        ++changes;
    };
    ASSERT_TRUE(read_thread_waiting("/dev/hidraw0"));

    fake.unplug("/dev/hidraw0");
    // The read thread sees the read error and ends by itself, closing its handle;
    // only the query handle stays open and the device still counts as connected.
    ASSERT_TRUE(fake.wait_until([](const hid::FakeBackend& f) { return f.live_handles() == 1; }, 30s));
    EXPECT_TRUE(device->Connected());
    // The read error alone raises no event. Disconnecting is left to the re-enumeration, which
    // cannot run until events are pumped below.
    EXPECT_EQ(disconnects, 0);

    // The hot-plug watch re-enumerates on the user-interface thread.
    ASSERT_TRUE(pump_until([&] { return changes == 1; }));
    EXPECT_EQ(disconnects, 1);
    EXPECT_FALSE(device->Connected());
    EXPECT_EQ(devices->NumberOfHidDevices(), 0);
    EXPECT_EQ(fake.live_handles(), 0);
    EXPECT_TRUE(received.empty());
}

TEST_F(HidDevicesTest, FloodOfReportsKeepsOrderAndTheLastReportArrives) {
    fake.plug(make_device("/dev/hidraw0"));
    connect_device();
    std::vector<uint32_t> seen;
    // Rebuilds the sequence number from the last four bytes, highest first: 300 was sent as 0, 0,
    // 1, 0x2C and gives 1 * 256 + 44 again. The casts come before the shifts because 0xFF shifted
    // by 24 would not fit a signed int.
    device->OnHidData = [&](QObject*, uint8_t, const THidData& d) {
        seen.push_back(static_cast<uint32_t>(d[4]) << 24 | static_cast<uint32_t>(d[5]) << 16 |
                       static_cast<uint32_t>(d[6]) << 8 | d[7]);
    };
    ASSERT_TRUE(read_thread_waiting("/dev/hidraw0"));
    constexpr uint32_t total = 20000;
    std::atomic<bool> done{false};
    // Injecting from a thread of its own lets reports arrive while this one pumps events and runs
    // the handlers.
    std::thread box([&] {
        for (uint32_t i = 1; i <= total; ++i)
            fake.inject(
                "/dev/hidraw0", 5,
                THidData{0, 0, 0, 0, uint8_t(i >> 24), uint8_t(i >> 16), uint8_t(i >> 8), uint8_t(i)});
        done = true;
    });
    // The result is kept and asserted only after the join. A failing ASSERT returns from the test
    // at once, and destroying a thread that was not joined would end the whole program.
    const bool finished = pump_until([&] { return done.load(); });
    box.join();
    ASSERT_TRUE(finished);
    // Reports beyond the queue's capacity are dropped, never reordered or repeated.
    // Once the queue has drained, a report after the flood arrives as usual.
    ASSERT_TRUE(pump_until([&] { return fake.waiting_readers("/dev/hidraw0") == 1; }));
    // The value lies above every number in the flood, so the ascending check below holds for it
    // too. The wait before it pumps events, since the queue can drain only while handlers run on
    // this thread.
    fake.inject("/dev/hidraw0", 5, THidData{0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF});
    ASSERT_TRUE(pump_until([&] { return !seen.empty() && seen.back() == 0xFFFFFFFFu; }));
    // How many reports are dropped depends on timing, so only a lower bound can be checked.
    EXPECT_GT(seen.size(), 64u);

    // Strictly ascending numbers rule out both a swap and a repeat, while gaps from dropped
    // reports are allowed.
    for (size_t i = 1; i < seen.size(); ++i)
        ASSERT_LT(seen[i - 1], seen[i]) << "at " << i;
    EXPECT_TRUE(device->Connected());
}

// ---- Device changes --------------------------------------------------------------------

TEST_F(HidDevicesTest, DeviceChangeRaisesTheEventOnlyWhenTheCountChanged) {
    fake.plug(make_device("/dev/hidraw0"));
    devices = std::make_unique<THidDevices>();
    devices->CheckHidDevices();
    // No events are pumped in this test, so the hot-plug watch cannot enumerate by itself and the
    // counts come from the direct calls alone.
    int changes = 0;
    devices->OnDeviceChange = [&](QObject*) { ++changes; };

    // Another event code, or another message: not handled, nothing enumerated.
    fake.plug(make_device("/dev/hidraw1"));
    EXPECT_FALSE(devices->CheckDeviceChange(WM_DEVICECHANGE, 0x8000));
    EXPECT_FALSE(devices->CheckDeviceChange(536, DBT_DEVNODES_CHANGED));
    EXPECT_EQ(devices->NumberOfHidDevices(), 1);
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(fake.enumerations(), 1);

    // Only the low 16 bits carry the event code; the list is read ten times over.
    const int enumerations = fake.enumerations();
    EXPECT_TRUE(devices->CheckDeviceChange(WM_DEVICECHANGE, 0x12340000u | DBT_DEVNODES_CHANGED));
    EXPECT_EQ(fake.enumerations() - enumerations, 10);
    EXPECT_EQ(devices->NumberOfHidDevices(), 2);
    // Ten readings of the list still raise a single event.
    EXPECT_EQ(changes, 1);

    // One device replaced by another: the count stays, no event, not handled.
    fake.unplug("/dev/hidraw1");
    fake.plug(make_device("/dev/hidraw7"));
    EXPECT_FALSE(devices->CheckDeviceChange(WM_DEVICECHANGE, DBT_DEVNODES_CHANGED));
    // The list was refreshed although the call returned false, so that result does not mean the
    // list stayed as it was.
    EXPECT_EQ(devices->GetDevicePath(2), "/dev/hidraw7");
    EXPECT_EQ(changes, 1);

    // Without a handler a change is not handled either.
    devices->OnDeviceChange = nullptr;
    fake.unplug("/dev/hidraw7");
    EXPECT_FALSE(devices->CheckDeviceChange(WM_DEVICECHANGE, DBT_DEVNODES_CHANGED));
}

TEST_F(HidDevicesTest, HotPlugWatchReEnumeratesOnTheUserInterfaceThread) {
    devices = std::make_unique<THidDevices>();
    devices->CheckHidDevices();
    std::vector<int> counts;
    // The count is read inside the handler, which shows that the list is already up to date when
    // the event is raised.
    devices->OnDeviceChange = [&](QObject*) { counts.push_back(devices->NumberOfHidDevices()); };
    fake.plug(make_device("/dev/hidraw0"));
    ASSERT_TRUE(pump_until([&] { return counts.size() == 1; }));
    EXPECT_EQ(counts[0], 1);
    // Two changes between wake-ups make one re-enumeration.
    fake.plug(make_device("/dev/hidraw1"));
    fake.plug(make_device("/dev/hidraw2"));
    ASSERT_TRUE(pump_until([&] { return counts.size() == 2; }));
    // The count goes from 1 straight to 3; no event was raised for 2.
    EXPECT_EQ(counts[1], 3);
    // Gives a second, unwanted event the chance to arrive before the count is checked.
    pump_for(50ms);
    EXPECT_EQ(counts.size(), 2u);

    // Every enumerator sees every change.
    THidDevices other;
    other.CheckHidDevices();
    int other_changes = 0;
    other.OnDeviceChange = [&](QObject*) { ++other_changes; };
    fake.unplug("/dev/hidraw0");
    ASSERT_TRUE(pump_until([&] { return counts.size() == 3 && other_changes == 1; }));
    EXPECT_EQ(counts[2], 2);
    EXPECT_EQ(other.NumberOfHidDevices(), 2);
}

TEST_F(HidDevicesTest, OpenDeviceFollowsItsPathWhenAnotherIsPluggedInAhead) {
    fake.plug(make_device("/dev/hidraw5"));
    connect_device(1);
    record_reports();
    // Goes in ahead of the open box, which moves from number 1 to number 2. The device must keep
    // its path and take the new number rather than end up on the newcomer.
    fake.plug_at(0, make_device("/dev/hidraw2", 0x1111, 0x2222));
    devices->CheckDeviceChange(WM_DEVICECHANGE, DBT_DEVNODES_CHANGED);
    EXPECT_TRUE(device->Connected());
    EXPECT_EQ(device->DeviceIndex(), 2);
    EXPECT_EQ(device->DevicePath(), "/dev/hidraw5");
    EXPECT_EQ(devices->GetAssociatedHidDevice(2), device.get());
    // Still reading from the same box.
    ASSERT_TRUE(read_thread_waiting("/dev/hidraw5"));
    fake.inject("/dev/hidraw5", 5, THidData{9});
    ASSERT_TRUE(pump_until([&] { return received.size() == 1; }));
    EXPECT_EQ(received[0].data[0], 9);
}

TEST_F(HidDevicesTest, LoadedRaisesTheEventWhenDevicesWereFound) {
    THidDevices empty;
    int changes = 0;
    empty.OnDeviceChange = [&](QObject*) { ++changes; };
    // Loaded enumerates by itself, as no CheckHidDevices comes before it. With nothing plugged in
    // the count stays 0 and no event is raised.
    empty.Loaded();
    EXPECT_EQ(changes, 0);
    fake.plug(make_device("/dev/hidraw0"));
    THidDevices one;
    one.OnDeviceChange = [&](QObject*) { ++changes; };
    one.Loaded();
    EXPECT_EQ(one.NumberOfHidDevices(), 1);
    EXPECT_EQ(changes, 1);
}

// ---- Hooking and ownership -----------------------------------------------------------------

TEST_F(HidDevicesTest, HookingMovesDevicesAndPortsAndDestructionClearsTheLinks) {
    fake.plug(make_device("/dev/hidraw0"));
    // Held by pointers, as are a and p below, so that each can be destroyed in the middle of the
    // test while the objects linked to it live on.
    auto first = std::make_unique<THidDevices>();
    THidDevices second;
    auto a = std::make_unique<THidDevice>();
    THidDevice b;
    a->SetHidDevices(first.get());
    b.SetHidDevices(first.get());
    ASSERT_EQ(first->HidDeviceList(), (std::vector<THidDevice*>{a.get(), &b}));

    // Assigning another enumerator unhooks from the first and compacts its list.
    a->SetHidDevices(&second);
    EXPECT_EQ(a->HidDevices(), &second);
    EXPECT_EQ(first->HidDeviceList(), (std::vector<THidDevice*>{&b}));
    EXPECT_EQ(second.HidDeviceList(), (std::vector<THidDevice*>{a.get()}));

    // Ports follow the same rules on the device.
    auto p = std::make_unique<THidDataPort>();
    THidDataPort q;
    p->SetHidDevice(a.get());
    q.SetHidDevice(a.get());
    // Moves the port from a to b in one step, without unhooking it first.
    q.SetHidDevice(&b);
    EXPECT_EQ(q.HidDevice(), &b);
    EXPECT_EQ(p->HidDevice(), a.get());
    p.reset(); // a destroyed port unhooks itself
    second.CheckHidDevices();
    a->Connect(1);
    THidDataPort r;
    r.SetHidDevice(a.get());
    int port_reports = 0;
    r.OnHidData = [&](QObject*) { ++port_reports; };
    ASSERT_TRUE(read_thread_waiting("/dev/hidraw0"));
    // Delivery goes through the ports hooked to a. A link left behind to the destroyed p would be
    // followed here.
    fake.inject("/dev/hidraw0", 5, THidData{});
    ASSERT_TRUE(pump_until([&] { return port_reports == 1; }));

    // A destroyed device disconnects, leaves its enumerator and clears its ports' links.
    a.reset();
    EXPECT_TRUE(second.HidDeviceList().empty());
    EXPECT_EQ(r.HidDevice(), nullptr);
    EXPECT_EQ(fake.live_handles(), 0);
    // The cleared link makes the port throw instead of reaching for the destroyed device.
    EXPECT_EQ(exception_text([&] { r.SendData(); }), "There is no THidDevice connected to the THidDataPort.");

    // A destroyed enumerator clears the back link of its devices.
    first.reset();
    EXPECT_EQ(b.HidDevices(), nullptr);
    b.Connect(1); // no enumerator: nothing happens
    EXPECT_FALSE(b.Connected());
}

TEST_F(HidDevicesTest, DisconnectAllClosesEveryHookedDevice) {
    fake.plug(make_device("/dev/hidraw0"));
    fake.plug(make_device("/dev/hidraw1"));
    devices = std::make_unique<THidDevices>();
    devices->CheckHidDevices();
    THidDevice a, b;
    a.SetHidDevices(devices.get());
    b.SetHidDevices(devices.get());
    a.Connect(1);
    b.Connect(2);
    // Both devices are closed when this returns, with no events pumped, and the read threads' own
    // handles are gone as well.
    devices->DisconnectAll();
    EXPECT_FALSE(a.Connected());
    EXPECT_FALSE(b.Connected());
    EXPECT_EQ(fake.live_handles(), 0);
}

// ---- Data port --------------------------------------------------------------------------------

TEST_F(HidDevicesTest, DataPortTypedViewsAreMostSignificantFirstAndIgnoreBadIndexes) {
    THidDataPort p;
    p.SetAsHidData(THidData{0x80, 0, 0, 0, 0, 0, 0, 0x01});
    // Bits count from the end of the report: bit 0 is the lowest of the last byte, 0x01, and bit
    // 63 the highest of the first, 0x80. Numbers outside 0 to 63 read as false.
    EXPECT_TRUE(p.AsBit(0));
    EXPECT_TRUE(p.AsBit(63));
    EXPECT_FALSE(p.AsBit(1));
    EXPECT_FALSE(p.AsBit(64));
    EXPECT_FALSE(p.AsBit(-1));
    // The other views count from the front. Index 0 takes bytes 0x80 and 0x00, giving 0x8000 or
    // -32768 as a signed value; index 3 takes the last two bytes and gives 1; index 4 is past the
    // end and gives 0.
    EXPECT_EQ(p.AsSmallInt(0), -32768);
    EXPECT_EQ(p.AsSmallInt(3), 1);
    EXPECT_EQ(p.AsSmallInt(4), 0);
    EXPECT_EQ(p.AsLongInt(0), INT32_MIN);
    EXPECT_EQ(p.AsLongInt(1), 1);
    EXPECT_EQ(p.AsLongInt(2), 0);
    EXPECT_EQ(p.AsShortInt(0), -128);
    EXPECT_EQ(p.AsByte(0), 0x80);
    EXPECT_EQ(p.AsByte(7), 1);
    EXPECT_EQ(p.AsByte(8), 0);
    EXPECT_EQ(p.AsInt64(), static_cast<int64_t>(0x8000000000000001ull));

    // Setters write the same bytes the getters read; bad indexes change nothing.
    const THidData before = p.AsHidData();
    p.SetAsBit(64, true);
    p.SetAsByte(8, 9);
    p.SetAsShortInt(-1, 9);
    p.SetAsSmallInt(4, 9);
    p.SetAsLongInt(2, 9);
    EXPECT_EQ(p.AsHidData(), before);

    p.SetAsInt64(0x0102030405060708);
    EXPECT_EQ(p.AsHidData(), (THidData{1, 2, 3, 4, 5, 6, 7, 8}));
    // Index 1 covers the last four bytes and leaves the first four alone; -2 is FF FF FF FE.
    p.SetAsLongInt(1, -2);
    EXPECT_EQ(p.AsHidData(), (THidData{1, 2, 3, 4, 0xFF, 0xFF, 0xFF, 0xFE}));
    p.SetAsSmallInt(1, 0x1234);
    p.SetAsShortInt(0, -1);
    EXPECT_EQ(p.AsHidData(), (THidData{0xFF, 2, 0x12, 0x34, 0xFF, 0xFF, 0xFF, 0xFE}));
    // Bit n sits in byte 7 - n / 8. Bit 0 was already clear in 0xFE, so that byte stays; bit 15
    // turns byte 6 from 0xFF into 0x7F, and bit 56 turns byte 0 from 0xFF into 0xFE.
    p.SetAsBit(0, false);  // lowest bit of d7
    p.SetAsBit(15, false); // highest bit of d6
    p.SetAsBit(56, false); // lowest bit of d0
    EXPECT_EQ(p.AsHidData(), (THidData{0xFE, 2, 0x12, 0x34, 0xFF, 0xFF, 0x7F, 0xFE}));
    p.SetAsByte(7, 0x42);
    EXPECT_EQ(p.AsByte(7), 0x42);
}

TEST_F(HidDevicesTest, DataPortSendsItsBytesThroughTheDevice) {
    fake.plug(make_device("/dev/hidraw0"));
    connect_device();
    port = std::make_unique<THidDataPort>();
    // A port without a device throws, unlike a closed device, which reports a failed send in a
    // message box.
    EXPECT_EQ(exception_text([&] { port->SendData(); }),
              "There is no THidDevice connected to the THidDataPort.");
    port->SetHidDevice(device.get());
    port->SetAsInt64(0x1122334455667788);
    EXPECT_TRUE(port->SendData());
    const auto writes = fake.writes("/dev/hidraw0");
    ASSERT_EQ(writes.size(), 1u);
    // The port supplies only the eight data bytes; the leading 0 is the report id.
    EXPECT_EQ(writes[0], (std::vector<uint8_t>{0, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}));
}

// ---- The real backend on this machine -------------------------------------------------------------

TEST(HidapiBackend, EnumeratesWithoutFailingAndRefusesAMissingPath) {
    // Uses the backend directly instead of installing it, so no component is involved. The machine
    // may have no HID devices, so an empty list passes too.
    hid::Backend& real = hid::hidapi_backend();
    auto list = real.enumerate();
    // Has to stop the test on failure, because the loop below dereferences the list.
    ASSERT_TRUE(list.has_value());
    for (const auto& info : *list)
        EXPECT_FALSE(info.path.empty());
    // A path that does not exist gives a null handle rather than an exception.
    EXPECT_EQ(real.open("/dev/nebrulo-no-such-hidraw"), nullptr);
}

} // namespace
