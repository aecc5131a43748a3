#include "tools/realm/RealmDatabaseManager.h"

#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <tuple>
#include <unordered_set>

#include "platform/foundation/Console.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/RunLoop.h"
#include "platform/testing/TestEnvironment.h"
#include "tools/database/FailedWrites.h"
#include "tools/entities/AcceptedEncryptedEntities.h"
#include "tools/realm/RealmMigration.h"
#include "tools/transmission/Transmittable.h"

namespace tools {

namespace {

const char* const entityColumns = "id, attempts, data, nextAttempt, parentId, timeStamp, secret, status, userId";
const char* const countPrefix = "Failed to count records in Realm with error ";
const char* const debugInfoColumns = "id, attempts, jsonData, nextAttempt, status, timeStamp, userId, token";

std::mutex recoveredMutex;
std::set<std::string> recoveredFiles;  // guarded by recoveredMutex

const bool realmDatabaseManagerResetRegistered = [] {
    platform::SingletonResets::add("tools.RealmDatabaseManager", [] { RealmDatabaseManager::resetForTests(); });
    return true;
}();

RealmEncryptedEntity entityFrom(const SqlRow& row) {
    RealmEncryptedEntity e;
    e.id = static_cast<int32_t>(row.integer(0));
    e.attempts = row.integer(1);
    e.data = row.text(2);
    e.nextAttempt = row.text(3);
    e.parentId = static_cast<int32_t>(row.integer(4));
    e.timeStamp = row.text(5);
    e.secret = row.text(6);
    e.status = row.text(7);
    e.userId = row.text(8);
    return e;
}

RealmDebugInfo debugInfoFrom(const SqlRow& row) {
    RealmDebugInfo d;
    d.id = row.integer(0);
    d.attempts = row.integer(1);
    d.jsonData = row.text(2);
    d.nextAttempt = row.text(3);
    d.status = row.text(4);
    d.timeStamp = row.text(5);
    d.userId = row.text(6);
    d.token = row.text(7);
    return d;
}

std::vector<SqlValue> entityValues(const RealmEncryptedEntity& e) {
    return {int64_t{e.id}, e.attempts, e.data, e.nextAttempt, int64_t{e.parentId}, e.timeStamp, e.secret, e.status, e.userId};
}

std::vector<SqlValue> debugInfoValues(const RealmDebugInfo& d) {
    return {d.id, d.attempts, d.jsonData, d.nextAttempt, d.status, d.timeStamp, d.userId, d.token};
}

// The key is taken by the insert itself (largest + 1, 0 for an empty table): one statement is one
// write transaction, so two writers never share a key and a queued record costs one statement.
const std::string insertEntityUnderNextKey = std::string("INSERT INTO RealmEncryptedEntity (") + entityColumns +
                                             ") VALUES ((SELECT IFNULL(MAX(id) + 1, 0) FROM RealmEncryptedEntity), "
                                             "?, ?, ?, ?, ?, ?, ?, ?)";
const std::string replaceEntity = std::string("INSERT OR REPLACE INTO RealmEncryptedEntity (") + entityColumns +
                                  ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)";
const std::string insertDebugInfo =
    std::string("INSERT INTO RealmDebugInfo (") + debugInfoColumns + ") VALUES (?, ?, ?, ?, ?, ?, ?, ?)";
const std::string replaceDebugInfo =
    std::string("INSERT OR REPLACE INTO RealmDebugInfo (") + debugInfoColumns + ") VALUES (?, ?, ?, ?, ?, ?, ?, ?)";

// The row an accepted diagnostics mark names (?1 its id, ?2 its text): the row with that token;
// a row without one (made before tokens) only by its time stamp, which is what its mark holds.
const char* const markedDebugInfo = "id = ?1 AND ((token <> '' AND token = ?2) OR (token = '' AND timeStamp = ?2))";

// The select text of one condition, built once per thread: the conditions are the store's own
// fixed texts, so the cache stays as small as that list.
const std::string& selectText(const char* table, const char* columns, const std::string& where, bool firstOnly) {
    thread_local std::map<std::tuple<const char*, std::string, bool>, std::string> texts;
    auto key = std::make_tuple(table, where, firstOnly);
    auto found = texts.find(key);
    if (found == texts.end())
        found = texts
                    .emplace(std::move(key), std::string("SELECT ") + columns + " FROM " + table + " WHERE " + where +
                                                 (firstOnly ? " LIMIT 1" : ""))
                    .first;
    return found->second;
}

// What the retry policy lets go at a given time, decided by SQLite on the small columns: a
// "local" or "failed" row with its wrapped secret, never tried, or tried fewer than the last
// count with a numeric next attempt before now. No payload is copied out to decide.
const std::string sendable =
    "status IN (?, ?) AND secret <> '' AND (attempts = 0 OR (attempts BETWEEN 1 AND ? AND nextAttempt GLOB '[0-9]*' "
    "AND nextAttempt NOT GLOB '*[^0-9.eE+-]*' AND CAST(nextAttempt AS REAL) < ?))";
const std::string countSendable = "SELECT COUNT(*) FROM RealmEncryptedEntity WHERE " + sendable;
const std::string firstSendableAfter = "SELECT id, status, attempts, nextAttempt FROM RealmEncryptedEntity WHERE " + sendable +
                                       " AND id > ? ORDER BY id LIMIT 1";

// `failedToo`: false binds "local" twice, leaving failed records out.
std::vector<SqlValue> sendableValues(double nowMillis, bool failedToo = true) {
    return {rawValue(TransmissionStatus::local), rawValue(failedToo ? TransmissionStatus::failed : TransmissionStatus::local),
            Transmittable::lastAttempts, nowMillis};
}

// A row that holds the record an accepted mark names: its id, and its data beginning with its IV.
const char* const markedRowExists = "SELECT 1 FROM RealmEncryptedEntity WHERE id = ? AND substr(data, 1, ?) = ?";
const char* const markRowSent = "UPDATE RealmEncryptedEntity SET status = ? WHERE id = ? AND substr(data, 1, ?) = ?";
int64_t markedIvLength() { return static_cast<int64_t>(AcceptedEncryptedEntities::ivTextLength); }

std::optional<int64_t> largestKey(Database& database, const char* table) {
    auto row = database.queryOne(std::string("SELECT MAX(id) FROM ") + table);
    if (!row || row->isNull(0)) return std::nullopt;
    return row->integer(0);
}

}  // namespace

