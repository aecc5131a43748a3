/*
 * Cuts a block of logged bytes into records and decodes the packets inside each one. The scan
 * looks for a start byte, reads flags and length, takes an optional timestamp, then walks packet
 * words whose id and type select a configuration row giving the payload size and class. Records
 * and packets of an earlier split can be passed in as spares and are reused when nobody else holds
 * them. Damaged or unknown content ends the split, and records finished before that point stay in
 * the result. A second, generic walk only logs what it meets and returns an empty list.
 */
#include "tethering/link/LogRecordSplitter.h"

#include <algorithm>
#include <span>
#include <string>
#include <string_view>

#include "platform/foundation/Console.h"
#include "tethering/link/J6Utils.h"
#include "tethering/link/PacketClasses.h"
#include "tethering/packet/DataPacketConfiguration.h"
#include "tethering/packet/Errors.h"
#include "tools/math/Convert.h"

namespace tethering {

namespace {

constexpr uint8_t kStartByte = 0x55;
// Same value as kLengthMask but applied to another byte: this one tests the flags, the other the
// first length byte.
constexpr uint8_t kChecksumMask = 0x01;
// Both bits have to be set for a timestamp, so the tests compare with the whole mask and not with
// zero.
constexpr uint8_t kTimestampMask = 0x60;
constexpr uint8_t kLengthMask = 0x01;
// Shares bit 0x20 with the timestamp mask. Flags of 0x60 thus announce a timestamp and also give 2
// here after the shift by 4.
constexpr uint8_t kImeiMask = 0x30;
constexpr uint8_t kImeiAbsent = 2;
constexpr size_t kLogRecordSplitterImeiSize = 8;
constexpr size_t kTimestampSize = 4;

void logRecordSplitterLog(const std::string& line) { platform::Console::logger("Tethering")->info("{}", line); }

// Anything but GET and SET is named STATUS, so callers sort out the invalid type 3 before they ask
// for a name.
const char* logRecordSplitterTypeName(uint8_t type) {
    switch (type) {
        case DataPacket::DP_TYPE_GET: return "GET";
        case DataPacket::DP_TYPE_SET: return "SET";
        default: return "STATUS";
    }
}

// Where a record's header leads: flags, announced length and the first byte after the length field.
struct RecordHeader {
    // The length counts what follows the length field: timestamp, packet words, payloads and
    // checksum byte. A timestamp, one packet with 6 payload bytes and a checksum make 4 + 2 + 6 +
    // 1 = 13.
    uint8_t flags = 0;
    int64_t length = 0;
    size_t body = 0;
};

// Reads the length field at `at`; nothing when the header runs past the data.
std::optional<RecordHeader> readLength(std::span<const uint8_t> data, size_t at, uint8_t flags) {
    if (at >= data.size()) return std::nullopt;
    RecordHeader header;
    header.flags = flags;
    // The lowest bit tells the width of the field and is shifted out of the value. A single byte
    // 0x1A gives 13, and 127 is the most this form can hold.
    if ((data[at] & kLengthMask) == 0) {
        header.length = data[at] >> 1;
        header.body = at + 1;
    } else {
        if (at + 1 >= data.size()) return std::nullopt;
        // Low byte first: 0x91 0x01 reads as 0x0191, or 401, and the shift leaves 200. The largest
        // length is 32767.
        header.length = (data[at] | (data[at + 1] << 8)) >> 1;
        header.body = at + 2;
    }
    return header;
}

// A record for the split: a spare that nobody else holds, made as a new one is, its last packets
// handed over in `packets`; a new record otherwise.
std::shared_ptr<PacketsLog> takeRecord(std::vector<std::shared_ptr<PacketsLog>>& spares,
                                       std::vector<std::shared_ptr<DataPacket>>& packets) {
    // Cleared first, so that packets left from the previous record are not offered when this one
    // ends up newly made.
    packets.clear();
    while (!spares.empty()) {
        // Moved, not copied, because a copy would raise the use count to 2 and no spare would ever
        // qualify. A spare somebody else still holds is simply let go.
        auto record = std::move(spares.back());
        spares.pop_back();
        if (record && record.use_count() == 1) {
            record->recycle(packets);
            return record;
        }
    }
    return std::make_shared<PacketsLog>();
}

}  // namespace

std::vector<std::shared_ptr<PacketsLog>> LogRecordSplitter::decodeLogs(
    const std::optional<std::vector<uint8_t>>& pDataReceived) {
    std::vector<std::shared_ptr<PacketsLog>> records;
    if (!pDataReceived) return records;
    // With no spares to draw from, the records and packets of this overload are all new.
    Spares none;
    decodeLogs(*pDataReceived, records, none);
    return records;
}

// Appends to records without clearing it, and takes records out of spares as it goes.
void LogRecordSplitter::decodeLogs(std::span<const uint8_t> data, std::vector<std::shared_ptr<PacketsLog>>& records,
                                   Spares& spares) {
    std::shared_ptr<const DataPacketConfiguration> configuration;
    std::shared_ptr<const PacketClasses> classes;
    // The last split's count is the best guess of this one's: chunks are of one size.
    records.reserve(records.size() + std::max(spares.records.size(), data.size() / 32));
    // The packets of the record taken up, for its new packets to take up in turn.
    auto& sparePackets = spares.packets;
    // The trace lines of every record are put together only for a console that writes them.
    const bool console = platform::Console::enabled();

    size_t pos = 0;  // start of the bytes not yet split
    size_t i = pos;
    // A start byte needs at least two more bytes behind it. Adding to i instead of subtracting
    // from the size keeps very short input from wrapping around.
    while (i + 2 < data.size()) {
        if (data[i] != kStartByte) {
            ++i;
            continue;
        }
        // An IMEI field of 0 puts the flags and the length 8 bytes further on.
        const size_t control = i + 1;
        // With the start byte at 0, control is 1, so the flags sit at 1 or, when the high four
        // bits of the control byte are zero, at 9.
        const size_t flagsAt = (data[control] >> 4) == 0 ? control + kLogRecordSplitterImeiSize : control;
        if (flagsAt >= data.size()) return;
        auto header = readLength(data, flagsAt + 1, data[flagsAt]);
        if (!header) return;
        pos = header->body;

        // The checksum byte is counted up front so that the packet loop stops before it. With
        // length 13 and a timestamp, consumed starts at 1, becomes 5, and a packet of 2 + 6 bytes
        // brings it to 13.
        int64_t consumed = (header->flags & kChecksumMask) == kChecksumMask ? 1 : 0;
        auto record = takeRecord(spares.records, sparePackets);
        std::size_t packetIndex = 0;
        if ((header->flags & kTimestampMask) == kTimestampMask) {
            // The subtraction cannot wrap, since readLength returns a body offset no greater than
            // the data size.
            if (data.size() - pos < kTimestampSize) return;
            record->time().setTimeSecFrom1Gen2000(tools::Convert::toUnsignedInt(data, static_cast<int64_t>(pos)));
            pos += kTimestampSize;
            consumed += kTimestampSize;
            if (console) logRecordSplitterLog("J6App.DecodeLogs_TS: " + record->time().toString());
        }

        // More than two bytes must remain because a packet with no payload is refused below.
        // Running out of data here still keeps the record.
        while (data.size() - pos > 2 && consumed < header->length) {
            // The word is stored low byte first, with the type in its lowest two bits and the id
            // in the other 14. Bytes 0x29 0x00 give 41, which is type 1 and id 10.
            const uint16_t word = static_cast<uint16_t>(data[pos] | (data[pos + 1] << 8));
            const uint8_t type = word & 3;
            const int id = word >> 2;
            if (console) logRecordSplitterLog("ID: " + std::to_string(id) + " Type: " + std::to_string(type));
            pos += 2;
            consumed += 2;

            std::shared_ptr<DataPacketDetail> detail;
            try {
                // Loaded at the first packet and then shared by the whole call, so input without
                // packets does not load it. Inside the try, a failure to load leaves detail null
                // and ends the split.
                if (!configuration) {
                    configuration = DataPacketConfiguration::shippedRows();
                    classes = PacketClasses::ofShippedRows(configuration);
                }
                detail = configuration->getIdDetail(id);
            } catch (const Errors::DataPacketConfiguration&) {
                logRecordSplitterLog("Error: Packet with id = " + std::to_string(id) + " doesn't exist.");
            } catch (const std::exception&) {
                logRecordSplitterLog("Error: Packet with id = " + std::to_string(id) + ".");
            }
            // Without a row the payload size is unknown, so the start of the next packet cannot be
            // found.
            if (!detail) {
                logRecordSplitterLog("J6App.DecodeLogs_Data packet: " + std::to_string(id) + " not found STOP DECODING");
                return;
            }

            int64_t size = 0;
            // Size stays 0 for this type, so the size check below ends the split and keeps the
            // record if it already has packets.
            if (type == 3) {
                logRecordSplitterLog("J6App.DecodeLogs. Data packet: " + std::to_string(id) + " type: " + std::to_string(type) +
                    " not valid");
            } else {
                size = type == DataPacket::DP_TYPE_GET   ? detail->miRxGet
                       : type == DataPacket::DP_TYPE_SET ? detail->miRxSet
                                                         : detail->miRxStatus;
                if (size == DataPacketDetail::DATA_PACKET_TYPE_NOT_FORESEEN) {
                    logRecordSplitterLog("J6App.DecodeLogs. Data packet: " + std::to_string(id) + " type: " + logRecordSplitterTypeName(type) +
                        " not foreseen");
                    return;
                }
            }
            // The view points into the string held by detail, which lives until the end of this
            // loop pass.
            const std::string_view className =
                detail->msClassName ? std::string_view(*detail->msClassName) : std::string_view();
            auto left = static_cast<int64_t>(data.size() - pos);
            // A packet may end exactly where the data ends (a last record without checksum byte).
            if (size <= 0 || size > left) {
                logRecordSplitterLog("J6Application decodeLogs Required iCont >= pDataReceived iCount " + std::to_string(size) + " " +
                    std::to_string(left) + " " + std::string(className));
                if (!record->getDataPackets().empty()) records.push_back(record);
                return;
            }

            std::shared_ptr<DataPacket> packet;
            try {
                const PacketClass* packetClass = classes ? classes->find(id, className) : nullptr;
                if (packetClass) {
                    // Spares are matched by position: the third packet is offered the third packet
                    // of the old record, and renewedPacket makes a new one if the class differs.
                    // The move empties the slot, leaving the spare with a single owner.
                    auto spare = packetIndex < sparePackets.size() ? std::move(sparePackets[packetIndex]) : nullptr;
                    packet = renewedPacket(*packetClass, std::move(spare));
                } else {
                    packet = getPacketFromString(className);
                }
                packet->setType(type);
                const std::span<const uint8_t> rest(data.data() + pos, data.size() - pos);
                // The first decode sees only the fixed part, which the check above has shown to
                // fit.
                packet->decode(rest.first(static_cast<std::size_t>(size)));
                // Some packets learn their full size only from their fixed part. With 6 fixed and
                // 10 dynamic bytes, size becomes 16 and decode runs again from the start of the
                // payload, so a decoder must cope with two runs on one object.
                const int64_t dynamic = packet->getSizeDynamic();
                if (dynamic != 0) {
                    size += dynamic;
                    if (size <= 0 || size > left) {
                        logRecordSplitterLog("J6Application decodeLogs Required iCont >= pDataReceived iCount " + std::to_string(size) +
                            " " + std::to_string(left) + " " + std::string(className));
                        return;
                    }
                    packet->decode(rest.first(static_cast<std::size_t>(size)));
                }
            } catch (const Errors::DataPacket& error) {
                if (error == Errors::DataPacket::decodeBaseClass)
                    logRecordSplitterLog("Error: base class decoding. id = " + std::to_string(id));
                else
                    logRecordSplitterLog("J6App.DecodeLogs, error creating class: SOME dataPacketDetail   for data packet: " +
                        std::to_string(id) + ".");
                // The failed packet is not added, but those decoded before it are kept.
                if (!record->getDataPackets().empty()) records.push_back(record);
                return;
            } catch (const std::exception&) {
                logRecordSplitterLog("J6App.DecodeLogs, error creating class: SOME dataPacketDetail   for data packet: " +
                    std::to_string(id) + ".");
                if (!record->getDataPackets().empty()) records.push_back(record);
                return;
            }
            // By now size includes the dynamic part, so consumed and pos move past the whole
            // payload.
            consumed += size;
            record->addDataPacket(std::move(packet));
            ++packetIndex;
            pos += static_cast<size_t>(size);
        }
        // Pushed even without packets, for instance when the header announces a length of 0.
        records.push_back(record);
        // Resume after the record's checksum byte: read as a start byte it would take the records
        // after it down with it.
        i = (header->flags & kChecksumMask) == kChecksumMask ? pos + 1 : pos;
    }
}

std::vector<std::shared_ptr<PacketsLog>> LogRecordSplitter::decodeLogsGeneric(
    const std::optional<std::vector<uint8_t>>& pDataReceived) {
    if (!pDataReceived) return {};
    const std::vector<uint8_t>& data = *pDataReceived;
    size_t i = 0;
    while (i + 2 < data.size()) {
        if (data[i] != kStartByte) {
            ++i;
            continue;
        }
        const uint8_t control = data[i + 1];
        auto header = readLength(data, i + 2, control);
        if (!header) return {};
        size_t pos = header->body;
        // Any other value drops the record at its body, and the search for a start byte goes on
        // from there. Control 0x20 gives 2 and is walked; 0x00 gives 0 and is passed over.
        if (((control & kImeiMask) >> 4) != kImeiAbsent) {
            i = pos;
            continue;
        }
        int64_t consumed = (control & kChecksumMask) == kChecksumMask ? 1 : 0;
        if ((control & kTimestampMask) == kTimestampMask) {
            if (data.size() - pos < kTimestampSize) return {};
            pos += kTimestampSize;
            consumed += kTimestampSize;
        }
        // Against an empty configuration every packet word is unforeseen and carries no payload.
        while (data.size() - pos >= 2 && consumed < header->length) {
            // Two remaining bytes are enough here, as no payload is expected behind a word. A
            // length of 6 without timestamp or checksum covers three words.
            const uint16_t word = static_cast<uint16_t>(data[pos] | (data[pos + 1] << 8));
            const uint8_t type = word & 3;
            const int id = word >> 2;
            pos += 2;
            consumed += 2;
            if (type == 3) {
                logRecordSplitterLog("Data packet: " + std::to_string(id) + " type: " + std::to_string(type) + " not valid");
                return {};
            }
            logRecordSplitterLog("Data packet: " + std::to_string(id) + " type: " + logRecordSplitterTypeName(type) + " not foreseen");
        }
        // The body lies at least three bytes after the start byte, so each pass moves forward and
        // the loop ends.
        i = pos;
    }
    return {};
}

}  // namespace tethering
