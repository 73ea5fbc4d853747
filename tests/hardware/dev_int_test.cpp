// The device connection window, offscreen: the USB search by vendor and product
// id, connecting, following plug and unplug, report decoding, the configuration
// query timer, the paired Bluetooth list with "telescope found", the manual
// choice, the messages to "Main_view"; and the whole road from the box simulator
// through the window to ReadPos over USB and over Bluetooth. The test's thread
// plays the user-interface thread; events are pumped with a time limit.

#include "hal_test_support.h"

#include "hardware/bluez.h"
#include "hardware/dev_int.h"
#include "hardware/hid_backend_fake.h"
#include "hardware/simulator.h"
#include "platform/platform.h"
#include "ui/language.h"
#include "support/modules.h"
#include "support/qt_application.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QTcpServer>
#include <QTcpSocket>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>

#include <cmath>
#include <memory>
#include <string>

using namespace std::chrono_literals;
using hal_test::RecordingReceiver;

namespace {

[[maybe_unused]] const bool qt = test_support::use_qt_application<QApplication>();

bool pump_until(const std::function<bool()>& pred, std::chrono::milliseconds limit = 30s) {
    return hal_test::wait_for(pred, limit, [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 5); });
}

hid::FakeBackend::Device box(const std::string& path, uint16_t vendor = 0x04D8, uint16_t product = 0x003F) {
    hid::FakeBackend::Device device;
    device.info.path = path;
    device.info.vendor_id = vendor;
    device.info.product_id = product;
    return device;
}

// The Bluetooth component of the test: a list of paired devices, or no adapter.
struct FakeAdapterState {
    std::vector<TBtDevice> paired;
    bool no_adapter = false;
    std::vector<std::string> links_created; // device names
    hardware::TBoxSimulator* box = nullptr; // links to the device "OrvantaBox" reach it
};

class FakeBluetooth : public TBluetooth {
  public:
    explicit FakeBluetooth(FakeAdapterState& state) : state_(state) {}
    void SetEnabled(bool) override {
        if (state_.no_adapter) throw EBtLinkError("No Bluetooth adapter");
    }
    std::vector<TBtDevice> PairedDevices() override {
        if (state_.no_adapter) throw EBtLinkError("No Bluetooth adapter");
        return state_.paired;
    }
    std::shared_ptr<TBtLink> CreateClientSocket(const TBtDevice& device, const std::string& uuid,
                                                bool secure) override {
        EXPECT_EQ(uuid, "00001101-0000-1000-8000-00805F9B34FA");
        EXPECT_FALSE(secure);
        state_.links_created.push_back(device.DeviceName);
        if (device.DeviceName == "OrvantaBox" && state_.box) return state_.box->bluetooth_link();
        return std::make_shared<TBtLink>([]() -> int { throw EBtLinkError("does not answer"); });
    }

  private:
    FakeAdapterState& state_;
};

class DevIntTest : public ::testing::Test {
  protected:
    void SetUp() override {
        reset_hal();
        reset_hid_devices_state();
        test_support::reset_modules();
        hal_test::add_hardware_params();
        Add_handle("Main_view", &main_view);
        hid::set_backend(&fake);
        set_bluetooth_factory([this] { return std::make_unique<FakeBluetooth>(adapter); });
        platform::set_message_box_handler(
            [this](const std::string& text, const std::string& caption, platform::Buttons) {
                boxes.push_back(caption + ": " + text);
            });
    }
    void TearDown() override {
        window.reset();
        hardware::stop_simulator();
        reset_hal();
        set_bluetooth_factory(nullptr);
        hid::set_backend(nullptr);
        platform::set_message_box_handler(nullptr);
        test_support::reset_modules();
    }
    void create() { window = std::make_unique<Tdev_int>(); }
    std::vector<std::string> list() const {
        std::vector<std::string> lines;
        for (int i = 0; i < window->ListBox1->count(); ++i)
            lines.push_back(window->ListBox1->item(i)->text().toStdString());
        return lines;
    }

    hid::FakeBackend fake; // outlives the window
    FakeAdapterState adapter;
    RecordingReceiver main_view;
    std::vector<std::string> boxes;
    std::unique_ptr<Tdev_int> window;
};

// ---- USB ------------------------------------------------------------------------------