RealmDebugInfo RealmDatabaseManager::PresentDebugInfoRow::operator()(const std::optional<RealmDebugInfo>& row) const {
    if (!row) throw ToolsExceptions(ToolsExceptions::RealmDebugInfo, "realmDebugInfo cannot be nil.");
    return *row;
}

RealmDatabaseManager::RealmDatabaseManager() {
    try {
        loadRealm();
    } catch (...) {
        rethrowWrapped("Failed to load Realm with error ");
    }
}

void RealmDatabaseManager::loadRealm() {
    RealmMigration::run();
    std::shared_ptr<Database> opened;
    try {
        opened = Database::currentHandle();
    } catch (...) {
        rethrowWrapped("Failed to load Realm with error ");
    }
    recoverOrLeaveForLater(*opened);
    realm_ = std::move(opened);
}

void RealmDatabaseManager::recoverOrLeaveForLater(Database& database) {
    try {
        recoverInterruptedSends(database);
    } catch (...) {
        // Another program holding the store must not leave the caller without it: the records
        // keep their status, and the next use tries again.
        platform::Console::logger("Tools")->info(
            "{}", "Interrupted sends are left for a later use: " + ToolsExceptions::describe(std::current_exception()));
    }
}

Database& RealmDatabaseManager::db() {
    if (!realm_) throw ToolsExceptions(ToolsExceptions::DatabaseManager, "The store holds no open database.");
    return *realm_;
}

