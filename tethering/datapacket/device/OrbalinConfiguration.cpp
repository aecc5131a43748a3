/*
 * Exchanges one slot record of six field bytes: slot at 0, radio identifier at 1 to 4, operation
 * or status at 5. Bit 7 of that last byte tells the two directions apart, so decode insists that
 * it is set and a SET encode that it is clear. Both use mbOperationOrStatus: after a decode it
 * holds a status, and setOperStat must store an operation before the object can go out as a SET.
 */
#include "tethering/datapacket/device/OrbalinConfiguration.h"

#include "tethering/datapacket/device/DebugText.h"
#include "tethering/datapacket/device/FieldCheck.h"
#include "tethering/packet/ExceptionType.h"
#include "tethering/packet/FieldReader.h"
#include "tethering/packet/FieldWriter.h"

namespace tethering {

OrbalinConfiguration::OrbalinConfiguration() { setID(MY_ID); }

OrbalinConfiguration::OrbalinConfiguration(uint8_t pType) {
    setID(MY_ID);
    setType(pType);
}

uint8_t OrbalinConfiguration::getSlotID() const { return FieldCheck::required(*this, mbSlotID, "slot id"); }

int64_t OrbalinConfiguration::getRfID() const { return FieldCheck::required(*this, mlRfID, "radio id"); }

uint8_t OrbalinConfiguration::getOperStat() const {
    return FieldCheck::required(*this, mbOperationOrStatus, "operation or status");
}

void OrbalinConfiguration::decode(std::span<const uint8_t> payload) {
    if (getType() != DP_TYPE_STATUS)
        throw ExceptionType::dataPacketException(*this, "ID:", ": impossible to decode Type:", "");
    FieldReader reader(payload, *this);
    reader.require(6);
    // The status is read by position ahead of the other fields, so an answer without bit 7 is
    // refused before anything is stored. 0x80 passes; 0x02 & 0x80 is 0 and throws.
    const uint8_t status = reader.u8At(5);
    if ((status & ORBALIN_CFG_STAT_RECOGN_MASK) == 0)
        throw ExceptionType::dataPacketException(*this, "ID: ", " : impossible to decode Type: ",
                                                 " with operation status: " + std::to_string(status) + " ");
    const uint8_t slot = reader.u8();
    const int64_t rfId = reader.u32();
    mbSlotID = slot;
    mlRfID = rfId;
    mbOperationOrStatus = status;
}

std::vector<uint8_t> OrbalinConfiguration::encode() const {
    switch (getType()) {
        // A GET needs the slot alone; the zeros fill the places of identifier and operation, which
        // keeps it as long as a SET: 1 + 5 against 1 + 4 + 1.
        case DP_TYPE_GET: return FieldWriter(*this).u8(getSlotID()).zeros(5).take();
        case DP_TYPE_SET: {
            // A SET needs all three fields, and each getter throws when its own is unset, before
            // any writing starts.
            const uint8_t operation = getOperStat();
            if ((operation & ORBALIN_CFG_STAT_RECOGN_MASK) != 0)
                throw ExceptionType::dataPacketException(
                    *this, "ID: ", " : impossible to decode Type: ",
                    " with operation status: " + DebugText::optional(mbOperationOrStatus) + " ");
            const uint8_t slot = getSlotID();
            const int64_t rfId = getRfID();
            // Only the low 32 bits of the identifier travel.
            return FieldWriter(*this).u8(slot).u32(static_cast<uint32_t>(rfId)).u8(operation).take();
        }
        default: throw ExceptionType::dataPacketException(*this, "ID:", ": impossible to decode Type:", "");
    }
}

std::string OrbalinConfiguration::toString() const {
    return "Tethering.OrbalinConfiguration [ SlotID=  " + DebugText::optional(mbSlotID) +
           ", RfID= " + DebugText::optional(mlRfID) + ", OperStat= " + DebugText::optional(mbOperationOrStatus) +
           " ]";
}

void OrbalinConfiguration::listFields(Fields& fields) const {
    fields.forClass<OrbalinConfiguration>()
        .add("mbSlotID", mbSlotID)
        .add("mlRfID", mlRfID)
        .add("mbOperationOrStatus", mbOperationOrStatus);
}

}  // namespace tethering
