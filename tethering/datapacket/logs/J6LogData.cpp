/*
 * Turns a received log chunk into header values and log records, and renders the records as JSON
 * for upload. decode() reads the four header bytes and hands the rest to LogRecordSplitter. Record
 * objects circulate between log and spares_: decode() and recycle() both move the old ones there,
 * and the splitter is given them for the next chunk. Encoding is refused for every type.
 */
#include "tethering/datapacket/logs/J6LogData.h"

#include "platform/foundation/Console.h"
#include "platform/foundation/NotificationCenter.h"
#include "tethering/link/LogRecordSplitter.h"
#include "tethering/packet/ExceptionType.h"
#include "tethering/packet/FieldReader.h"
#include <nlohmann/json.hpp>

namespace tethering {

namespace {
// Handle (1) + remaining (1) + size (2) bytes. It must equal what decode() reads, because the log
// bytes are cut off at this offset.
constexpr std::size_t kJ6LogDataHeaderSize = 4;
}

J6LogData::J6LogData() { setID(MY_ID); }

J6LogData::J6LogData(uint8_t pType) : J6LogData() { setType(pType); }

// Every decode replaces all four fields: the message layer decodes a chunk twice, first over the
// configured header size, then over the header and the announced log bytes.
void J6LogData::decode(std::span<const uint8_t> payload) {
    if (getType() != DP_TYPE_SET)
        throw ExceptionType::dataPacketException(*this, "ID:", ": impossible to decode Type:", "");
    FieldReader reader(payload, *this);
    // Has to come before subspan(), whose offset must not lie past the end of the payload.
    reader.require(kJ6LogDataHeaderSize);
    // The header values wait in locals until the splitter returns. If it throws, the three header
    // fields keep their earlier values, although the old records have already moved to spares_.
    const uint16_t handle = reader.u8();
    const int64_t remaining = reader.u8();
    const int64_t size = reader.u16();
    // The records decoded last are taken up again where nobody else holds them.
    for (auto& record : log) spares_.records.push_back(std::move(record));
    // Moving from the shared pointers left nulls in log, which must go before new records are
    // added.
    log.clear();
    // A payload of exactly four bytes gives the splitter an empty span, one of 104 bytes gives it
    // 100. The announced size is not compared with the payload here, since such a check would
    // refuse the pass over the header alone.
    LogRecordSplitter::decodeLogs(payload.subspan(kJ6LogDataHeaderSize), log, spares_);
    setHandle(handle);
    setRemaining(remaining);
    setSize(size);
}

// setID() runs after setMsDataPacket(0), so the id is in place whatever the reset does to it.
void J6LogData::recycle() {
    for (auto& record : log) spares_.records.push_back(std::move(record));
    log.clear();
    mbHandle = 0;
    miRemaining = 0;
    miSize = 0;
    setMsDataPacket(0);
    setID(MY_ID);
}

// The application never sends log data.
std::vector<uint8_t> J6LogData::encode() const {
    throw ExceptionType::dataPacketException(*this, "ID:", ": impossible to encode Type:", "");
}

// The size announced in the header, not the number of bytes held; 0 before the first decode.
int64_t J6LogData::getSizeDynamic() const { return miSize; }

std::string J6LogData::toString() const {
    return "J6LogData [Handle= " + std::to_string(mbHandle) + ", Remaining= " + std::to_string(miRemaining) +
           ", Size= " + std::to_string(miSize) + " ]";
}

// Only the records are exported, under the key "log"; handle, remaining count and size are left
// out. An empty optional means the content had no JSON form or could not be serialised.
std::optional<std::vector<uint8_t>> J6LogData::toPayloadJSON() const {
    // Starting from an array makes an empty log serialise as [] and not as null.
    Value records = Value::array();
    for (const auto& record : log) records.push_back(record->toDictionary());
    Dictionary dictionary = Dictionary::object();
    setValue(dictionary, std::move(records), "log");
    if (!hasJsonForm(dictionary)) return std::nullopt;
    try {
        const std::string text = dictionary.dump();
        return std::vector<uint8_t>(text.begin(), text.end());
    } catch (const std::exception& error) {
        const std::string description = error.what();
        platform::Console::logger("Tethering")->error("{}", "ERROR: Unable to serialize json, error: " + description);
        // The failure is logged, posted as an event and then turned into an empty optional, so a
        // serialisation error does not reach the caller as an exception.
        platform::NotificationCenter::defaultCenter().post(
            crashReporterLogEvent, static_cast<const void*>(this),
            nlohmann::json{{"string", "unable to serialize json, error: " + description}});
        return std::nullopt;
    }
}

uint16_t J6LogData::getHandle() const { return mbHandle; }
void J6LogData::setHandle(uint16_t value) { mbHandle = value; }
int64_t J6LogData::getRemaining() const { return miRemaining; }
void J6LogData::setRemaining(int64_t value) { miRemaining = value; }
int64_t J6LogData::getSize() const { return miSize; }
void J6LogData::setSize(int64_t value) { miSize = value; }
const std::vector<std::shared_ptr<PacketsLog>>& J6LogData::getLog() const { return log; }
void J6LogData::setLog(std::vector<std::shared_ptr<PacketsLog>> logs) { log = std::move(logs); }

void J6LogData::listFields(Fields& fields) const {
    fields.forClass<J6LogData>()
        .add("mbHandle", mbHandle)
        .add("miRemaining", miRemaining)
        .add("miSize", miSize)
        .add("log", log);
}

}  // namespace tethering
