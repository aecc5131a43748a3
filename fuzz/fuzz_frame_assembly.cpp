// The session's receiving as the Bluetooth link drives it: the tag's byte stream cut into
// notifications at points the fuzzer chooses (see fuzz::notifications), through frame assembly,
// the link layers and the session protocol's dispatch with its answers: access challenge, version,
// configuration steps, log area and log chunks, firmware blocks. The bytes come as they are or, with
// the first byte's top bit set, as messages the harness frames with the right length, checksum and
// CRC-32 trailer (fuzz::builtFrames), so that the fuzzer reaches every branch of the dispatch.
//
// A fresh session per input, with a tag key, a small firmware image and the upload's security
// manager (no transmitter address: nothing leaves the process), over an emptied encrypted queue.
// Nothing may escape or read out of bounds, whatever the tag sends; every record the queue holds
// afterwards decrypts to the document of a packet of one of the frames received, and a log chunk
// with data is in the queue.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fuzz/FuzzTarget.h"
#include "platform/foundation/Notification.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/security/SecureStore.h"
#include "tethering/model/RealmMigrations.h"
#include "tethering/service/TetheringService.h"
#include "tethering/session/J6Service.h"
#include "tethering/session/J6SessionProtocol.h"
#include "tethering/session/LastStoredChunk.h"
#include "tools/database/Database.h"
#include "tools/entities/EncryptedEntityTransmitter.h"
#include "tools/entities/SecurityManager.h"
#include "tools/extensions/Base64.h"
#include "tools/realm/RealmMigration.h"
#include "tools/tests/TestRsaKeys.h"

namespace {

const std::string frameAssemblyTag = "54:4A:12:34:56:78";

// Blocks 1 to 3 of 16 bytes; the first begins with the image's CRC.
nlohmann::json sessionImage() {
    auto blocks = nlohmann::json::array();
    for (int b = 1; b <= 3; ++b) {
        std::vector<uint8_t> bytes(16, static_cast<uint8_t>(b));
        if (b == 1) bytes[0] = 0xEF, bytes[1] = 0xBE, bytes[2] = 0xAD, bytes[3] = 0xDE;
        blocks.push_back({{"block", b}, {"data", tools::Base64::encode(bytes, false)}});
    }
    return blocks;
}

// Log chunks with data the session took in during the current input (it announces each).
std::size_t chunksWithData = 0;

void frameAssemblyObserved(uint8_t packetID, const char* branch) {
    fuzz::Reached::add("dispatch branches", branch);
    fuzz::Reached::add("dispatched packet ids", std::to_string(packetID));
}

// The back end's side: reads the queue's records with the private key.
tools::SecurityManager& frameAssemblyReader() {
    static auto* reader = [] {
        auto* made = new tools::SecurityManager;
        made->loadPrivateKey(tools::TestRsaKeys::first().privatePem());
        return made;
    }();
    return *reader;
}

nlohmann::json frameAssemblySetUp() {
    fuzz::scratchDataDirectory();
    tools::RealmMigration::registerSchema();
    tethering::RealmMigrations::registerSchema();
    // The key of the scripted tag's sessions: the access challenge gets a real answer.
    platform::SecureStore::sharedInstance().setString("AESK", "2b7e151628aed2a6abf7158809cf4f3c");
    auto& facade = tethering::TetheringService::sharedInstance();
    facade.user_id = "user-1";
    facade.UID = frameAssemblyTag;
    facade.securityManager = std::make_shared<tools::SecurityManager>();
    facade.securityManager->setThisUserId(*facade.user_id);
    facade.securityManager->setThisPublicKey(tools::TestRsaKeys::first().publicPem());
    facade.securityManager->setSecretKey();
    // No address: a record is queued, and its send fails at once without a connection.
    facade.entityTransmitter = std::make_shared<tools::EncryptedEntityTransmitter>();
    (void)frameAssemblyReader();
    tethering::J6SessionProtocol::setDispatchObserver(&frameAssemblyObserved);
    platform::NotificationCenter::defaultCenter().addObserver(
        &chunksWithData, tethering::J6Service::ACTION_J6_LOG_DATA_RX, [](const platform::Notification&) { ++chunksWithData; });
    return sessionImage();
}

// The queue's records: each decrypts to a packet document of the tag; true when one is a chunk.
bool checkQueue() {
    bool chunkQueued = false;
    auto& reader = frameAssemblyReader();
    for (const auto& row : tools::Database::current().query("SELECT data, secret, status FROM RealmEncryptedEntity")) {
        const auto plain = reader.decryptAES(row.text(0), row.text(1));
        if (!plain) std::abort();
        const auto document = nlohmann::json::parse(*plain, nullptr, false);
        if (!document.is_object() || !document.contains("data_packet") || !document["data_packet"].is_object()) std::abort();
        if (document["metadata"].value("UID", "") != frameAssemblyTag) std::abort();
        const auto& packet = document["data_packet"];
        const auto id = packet.find("id");
        if ((id != packet.end() && *id == 14) || packet.contains("log")) chunkQueued = true;
    }
    return chunkQueued;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const nlohmann::json image = frameAssemblySetUp();
    auto& db = tools::Database::current();
    db.execute("DELETE FROM RealmEncryptedEntity");
    platform::UserDefaults::standard().removeObject(tethering::LastStoredChunk::defaultsKey);

    std::vector<uint8_t> built;
    if (fuzz::wantsBuiltFrames(data, size)) {
        built = fuzz::withBuiltFrames(data, size);
        data = built.data();
        size = built.size();
    }
    chunksWithData = 0;
    auto session = std::make_shared<tethering::J6Service>();
    session->otaBlocks = image;
    session->UID = frameAssemblyTag;
    for (const auto piece : fuzz::notifications(data, size))
        session->onBytesReceived(tethering::J6Service::hexString(std::vector<uint8_t>(piece.begin(), piece.end())));
    session.reset();
    while (platform::RunLoop::main().runPending()) {
    }

    // A chunk with data is stored before it is acknowledged; one that repeats the chunk stored
    // last is not stored again, but the marks were emptied above, so its first copy is here.
    const bool chunkQueued = checkQueue();
    if (chunksWithData > 0 && !chunkQueued) std::abort();
    if (chunkQueued) fuzz::Reached::add("stored", "inputs whose chunk was stored, encrypted and queued");
    return 0;
}
