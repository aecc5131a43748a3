/*
 * Reads the lock mode from a STATUS packet and writes it into a SET, while a GET goes out without
 * fields. decode or setMode must have stored a mode before a SET can be encoded. The password
 * follows a path of its own, from the packet or the configuration to getPassword, and encode does
 * not touch it.
 */
#include "tethering/datapacket/device/LockUnlock.h"

#include "platform/foundation/Configuration.h"
#include "tools/math/Convert.h"
#include "tethering/datapacket/device/DebugText.h"
#include "tethering/datapacket/device/FieldCheck.h"
#include "tethering/packet/ExceptionType.h"
#include "tethering/packet/FieldReader.h"
#include "tethering/packet/FieldWriter.h"

namespace tethering {

namespace {
// The command has room for five bytes after the mode.
constexpr std::size_t passwordSize = 5;
}  // namespace

LockUnlock::LockUnlock() { setID(MY_ID); }

LockUnlock::LockUnlock(uint8_t pType) {
    setID(MY_ID);
    setType(pType);
}

uint8_t LockUnlock::getMode() const { return FieldCheck::required(*this, mbMode, "mode"); }

std::vector<uint8_t> LockUnlock::getPassword() const {
    // A password set on the packet wins, even an empty one, and the configuration is then not
    // consulted.
    if (mbPassword) return *mbPassword;
    auto configured = platform::Configuration::shared().optionalString(PASSWORD_SETTING);
    if (!configured) return std::vector<uint8_t>(passwordSize, 0);
    auto bytes = tools::Convert().toHex(*configured);
    // No bytes from the conversion is taken to mean that the text was not hex, so it raises an
    // error instead of passing as an empty password.
    if (bytes.empty())
        throw platform::ConfigurationError(std::string("configuration: key '") + PASSWORD_SETTING +
                                           "' must be hex text");
    return bytes;
}

void LockUnlock::decode(std::span<const uint8_t> payload) {
    if (getType() != DP_TYPE_STATUS)
        throw ExceptionType::dataPacketException(*this, "ID:", ": impossible to decode Type:", "");
    FieldReader reader(payload, *this);
    reader.require(1);
    mbMode = reader.u8();
}

// Bytes 3 to 7 of the command go out as zeros: the tag protocol does not carry the password there.
std::vector<uint8_t> LockUnlock::encode() const {
    switch (getType()) {
        case DP_TYPE_GET: return FieldWriter(*this).take();
        // Mode 1 gives the six field bytes 1, 0, 0, 0, 0, 0; with no mode stored, getMode throws.
        case DP_TYPE_SET: return FieldWriter(*this).u8(getMode()).zeros(passwordSize).take();
        default: throw ExceptionType::dataPacketException(*this, "ID:", ": impossible to decode Type:", "");
    }
}

std::string LockUnlock::toString() const { return "LockUnlock [Mode= " + DebugText::optional(mbMode) + " ]"; }

// The password is left out on purpose.
void LockUnlock::listFields(Fields& fields) const { fields.forClass<LockUnlock>().add("mbMode", mbMode); }

}  // namespace tethering
