/*
 * Requests a trip's partial distance, stores the reply and turns it into an upload dictionary. It
 * is also the base of TripInfoDetailed, which replaces decode and toString but inherits encode,
 * the class name and the dictionary, so changes to those three reach both packets.
 */
#include "tethering/datapacket/position/TripInfo.h"

#include "tethering/datapacket/position/PacketValue.h"
#include "tethering/packet/ExceptionType.h"
#include "tethering/packet/FieldReader.h"
#include "tethering/packet/FieldWriter.h"
#include <nlohmann/json.hpp>

namespace tethering {

TripInfo::TripInfo() { setID(MY_ID); }

TripInfo::TripInfo(uint8_t pType) {
    setID(MY_ID);
    setType(pType);
}

// A fixed text, so an object of the derived class reports this name as well.
std::string TripInfo::className() const { return "TripInfo"; }

void TripInfo::decode(std::span<const uint8_t> payload) {
    if (getType() != DP_TYPE_STATUS)
        throw ExceptionType::dataPacketException(*this, "ID:", ": impossible to decode Type:", "");
    FieldReader reader(payload, *this);
    reader.require(2);
    setPartialTravelDist(reader.u16());
}

std::vector<uint8_t> TripInfo::encode() const {
    if (getType() != DP_TYPE_GET)
        throw ExceptionType::dataPacketException(*this, "ID:", ": impossible to decode Type:", "");
    return FieldWriter(*this).take();
}

int64_t TripInfo::getSizeDynamic() const { return 0; }

std::string TripInfo::toString() const {
    return "Tethering.TripInfo [PartialTravelDist= " + PacketValue::optionalText(mlPartialTravelDist) + " ]";
}

std::optional<tools::Serializable::Dictionary> TripInfo::toDictionaryPayLoad() const {
    // Fetched before the dictionary is built, so an unset distance throws at once.
    const int64_t distance = getPartialTravelDist();
    Dictionary dictionary = Dictionary::object();
    setValue(dictionary, Value(distance), "partialTravelDist");
    setValue(dictionary, Value(getDataPacket()), "dataPacket");
    // Taken from the object and not from MY_ID: a TripInfoDetailed writes 51 here, where the
    // constant would give 25.
    setValue(dictionary, Value(getID()), "id");
    setValue(dictionary, Value(getType()), "type");
    return dictionary;
}

void TripInfo::listFields(Fields& fields) const {
    fields.forClass<TripInfo>().add("mlPartialTravelDist", mlPartialTravelDist);
}

int64_t TripInfo::getPartialTravelDist() const {
    return PacketValue::required(mlPartialTravelDist, *this, "mlPartialTravelDist");
}
void TripInfo::setPartialTravelDist(int64_t value) { mlPartialTravelDist = value; }

}  // namespace tethering
