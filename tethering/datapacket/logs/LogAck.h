#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tethering/packet/DataPacket.h"

namespace tethering {

// Acknowledgement of one downloaded log chunk: echoes the chunk's handle and size.
class LogAck : public DataPacket {
public:
    LogAck();
    explicit LogAck(uint8_t pType);

    void decode(std::span<const uint8_t> payload) override;
    std::vector<uint8_t> encode() const override;
    int64_t getSizeDynamic() const override;
    std::string toString() const override;

    void setHandle(uint8_t mbHandle);
    uint8_t getHandle() const;
    int64_t getSize() const;
    void setSize(int64_t miSize);

    // The id is a member of every object (not a class constant), so it is serialised with it.
    const uint16_t MY_ID = 13;

protected:
    void listFields(Fields& fields) const override;

private:
    uint8_t mbHandle = 0;
    int64_t miSize = 0;
};

}  // namespace tethering
