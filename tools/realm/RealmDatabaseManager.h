#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "tools/database/Database.h"
#include "tools/realm/DebugInfoPredicate.h"
#include "tools/realm/RealmDebugInfo.h"
#include "tools/realm/RealmEncryptedEntity.h"
#include "tools/vocabulary/ToolsExceptions.h"
#include "tools/vocabulary/TransmissionStatus.h"

namespace tools {

// The record store of the two upload queues: debug-info rows and encrypted rows in the system's
// SQLite file. A store holds the connection of the thread that made it and is used on that thread.
// Every failure is a ToolsExceptions DatabaseManager whose reason wraps the cause.
//
// The queries that answer records take a converter from row to record (the record classes pass
// theirs); without one they answer the rows. A converter's failure is wrapped like any other.
class RealmDatabaseManager {
public:
    struct Rows {
        template <class Row>
        Row operator()(const Row& row) const {
            return row;
        }
    };
    // A present row as it is; an absent one fails the way the debug-info row converter does.
    struct PresentDebugInfoRow {
        RealmDebugInfo operator()(const std::optional<RealmDebugInfo>& row) const;
    };

    // Runs the schema step and opens the database; throws DatabaseManager when it cannot.
    RealmDatabaseManager();

    const std::shared_ptr<Database>& realm() const { return realm_; }
    void setRealm(std::shared_ptr<Database> realm) { realm_ = std::move(realm); }

    // Inserts a new row under a key taken inside the same write transaction (largest key + 1,
    // 0 for an empty table) and writes that key back into the row.
    void commit(RealmEncryptedEntity* thisRealmObject);
    void commit(RealmDebugInfo* thisRealmObject);
    // Inserts the row or replaces the stored row with the same key.
    void update(const RealmEncryptedEntity* thisRealmObject);
    void update(const RealmDebugInfo* thisRealmObject);

    // Debug-info rows.
    void clearAllDebugInfos();
    int64_t countRecordsOfDebugInfo(const std::optional<DebugInfoPredicate>& predicate);
    void deleteDebugInfo(std::optional<int64_t> id);
    template <class Convert = Rows>
    auto getDebugInfo(std::optional<int64_t> withId, Convert convert = {});
    template <class Convert = PresentDebugInfoRow>
    auto getDebugInfo(const std::optional<DebugInfoPredicate>& with, Convert convert = {});
    template <class Convert = Rows>
    auto getNextDebugInfoToTransmit(Convert convert = {});
    template <class Convert = Rows>
    auto getNextFailedDebugInfoTransmission(Convert convert = {});
    std::optional<int64_t> getNextKeyForDebugInfo();
    int64_t getNumberOfFailedDebugInfosToResend();
    // Returns at once; a background worker, on its thread's connection, deletes the row ("sent") or
    // stores the new status. "failed" goes through the retry policy (attempts, next attempt).
    // `applied`, when given, runs on the main run loop once the change is done (true: for "sent"
    // the row is gone, for another status it holds it) or has failed (false).
    void updateStatusAsync(std::optional<int64_t> forDebugInfoId, std::optional<TransmissionStatus> withStatus,
                           std::function<void(bool done)> applied = {});
    // Deletes the row an accepted mark names (AcceptedDebugInfos): this id with this token, or,
    // for a mark from before tokens, this id with this time stamp and no token; never a later
    // record that took the id or the time. No such row is no failure.
    void deleteMarkedDebugInfo(int64_t id, const std::string& tokenOrTimeStamp);
    // Whether the row such a mark names is stored, over a connection of its own.
    static bool holdsMarkedDebugInfo(int64_t id, const std::string& tokenOrTimeStamp);
    // The id of the oldest "local" row that `skip` does not pass over; nothing when none is left.
    std::optional<int64_t> nextDebugInfoIdToTransmit(
        const std::function<bool(int64_t id, const std::string& timeStamp, const std::string& token)>& skip);

