/*
 * Serves a tag's firmware update from an image held as a JSON array in the session. loadImage
 * turns a bundled resource into that array, management clears the repeat bookkeeping, and
 * blockRequest answers a request with a block, a restart, an end packet or silence. The choice
 * rests on lastFotaBlockSent and lastFotaRetry, which carry over from one request to the next. The
 * image has to be in session.otaBlocks before blocks can be sent.
 */
#include "tethering/session/J6FirmwareBlocks.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/JsonReader.h"
#include "tethering/datapacket/logs/FotaBlockData.h"
#include "tethering/datapacket/logs/FotaBlockRequest.h"
#include "tethering/datapacket/logs/FotaManagement.h"
#include "tethering/session/J6Service.h"
#include "tethering/session/J6SessionProtocol.h"
#include "tools/extensions/Base64.h"

namespace tethering {

namespace {

void j6FirmwareBlocksConsole(const std::string& line) { platform::Console::logger("Tethering")->info("{}", line); }

// The bytes of an entry's "data"; an entry without valid base64 text gives none.
std::vector<uint8_t> entryBytes(const nlohmann::json& entry) {
    if (!entry.is_object()) return {};
    auto data = entry.find("data");
    if (data == entry.end() || !data->is_string()) return {};
    return tools::Base64::decode(data->get<std::string>()).value_or(std::vector<uint8_t>{});
}

// The number is compared in 64 bits, so an entry numbered 65543 is not taken for block 7, as it
// would be after a cut to 16 bits. Text and negative numbers do not match either.
bool entryIsBlock(const nlohmann::json& entry, uint16_t block) {
    if (!entry.is_object()) return false;
    auto number = entry.find("block");
    return number != entry.end() && number->is_number_unsigned() && number->get<uint64_t>() == block;
}

std::string packetJson(const DataPacket& packet) { return packet.toJsonString(true).value_or(""); }

}  // namespace

std::optional<nlohmann::json> J6FirmwareBlocks::loadImage(const std::string& name) {
    const auto path = platform::Bundle::pathForResource(name, "json");
    if (!path) {
        j6FirmwareBlocksConsole("Firmware image " + name + ".json not found");
        return std::nullopt;
    }
    std::ifstream in(*path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto image = platform::JsonReader::read(text).value.value_or(nlohmann::json::value_t::discarded);
    // Reading through the stream buffer leaves the stream's flags alone, so this test catches a
    // file that could not be opened; it then takes the same way out as text that does not parse.
    if (!in.good() && !in.eof()) image = nlohmann::json::value_t::discarded;
    if (image.is_discarded() || !image.is_array()) {
        j6FirmwareBlocksConsole("Firmware image " + name + ".json is not a list of blocks");
        return std::nullopt;
    }
    return image;
}

// Zero as the last block sent lets a request for block 1 count as new, so it is answered at once.
void J6FirmwareBlocks::management(J6Service& session) {
    session.lastFotaBlockSent = 0;
    session.lastFotaRetry = 0;
}

void J6FirmwareBlocks::blockRequest(J6Service& session, const FotaBlockRequest& request) {
    j6FirmwareBlocksConsole("J6DATA FOTA BLOCK REQUEST ");
    j6FirmwareBlocksConsole("[D]" + packetJson(request));
    // Made before the log or the counters are touched, so a failure to create it leaves the
    // session as it was.
    auto answer = J6SessionProtocol::create<FotaBlockData>(DataPacket::DP_TYPE_SET);
    const uint16_t block = request.getBlockRequested();
    session.log = "Block requested : " + std::to_string(block) + "(" + std::to_string(session.lastFotaRetry) + ")";

    // Say block 7 was sent and is asked for again and again: the first repeat sets the count to 1
    // without an answer, the next four are answered and raise it to 5, and the one after that ends
    // here with a start packet and a count of 0.
    if (session.lastFotaRetry > maxRepeats) {
        session.lastFotaRetry = 0;
        auto start = J6SessionProtocol::create<FotaManagement>(DataPacket::DP_TYPE_SET);
        start->setTypeFota(FotaManagement::FOTA_SOFTWARE_UPDATE_START);
        J6SessionProtocol::send(session, start);
        session.log += "\n Sending FOTA START\n";
        j6FirmwareBlocksConsole("Round and round she goes... and where it will stop, nobody knows !\n");
        return;
    }
    if (block == session.lastFotaBlockSent && session.lastFotaRetry == 0) {
        // The first repeat of the block just sent may still cross our answer: wait for another.
        session.lastFotaRetry = 1;
        j6FirmwareBlocksConsole("J6DATA");
        j6FirmwareBlocksConsole("[I] Retry not reached yet!");
        return;
    }

    const auto& image = session.otaBlocks;
    const int64_t count = image.is_array() ? static_cast<int64_t>(image.size()) : 0;
    if (count == 0) {
        // Without an image there is neither a block nor the CRC that would end the update.
        j6FirmwareBlocksConsole("No firmware image loaded: block request not answered");
        return;
    }
    session.log += " L";
    std::vector<uint8_t> bytes;
    // An entry stands at index block - 2 or later.
    for (int64_t i = std::min(count - 1, std::max<int64_t>(0, int64_t{block} - 2)); i < count; ++i) {
        if (entryIsBlock(image[static_cast<std::size_t>(i)], block)) {
            bytes = entryBytes(image[static_cast<std::size_t>(i)]);
            session.log += "F";
            break;
        }
    }

    if (!bytes.empty() && block <= count) {
        answer->setBlockRequested(block);
        answer->setOffset(block);  // the tag reads the block number in the offset field as well
        answer->setMode(FotaBlockData::FOTA_SOFTWARE_UPDATE_MODE_BLOCK_HOLE);
        answer->setData(std::move(bytes));
        session.log += "P";
        J6SessionProtocol::send(session, answer);
        session.log += "S\n";
        if (block != session.lastFotaBlockSent) {
            session.lastFotaBlockSent = block;
            session.lastFotaRetry = 0;
        } else {
            ++session.lastFotaRetry;
        }
        return;
    }

    session.log += "NOT FOUND !!!\n";
    const auto first = entryBytes(image[0]);
    j6FirmwareBlocksConsole("BlockData count " + std::to_string(first.size()));
    if (first.size() < 4) {
        j6FirmwareBlocksConsole("Firmware image has no CRC in its first block: update not ended");
        return;
    }
    // Least significant byte first: 78 56 34 12 gives 0x12345678. Each byte is widened to unsigned
    // before its shift, since a byte promoted to int could be shifted into the sign bit.
    const uint32_t crc = uint32_t{first[0]} | uint32_t{first[1]} << 8 | uint32_t{first[2]} << 16 |
                         uint32_t{first[3]} << 24;
    auto end = J6SessionProtocol::create<FotaManagement>(DataPacket::DP_TYPE_SET);
    end->setTypeFota(FotaManagement::FOTA_SOFTWARE_UPDATE_END);
    end->setCrc32(crc);
    end->setLaunchBootLoader(true);
    end->setEraseAreaLog(false);
    end->setRestoreAreaParam(false);
    J6SessionProtocol::send(session, end);
    session.log += "\n Sending FOTA END\n";
}

}  // namespace tethering
