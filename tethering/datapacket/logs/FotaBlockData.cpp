/*
 * Builds the packet that carries one firmware block to the tag. The caller sets the block number,
 * offset, mode and bytes in any order, and encode() checks that all are present and that the byte
 * count fits the configured packet size. Only a set packet can be encoded, and decode() always
 * throws.
 */
#include "tethering/datapacket/logs/FotaBlockData.h"

#include "tethering/packet/DataPacketConfiguration.h"
#include "tethering/packet/ExceptionType.h"
#include "tethering/packet/FieldWriter.h"

namespace tethering {

namespace {
// Packet word, block data code, block number, offset and mode come before the block's bytes.
constexpr int64_t kFotaBlockDataHeaderSize = 8;

// Serves both the 16-bit and the 8-bit fields; to_string prints a byte as a number, so 1 gives
// "Optional(1)".
template <typename T>
std::string fotaBlockDataOptionalText(const std::optional<T>& value) {
    return value ? "Optional(" + std::to_string(*value) + ")" : "nil";
}
}  // namespace

FotaBlockData::FotaBlockData() { setID(MY_ID); }

FotaBlockData::FotaBlockData(uint8_t pType) : FotaBlockData() { setType(pType); }

// The tag never sends block data.
void FotaBlockData::decode(std::span<const uint8_t>) {
    throw ExceptionType::dataPacketException(*this, "ID: ", " : impossible to decode Type: ", ")");
}

std::vector<uint8_t> FotaBlockData::encode() const {
    const std::string id = "ID: " + std::to_string(getID());
    if (getType() != DP_TYPE_SET)
        throw ExceptionType::dataPacketException(*this, "ID: ", " : impossible to encode Type: ", ")");
    if (data.empty()) throw ExceptionType::dataPacketException(id + " : no data to send");
    // The packet length is the configured transmit size of the set type plus the packet word; an
    // unconfigured size (-1) or any other mismatch refuses the block before a buffer is built.
    const auto detail = DataPacketConfiguration::getDataPacketConfiguration()->getIdDetail(MY_ID);
    // With a configured size of 262 the packet is 264 bytes long, which leaves 264 - 8 = 256 for
    // the block.
    const int64_t length = detail->miTxSet + 2;
    // The comparison is signed on purpose: an unconfigured -1 gives 1 - 8 = -7, which no buffer
    // size can equal. A last block shorter than the room has to be filled up by the caller.
    if (static_cast<int64_t>(data.size()) != length - kFotaBlockDataHeaderSize)
        throw ExceptionType::dataPacketException(id + " : data buffer size is incompatible");
    // These tests ask whether a value is present, not whether it is zero: block 0, offset 0 and
    // mode 0 all pass.
    if (!blockRequested || !offset || !mode)
        throw ExceptionType::dataPacketException(id + " : block number, offset or mode not set");
    // The fields before the data take 2 + 1 + 2 + 2 + 1 = 8 bytes, so a field added here must also
    // change kFotaBlockDataHeaderSize.
    return FieldWriter(*this).u8(FOTA_BLOCK_DATA).u16(*blockRequested).u16(*offset).u8(*mode).bytes(data).take();
}

int64_t FotaBlockData::getSizeDynamic() const { return 0; }

std::string FotaBlockData::toString() const {
    return "FotaBlockData[blockRequested=" + fotaBlockDataOptionalText(blockRequested) + ",offset=" + fotaBlockDataOptionalText(offset) +
           ",mode=" + fotaBlockDataOptionalText(mode) + "]";
}

std::optional<uint16_t> FotaBlockData::getBlockRequested() const { return blockRequested; }
void FotaBlockData::setBlockRequested(uint16_t value) { blockRequested = value; }
std::optional<uint16_t> FotaBlockData::getOffset() const { return offset; }
void FotaBlockData::setOffset(uint16_t offSet) { offset = offSet; }
std::optional<uint8_t> FotaBlockData::getMode() const { return mode; }
void FotaBlockData::setMode(uint8_t value) {
    // Keeps the stored mode at 0 or 1: a 2 becomes 0, without an error.
    mode = value <= FOTA_SOFTWARE_UPDATE_MODE_INCREMENTAL ? value : FOTA_SOFTWARE_UPDATE_MODE_BLOCK_HOLE;
}
const std::vector<uint8_t>& FotaBlockData::getData() const { return data; }
void FotaBlockData::setData(std::vector<uint8_t> value) { data = std::move(value); }

void FotaBlockData::listFields(Fields& fields) const {
    fields.forClass<FotaBlockData>()
        .add("blockRequested", blockRequested)
        .add("data", data)
        .add("offset", offset)
        .add("mode", mode);
}

}  // namespace tethering