    // Encrypted rows.
    void clearAllEncryptedEntities();
    void deleteChildrenEncryptedEntities(std::optional<int32_t> withParentId);
    void deleteEncryptedEntity(std::optional<int32_t> with);
    template <class Convert = Rows>
    auto getChildrenEncryptedEntities(std::optional<int32_t> forParentId, Convert convert = {});
    template <class Convert = Rows>
    auto getEncryptedEntity(std::optional<int32_t> withId, Convert convert = {});
    // The first record of the status, lowest id first.
    template <class Convert = Rows>
    auto getNextEntityToTransmit(Convert convert = {});
    template <class Convert = Rows>
    auto getNextFailedEntityToTransmit(Convert convert = {});
    std::optional<int32_t> getNextKeyForEntity();
    // The records that can go now: "local" and "failed" ones that the retry policy finds due at
    // `nowMillis` and that carry their wrapped secret, lowest id first. Decided in SQL on small
    // columns, so a drain does not load every failed payload at each step.
    template <class Convert = Rows>
    auto getNextSendableEntity(double nowMillis, Convert convert = {});
    // `failedToo`: false counts only records never sent, as when nothing resends failed ones.
    int64_t getNumberOfSendableEntities(double nowMillis, bool failedToo = true);
    int64_t getNumberOfEntitiesToSend();
    int64_t getNumberOfFailedEntitiesToResend();
    // Records marked "waiting": a send under way, or one whose answer could not be written; an
    // accepted one whose mark stands for its "sent" (AcceptedEncryptedEntities) is left out.
    int64_t getNumberOfEntitiesBeingSent();
    void updateChildrenEncryptedEntitiesStatus(std::optional<int32_t> withParentId, const std::optional<std::string>& with);
    // "failed" rows the retry rule may still send become due now, their attempts kept: their next
    // attempts were set on an earlier process's clock, which may have run far ahead of this one's.
    void makeFailedEntitiesDue();

    // Lists over a connection of their own, without a store. Encrypted records come in id order.
    template <class Convert = Rows>
    static auto getAllNonTransmittedEntities(Convert convert = {});
    template <class Convert = Rows>
    static auto getAllFailedTransmittedEntities(Convert convert = {});
    // What the resend loop takes: "failed" records, and "local" ones with their secret whose send
    // never began (their status change refused, or left by an earlier run), in id order.
    template <class Convert = Rows>
    static auto getAllEntitiesToResend(Convert convert = {});
    template <class Convert = Rows>
    static auto getAllNonTransmittedDebugInfos(Convert convert = {});
    template <class Convert = Rows>
    static auto getAllFailedTransmittedDebugInfos(Convert convert = {});

    // Rethrows the exception being handled as DatabaseManager with prefix + its text form + ".".
    [[noreturn]] static void rethrowWrapped(const std::string& prefix);
    // Forgets which files had their interrupted sends recovered (tests).
    static void resetForTests();

private:
    void loadRealm();
    Database& db();
    static std::shared_ptr<Database> openOwnConnection();
    int64_t count(const char* table, TransmissionStatus status);
    static void recoverInterruptedSends(Database& database);
    // The same, logged and left for the next use when the store refuses it now.
    static void recoverOrLeaveForLater(Database& database);

    // The id of the first sendable record that the retry policy accepts too; nothing when none is.
    std::optional<int32_t> nextSendableId(double nowMillis);
    static std::vector<RealmEncryptedEntity> entities(Database& database, const std::string& where,
                                                      const std::vector<SqlValue>& params, bool firstOnly = false);
    static std::vector<RealmDebugInfo> debugInfos(Database& database, const std::string& where,
                                                  const std::vector<SqlValue>& params, bool firstOnly = false);

    template <class Row, class Convert>
    static auto convertAll(const std::vector<Row>& rows, Convert& convert) {
        using Record = std::decay_t<std::invoke_result_t<Convert&, const Row&>>;
        std::optional<std::vector<Record>> records;
        if (rows.empty()) return records;
        records.emplace();
        for (const auto& row : rows) records->push_back(convert(row));
        return records;
    }
    template <class Row, class Convert>
    static auto convertFirst(const std::vector<Row>& rows, Convert& convert) {
        using Record = std::decay_t<std::invoke_result_t<Convert&, const Row&>>;
        std::optional<Record> record;
        if (!rows.empty()) record.emplace(convert(rows.front()));
        return record;
    }
    static ToolsExceptions absent(const char* reason) { return ToolsExceptions(ToolsExceptions::DatabaseManager, reason); }