TEST_F(DevIntTest, TheLastDeviceWithTheConfiguredIdsIsConnected) {
    fake.plug(box("/dev/hidraw0"));
    fake.plug(box("/dev/hidraw1", 0x04D8, 0x0040));
    fake.plug(box("/dev/hidraw2"));
    fake.plug(box("/dev/hidraw3", 0x1234, 0x003F));
    create();
    EXPECT_EQ(USB_dev, 3);
    EXPECT_TRUE(window->HidDevice1->Connected());
    EXPECT_EQ(window->HidDevice1->DevicePath(), "/dev/hidraw2");
    EXPECT_EQ(main_view.demo(), std::vector<uint32_t>{0});
}

TEST_F(DevIntTest, AZeroVendorIdSelectsNothing) {
    Set_param("USB_Vendor_ID", "0", "-param");
    fake.plug(box("/dev/hidraw0"));
    fake.plug(box("/dev/hidraw1", 0, 0x003F));
    create();
    EXPECT_EQ(USB_dev, 0);
    EXPECT_FALSE(window->HidDevice1->Connected());
    EXPECT_EQ(main_view.demo(), std::vector<uint32_t>{1});
    EXPECT_TRUE(dummy_select);
}

TEST_F(DevIntTest, ADeviceThatCannotBeAskedIsSkipped) {
    fake.plug(box("/dev/hidraw0"));
    auto broken = box("/dev/hidraw1");
    broken.fail_attributes = true;
    fake.plug(broken);
    create();
    EXPECT_EQ(USB_dev, 1);
    EXPECT_TRUE(boxes.empty());
}

TEST_F(DevIntTest, PlugAndUnplugFollowTheBox) {
    fake.plug(box("/dev/hidraw0", 0x1111, 0x2222));
    create();
    EXPECT_EQ(USB_dev, 0);
    fake.plug(box("/dev/hidraw1"));
    ASSERT_TRUE(pump_until([] { return USB_dev == 2; }));
    EXPECT_TRUE(window->HidDevice1->Connected());
    fake.unplug("/dev/hidraw1");
    ASSERT_TRUE(pump_until([] { return USB_dev == 0; }));
    EXPECT_FALSE(window->HidDevice1->Connected());
    EXPECT_EQ(main_view.demo(), (std::vector<uint32_t>{1, 0, 1}));
}

TEST_F(DevIntTest, ReportsOfTheBoxAreDecodedOnTheUserInterfaceThread) {
    fake.plug(box("/dev/hidraw0"));
    create();
    ASSERT_TRUE(fake.wait_until(
        [](const hid::FakeBackend& f) { return f.waiting_readers("/dev/hidraw0") == 1; }, 30s));
    fake.inject("/dev/hidraw0", 0, {0x05, 0x00, 0x01, 0x02, 0x03, 0xFF, 0xFE, 0xFD});
    ASSERT_TRUE(pump_until([] { return Tel_RA == 66051; }));
    EXPECT_EQ(Tel_Dec, 16776957);
    fake.inject("/dev/hidraw0", 7, {0xF0, 0x13, 0, 0, 0, 0, 0, 0xC1}); // the report id is not examined
    ASSERT_TRUE(pump_until([] { return hw_init_received.load(); }));
    EXPECT_TRUE(hw_enc_swap && hw_ra_enc_ccw && hw_configured);
    EXPECT_FALSE(hw_de_enc_ccw);
    EXPECT_TRUE(main_view.demo() == std::vector<uint32_t>{0}); // nothing signalled by reports
}

