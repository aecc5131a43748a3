/*
 * Receives one part of a debug dump: a short header followed by raw dump bytes. The current length
 * of the dump buffer decides how many bytes decode() expects, so a caller wanting another length
 * calls setDumpData() first. The packet is receive-only, and encode() throws for every type.
 */
#include "tethering/datapacket/logs/DebugWithDumpData.h"

#include "tethering/packet/ExceptionType.h"
#include "tethering/packet/FieldReader.h"

namespace tethering {

namespace {
// Dump type, signature and the two counters come before the dump bytes.
constexpr std::size_t kDebugWithDumpDataHeaderSize = 5;
}

DebugWithDumpData::DebugWithDumpData() {
    setID(MY_ID);
    // The length matters more than the zeros: with an empty buffer decode() would read the header
    // and no dump bytes.
    dumpData.assign(DEBUG_DUMP_DATA_MAX_SIZE, 0);
}

DebugWithDumpData::DebugWithDumpData(uint8_t pType) {
    setID(MY_ID);
    setType(pType);
    // This constructor does not delegate, so a new default length has to be set in both.
    dumpData.assign(DEBUG_DUMP_DATA_MAX_SIZE, 0);
}

// Reads as many dump bytes as the dump buffer holds; the buffer keeps its length.
void DebugWithDumpData::decode(std::span<const uint8_t> payload) {
    if (getType() != DP_TYPE_STATUS)
        throw ExceptionType::dataPacketException(*this, "ID: ", " : impossible to decode Type: ", ")");
    FieldReader reader(payload, *this);
    // The default buffer of 256 bytes asks for 5 + 256 = 261; after setDumpData() with 16 bytes it
    // is 21.
    reader.require(kDebugWithDumpDataHeaderSize + dumpData.size());
    const uint16_t dumpType = reader.u16();
    const uint8_t signature = reader.u8();
    const int64_t packetCount = reader.u8();
    const int64_t packetTotalCount = reader.u8();
    std::vector<uint8_t> dump = reader.bytes(dumpData.size());
    // Members change only once every read is done, so header and dump stay from the same packet.
    msDumpType = dumpType;
    mbSignature = signature;
    miPktCnt = packetCount;
    miPktTotCnt = packetTotalCount;
    // The new dump has the length that was asked for, so the next decode expects the same size.
    dumpData = std::move(dump);
}

std::vector<uint8_t> DebugWithDumpData::encode() const {
    throw ExceptionType::dataPacketException(*this, "ID: ", " : impossible to encode Type: ", ")");
}

int64_t DebugWithDumpData::getSizeDynamic() const { return 0; }

std::string DebugWithDumpData::toString() const {
    std::string text = "DebugWithDumpData[DumpType=" + std::to_string(msDumpType) +
                       ",Signature=" + std::to_string(mbSignature) + ", PktCnt=" + std::to_string(miPktCnt) +
                       ", PktTotCnt=" + std::to_string(miPktTotCnt) + "data [\n";
    // Bytes print as decimal numbers, one per line: a dump of 1 and 2 gives "1 \n2 \n" before the
    // closing bracket.
    for (uint8_t byte : dumpData) text += std::to_string(byte) + " \n";
    return text + "]";
}

uint16_t DebugWithDumpData::getDumpType() const { return msDumpType; }
void DebugWithDumpData::setDumpType(uint16_t value) { msDumpType = value; }
int64_t DebugWithDumpData::getPktCnt() const { return miPktCnt; }
void DebugWithDumpData::setSignature(uint8_t value) { mbSignature = value; }
uint8_t DebugWithDumpData::getSignature() const { return mbSignature; }
void DebugWithDumpData::setPktCnt(int64_t value) { miPktCnt = value; }
int64_t DebugWithDumpData::getPktTotCnt() const { return miPktTotCnt; }
void DebugWithDumpData::setPktTotCnt(int64_t value) { miPktTotCnt = value; }
const std::vector<uint8_t>& DebugWithDumpData::getDumpData() const { return dumpData; }
// The whole buffer is replaced, length included; an empty vector makes the next decode expect the
// five header bytes alone.
void DebugWithDumpData::setDumpData(std::vector<uint8_t> data) { dumpData = std::move(data); }

void DebugWithDumpData::listFields(Fields& fields) const {
    fields.forClass<DebugWithDumpData>()
        .add("msDumpType", msDumpType)
        .add("mbSignature", mbSignature)
        .add("miPktCnt", miPktCnt)
        .add("miPktTotCnt", miPktTotCnt)
        .add("dumpData", dumpData);
}

}  // namespace tethering
