/*
 * Carries a status change in both directions. Here the type picks the shape: decode accepts GET,
 * while encode sends a GET without fields as the query and a SET with both statuses as the
 * command. Old comes before new in the payload both ways, and the two orders must stay matched.
 */
#include "tethering/datapacket/device/ChangeStatus.h"

#include "tethering/datapacket/device/DebugText.h"
#include "tethering/datapacket/device/FieldCheck.h"
#include "tethering/packet/ExceptionType.h"
#include "tethering/packet/FieldReader.h"
#include "tethering/packet/FieldWriter.h"

namespace tethering {

ChangeStatus::ChangeStatus() { setID(MY_ID); }

ChangeStatus::ChangeStatus(uint8_t pType) {
    setID(MY_ID);
    setType(pType);
}

uint8_t ChangeStatus::getStatus() const { return FieldCheck::required(*this, mbStatus, "old status"); }

uint8_t ChangeStatus::getNewStatus() const { return FieldCheck::required(*this, mbNewStatus, "new status"); }

void ChangeStatus::decode(std::span<const uint8_t> payload) {
    if (getType() != DP_TYPE_GET)
        throw ExceptionType::dataPacketException(*this, "ID: ", ": impossible to decode Type: ", "");
    FieldReader reader(payload, *this);
    reader.require(2);
    // Held in a local until the second byte is read, so the pair is stored together. Example:
    // payload 1, 4 gives old = STATUS_MAINTENANCE and new = STATUS_ACTIVE.
    const uint8_t status = reader.u8();
    mbNewStatus = reader.u8();
    mbStatus = status;
}

std::vector<uint8_t> ChangeStatus::encode() const {
    switch (getType()) {
        case DP_TYPE_GET: return FieldWriter(*this).take();
        case DP_TYPE_SET: {
            // Both getters run before the writer is created, so an unset status throws before any
            // output is begun.
            const uint8_t status = getStatus();
            const uint8_t newStatus = getNewStatus();
            return FieldWriter(*this).u8(status).u8(newStatus).take();
        }
        default: throw ExceptionType::dataPacketException(*this, "ID: ", ": impossible to decode Type: ", "");
    }
}

std::string ChangeStatus::toString() const {
    return " [Old= " + DebugText::optional(mbStatus) + ", New= " + DebugText::optional(mbNewStatus) + " ]";
}

void ChangeStatus::listFields(Fields& fields) const {
    fields.forClass<ChangeStatus>().add("mbStatus", mbStatus).add("mbNewStatus", mbNewStatus);
}

}  // namespace tethering
