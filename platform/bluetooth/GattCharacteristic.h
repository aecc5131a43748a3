#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/bluetooth/BluetoothUUID.h"

namespace platform {

class GattService;

// One characteristic of a discovered service, as the central sees it.
class GattCharacteristic {
public:
    // What the characteristic allows, as bits.
    enum Property : unsigned { read = 0x02, writeWithoutResponse = 0x04, write = 0x08, notify = 0x10, indicate = 0x20 };

    GattCharacteristic(BluetoothUUID uuid, unsigned properties, std::weak_ptr<GattService> service)
        : uuid_(uuid), properties_(properties), service_(std::move(service)) {}

    const BluetoothUUID& uuid() const { return uuid_; }
    unsigned properties() const { return properties_; }
    std::shared_ptr<GattService> service() const { return service_.lock(); }
    // The value last notified; nothing before the first.
    const std::optional<std::vector<uint8_t>>& value() const { return value_; }
    bool isNotifying() const { return notifying_; }

private:
    friend class Peripheral;

    BluetoothUUID uuid_;
    unsigned properties_;
    std::weak_ptr<GattService> service_;
    std::optional<std::vector<uint8_t>> value_;
    bool notifying_ = false;
};

}  // namespace platform