TEST_F(DevIntTest, TheQueryTimerAsksTheUsbBoxUntilItAnswers) {
    fake.plug(box("/dev/hidraw0"));
    create();
    // A connected box is asked for its configuration at once, and then by the
    // timer until it answers: what it already exchanges and reverses decides what
    // ReadPos does.
    const std::vector<uint8_t> query{0, 0xF0, 0, 0, 0, 0, 0, 0, 0xC1};
    EXPECT_EQ(fake.writes("/dev/hidraw0"), (std::vector<std::vector<uint8_t>>{query}));
    EXPECT_TRUE(window->Timer1->isActive());
    EXPECT_EQ(window->Timer1->interval(), 1000);
    EXPECT_FALSE(hw_init_received);
    window->Timer1->stop();
    fake.clear_writes("/dev/hidraw0");
    EXPECT_EQ(get_enc_state(), 0);
    EXPECT_TRUE(window->Timer1->isActive());
    window->Timer1Timer(window->Timer1);
    window->Timer1Timer(window->Timer1);
    EXPECT_EQ(fake.writes("/dev/hidraw0"), (std::vector<std::vector<uint8_t>>{query, query}));
    ASSERT_TRUE(fake.wait_until(
        [](const hid::FakeBackend& f) { return f.waiting_readers("/dev/hidraw0") == 1; }, 30s));
    fake.inject("/dev/hidraw0", 0, {0xF0, 0x10, 0, 0, 0, 0, 0, 0xC1});
    ASSERT_TRUE(pump_until([] { return hw_init_received.load(); }));
    window->Timer1Timer(window->Timer1);
    EXPECT_FALSE(window->Timer1->isActive());
    EXPECT_EQ(fake.writes("/dev/hidraw0").size(), 2u);
}

TEST_F(DevIntTest, ABoxThatCannotBeOpenedIsNeverSelected) {
    // Asking for the ids opens the device, so a box that cannot be opened has no
    // ids: the search passes it by and the Bluetooth search still runs.
    auto unopenable = box("/dev/hidraw0");
    unopenable.fail_open = true;
    fake.plug(unopenable);
    adapter.paired = {{"OrvantaBox", "00:00:00:00:00:01"}};
    create();
    EXPECT_EQ(USB_dev, 0);
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(list(), (std::vector<std::string>{"OrvantaBox", "telescope found"}));
}

TEST_F(DevIntTest, InitSetsTheStartCounts) {
    create();
    Set_param("Dec_resolution", "16", "-param");
    window->init();
    EXPECT_EQ(Tel_RA, 7);
    EXPECT_EQ(Tel_Dec, 8);
}

// ---- Bluetooth ----------------------------------------------------------------------------

TEST_F(DevIntTest, TheConfiguredDeviceIsMarkedAndLinked) {
    adapter.paired = {
        {"Phone", "00:00:00:00:00:05"}, {"OrvantaBox", "00:00:00:00:00:01"}, {"orvantabox", "x"}};
    create();
    EXPECT_EQ(list(), (std::vector<std::string>{"Phone", "OrvantaBox", "telescope found", "orvantabox"}));
    EXPECT_EQ(window->Edit1->text(), "3");
    EXPECT_EQ(adapter.links_created, std::vector<std::string>{"OrvantaBox"}); // case counts
    EXPECT_NE(get_FreeGo2(), nullptr);
    EXPECT_TRUE(BTchk_running);
    EXPECT_EQ(main_view.demo(), std::vector<uint32_t>{1}); // no USB box, the link not connected yet
}

TEST_F(DevIntTest, WithoutTheConfiguredNameNoLinkIsMade) {
    adapter.paired = {{"Phone", "00:00:00:00:00:05"}, {"Headset", "00:00:00:00:00:06"}};
    create();
    EXPECT_EQ(list(), (std::vector<std::string>{"Phone", "Headset"}));
    EXPECT_EQ(get_FreeGo2(), nullptr);
    EXPECT_FALSE(BTchk_running);
}

TEST_F(DevIntTest, WithoutAnAdapterTheBluetoothSearchEndsSilently) {
    adapter.no_adapter = true;
    create();
    EXPECT_TRUE(list().empty());
    EXPECT_EQ(window->Edit1->text(), "0");
    EXPECT_EQ(get_FreeGo2(), nullptr);
    EXPECT_TRUE(boxes.empty());
    window->FormActivate();
    EXPECT_EQ(window->Edit1->text(), "0");
}

TEST_F(DevIntTest, ChoosingADeviceByHand) {
    adapter.paired = {{"Phone", "00:00:00:00:00:05"}, {"Headset", "00:00:00:00:00:06"}};
    create();
    window->ListBox1DblClick(window->ListBox1); // nothing selected: nothing happens
    EXPECT_EQ(Get_param("Bluetooth"), "OrvantaBox");
    EXPECT_FALSE(BTchk_running);
    window->ListBox1->setCurrentRow(1);
    window->B_OK->click();
    EXPECT_EQ(Get_param("Bluetooth"), "Headset");
    EXPECT_EQ(list(), (std::vector<std::string>{"Phone", "Headset", "telescope found"}));
    EXPECT_EQ(adapter.links_created, std::vector<std::string>{"Headset"});
    EXPECT_NE(get_FreeGo2(), nullptr);
    EXPECT_TRUE(BTchk_running);
    // The list is not cleared: choosing the marker line stores it as the name.
    window->ListBox1->setCurrentRow(2);
    window->ListBox1DblClick(window->ListBox1);
    EXPECT_EQ(Get_param("Bluetooth"), "telescope found");
    EXPECT_EQ(list().size(), 3u);
}

