/*
 * Keeps a status word and offers it as flag tests, text and JSON. The word comes from the two
 * bytes that decode reads or from setLogicalStatus; the tests, toString and both JSON builders
 * fetch it through getLogicalStatus, so they throw until one is stored. A type that does not fit
 * is logged and not refused, and encode writes no fields whatever the type.
 */
#include "tethering/datapacket/device/LogicalStatus.h"

#include <fmt/format.h>

#include "platform/foundation/Console.h"
#include "tethering/datapacket/device/FieldCheck.h"
#include "tethering/packet/FieldReader.h"
#include "tethering/packet/FieldWriter.h"
#include <nlohmann/json.hpp>

namespace tethering {

namespace {
auto logicalStatusLog() { return platform::Console::logger("Tethering"); }
}  // namespace

// MY_ID is a const member of the object here, already initialised when the constructor body runs;
// it also means that one LogicalStatus cannot be assigned to another.
LogicalStatus::LogicalStatus() { setID(MY_ID); }

LogicalStatus::LogicalStatus(uint8_t pType) {
    setID(MY_ID);
    setType(pType);
}

int64_t LogicalStatus::getLogicalStatus() const {
    return FieldCheck::required(*this, miLogicalStatus, "logical status");
}

// True when each bit of the mask is set: with 0x006 stored, mask 0x006 passes and 0x003 fails,
// since bit 0 is clear. A zero mask gives true.
bool LogicalStatus::isLogicalStatusAnd(int64_t mask) const { return (getLogicalStatus() & mask) == mask; }

// One shared bit is enough: with 0x006 stored, mask 0x003 passes through bit 1. A zero mask gives
// false.
bool LogicalStatus::isLogicalStatusOr(int64_t mask) const { return (getLogicalStatus() & mask) != 0; }

std::string LogicalStatus::className() const { return "LogicalStatus"; }

// A word of any type is read; an unexpected type only earns a console line.
void LogicalStatus::decode(std::span<const uint8_t> payload) {
    if (getType() != DP_TYPE_STATUS)
        logicalStatusLog()->warn("{}", "ID: " + std::to_string(getID()) + "  : impossible to decode Type: " +
                              std::to_string(getType()) + " ");
    FieldReader reader(payload, *this);
    reader.require(2);
    miLogicalStatus = reader.u16();
}

std::vector<uint8_t> LogicalStatus::encode() const {
    if (getType() != DP_TYPE_GET)
        logicalStatusLog()->warn("{}", "ID: " + std::to_string(getID()) + " : impossible to encode Type: " +
                              std::to_string(getType()));
    return FieldWriter(*this).take();
}

std::string LogicalStatus::toString() const {
    const int64_t word = getLogicalStatus();
    // A decoded word is 0 to 65535, but the setter takes negative values too, and -1 prints as
    // 0x-1. Negating as uint64_t keeps the smallest int64_t from overflowing.
    const std::string hex = word < 0 ? "-" + fmt::format("{:x}", -static_cast<uint64_t>(word)) : fmt::format("{:x}", word);
    return "LogicalStatus  [LogicalStatus=0x" + hex + " ]";
}

std::optional<std::vector<uint8_t>> LogicalStatus::toPayloadJSON() const {
    Dictionary map = Dictionary::object();
    map["logicalStatus"] = getLogicalStatus();
    // This is the one key that toDictionaryPayLoad does not have.
    map["sizeDynamic"] = getSizeDynamic();
    map["dataPacket"] = getDataPacket();
    map["id"] = getID();
    map["type"] = getType();
    const std::string text = map.dump();
    return std::vector<uint8_t>(text.begin(), text.end());
}

std::optional<tools::Serializable::Dictionary> LogicalStatus::toDictionaryPayLoad() const {
    Dictionary dictionary = Dictionary::object();
    setValue(dictionary, Value(getLogicalStatus()), "logicalStatus");
    setValue(dictionary, Value(getDataPacket()), "dataPacket");
    setValue(dictionary, Value(getID()), "id");
    setValue(dictionary, Value(getType()), "type");
    return dictionary;
}

void LogicalStatus::listFields(Fields& fields) const {
    fields.forClass<LogicalStatus>().add("MY_ID", MY_ID).add("miLogicalStatus", miLogicalStatus);
}

}  // namespace tethering