    std::shared_ptr<Database> realm_;
};

// ---- queries that answer records ----

template <class Convert>
auto RealmDatabaseManager::getDebugInfo(std::optional<int64_t> withId, Convert convert) {
    if (!withId) throw absent("Id cannot be nil.");
    try {
        return convertFirst(debugInfos(db(), "id = ?", {*withId}, true), convert);
    } catch (...) {
        rethrowWrapped("Failed to get record from Realm with error ");
    }
}

template <class Convert>
auto RealmDatabaseManager::getDebugInfo(const std::optional<DebugInfoPredicate>& with, Convert convert) {
    if (!with) throw absent("Predicate cannot be nil.");
    try {
        auto rows = debugInfos(db(), with->sql(), {with->value()}, true);
        std::optional<RealmDebugInfo> first;
        if (!rows.empty()) first = rows.front();
        return convert(first);
    } catch (...) {
        rethrowWrapped("Failed to get record from Realm with error ");
    }
}

template <class Convert>
auto RealmDatabaseManager::getNextDebugInfoToTransmit(Convert convert) {
    try {
        loadRealm();
        // Oldest first: a record created later never overtakes one that waits.
        return convertFirst(debugInfos(db(), "status = ? ORDER BY id", {rawValue(TransmissionStatus::local)}, true), convert);
    } catch (...) {
        rethrowWrapped("Failed to get next records from Realm with error ");
    }
}

template <class Convert>
auto RealmDatabaseManager::getNextFailedDebugInfoTransmission(Convert convert) {
    try {
        return convertFirst(debugInfos(db(), "status = ?", {rawValue(TransmissionStatus::failed)}, true), convert);
    } catch (...) {
        rethrowWrapped("Failed to get next failed debug info from Realm with error ");
    }
}

template <class Convert>
auto RealmDatabaseManager::getChildrenEncryptedEntities(std::optional<int32_t> forParentId, Convert convert) {
    if (!forParentId) throw absent("parentId cannot be nil.");
    try {
        return convertAll(entities(db(), "parentId = ?", {int64_t{*forParentId}}), convert);
    } catch (...) {
        rethrowWrapped("Failed to get records from Realm with error ");
    }
}

template <class Convert>
auto RealmDatabaseManager::getEncryptedEntity(std::optional<int32_t> withId, Convert convert) {
    if (!withId) throw absent("Id cannot be nil.");
    try {
        return convertFirst(entities(db(), "id = ?", {int64_t{*withId}}, true), convert);
    } catch (...) {
        rethrowWrapped("Failed to get record from Realm with error ");
    }
}

template <class Convert>
auto RealmDatabaseManager::getNextEntityToTransmit(Convert convert) {
    try {
        loadRealm();
        return convertFirst(entities(db(), "status = ? ORDER BY id", {rawValue(TransmissionStatus::local)}, true), convert);
    } catch (...) {
        rethrowWrapped("Failed to get next records from Realm with error ");
    }
}

template <class Convert>
auto RealmDatabaseManager::getNextFailedEntityToTransmit(Convert convert) {
    try {
        loadRealm();
        return convertFirst(entities(db(), "status = ? ORDER BY id", {rawValue(TransmissionStatus::failed)}, true), convert);
    } catch (...) {
        rethrowWrapped("Failed to get next failed record from Realm with error ");
    }
}

template <class Convert>
auto RealmDatabaseManager::getNextSendableEntity(double nowMillis, Convert convert) {
    try {
        std::vector<RealmEncryptedEntity> rows;
        if (auto id = nextSendableId(nowMillis)) rows = entities(db(), "id = ?", {int64_t{*id}}, true);
        return convertFirst(rows, convert);
    } catch (...) {
        rethrowWrapped("Failed to get next records from Realm with error ");
    }
}

template <class Convert>
auto RealmDatabaseManager::getAllNonTransmittedEntities(Convert convert) {
    try {
        auto database = openOwnConnection();
        return convertAll(entities(*database, "status IN (?, ?)",
                                   {rawValue(TransmissionStatus::local), rawValue(TransmissionStatus::waiting)}),
                          convert);
    } catch (...) {
        rethrowWrapped("Failed to get non-transmitted entities from Realm with error ");
    }
}

template <class Convert>
auto RealmDatabaseManager::getAllFailedTransmittedEntities(Convert convert) {
    try {
        auto database = openOwnConnection();
        return convertAll(entities(*database, "status = ? ORDER BY id", {rawValue(TransmissionStatus::failed)}), convert);
    } catch (...) {
        rethrowWrapped("Failed to get failed transmitted entities from Realm with error ");
    }
}

template <class Convert>
auto RealmDatabaseManager::getAllEntitiesToResend(Convert convert) {
    try {
        auto database = openOwnConnection();
        return convertAll(entities(*database, "status = ? OR (status = ? AND secret <> '') ORDER BY id",
                                   {rawValue(TransmissionStatus::failed), rawValue(TransmissionStatus::local)}),
                          convert);
    } catch (...) {
        rethrowWrapped("Failed to get failed transmitted entities from Realm with error ");
    }
}

template <class Convert>
auto RealmDatabaseManager::getAllNonTransmittedDebugInfos(Convert convert) {
    try {
        auto database = openOwnConnection();
        return convertAll(debugInfos(*database, "status IN (?, ?)",
                                     {rawValue(TransmissionStatus::local), rawValue(TransmissionStatus::waiting)}),
                          convert);
    } catch (...) {
        rethrowWrapped("Failed to get non-transmitted debug infos from Realm with error ");
    }
}

template <class Convert>
auto RealmDatabaseManager::getAllFailedTransmittedDebugInfos(Convert convert) {
    try {
        auto database = openOwnConnection();
        return convertAll(debugInfos(*database, "status = ?", {rawValue(TransmissionStatus::failed)}), convert);
    } catch (...) {
        rethrowWrapped("Failed to get failed transmitted debug infos from Realm with error ");
    }
}

}  // namespace tools
