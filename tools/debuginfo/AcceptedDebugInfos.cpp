#include "tools/debuginfo/AcceptedDebugInfos.h"

#include <map>
#include <mutex>
#include <optional>
#include <unordered_set>

#include "platform/foundation/Console.h"
#include "platform/testing/TestEnvironment.h"
#include "tools/database/Database.h"
#include "tools/debuginfo/DebugInfo.h"
#include "tools/realm/RealmDatabaseManager.h"
#include "tools/vocabulary/ToolsExceptions.h"

namespace tools {

namespace {

std::mutex unremovedMutex;
// Accepted records this process could not remove, by mark: whether the mark reached the disk.
std::map<std::string, bool> unremovedMarks;

const bool acceptedDebugInfosResetRegistered = [] {
    platform::SingletonResets::add("tools.AcceptedDebugInfos", [] { AcceptedDebugInfos::resetForTests(); });
    return true;
}();

// A row that stays keeps what is known of its mark: one read back from the marks is on disk.
void noteUnremoved(const std::string& mark, bool stays) {
    std::lock_guard lock(unremovedMutex);
    if (stays)
        unremovedMarks.try_emplace(mark, true);
    else
        unremovedMarks.erase(mark);
}

// The id and time stamp a mark names; nothing for a mark this process did not write.
bool readMark(const std::string& mark, int64_t& id, std::string& timeStamp) {
    const auto at = mark.find('@');
    if (at == std::string::npos || at == 0 || at > 18) return false;
    id = 0;
    for (std::size_t i = 0; i < at; ++i) {
        if (mark[i] < '0' || mark[i] > '9') return false;
        id = id * 10 + (mark[i] - '0');
    }
    timeStamp = mark.substr(at + 1);
    return true;
}

// Removes the row a mark names, noting whether it stayed; the store is opened at the first call.
bool removeMarkedRow(std::optional<RealmDatabaseManager>& store, int64_t id, const std::string& timeStamp) {
    const auto mark = AcceptedDebugInfos::markOf(id, timeStamp);
    try {
        if (!store) store.emplace();
        store->deleteDebugInfo(id, timeStamp);
        noteUnremoved(mark, false);
        return true;
    } catch (...) {
        platform::Console::logger("Tools")->info(
            "{}", "Failed to delete DebugInfo id " + std::to_string(id) + " with error " +
                      ToolsExceptions::describe(std::current_exception()));
        noteUnremoved(mark, true);
        return false;
    }
}

}  // namespace

const AcceptedMarks& AcceptedDebugInfos::marks() {
    (void)acceptedDebugInfosResetRegistered;
    static const AcceptedMarks accepted{defaultsKey, "RealmDebugInfo"};
    return accepted;
}

std::string AcceptedDebugInfos::markOf(int64_t id, const std::string& timeStamp) { return std::to_string(id) + "@" + timeStamp; }

std::string AcceptedDebugInfos::markOf(const DebugInfo& record) {
    return markOf(record.thisId().value_or(0), record.thisTimeStamp());
}

bool AcceptedDebugInfos::keep(const std::string& mark, bool removalCounted) {
    const bool kept = marks().add(mark, removalCounted);
    std::lock_guard lock(unremovedMutex);
    unremovedMarks[mark] = kept;
    return kept;
}

bool AcceptedDebugInfos::remove(const DebugInfo& record) {
    std::optional<RealmDatabaseManager> store;
    const auto lossesBefore = Database::lossesOnThisThread();
    if (removeMarkedRow(store, record.thisId().value_or(0), record.thisTimeStamp())) return true;
    keep(markOf(record), Database::lossesOnThisThread() != lossesBefore);
    return false;
}

AcceptedMarks::Pass AcceptedDebugInfos::retryRemovals() {
    std::optional<RealmDatabaseManager> store;
    return marks().retryRemovals([&](const std::string& mark) {
        int64_t id = 0;
        std::string timeStamp;
        if (!readMark(mark, id, timeStamp)) return true;  // names no record: nothing to keep it for
        return removeMarkedRow(store, id, timeStamp);
    });
}

AcceptedDebugInfos::Unremoved AcceptedDebugInfos::unremoved() {
    std::lock_guard lock(unremovedMutex);
    Unremoved counts;
    for (const auto& [mark, marked] : unremovedMarks) ++(marked ? counts.marked : counts.unmarked);
    return counts;
}

void AcceptedDebugInfos::resetForTests() {
    std::lock_guard lock(unremovedMutex);
    unremovedMarks.clear();
}

}  // namespace tools
