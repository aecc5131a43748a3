#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "platform/location/LocationManager.h"
#include "tools/realm/RealmDatabaseManager.h"
#include "tools/realm/RealmDebugInfo.h"
#include "tools/vocabulary/TransmissionStatus.h"

namespace tools {

// One diagnostics record: what happened, for whom, the device state captured when it was made and
// how far its upload has got. A record opens its own store on the thread that makes it and is
// used on that thread. Its JSON text is never kept: it is built from the fields whenever read.
// Failures are ToolsExceptions DebugInfo whose reason wraps the cause.
class DebugInfo {
public:
    using Content = std::map<std::string, std::string>;

    // A new record with the device state of now, status "local", no attempts. It gets its id
    // when it is first written, inside the insert, so records made together never share one.
    DebugInfo(const std::optional<std::string>& withUserId, const std::optional<std::string>& withUId,
              std::optional<int64_t> withType, const std::optional<std::string>& withName,
              const std::optional<std::string>& withEvent, const std::optional<Content>& withDebugInfoContent);
    // The record of a stored row: bookkeeping from the columns, the rest from its JSON text.
    explicit DebugInfo(const RealmDebugInfo& fromRealmDebugInfo);

    const std::shared_ptr<RealmDatabaseManager>& databaseManager() const { return databaseManager_; }

    int64_t thisAttempts() const { return attempts_; }
    void setThisAttempts(int64_t value) { attempts_ = value; }
    std::optional<int64_t> thisId() const { return id_; }
    void setThisId(std::optional<int64_t> value) { id_ = value; }
    // The JSON text built now from the fields; absent (and logged) when it cannot be built.
    std::optional<std::string> thisJsonData() const;
    // Kept only as the text the record was rebuilt from; no read returns it.
    void setThisJsonData(std::optional<std::string> value) { jsonData_ = std::move(value); }
    // "0" when the record has none.
    std::string thisNextAttempt() const { return nextAttempt_.value_or("0"); }
    void setThisNextAttempt(std::optional<std::string> value) { nextAttempt_ = std::move(value); }
    // Absent when the status text is none of the five statuses (only a foreign row gives that).
    std::optional<TransmissionStatus> thisStatus() const;
    // Stores the status; "failed" applies the retry policy: attempts and next attempt move on,
    // and the last failure turns the record "rejected" and broadcasts the rejection.
    void setThisStatus(TransmissionStatus value);
    std::string thisTimeStamp() const { return timeStamp_.value_or(""); }
    void setThisTimeStamp(std::optional<std::string> value) { timeStamp_ = std::move(value); }
    // 32 random hex digits made with a new record, kept in its row and never sent: what names it
    // alone (AcceptedDebugInfos). Empty for a record stored before tokens.
    const std::string& thisToken() const { return token_; }
    std::string thisAppVersion() const { return appVersion_.value_or(""); }
    void setThisAppVersion(std::optional<std::string> value) { appVersion_ = std::move(value); }
    std::string thisBatteryLevel() const { return batteryLevel_.value_or(""); }
    void setThisBatteryLevel(std::optional<std::string> value) { batteryLevel_ = std::move(value); }
    std::string thisCompanyId() const { return companyId_.value_or(""); }
    void setThisCompanyId(std::optional<std::string> value) { companyId_ = std::move(value); }
    // An empty map when the record has none.
    Content thisDebugInfoContent() const { return debugInfoContent_.value_or(Content{}); }
    void setThisDebugInfoContent(std::optional<Content> value) { debugInfoContent_ = std::move(value); }
    std::string thisEvent() const { return event_.value_or(""); }
    void setThisEvent(std::optional<std::string> value) { event_ = std::move(value); }
    std::string thisGpsLevel() const { return gpsLevel_.value_or(""); }
    void setThisGpsLevel(std::optional<std::string> value) { gpsLevel_ = std::move(value); }
    std::string thisName() const { return name_.value_or(""); }
    void setThisName(std::optional<std::string> value) { name_ = std::move(value); }
    std::string thisOs() const { return os_.value_or(""); }
    void setThisOs(std::optional<std::string> value) { os_ = std::move(value); }
    std::string thisPhoneModel() const { return phoneModel_.value_or(""); }
    void setThisPhoneModel(std::optional<std::string> value) { phoneModel_ = std::move(value); }
    std::string thisPhoneManufacturer() const { return phoneManufacturer_.value_or(""); }
    void setThisPhoneManufacturer(std::optional<std::string> value) { phoneManufacturer_ = std::move(value); }
    // 0 when the record has none.
    int64_t thisType() const { return type_.value_or(0); }
    void setThisType(std::optional<int64_t> value) { type_ = value; }
    std::string thisUid() const { return uId_.value_or(""); }
    void setThisUid(std::optional<std::string> value) { uId_ = std::move(value); }
    std::string thisUserId() const { return userId_.value_or(""); }
    void setThisUserId(std::optional<std::string> value) { userId_ = std::move(value); }

    // Device state.
    // One map of the text entries of a list of maps; a key seen again keeps its last text.
    static Content convertArrayToDict(const nlohmann::json& fromArray);
    // The location permission level: "DISABLED" while location services are off, else the
    // application's authorisation in upper case.
    std::string getGpsLevel() const;
    // Broadcasts an authorisation change under the GPS notification names with its text.
    void locationManager(platform::LocationManager* manager, platform::LocationManager::AuthorizationStatus didChangeAuthorization);
    // "true" or "false".
    static std::string isLowPowerModeEnabled();

    // Storage of this record's row. `delete` is a C++ keyword, hence the underscore.
    void delete_();
    // Every debug-info row, not only this one.
    void deleteAll();
    bool isCommited();
    bool isCommitedForStatus();
    bool isCommitedForUserId();
    std::shared_ptr<DebugInfo> loadCopyFromDb();
    std::shared_ptr<DebugInfo> loadDebugInfoFromDb(std::optional<int64_t> withId);
    // Adds or replaces the row under the record's id.
    void update();
    // A record without id is inserted under a key taken inside the insert; one with an id is updated.
    void write();

private:
    std::string getAppVersion() const;
    std::string getBatteryLevel() const;
    std::string getCompanyId() const;
    std::string getOs() const;
    std::string getPhoneModel() const;
    std::string getPhoneManufacturers() const;
    void openStore();
    std::shared_ptr<DebugInfo> lookUp(std::optional<int64_t> id);

    std::shared_ptr<RealmDatabaseManager> databaseManager_;
    int64_t attempts_ = 0;
    std::optional<int64_t> id_;
    std::optional<std::string> jsonData_;
    std::optional<std::string> nextAttempt_;
    std::optional<std::string> status_;
    std::optional<std::string> timeStamp_;
    std::string token_;
    std::optional<std::string> appVersion_ = std::string();
    std::optional<std::string> batteryLevel_ = std::string();
    std::optional<std::string> companyId_ = std::string();
    std::optional<Content> debugInfoContent_;
    std::optional<std::string> event_;
    std::optional<std::string> gpsLevel_ = std::string();
    std::optional<std::string> name_;
    std::optional<std::string> os_ = std::string();
    std::optional<std::string> phoneModel_ = std::string();
    std::optional<std::string> phoneManufacturer_ = std::string();
    std::optional<int64_t> type_;
    std::optional<std::string> uId_;
    std::optional<std::string> userId_;
};

}  // namespace tools
