/*
 * Turns one log chunk into a JSON document, stores it encrypted and then tries to empty the queue.
 * saveLogData drives the steps: it builds the record for the caller, lets getJSONPacketToSaveInDb
 * wrap the texts, saves the result and transmits what waits. Identity, security manager and
 * transmitter are read from the facade, so they must be set for the current connection before a
 * chunk arrives. Failures in storing or sending are broadcast and show in the outcome, not as
 * exceptions.
 */
#include "tethering/service/LogHandOff.h"

#include "platform/foundation/Console.h"
#include "platform/foundation/JsonReader.h"
#include "tethering/service/TetheringService.h"
#include "tools/entities/EncryptedEntityController.h"
#include "tools/extensions/NumberText.h"
#include "tools/vocabulary/ToolsExceptions.h"

namespace tethering {

namespace {

void logHandOffConsole(const std::string& line) { platform::Console::logger("Tethering")->info("{}", line); }

// The document always names this version, whatever the session passed.
constexpr const char* documentVersion = "47";

}  // namespace

std::optional<nlohmann::json> LogHandOff::toDictionnary(const std::string& json) {
    // A stored frame text: read with the depth bound, as the document that holds it is copied.
    auto parsed = platform::JsonReader::read(json).value.value_or(nlohmann::json::value_t::discarded);
    if (parsed.is_discarded()) {
        logHandOffConsole("Something went wrong");
        return std::nullopt;
    }
    // Valid JSON that is an array, a number or a text is refused as well, but without a console
    // line.
    if (!parsed.is_object()) return std::nullopt;
    return parsed;
}

std::string LogHandOff::getJSONPacketToSaveInDb(double timestamp, const std::string& frame, const std::string& raw) {
    nlohmann::json metadata = nlohmann::json::object();
    // An absent identity leaves its key out of the metadata rather than writing null.
    if (facade_.UID) metadata["UID"] = *facade_.UID;
    if (facade_.user_id) metadata["fetch_user_id"] = *facade_.user_id;
    metadata["version"] = documentVersion;
    metadata["fetch_timestamp"] = tools::NumberText::format(timestamp);
    const auto dataPacket = toDictionnary(frame);
    if (!dataPacket) {
        logHandOffConsole("About to return");
        return "Error";
    }
    const nlohmann::json document = {{"metadata", metadata}, {"data_packet", *dataPacket}, {"raw_frame", raw}};
    // The JSON library throws when a text is not valid UTF-8, which a frame text or an identity
    // could cause; the empty answer then tells saveLogData that there is nothing to store.
    try {
        return document.dump(2);
    } catch (const std::exception& e) {
        facade_.broadcast("Failed to serialize payload to JSON with error " + std::string(e.what()) + ".");
        return {};
    }
}

LogHandOff::Result LogHandOff::saveLogData(double fetch_timestamp, const std::string& version, const std::string& raw,
                                           int64_t flag, double send_timestamp, const std::string& frame) {
    // The outcome starts as storeFailed, so an exception before the save has returned an id leaves
    // the chunk unacknowledged.
    Result result{Outcome::storeFailed, J6Data()};
    result.record.initialisation(facade_.user_id.value_or(""), facade_.UID.value_or(""), fetch_timestamp, version, raw,
                                 flag, send_timestamp, frame);
    facade_.writeInFile(" times");
    // The names cross here: raw holds the packet's JSON and goes in as the frame parameter, while
    // frame holds the frame text and goes in as raw. Swapping them back would make the JSON parse
    // fail.
    const std::string text = getJSONPacketToSaveInDb(fetch_timestamp, raw, frame);
    if (text.empty()) {
        facade_.broadcast(std::string("JSON string to be encrypted is empty."));
        result.outcome = Outcome::nothingToStore;
        return result;
    }
    try {
        tools::EncryptedEntityController controller(facade_.securityManager, facade_.entityTransmitter);
        // The queue numbers its records from 0 and throws when it stores nothing: the first
        // record of a fresh store is as stored as any other.
        const int32_t id = controller.save(text);
        // Once this is set, a later exception while transmitting no longer changes it: the chunk
        // is in the queue even if sending fails.
        if (id >= 0)
            result.outcome = Outcome::stored;
        else
            facade_.broadcast(std::string("Record id is nil, EncryptedEntityController did not save entity."));
        // Every waiting record goes, not only this one; a pass that sends nothing ends the loop.
        int64_t count = controller.getNumberOfEntitiesToSend();
        // The number of passes is fixed by the first count, so records added meanwhile cannot
        // prolong the loop. With 3 waiting there are at most 3 passes, 3 to 2 to 1 to 0; if the
        // count is still 3 after the first pass, the loop stops there.
        for (int64_t pass = count; pass > 0 && count > 0; --pass) {
            controller.transmit(controller.getNextEntityToTransmit(), [](int code, const std::string& message) {
                logHandOffConsole("-----> result " + std::to_string(code) + " message " + message);
            });
            const int64_t after = controller.getNumberOfEntitiesToSend();
            if (after == count) break;
            count = after;
        }
    } catch (const tools::ToolsExceptions& e) {
        facade_.broadcast("Failed to save log data with error " + std::string(e.what()) + ".");
    } catch (const std::exception& e) {
        facade_.broadcast("Failed to save log data with error " + std::string(e.what()) + ".");
    }
    return result;
}

}  // namespace tethering
