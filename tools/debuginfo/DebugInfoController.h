#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "tools/debuginfo/DebugInfo.h"
#include "tools/debuginfo/DebugInfoTransmitter.h"
#include "tools/realm/RealmDatabaseManager.h"

namespace tools {

// The one way clients store, find, mark, upload and clear debug-info records: a transmitter given
// by the creator and a store opened on the constructing thread, where the controller is used.
// Every failure is a ToolsExceptions DebugInfoController whose reason wraps the cause. Storing and
// marking need a transmitter with a URL (isReady()).
class DebugInfoController {
public:
    using Completion = std::function<void(int64_t statusCode, const std::string& message)>;

    explicit DebugInfoController(std::shared_ptr<DebugInfoTransmitter> withDebugInfoTransmitter);

    std::shared_ptr<DebugInfo> getDebugInfo(std::optional<int64_t> withId);
    std::shared_ptr<DebugInfo> getNextDebugInfoToTransmit();
    std::shared_ptr<DebugInfo> getNextFailedDebugInfoTransmission();
    int64_t getNumberOfFailedDebugInfosToResend();

    // Writes the record and answers the id of its row.
    int64_t save(const std::shared_ptr<DebugInfo>& thisDebugInfo);
    // Sets the status through the record (retry policy included) and stores the record now.
    void setStatus(const std::shared_ptr<DebugInfo>& forThisDebugInfo, const std::optional<std::string>& withStatus);
    void update(std::optional<int64_t> thisRecordId, const std::shared_ptr<DebugInfo>& withThisDebugInfo);
    // Returns at once; in the background "sent" deletes the row, "failed" applies the retry policy
    // to the row, any other status is stored as it is. `applied`, when given, runs on the main run
    // loop once that change is done (true) or has failed (false), not when the call itself throws.
    void setStatusAsync(std::optional<int64_t> forThisDebugInfoId, const std::optional<std::string>& withStatus,
                        std::function<void(bool done)> applied = {});

    // The completion gets the transmitter's answer unchanged (see DebugInfoTransmitter).
    void transmit(const std::shared_ptr<DebugInfo>& thisDebugInfo, Completion completion);
    // True when a "local" (or "failed") record was found and handed over; the answer comes later.
    bool transmitNextDebugInfo(Completion completion);
    bool transmitNextFailedDebugInfo(Completion completion);
    void clearAllDebugInfos();
    bool isReady() const;

private:
    void handOver(const std::shared_ptr<DebugInfo>& record, Completion completion);

    std::shared_ptr<DebugInfoTransmitter> transmitter_;
    std::shared_ptr<RealmDatabaseManager> databaseManager_;
};

}  // namespace tools