std::shared_ptr<Database> RealmDatabaseManager::openOwnConnection() {
    RealmMigration::registerSchema();
    auto database = Database::currentHandle();
    recoverOrLeaveForLater(*database);
    return database;
}

void RealmDatabaseManager::recoverInterruptedSends(Database& database) {
    {
        std::lock_guard lock(recoveredMutex);
        if (!recoveredFiles.insert(database.path().string()).second) return;
    }
    // A record left "waiting" by a process that stopped mid-send would never be picked up again:
    // once per process, before anything is sent, it goes back to "failed" for the retry policy.
    // One the back end accepted, whose "sent" change was refused, is marked outside the store:
    // it becomes "sent" first, in the same write, so that it is never sent again.
    try {
        const auto& accepted = AcceptedEncryptedEntities::marks();
        // Read first: with nothing left waiting there is nothing to change, and a store another
        // program holds refuses no change that was never needed.
        const auto marksBefore = accepted.set();
        bool marked = false;  // a marked row still stored
        for (const auto& mark : marksBefore) {
            const auto named = AcceptedEncryptedEntities::readMark(mark);
            if (named && database.queryOne(markedRowExists, {named->id, markedIvLength(), named->text})) {
                marked = true;
                break;
            }
        }
        const auto waiting = database.queryOne(
            "SELECT EXISTS (SELECT 1 FROM RealmEncryptedEntity WHERE status = ?1)"
            " OR EXISTS (SELECT 1 FROM RealmDebugInfo WHERE status = ?1)",
            {rawValue(TransmissionStatus::waiting)});
        if (!marked && (!waiting || waiting->integer(0) == 0)) {
            // A mark whose row is gone, or whose id another record took, stands for nothing.
            accepted.drop(marksBefore);
            AcceptedEncryptedEntities::settled(marksBefore);
            return;
        }
        std::unordered_set<std::string> marks;
        {
            // Refused, the records stay as they are, and the next use tries again: nothing is lost.
            const char* as = "as failed after an interrupted send";
            FailedWrites::Kept records(FailedWrites::Keeper::store, "RealmEncryptedEntity", as);
            FailedWrites::Kept debugInfos(FailedWrites::Keeper::store, "RealmDebugInfo", as);
            database.write([&] {
                // Read again once the write has the store: a mark another thread wrote while this
                // write waited for it stands for a row that must not be failed.
                marks = accepted.set();
                {
                    FailedWrites::Kept sent(FailedWrites::Keeper::receiver, "RealmEncryptedEntity", "as sent");
                    // Only the row that still holds the marked record's IV: not a new one under its id.
                    for (const auto& mark : marks)
                        if (const auto named = AcceptedEncryptedEntities::readMark(mark))
                            database.execute(markRowSent, {rawValue(TransmissionStatus::sent), named->id, markedIvLength(), named->text});
                }
                const std::vector<SqlValue> params{rawValue(TransmissionStatus::failed), rawValue(TransmissionStatus::waiting)};
                database.execute("UPDATE RealmEncryptedEntity SET status = ? WHERE status = ?", params);
                database.execute("UPDATE RealmDebugInfo SET status = ? WHERE status = ?", params);
            });
        }
        accepted.drop(marks);
        AcceptedEncryptedEntities::settled(marks);
    } catch (...) {
        std::lock_guard lock(recoveredMutex);
        recoveredFiles.erase(database.path().string());
        throw;
    }
}

void RealmDatabaseManager::resetForTests() {
    std::lock_guard lock(recoveredMutex);
    recoveredFiles.clear();
}

void RealmDatabaseManager::rethrowWrapped(const std::string& prefix) {
    throw ToolsExceptions(ToolsExceptions::DatabaseManager, prefix + ToolsExceptions::describe(std::current_exception()) + ".");
}

// ---- writes ----

