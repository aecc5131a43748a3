#pragma once
#include <cstdint>
#include <optional>
#include <vector>

#include "tethering/link/ProtocolLayer.h"

namespace tethering {

// Base of the framing layers: the frame constants, the receive state and the message to frame.
// The system's framing layer is J6Transport.
class Transport : public ProtocolLayer {
public:
    struct TransportStruct {
        static constexpr uint8_t QLX_TRANSPORT_DLE = 0x10;
        static constexpr uint8_t QLX_TRANSPORT_stx = 0x02;
        static constexpr uint8_t QLX_TRANSPORT_STX = 0x55;
        static constexpr uint8_t QLX_TRANSPORT_ETX = 0x03;
        static constexpr uint8_t QLX_TRANSPORT_VER = 0x01;
        static constexpr uint8_t QLX_TRANSPORT_TYPE = 0x00;
    };
    enum class StatusRx { ST_WAIT_INIT, ST_WAIT_DLE_STX, ST_WAIT_STX, ST_WAIT_INFO_VER, ST_WAIT_INFO_TYPE, ST_WAIT_DATA, ST_WAIT_CRC };
    enum class StatusTx { ST_SEND_INIT, ST_SEND_STX, ST_SEND_INFO_VER, ST_SEND_INFO_TYPE, ST_SEND_DATA, ST_SEND_CRC, ST_SEND_END_DLE, ST_SEND_ETX };

    // `bpLite` selects frames without the version and type header, both ways.
    explicit Transport(bool bpLite);

    std::any receive(const std::vector<uint8_t>& pDataReceived) override;
    std::optional<std::vector<uint8_t>> transmitt() override;

    virtual bool isRxCrc16() const { return mbRxCrc16.value_or(false); }
    virtual uint16_t getRxCrc16() const { return mcRxCrc16; }
    virtual int64_t getRxCrc32() const { return miRxCrc32; }
    virtual void updateCrc(uint8_t data);
    // The receive machine's reaction to a start byte 0x02 / 0x55.
    virtual void performStx();
    virtual void performSTX();
    // False until setTxCrc16 gave the setting a value.
    virtual bool isTxCrc16() const { return mbTxCrc16.value_or(false); }
    virtual void setTxCrc16(bool pbTxCrc16) { mbTxCrc16 = pbTxCrc16; }
    virtual void setTransmittContent(const std::vector<uint8_t>& pBuffTransmitt) { mBuffTransmitt = pBuffTransmitt; }

    const std::optional<std::vector<uint8_t>>& getDecodedMsg() const { return mBuffDecodedMsg; }
    StatusRx getStatus() const { return mStatus; }

protected:
    std::optional<bool> mbRxCrc16 = false;
    std::optional<bool> mbTxCrc16;
    std::optional<bool> mbRxLite;
    uint16_t mcRxCrc16 = 0;
    int64_t miRxCrc32 = 0;
    std::optional<std::vector<uint8_t>> mBuffTransmitt = std::vector<uint8_t>();
    std::optional<std::vector<uint8_t>> mBuffDecodedMsg;
    StatusRx mStatus = StatusRx::ST_WAIT_INIT;
};

}  // namespace tethering
