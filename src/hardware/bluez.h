#pragma once
// The local Bluetooth adapter as the device connection window uses it (its
// Bluetooth component): whether an adapter is there, the paired devices with
// their names, and client links to a device's serial port profile.
//
// The real adapter asks BlueZ over the D-Bus system bus (QtDBus); the box
// simulator and tests install their own through set_bluetooth_factory. Used on
// the user-interface thread only; the links it makes are safe from any thread.

#include "hardware/bt_link.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QDBusConnection;

// One paired device.
struct TBtDevice {
    std::string DeviceName; // the name the device gives itself (its alias when it gives none)
    std::string Address;    // "AA:BB:CC:DD:EE:FF"
};

class TBluetooth {
  public:
    virtual ~TBluetooth() = default;
    // Enabled := true: reaches the local adapter; throws EBtLinkError when there is
    // no adapter, no BlueZ, or the bus answers with an error.
    virtual void SetEnabled(bool enabled) = 0;
    // The paired devices in a stable order; throws EBtLinkError as SetEnabled does.
    virtual std::vector<TBtDevice> PairedDevices() = 0;
    // A client link to the device's service with the given class UUID, not yet
    // connected. secure = false: no authentication or encryption asked for.
    virtual std::shared_ptr<TBtLink> CreateClientSocket(const TBtDevice& device, const std::string& uuid,
                                                        bool secure) = 0;
};

// The adapter of BlueZ on the given bus connection (the system bus in use). Each
// D-Bus call waits at most timeout_ms, so a stuck bus never hangs the program.
class TBluezBluetooth : public TBluetooth {
  public:
    TBluezBluetooth();
    explicit TBluezBluetooth(const QDBusConnection& connection, int timeout_ms = 2000);
    ~TBluezBluetooth() override;
    void SetEnabled(bool enabled) override;
    std::vector<TBtDevice> PairedDevices() override;
    std::shared_ptr<TBtLink> CreateClientSocket(const TBtDevice& device, const std::string& uuid,
                                                bool secure) override;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Creates the Bluetooth component for a new device window: the installed factory's
// result, else a TBluezBluetooth on the system bus.
std::unique_ptr<TBluetooth> create_bluetooth();
// Installs a factory (simulator, tests); an empty function restores BlueZ.
void set_bluetooth_factory(std::function<std::unique_ptr<TBluetooth>()> factory);
