/*
 * Builds and reads the messages exchanged with the tag. transmitt checks each packet's id against
 * the configuration, encodes the packet, adds header and checksum and passes the result down for
 * framing. receive takes one message from the start of its data, looks up each packet word for
 * class and size, and decodes the packets into mPackets. The same mPackets holds the content to
 * send, so a receive recycles or replaces that content. The configuration is made on first need by
 * either direction.
 */
#include "tethering/link/J6Application.h"

#include <span>
#include <string>
#include <string_view>

#include "platform/foundation/Console.h"
#include "tethering/link/J6Utils.h"
#include "tethering/link/LogRecordSplitter.h"
#include "tethering/link/Transport.h"
#include "tethering/packet/Errors.h"
#include "tools/math/Checksum.h"

namespace tethering {

namespace {

constexpr size_t kJ6ApplicationImeiSize = 8;

void j6ApplicationLog(const std::string& text) { platform::Console::logger("Tethering")->info("{}", text); }

const char* j6ApplicationTypeName(uint8_t type) {
    return type == DataPacket::DP_TYPE_GET ? "GET" : type == DataPacket::DP_TYPE_SET ? "SET" : "STATUS";
}

}  // namespace

// mPacketClasses is built here together with the configuration, so this has to run before
// mPacketClasses is used; in receive the getIdDetail lookup sees to that.
DataPacketConfiguration& J6Application::configuration() {
    if (!mDataPacketConfiguration) {
        mDataPacketConfiguration = std::make_shared<DataPacketConfiguration>();
        mPacketClasses = std::make_unique<PacketClasses>(*mDataPacketConfiguration);
    }
    return *mDataPacketConfiguration;
}

void J6Application::renewPackets() {
    // A count of 1 means that this object is the only owner. While a caller keeps the result of an
    // earlier receive the count is higher, and recycling would change the packets that caller is
    // reading.
    if (mPackets && mPackets.use_count() == 1) {
        mPackets->recycle(mSparePackets);
        return;
    }
    mSparePackets.clear();
    mPackets = std::make_shared<Packets>();
}

// The base class method of this name is not virtual, so a call through an Application runs the
// generic splitter and not this one.
std::vector<std::shared_ptr<PacketsLog>> J6Application::decodeLogs(const std::optional<std::vector<uint8_t>>& pDataReceived) {
    return LogRecordSplitter::decodeLogs(pDataReceived);
}

std::optional<std::vector<uint8_t>> J6Application::transmitt() {
    if (!mPackets) return std::nullopt;
    const auto packets = mPackets->getDataPackets();
    if (packets.empty()) {
        j6ApplicationLog("nil is returned");
        return std::vector<uint8_t>();
    }
    std::vector<uint8_t> area;
    for (const auto& packet : packets) {
        const std::string id = std::to_string(packet->getID());
        // The detail looked up here is not used; the lookup is there to throw for an id the
        // configuration lacks, before the packet is encoded.
        try {
            (void)configuration().getIdDetail(packet->getID());
            const auto bytes = packet->encode();
            area.insert(area.end(), bytes.begin(), bytes.end());
        } catch (const Errors::DataPacketConfiguration&) {
            j6ApplicationLog("Error: Packet with id = " + id + " doesn't exist.");
            return std::vector<uint8_t>();
        } catch (const Errors::DataPacket& e) {
            j6ApplicationLog(e == Errors::DataPacket::encodeBaseClass ? "Error: base class encoding. id = " + id
                                                          : "Error: encoding DataPacket id = " + id);
            return std::vector<uint8_t>();
        } catch (const std::exception&) {
            j6ApplicationLog("Error: encoding DataPacket id = " + id);
            return std::vector<uint8_t>();
        }
    }
    // The added 1 is the checksum byte. Three packet bytes give length 4, coded as 08, so the
    // message is 55 23 08, the three bytes and the checksum: 7 bytes.
    const auto length = writeLength(area.size() + 1);
    if (!length) {
        j6ApplicationLog("Message too long: " + std::to_string(area.size()) + " packet bytes");
        return std::vector<uint8_t>();
    }
    std::vector<uint8_t> message;
    message.reserve(2 + length->size() + area.size() + 1);
    message.push_back(QLX_APPLICATION_STX);
    message.push_back(J6ApplicationStruct::QLX_J6APPLICATION_CRTL);
    for (uint8_t b : *length) message.push_back(b);
    message.insert(message.end(), area.begin(), area.end());
    message.push_back(tools::Checksum::calcXor(message, 0));
    // The cast gives null for a missing lower layer as well as for one that is no Transport; in
    // both cases the unframed message is returned.
    if (auto* transport = dynamic_cast<Transport*>(mLowerProtocolLayer)) {
        transport->setTransmittContent(message);
        return transport->transmitt();
    }
    return message;
}

std::any J6Application::receive(const std::vector<uint8_t>& data) {
    // The last message's objects are taken up again where nobody else holds them: a log download
    // is thousands of messages of the same shape.
    renewPackets();
    if (data.size() < 3 || data[0] != QLX_APPLICATION_STX) return {};
    const uint8_t control = data[1];
    // The upper four bits decide: 0x23 gives 2, so no IMEI follows, while 0x03 gives 0 and 8 IMEI
    // bytes come before the packets.
    const bool hasImei = (control >> 4) == 0;
    const auto length = readLength(data, 2);
    if (!length) {
        j6ApplicationLog("Message dropped: shorter than its header");
        return {};
    }
    msLen = length->value;
    size_t pos = 2 + length->size;
    const size_t body = pos + (hasImei ? kJ6ApplicationImeiSize : 0);
    const size_t end = body + msLen;  // one past the message's last byte
    const bool hasChecksum = (control & CHK_MASQ) == CHK_MASQ;
    // Bytes after end are ignored, but a length reaching past the data is refused. Length 0 with a
    // checksum leaves no room for the checksum byte and would put areaEnd before pos, so that the
    // unsigned loop condition wraps round.
    if (end > data.size() || (hasChecksum && msLen == 0)) {
        j6ApplicationLog("Message dropped: length " + std::to_string(msLen) + " runs past the " + std::to_string(data.size()) + " bytes");
        return {};
    }
    if (hasChecksum &&
        tools::Checksum::calcXor(std::span<const uint8_t>(data.data(), end - 1), 0) != data[end - 1]) {
        j6ApplicationLog("Message dropped: checksum does not match");
        return {};
    }
    if (hasImei) {
        // rawIMEI changes only when a message carries an IMEI, so it can be that of an earlier
        // message. An IMEI that setImeiBinary refuses does not stop the packets from being read.
        rawIMEI.assign(data.begin() + static_cast<std::ptrdiff_t>(pos), data.begin() + static_cast<std::ptrdiff_t>(body));
        try {
            mPackets->getImei()->setImeiBinary(rawIMEI);
        } catch (const Errors::IMEI&) {
            j6ApplicationLog("Imei initializer buffer is empty");
        } catch (const std::exception&) {
        }
        pos = body;
    }
    const size_t areaEnd = hasChecksum ? end - 1 : end;
    while (areaEnd - pos >= 2) {
        const uint16_t word = static_cast<uint16_t>(data[pos] | data[pos + 1] << 8);
        const auto type = static_cast<uint8_t>(word & DATA_PACKET_TYPE_MASQ);
        const int id = word >> LEN_DATA_PACKET_TYPE_MASQ;
        const std::string idText = std::to_string(id);
        pos += 2;
        std::shared_ptr<DataPacketDetail> detail;
        try {
            detail = configuration().getIdDetail(id);
        } catch (const Errors::DataPacketConfiguration&) {
            j6ApplicationLog("Error: Packet with id = " + idText + " doesn't exist.");
        } catch (const std::exception&) {
            j6ApplicationLog("Error: encoding DataPacket id = " + idText + ".");
        }
        // What follows an unknown packet cannot be told apart: the message stops here.
        if (!detail) {
            j6ApplicationLog("Data packet: " + idText + " not found");
            break;
        }
        // Checked before the sizes, because the choice below would take type 3 for STATUS. The
        // packets already read are not returned either.
        if (type == 3) {
            j6ApplicationLog("Data packet: " + idText + " type: " + std::to_string(type) + " not valid");
            return {};
        }
        int64_t size = type == DataPacket::DP_TYPE_GET ? detail->miRxGet
                       : type == DataPacket::DP_TYPE_SET ? detail->miRxSet
                                                         : detail->miRxStatus;
        if (size == DataPacketDetail::DATA_PACKET_TYPE_NOT_FORESEEN) {
            j6ApplicationLog("Data packet: " + idText + " type: " + j6ApplicationTypeName(type) + " not foreseen");
            break;
        }
        const std::string_view configuredName = detail->msClassName ? std::string_view(*detail->msClassName) : std::string_view();
        std::string_view className = configuredName;
        if (const auto dot = className.rfind('.'); dot != std::string_view::npos) className.remove_prefix(dot + 1);
        const auto left = static_cast<int64_t>(areaEnd - pos);
        const std::span<const uint8_t> rest(data.data() + pos, areaEnd - pos);
        auto refuse = [&](int64_t wanted) {
            j6ApplicationLog("J6Application receive() Required iCont >= pDataReceived iCount " + std::to_string(wanted) + " " +
                std::to_string(left));
        };
        try {
            std::shared_ptr<DataPacket> packet;
            const std::size_t index = mPackets->getDataPackets().size();
            const PacketClass* packetClass = mPacketClasses->find(id, configuredName);
            // The class as the name's last part gives it, which the row's name may not.
            if (packetClass && packetClass->name == className) {
                // The spare at the same position is offered, since a message of the same shape has
                // the same class there. Moving it out of the list leaves the new message as its
                // holder.
                auto spare = index < mSparePackets.size() ? std::move(mSparePackets[index]) : nullptr;
                packet = renewedPacket(*packetClass, std::move(spare));
            } else {
                packet = getPacketFromString(className);
            }
            packet->setType(type);
            // A configured size of 0 is a bare packet word, such as the tag's keep-alive answer.
            if (size > left || size < 0) {
                refuse(size);
                return {};
            }
            // The configured size is decoded first because getSizeDynamic is asked of the decoded
            // packet. With 6 configured and 20 added, the second decode gets all 26 bytes from the
            // packet's start.
            packet->decode(rest.first(static_cast<size_t>(size)));
            // A variable-size packet ends where its own header says: the packets after it in the
            // message are theirs, not its.
            if (const int64_t dynamic = packet->getSizeDynamic(); dynamic != 0) {
                size += dynamic;
                if (size > left || size < 0) {
                    refuse(size);
                    return {};
                }
                packet->decode(rest.first(static_cast<size_t>(size)));
            }
            mPackets->addDataPacket(packet);
        } catch (const Errors::DataPacket& e) {
            j6ApplicationLog(e == Errors::DataPacket::decodeBaseClass ? "Error: base class decoding. id = " + idText
                                                          : "Error: decoding. id = " + idText);
            // Nothing is returned, but the packets read before the failure stay in mPackets, where
            // getPackets still gives them until the next receive.
            return {};
        } catch (const std::exception&) {
            j6ApplicationLog("Error: decoding. id = " + idText);
            return {};
        }
        pos += static_cast<size_t>(size);
    }
    // A message with a matching checksum whose first packet is unknown also ends here, so an empty
    // result does not always mean a damaged message.
    if (mPackets->getDataPackets().empty()) return {};
    return mPackets;
}

}  // namespace tethering
