/*
 * Reads the tag's request for a firmware block, which arrives as a get packet. decode() checks
 * type, size, request code and bank before it stores the block number and bank, so a refused
 * request leaves the earlier values in place. The packet is receive-only, and encode() always
 * throws.
 */
#include "tethering/datapacket/logs/FotaBlockRequest.h"

#include "tethering/packet/ExceptionType.h"
#include "tethering/packet/FieldReader.h"

namespace tethering {

namespace {
// The size must match exactly, though decode() takes only the first four bytes: code, two for the
// block number, and bank.
constexpr std::size_t kFotaBlockRequestPayloadSize = 6;
}

FotaBlockRequest::FotaBlockRequest() { setID(MY_ID); }

FotaBlockRequest::FotaBlockRequest(uint8_t pType) : FotaBlockRequest() { setType(pType); }

void FotaBlockRequest::decode(std::span<const uint8_t> payload) {
    const std::string id = "ID: " + std::to_string(getID());
    if (getType() != DP_TYPE_GET)
        throw ExceptionType::dataPacketException(*this, "ID: ", " : impossible to decode Type: ", ")");
    // An empty payload would fail the size check too; testing it first gives it its own message.
    if (payload.empty()) throw ExceptionType::dataPacketException(id + " : no data to decode");
    if (payload.size() != kFotaBlockRequestPayloadSize) throw ExceptionType::dataPacketException(id + " :  payload size wrong");
    FieldReader reader(payload, *this);
    const uint8_t code = reader.u8();
    const uint16_t block = reader.u16();
    const uint8_t requestedBank = reader.u8();
    if (code != FOTA_BLOCK_REQUEST) throw ExceptionType::dataPacketException(id + " :: invalid block request type");
    // A payload starting 3, 0, 0, 1 is accepted as block 0 of bank 1; a bank byte of 2 is refused.
    if (requestedBank > 1) throw ExceptionType::dataPacketException(id + " :invalid bank request");
    bank = requestedBank;
    blockRequested = block;
}

// The application only answers block requests.
std::vector<uint8_t> FotaBlockRequest::encode() const {
    throw ExceptionType::dataPacketException(*this, "ID: ", " : impossible to encode Type: ", "");
}

int64_t FotaBlockRequest::getSizeDynamic() const { return 0; }

std::string FotaBlockRequest::toString() const {
    return "FotaBlockData[blockRequested=" + std::to_string(blockRequested) + "(),bank=" + std::to_string(bank) + "]";
}

uint16_t FotaBlockRequest::getBlockRequested() const { return blockRequested; }
void FotaBlockRequest::setBlockRequested(uint16_t value) { blockRequested = value; }
uint8_t FotaBlockRequest::getBank() const { return bank; }
// The 0 or 1 limit belongs to decode(); this setter stores any value.
void FotaBlockRequest::setBank(uint8_t value) { bank = value; }

void FotaBlockRequest::listFields(Fields& fields) const {
    fields.forClass<FotaBlockRequest>().add("blockRequested", blockRequested).add("bank", bank);
}

}  // namespace tethering
