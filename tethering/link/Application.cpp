/*
 * Reads and writes unframed protocol messages: receive scans a byte array for messages and decodes
 * their packets by the configured sizes, and transmitt builds one message from the content. Both
 * work on the same mPackets, so a receive replaces whatever setTransmittContent put there. The
 * length field counts the packets and the checksum but not the IMEI. The header members are set
 * before a message is checked, so they may come from one that was refused.
 */
#include "tethering/link/Application.h"

#include <span>
#include <string>

#include "platform/foundation/Console.h"
#include "tethering/link/J6Utils.h"
#include "tethering/link/LogRecordSplitter.h"
#include "tethering/packet/DataPacketConfiguration.h"
#include "tethering/packet/Errors.h"
#include "tools/math/Checksum.h"

namespace tethering {

namespace {

constexpr size_t kApplicationImeiSize = 8;

void applicationLog(const std::string& text) { platform::Console::logger("Tethering")->info("{}", text); }

// Gives STATUS for whatever is neither GET nor SET, so type 3 has to be turned away before this is
// called.
const char* applicationTypeName(uint8_t type) {
    return type == DataPacket::DP_TYPE_GET ? "GET" : type == DataPacket::DP_TYPE_SET ? "SET" : "STATUS";
}

}  // namespace

// Bit 0 of the first byte marks a second byte, and the length is the little-endian value shifted
// right by one. 0A gives 5 in one byte; 91 01 gives 0x0191 >> 1 = 200 in two.
std::optional<Application::Length> Application::readLength(const std::vector<uint8_t>& data, size_t at) {
    if (at >= data.size()) return std::nullopt;
    const uint8_t first = data[at];
    if ((first & LEN_MASQ) == 0) return Length{static_cast<uint16_t>(first >> 1), 1};
    if (at + 1 >= data.size()) return std::nullopt;
    return Length{static_cast<uint16_t>((first | data[at + 1] << 8) >> 1), 2};
}

// 200 is above 0x7F, so it becomes 400 | 1 = 0x0191 and goes out low byte first as 91 01. 5 goes
// out as 0A, whose clear bit 0 tells the reader that no second byte follows.
std::optional<std::vector<uint8_t>> Application::writeLength(size_t length) {
    if (length > MAX_LENGTH) return std::nullopt;
    if (length <= 0x7F) return std::vector<uint8_t>{static_cast<uint8_t>(length << 1)};
    const size_t coded = (length << 1) | LEN_MASQ;
    return std::vector<uint8_t>{static_cast<uint8_t>(coded), static_cast<uint8_t>(coded >> 8)};
}

std::any Application::receive(const std::vector<uint8_t>& data) {
    // Made new once per call, so a Packets handed out earlier is left alone and the messages of
    // this data put their packets into the same one.
    mPackets = std::make_shared<Packets>();
    size_t i = 0;
    while (i < data.size()) {
        if (data[i] != QLX_APPLICATION_STX || i + 1 >= data.size()) {
            ++i;
            continue;
        }
        const uint8_t control = data[i + 1];
        mVersion = static_cast<uint8_t>((control & VERSION_MASQ) >> VERSION_START_BIT);
        mbChecksumPresent = (control & CHK_MASQ) == CHK_MASQ;
        mbTimeStampPresent = (control & TS_MASQ) == TS_MASQ;
        const auto length = readLength(data, i + 2);
        // A header cut off by the end of the data ends the scan; packets of earlier messages are
        // still returned.
        if (!length) break;
        msLen = length->value;
        const size_t afterLength = i + 2 + length->size;
        // The message ends after L bytes following the IMEI; a message reaching past the data is refused.
        const size_t end = afterLength + kApplicationImeiSize + msLen;
        // The checksum is counted in the length, so length 0 with a checksum contradicts itself.
        // It would put areaEnd before pos, and the unsigned areaEnd - pos in the packet loop would
        // wrap round.
        if (end > data.size() || (mbChecksumPresent && msLen == 0)) {
            applicationLog("Message dropped: its length runs past the data");
            // Resumes right after the length field, not at the claimed end, so a real message
            // starting inside a false one is still found.
            i = afterLength;
            continue;
        }
        if (mbChecksumPresent) {
            mbChecksumValue = data[end - 1];
            if (tools::Checksum::calcXor(std::span<const uint8_t>(data.data() + i, end - 1 - i), 0) != mbChecksumValue) {
                applicationLog("Message dropped: checksum does not match");
                i = afterLength;
                continue;
            }
        }
        try {
            mPackets->getImei()->setImeiBinary(std::vector<uint8_t>(data.begin() + static_cast<std::ptrdiff_t>(afterLength),
                                                                    data.begin() + static_cast<std::ptrdiff_t>(afterLength + kApplicationImeiSize)));
            applicationLog(mPackets->getImei()->toString());
        } catch (const std::exception&) {
            applicationLog("Imei " + mPackets->getImei()->toString() + " wrong");
            i = afterLength;
            continue;
        }
        size_t pos = afterLength + kApplicationImeiSize;
        const size_t areaEnd = mbChecksumPresent ? end - 1 : end;
        while (areaEnd - pos >= 2) {
            // The word is little-endian with the type in its low two bits: 2A 01 gives 0x012A, so
            // type 2 and id 74.
            const uint16_t word = static_cast<uint16_t>(data[pos] | data[pos + 1] << 8);
            const auto type = static_cast<uint8_t>(word & DATA_PACKET_TYPE_MASQ);
            const int id = word >> LEN_DATA_PACKET_TYPE_MASQ;
            pos += 2;
            std::shared_ptr<DataPacketDetail> detail;
            try {
                detail = DataPacketConfiguration::getDataPacketConfiguration()->getIdDetail(id);
            } catch (const std::exception&) {
                applicationLog("Error: getIdDetail " + std::to_string(id));
            }
            if (!detail) {
                applicationLog("Data packet: " + std::to_string(id) + " not found");
                break;
            }
            if (type == 3) {
                applicationLog("Data packet: " + std::to_string(id) + " type: " + std::to_string(type) + " not valid");
                // Unlike an unknown id, which ends just its own message, type 3 ends the whole
                // receive with the packets decoded so far.
                return mPackets->getDataPackets().empty() ? std::any() : std::any(mPackets);
            }
            int64_t size = type == DataPacket::DP_TYPE_GET ? detail->miRxGet
                           : type == DataPacket::DP_TYPE_SET ? detail->miRxSet
                                                             : detail->miRxStatus;
            if (size == DataPacketDetail::DATA_PACKET_TYPE_NOT_FORESEEN) {
                applicationLog("Data packet: " + std::to_string(id) + " type: " + applicationTypeName(type) + " not foreseen");
                break;
            }
            const std::string className = detail->msClassName.value_or("");
            const auto left = static_cast<int64_t>(areaEnd - pos);
            try {
                auto packet = getPacketFromString(className);
                if (size < 0 || size > left) throw std::out_of_range("size");
                const std::span<const uint8_t> rest(data.data() + pos, areaEnd - pos);
                // The first decode sees the configured size, after which getSizeDynamic gives the
                // bytes to add. With 4 configured and 10 added, the packet is decoded again from
                // its first byte over 14 bytes.
                packet->decode(rest.first(static_cast<size_t>(size)));
                if (const int64_t dynamic = packet->getSizeDynamic(); dynamic != 0) {
                    size += dynamic;
                    if (size < 0 || size > left) throw std::out_of_range("size");
                    packet->decode(rest.first(static_cast<size_t>(size)));
                }
                mPackets->addDataPacket(packet);
            } catch (const std::exception&) {
                applicationLog("error creating class: " + className + " for data packet: " + std::to_string(id));
                // A packet that fails here costs the result of the whole call, including the
                // packets of earlier messages.
                return {};
            }
            pos += static_cast<size_t>(size);
        }
        i = end;
    }
    if (mPackets->getDataPackets().empty()) return {};
    return mPackets;
}

std::optional<std::vector<uint8_t>> Application::transmitt() {
    if (!mPackets) return std::nullopt;
    std::vector<uint8_t> area;
    for (const auto& packet : mPackets->getDataPackets()) {
        try {
            const auto bytes = packet->encode();
            area.insert(area.end(), bytes.begin(), bytes.end());
        } catch (const std::exception&) {
            applicationLog("Error: encoding DataPacket id = " + std::to_string(packet->getID()));
            return std::vector<uint8_t>();
        }
    }
    const uint8_t control = static_cast<uint8_t>((boolTxChecksum ? CHK_MASQ : 0) | VERSION << VERSION_START_BIT |
                                                 IMEI_VALUE_IMEI << IMEI_START_BIT);
    const auto length = writeLength(area.size() + (boolTxChecksum ? 1 : 0));
    if (!length) {
        applicationLog("Message too long: " + std::to_string(area.size()) + " packet bytes");
        return std::vector<uint8_t>();
    }
    std::vector<uint8_t> message;
    message.reserve(2 + length->size() + 8 + area.size() + 1);
    message.push_back(QLX_APPLICATION_STX);
    message.push_back(control);
    for (uint8_t b : *length) message.push_back(b);
    const auto imei = mPackets->getImei()->getImeiBinary();
    message.insert(message.end(), imei.begin(), imei.end());
    message.insert(message.end(), area.begin(), area.end());
    // Computed before the byte is appended, so it covers everything from the start byte to the
    // last packet byte.
    if (boolTxChecksum) message.push_back(tools::Checksum::calcXor(message, 0));
    return message;
}

std::vector<std::shared_ptr<PacketsLog>> Application::decodeLogs(const std::optional<std::vector<uint8_t>>& pDataReceived) {
    return LogRecordSplitter::decodeLogsGeneric(pDataReceived);
}

}  // namespace tethering
