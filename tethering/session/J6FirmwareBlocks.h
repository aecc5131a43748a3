#pragma once
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace tethering {

class FotaBlockRequest;
class J6Service;

// Firmware over the air, the session's side: the image held in memory as a JSON array of
// {"block": number, "data": base64} entries, and the answers to the tag's block requests with
// their repeat bookkeeping (the session's lastFotaBlockSent and lastFotaRetry).
class J6FirmwareBlocks {
public:
    // Repeats of one block answered before the update is started again from the beginning.
    static constexpr int maxRepeats = 4;

    // The image resource `name`.json parsed; nothing when it is missing or not a JSON array.
    static std::optional<nlohmann::json> loadImage(const std::string& name);
    // The tag's management packet: a fresh start of the repeat bookkeeping.
    static void management(J6Service& session);
    // Answers a block request: the block, a restart after too many repeats, or the end of the
    // update with the image's CRC-32 when the image holds no such block. Throws
    // J6SessionProtocol::CreationFailed when an answer packet cannot be made.
    static void blockRequest(J6Service& session, const FotaBlockRequest& request);
};

}  // namespace tethering
