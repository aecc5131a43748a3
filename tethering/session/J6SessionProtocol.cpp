/*
 * Answers a tag's packets one at a time, leading it from the access challenge through the version
 * request and a chain of parameter writes to the log-area request. packetHandler resets the
 * session's per-packet fields, then dispatch picks a branch by packet id. An answer on that road
 * goes first to the session's step watchdog, which stops waiting for it and tells whether the next
 * step is still allowed. Branches send road steps through sendStep, which writes the frame and
 * then registers the step. Firmware and log packets are handed to their own classes.
 */
#include "tethering/session/J6SessionProtocol.h"

#include <array>
#include <optional>
#include <vector>

#include "platform/foundation/Clock.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/security/SecureStore.h"
#include "tethering/api/Intents.h"
#include "tethering/ble/AES.h"
#include "tethering/datapacket/device/J6AccessRequest.h"
#include "tethering/datapacket/device/J6ChallengeResponse.h"
#include "tethering/datapacket/device/Parameters.h"
#include "tethering/datapacket/logs/AreaLogInfo.h"
#include "tethering/datapacket/logs/FotaBlockRequest.h"
#include "tethering/datapacket/logs/J6LogData.h"
#include "tethering/datapacket/logs/SwVersion.h"
#include "tethering/packet/DataPacket.h"
#include "tethering/service/TetheringService.h"
#include "tethering/session/J6FirmwareBlocks.h"
#include "tethering/session/J6LogDownload.h"
#include "tethering/session/J6Service.h"
#include "tethering/session/J6StepWatchdog.h"
#include "tools/extensions/DataExtension.h"
#include "tools/extensions/StringExtension.h"