void RealmDatabaseManager::commit(RealmEncryptedEntity* thisRealmObject) {
    if (!thisRealmObject) throw absent("RealmObject cannot be nil.");
    try {
        auto& database = db();
        auto values = entityValues(*thisRealmObject);
        values.erase(values.begin());  // the id comes from the insert
        try {
            database.execute(insertEntityUnderNextKey, values);
        } catch (...) {
            // Past the last 32-bit key the id check refuses the row: say so plainly.
            auto top = largestKey(database, "RealmEncryptedEntity");
            if (top && *top >= std::numeric_limits<int32_t>::max())
                throw ToolsExceptions(ToolsExceptions::DatabaseManager, "No key is left for a new encrypted entity.");
            throw;
        }
        thisRealmObject->id = static_cast<int32_t>(database.lastInsertRowId());
    } catch (...) {
        rethrowWrapped("Failed to commit record to Realm with error ");
    }
}

void RealmDatabaseManager::commit(RealmDebugInfo* thisRealmObject) {
    if (!thisRealmObject) throw absent("RealmObject cannot be nil.");
    try {
        auto& database = db();
        RealmDebugInfo row = *thisRealmObject;
        database.write([&] {
            auto top = largestKey(database, "RealmDebugInfo");
            if (top && *top == std::numeric_limits<int64_t>::max())
                throw ToolsExceptions(ToolsExceptions::DatabaseManager, "No key is left for a new debug info.");
            row.id = top ? *top + 1 : 0;
            database.execute(insertDebugInfo, debugInfoValues(row));
        });
        thisRealmObject->id = row.id;
    } catch (...) {
        rethrowWrapped("Failed to commit record to Realm with error ");
    }
}

void RealmDatabaseManager::update(const RealmEncryptedEntity* thisRealmObject) {
    if (!thisRealmObject) throw absent("RealmObject cannot be nil.");
    try {
        auto& database = db();
        database.write([&] { database.execute(replaceEntity, entityValues(*thisRealmObject)); });
    } catch (...) {
        rethrowWrapped("Failed to update record to Realm with error ");
    }
}

void RealmDatabaseManager::update(const RealmDebugInfo* thisRealmObject) {
    if (!thisRealmObject) throw absent("RealmObject cannot be nil.");
    try {
        auto& database = db();
        database.write([&] { database.execute(replaceDebugInfo, debugInfoValues(*thisRealmObject)); });
    } catch (...) {
        rethrowWrapped("Failed to update record to Realm with error ");
    }
}

// ---- debug-info rows ----

void RealmDatabaseManager::clearAllDebugInfos() {
    try {
        auto& database = db();
        database.write([&] { database.execute("DELETE FROM RealmDebugInfo"); });
    } catch (...) {
        rethrowWrapped("Failed to clear the Realm database with error ");
    }
}

int64_t RealmDatabaseManager::countRecordsOfDebugInfo(const std::optional<DebugInfoPredicate>& predicate) {
    if (!predicate) throw absent("Predicate cannot be nil.");
    try {
        return db().queryOne("SELECT COUNT(*) FROM RealmDebugInfo WHERE " + predicate->sql(), {predicate->value()})->integer(0);
    } catch (...) {
        rethrowWrapped(countPrefix);
    }
}

void RealmDatabaseManager::deleteDebugInfo(std::optional<int64_t> id) {
    if (!id) throw absent("Id cannot be nil.");
    try {
        auto& database = db();
        database.write([&] {
            if (database.execute("DELETE FROM RealmDebugInfo WHERE id = ?", {*id}) == 0)
                throw ToolsExceptions(ToolsExceptions::DatabaseManager,
                                      "DebugInfo entity not found for id " + std::to_string(*id) + ".");
        });
    } catch (...) {
        rethrowWrapped("Failed to delete debug info from Realm with error ");
    }
}

