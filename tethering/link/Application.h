#pragma once
#include <any>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "tethering/link/ProtocolLayer.h"
#include "tethering/packet/Packets.h"
#include "tethering/packet/PacketsLog.h"

namespace tethering {

// The generic message layer: the message constants, the state of the last received message and
// the content to send. Message: 55, control byte, length (one byte, or two when bit 0 of the first
// is set), optional 8-byte IMEI, packets, XOR checksum of everything before it.
class Application : public ProtocolLayer {
public:
    static constexpr uint8_t QLX_APPLICATION_STX = 0x55;
    static constexpr uint8_t IMEI_MASQ = 0x30;
    static constexpr uint8_t IMEI_START_BIT = 4;
    static constexpr uint8_t IMEI_VALUE_IMEI = 0;
    static constexpr uint8_t IMEI_VALUE_IMEI_COMPRESSED = 1;
    static constexpr uint8_t IMEI_VALUE_IMEI_ABSENT = 2;
    static constexpr uint8_t VERSION_MASQ = 0x0E;
    static constexpr uint8_t VERSION_START_BIT = 1;
    static constexpr uint8_t VERSION = 1;
    static constexpr uint8_t CHK_MASQ = 0x01;
    static constexpr uint8_t LEN_MASQ = 0x01;
    static constexpr uint8_t TS_MASQ = 0x60;
    static constexpr uint8_t DATA_PACKET_TYPE_MASQ = 3;
    static constexpr uint8_t LEN_DATA_PACKET_TYPE_MASQ = 2;

    Application() = default;

    // Every message of the data; gives the Packets of the last one that held packets, or nothing.
    std::any receive(const std::vector<uint8_t>& pDataReceived) override;
    // The generic form, used by nothing in the system: the unframed message of the content, its
    // packets encoded, with the IMEI and the checksum; nothing without content, an empty array
    // when a packet cannot be encoded or the message is too long for its length field.
    std::optional<std::vector<uint8_t>> transmitt() override;

    virtual uint16_t getLenght() const { return msLen; }
    virtual bool isChecksumPresent() const { return mbChecksumPresent; }
    virtual uint8_t getChecksum() const { return mbChecksumValue; }
    virtual bool isTimeStampPresent() const { return mbTimeStampPresent; }
    virtual void setTransmittContent(std::shared_ptr<Packets> pPackets) { mPackets = std::move(pPackets); }
    virtual bool isTxChecksum() const { return boolTxChecksum; }
    virtual void setTxChecksum(bool pbTxChecksum) { boolTxChecksum = pbTxChecksum; }
    // The generic log splitter: logs the packet words and yields no record.
    std::vector<std::shared_ptr<PacketsLog>> decodeLogs(const std::optional<std::vector<uint8_t>>& pDataReceived);

    // The length field at `at`: its value and its size in bytes; nothing when it runs past the end.
    struct Length {
        uint16_t value;
        size_t size;
    };
    static std::optional<Length> readLength(const std::vector<uint8_t>& data, size_t at);
    // The largest length the two-byte field holds.
    static constexpr size_t MAX_LENGTH = 0x7FFF;
    // The length field of L: one byte while L fits seven bits, else two bytes; nothing above
    // MAX_LENGTH, which no field can hold.
    static std::optional<std::vector<uint8_t>> writeLength(size_t length);

protected:
    std::shared_ptr<Packets> getTransmittContent() const { return mPackets; }

    bool mbChecksumPresent = false;
    uint8_t mbChecksumValue = 0;
    bool mbTimeStampPresent = false;
    uint16_t msLen = 0;
    std::shared_ptr<Packets> mPackets;
    bool boolTxChecksum = false;
};

}  // namespace tethering
