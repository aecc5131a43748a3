/*
 * Turns a seven-byte status payload into dilution of precision and carrier-to-noise fields, and
 * gives them back as debug text, a dictionary or single values. Each field is optional and stays
 * unset until decode or its setter fills it. The getters and the dictionary raise the packet error
 * on an unset field, while toString prints nil for it, so only the text form can be used on a
 * packet that was never filled.
 */
#include "tethering/datapacket/position/GPSInfoDetail.h"

#include "tethering/datapacket/position/PacketValue.h"
#include "tethering/packet/ExceptionType.h"
#include "tethering/packet/FieldReader.h"
#include "tethering/packet/FieldWriter.h"
#include "tools/serialization/SerializableFields.h"
#include <nlohmann/json.hpp>

namespace tethering {

GPSInfoDetail::GPSInfoDetail() { setID(MY_ID); }

GPSInfoDetail::GPSInfoDetail(uint8_t pType) {
    setID(MY_ID);
    setType(pType);
}

// Works on status packets only, so the type must be set before the call. The values go through
// locals first: if reading the payload throws, the fields keep what they held before.
void GPSInfoDetail::decode(std::span<const uint8_t> payload) {
    if (getType() != DP_TYPE_STATUS)
        throw ExceptionType::dataPacketException(*this, "ID:", ": impossible to decode Type:", "");
    FieldReader reader(payload, *this);
    // Three dilution bytes, one cno byte, one skipped byte and two maximum values make up the 7.
    // Bytes beyond these are not read.
    reader.require(7);
    // The dilutions arrive as tenths in one byte, so 15 becomes 1.5 and the largest possible value
    // is 25.5.
    const float p = static_cast<float>(reader.u8()) / 10.0f;
    const float h = static_cast<float>(reader.u8()) / 10.0f;
    const float v = static_cast<float>(reader.u8()) / 10.0f;
    const int64_t c = reader.u8();
    reader.skip(1);  // not used by the tag
    const int64_t gps = reader.u8();
    const int64_t gnss = reader.u8();
    pdop = p;
    hdop = h;
    vdop = v;
    cno = c;
    cnoMaxGps = gps;
    cnoMaxGnss = gnss;
}

std::vector<uint8_t> GPSInfoDetail::encode() const {
    if (getType() != DP_TYPE_STATUS)
        throw ExceptionType::dataPacketException(*this, "ID:", ": impossible to decode Type:", "");
    // Nothing is written between creating the writer and taking its bytes, so the six fields never
    // reach the output, whether set or not.
    return FieldWriter(*this).take();
}

int64_t GPSInfoDetail::getSizeDynamic() const { return 0; }

std::string GPSInfoDetail::toString() const {
    using V = PacketValue;
    return "GPSInfoDetail [pdop= " + V::optionalText(pdop) + ", hdop= " + V::optionalText(hdop) +
           ", vdop= " + V::optionalText(vdop) + ", cno= " + V::optionalText(cno) +
           ", cnoMaxGps= " + V::optionalText(cnoMaxGps) + ", cnoMaxGnss= " + V::optionalText(cnoMaxGnss) + " ]";
}

std::optional<tools::Serializable::Dictionary> GPSInfoDetail::toDictionaryPayLoad() const {
    using tools::serialization_detail::floatValue;
    // The getters run before the dictionary is created, so an unset field ends the call with no
    // partial result. The error names the first unset field in this reading order: on a packet
    // with nothing set that is cno.
    const int64_t c = getCno();
    const int64_t gps = getCnoMaxGps();
    const int64_t gnss = getCnoMaxGnss();
    const float h = getHdop();
    const float p = getPdop();
    const float v = getVdop();
    Dictionary dictionary = Dictionary::object();
    setValue(dictionary, Value(c), "cno");
    setValue(dictionary, Value(gps), "cnoMaxGps");
    setValue(dictionary, Value(gnss), "cnoMaxGnss");
    setValue(dictionary, floatValue(h), "hdop");
    setValue(dictionary, floatValue(p), "pdop");
    setValue(dictionary, floatValue(v), "vdop");
    setValue(dictionary, Value(getDataPacket()), "dataPacket");
    setValue(dictionary, Value(getID()), "id");
    setValue(dictionary, Value(getType()), "type");
    return dictionary;
}

void GPSInfoDetail::listFields(Fields& fields) const {
    fields.forClass<GPSInfoDetail>()
        .add("pdop", pdop)
        .add("hdop", hdop)
        .add("vdop", vdop)
        .add("cno", cno)
        .add("cnoMaxGps", cnoMaxGps)
        .add("cnoMaxGnss", cnoMaxGnss);
}

// The getters return the scaled value, and the setters store their argument without scaling or a
// range check. A dilution of 1.5 is therefore set as 1.5f, not as the raw byte 15.
float GPSInfoDetail::getPdop() const { return PacketValue::required(pdop, *this, "pdop"); }
void GPSInfoDetail::setPdop(float value) { pdop = value; }
float GPSInfoDetail::getHdop() const { return PacketValue::required(hdop, *this, "hdop"); }
void GPSInfoDetail::setHdop(float value) { hdop = value; }
float GPSInfoDetail::getVdop() const { return PacketValue::required(vdop, *this, "vdop"); }
void GPSInfoDetail::setVdop(float value) { vdop = value; }
int64_t GPSInfoDetail::getCno() const { return PacketValue::required(cno, *this, "cno"); }
void GPSInfoDetail::setCno(int64_t value) { cno = value; }
int64_t GPSInfoDetail::getCnoMaxGps() const { return PacketValue::required(cnoMaxGps, *this, "cnoMaxGps"); }
void GPSInfoDetail::setCnoMaxGps(int64_t value) { cnoMaxGps = value; }
int64_t GPSInfoDetail::getCnoMaxGnss() const { return PacketValue::required(cnoMaxGnss, *this, "cnoMaxGnss"); }
void GPSInfoDetail::setCnoMaxGnss(int64_t value) { cnoMaxGnss = value; }

}  // namespace tethering
