/*
 * Ties the marks of accepted records to the deletion of their stored rows. remove() and
 * retryRemovals() both go through removeMarkedRow(), which settles the mark when the delete
 * returns and remembers it when anything throws. unremoved() checks the standing marks against the
 * store. The state they share is the one AcceptedMarks object behind marks(); a store is opened
 * per call and closed with it.
 */
#include "tools/debuginfo/AcceptedDebugInfos.h"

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

// Set during static initialization, so the reset is registered before a test can ask for it.
const bool acceptedDebugInfosResetRegistered = [] {
    platform::SingletonResets::add("tools.AcceptedDebugInfos", [] { AcceptedDebugInfos::resetForTests(); });
    return true;
}();

// Removes the row a mark names, noting whether it stayed; the store is opened at the first call.
bool removeMarkedRow(std::optional<RealmDatabaseManager>& store, const std::string& mark, const AcceptedMarks::Named& named) {
    const int64_t id = named.id;
    try {
        // Opened inside the try, so a store that can't be opened counts as a row that stayed. The
        // optional is then still empty, and the next mark of the same pass tries to open it again.
        if (!store) store.emplace();
        store->deleteMarkedDebugInfo(id, named.text);
        AcceptedDebugInfos::marks().settled({mark});
        return true;
    } catch (...) {
        platform::Console::logger("Tools")->info(
            "{}", "Failed to delete DebugInfo id " + std::to_string(id) + " with error " +
                      ToolsExceptions::describe(std::current_exception()));
        // A row that stays is one this process could not remove: its mark stands for it.
        AcceptedDebugInfos::marks().remember(mark);
        return false;
    }
}

}  // namespace

const AcceptedMarks& AcceptedDebugInfos::marks() {
    (void)acceptedDebugInfosResetRegistered;
    static const AcceptedMarks accepted{defaultsKey, "RealmDebugInfo"};
    return accepted;
}

std::string AcceptedDebugInfos::markOf(int64_t id, const std::string& timeStamp, const std::string& token) {
    return AcceptedMarks::markOf(id, token.empty() ? timeStamp : token);
}

std::string AcceptedDebugInfos::markOf(const DebugInfo& record) {
    return markOf(record.thisId().value_or(0), record.thisTimeStamp(), record.thisToken());
}

std::string AcceptedDebugInfos::markOf(const RealmDebugInfo& row) { return markOf(row.id, row.timeStamp, row.token); }

AcceptedDebugInfos::Unremoved AcceptedDebugInfos::unremoved() {
    return marks().standing([](const std::string& mark) {
        const auto named = AcceptedMarks::read(mark);
        // A mark that can't be read names no row, so it isn't told as unremoved.
        if (!named) return false;
        try {
            return RealmDatabaseManager::holdsMarkedDebugInfo(named->id, named->text);
        } catch (...) {
            return true;  // unread, it may be stored still: told as the mark stands
        }
    });
}

void AcceptedDebugInfos::removed(const std::string& mark) {
    marks().drop({mark});
    marks().settled({mark});
}

bool AcceptedDebugInfos::keep(const std::string& mark, bool removalCounted) { return marks().keep(mark, removalCounted); }

bool AcceptedDebugInfos::remove(const DebugInfo& record) {
    std::optional<RealmDatabaseManager> store;
    const auto lossesBefore = Database::lossesOnThisThread();
    const auto mark = markOf(record);
    const auto named = AcceptedMarks::read(mark);
    if (named && removeMarkedRow(store, mark, *named)) return true;
    // A loss counter that moved on this thread during the delete means the refused removal was
    // counted there already, so keep() is told not to count the same record twice.
    keep(mark, Database::lossesOnThisThread() != lossesBefore);
    return false;
}

AcceptedMarks::Pass AcceptedDebugInfos::retryRemovals() {
    // One store serves the whole pass, and it is opened only when a readable mark needs it.
    std::optional<RealmDatabaseManager> store;
    return marks().retryRemovals([&](const std::string& mark) {
        const auto named = AcceptedMarks::read(mark);
        if (!named) return true;  // names no record: nothing to keep it for
        return removeMarkedRow(store, mark, *named);
    });
}

}  // namespace tools
