#pragma once
#include <string>

namespace tethering {

class AreaLogInfo;
class DataPacket;
class J6LogData;
class J6Service;

// The tag's log download, the session's side: the log area, LogStart, each chunk handed to the
// upload and acknowledged, the end of the log, and the 180-second retrieval timer that starts a
// stalled or finished download again. Its counters live in the session's fields. Main thread only.
class J6LogDownload {
public:
    static constexpr double retrievalPeriod = 180.0;  // seconds

    // The tag's identity: ask for its log.
    static void terminalIdentity(J6Service& session, const DataPacket& packet);
    // How much is left to download; asks for the log and (re)starts the retrieval timer.
    static void areaLogInfo(J6Service& session, const AreaLogInfo& packet);
    // One chunk: handed to the upload and acknowledged once stored; an empty one ends the log.
    static void logData(J6Service& session, const J6LogData& packet, const std::string& frame);

    // Acknowledges the last chunk when `success`; without it the tag sends the chunk again.
    static void completion(J6Service& session, bool success);
    // A new retrieval timer and background task, replacing any earlier ones.
    static void startLogTimer(J6Service& session);
    // Timer tick: LogStart again when no chunk came since the previous tick.
    static void retrieveLog(J6Service& session);
    // Ends the background task held for the timer, if any.
    static void endBackgroundTask(J6Service& session);
};

}  // namespace tethering
