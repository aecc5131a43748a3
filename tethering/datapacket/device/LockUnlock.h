#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tethering/packet/DataPacket.h"

namespace tethering {

// The tag's lock mode, reported by the tag, read and set by the phone. The packet also keeps a
// lock password; it never leaves the object: not encoded, not in its JSON, not in its text.
class LockUnlock : public DataPacket {
public:
    static constexpr uint16_t MY_ID = 7;
    static constexpr uint8_t LOCK_MODE_UNLOCKED = 0;
    static constexpr uint8_t LOCK_MODE_LOCKED = 1;
    // Configuration key of the default password: hex text, five zero bytes when the key is absent.
    static constexpr const char* PASSWORD_SETTING = "tagLockPassword";

    LockUnlock();
    explicit LockUnlock(uint8_t pType);

    // Throws the packet error while no mode is stored.
    uint8_t getMode() const;
    void setMode(uint8_t value) { mbMode = value; }

    // The password set on this packet, else the configured default. A configured value that is
    // not hex text throws platform::ConfigurationError naming the key.
    std::vector<uint8_t> getPassword() const;
    void setPassword(const std::vector<uint8_t>& value) { mbPassword = value; }

    void decode(std::span<const uint8_t> payload) override;
    std::vector<uint8_t> encode() const override;
    std::string toString() const override;

protected:
    void listFields(Fields& fields) const override;

private:
    std::optional<uint8_t> mbMode;
    std::optional<std::vector<uint8_t>> mbPassword;  // unset: the configured default
};

}  // namespace tethering