namespace tethering {

namespace {

void j6SessionProtocolConsole(const std::string& line) { platform::Console::logger("Tethering")->info("{}", line); }

// One observer for the whole process, not one per session: a later setDispatchObserver call
// replaces the earlier one, and null turns it off.
J6SessionProtocol::DispatchObserver dispatchObserver = nullptr;

// Runs before the branch does, so a branch that throws has still been reported. The names passed
// are string literals, so an observer may keep the pointer.
void reached(uint8_t packetID, const char* branch) {
    if (dispatchObserver != nullptr) dispatchObserver(packetID, branch);
}

double nowMilliseconds() { return platform::Clock::nowSeconds() * 1000.0; }

// One step of the configuration: the parameter the tag acknowledged, the progress shown for it,
// and the next parameter written with its value bytes.
struct ConfigurationStep {
    uint16_t acknowledged;
    const char* progress;
    uint16_t next;
    std::vector<uint8_t> values;
    const char* trace;
};

// The rows form a chain: the parameter one row writes is the one the next row sees acknowledged,
// giving 3, 4, 5, 7, 16, 17, 21, 23, 26, 27. J6StepWatchdog holds the same ids in the same order,
// and roadAnswer counts on that when it takes step + 1 as the next step. A parameter added,
// removed or moved here has to change there too.
const std::array<ConfigurationStep, 9>& configurationSteps() {
    static const std::array<ConfigurationStep, 9> steps = {{
        {3, "8", 4, {0xFF, 0x0F}, "Disable Crash Threshold1.\n"},
        {4, "16", 5, {0xFF, 0x0F}, "Disable Crash Threshold2.\n"},
        {5, "35", 7, {0xFF, 0x0F}, "Disable Crash Threshold3\n"},
        {7, "35", 16, {0x01}, "Disable Crash Threshold3\n"},
        {16, "45", 17, {0x0F, 0x00}, "Wake up period to 5 minutes\n"},
        {17, "55", 21, {0x00, 0x05, 0x05, 0x00}, "Turn on heading change reporting (Parameter 20, value 0x00)\n"},
        {21, "60", 23, {0xC8, 0x00}, "Periodic reporting at ignition off\n"},
        {23, "75", 26, {0xB0, 0x04, 0x50, 0xFB, 0x05, 0x00, 0xFF, 0x0F, 0xFF, 0x0F, 0xFF, 0x0F, 0xFF, 0x0F},
         "Trip distance store every 2000 meters (Parameter 23, value 0xC8, 0x00)\n"},
        {26, "80", 27, {0x01}, "Split big packets\n"},
    }};
    return steps;
}
// Equals `next` of the final row and has no row of its own; its acknowledgement ends the
// configuration in parameterSequence.
constexpr uint16_t lastParameter = 27;

// Marks the packet for saving and hands it on.
void saveMarked(J6Service& session, const std::string& raw, const std::string& frame) {
    // The flag stays set after the save, until packetHandler clears it for the next packet. The
    // result of save is not used, so a reported storing failure does not hold up the conversation.
    session.isDebug = true;
    J6SessionProtocol::save(session, raw, frame);
}

std::shared_ptr<Parameters> parameter(uint16_t id, std::vector<uint8_t> values) {
    auto packet = J6SessionProtocol::create<Parameters>(DataPacket::DP_TYPE_SET);
    packet->setParameter(id, 0, values, false);
    return packet;
}

// The tag key: kept in the secure store; a key an older installation left in the plain settings
// is moved there on first use.
std::string tagKeyText() {
    return platform::SecureStore::sharedInstance()
        .stringMigrating("AESK", platform::UserDefaults::standard())
        .value_or("");
}

void accessChallenge(J6Service& session, const J6AccessRequest& request) {
    session.broadcastUpdate(J6Service::ACTION_J6_AUTHENTICATING, session.UID, "");
    std::vector<uint8_t> key;
    // The conversion yields signed bytes while AES takes unsigned ones; the cast keeps the bit
    // pattern, so -1 becomes 0xFF.
    for (int8_t b : tools::StringExtension::aeskeyconversion(tagKeyText())) key.push_back(static_cast<uint8_t>(b));
    const auto challenge = request.getChallenge();
    j6SessionProtocolConsole("J6DATA Challenge is " + tools::DataExtension::toHexStringAES(challenge));

    // Without the 16 key bytes, or with a challenge too short for the response, there is no
    // answer the tag could accept: say so and send nothing.
    if (key.size() < AES::KEY_SIZE || challenge.size() < 4 || challenge.size() > AES::BLOCK_SIZE) {
        session.broadcastUpdate(Intents::TETHERING_WRONG_AES_KEY, "", "response is 0 or empty");
        j6SessionProtocolConsole("Challenge not answered: no usable tag key or challenge");
        return;
    }
    const auto mac = AES(key).calcCMAC(challenge);
    const auto response = tools::DataExtension::toHexStringAES(mac);
    if (response.empty() || response == "0")
        session.broadcastUpdate(Intents::TETHERING_WRONG_AES_KEY, "", "response is 0 or empty");
    // Neither the key nor the response is ever written to a log.
    j6SessionProtocolConsole("Sending Challenge Response...\n");
    J6SessionProtocol::sendStep(session, J6StepWatchdog::challengeResponse,
                                J6SessionProtocol::create<J6ChallengeResponse>(DataPacket::DP_TYPE_SET, mac));
}

void versionRequest(J6Service& session, const DataPacket& packet) {
    session.broadcastUpdate(J6Service::ACTION_J6_AUTHENTICATED, session.UID, "");
    j6SessionProtocolConsole("J6DATA CHALLENGE RESPONSE    [D]" + J6SessionProtocol::json(packet, false));
    session.log = "Requesting version number...\n";
    J6SessionProtocol::sendStep(session, J6StepWatchdog::versionRequest,
                                J6SessionProtocol::create<SwVersion>(DataPacket::DP_TYPE_GET));
}

void activation(J6Service& session, const SwVersion& packet, const std::string& frame) {
    j6SessionProtocolConsole("J6DATA VERSION");
    j6SessionProtocolConsole("[D]" + J6SessionProtocol::json(packet, true));
    // A number, not a character: std::to_string widens the byte to int, so a label of 7 becomes
    // the text "7".
    const uint8_t label = packet.getLabel();
    session.isDebug = true;
    session.version = std::to_string(label);  // before the save, so the record carries it
    saveMarked(session, J6SessionProtocol::json(packet, false), frame);
    session.log = "Activating device...\n";
    // Starts the chain by hand: the acknowledgement of 3 is what the first row of
    // configurationSteps waits for.
    J6SessionProtocol::sendStep(session, J6StepWatchdog::parameterWrite(3), parameter(3, {0x03}));
    session.broadcastUpdate(J6Service::ACTION_J6_START_CONFIGURATION, session.UID, "0");
}

void headingChange(J6Service& session, const DataPacket& packet, const std::string& frame) {
    j6SessionProtocolConsole("J6DATA CHANGESTATUS ");
    j6SessionProtocolConsole("[D]" + J6SessionProtocol::json(packet, true));
    session.log = "Status Info received :" + J6SessionProtocol::json(packet, true);
    saveMarked(session, J6SessionProtocol::json(packet, false), frame);
    // Plain send, because parameter 20 is not on the road: the watchdog keeps waiting for whatever
    // step it had. An acknowledgement naming 20 is saved by parameterSequence, matches no row and
    // sends nothing further.
    J6SessionProtocol::send(session, parameter(20, {0x00}));
    session.log += "Turning heading change ON\n";
}

// Saves the acknowledgement, then writes the parameter that follows it. An acknowledged 5 matches
// the third row: progress "35" is broadcast, parameter 7 is written with 0xFF 0x0F, and the
// watchdog starts waiting for the answer to 7.
void parameterSequence(J6Service& session, const Parameters& packet, const std::string& frame) {
    j6SessionProtocolConsole("J6DATA PARAMETER [D] " + J6SessionProtocol::json(packet, false));
    saveMarked(session, J6SessionProtocol::json(packet, false), frame);
    const uint16_t id = packet.getParamId();
    // Made before the lookup, so a refused packet type ends in packetHandler's error path even for
    // an id that would have sent nothing.
    auto next = J6SessionProtocol::create<Parameters>(DataPacket::DP_TYPE_SET);
    for (const auto& step : configurationSteps()) {
        if (step.acknowledged != id) continue;
        session.broadcastUpdate(J6Service::ACTION_J6_PROGRESS_CONFIGURATION, session.UID, step.progress);
        next->setParameter(step.next, 0, step.values, false);
        J6SessionProtocol::sendStep(session, J6StepWatchdog::parameterWrite(step.next), next);
        session.log += step.trace;
        if (id == 21) j6SessionProtocolConsole("TPeriodic reporting at ignition off\n");
        return;
    }
    if (id != lastParameter) return;
    session.broadcastUpdate(J6Service::ACTION_J6_END_CONFIGURATION, session.UID, "100");
    session.log += "ACTIVATION COMPLETE SENDING LOGSTART\n";
    j6SessionProtocolConsole("Requesting Area Log Information...\n.");
    session.log = "Requesting Area Log Information...\n";
    J6SessionProtocol::sendStep(session, J6StepWatchdog::areaLogRequest,
                                J6SessionProtocol::create<AreaLogInfo>(DataPacket::DP_TYPE_GET));
}

// The JSON is joined by hand without escaping, which holds because the text is fixed words and a
// number: id 99 is saved as { "error" : "Unhandled packet of type 99"}.
void unhandled(J6Service& session, uint8_t packetID, const std::string& frame) {
    session.isDebug = true;
    const std::string text = "Unhandled packet of type " + std::to_string(packetID);
    session.log = text + " \n";
    saveMarked(session, "{ \"error\" : \"" + text + "\"}", frame);
}

// The road step a packet answers and the step its branch sends next; nothing for packets
// outside the access and configuration road.
struct RoadAnswer {
    int answers;
    int next;
};

// Maps a packet to positions on the road without changing anything. An acknowledgement of
// parameter 16, fifth in the watchdog's list, answers versionRequest + 5 and leads to
// versionRequest + 6, the write of 17.
std::optional<RoadAnswer> roadAnswer(uint8_t packetID, const DataPacket& packet) {
    switch (packetID) {
        case 37:
            return RoadAnswer{J6StepWatchdog::accessRequest, J6StepWatchdog::challengeResponse};
        case 38:
            return RoadAnswer{J6StepWatchdog::challengeResponse, J6StepWatchdog::versionRequest};
        case 2:
            return RoadAnswer{J6StepWatchdog::versionRequest, J6StepWatchdog::parameterWrite(3)};
        case 8: {
            const auto* parameters = dynamic_cast<const Parameters*>(&packet);
            const int step = parameters ? J6StepWatchdog::parameterWrite(parameters->getParamId()) : -1;
            // Covers both a packet of another class and a parameter off the road. dispatch then
            // skips the step check, and its switch sends the first to unhandled and the second to
            // parameterSequence.
            if (step < 0) return std::nullopt;
            return RoadAnswer{step, step + 1};  // after parameter 27 comes the log-area request
        }
        case 32:
            return RoadAnswer{J6StepWatchdog::areaLogRequest, J6StepWatchdog::areaLogRequest + 1};
        default:
            return std::nullopt;
    }
}

// Runs the branch of the packet's id; a packet whose class does not match its id is unhandled.
void dispatch(J6Service& session, uint8_t packetID, const std::shared_ptr<DataPacket>& packet,
              const std::string& frame) {
    if (const auto road = roadAnswer(packetID, *packet)) {
        auto& watchdog = session.stepWatchdog();
        // Done before the branch runs, so the wait ends even when the branch sends nothing, as
        // when accessChallenge has no usable key.
        watchdog.answered(road->answers);
        // A late or repeated answer to a step the road has left behind: the road never goes back.
        if (!watchdog.allows(road->next)) {
            reached(packetID, "earlier step");
            j6SessionProtocolConsole("J6DATA [D] answer to an earlier step " + std::to_string(road->answers) +
                                     ": nothing sent");
            // The normal branches of these two ids save their packet, so a late one still leaves a
            // record although it is not answered.
            if (packetID == 2 || packetID == 8) saveMarked(session, J6SessionProtocol::json(*packet, false), frame);
            return;
        }
    }
    // A branch that ran returns at once; a failed cast breaks out of the switch and falls to the
    // unhandled call at the end.
    switch (packetID) {
        case 0:
            reached(packetID, "TerminalId");
            return J6LogDownload::terminalIdentity(session, *packet);
        case 32:
            if (auto area = std::dynamic_pointer_cast<AreaLogInfo>(packet)) {
                reached(packetID, "AreaLogInfo");
                return J6LogDownload::areaLogInfo(session, *area);
            }
            break;
        case 36:
            reached(packetID, "Ping");
            j6SessionProtocolConsole("J6DATA [I] PONG : " + J6SessionProtocol::json(*packet, true));
            session.log += "Pong!";
            return;
        case 37:
            if (auto request = std::dynamic_pointer_cast<J6AccessRequest>(packet)) {
                reached(packetID, "J6AccessRequest");
                return accessChallenge(session, *request);
            }
            break;
        case 38:
            reached(packetID, "J6ChallengeResponse");
            return versionRequest(session, *packet);
        case 2:
            if (auto version = std::dynamic_pointer_cast<SwVersion>(packet)) {
                reached(packetID, "SwVersion");
                return activation(session, *version, frame);
            }
            break;
        case 4:
            reached(packetID, "ChangeStatus");
            return headingChange(session, *packet, frame);
        case 8:
            if (auto parameters = std::dynamic_pointer_cast<Parameters>(packet)) {
                reached(packetID, "Parameters");
                return parameterSequence(session, *parameters, frame);
            }
            break;
        case 22:
            reached(packetID, "FotaManagement");
            return J6FirmwareBlocks::management(session);
        case 23:
            if (auto request = std::dynamic_pointer_cast<FotaBlockRequest>(packet)) {
                reached(packetID, "FotaBlockRequest");
                return J6FirmwareBlocks::blockRequest(session, *request);
            }
            break;
        case 14:
            if (auto chunk = std::dynamic_pointer_cast<J6LogData>(packet)) {
                reached(packetID, "J6LogData");
                return J6LogDownload::logData(session, *chunk, frame);
            }
            break;
        default:
            break;
    }
    reached(packetID, "unhandled");
    unhandled(session, packetID, frame);
}

}  // namespace

void J6SessionProtocol::setDispatchObserver(DispatchObserver observer) { dispatchObserver = observer; }

std::string J6SessionProtocol::packetHandler(J6Service& session, uint8_t packetID,
                                             const std::shared_ptr<DataPacket>& packet, const std::string& frame) {
    // Reset even when the packet is null, so the caller then gets an empty log. The version and
    // the step watchdog are left alone, because they carry the conversation from one packet to the
    // next.
    session.buffer.clear();
    session.log.clear();
    session.isDebug = false;
    if (!packet) return session.log;
    try {
        session.broadcastUpdate(Intents::ACTION_DEVICE_DATA_RX, session.UID, json(*packet, true));
        dispatch(session, packetID, packet, frame);
    } catch (const CreationFailed&) {
        // This handler has to stand before the general one: CreationFailed is itself a
        // std::exception, and the first matching handler wins. The text is appended, so what the
        // branch had already logged stays in front of it.
        session.log += "Error \n";
        session.isDebug = true;
        j6SessionProtocolConsole("Error ");
        save(session, "Error", "");
    } catch (const std::exception& e) {
        // Nothing may leave the Bluetooth callback; the tag's next packet goes on from here.
        j6SessionProtocolConsole(std::string("Packet ") + std::to_string(packetID) + " not handled: " + e.what());
    }
    return session.log;
}

void J6SessionProtocol::sendStep(J6Service& session, int step, const std::shared_ptr<DataPacket>& packet) {
    // The order matters: send puts the framed bytes into session.buffer, and the watchdog then
    // takes its own copy. packetHandler clears that buffer on the next packet, while a resend may
    // still need the frame.
    send(session, packet);
    session.stepWatchdog().sent(session, step, session.buffer);
}

void J6SessionProtocol::send(J6Service& session, const std::shared_ptr<DataPacket>& packet, bool clearing) {
    session.buffer = session.getPacket(packet);
    if (clearing) session.clearInputBuffer();
    session.WriteToJ6(session.buffer);
}

bool J6SessionProtocol::save(J6Service& session, const std::string& raw, const std::string& frame) {
    // Both stamps are in milliseconds, the second set one second ahead: at a clock of 1000.5
    // seconds they are 1000500 and about 1001500. The record carries session.version as it stands
    // now, so a new version must be set before the call.
    const double fetch = nowMilliseconds();
    const double sent = nowMilliseconds() + 1000.0;
    return TetheringService::sharedInstance().saveLogData(fetch, session.version, raw, 0, sent, frame).acknowledge();
}

std::string J6SessionProtocol::json(const DataPacket& packet, bool pretty) {
    return packet.toJsonString(pretty).value_or("");
}

}  // namespace tethering
