/*
 * Decodes a satellite fix that is followed by three dilution of precision bytes. The fix itself is
 * read by Position::readFix, so the shared record has the same offsets and scaling in both
 * packets, although this class keeps its own copy of the fields and does not derive from Position.
 * Fields stay unset until decode or a setter fills them; toString shows them as nil, while the
 * getters and the dictionary built on them raise the packet error. The time is a separate shared
 * object that both constructors create. Decoding needs the status type and encoding the get type.
 */
#include "tethering/datapacket/position/PositionWithDOP.h"

#include "platform/foundation/Console.h"
#include "tethering/datapacket/position/PacketValue.h"
#include "tethering/datapacket/position/Position.h"
#include "tethering/packet/ExceptionType.h"
#include "tethering/packet/FieldReader.h"
#include "tethering/packet/FieldWriter.h"
#include "tools/serialization/SerializableFields.h"
#include <nlohmann/json.hpp>

namespace tethering {

namespace {
// The byte counts tenths: 23 stands for 2.3, and 255 gives the upper limit of 25.5.
float dilution(uint8_t byte) { return static_cast<float>(byte) / 10.0f; }
}  // namespace

PositionWithDOP::PositionWithDOP() {
    setID(MY_ID);
    timestamp = std::make_shared<Timestamp>();
}

PositionWithDOP::PositionWithDOP(uint8_t pType) {
    setID(MY_ID);
    setType(pType);
    timestamp = std::make_shared<Timestamp>();
}

std::string PositionWithDOP::className() const { return "PositionWithDOP"; }

// Replaces all fields from one payload. The fix and the dilutions are read into locals first, so a
// payload that is too short leaves the earlier position in place.
void PositionWithDOP::decode(std::span<const uint8_t> payload) {
    if (getType() != DP_TYPE_STATUS)
        throw ExceptionType::dataPacketException(*this, "ID: ", ": impossible to decode Type: ", "");
    FieldReader reader(payload, *this);
    // readFix asks only for its own 18 bytes, while offsets 18 to 20 are read here as well, so the
    // full length has to be checked separately.
    reader.require(PAYLOAD_SIZE);
    const Position::Fix fix = Position::readFix(payload, *this);
    const float pdop = dilution(reader.u8At(18));
    const float hdop = dilution(reader.u8At(19));
    const float vdop = dilution(reader.u8At(20));

    fixValid = fix.fixValid;
    timeValid = fix.timeValid;
    wgs84degMinFormat = fix.wgs84degMinFormat;
    glonass = fix.glonass;
    fixMode = fix.fixMode;
    // Logs the raw altitude, before the factor of ten that readFix applies: a raw 120 is logged as
    // 120 and stored as 1200. A line is written at every successful decode.
    platform::Console::logger("Tethering")->info("{}", "Convert value " + std::to_string(reader.u16At(12)));
    altitude = fix.altitude;
    course = fix.course;
    speed = fix.speed;
    gpsNumSatellite = fix.gpsNumSatellite;
    glonassNumSatellite = fix.glonassNumSatellite;
    // setTimestamp may have left a null pointer, and the next line needs an object.
    if (!timestamp) timestamp = std::make_shared<Timestamp>();
    // The existing object is updated in place, so anyone holding a pointer from getTimestamp sees
    // the time change with each decode. Code that wants to keep an earlier time must copy the
    // object.
    timestamp->setTimeSecFrom1Gen2000(fix.secondsFrom2000);
    latitude = fix.latitude;
    longitude = fix.longitude;
    PDOP = pdop;
    HDOP = hdop;
    VDOP = vdop;
}

std::vector<uint8_t> PositionWithDOP::encode() const {
    if (getType() != DP_TYPE_GET)
        throw ExceptionType::dataPacketException(*this, "ID:", ": impossible to decode Type:", "");
    // The request carries no fields, so a packet with nothing set can be encoded.
    return FieldWriter(*this).take();
}

int64_t PositionWithDOP::getSizeDynamic() const { return 0; }

// Can be called at any stage, since unset fields print as nil. The timestamp is not part of the
// text.
std::string PositionWithDOP::toString() const {
    using V = PacketValue;
    return "PositionWithDOP [Latitude= " + V::optionalText(latitude) + ", Longitude= " + V::optionalText(longitude) +
           ", Altitude= " + V::optionalText(altitude) + ", Speed= " + V::optionalText(speed) +
           ", Course= " + V::optionalText(course) + ", GpsNumSats= " + V::optionalText(gpsNumSatellite) +
           ", GnssNumSats= " + V::optionalText(glonassNumSatellite) + ", fixValid= " + V::optionalText(fixValid) +
           ", timeValid= " + V::optionalText(timeValid) +
           ", wgs84degMinFormat= " + V::optionalText(wgs84degMinFormat) + ", GnssType= " + V::optionalText(glonass) +
           ", FixMode= " + V::optionalText(fixMode) + ", PDOP= " + V::optionalText(PDOP) +
           ", HDOP= " + V::optionalText(HDOP) + ", VDOP= " + V::optionalText(VDOP) + " ]";
}

// Builds the upload form in two passes, first reading through the getters and then filling the
// dictionary. Every position field is required, and so is a timestamp object.
std::optional<tools::Serializable::Dictionary> PositionWithDOP::toDictionaryPayLoad() const {
    using tools::serialization_detail::floatValue;
    // Read everything first: an unset field refuses the whole dictionary.
    const uint16_t alt = getAltitude();
    // The reads run in a fixed order and stop at the first unset field, which is the one the error
    // names. On a packet that was never decoded that is altitude, read just above.
    const uint16_t crs = getCourse();
    const uint8_t mode = getFixMode();
    const bool valid = isFixValid();
    const bool gnss = isGlonass();
    const uint8_t glonassSats = getGlonassNumSatellite();
    const uint8_t gpsSats = getGpsNumSatellite();
    const float lat = getLatitude();
    const float lon = getLongitude();
    const uint16_t spd = getSpeed();
    const bool timeOk = isTimeValid();
    const bool degMin = isWgs84degMinFormat();
    const float hdop = getHDOP();
    const float pdop = getPDOP();
    const float vdop = getVDOP();
    // Throws if setTimestamp was given null. A packet filled through setters alone still passes,
    // because the constructors supply a time object, but the time is then whatever that object
    // holds.
    const int64_t millis = getTimestamp()->getMilliTime();

    Dictionary dictionary = Dictionary::object();
    setValue(dictionary, Value(alt), "altitude");
    setValue(dictionary, Value(crs), "course");
    setValue(dictionary, Value(mode), "fixMode");
    setValue(dictionary, Value(valid), "fixValid");
    setValue(dictionary, Value(gnss), "glonass");
    setValue(dictionary, Value(glonassSats), "glonassNumSatellite");
    setValue(dictionary, Value(gpsSats), "gpsNumSatellite");
    // Floats go through floatValue, while integers and booleans are wrapped in Value directly.
    setValue(dictionary, floatValue(lat), "latitude");
    setValue(dictionary, floatValue(lon), "longitude");
    setValue(dictionary, Value(spd), "speed");
    setValue(dictionary, Value(timeOk), "timeValid");
    setValue(dictionary, Value(degMin), "wgs84degMinFormat");
    setValue(dictionary, floatValue(hdop), "hdop");
    setValue(dictionary, floatValue(pdop), "pdop");
    setValue(dictionary, floatValue(vdop), "vdop");
    // The time is nested one level down, as an object with the single key "time" in milliseconds,
    // not as a plain number under "timestamp".
    Dictionary time = Dictionary::object();
    time["time"] = millis;
    setValue(dictionary, time, "timestamp");
    setValue(dictionary, Value(getDataPacket()), "dataPacket");
    setValue(dictionary, Value(getID()), "id");
    setValue(dictionary, Value(getType()), "type");
    return dictionary;
}

// Passes the optionals and the time pointer on as they are, without the getters, so listing an
// incomplete packet does not raise the unset-field error.
void PositionWithDOP::listFields(Fields& fields) const {
    fields.forClass<PositionWithDOP>()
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
        .add("timestamp", timestamp)
        .add("PDOP", PDOP)
        .add("HDOP", HDOP)
        .add("VDOP", VDOP);
}

// The getters share one rule: they return the stored value or raise the packet error with the
// field's name. The setters store the final value without scaling or a range check, so
// setSpeed(100) matches a raw speed byte of 50, and setFixMode accepts numbers that the two flag
// bits could not hold.
float PositionWithDOP::getPDOP() const { return PacketValue::required(PDOP, *this, "PDOP"); }
void PositionWithDOP::setPDOP(float value) { PDOP = value; }
float PositionWithDOP::getHDOP() const { return PacketValue::required(HDOP, *this, "HDOP"); }
void PositionWithDOP::setHDOP(float value) { HDOP = value; }
float PositionWithDOP::getVDOP() const { return PacketValue::required(VDOP, *this, "VDOP"); }
void PositionWithDOP::setVDOP(float value) { VDOP = value; }
float PositionWithDOP::getLatitude() const { return PacketValue::required(latitude, *this, "latitude"); }
void PositionWithDOP::setLatitude(float value) { latitude = value; }
float PositionWithDOP::getLongitude() const { return PacketValue::required(longitude, *this, "longitude"); }
void PositionWithDOP::setLongitude(float value) { longitude = value; }
uint16_t PositionWithDOP::getAltitude() const { return PacketValue::required(altitude, *this, "altitude"); }
void PositionWithDOP::setAltitude(uint16_t value) { altitude = value; }
uint16_t PositionWithDOP::getSpeed() const { return PacketValue::required(speed, *this, "speed"); }
void PositionWithDOP::setSpeed(uint16_t value) { speed = value; }
uint16_t PositionWithDOP::getCourse() const { return PacketValue::required(course, *this, "course"); }
void PositionWithDOP::setCourse(uint16_t value) { course = value; }
uint8_t PositionWithDOP::getGpsNumSatellite() const {
    return PacketValue::required(gpsNumSatellite, *this, "gpsNumSatellite");
}
void PositionWithDOP::setGpsNumSatellite(uint8_t value) { gpsNumSatellite = value; }
uint8_t PositionWithDOP::getGlonassNumSatellite() const {
    return PacketValue::required(glonassNumSatellite, *this, "glonassNumSatellite");
}
void PositionWithDOP::setGlonassNumSatellite(uint8_t value) { glonassNumSatellite = value; }
bool PositionWithDOP::isFixValid() const { return PacketValue::required(fixValid, *this, "fixValid"); }
void PositionWithDOP::setFixValid(bool value) { fixValid = value; }
bool PositionWithDOP::isTimeValid() const { return PacketValue::required(timeValid, *this, "timeValid"); }
void PositionWithDOP::setTimeValid(bool value) { timeValid = value; }
bool PositionWithDOP::isWgs84degMinFormat() const {
    return PacketValue::required(wgs84degMinFormat, *this, "wgs84degMinFormat");
}
void PositionWithDOP::setWgs84degMinFormat(bool value) { wgs84degMinFormat = value; }
bool PositionWithDOP::isGlonass() const { return PacketValue::required(glonass, *this, "glonass"); }
void PositionWithDOP::setGlonass(bool value) { glonass = value; }
uint8_t PositionWithDOP::getFixMode() const { return PacketValue::required(fixMode, *this, "fixMode"); }
void PositionWithDOP::setFixMode(uint8_t value) { fixMode = value; }

// Hands out the packet's own time object, not a copy. Unlike the pointer Position gives for its
// built-in time, this one does not keep the packet alive; the time object simply outlives it.
std::shared_ptr<Timestamp> PositionWithDOP::getTimestamp() const {
    if (!timestamp) PacketValue::throwUnset(*this, "timestamp");
    return timestamp;
}
// The packet shares the given object from now on, and later decodes write into it. With null,
// getTimestamp and the dictionary throw until the next decode creates a new object.
void PositionWithDOP::setTimestamp(std::shared_ptr<Timestamp> ts) { timestamp = std::move(ts); }

}  // namespace tethering
