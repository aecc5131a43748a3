#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/vocabulary/TransmissionStatus.h"

namespace tools {

class RealmDatabaseManager;
struct RealmEncryptedEntity;

// One queued encrypted upload record: the encrypted payload, the wrapped secret, its owner and
// its transmission bookkeeping. An active record: each object holds a store handle of the thread
// that made it (the store the thread's records share) and is used on that thread. Every failure
// is a ToolsExceptions.
class EncryptedEntity {
public:
    // An empty record.
    EncryptedEntity();
    // Every value must be present; a status text that is not one of the five is dropped.
    EncryptedEntity(std::optional<int32_t> id, std::optional<int32_t> parentId, const std::optional<std::string>& userId,
                    const std::optional<std::string>& timeStamp, const std::optional<std::string>& status,
                    const std::optional<std::string>& data, const std::optional<std::string>& secret);
    explicit EncryptedEntity(const RealmEncryptedEntity& fromRealmEncryptedEntity);
    ~EncryptedEntity();
    EncryptedEntity(const EncryptedEntity&) = delete;
    EncryptedEntity& operator=(const EncryptedEntity&) = delete;

    // The getters of required fields throw EncryptedEntityException when the field is absent.
    int64_t thisAttempts() const { return attempts_; }
    void setThisAttempts(int64_t value) { attempts_ = value; }
    const std::string& thisData() const;
    void setThisData(std::string value) { data_ = std::move(value); }
    int32_t thisId() const;
    void setThisId(int32_t value) { id_ = value; }
    // "0" while no failed send set it.
    std::string thisNextAttempt() const { return nextAttempt_.value_or("0"); }
    void setThisNextAttempt(std::string value) { nextAttempt_ = std::move(value); }
    int32_t thisParentId() const;
    void setThisParentId(int32_t value) { parentId_ = value; }
    const std::string& thisSecret() const;
    void setThisSecret(std::string value) { secret_ = std::move(value); }
    TransmissionStatus thisStatus() const;
    // "failed" runs the retry policy: later "failed" with one more attempt, or "rejected" with a
    // notification once the attempts are used up.
    void setThisStatus(TransmissionStatus value);
    // Puts back a status read earlier as it was, without the retry policy: a send a stop kept
    // from beginning leaves the record as it found it.
    void restoreStatus(const std::optional<std::string>& value) { status_ = value; }
    const std::string& thisTimeStamp() const;
    void setThisTimeStamp(std::string value) { timeStamp_ = std::move(value); }
    const std::string& thisUserId() const;
    void setThisUserId(std::string value) { userId_ = std::move(value); }

    // The raw fields, for texts that must not fail on an absent value.
    const std::optional<int32_t>& id() const { return id_; }
    const std::optional<std::string>& status() const { return status_; }
    const std::optional<std::string>& secret() const { return secret_; }

    // Store operations, each through this record's own handle.
    void write();
    void update();
    void delete_();  // "delete" is a keyword
    void deleteChildren();
    void deleteAll();
    std::optional<int32_t> getNextKey();
    // The next key through a handle opened for this call only.
    static std::optional<int32_t> getNextKeyOfType();
    void updateChildrenStatus(const std::optional<std::string>& with);
    std::optional<std::vector<std::shared_ptr<EncryptedEntity>>> getChildrenEncryptedEntities();
    bool isCommited();
    bool isCommitedForUserId();
    bool isCommitedForStatus();
    std::shared_ptr<EncryptedEntity> loadCopyFromDb();

private:
    void openStore();
    void isFilled() const;
    RealmDatabaseManager& store();

    std::shared_ptr<RealmDatabaseManager> databaseManager_;
    int64_t attempts_ = 0;
    std::optional<std::string> data_;
    std::optional<int32_t> id_;
    std::optional<std::string> nextAttempt_;
    std::optional<int32_t> parentId_;
    std::optional<std::string> secret_;
    std::optional<std::string> status_;
    std::optional<std::string> timeStamp_;
    std::optional<std::string> userId_;
};

}  // namespace tools