std::optional<int64_t> RealmDatabaseManager::getNextKeyForDebugInfo() {
    if (!realm_) return std::nullopt;
    try {
        auto top = largestKey(*realm_, "RealmDebugInfo");
        return top ? *top + 1 : 0;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

int64_t RealmDatabaseManager::getNumberOfFailedDebugInfosToResend() {
    return count("RealmDebugInfo", TransmissionStatus::failed);
}

void RealmDatabaseManager::updateStatusAsync(std::optional<int64_t> forDebugInfoId,
                                             std::optional<TransmissionStatus> withStatus, std::function<void(bool)> applied) {
    if (!forDebugInfoId) throw absent("id cannot be nil.");
    if (!withStatus) throw absent("status cannot be nil.");
    db();  // a store that holds no database refuses here, as every other change does
    const int64_t id = *forDebugInfoId;
    const TransmissionStatus status = *withStatus;
    platform::DispatchQueue::global().async([id, status, applied = std::move(applied)] {
        // Told on every way out of this block, failures included, with whether the change holds.
        struct Applied {
            const std::function<void(bool)>& then;
            bool done = false;
            ~Applied() {
                if (then) platform::RunLoop::main().post([then = then, done = done] { then(done); });
            }
        } told{applied};
        auto log = platform::Console::logger("Tools");
        try {
            // The worker thread's own connection: the caller's may be gone by now, and a new one
            // per change would be a new open of the file for every record.
            Database& database = Database::current();
            auto rows = debugInfos(database, "id = ?", {id}, true);
            if (rows.empty()) {
                log->info("{}", "DebugInfo entity not found for id " + std::to_string(id));
                told.done = status == TransmissionStatus::sent;  // gone is what "sent" asks
                return;
            }
            try {
                if (status == TransmissionStatus::sent) {
                    database.write([&] { database.execute("DELETE FROM RealmDebugInfo WHERE id = ?", {id}); });
                    log->info("{}", "-----> myBackgroundRealm.delete debug info id  " + std::to_string(id));
                    told.done = true;
                    return;
                }
                // Refused, the record stays stored as it was and is taken again: nothing is lost.
                FailedWrites::Kept kept(FailedWrites::Keeper::store, "RealmDebugInfo", "as " + rawValue(status));
                database.write([&] {
                    // Read again inside the transaction: another update may have run meanwhile.
                    auto current = debugInfos(database, "id = ?", {id}, true);
                    if (current.empty()) return;
                    RealmDebugInfo row = current.front();
                    row.status = rawValue(status);
                    if (status == TransmissionStatus::failed) {
                        // A failure backs off by the retry policy instead of being due at once.
                        auto [nextStatus, attempts, nextAttempt] = Transmittable::sharedInstance().evaluateAttempts(row.attempts);
                        row.status = nextStatus;
                        row.attempts = attempts;
                        row.nextAttempt = nextAttempt;
                    }
                    database.execute(replaceDebugInfo, debugInfoValues(row));
                    told.done = true;
                });
                log->info("{}", "-----> myBackgroundRealm.add updates debug info id  " + std::to_string(id));
            } catch (...) {
                told.done = false;
                log->info("{}", "-----> ERROR Failed to save and send with error " + ToolsExceptions::describe(std::current_exception()));
            }
        } catch (...) {
            told.done = false;
            log->info("{}", "-----> ERROR Failed to save and send with error " + ToolsExceptions::describe(std::current_exception()));
        }
    });
}

void RealmDatabaseManager::deleteMarkedDebugInfo(int64_t id, const std::string& tokenOrTimeStamp) {
    try {
        auto& database = db();
        database.write(
            [&] { database.execute(std::string("DELETE FROM RealmDebugInfo WHERE ") + markedDebugInfo, {id, tokenOrTimeStamp}); });
    } catch (...) {
        rethrowWrapped("Failed to delete debug info from Realm with error ");
    }
}

bool RealmDatabaseManager::holdsMarkedDebugInfo(int64_t id, const std::string& tokenOrTimeStamp) {
    try {
        auto database = openOwnConnection();
        return database->queryOne(std::string("SELECT 1 FROM RealmDebugInfo WHERE ") + markedDebugInfo, {id, tokenOrTimeStamp})
            .has_value();
    } catch (...) {
        rethrowWrapped("Failed to get record from Realm with error ");
    }
}

std::optional<int64_t> RealmDatabaseManager::nextDebugInfoIdToTransmit(
    const std::function<bool(int64_t id, const std::string& timeStamp, const std::string& token)>& skip) {
    try {
        loadRealm();
        std::optional<int64_t> next;
        db().forEachRow("SELECT id, timeStamp, token FROM RealmDebugInfo WHERE status = ? ORDER BY id",
                        {rawValue(TransmissionStatus::local)}, [&](const SqlRow& row) {
                            const int64_t id = row.integer(0);
                            if (skip(id, row.text(1), row.text(2))) return true;
                            next = id;
                            return false;
                        });
        return next;
    } catch (...) {
        rethrowWrapped("Failed to get next records from Realm with error ");
    }
}

// ---- encrypted rows ----

void RealmDatabaseManager::clearAllEncryptedEntities() {
    try {
        auto& database = db();
        database.write([&] { database.execute("DELETE FROM RealmEncryptedEntity"); });
    } catch (...) {
        rethrowWrapped("Failed to clear the Realm database with error ");
    }
}

void RealmDatabaseManager::deleteChildrenEncryptedEntities(std::optional<int32_t> withParentId) {
    if (!withParentId) throw absent("parentId cannot be nil.");
    try {
        auto& database = db();
        database.write([&] { database.execute("DELETE FROM RealmEncryptedEntity WHERE parentId = ?", {int64_t{*withParentId}}); });
    } catch (...) {
        rethrowWrapped("Failed to delete records from Realm with error ");
    }
}

void RealmDatabaseManager::deleteEncryptedEntity(std::optional<int32_t> with) {
    if (!with) throw absent("Id cannot be nil.");
    try {
        auto& database = db();
        database.write([&] {
            if (database.execute("DELETE FROM RealmEncryptedEntity WHERE id = ?", {int64_t{*with}}) == 0)
                throw ToolsExceptions(ToolsExceptions::DatabaseManager,
                                      "Encrypted entity not found for id " + std::to_string(*with) + ".");
        });
    } catch (...) {
        rethrowWrapped("Failed to delete encrypted entity from Realm with error ");
    }
}

std::optional<int32_t> RealmDatabaseManager::getNextKeyForEntity() {
    auto log = platform::Console::logger("Tools");
    log->info("{}", "Default database file location:");
    log->info("{}", Database::defaultPath().string());
    try {
        auto top = largestKey(db(), "RealmEncryptedEntity");
        return top ? static_cast<int32_t>(*top + 1) : 0;
    } catch (...) {
        rethrowWrapped("Failed to get the next key from Realm with error ");
    }
}

int64_t RealmDatabaseManager::getNumberOfSendableEntities(double nowMillis, bool failedToo) {
    try {
        return db().queryOne(countSendable, sendableValues(nowMillis, failedToo))->integer(0);
    } catch (...) {
        rethrowWrapped(countPrefix);
    }
}

std::optional<int32_t> RealmDatabaseManager::nextSendableId(double nowMillis) {
    const auto& policy = Transmittable::sharedInstance();
    int64_t after = std::numeric_limits<int32_t>::min() - int64_t{1};
    for (;;) {
        auto params = sendableValues(nowMillis);
        params.emplace_back(after);
        auto row = db().queryOne(firstSendableAfter, params);
        if (!row) return std::nullopt;
        // The policy has the last word on a next-attempt text that SQL reads more loosely.
        if (policy.isTransmittable(row->text(1), row->integer(2), row->text(3))) return static_cast<int32_t>(row->integer(0));
        after = row->integer(0);
    }
}

int64_t RealmDatabaseManager::getNumberOfEntitiesToSend() { return count("RealmEncryptedEntity", TransmissionStatus::local); }

int64_t RealmDatabaseManager::getNumberOfFailedEntitiesToResend() {
    return count("RealmEncryptedEntity", TransmissionStatus::failed);
}

int64_t RealmDatabaseManager::getNumberOfEntitiesBeingSent() {
    const auto accepted = AcceptedEncryptedEntities::marks().set();
    if (accepted.empty()) return count("RealmEncryptedEntity", TransmissionStatus::waiting);
    try {
        int64_t count = 0;
        for (const auto& row : db().query("SELECT id, substr(data, 1, ?) FROM RealmEncryptedEntity WHERE status = ?",
                                          {markedIvLength(), rawValue(TransmissionStatus::waiting)}))
            if (accepted.count(AcceptedEncryptedEntities::markOf(row.integer(0), row.text(1))) == 0) ++count;
        return count;
    } catch (...) {
        rethrowWrapped(countPrefix);
    }
}

int64_t RealmDatabaseManager::count(const char* table, TransmissionStatus status) {
    // The counts have no failure of their own; a failing database still surfaces as DatabaseManager.
    try {
        return db().queryOne(std::string("SELECT COUNT(*) FROM ") + table + " WHERE status = ?", {rawValue(status)})
            ->integer(0);
    } catch (...) {
        rethrowWrapped(countPrefix);
    }
}

void RealmDatabaseManager::updateChildrenEncryptedEntitiesStatus(std::optional<int32_t> withParentId,
                                                                 const std::optional<std::string>& with) {
    if (!withParentId) throw absent("parentId cannot be nil.");
    if (!with) throw absent("status cannot be nil.");
    try {
        auto& database = db();
        database.write([&] {
            database.execute("UPDATE RealmEncryptedEntity SET status = ? WHERE parentId = ?", {*with, int64_t{*withParentId}});
        });
    } catch (...) {
        rethrowWrapped("Failed to update records in Realm with error ");
    }
}

void RealmDatabaseManager::makeFailedEntitiesDue() {
    try {
        auto& database = db();
        const std::vector<SqlValue> failedInRange{rawValue(TransmissionStatus::failed), Transmittable::lastAttempts};
        // Read first: with no such record there is nothing to change, and a store another
        // program holds refuses no change that was never needed.
        const auto any = database.queryOne(
            "SELECT EXISTS (SELECT 1 FROM RealmEncryptedEntity WHERE status = ? AND attempts BETWEEN 1 AND ?)", failedInRange);
        if (!any || any->integer(0) == 0) return;
        // Refused, they keep their next attempts: they wait for them, nothing is lost.
        FailedWrites::Kept kept(FailedWrites::Keeper::store, "RealmEncryptedEntity", "as due now");
        database.write([&] {
            database.execute("UPDATE RealmEncryptedEntity SET nextAttempt = '0' WHERE status = ? AND attempts BETWEEN 1 AND ?",
                             failedInRange);
        });
    } catch (...) {
        rethrowWrapped("Failed to update records in Realm with error ");
    }
}

// ---- row readers ----

std::vector<RealmEncryptedEntity> RealmDatabaseManager::entities(Database& database, const std::string& where,
                                                                 const std::vector<SqlValue>& params, bool firstOnly) {
    std::vector<RealmEncryptedEntity> rows;
    for (const auto& row : database.query(selectText("RealmEncryptedEntity", entityColumns, where, firstOnly), params))
        rows.push_back(entityFrom(row));
    return rows;
}

std::vector<RealmDebugInfo> RealmDatabaseManager::debugInfos(Database& database, const std::string& where,
                                                             const std::vector<SqlValue>& params, bool firstOnly) {
    std::vector<RealmDebugInfo> rows;
    for (const auto& row : database.query(selectText("RealmDebugInfo", debugInfoColumns, where, firstOnly), params))
        rows.push_back(debugInfoFrom(row));
    return rows;
}

}  // namespace tools
