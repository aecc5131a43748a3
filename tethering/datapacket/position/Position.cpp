/*
 * Decodes an 18-byte satellite fix and serves its values through checked getters. readFix turns
 * the bytes into a plain Fix without touching any packet, which lets other packets reuse the
 * record layout; decode then copies the Fix into the optional fields. The time is kept apart from
 * them: it lives in time_ until an outside object in ts takes its place, and liveTime picks the
 * one in force. A status packet can be decoded and a get packet encoded, not the other way round.
 */
#include "tethering/datapacket/position/Position.h"

#include "tethering/datapacket/position/PacketValue.h"
#include "tethering/packet/ExceptionType.h"
#include "tethering/packet/FieldReader.h"
#include "tethering/packet/FieldWriter.h"
#include "tools/math/Convert.h"

namespace tethering {

Position::Position() { setID(MY_ID); }

Position::Position(uint8_t pType) {
    setID(MY_ID);
    setType(pType);
}

// Reads by absolute offset, so the order of the reads is free except that the flags must precede
// the coordinates. The packet argument serves error reporting only; none of its fields change.
Position::Fix Position::readFix(std::span<const uint8_t> record, const DataPacket& packet) {
    FieldReader reader(record, packet);
    reader.require(RECORD_SIZE);
    Fix fix;
    // The flags come first: they say in which form the coordinates are coded.
    const uint8_t flags = reader.u8At(17);
    // Flags of 0x2F, for example, mean a valid fix, a valid time, fix mode 3 and GLONASS. The
    // format bit 0x10 is clear there, and a clear bit is what makes wgs84degMinFormat true.
    fix.fixValid = (flags & FLAGS_FIX_VALID_MASK) != 0;
    fix.timeValid = (flags & FLAGS_TIME_VALID_MASK) != 0;
    fix.wgs84degMinFormat = (flags & FLAGS_COORDINATES_FORMAT_MASK) == 0;
    fix.glonass = (flags & FLAGS_GLONASS_MASK) != 0;
    fix.fixMode = static_cast<uint8_t>((flags & FLAGS_FIX_MODE_MASK) >> FLAGS_FIX_MODE_SHIFT);
    // Kept to 16 bits on purpose: a raw altitude above 6553 wraps.
    fix.altitude = static_cast<uint16_t>(reader.u16At(12) * 10);
    // Course and speed are sent halved to fit one byte, so a raw 180 becomes 360. The doubled
    // value can reach 510, which is why the fields are 16 bits wide.
    fix.course = static_cast<uint16_t>(reader.u8At(14) * 2);
    fix.speed = static_cast<uint16_t>(reader.u8At(15) * 2);
    const uint8_t satellites = reader.u8At(16);
    // One byte holds two counts, GPS in the low four bits and GLONASS in the high four: 0x5A means
    // 10 GPS and 5 GLONASS satellites. Neither count can exceed 15.
    fix.gpsNumSatellite = satellites & SATELLITES_NUMBER_MASK;
    fix.glonassNumSatellite = (satellites >> GLONASS_SATELLITES_NUMBER_SHIFT) & SATELLITES_NUMBER_MASK;
    fix.secondsFrom2000 = static_cast<int64_t>(reader.u32At(0));
    // The cast to int32_t restores the sign of the coordinate; without it a negative latitude or
    // longitude would be read as a huge positive number.
    fix.latitude = tools::Convert::toDecimalDegree(static_cast<int32_t>(reader.u32At(4)), fix.wgs84degMinFormat);
    fix.longitude = tools::Convert::toDecimalDegree(static_cast<int32_t>(reader.u32At(8)), fix.wgs84degMinFormat);
    return fix;
}

void Position::decode(std::span<const uint8_t> payload) {
    if (getType() != DP_TYPE_STATUS)
        throw ExceptionType::dataPacketException(*this, "ID: ", ": impossible to decode Type: ", "");
    // A payload that is too short throws here, before any member is assigned, so the previous fix
    // stays whole.
    const Fix fix = readFix(payload, *this);
    fixValid = fix.fixValid;
    timeValid = fix.timeValid;
    wgs84degMinFormat = fix.wgs84degMinFormat;
    glonass = fix.glonass;
    fixMode = fix.fixMode;
    altitude = fix.altitude;
    course = fix.course;
    speed = fix.speed;
    gpsNumSatellite = fix.gpsNumSatellite;
    glonassNumSatellite = fix.glonassNumSatellite;
    // After setTimestamp(nullptr) the packet starts again with a fresh time object. ts is null in
    // this state, so liveTime below resolves to time_.
    if (tsUnset_) {
        tsUnset_ = false;
        time_ = Timestamp();
    }
    // Writes into the object in force. If a caller supplied it through setTimestamp, the caller
    // sees the new time too.
    liveTime().setTimeSecFrom1Gen2000(fix.secondsFrom2000);
    latitude = fix.latitude;
    longitude = fix.longitude;
}

std::vector<uint8_t> Position::encode() const {
    if (getType() != DP_TYPE_GET)
        throw ExceptionType::dataPacketException(*this, "ID: ", ": impossible to decode Type: ", "");
    // A get packet is a bare request, so no position field is written and none needs to be set.
    return FieldWriter(*this).take();
}

int64_t Position::getSizeDynamic() const { return 0; }

std::string Position::toString() const {
    using V = PacketValue;
    return "Position [Latitude= " + V::optionalText(latitude) + ", Longitude= " + V::optionalText(longitude) +
           ", Altitude= " + V::optionalText(altitude) + ", Speed= " + V::optionalText(speed) +
           ", Course= " + V::optionalText(course) + ", GpsNumSats= " + V::optionalText(gpsNumSatellite) +
           ", GnssNumSats= " + V::optionalText(glonassNumSatellite) + ", fixValid= " + V::optionalText(fixValid) +
           ", timeValid= " + V::optionalText(timeValid) +
           ", wgs84degMinFormat= " + V::optionalText(wgs84degMinFormat) + ", GnssType= " + V::optionalText(glonass) +
           ", FixMode= " + V::optionalText(fixMode) + " ]";
}

void Position::listFields(Fields& fields) const {
    fields.forClass<Position>()
        .add("latitude", latitude)
        .add("longitude", longitude)
        .add("altitude", altitude)
        .add("speed", speed)
        .add("course", course)
        .add("gpsNumSatellite", gpsNumSatellite)
        .add("glonassNumSatellite", glonassNumSatellite)
        .add("fixValid", fixValid)
        .add("timeValid", timeValid)
        .add("wgs84degMinFormat", wgs84degMinFormat)
        .add("glonass", glonass)
        .add("fixMode", fixMode)
        .add("ts", tsUnset_ ? nullptr : &liveTime());
}

float Position::getLatitude() const { return PacketValue::required(latitude, *this, "latitude"); }
void Position::setLatitude(float value) { latitude = value; }
float Position::getLongitude() const { return PacketValue::required(longitude, *this, "longitude"); }
void Position::setLongitude(float value) { longitude = value; }
uint16_t Position::getAltitude() const { return PacketValue::required(altitude, *this, "altitude"); }
void Position::setAltitude(uint16_t value) { altitude = value; }
uint16_t Position::getSpeed() const { return PacketValue::required(speed, *this, "speed"); }
void Position::setSpeed(uint16_t value) { speed = value; }
uint16_t Position::getCourse() const { return PacketValue::required(course, *this, "course"); }
void Position::setCourse(uint16_t value) { course = value; }
uint8_t Position::getGpsNumSatellite() const { return PacketValue::required(gpsNumSatellite, *this, "gpsNumSatellite"); }
void Position::setGpsNumSatellite(uint8_t value) { gpsNumSatellite = value; }
uint8_t Position::getGlonassNumSatellite() const {
    return PacketValue::required(glonassNumSatellite, *this, "glonassNumSatellite");
}
void Position::setGlonassNumSatellite(uint8_t value) { glonassNumSatellite = value; }
bool Position::isFixValid() const { return PacketValue::required(fixValid, *this, "fixValid"); }
void Position::setFixValid(bool value) { fixValid = value; }
bool Position::isTimeValid() const { return PacketValue::required(timeValid, *this, "timeValid"); }
void Position::setTimeValid(bool value) { timeValid = value; }
bool Position::isWgs84degMinFormat() const {
    return PacketValue::required(wgs84degMinFormat, *this, "wgs84degMinFormat");
}
void Position::setWgs84degMinFormat(bool value) { wgs84degMinFormat = value; }
bool Position::isGlonass() const { return PacketValue::required(glonass, *this, "glonass"); }
void Position::setGlonass(bool value) { glonass = value; }
uint8_t Position::getFixMode() const { return PacketValue::required(fixMode, *this, "fixMode"); }
void Position::setFixMode(uint8_t value) { fixMode = value; }

// Returns the object that decode writes to, so a change made through the pointer changes the
// packet's time.
std::shared_ptr<Timestamp> Position::getTimestamp() const {
    if (tsUnset_) PacketValue::throwUnset(*this, "ts");
    if (ts) return ts;
    // For a packet owned by a shared_ptr, the result points at time_ but shares ownership of the
    // whole packet, so time_ cannot be destroyed while the pointer is held.
    if (auto self = weak_from_this().lock()) return std::shared_ptr<Timestamp>(self, &time_);
    // A packet on the stack or inside another object has no shared owner. Its time is moved out to
    // a heap object once, and ts makes that object the one in force for later calls and decodes.
    ts = std::make_shared<Timestamp>(time_);
    return ts;
}
void Position::setTimestamp(std::shared_ptr<Timestamp> value) {
    // Must come before the move, which leaves value null.
    tsUnset_ = !value;
    ts = std::move(value);
}

}  // namespace tethering
