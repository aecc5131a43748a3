#pragma once
#include <string>

namespace platform {

// An error that a Bluetooth callback reports, with a text for log lines.
struct BluetoothError {
    enum class Code { notConnected, connectionFailed, connectionLost, operationNotSupported, invalidLength };

    Code code;
    std::string description;

    const std::string& localizedDescription() const { return description; }
};

}  // namespace platform
