#pragma once
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/bluetooth/AdvertisementData.h"
#include "platform/bluetooth/BluetoothError.h"
#include "platform/bluetooth/BluetoothUUID.h"

namespace platform {

class CentralManager;
class DispatchQueue;
class Peripheral;
class SimulatedPeripheral;

// The Bluetooth radio's power and permission state, with the phone's raw values.
enum class ManagerState { unknown = 0, resetting = 1, unsupported = 2, unauthorized = 3, poweredOff = 4, poweredOn = 5 };

// Receives the central manager's reports, on the manager's queue, one at a time.
class CentralManagerDelegate {
public:
    virtual ~CentralManagerDelegate() = default;
    virtual void centralManagerDidUpdateState(CentralManager& central) = 0;
    virtual void centralManagerDidDiscover(CentralManager& central, const std::shared_ptr<Peripheral>& peripheral,
                                           const AdvertisementData& advertisementData, int rssi) {
        (void)central, (void)peripheral, (void)advertisementData, (void)rssi;
    }
    virtual void centralManagerDidConnect(CentralManager& central, const std::shared_ptr<Peripheral>& peripheral) {
        (void)central, (void)peripheral;
    }
    virtual void centralManagerDidFailToConnect(CentralManager& central, const std::shared_ptr<Peripheral>& peripheral,
                                                const std::optional<BluetoothError>& error) {
        (void)central, (void)peripheral, (void)error;
    }
    virtual void centralManagerDidDisconnectPeripheral(CentralManager& central, const std::shared_ptr<Peripheral>& peripheral,
                                                       const std::optional<BluetoothError>& error) {
        (void)central, (void)peripheral, (void)error;
    }
};

// A Bluetooth central: reports the radio's state to its delegate on its queue, once shortly
// after it is made and again at every change; scans for the simulated peripherals in range
// (InMemoryTransport) and connects to them. The radio is process-wide; it counts as powered on
// until a test or the command line says otherwise. Use a manager and its peripherals on its
// queue's thread (the main queue unless told otherwise); every report arrives there on a later
// turn of the loop, never inside the call that caused it.
class CentralManager {
public:
    struct Options {
        bool showPowerAlert = true;  // the phone's alert when Bluetooth is off; nothing is shown here
    };
    struct ScanOptions {
        bool allowDuplicates = false;  // report every advertisement, not only the first per scan
    };

    // `queue` null means the main queue. The delegate must outlive the manager.
    CentralManager(CentralManagerDelegate* delegate, DispatchQueue* queue, Options options);
    ~CentralManager();
    CentralManager(const CentralManager&) = delete;
    CentralManager& operator=(const CentralManager&) = delete;

    // The state last reported to the delegate; unknown before the first report.
    ManagerState state() const;
    const Options& options() const { return options_; }

    // Scans while powered on (ignored otherwise): peripherals in range that advertise one of the
    // services (any peripheral when there is no list) are reported at once and then at every
    // advertising interval, each once per scan unless duplicates are allowed. A new scan
    // replaces the running one. Losing power stops it.
    void scanForPeripherals(const std::optional<std::vector<BluetoothUUID>>& serviceUUIDs, ScanOptions options);
    void stopScan();
    bool isScanning() const;

    // Connects a peripheral this manager discovered. The attempt never times out: it stays
    // pending until the peripheral is in range and answers (connected, or failed when it
    // refuses), or until it is cancelled. Ignored while not powered on or when already
    // connecting or connected.
    void connect(const std::shared_ptr<Peripheral>& peripheral);
    // Ends a connection or a pending attempt; the delegate hears of it as a disconnection
    // without error.
    void cancelPeripheralConnection(const std::shared_ptr<Peripheral>& peripheral);

    // Changes the radio's state; every live manager reports it on its queue. Off (or any state
    // but on) ends the managers' scans and links without further reports.
    static void setRadioState(ManagerState state);
    static ManagerState radioState();
    static void resetForTests();

    struct Link;  // shared with the queued reports, so they can tell the manager is gone

private:
    friend class InMemoryTransport;
    friend class SimulatedPeripheral;

    void report(ManagerState state);
    // Every pending connection to `remote` among the live managers tries again (it came in range).
    static void retryPendingConnections(const SimulatedPeripheral& remote);
    // A pending attempt meets its remote: connected, failed, or still pending.
    static void complete(Link& link, const std::shared_ptr<Peripheral>& peripheral,
                         const std::shared_ptr<SimulatedPeripheral>& remote);

    std::shared_ptr<Link> link_;
    DispatchQueue* queue_;
    Options options_;
};

}  // namespace platform
