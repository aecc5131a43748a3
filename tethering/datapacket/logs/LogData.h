/*
 * Declares the generic log chunk packet, which holds a handle, a remaining count, an announced
 * size and shared pointers to the decoded records.
 */
#pragma once
#include <cstdint>
#include <span>
#include <memory>
#include <string>
#include <vector>

#include "tethering/packet/DataPacket.h"
#include "tethering/packet/PacketsLog.h"

namespace tethering {

// Generic form of the log chunk packet; its records come from the generic splitter.
class LogData : public DataPacket {
public:
    // A modifiable static shared by all objects. The constructor reads it, so a change affects
    // only packets built afterwards.
    static inline uint16_t MY_ID = 14;

    LogData();
    explicit LogData(uint8_t pType);

    void decode(std::span<const uint8_t> payload) override;
    std::vector<uint8_t> encode() const override;
    int64_t getSizeDynamic() const override;
    std::string toString() const override;

    uint8_t getHandle() const;
    void setHandle(uint8_t mbHandle);
    int64_t getRemaining() const;
    void setRemaining(int64_t miRemaining);
    int64_t getSize() const;
    void setSize(int64_t miSize);
    // Refers to the packet's own vector, whose contents the next decode or setLog() replaces.
    const std::vector<std::shared_ptr<PacketsLog>>& getLog() const;
    void setLog(std::vector<std::shared_ptr<PacketsLog>> log);

protected:
    void listFields(Fields& fields) const override;

private:
    uint8_t mbHandle = 0;
    // A decode gives 0 to 255 here and 0 to 65535 for miSize; the setters take any 64-bit value.
    int64_t miRemaining = 0;
    int64_t miSize = 0;
    std::vector<std::shared_ptr<PacketsLog>> log;
};

}  // namespace tethering
