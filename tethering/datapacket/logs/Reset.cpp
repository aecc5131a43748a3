/*
 * Reads and writes the two-byte reset payload, device first and operation second. Type STATUS is
 * required in both directions. Both values are optional, and encode() refuses to send until each
 * of them has been decoded or set.
 */
#include "tethering/datapacket/logs/Reset.h"

#include "tethering/packet/ExceptionType.h"
#include "tethering/packet/FieldReader.h"
#include "tethering/packet/FieldWriter.h"

namespace tethering {

namespace {
constexpr std::size_t kResetPayloadSize = 2;

// Shows a present 0 as "Optional(0)" and a missing value as "nil", so the two stay distinct in the
// text.
std::string resetOptionalText(const std::optional<uint8_t>& value) {
    return value ? "Optional(" + std::to_string(*value) + ")" : "nil";
}
}  // namespace

Reset::Reset() { setID(MY_ID); }

Reset::Reset(uint8_t pType) : Reset() { setType(pType); }

void Reset::decode(std::span<const uint8_t> payload) {
    if (getType() != DP_TYPE_STATUS)
        throw ExceptionType::dataPacketException(*this, "ID:", ": impossible to decode Type:", "");
    FieldReader reader(payload, *this);
    reader.require(kResetPayloadSize);
    // Both bytes are read into locals before either field is assigned, so a failing read cannot
    // leave a new device beside an old operation.
    const uint8_t device = reader.u8();
    const uint8_t operation = reader.u8();
    mbDevice = device;
    mbOperation = operation;
}

std::vector<uint8_t> Reset::encode() const {
    if (getType() != DP_TYPE_STATUS)
        throw ExceptionType::dataPacketException(*this, "ID:", ": impossible to encode Type:", "");
    // Tests presence, not value: device 0 (GPS) with operation 0 (software) is a valid pair and
    // passes.
    if (!mbDevice || !mbOperation)
        throw ExceptionType::dataPacketException("ID:" + std::to_string(getID()) + ": device or operation not set");
    // The order must match decode(). A hardware reset of RESET_DEVICE_OBU is written as 255, 1.
    return FieldWriter(*this).u8(*mbDevice).u8(*mbOperation).take();
}

int64_t Reset::getSizeDynamic() const { return 0; }

std::string Reset::toString() const {
    return "Reset: [Device= " + resetOptionalText(mbDevice) + ", Operation= " + resetOptionalText(mbOperation) + " ]";
}

std::optional<uint8_t> Reset::getDevice() const { return mbDevice; }
void Reset::setDevice(uint8_t value) { mbDevice = value; }
std::optional<uint8_t> Reset::getOperation() const { return mbOperation; }
void Reset::setOperation(uint8_t value) { mbOperation = value; }

void Reset::listFields(Fields& fields) const {
    fields.forClass<Reset>().add("mbDevice", mbDevice).add("mbOperation", mbOperation);
}

}  // namespace tethering
