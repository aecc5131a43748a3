/*
 * Converts a crash report between its 14-byte payload and seven optional values plus a spare
 * block. Decode and encode both accept status packets only and must keep the same field order and
 * widths, since each is the mirror of the other. Decoding fills everything at once; a packet built
 * by hand needs all seven setters called before encode, because encode goes through the getters
 * that insist on a value. The spare bytes have no accessor and reach the output only from an
 * earlier decode, or as zeros.
 */
#include "tethering/datapacket/position/CrashNotification.h"

#include "tethering/datapacket/position/PacketValue.h"
#include "tethering/packet/ExceptionType.h"
#include "tethering/packet/FieldReader.h"
#include "tethering/packet/FieldWriter.h"

namespace tethering {

namespace {
// Decode reads this many trailing bytes and encode writes as many. The initial length of mbSpare
// in the class repeats the number, so change them together.
constexpr std::size_t SPARE_SIZE = 5;
}

CrashNotification::CrashNotification() { setID(MY_ID); }

CrashNotification::CrashNotification(uint8_t pType) {
    setID(MY_ID);
    setType(pType);
}

void CrashNotification::decode(std::span<const uint8_t> payload) {
    if (getType() != DP_TYPE_STATUS)
        throw ExceptionType::dataPacketException(*this, "ID:", ": impossible to decode Type:", "");
    FieldReader reader(payload, *this);
    // 14 bytes: five single-byte values and two 16-bit ones make nine, and the spare block adds
    // five.
    reader.require(9 + SPARE_SIZE);
    const uint8_t crashId = reader.u8();
    const uint8_t crashCounter = reader.u8();
    const uint8_t minicrashCounter = reader.u8();
    const uint8_t saturationCounter = reader.u8();
    const uint16_t activationCounter = reader.u16();
    const uint16_t kinematicIndex = reader.u16();
    // Keeps the low four bits only: a received 0xA3 is stored as 0x03. The upper four bits are
    // dropped, so encoding the packet again sends them as zero.
    const uint8_t scaleFactor = reader.u8() & CRASH_NOTIF_SCALE_FACTOR_MASK;
    std::vector<uint8_t> spare = reader.bytes(SPARE_SIZE);
    // Assignment starts only after the last read, so a payload that fails partway leaves the
    // previous report whole.
    mbCrashId = crashId;
    mbCrashCounter = crashCounter;
    mbMinicrashCounter = minicrashCounter;
    mbSaturationCounter = saturationCounter;
    msActivationCounter = activationCounter;
    msKinematicIndex = kinematicIndex;
    mbScaleFactor = scaleFactor;
    mbSpare = std::move(spare);
}

std::vector<uint8_t> CrashNotification::encode() const {
    if (getType() != DP_TYPE_STATUS)
        throw ExceptionType::dataPacketException(*this, "ID:", ": impossible to decode Type:", "");
    FieldWriter writer(*this);
    // The order and widths must match the reads in decode. The scale factor is masked again
    // because its setter stores any byte: 0x1F goes out as 0x0F.
    writer.u8(getCrashId())
        .u8(getCrashCounter())
        .u8(getMinicrashCounter())
        .u8(getSaturationCounter())
        .u16(getActivationCounter())
        .u16(getKinematicIndex())
        .u8(getScaleFactor() & CRASH_NOTIF_SCALE_FACTOR_MASK);
    // Exactly five spare bytes whatever the array holds.
    for (std::size_t i = 0; i < SPARE_SIZE; ++i) writer.u8(i < mbSpare.size() ? mbSpare[i] : 0);
    return writer.take();
}

int64_t CrashNotification::getSizeDynamic() const { return 0; }

std::string CrashNotification::toString() const {
    using V = PacketValue;
    // Uses the optionals directly instead of the getters, so a partly filled packet can still be
    // printed. The spare bytes are left out.
    return "CrashNotification [CrashId= " + V::optionalText(mbCrashId) + ", CrashCounter= " +
           V::optionalText(mbCrashCounter) + ", MinicrashCounter= " + V::optionalText(mbMinicrashCounter) +
           ", SaturationCounter= " + V::optionalText(mbSaturationCounter) +
           ", ActivationCounter= " + V::optionalText(msActivationCounter) +
           ", KinematicIndex= " + V::optionalText(msKinematicIndex) + ", ScaleFactor= " +
           V::optionalText(mbScaleFactor) + " ]";
}

void CrashNotification::listFields(Fields& fields) const {
    fields.forClass<CrashNotification>()
        .add("mbCrashId", mbCrashId)
        .add("mbCrashCounter", mbCrashCounter)
        .add("mbMinicrashCounter", mbMinicrashCounter)
        .add("mbSaturationCounter", mbSaturationCounter)
        .add("msActivationCounter", msActivationCounter)
        .add("msKinematicIndex", msKinematicIndex)
        .add("mbScaleFactor", mbScaleFactor)
        .add("mbSpare", mbSpare);
}

uint8_t CrashNotification::getCrashId() const { return PacketValue::required(mbCrashId, *this, "mbCrashId"); }
void CrashNotification::setCrashId(uint8_t value) { mbCrashId = value; }
uint8_t CrashNotification::getCrashCounter() const {
    return PacketValue::required(mbCrashCounter, *this, "mbCrashCounter");
}
void CrashNotification::setCrashCounter(uint8_t value) { mbCrashCounter = value; }
uint8_t CrashNotification::getMinicrashCounter() const {
    return PacketValue::required(mbMinicrashCounter, *this, "mbMinicrashCounter");
}
void CrashNotification::setMinicrashCounter(uint8_t value) { mbMinicrashCounter = value; }
uint8_t CrashNotification::getSaturationCounter() const {
    return PacketValue::required(mbSaturationCounter, *this, "mbSaturationCounter");
}
void CrashNotification::setSaturationCounter(uint8_t value) { mbSaturationCounter = value; }
uint16_t CrashNotification::getActivationCounter() const {
    return PacketValue::required(msActivationCounter, *this, "msActivationCounter");
}
void CrashNotification::setActivationCounter(uint16_t value) { msActivationCounter = value; }
uint16_t CrashNotification::getKinematicIndex() const {
    return PacketValue::required(msKinematicIndex, *this, "msKinematicIndex");
}
void CrashNotification::setKinematicIndex(uint16_t value) { msKinematicIndex = value; }
uint8_t CrashNotification::getScaleFactor() const {
    return PacketValue::required(mbScaleFactor, *this, "mbScaleFactor");
}
void CrashNotification::setScaleFactor(uint8_t value) { mbScaleFactor = value; }

}  // namespace tethering
