// The Bluetooth component over D-Bus against a stand-in for BlueZ: a private
// bus daemon of its own, with an "org.bluez" service on a thread of its own that
// answers GetManagedObjects as BlueZ does (adapters, paired and unpaired devices).
// Also a bus without BlueZ and a BlueZ that answers in an unknown form.

#include "hardware/bluez.h"
#include "support/qt_application.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QProcess>
#include <QThread>

#include <atomic>
#include <chrono>
#include <memory>

namespace {

using InterfaceProperties = QMap<QString, QVariantMap>;
using ManagedObjects = QMap<QDBusObjectPath, InterfaceProperties>;

} // namespace

// The macro specialises a Qt template and so must stand at global scope, between the two unnamed
// namespaces.
Q_DECLARE_METATYPE(InterfaceProperties)
Q_DECLARE_METATYPE(ManagedObjects)

namespace {

// QtDBus and the stand-in service run Qt threads of their own, and Qt's hand-over
// of events between threads is not instrumented, so the thread sanitizer reports
// Qt's internals. The component under test itself runs on one thread only.
#if defined(__SANITIZE_THREAD__)
#define SKIP_UNDER_THREAD_SANITIZER() GTEST_SKIP() << "QtDBus threads are not instrumented"
#else
#define SKIP_UNDER_THREAD_SANITIZER() (void)0
#endif

// Initialised before the tests run, so that QtDBus finds an application object; nothing reads the
// value.
[[maybe_unused]] const bool qt = test_support::use_qt_application<QCoreApplication>();

// Answers org.freedesktop.DBus.ObjectManager.GetManagedObjects at "/".
class FakeBluez : public QDBusVirtualObject {
  public:
    // Filled before start_service(), because the service thread reads it without a lock.
    ManagedObjects objects;
    // Atomic because a test switches it while the service thread may be answering.
    std::atomic<bool> wrong_form{false};

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        // False leaves the message to QtDBus, which answers it with an error. Only the member name
        // is compared, not the interface.
        if (message.member() != "GetManagedObjects") return false;
        QDBusMessage reply = message.createReply();
        if (wrong_form)
            reply << QString("not a table");
        else
            reply << QVariant::fromValue(objects);
        connection.send(reply);
        return true;
    }
};

// Properties of one device as BlueZ lists them. An invalid name leaves "Name" out altogether, and
// without an alias the address stands in: "Speaker" gets its own address as "Alias".
QVariantMap device(const QString& address, const QVariant& name, bool paired, const QString& alias = {}) {
    QVariantMap properties{
        {"Address", address}, {"Paired", paired}, {"Alias", alias.isEmpty() ? address : alias}};
    if (name.isValid()) properties["Name"] = name;
    return properties;
}

class BluezTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        SKIP_UNDER_THREAD_SANITIZER();
        qDBusRegisterMetaType<InterfaceProperties>();
        qDBusRegisterMetaType<ManagedObjects>();
        daemon = new QProcess();
        // Without forking, the daemon stays our child and kill() reaches it; its address comes on
        // standard output.
        daemon->start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
        // On failure the address stays empty, which makes SetUp skip each test.
        if (!daemon->waitForStarted(5000) || !daemon->waitForReadyRead(5000)) return;
        address = QString::fromUtf8(daemon->readLine()).trimmed();
    }
    static void TearDownTestSuite() {
        if (daemon) {
            daemon->kill();
            daemon->waitForFinished(5000);
            delete daemon;
            daemon = nullptr;
        }
    }
    void SetUp() override {
        SKIP_UNDER_THREAD_SANITIZER();
        if (address.isEmpty()) GTEST_SKIP() << "dbus-daemon cannot be started here";
        // QtDBus keeps connections by name, so a fresh number keeps a test from picking up an
        // earlier one's connection.
        client_name = QString("client%1").arg(++connections);
    }
    void TearDown() override {
        // Does nothing if the test has already stopped the service itself.
        stop_service();
        QDBusConnection::disconnectFromBus(client_name);
    }

    // Runs the stand-in on a thread of its own, so that the blocking calls of the
    // component on this thread are answered.
    void start_service() {
        service_thread = std::make_unique<QThread>();
        service_thread->start();
        service_name = QString("service%1").arg(connections);
        // An object can only be pushed away from the thread it lives in, so this is done here and
        // not on the service thread.
        bluez.moveToThread(service_thread.get());
        bool ok = false;
        // Lives on the service thread only to make the call below run there.
        auto* helper = new QObject();
        helper->moveToThread(service_thread.get());
        // The blocking call needs the thread's event loop already running. It also keeps ok alive
        // for the lambda and ensures that "org.bluez" is registered before the test goes on.
        QMetaObject::invokeMethod(
            helper,
            [&] {
                QDBusConnection bus = QDBusConnection::connectToBus(address, service_name);
                ok = bus.isConnected() && bus.registerService("org.bluez") &&
                     bus.registerVirtualObject("/", &bluez, QDBusConnection::SingleNode);
            },
            Qt::BlockingQueuedConnection);
        helper->deleteLater();
        ASSERT_TRUE(ok);
    }
    void stop_service() {
        if (!service_thread) return;
        auto* helper = new QObject();
        helper->moveToThread(service_thread.get());
        QString name = service_name;
        QMetaObject::invokeMethod(
            helper,
            [name] {
                // Looks up by name the connection that start_service() opened.
                QDBusConnection bus(name);
                bus.unregisterObject("/");
                bus.unregisterService("org.bluez");
                QDBusConnection::disconnectFromBus(name);
            },
            Qt::BlockingQueuedConnection);
        helper->deleteLater();
        // The thread must have ended before reset(), since destroying a running QThread aborts the
        // program.
        service_thread->quit();
        service_thread->wait();
        service_thread.reset();
    }
    // Components of one test share the connection under client_name; it is dropped in TearDown.
    std::unique_ptr<TBluezBluetooth> component(int timeout_ms = 2000) {
        return std::make_unique<TBluezBluetooth>(QDBusConnection::connectToBus(address, client_name),
                                                 timeout_ms);
    }

    static QProcess* daemon;
    static QString address;
    static int connections;
    QString client_name, service_name;
    FakeBluez bluez; // lives on the service thread while it runs
    std::unique_ptr<QThread> service_thread;
};

