// Bluetooth UUID text (a stored scan filter, a peer's service list): any text gives a UUID or
// nothing, and a UUID's own text reads back the same value.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/FuzzTarget.h"
#include "platform/bluetooth/BluetoothUUID.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto uuid = platform::BluetoothUUID::fromString(text);
    if (!uuid) return 0;
    const std::string written = uuid->UUIDString();
    const auto again = platform::BluetoothUUID::fromString(written);
    if (!again || *again != *uuid || again->UUIDString() != written) std::abort();
    return 0;
}
