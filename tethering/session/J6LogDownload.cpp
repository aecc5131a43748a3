/*
 * Drives the download of a tag's log from received packets and a repeating timer. An identity or
 * log-area report sends LogStart; a chunk that follows is saved, remembered and then acknowledged
 * through the session's completion, and an empty chunk closes the round. LogDataIN and
 * LogDataLAST_IN tell the timer whether chunks are still coming, so a quiet download is asked for
 * again. The counters, sizes and timer all live in the session.
 */
#include "tethering/session/J6LogDownload.h"

#include <sstream>
#include <thread>

#include "platform/application/Application.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/RunLoop.h"
#include "tethering/datapacket/logs/AreaLogInfo.h"
#include "tethering/datapacket/logs/J6LogData.h"
#include "tethering/datapacket/logs/LogAck.h"
#include "tethering/datapacket/logs/LogStart.h"
#include "tethering/session/J6Service.h"
#include "tethering/session/J6SessionProtocol.h"
#include "tethering/session/LastStoredChunk.h"
#include "tools/database/FailedWrites.h"
#include "tools/extensions/NumberText.h"

namespace tethering {

namespace {

void j6LogDownloadConsole(const std::string& line) { platform::Console::logger("Tethering")->info("{}", line); }

std::string j6LogDownloadNumber(double value) { return tools::NumberText::format(value); }

std::string j6LogDownloadCurrentThreadDescription() {
    std::ostringstream text;
    text << "<Thread " << std::this_thread::get_id() << ">";
    return text.str();
}

void sendLogStart(J6Service& session) {
    J6SessionProtocol::send(session, J6SessionProtocol::create<LogStart>(DataPacket::DP_TYPE_SET), true);
}

}  // namespace

void J6LogDownload::terminalIdentity(J6Service& session, const DataPacket& packet) {
    j6LogDownloadConsole("J6DATA [D] " + J6SessionProtocol::json(packet, false));
    sendLogStart(session);
}

void J6LogDownload::areaLogInfo(J6Service& session, const AreaLogInfo& packet) {
    session.log += "AREA LOG INFO\n";
    // A size the packet does not carry counts as 0. With 5000 bytes used and 1200 acknowledged,
    // 3800 are announced as left.
    session.areaLogBytesToDownload = packet.getUsedSize().value_or(0);
    session.areaLogSentAcked = packet.getSentAcked().value_or(0);
    // Both sizes come from 32-bit fields, so the difference cannot overflow.
    session.logDataToDownload = session.areaLogBytesToDownload - session.areaLogSentAcked;
    j6LogDownloadConsole(std::to_string(session.logDataToDownload));
    session.broadcastUpdate(J6Service::ACTION_J6_LOG_DATA_AVAILABLE, session.UID,
                            std::to_string(session.logDataToDownload) + " octets to transmit");
    sendLogStart(session);
    session.startLogTimer();
}

void J6LogDownload::logData(J6Service& session, const J6LogData& packet, const std::string& frame) {
    ++session.LogDataIN;
    // Kept in the session first, because completion builds the acknowledgement and its log line
    // from these fields.
    session.mbHandle = packet.getHandle();
    session.miSize = packet.getSize();
    session.remaining = packet.getRemaining();
    const double size = static_cast<double>(session.miSize);
    const double toDownload = static_cast<double>(session.logDataToDownload);
    j6LogDownloadConsole("misize " + std::to_string(session.miSize));
    j6LogDownloadConsole("misize to double " + j6LogDownloadNumber(size));
    j6LogDownloadConsole("logDataToDownload " + j6LogDownloadNumber(toDownload));
    if (toDownload != 0) j6LogDownloadConsole("Double(miSize) / Double(logDataToDownload) " + j6LogDownloadNumber(size / toDownload));

    if (session.miSize != 0) {
        j6LogDownloadConsole("Progress 0");
        session.broadcastUpdate(J6Service::ACTION_J6_LOG_DATA_RX, session.UID, "0");
        // The same text is saved and digested, so a chunk that comes again unchanged can be
        // recognised by its digest.
        const std::string raw = J6SessionProtocol::json(packet, false);
        const std::string digest = LastStoredChunk::digest(raw);
        // The chunk stored last, sent again because its acknowledgement never reached the tag.
        if (LastStoredChunk::isLastStored(session.UID, session.mbHandle, digest)) {
            j6LogDownloadConsole("J6DATA chunk " + std::to_string(session.mbHandle) + " is stored already: acknowledged again");
            session.completion(true);
            return;
        }
        // Acknowledged only once the upload holds the chunk: otherwise the tag keeps it and sends
        // it again, so nothing is lost, and a store that refuses it counts no record lost.
        const bool stored = [&] {
            // Lives until the lambda returns, so it covers this save and no later write.
            tools::FailedWrites::Kept kept(tools::FailedWrites::Keeper::source, "RealmEncryptedEntity",
                                           "not acknowledged: the tag keeps it and sends it again");
            return J6SessionProtocol::save(session, raw, frame);
        }();
        // Remembered only when stored: otherwise a refused chunk would be taken for a stored one
        // on its return and acknowledged without being saved. It comes before completion so that
        // the chunk is already known if the acknowledgement gets lost.
        if (stored) LastStoredChunk::remember(session.UID, session.mbHandle, digest);
        session.completion(stored);
        return;
    }
    session.broadcastUpdate(J6Service::ACTION_J6_LOG_DATA_COMPLETE, session.UID, "100");
    // Equal counters make the next connected timer tick send LogStart, so the tag is asked for its
    // log again after a finished round.
    session.LogDataIN = 0;
    session.LogDataLAST_IN = 0;
    j6LogDownloadConsole("J6DATA");
    j6LogDownloadConsole("No data send to server.");
    session.log = "No data send to server\n";
    session.completion(true);
}

// Without success nothing is sent, which leaves the chunk unacknowledged. A LogAck that cannot be
// created is reported and ends the call, so the caller sees no CreationFailed from it.
void J6LogDownload::completion(J6Service& session, bool success) {
    if (success) {
        j6LogDownloadConsole("J6DATALog uploaded. Sending ack....");
        std::shared_ptr<LogAck> ack;
        try {
            ack = J6SessionProtocol::create<LogAck>(DataPacket::DP_TYPE_SET);
        } catch (const J6SessionProtocol::CreationFailed&) {
            j6LogDownloadConsole("error completion LogAck");
            return;
        }
        // The cast keeps the low byte: handle 300 goes out as 44.
        ack->setHandle(static_cast<uint8_t>(session.mbHandle));  // one byte on the wire
        ack->setSize(session.miSize);
        j6LogDownloadConsole("J6DATA ACK TOSTRING " + ack->toString());
        J6SessionProtocol::send(session, ack);
    }
    session.log = "Got log data... sending ack." + std::to_string(session.remaining) + " to go.\n";
}

void J6LogDownload::startLogTimer(J6Service& session) {
    j6LogDownloadConsole("Starting timer");
    // Each log-area report re-arms the timer: the earlier timer and its background task end here,
    // so one timer runs per session and none is left behind.
    if (session.logTimer) session.logTimer->invalidate();
    endBackgroundTask(session);
    auto& application = platform::Application::sharedApplication();
    // Both callbacks hold the session weakly: a shared pointer kept by the session's own timer
    // would keep the session alive, and its destructor would then not run to stop the timer.
    std::weak_ptr<J6Service> weak = session.weak_from_this();
    session.logTimerBackgroundTaskIdentifier = application.beginBackgroundTask([weak] {
        if (auto self = weak.lock()) endBackgroundTask(*self);
    });
    session.logTimer = platform::RunLoop::main().scheduleTimer(retrievalPeriod, true, [weak](platform::Timer&) {
        auto self = weak.lock();
        if (!self) return;
        // A standard exception is stopped here so that it does not pass into the run loop.
        try {
            self->retrieveLog();
        } catch (const std::exception& e) {
            j6LogDownloadConsole(std::string("Retrieve LOGDATA failed: ") + e.what());
        }
    });
    j6LogDownloadConsole("After Starting timer");
}

void J6LogDownload::retrieveLog(J6Service& session) {
    j6LogDownloadConsole("RetrieveLog calling. Current thread " + j6LogDownloadCurrentThreadDescription());
    if (!session.mIsConnected) {
        j6LogDownloadConsole("Retrieve LOGDATA return -> device not connected");
        return;
    }
    j6LogDownloadConsole("Retrieve LOGDATA LogDataLAST_IN: " + std::to_string(session.LogDataLAST_IN) +
            " LogDataIN: " + std::to_string(session.LogDataIN));
    // With 12 chunks now and 9 at the last tick the download is moving, and only the mark advances
    // to 12; 12 and 12 means that no chunk came in between, and LogStart goes out. A tick without
    // a connection returns earlier and leaves the mark alone.
    if (session.LogDataIN == session.LogDataLAST_IN) {
        j6LogDownloadConsole("Sending Log Start");
        try {
            sendLogStart(session);
        } catch (const J6SessionProtocol::CreationFailed&) {
            j6LogDownloadConsole("Error when trying to send LogStart to J6");
            return;
        }
    }
    session.LogDataLAST_IN = session.LogDataIN;
}

void J6LogDownload::endBackgroundTask(J6Service& session) {
    if (!session.logTimerBackgroundTaskIdentifier) return;
    platform::Application::sharedApplication().endBackgroundTask(*session.logTimerBackgroundTaskIdentifier);
    // Cleared so that a second call does nothing: re-arming, disconnecting, the destructor and the
    // callback given with the task can each come here.
    session.logTimerBackgroundTaskIdentifier.reset();
}

}  // namespace tethering
