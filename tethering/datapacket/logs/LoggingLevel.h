/*
 * Declares the packet that reads or sets the tag's logging levels. The levels are optional, and
 * the chosen constructor decides whether they start out filled or absent.
 */
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tethering/packet/DataPacket.h"

namespace tethering {

// The tag's logging levels, one byte for each of its 16 positions.
class LoggingLevel : public DataPacket {
public:
    static constexpr uint16_t MY_ID = 44;
    // Signed, which is why the source file names std::size_t explicitly when it compares this with
    // a vector's size.
    static constexpr int64_t LOG_LEVEL_MAX_SIZE = 16;
    static constexpr uint8_t LOG_LEVEL_DEBUG = 0;
    static constexpr uint8_t LOG_LEVEL_INFO = 1;
    static constexpr uint8_t LOG_LEVEL_WARN = 2;
    static constexpr uint8_t LOG_LEVEL_ERROR = 3;
    static constexpr uint8_t LOG_LEVEL_FATAL = 4;
    static constexpr uint8_t LOG_LEVEL_DISABLED = 5;
    // Lies outside the range 0 to 5 of the real levels, so it cannot be mistaken for one of them.
    static constexpr uint8_t LOG_LEVEL_UNCHANGED = 9;

    LoggingLevel();                      // 16 times LOG_LEVEL_UNCHANGED
    explicit LoggingLevel(uint8_t pType);  // no levels until decoded or set

    void decode(std::span<const uint8_t> payload) override;
    std::vector<uint8_t> encode() const override;
    int64_t getSizeDynamic() const override;
    std::string toString() const override;

    const std::optional<std::vector<uint8_t>>& getLoggingLevel() const;
    void setLoggingLevel(const std::vector<uint8_t>& logLevel);

protected:
    void listFields(Fields& fields) const override;

private:
    // Keeps "no levels yet" apart from an empty list, which decoding an empty payload produces.
    std::optional<std::vector<uint8_t>> loggingLevel;
};

}  // namespace tethering
