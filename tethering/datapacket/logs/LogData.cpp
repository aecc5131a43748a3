/*
 * Decodes a log chunk with the same four-byte header as J6LogData, but takes its records from the
 * generic splitter and keeps no old records for reuse. decode() reads and splits everything first
 * and sets the fields afterwards. Encoding is refused for every type.
 */
#include "tethering/datapacket/logs/LogData.h"

#include "tethering/link/LogRecordSplitter.h"
#include "tethering/packet/ExceptionType.h"
#include "tethering/packet/FieldReader.h"

namespace tethering {

namespace {
// One byte of handle, one of remaining count and two of size; also the offset at which the records
// start.
constexpr std::size_t kLogDataHeaderSize = 4;
}

LogData::LogData() { setID(MY_ID); }

LogData::LogData(uint8_t pType) : LogData() { setType(pType); }

void LogData::decode(std::span<const uint8_t> payload) {
    if (getType() != DP_TYPE_SET)
        throw ExceptionType::dataPacketException(*this, "ID:", ": impossible to decode Type:", "");
    FieldReader reader(payload, *this);
    // Must pass before payload.begin() + 4 is formed below, as that iterator would lie beyond the
    // end of a shorter payload.
    reader.require(kLogDataHeaderSize);
    const uint8_t handle = reader.u8();
    const int64_t remaining = reader.u8();
    const int64_t size = reader.u16();
    // The splitter gets its own copy of the bytes behind the header, an empty vector if the
    // payload is just the header.
    auto records =
        LogRecordSplitter::decodeLogsGeneric(std::vector<uint8_t>(payload.begin() + kLogDataHeaderSize, payload.end()));
    // No field changes until the splitter has returned, so an exception from it leaves the
    // previous chunk intact.
    setHandle(handle);
    setRemaining(remaining);
    setSize(size);
    setLog(std::move(records));
}

std::vector<uint8_t> LogData::encode() const {
    throw ExceptionType::dataPacketException(*this, "ID:", ": impossible to encode Type:", "");
}

// Reports the announced size: a header that says 300 gives 300 even if no log bytes have been
// decoded yet.
int64_t LogData::getSizeDynamic() const { return miSize; }

std::string LogData::toString() const {
    return "LogData [ Handle= " + std::to_string(mbHandle) + ", Remaining = " + std::to_string(miRemaining) +
           ", Size = " + std::to_string(miSize) + " ]";
}

uint8_t LogData::getHandle() const { return mbHandle; }
void LogData::setHandle(uint8_t value) { mbHandle = value; }
int64_t LogData::getRemaining() const { return miRemaining; }
void LogData::setRemaining(int64_t value) { miRemaining = value; }
int64_t LogData::getSize() const { return miSize; }
void LogData::setSize(int64_t value) { miSize = value; }
const std::vector<std::shared_ptr<PacketsLog>>& LogData::getLog() const { return log; }
void LogData::setLog(std::vector<std::shared_ptr<PacketsLog>> value) { log = std::move(value); }

void LogData::listFields(Fields& fields) const {
    fields.forClass<LogData>()
        .add("mbHandle", mbHandle)
        .add("miRemaining", miRemaining)
        .add("miSize", miSize)
        .add("log", log);
}

}  // namespace tethering
