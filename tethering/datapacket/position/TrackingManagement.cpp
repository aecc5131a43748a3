/*
 * Translates four tracking settings to and from a six-byte payload: two single bytes, then two
 * 16-bit numbers. Decode and encode must keep the same field order, as nothing in the payload
 * names the fields. Time and distance are held as 64-bit numbers and narrowed only when a SET is
 * encoded, so the setters accept values that encode later refuses.
 */
#include "tethering/datapacket/position/TrackingManagement.h"

#include "tethering/datapacket/position/PacketValue.h"
#include "tethering/packet/ExceptionType.h"
#include "tethering/packet/FieldReader.h"
#include "tethering/packet/FieldWriter.h"

namespace tethering {

namespace {

// Time and distance travel as 16 bits: a value that does not fit is refused, never truncated.
uint16_t sixteenBits(int64_t value, const DataPacket& packet, const char* field) {
    // Checked before the cast because the cast wraps: 65536 would become 0 and -1 would become
    // 65535, both of which look like ordinary settings.
    if (value < 0 || value > 0xFFFF)
        throw ExceptionType::dataPacketException("ID:" + std::to_string(packet.getID()) + ": " + field + " " +
                                                 std::to_string(value) + " is outside 0 to 65535");
    return static_cast<uint16_t>(value);
}

}  // namespace

TrackingManagement::TrackingManagement() { setID(MY_ID); }

TrackingManagement::TrackingManagement(uint8_t pType) {
    setID(MY_ID);
    setType(pType);
}

void TrackingManagement::decode(std::span<const uint8_t> payload) {
    if (getType() != DP_TYPE_STATUS)
        throw ExceptionType::dataPacketException(*this, "ID:", ": impossible to decode Type:", "");
    FieldReader reader(payload, *this);
    // Six bytes are one for status, one for bearer and two each for time and distance. A new field
    // has to raise this number too.
    reader.require(6);
    // Everything is read into locals first and stored afterwards, so an error raised by the reader
    // leaves the previous settings whole instead of mixing old and new ones.
    const uint8_t status = reader.u8();
    const uint8_t bearer = reader.u8();
    const int64_t time = reader.u16();
    const int64_t distance = reader.u16();
    mbStatus = status;
    mbBearer = bearer;
    mlTime = time;
    mlDistance = distance;
}

std::vector<uint8_t> TrackingManagement::encode() const {
    if (getType() == DP_TYPE_SET) {
        // All four values are fetched and checked before a writer exists, so an unset or
        // out-of-range field throws with no bytes written.
        const uint8_t status = getStatus();
        const uint8_t bearer = getBearer();
        const uint16_t time = sixteenBits(getTime(), *this, "mlTime");
        const uint16_t distance = sixteenBits(getDistance(), *this, "mlDistance");
        return FieldWriter(*this).u8(status).u8(bearer).u16(time).u16(distance).take();
    }
    if (getType() == DP_TYPE_GET) return FieldWriter(*this).take();
    throw ExceptionType::dataPacketException(*this, "ID:", ": impossible to decode Type:", "");
}

int64_t TrackingManagement::getSizeDynamic() const { return 0; }

std::string TrackingManagement::toString() const {
    using V = PacketValue;
    return "Tethering.TrackingManagement [Status= " + V::optionalText(mbStatus) + ", Bearer= " +
           V::optionalText(mbBearer) + ", Time= " + V::optionalText(mlTime) + ", Distance= " +
           V::optionalText(mlDistance) + " ]";
}

void TrackingManagement::listFields(Fields& fields) const {
    fields.forClass<TrackingManagement>()
        .add("mbStatus", mbStatus)
        .add("mbBearer", mbBearer)
        .add("mlTime", mlTime)
        .add("mlDistance", mlDistance);
}

uint8_t TrackingManagement::getStatus() const { return PacketValue::required(mbStatus, *this, "mbStatus"); }
void TrackingManagement::setStatus(uint8_t value) { mbStatus = value; }
uint8_t TrackingManagement::getBearer() const { return PacketValue::required(mbBearer, *this, "mbBearer"); }
void TrackingManagement::setBearer(uint8_t value) { mbBearer = value; }
int64_t TrackingManagement::getTime() const { return PacketValue::required(mlTime, *this, "mlTime"); }
// No range check here: 70000 is stored and returned by getTime, and is refused only once a SET is
// encoded.
void TrackingManagement::setTime(int64_t value) { mlTime = value; }
int64_t TrackingManagement::getDistance() const { return PacketValue::required(mlDistance, *this, "mlDistance"); }
void TrackingManagement::setDistance(int64_t value) { mlDistance = value; }

}  // namespace tethering
