/*
 * Holds one encrypted upload record in memory and moves it to and from the Realm store. A record
 * is filled from separate values, from a stored row or through its setters; write() and update()
 * then check the required fields, copy the record into a row and hand that to the store. The store
 * handle is taken during construction and shared by the instance operations. Failures inside a
 * store operation are rethrown as EncryptedEntityException with a prefix naming the operation, so
 * an operation that calls another can produce nested texts.
 */
#include "tools/entities/EncryptedEntity.h"

#include "platform/foundation/Console.h"
#include "tools/entities/EncryptedEntityStore.h"
#include "tools/notification/NotificationManager.h"
#include "tools/realm/RealmDatabaseManager.h"
#include "tools/realm/RealmEncryptedEntity.h"
#include "tools/transmission/Transmittable.h"
#include "tools/vocabulary/NotificationRawValues.h"
#include "tools/vocabulary/ToolsExceptions.h"

namespace tools {

namespace {

ToolsExceptions entityError(const std::string& reason) {
    return ToolsExceptions(ToolsExceptions::EncryptedEntityException, reason);
}

// The error being handled as EncryptedEntityException: prefix + its text form + ".".
[[noreturn]] void encryptedEntityRethrowWrapped(const std::string& prefix) {
    // std::current_exception() is null outside a handler, so this must be called from within a
    // catch block.
    throw entityError(prefix + ToolsExceptions::describe(std::current_exception()) + ".");
}

std::string missing(const char* field) {
    return std::string("This EncryptedEntity instance's ") + field + " property cannot be nil.";
}

// The result refers to the value inside the record's own field, so it dangles once that field is
// cleared or the record is destroyed, and it changes when a setter assigns a new value.
template <class T>
const T& encryptedEntityRequired(const std::optional<T>& value, const char* field) {
    if (!value) throw entityError(missing(field));
    return *value;
}

// Does not throw on an absent id, so messages can be built for a record that has none.
std::string idText(const std::optional<int32_t>& id) { return id ? std::to_string(*id) : "nil"; }

}  // namespace

EncryptedEntity::EncryptedEntity() { openStore(); }

EncryptedEntity::EncryptedEntity(std::optional<int32_t> id, std::optional<int32_t> parentId,
                                 const std::optional<std::string>& userId, const std::optional<std::string>& timeStamp,
                                 const std::optional<std::string>& status, const std::optional<std::string>& data,
                                 const std::optional<std::string>& secret) {
    // The checks run before any field is set or the store is opened, and the first absent value in
    // parameter order decides the message. attempts_ stays 0 and nextAttempt_ stays absent.
    if (!id) throw entityError("Property id cannot be nil.");
    if (!parentId) throw entityError("Property parentId cannot be nil.");
    if (!userId) throw entityError("Property userId cannot be nil.");
    if (!timeStamp) throw entityError("Property timeStamp cannot be nil.");
    if (!status) throw entityError("Property status cannot be nil.");
    if (!data) throw entityError("Property data cannot be nil.");
    if (!secret) throw entityError("Property secret cannot be nil.");
    id_ = id;
    parentId_ = parentId;
    userId_ = userId;
    timeStamp_ = timeStamp;
    // An unknown status text does not fail construction but leaves status_ absent. thisStatus(),
    // write() and update() then throw until a status is set.
    if (fromRawValue<TransmissionStatus>(*status)) status_ = status;
    data_ = data;
    secret_ = secret;
    openStore();
}

EncryptedEntity::EncryptedEntity(const RealmEncryptedEntity& row) {
    id_ = row.id;
    // The attempt count and next attempt come from the row, so the retry policy continues from the
    // stored count instead of starting again at 0.
    attempts_ = row.attempts;
    data_ = row.data;
    nextAttempt_ = row.nextAttempt;
    parentId_ = row.parentId;
    secret_ = row.secret;
    // A row with an unknown status can still be loaded, but its status_ stays absent.
    if (fromRawValue<TransmissionStatus>(row.status)) status_ = row.status;
    timeStamp_ = row.timeStamp;
    userId_ = row.userId;
    openStore();
}

EncryptedEntity::~EncryptedEntity() = default;

void EncryptedEntity::openStore() {
    try {
        // An exception here leaves the constructor, so no record object comes into being when the
        // store cannot be opened.
        databaseManager_ = EncryptedEntityStore::forThisThread();
    } catch (...) {
        encryptedEntityRethrowWrapped("Failed to initialize with error ");
    }
}

RealmDatabaseManager& EncryptedEntity::store() {
    // Turns a null handle into a ToolsExceptions before the dereference below.
    if (!databaseManager_) throw entityError("This EncryptedEntity instance holds no store.");
    return *databaseManager_;
}

// ---- accessors ----

const std::string& EncryptedEntity::thisData() const { return encryptedEntityRequired(data_, "data"); }
int32_t EncryptedEntity::thisId() const { return encryptedEntityRequired(id_, "Id"); }
int32_t EncryptedEntity::thisParentId() const { return encryptedEntityRequired(parentId_, "parentId"); }
const std::string& EncryptedEntity::thisSecret() const { return encryptedEntityRequired(secret_, "secret"); }
const std::string& EncryptedEntity::thisTimeStamp() const { return encryptedEntityRequired(timeStamp_, "timeStamp"); }
const std::string& EncryptedEntity::thisUserId() const { return encryptedEntityRequired(userId_, "userId"); }

TransmissionStatus EncryptedEntity::thisStatus() const {
    auto status = fromRawValue<TransmissionStatus>(encryptedEntityRequired(status_, "status"));
    // restoreStatus() stores its text unchecked, so the text can be present and still match no
    // status. That case gets the same message as an absent status.
    if (!status) throw entityError(missing("status"));
    return *status;
}

void EncryptedEntity::setThisStatus(TransmissionStatus value) {
    // Set before the retry policy runs: if evaluateAttempts() or the broadcast throws, the record
    // keeps the failed status with its old attempt count.
    status_ = rawValue(value);
    if (value != TransmissionStatus::failed) return;
    auto [status, attempts, nextAttempt] = Transmittable::sharedInstance().evaluateAttempts(attempts_);
    // The broadcast comes before the assignments below, so it reads the old count. With id 7 and
    // attempts_ 5 the text is "Rejected Transmission EncryptedEntity id 7, 5 attempt, 5".
    if (status == rawValue(TransmissionStatus::rejected)) {
        // Both counts are those before this failure.
        const std::string made = std::to_string(attempts_);
        NotificationManager::broadcast("Rejected Transmission EncryptedEntity id " + idText(id_) + ", " + made +
                                           " attempt, " + made,
                                       rawValue(NotificationRawValues::rejectedTransmission));
    }
    // The policy's status replaces the one set at the top. These values change in memory only; the
    // caller must call update() to store them.
    status_ = status;
    attempts_ = attempts;
    nextAttempt_ = nextAttempt;
}

// ---- store operations ----

void EncryptedEntity::isFilled() const {
    // Presence is the sole test, so an empty string passes. attempts_ has a default and
    // nextAttempt_ may be absent until a send fails, so neither is checked.
    if (!id_) throw entityError(missing("Id"));
    if (!parentId_) throw entityError(missing("parentId"));
    if (!userId_) throw entityError(missing("userId"));
    if (!timeStamp_) throw entityError(missing("timeStamp"));
    if (!status_) throw entityError(missing("status"));
    if (!data_) throw entityError(missing("data"));
    if (!secret_) throw entityError(missing("secret"));
}

void EncryptedEntity::write() {
    try {
        // A new record needs some id to pass this check, even though the store may give it another
        // key during the commit.
        isFilled();
        auto row = RealmEncryptedEntity::createRealmEncryptedEntity(this);
        // The store takes the key inside the insert's own transaction, so two writers never
        // share an id; the record follows the key it was stored under.
        store().commit(&row);
        // Reached only when the commit did not throw, so a failed write leaves the record with the
        // id it had.
        id_ = row.id;
    } catch (...) {
        encryptedEntityRethrowWrapped("Failed to write record with error ");
    }
}

void EncryptedEntity::update() {
    try {
        isFilled();
        auto row = RealmEncryptedEntity::createRealmEncryptedEntity(this);
        store().update(&row);
    } catch (...) {
        encryptedEntityRethrowWrapped("Failed to update the record with error ");
    }
    // The handler above rethrows, so this runs only after a successful update, and isFilled() has
    // already proved that id_ and status_ can be dereferenced.
    platform::Console::logger("Tools")->info("{}", "theEncryptedEntity id " + std::to_string(*id_) + " status " +
                                                       *status_ + " did update");
}

void EncryptedEntity::delete_() {
    try {
        isCommited();
        store().deleteEncryptedEntity(id_);
    } catch (...) {
        encryptedEntityRethrowWrapped("Failed to delete record with error ");
    }
}

void EncryptedEntity::deleteChildren() {
    try {
        isCommited();
        store().deleteChildrenEncryptedEntities(id_);
    } catch (...) {
        encryptedEntityRethrowWrapped("Failed to delete records with error ");
    }
}

void EncryptedEntity::deleteAll() {
    try {
        // No id is passed: the record this is called on supplies just the store handle, and its
        // own fields stay as they are.
        store().clearAllEncryptedEntities();
    } catch (...) {
        encryptedEntityRethrowWrapped("Failed to clear database with error ");
    }
}

std::optional<int32_t> EncryptedEntity::getNextKey() {
    try {
        return store().getNextKeyForEntity();
    } catch (...) {
        encryptedEntityRethrowWrapped("Failed to get the next key with error ");
    }
}

std::optional<int32_t> EncryptedEntity::getNextKeyOfType() {
    RealmDatabaseManager store;  // a failure to open passes unchanged
    try {
        return store.getNextKeyForEntity();
    } catch (...) {
        encryptedEntityRethrowWrapped("Failed to get the next key with error ");
    }
}

void EncryptedEntity::updateChildrenStatus(const std::optional<std::string>& with) {
    // Checked outside the try block, so this message reaches the caller without the "Failed to
    // update records" prefix.
    if (!with) throw entityError("status cannot be nil.");
    try {
        isCommited();
        store().updateChildrenEncryptedEntitiesStatus(id_, with);
    } catch (...) {
        encryptedEntityRethrowWrapped("Failed to update records with error ");
    }
}

std::optional<std::vector<std::shared_ptr<EncryptedEntity>>> EncryptedEntity::getChildrenEncryptedEntities() {
    try {
        isCommited();
        // Each row is turned into a record inside the callback, while the row reference is sure to
        // be valid.
        return store().getChildrenEncryptedEntities(
            id_, [](const RealmEncryptedEntity& row) { return RealmEncryptedEntity::createEncryptedEntity(&row); });
    } catch (...) {
        encryptedEntityRethrowWrapped("Failed to get children entities for entity id " + idText(id_) + " with error ");
    }
}

bool EncryptedEntity::isCommited() {
    try {
        // Called without a converter, the lookup yields the row itself. No row gives false, while
        // a lookup that fails throws, so callers can tell the two apart.
        return store().getEncryptedEntity(id_).has_value();
    } catch (...) {
        encryptedEntityRethrowWrapped("Failed to check if record exists with error ");
    }
}

bool EncryptedEntity::isCommitedForUserId() {
    try {
        auto stored = store().getEncryptedEntity(id_);
        // A missing row or an absent userId_ gives false rather than an error.
        return stored && userId_ && stored->userId == *userId_;
    } catch (...) {
        encryptedEntityRethrowWrapped("Failed to check if record is commited for user id " + userId_.value_or("nil") + " with error ");
    }
}

bool EncryptedEntity::isCommitedForStatus() {
    try {
        auto stored = store().getEncryptedEntity(id_);
        // Compares the stored text with the one in memory, so a status changed without update()
        // gives false: stored "local" against "rejected" in memory, for instance.
        return stored && status_ && stored->status == *status_;
    } catch (...) {
        encryptedEntityRethrowWrapped("Failed to check if record is commited for status " + status_.value_or("nil") + " with error ");
    }
}

std::shared_ptr<EncryptedEntity> EncryptedEntity::loadCopyFromDb() {
    try {
        auto copy = store().getEncryptedEntity(
            id_, [](const RealmEncryptedEntity& row) { return RealmEncryptedEntity::createEncryptedEntity(&row); });
        // An empty optional means that no row has this id and becomes a null pointer. The copy is
        // a separate object, and this record's unsaved changes stay untouched.
        return copy ? *copy : nullptr;
    } catch (...) {
        encryptedEntityRethrowWrapped("Failed to load record with error ");
    }
}

}  // namespace tools
