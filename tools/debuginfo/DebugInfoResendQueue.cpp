#include "tools/debuginfo/DebugInfoResendQueue.h"

#include "platform/foundation/Console.h"
#include "tools/debuginfo/AcceptedDebugInfos.h"
#include "tools/transmission/NetworkRequests.h"
#include "tools/vocabulary/ToolsExceptions.h"
#include "tools/vocabulary/TransmissionStatus.h"

namespace tools {

std::shared_ptr<ResendQueue> DebugInfoResendQueue::make(const std::optional<std::string>& url) {
    auto transmitter = std::make_shared<DebugInfoTransmitter>(url);
    return std::shared_ptr<DebugInfoResendQueue>(new DebugInfoResendQueue(std::make_shared<DebugInfoController>(transmitter)));
}

std::optional<std::vector<ResendQueue::Entry>> DebugInfoResendQueue::failedEntries() {
    // A row that no longer reads as a record is skipped with a line: it must not keep every other
    // failed record from being sent again.
    auto records = RealmDatabaseManager::getAllFailedTransmittedDebugInfos([](const RealmDebugInfo& row) {
        try {
            return RealmDebugInfo::createDebugInfo(&row);
        } catch (...) {
            platform::Console::logger("Tools")->info(
                "{}", "Skipping stored DebugInfo id " + std::to_string(row.id) + ": " +
                          ToolsExceptions::describe(std::current_exception()));
            return std::shared_ptr<DebugInfo>();
        }
    });
    if (!records) return std::nullopt;
    std::vector<Entry> entries;
    std::weak_ptr<DebugInfoResendQueue> self = weak_from_this();
    const auto accepted = AcceptedDebugInfos::marks().set();
    for (const auto& record : *records) {
        if (!record) continue;
        // Accepted already; only its row is left, for the next launch to remove.
        if (!accepted.empty() && accepted.count(AcceptedDebugInfos::markOf(*record)) != 0) continue;
        entries.push_back(Entry{std::to_string(record->thisId().value_or(0)), record->thisAttempts(), record->thisNextAttempt(),
                                [self, record](Completion done) {
                                    if (auto queue = self.lock()) queue->resend(record, std::move(done));
                                }});
    }
    return entries;
}

void DebugInfoResendQueue::resend(const std::shared_ptr<DebugInfo>& record, Completion completion) {
    const int64_t id = record->thisId().value_or(0);
    if (inFlight_.count(id) != 0) {
        completion(0, "DebugInfo id " + std::to_string(id) + " is already being sent.");
        return;
    }
    // The transmitter answers a record that is not due before transmit returns: nothing to mark then.
    auto returned = std::make_shared<bool>(false);
    auto answeredAtOnce = std::make_shared<bool>(false);
    std::weak_ptr<DebugInfoResendQueue> self = weak_from_this();
    controller_->transmit(record, [self, record, id, returned, answeredAtOnce, completion](int64_t code,
                                                                                          const std::string& message) {
        if (!*returned) {
            *answeredAtOnce = true;
            completion(static_cast<int>(code), message);
            return;
        }
        if (auto queue = self.lock()) {
            // Marked here, before the record may be offered again: a background change could come
            // after the next pass and let that pass send the record once more.
            // A row the store refuses to remove is marked instead: accepted, it must not go again.
            // One a stop kept from beginning is left as it was: no attempt was made.
            try {
                if (code == 200 || code == 201)
                    AcceptedDebugInfos::remove(*record);
                else if (code != NetworkRequests::notStartedCode)
                    queue->controller_->setStatus(record, rawValue(TransmissionStatus::failed));
            } catch (...) {
                platform::Console::logger("Tools")->info(
                    "{}", "Failed to mark DebugInfo id " + std::to_string(id) + " with error " +
                              ToolsExceptions::describe(std::current_exception()));
            }
            queue->inFlight_.erase(id);
        }
        completion(static_cast<int>(code), message);
    });
    *returned = true;
    if (!*answeredAtOnce) inFlight_.insert(id);  // on its way; the answer clears it
}

}  // namespace tools
