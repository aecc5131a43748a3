/*
 * Implements the analog readings packet as a request and its report: encode builds the GET that
 * asks, decode reads the STATUS that answers, and either refuses other types with the packet
 * error. The type must therefore be set before either call. Getters go through FieldCheck, so a
 * reading that never arrived throws instead of passing for zero.
 */
#include "tethering/datapacket/device/AnalogInfo.h"

#include "tethering/datapacket/device/DebugText.h"
#include "tethering/datapacket/device/FieldCheck.h"
#include "tethering/packet/ExceptionType.h"
#include "tethering/packet/FieldReader.h"
#include "tethering/packet/FieldWriter.h"

namespace tethering {

namespace {
// Zero-based index into the payload, so decode requires 2 + 1 = 3 bytes.
constexpr std::size_t analogInfoTemperatureOffset = 2;
}  // namespace

AnalogInfo::AnalogInfo() { setID(MY_ID); }

AnalogInfo::AnalogInfo(uint8_t pType) {
    setID(MY_ID);
    setType(pType);
}

float AnalogInfo::getVBattExt() const { return FieldCheck::required(*this, VBattExt, "VBattExt"); }

float AnalogInfo::getVBattInt() const { return FieldCheck::required(*this, VBattInt, "VBattInt"); }

uint8_t AnalogInfo::getTemperature() const { return FieldCheck::required(*this, temperature, "temperature"); }

// Stores the temperature alone; voltages set earlier keep their values, and unset ones stay unset.
void AnalogInfo::decode(std::span<const uint8_t> payload) {
    if (getType() != DP_TYPE_STATUS)
        throw ExceptionType::dataPacketException(*this, "ID: ", ": impossible to decode Type: ", "");
    FieldReader reader(payload, *this);
    reader.require(analogInfoTemperatureOffset + 1);
    temperature = reader.u8At(analogInfoTemperatureOffset);
}

std::vector<uint8_t> AnalogInfo::encode() const {
    if (getType() != DP_TYPE_GET)
        throw ExceptionType::dataPacketException(*this, "ID: ", ": impossible to decode Type: ", "");
    // No field is added: the request carries no reading, so it can be encoded while all three are
    // unset.
    return FieldWriter(*this).take();
}

std::string AnalogInfo::toString() const {
    return "AnalogInfo [VBattExt= " + DebugText::optional(VBattExt) + ", VBattInt= " + DebugText::optional(VBattInt) +
           ", temperature= " + DebugText::optional(temperature) + " ]";
}

void AnalogInfo::listFields(Fields& fields) const {
    fields.forClass<AnalogInfo>().add("VBattExt", VBattExt).add("VBattInt", VBattInt).add("temperature", temperature);
}

}  // namespace tethering
