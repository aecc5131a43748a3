/*
 * Encodes reads and writes of a parameter range and decodes the answer, with size and check flag
 * packed into one 16-bit word. An answer can be decoded twice: the header pass sets msSize,
 * getSizeDynamic reports it as the number of value bytes, and the second pass, given header and
 * values together, fills mbValues. The type must be set before encode or decode, as both go by it.
 */
#include "tethering/datapacket/device/Parameters.h"

#include <limits>

#include "tethering/datapacket/device/FieldCheck.h"
#include "tethering/packet/ExceptionType.h"
#include "tethering/packet/FieldReader.h"
#include "tethering/packet/FieldWriter.h"

namespace tethering {

namespace {
// Three 16-bit words: parameter id, offset and size.
constexpr std::size_t headerSize = 6;
}  // namespace

Parameters::Parameters() { setID(MY_ID); }

Parameters::Parameters(uint8_t pType) {
    setID(MY_ID);
    setType(pType);
}

void Parameters::setParameter(uint16_t msId, uint16_t msOffsetValue, const std::vector<uint8_t>& values,
                              bool dimCheck) {
    setParamId(msId);
    setOffset(msOffsetValue);
    setDimCheck(dimCheck);
    // Until encode runs, getSize still returns the earlier size.
    setValues(values);
}

void Parameters::decode(std::span<const uint8_t> payload) {
    if (getType() != DP_TYPE_STATUS)
        throw ExceptionType::dataPacketException(*this, "ID:", ": impossible to decode Type:", "");
    FieldReader reader(payload, *this);
    reader.require(headerSize);
    const uint16_t paramId = reader.u16();
    const uint16_t offset = reader.u16();
    const uint16_t sizeWord = reader.u16();
    // Clears bit 7, which belongs to the flag: 0x0084 splits into size 4 and a raised flag, and
    // the values are then read from a payload of exactly 10 bytes. With size 0 the header alone is
    // complete.
    const uint16_t size = sizeWord & 0xFF7F;
    // The first pass has the header alone; the values come when the payload is exactly complete.
    if (payload.size() == headerSize + size) mbValues = reader.bytes(size);
    msParamId = paramId;
    msOffset = offset;
    msSize = size;
    mbDimCheck = (sizeWord & FLAGS_PARAMETERS_SIZE_CHECK_MASK) != 0;
}

// The size check flag shares bit 7 with the size itself, so a size with bit 7 set would reach the
// tag as another size with the flag raised; such sizes, and counts the field cannot hold, are refused.
void Parameters::refuseSize(std::size_t size) const {
    if (size > std::numeric_limits<uint16_t>::max())
        FieldCheck::refuse(*this, "impossible to send " + std::to_string(size) +
                                      " value bytes: the size field holds at most 65535");
    // Bit 7 is set in 128 to 255, 384 to 511 and so on: 127 and 256 pass, 128 does not.
    if ((size & FLAGS_PARAMETERS_SIZE_CHECK_MASK) != 0)
        FieldCheck::refuse(*this, "impossible to send size " + std::to_string(size) +
                                      ": its bit 7 is the size-check flag");
}

std::vector<uint8_t> Parameters::encode() const {
    uint16_t size = msSize;
    switch (getType()) {
        case DP_TYPE_SET:
            if (mbValues.empty())
                throw ExceptionType::dataPacketException("ID: " + std::to_string(getID()) +
                                                         ": impossible to SET parameters if array data is null");
            refuseSize(mbValues.size());
            size = static_cast<uint16_t>(mbValues.size());
            break;
        case DP_TYPE_GET:
            // msSize is 16 bits wide, so for a GET only the bit 7 test can refuse.
            refuseSize(size);
            break;
        default:
            throw ExceptionType::dataPacketException(*this, "ID:", "impossible to encode Type:", "");
    }
    FieldWriter writer(*this);
    const uint16_t flag = mbDimCheck ? FLAGS_PARAMETERS_SIZE_CHECK_MASK : 0;
    // With the flag raised, size 4 goes out as 0x0084; refuseSize has made sure that the OR cannot
    // alter the size.
    writer.u16(msParamId).u16(msOffset).u16(static_cast<uint16_t>(size | flag));
    if (getType() == DP_TYPE_SET) writer.bytes(mbValues);
    // Stored after the writing, so a refused encode leaves the former size. The method is const,
    // hence the mutable member; for a GET the value does not change.
    msSize = size;
    return writer.take();
}

int64_t Parameters::getSizeDynamic() const { return msSize; }

std::string Parameters::toString() const {
    return "Parameters [id=" + std::to_string(msParamId) + ", offset=" + std::to_string(msOffset) +
           ", size=" + std::to_string(msSize) + ", sizeChk=" + (mbDimCheck ? "true" : "false") + "]";
}

void Parameters::listFields(Fields& fields) const {
    fields.forClass<Parameters>()
        .add("msParamId", msParamId)
        .add("msOffset", msOffset)
        .add("msSize", msSize)
        .add("mbDimCheck", mbDimCheck)
        .add("mbValues", mbValues);
}

}  // namespace tethering
