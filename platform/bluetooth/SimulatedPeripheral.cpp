/*
 * Plays the remote device: it advertises, answers connection attempts, and sends values to the one
 * central it is linked to. The link is a weak pointer to that central's Peripheral, and
 * subscriptions last no longer than the link. Values and disconnections go to the Peripheral,
 * which delivers them on its manager's queue.
 */
#include "platform/bluetooth/SimulatedPeripheral.h"

#include <atomic>

#include "platform/bluetooth/CentralManager.h"
#include "platform/bluetooth/InMemoryTransport.h"
#include "platform/bluetooth/Peripheral.h"

namespace platform {

namespace {

BluetoothUUID freshIdentifier() {
    static std::atomic<uint64_t> next{1};
    uint64_t n = next++;
    BluetoothUUID::Bytes bytes = {0x5E, 0x1D, 0x00, 0x00, 0x00, 0x00, 0x40, 0x00, 0x80, 0x00};
    // Writes the counter's low 48 bits into the last six bytes, lowest byte last: 258 puts 1 in
    // byte 14 and 2 in byte 15.
    for (int i = 15; i >= 10; --i, n >>= 8) bytes[static_cast<std::size_t>(i)] = static_cast<uint8_t>(n & 0xFF);
    return BluetoothUUID(bytes);
}

}  // namespace

SimulatedPeripheral::SimulatedPeripheral(std::optional<std::string> name, std::vector<Service> services,
                                         std::optional<BluetoothUUID> identifier)
    : name_(std::move(name)), services_(std::move(services)), identifier_(identifier.value_or(freshIdentifier())) {}

SimulatedPeripheral::~SimulatedPeripheral() { disconnect(); }

AdvertisementData SimulatedPeripheral::advertisementData() const {
    AdvertisementData data;
    data.localName = name_;
    // An explicit list replaces the default even when empty; otherwise the primary services are
    // advertised.
    if (advertised_) {
        data.serviceUUIDs = *advertised_;
    } else {
        for (const auto& service : services_)
            if (service.primary) data.serviceUUIDs.push_back(service.uuid);
    }
    return data;
}

void SimulatedPeripheral::setConnectionAnswer(ConnectionAnswer answer) {
    answer_ = answer;
    if (answer != ConnectionAnswer::ignore) CentralManager::retryPendingConnections(*this);
}

bool SimulatedPeripheral::isConnected() const { return !central_.expired(); }

bool SimulatedPeripheral::isSubscribed(const BluetoothUUID& characteristic) const {
    return subscriptions_.count(characteristic) != 0;
}

const SimulatedPeripheral::Characteristic* SimulatedPeripheral::find(const BluetoothUUID& uuid) const {
    for (const auto& service : services_)
        for (const auto& characteristic : service.characteristics)
            if (characteristic.uuid == uuid) return &characteristic;
    return nullptr;
}

// True means the value was queued, not delivered: a disconnection or unsubscription before its
// turn still discards it.
bool SimulatedPeripheral::notify(const BluetoothUUID& characteristic, const std::vector<uint8_t>& value) {
    auto central = central_.lock();
    if (!central || !isSubscribed(characteristic) || value.size() > Peripheral::maximumWriteLength) return false;
    central->receiveNotification(characteristic, value, weak_from_this());
    return true;
}

void SimulatedPeripheral::disconnect() {
    auto central = central_.lock();
    if (!central) return;
    // The link is cleared before didDisconnect, so a nested disconnect() returns at once and the
    // central's later unlink does not announce the disconnection again.
    central_.reset();
    subscriptions_.clear();
    didDisconnect();
    central->loseLink();
}

}  // namespace platform
