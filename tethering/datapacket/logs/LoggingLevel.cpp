/*
 * Converts between the tag's logging level bytes and an optional vector of at most sixteen
 * entries. A STATUS packet is decoded, a SET packet sends the levels and a GET packet is a bare
 * request. decode() and setLoggingLevel() both cut their input to sixteen bytes, and encode()
 * relies on that.
 */
#include "tethering/datapacket/logs/LoggingLevel.h"

#include <algorithm>

#include "tethering/packet/ExceptionType.h"
#include "tethering/packet/FieldWriter.h"
#include "tools/math/Convert.h"

namespace tethering {

LoggingLevel::LoggingLevel() {
    setID(MY_ID);
    // Encoded as SET without further changes, this sends 9 in each position, not 0, which is
    // LOG_LEVEL_DEBUG.
    loggingLevel = std::vector<uint8_t>(LOG_LEVEL_MAX_SIZE, LOG_LEVEL_UNCHANGED);
}

// Does not delegate to the default constructor, since that would fill in sixteen levels and the
// optional has to stay empty here.
LoggingLevel::LoggingLevel(uint8_t pType) {
    setID(MY_ID);
    setType(pType);
}

// Any payload size is taken: a short one gives fewer levels, a long one its first sixteen.
void LoggingLevel::decode(std::span<const uint8_t> payload) {
    if (getType() != DP_TYPE_STATUS)
        throw ExceptionType::dataPacketException(*this, "ID:", ": impossible to decode Type:", "");
    // 20 bytes give 16 levels and 3 bytes give 3. An empty payload gives an empty vector, which is
    // still a present value.
    const auto count = std::min<std::size_t>(payload.size(), LOG_LEVEL_MAX_SIZE);
    loggingLevel = std::vector<uint8_t>(payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(count));
}

std::vector<uint8_t> LoggingLevel::encode() const {
    if (getType() == DP_TYPE_SET) {
        // Positions without a stored level are sent as 0.
        std::vector<uint8_t> levels(LOG_LEVEL_MAX_SIZE, 0);
        // Stays within the buffer because the stored vector never exceeds sixteen entries. Levels
        // {3, 2} go out as 3, 2 and fourteen zeros.
        if (loggingLevel) std::copy(loggingLevel->begin(), loggingLevel->end(), levels.begin());
        return FieldWriter(*this).bytes(levels).take();
    }
    if (getType() == DP_TYPE_GET) return FieldWriter(*this).take();
    throw ExceptionType::dataPacketException(*this, "ID:", ": impossible to encode Type:", "");
}

int64_t LoggingLevel::getSizeDynamic() const { return 0; }

std::string LoggingLevel::toString() const {
    // Absent and empty levels print alike.
    const std::vector<uint8_t> levels = loggingLevel.value_or(std::vector<uint8_t>{});
    return "LoggingLevel [Levels= " + tools::Convert::toHex(levels, static_cast<int64_t>(levels.size())) + " ]";
}

const std::optional<std::vector<uint8_t>>& LoggingLevel::getLoggingLevel() const { return loggingLevel; }

void LoggingLevel::setLoggingLevel(const std::vector<uint8_t>& logLevel) {
    if (logLevel.empty()) throwException("setLoggingLevel: logLevel == []");
    // A shorter list is stored at its own length; the padding happens only in encode().
    const auto count = std::min<std::size_t>(logLevel.size(), LOG_LEVEL_MAX_SIZE);
    loggingLevel = std::vector<uint8_t>(logLevel.begin(), logLevel.begin() + static_cast<std::ptrdiff_t>(count));
}

void LoggingLevel::listFields(Fields& fields) const { fields.forClass<LoggingLevel>().add("loggingLevel", loggingLevel); }

}  // namespace tethering
