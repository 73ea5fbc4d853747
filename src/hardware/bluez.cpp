// The Bluetooth adapter through BlueZ's D-Bus interface.

#include "hardware/bluez.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QMap>
#include <QString>
#include <QVariant>

#include <mutex>

namespace {

using InterfaceProperties = QMap<QString, QVariantMap>;
using ManagedObjects = QMap<QDBusObjectPath, InterfaceProperties>;

// The two interface names are also the keys looked up in each object's inner map, so they must
// match BlueZ's spelling exactly.
constexpr const char* BLUEZ_SERVICE = "org.bluez";
constexpr const char* ADAPTER_INTERFACE = "org.bluez.Adapter1";
constexpr const char* DEVICE_INTERFACE = "org.bluez.Device1";

// Guards installed_factory only, not the adapters it makes.
std::mutex factory_mutex;
std::function<std::unique_ptr<TBluetooth>()> installed_factory;

} // namespace

// qDBusRegisterMetaType needs both declarations, and the macro has to stand outside any namespace.
Q_DECLARE_METATYPE(InterfaceProperties)
Q_DECLARE_METATYPE(ManagedObjects)

struct TBluezBluetooth::Impl {
    QDBusConnection connection;
    int timeout_ms;

    // Every object BlueZ manages, with its interfaces and their properties.
    ManagedObjects managed_objects() {
        if (!connection.isConnected())
            throw EBtLinkError("No D-Bus system bus: " + connection.lastError().message().toStdString());
        QDBusMessage call = QDBusMessage::createMethodCall(
            BLUEZ_SERVICE, "/", "org.freedesktop.DBus.ObjectManager", "GetManagedObjects");
        // Blocks the calling thread without handling events until the reply or the time limit; a
        // time-out comes back as an error message and is thrown below.
        QDBusMessage reply = connection.call(call, QDBus::Block, timeout_ms);
        if (reply.type() != QDBusMessage::ReplyMessage)
            throw EBtLinkError("BlueZ does not answer: " + reply.errorMessage().toStdString());
        // Qt hands over a nested container as a QDBusArgument still to be unpacked, not as a
        // finished map.
        if (reply.arguments().isEmpty() || !reply.arguments().at(0).canConvert<QDBusArgument>())
            throw EBtLinkError("BlueZ gave an answer of an unknown form");
        const QDBusArgument argument = reply.arguments().at(0).value<QDBusArgument>();
        // Object path to interface name to property name to value, the same nesting as
        // ManagedObjects. It is compared before unpacking because operator>> returns no error for
        // a different form.
        if (argument.currentSignature() != "a{oa{sa{sv}}}")
            throw EBtLinkError("BlueZ gave an answer of an unknown form");
        ManagedObjects objects;
        argument >> objects;
        return objects;
    }
};

TBluezBluetooth::TBluezBluetooth() : TBluezBluetooth(QDBusConnection::systemBus()) {}

TBluezBluetooth::TBluezBluetooth(const QDBusConnection& connection, int timeout_ms)
    : impl_(std::make_unique<Impl>(Impl{connection, timeout_ms})) {
    // Makes the two map types known to Qt's D-Bus marshalling; doing it again for each further
    // object changes nothing.
    qDBusRegisterMetaType<InterfaceProperties>();
    qDBusRegisterMetaType<ManagedObjects>();
}

TBluezBluetooth::~TBluezBluetooth() = default;

void TBluezBluetooth::SetEnabled(bool enabled) {
    // Disabling is accepted and does nothing: the adapter is not switched off and the bus is not
    // asked.
    if (!enabled) return;
    ManagedObjects objects = impl_->managed_objects();
    // The presence of the interface on one object is enough; none of the adapter's properties is
    // read.
    for (auto it = objects.cbegin(); it != objects.cend(); ++it)
        if (it.value().contains(ADAPTER_INTERFACE)) return;
    throw EBtLinkError("No Bluetooth adapter");
}

std::vector<TBtDevice> TBluezBluetooth::PairedDevices() {
    std::vector<TBtDevice> devices;
    ManagedObjects objects = impl_->managed_objects(); // ordered by object path: stable
    for (auto it = objects.cbegin(); it != objects.cend(); ++it) {
        auto device = it.value().constFind(DEVICE_INTERFACE);
        // Adapters and other objects without the device interface are in the same map and are
        // passed over.
        if (device == it.value().cend()) continue;
        const QVariantMap& properties = device.value();
        // A missing property gives an invalid QVariant, which reads as false, so a device that
        // does not state "Paired" is left out.
        if (!properties.value("Paired").toBool()) continue;
        // The test is for presence, not content: a "Name" that is there but empty is kept and the
        // alias is not used.
        QString name = properties.contains("Name") ? properties.value("Name").toString()
                                                   : properties.value("Alias").toString();
        devices.push_back({name.toStdString(), properties.value("Address").toString().toStdString()});
    }
    return devices;
}

// Nothing is connected or checked here; a malformed address shows only when the link's Connect()
// runs.
std::shared_ptr<TBtLink> TBluezBluetooth::CreateClientSocket(const TBtDevice& device,
                                                             const std::string& /*uuid*/, bool /*secure*/) {
    // The RFCOMM link looks the serial port profile up itself and asks for no
    // security; no other service is used by this program.
    return TBtLink::rfcomm(device.Address);
}

std::unique_ptr<TBluetooth> create_bluetooth() {
    std::function<std::unique_ptr<TBluetooth>()> factory;
    {
        // The function is copied under the lock and called after it is released, so a factory may
        // itself call set_bluetooth_factory without a deadlock.
        std::lock_guard lock(factory_mutex);
        factory = installed_factory;
    }
    if (factory) return factory();
    return std::make_unique<TBluezBluetooth>();
}

void set_bluetooth_factory(std::function<std::unique_ptr<TBluetooth>()> factory) {
    // Replaces the factory for later create_bluetooth calls; adapters already made stay as they
    // are.
    std::lock_guard lock(factory_mutex);
    installed_factory = std::move(factory);
}
