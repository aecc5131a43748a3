#pragma once
#include <any>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "tethering/link/Application.h"
#include "tethering/link/PacketClasses.h"
#include "tethering/packet/DataPacketConfiguration.h"

namespace tethering {

// The tag's message layer, linked above J6Transport. Sends control byte 0x23 (checksum, version 1,
// no IMEI); reads one message per received frame into a Packets of configured packet classes.
class J6Application : public Application {
public:
    struct J6ApplicationStruct {
        static constexpr uint8_t QLX_J6APPLICATION_CRTL = 0x23;
    };

    J6Application() = default;

    // The Packets of the message, or nothing. A message whose checksum does not match, or whose
    // fields run past its end, is dropped with a log line; an unknown packet id or a type the
    // configuration does not foresee ends the message with the packets read before it.
    std::any receive(const std::vector<uint8_t>& pDataReceived) override;
    // The message of the content's packets, framed by the layer below when that is a Transport;
    // an empty array when a packet cannot be sent.
    std::optional<std::vector<uint8_t>> transmitt() override;

    static std::vector<std::shared_ptr<PacketsLog>> decodeLogs(const std::optional<std::vector<uint8_t>>& pDataReceived);

    const std::vector<uint8_t>& getRawIMEI() const { return rawIMEI; }
    std::shared_ptr<Packets> getPackets() const { return mPackets; }

private:
    DataPacketConfiguration& configuration();
    // The message for the next receive: the last one made as new when nobody else holds it, its
    // packets handed over in mSparePackets; a new one otherwise.
    void renewPackets();

    std::vector<uint8_t> rawIMEI;
    std::shared_ptr<DataPacketConfiguration> mDataPacketConfiguration;
    // The configuration's classes by id, looked up once.
    std::unique_ptr<PacketClasses> mPacketClasses;
    std::vector<std::shared_ptr<DataPacket>> mSparePackets;
};

}  // namespace tethering
