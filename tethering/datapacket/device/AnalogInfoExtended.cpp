/*
 * Handles the extended analog readings in the same request and report pattern as AnalogInfo: a GET
 * is encoded, a STATUS is decoded, and other types raise the packet error. The difference in
 * decoding is where the temperature lies, one byte further into the payload. Set the type before
 * calling decode or encode.
 */
#include "tethering/datapacket/device/AnalogInfoExtended.h"

#include "tethering/datapacket/device/DebugText.h"
#include "tethering/datapacket/device/FieldCheck.h"
#include "tethering/packet/ExceptionType.h"
#include "tethering/packet/FieldReader.h"
#include "tethering/packet/FieldWriter.h"

namespace tethering {

namespace {
// Index 3 means the fourth byte, so decode requires 3 + 1 = 4 bytes; with the offset used by
// AnalogInfo it would pick up the byte before the temperature.
constexpr std::size_t analogInfoExtendedTemperatureOffset = 3;
}  // namespace

AnalogInfoExtended::AnalogInfoExtended() { setID(MY_ID); }

AnalogInfoExtended::AnalogInfoExtended(uint8_t pType) {
    setID(MY_ID);
    setType(pType);
}

float AnalogInfoExtended::getVBattExt() const { return FieldCheck::required(*this, VBattExt, "VBattExt"); }

float AnalogInfoExtended::getVBattInt() const { return FieldCheck::required(*this, VBattInt, "VBattInt"); }

uint8_t AnalogInfoExtended::getTemperature() const { return FieldCheck::required(*this, temperature, "temperature"); }

// The type is checked before the payload is touched, so a refused packet keeps its earlier
// temperature. The voltages are not read here.
void AnalogInfoExtended::decode(std::span<const uint8_t> payload) {
    if (getType() != DP_TYPE_STATUS)
        throw ExceptionType::dataPacketException(*this, "ID: ", ": impossible to decode Type: ", "");
    FieldReader reader(payload, *this);
    reader.require(analogInfoExtendedTemperatureOffset + 1);
    temperature = reader.u8At(analogInfoExtendedTemperatureOffset);
}

std::vector<uint8_t> AnalogInfoExtended::encode() const {
    if (getType() != DP_TYPE_GET)
        throw ExceptionType::dataPacketException(*this, "ID: ", ": impossible to decode Type: ", "");
    // The request goes out without fields, so unset readings do not stop it.
    return FieldWriter(*this).take();
}

std::string AnalogInfoExtended::toString() const {
    return "AnalogInfoExtended [VBattExt= " + DebugText::optional(VBattExt) + ", VBattInt= " + DebugText::optional(VBattInt) +
           ", temperature= " + DebugText::optional(temperature) + " ]";
}

void AnalogInfoExtended::listFields(Fields& fields) const {
    fields.forClass<AnalogInfoExtended>().add("VBattExt", VBattExt).add("VBattInt", VBattInt).add("temperature", temperature);
}

}  // namespace tethering