TEST_F(DevIntTest, ActivationTranslatesAndCancelOnlySetsTheResult) {
    adapter.paired = {{"Phone", "1"}};
    create();
    adapter.paired.push_back({"Headset", "2"});
    language::set_object_list(parse_language("[dev_int]\nB_OK=Connect\nB_Cancel=Close\nLabel1=Paired\n"));
    window->FormActivate();
    EXPECT_EQ(window->B_OK->text(), "Connect");
    EXPECT_EQ(window->B_Cancel->text(), "Close");
    EXPECT_EQ(window->Edit1->text(), "2");
    window->B_Cancel->click();
    EXPECT_EQ(window->ModalResult, Tdev_int::mrCancel);
}

// ---- Whole road: simulator to ReadPos --------------------------------------------------------

TEST_F(DevIntTest, UsbSimulatorDrivesReadPos) {
    hardware::TBoxSimulator simulator;
    simulator.set_axis(0, 4096);
    simulator.set_axis(1, 12288);
    simulator.attach_usb(fake, "/dev/hidraw-box", 0x04D8, 0x003F);
    create();
    ASSERT_EQ(USB_dev, 1);
    double ra = 0, de = 0;
    ASSERT_TRUE(pump_until([&] {
        ReadPos(ra, de);
        return std::fabs(ra - 972000) < 1e-6 && std::fabs(de - 324000) < 1e-6;
    }));
    // The configuration query through the window's timer.
    EXPECT_EQ(get_enc_state(), 0);
    ASSERT_TRUE(pump_until([&] { return hw_init_received.load(); }));
    EXPECT_FALSE(hw_configured);
    // The direction command: the box reverses its first count from then on.
    init_encoders(false, true, false);
    EXPECT_TRUE(simulator.flags().ra_enc_ccw);
    EXPECT_TRUE(simulator.flags().configured);
    ASSERT_TRUE(pump_until([&] {
        ReadPos(ra, de);
        return std::fabs(ra - (normpos(16384 - 4096, 14) - 648000)) < 1e-6;
    }));
    simulator.stop();
}

TEST_F(DevIntTest, BluetoothSimulatorDrivesReadPos) {
    Param_Add("Bluetooth_Enable", "Yes", "connect", "Yes;No", "");
    set_bluetooth_factory(nullptr);
    hardware::start_simulator(hardware::SimulatorMode::bluetooth);
    hardware::TBoxSimulator* simulator = hardware::simulator();
    ASSERT_NE(simulator, nullptr);
    simulator->set_drift(false);
    simulator->set_axis(0, 4096);
    simulator->set_axis(1, 8192);
    create();
    EXPECT_EQ(list(), (std::vector<std::string>{"Headset", "OrvantaBox", "telescope found"}));
    ASSERT_NE(get_FreeGo2(), nullptr);
    // The watcher connects within a second, tells the main window and starts a
    // configuration query; the window's timer sends it.
    ASSERT_TRUE(pump_until([&] { return main_view.demo().size() >= 2; }));
    EXPECT_EQ(main_view.demo().back(), 0u);
    ASSERT_TRUE(pump_until([&] { return window->Timer1->isActive(); }));
    ASSERT_TRUE(pump_until([&] { return hw_init_received.load(); }));
    double ra = 0, de = 0;
    ASSERT_TRUE(pump_until([&] {
        ReadPos(ra, de);
        return std::fabs(ra - 972000) < 1e-6 && std::fabs(de) < 1e-6;
    }));
    simulator->turn_axis(1, 1024);
    ASSERT_TRUE(pump_until([&] {
        ReadPos(ra, de);
        return std::fabs(de - normpos(1024, 14)) < 1e-6;
    }));
    EXPECT_GT(simulator->position_requests(), 0);
}

