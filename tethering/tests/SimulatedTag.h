/*
 * Provides a simulated tag for Bluetooth tests, along with the helpers that bring a connection to
 * it into a usable state. A test's central reports found peripherals to the recorder; one of them
 * goes to connectAndDiscover(), after which characteristic() can look up what to write to or
 * listen on. What the central writes then ends up in the tag's own list. Connecting and
 * discovering go through the main run loop, so the helpers must run on it in this order.
 */
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "platform/bluetooth/CentralManager.h"
#include "platform/bluetooth/InMemoryTransport.h"
#include "platform/bluetooth/Peripheral.h"
#include "platform/bluetooth/SimulatedPeripheral.h"
#include "platform/foundation/RunLoop.h"

namespace tethering::testing {

// A central's delegate that keeps the peripherals it is told of.
class DiscoveryRecorder : public platform::CentralManagerDelegate {
public:
    // Holds one entry per report, so a peripheral reported twice appears twice.
    std::vector<std::shared_ptr<platform::Peripheral>> discovered;
    void centralManagerDidUpdateState(platform::CentralManager&) override {}
    void centralManagerDidDiscover(platform::CentralManager&, const std::shared_ptr<platform::Peripheral>& peripheral,
                                   const platform::AdvertisementData&, int) override {
        discovered.push_back(peripheral);
    }
};

// A tag in range with the tag's service: a notify and a write characteristic. Keeps every write.
class SimulatedTag : public platform::SimulatedPeripheral {
public:
    static inline const platform::BluetoothUUID service{std::string("F000BB00-0451-4000-B000-000000000000")};
    static inline const platform::BluetoothUUID write{std::string("F000BB02-0451-4000-B000-000000000000")};
    static inline const platform::BluetoothUUID notify{std::string("F000BB04-0451-4000-B000-000000000000")};

    explicit SimulatedTag(std::string name = "KVR0A1B2C3D4E5F")
        : SimulatedPeripheral(std::move(name),
                              {{service,
                                {{notify, platform::GattCharacteristic::notify},
                                 {write, platform::GattCharacteristic::write}}}}) {}

    // The values in order of arrival, without the characteristic they were written to.
    std::vector<std::vector<uint8_t>> writes;

protected:
    void didReceiveWrite(const platform::BluetoothUUID&, const std::vector<uint8_t>& value) override {
        writes.push_back(value);
    }
};

// Connects a discovered peripheral and discovers every service and characteristic.
inline void connectAndDiscover(platform::CentralManager& central, const std::shared_ptr<platform::Peripheral>& peripheral) {
    auto& loop = platform::RunLoop::main();
    central.connect(peripheral);
    // The loop runs after each stage because the next one needs its result: services can be listed
    // only once discovered, and characteristics are asked for service by service.
    loop.runPending();
    peripheral->discoverServices(std::nullopt);
    loop.runPending();
    for (const auto& s : peripheral->services().value_or(std::vector<std::shared_ptr<platform::GattService>>{}))
        peripheral->discoverCharacteristics(std::nullopt, s);
    loop.runPending();
}

// Returns the first match across the services, or null if the characteristic is absent or has not
// been discovered yet.
inline std::shared_ptr<platform::GattCharacteristic> characteristic(const std::shared_ptr<platform::Peripheral>& p,
                                                                    const platform::BluetoothUUID& uuid) {
    for (const auto& s : p->services().value_or(std::vector<std::shared_ptr<platform::GattService>>{}))
        for (const auto& c : s->characteristics().value_or(std::vector<std::shared_ptr<platform::GattCharacteristic>>{}))
            if (c->uuid() == uuid) return c;
    return nullptr;
}

}  // namespace tethering::testing