QProcess* BluezTest::daemon = nullptr;
QString BluezTest::address;
int BluezTest::connections = 0;

TEST_F(BluezTest, PairedDevicesWithTheirNamesInPathOrder) {
    bluez.objects[QDBusObjectPath("/org/bluez/hci0")] = {{"org.bluez.Adapter1", {{"Powered", true}}}};
    // Put in before device 01, yet QMap sorts by path; being unpaired, it must not be listed at
    // all.
    bluez.objects[QDBusObjectPath("/org/bluez/hci0/dev_00_00_00_00_00_03")] = {
        {"org.bluez.Device1", device("00:00:00:00:00:03", "Speaker", false)}};
    bluez.objects[QDBusObjectPath("/org/bluez/hci0/dev_00_00_00_00_00_01")] = {
        {"org.bluez.Device1", device("00:00:00:00:00:01", "OrvantaBox", true)},
        {"org.freedesktop.DBus.Properties", {}}};
    bluez.objects[QDBusObjectPath("/org/bluez/hci0/dev_00_00_00_00_00_02")] = {
        {"org.bluez.Device1", device("00:00:00:00:00:02", QVariant(), true, "My phone")}};
    start_service();
    auto bluetooth = component();
    EXPECT_NO_THROW(bluetooth->SetEnabled(true));
    std::vector<TBtDevice> paired = bluetooth->PairedDevices();
    ASSERT_EQ(paired.size(), 2u);
    EXPECT_EQ(paired[0].DeviceName, "OrvantaBox");
    EXPECT_EQ(paired[0].Address, "00:00:00:00:00:01");
    EXPECT_EQ(paired[1].DeviceName, "My phone"); // no name of its own: the alias
    auto link = bluetooth->CreateClientSocket(paired[0], "00001101-0000-1000-8000-00805F9B34FA", false);
    ASSERT_NE(link, nullptr);
    // Creating the link does not connect it.
    EXPECT_FALSE(link->Connected());
}

TEST_F(BluezTest, NoAdapterNoServiceOrAStrangeAnswerIsAnError) {
    // The service answers, but no object has an adapter interface: enabling fails, while the list
    // of paired devices is merely empty.
    bluez.objects[QDBusObjectPath("/org/bluez")] = {{"org.bluez.AgentManager1", {}}};
    start_service();
    EXPECT_THROW(component()->SetEnabled(true), EBtLinkError);
    EXPECT_TRUE(component()->PairedDevices().empty());
    bluez.wrong_form = true;
    EXPECT_THROW(component()->PairedDevices(), EBtLinkError);
    // Takes "org.bluez" off the bus while the daemon and the client's connection stay up.
    stop_service();
    auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(component(500)->SetEnabled(true), EBtLinkError); // nobody owns "org.bluez"
    // Shows that the 500 ms limit is kept, with room for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

// Outside the fixture, so it runs even where dbus-daemon cannot be started.
TEST(Bluez, NoBusIsAnError) {
    SKIP_UNDER_THREAD_SANITIZER();
    // connectToBus does not throw for a missing socket but returns an unconnected connection, so
    // the error must come from the component's calls.
    TBluezBluetooth bluetooth(QDBusConnection::connectToBus(QString("unix:path=/nonexistent/bus"), "nobus"),
                              500);
    EXPECT_THROW(bluetooth.SetEnabled(true), EBtLinkError);
    EXPECT_THROW(bluetooth.PairedDevices(), EBtLinkError);
    // No TearDown runs here to drop the name.
    QDBusConnection::disconnectFromBus("nobus");
}

} // namespace