// ---- The simulator steered through its control port --------------------------------------

// A client of the control port on the test's thread: one line out, one answer line back.
class ControlClient {
  public:
    explicit ControlClient(int port) {
        socket_.connectToHost("127.0.0.1", static_cast<quint16>(port));
        connected_ = socket_.waitForConnected(30000);
    }
    bool connected() const { return connected_; }
    std::string ask(const std::string& line) {
        socket_.write((line + "\n").c_str());
        socket_.flush();
        while (!socket_.canReadLine())
            if (!socket_.waitForReadyRead(30000)) return "(no answer)";
        return socket_.readLine().trimmed().toStdString();
    }
    QTcpSocket socket_;

  private:
    bool connected_ = false;
};

TEST_F(DevIntTest, TheSimulatorSteeredOverItsControlPortDrivesTheProgram) {
    // A free port for the control port: taken from the system, then given back.
    int port = 0;
    for (int attempt = 0; attempt < 5 && hardware::simulator_control_port() == 0; ++attempt) {
        {
            QTcpServer probe;
            ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
            port = probe.serverPort();
        }
        hardware::set_simulator_options({false, port});
        hardware::start_simulator(hardware::SimulatorMode::usb);
    }
    hardware::set_simulator_options({});
    ASSERT_EQ(hardware::simulator_control_port(), port);
    create();
    ASSERT_TRUE(pump_until([] { return USB_dev == 1; }));

    ControlClient client(port);
    ASSERT_TRUE(client.connected());
    EXPECT_EQ(client.ask("point 180 0"), "ok");
    EXPECT_EQ(client.ask("state"), "ok counts 0 8192 az 180.0000 alt 0.0000 sky_az 180.0000 sky_alt -0.4830");
    // The hardware layer reads the counts over USB; with the default calibration
    // they are the true azimuth and altitude.
    double ra = 0, de = 0;
    ASSERT_TRUE(pump_until([&] { return Tel_RA == 0 && Tel_Dec == 8192; }));
    ReadPos(ra, de);
    EXPECT_DOUBLE_EQ(ra, 648000);
    EXPECT_DOUBLE_EQ(de, 0);
    EXPECT_EQ(client.ask("point 90 30"), "ok");
    ASSERT_TRUE(pump_until([&] { return Tel_RA == 12288 && Tel_Dec == 9557; }));

    // A second client, rubbish among its lines; the first one goes on.
    ControlClient other(port);
    ASSERT_TRUE(other.connected());
    EXPECT_EQ(other.ask("\x7f\x01 nonsense"), "error unknown command \"??\"");
    EXPECT_EQ(other.ask(std::string(3000, 'y')), "error line too long (at most 1024 bytes)");
    EXPECT_EQ(other.ask("mount swap=1"), "ok");
    ASSERT_TRUE(pump_until([&] { return Tel_RA == 9557 && Tel_Dec == 12288; }));
    EXPECT_EQ(client.ask("mount tilt=99"), "error tilt must be from 0 to 45 degrees");
    EXPECT_EQ(client.ask("state"), "ok counts 9557 12288 az 90.0000 alt 30.0000 sky_az 90.0000 sky_alt 29.9709");

    // Unplugged, the box leaves the program as a USB hot-plug does, and comes back.
    EXPECT_EQ(client.ask("unplug"), "ok");
    ASSERT_TRUE(pump_until([] { return USB_dev == 0; }));
    EXPECT_EQ(client.ask("counts 100 200"), "ok");
    EXPECT_EQ(client.ask("plug"), "ok");
    ASSERT_TRUE(pump_until([] { return USB_dev == 1; }));
    // The program asks the box again when it connects and gets the position with the answer.
    ASSERT_TRUE(pump_until([&] { return Tel_RA == 100 && Tel_Dec == 200; }));
    EXPECT_EQ(main_view.demo().back(), 0u);

    other.socket_.abort(); // gone mid-conversation
    // The counts through the exchanged wiring: 200 on the azimuth encoder, 100 on
    // the altitude one, which stands past the pole.
    EXPECT_EQ(client.ask("state"), "ok counts 100 200 az 4.3945 alt -2.1973 sky_az 4.3945 sky_alt -2.6803");
    hardware::stop_simulator();
    EXPECT_EQ(hardware::simulator_control_port(), 0);
}

} // namespace
