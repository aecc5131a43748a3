/*
 * Holds one service found on a peripheral as a plain record that Peripheral, a friend, fills in
 * when characteristics are discovered; everyone else gets read-only accessors.
 */
#pragma once
#include <memory>
#include <optional>
#include <vector>

#include "platform/bluetooth/BluetoothUUID.h"
#include "platform/bluetooth/GattCharacteristic.h"

namespace platform {

class Peripheral;

// One discovered service of a peripheral; its characteristics are absent until discovered.
class GattService {
public:
    GattService(BluetoothUUID uuid, bool isPrimary, std::weak_ptr<Peripheral> peripheral)
        : uuid_(uuid), primary_(isPrimary), peripheral_(std::move(peripheral)) {}

    const BluetoothUUID& uuid() const { return uuid_; }
    bool isPrimary() const { return primary_; }
    std::shared_ptr<Peripheral> peripheral() const { return peripheral_.lock(); }
    const std::optional<std::vector<std::shared_ptr<GattCharacteristic>>>& characteristics() const { return characteristics_; }

private:
    friend class Peripheral;

    BluetoothUUID uuid_;
    bool primary_;
    // Weak, because the peripheral owns its services; a strong pointer back would form a cycle and
    // keep both alive.
    std::weak_ptr<Peripheral> peripheral_;
    std::optional<std::vector<std::shared_ptr<GattCharacteristic>>> characteristics_;
};

}  // namespace platform
