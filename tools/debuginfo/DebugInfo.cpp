/*
 * Creates, restores and stores one debug-info record together with the device state at its
 * creation. The creating constructor demands all its arguments and then captures time, token and
 * device state; the restoring one takes the row's own columns and reads the rest from the row's
 * JSON. Both open the store that the storage methods work through. id_ links the object to its
 * row: write() inserts while it is absent and updates once it is set. Construction and storage
 * errors leave as ToolsExceptions carrying the inner error's text.
 */
#include "tools/debuginfo/DebugInfo.h"

#include <array>

#include <fmt/format.h>
#include <openssl/rand.h>

#include "platform/device/DeviceState.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/UserDefaults.h"
#include "tools/device/DeviceExtension.h"
#include "tools/extensions/DateExtension.h"
#include "tools/notification/NotificationManager.h"
#include "tools/transmission/JSONBuilder.h"
#include "tools/transmission/Transmittable.h"
#include "tools/vocabulary/DebugInfoJsonKey.h"
#include "tools/vocabulary/LocationServicesStatus.h"
#include "tools/vocabulary/NotificationRawValues.h"
#include "tools/vocabulary/ToolsExceptions.h"
#include "tools/vocabulary/TrueFalseNa.h"
#include <nlohmann/json.hpp>

namespace tools {

namespace {

ToolsExceptions debugInfoFailure(const std::string& reason) { return ToolsExceptions(ToolsExceptions::DebugInfo, reason); }

// The error being handled, as prefix + its text form + ".".
ToolsExceptions wrapped(const std::string& prefix) {
    // Works only inside a catch block, since current_exception() is null elsewhere.
    return debugInfoFailure(prefix + ToolsExceptions::describe(std::current_exception()) + ".");
}

// A missing key and a value that isn't a string both give nullopt, so the caller can't tell them
// apart.
std::optional<std::string> textEntry(const nlohmann::json& map, DebugInfoJsonKey key) {
    auto found = map.find(rawValue(key));
    if (found == map.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

const auto debugInfoRowToRecord = [](const RealmDebugInfo& row) { return RealmDebugInfo::createDebugInfo(&row); };

std::string newDebugInfoToken() {
    std::array<unsigned char, 16> bytes{};
    // RAND_bytes answers 1 only on success. Any other answer is refused, as the array would
    // otherwise pass for a token without being random.
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) throw debugInfoFailure("No random token could be made.");
    std::string token;
    // Two digits per byte, with the leading zero kept: the byte 10 gives "0a", so 16 bytes always
    // make 32 characters.
    for (const unsigned char byte : bytes) token += fmt::format("{:02x}", byte);
    return token;
}

}  // namespace

DebugInfo::DebugInfo(const std::optional<std::string>& withUserId, const std::optional<std::string>& withUId,
                     std::optional<int64_t> withType, const std::optional<std::string>& withName,
                     const std::optional<std::string>& withEvent, const std::optional<Content>& withDebugInfoContent) {
    // Checked in argument order before anything is opened or captured; the first one missing is
    // named. These errors are thrown outside the try blocks below and so carry no "Failed to
    // initialize" prefix.
    if (!withUserId) throw debugInfoFailure("userId cannot be nil.");
    if (!withUId) throw debugInfoFailure("uId cannot be nil.");
    if (!withType) throw debugInfoFailure("type cannot be nil.");
    if (!withName) throw debugInfoFailure("name cannot be nil.");
    if (!withEvent) throw debugInfoFailure("event cannot be nil.");
    if (!withDebugInfoContent) throw debugInfoFailure("debugInfoContent cannot be nil.");
    try {
        // Opened before the device state is read, so a record that would have no store isn't made
        // at all.
        openStore();
    } catch (...) {
        throw wrapped("Failed to initialize with error ");
    }
    status_ = rawValue(TransmissionStatus::local);
    timeStamp_ = DateExtension::getTimeStampInMilliseconds();
    try {
        token_ = newDebugInfoToken();
    } catch (...) {
        throw wrapped("Failed to initialize with error ");
    }
    userId_ = withUserId;
    companyId_ = getCompanyId();
    uId_ = withUId;
    type_ = withType;
    name_ = withName;
    event_ = withEvent;
    // Read once, here, so the record tells the state at the time of the event and not at the time
    // it is sent.
    os_ = getOs();
    phoneModel_ = getPhoneModel();
    phoneManufacturer_ = getPhoneManufacturers();
    appVersion_ = getAppVersion();
    batteryLevel_ = getBatteryLevel();
    gpsLevel_ = getGpsLevel();
    debugInfoContent_ = withDebugInfoContent;
}

DebugInfo::DebugInfo(const RealmDebugInfo& fromRealmDebugInfo) {
    try {
        // Parsed first, so a row whose text can't be parsed is refused before a field is set. Id,
        // status, attempts, time stamp, token and user id come from the row's columns, not from
        // this map.
        auto map = JSONBuilder::convertJsonStringToDict(fromRealmDebugInfo.jsonData);
        id_ = fromRealmDebugInfo.id;
        attempts_ = fromRealmDebugInfo.attempts;
        jsonData_ = fromRealmDebugInfo.jsonData;
        nextAttempt_ = fromRealmDebugInfo.nextAttempt;
        status_ = fromRealmDebugInfo.status;
        timeStamp_ = fromRealmDebugInfo.timeStamp;
        token_ = fromRealmDebugInfo.token;
        userId_ = fromRealmDebugInfo.userId;
        // The device state comes back as it was captured; an entry of another kind stays absent.
        companyId_ = textEntry(map, DebugInfoJsonKey::companyId);
        uId_ = textEntry(map, DebugInfoJsonKey::uid);
        type_.reset();
        // Only an integer is taken: 3 is kept, while 3.0 or "3" leaves the type absent without
        // failing the restore.
        if (auto type = map.find(rawValue(DebugInfoJsonKey::type)); type != map.end() && type->is_number_integer())
            type_ = type->get<int64_t>();
        name_ = textEntry(map, DebugInfoJsonKey::name);
        event_ = textEntry(map, DebugInfoJsonKey::event);
        os_ = textEntry(map, DebugInfoJsonKey::os);
        phoneModel_ = textEntry(map, DebugInfoJsonKey::phoneModel);
        phoneManufacturer_ = textEntry(map, DebugInfoJsonKey::phoneManufacturer);
        appVersion_ = textEntry(map, DebugInfoJsonKey::appVersion);
        batteryLevel_ = textEntry(map, DebugInfoJsonKey::batteryLevel);
        gpsLevel_ = textEntry(map, DebugInfoJsonKey::gpsLevel);
        openStore();
        auto content = map.find(rawValue(DebugInfoJsonKey::content));
        // Unlike the entries above, the content is required. A missing or non-object content, or a
        // single value in it that isn't a string, refuses the whole record; the catch below adds
        // its prefix to this text.
        if (content == map.end() || !content->is_object()) throw debugInfoFailure("Failed to initialize.");
        Content entries;
        for (const auto& [key, value] : content->items()) {
            if (!value.is_string()) throw debugInfoFailure("Failed to initialize.");
            entries.emplace(key, value.get<std::string>());
        }
        debugInfoContent_ = std::move(entries);
    } catch (...) {
        throw wrapped("Failed to initialize with error ");
    }
}

void DebugInfo::openStore() { databaseManager_ = std::make_shared<RealmDatabaseManager>(); }

// A failed conversion is logged and answered with nullopt, so callers have to handle the absent
// text and get no exception.
std::optional<std::string> DebugInfo::thisJsonData() const {
    try {
        return JSONBuilder::convertDebugInfoToJsonString(this);
    } catch (...) {
        platform::Console::logger("Tools")->info(
            "{}", "Failed to convert debug info to jsonData with error " + ToolsExceptions::describe(std::current_exception()) + ".");
        return std::nullopt;
    }
}

std::optional<TransmissionStatus> DebugInfo::thisStatus() const {
    if (!status_) return std::nullopt;
    return fromRawValue<TransmissionStatus>(*status_);
}

void DebugInfo::setThisStatus(TransmissionStatus value) {
    status_ = rawValue(value);
    // Any other status is simply stored. A failed one goes on to evaluateAttempts(), which works
    // from the attempts made so far, and its status, count and next time replace the values held
    // here, so the record may not end up as failed.
    if (value != TransmissionStatus::failed) return;
    auto [status, attempts, nextAttempt] = Transmittable::sharedInstance().evaluateAttempts(attempts_);
    if (status == rawValue(TransmissionStatus::rejected)) {
        const std::string id = id_ ? std::to_string(*id_) : "nil";
        // Taken before attempts_ is replaced below, so the message tells the count that was
        // judged, not the new one.
        const std::string tries = std::to_string(attempts_);
        NotificationManager::broadcast("Rejected Transmission DebugInfo id " + id + ", " + tries + " attempt, " + tries,
                                       rawValue(NotificationRawValues::rejectedTransmission));
    }
    status_ = status;
    attempts_ = attempts;
    nextAttempt_ = nextAttempt;
}

// ---- device state ----

DebugInfo::Content DebugInfo::convertArrayToDict(const nlohmann::json& fromArray) {
    // Merges a list of objects into one map. Elements that aren't objects and values that aren't
    // strings are skipped, and a repeated key keeps its last text: [{"a":"1"},{"a":"2","b":3}]
    // gives only a = "2".
    Content result;
    if (!fromArray.is_array()) return result;
    for (const auto& map : fromArray) {
        if (!map.is_object()) continue;
        for (const auto& [key, value] : map.items())
            if (value.is_string()) result[key] = value.get<std::string>();
    }
    return result;
}

std::string DebugInfo::getAppVersion() const {
    auto info = platform::Bundle::infoDictionary();
    if (!info || !info->is_object()) return "unknown";
    // The order matters: the second key is used only when the first is missing or isn't a string.
    for (const char* key : {"CFBundleShortVersionString", "CFBundleVersion"}) {
        auto found = info->find(key);
        if (found != info->end() && found->is_string()) return found->get<std::string>();
    }
    return "unknown";
}

std::string DebugInfo::getBatteryLevel() const {
    auto& device = platform::DeviceState::shared();
    // Monitoring is switched on before the level is read; a level of -1 means that none is known.
    device.setBatteryMonitoringEnabled(true);
    if (device.batteryLevel() == -1.0f) return "battery state unknown";
    const float percent = device.batteryLevel() * 100.0f;
    // Six significant digits at most, and a whole number keeps ".0".
    std::string text = fmt::format("{:.6g}", percent);
    // A level of 0.5 gives "50", which has neither point nor exponent and so becomes "50.0 %";
    // 0.375 gives "37.5 %" as it stands.
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    return text + " %";
}

std::string DebugInfo::getCompanyId() const {
    auto value = platform::UserDefaults::standard().objectForKey("companyId");
    if (!value || !value->is_string()) return "unavailable";
    return value->get<std::string>();
}

std::string DebugInfo::getGpsLevel() const {
    using Status = platform::LocationManager::AuthorizationStatus;
    // The device-wide switch comes first: while it is off, the permission given to the app isn't
    // looked at.
    if (!platform::LocationManager::locationServicesEnabled()) return rawValue(LocationServicesStatus::disabled);
    switch (platform::LocationManager::authorizationStatus()) {
        case Status::notDetermined: return rawValue(LocationServicesStatus::notDetermined);
        case Status::restricted: return rawValue(LocationServicesStatus::restricted);
        case Status::denied: return rawValue(LocationServicesStatus::denied);
        case Status::authorizedAlways: return rawValue(LocationServicesStatus::authorizedAlways);
        case Status::authorizedWhenInUse: return rawValue(LocationServicesStatus::authorizedWhenInUse);
    }
    // Reached only by a value outside the cases above, each of which returns.
    return rawValue(LocationServicesStatus::notDetermined);
}

std::string DebugInfo::getOs() const { return platform::DeviceState::shared().systemVersion(); }

std::string DebugInfo::getPhoneModel() const { return DeviceExtension::modelName(); }

std::string DebugInfo::getPhoneManufacturers() const { return "Apple"; }

void DebugInfo::locationManager(platform::LocationManager*, platform::LocationManager::AuthorizationStatus didChangeAuthorization) {
    using Status = platform::LocationManager::AuthorizationStatus;
    const char* prefix = "GPS was enabled and set to ";
    // The starting values describe authorizedAlways, so its case has nothing to set, and
    // authorizedWhenInUse changes only the name. A denied permission sends "GPS was disabled and
    // set to 'denied'" under the gpsDisabled tag.
    const char* name = "authorizedAlways";
    auto tag = NotificationRawValues::gpsEnabled;
    switch (didChangeAuthorization) {
        case Status::notDetermined:
            prefix = "GPS is not determined and set to ";
            name = "notDetermined";
            tag = NotificationRawValues::gpsNotDetermined;
            break;
        case Status::restricted:
            prefix = "GPS was disabled and set to ";
            name = "restricted";
            tag = NotificationRawValues::gpsDisabled;
            break;
        case Status::denied:
            prefix = "GPS was disabled and set to ";
            name = "denied";
            tag = NotificationRawValues::gpsDisabled;
            break;
        case Status::authorizedAlways: break;
        case Status::authorizedWhenInUse: name = "authorizedWhenInUse"; break;
    }
    NotificationManager::broadcast(std::string(prefix) + "'" + name + "'", rawValue(tag));
}

std::string DebugInfo::isLowPowerModeEnabled() {
    // Where isiOS9() says no, the answer is False without asking the device for the mode.
    if (!DeviceExtension::isiOS9()) return rawValue(TrueFalseNa::False);
    return rawValue(platform::DeviceState::shared().isLowPowerModeEnabled() ? TrueFalseNa::True : TrueFalseNa::False);
}

// ---- storage ----

std::shared_ptr<DebugInfo> DebugInfo::lookUp(std::optional<int64_t> id) {
    // The one lookup behind the isCommited checks and the load methods. No row gives a null
    // pointer rather than an error, and a found row comes back as a separate record, so changes to
    // it don't touch this object.
    auto found = databaseManager_->getDebugInfo(id, debugInfoRowToRecord);
    return found ? *found : nullptr;
}

void DebugInfo::delete_() {
    try {
        // Only the row goes. id_ stays set on this object, so a later write() would still choose
        // update().
        databaseManager_->deleteDebugInfo(id_);
    } catch (...) {
        throw wrapped("Failed to delete record with error ");
    }
}

// Clears the stored debug infos of every record, not just the row of this one.
void DebugInfo::deleteAll() {
    try {
        databaseManager_->clearAllDebugInfos();
    } catch (...) {
        throw wrapped("Failed to clear database with error ");
    }
}

bool DebugInfo::isCommited() {
    try {
        // Tells only that a row with this id exists; its fields aren't compared with the ones held
        // here.
        return lookUp(id_) != nullptr;
    } catch (...) {
        throw wrapped("Failed to check if record exists with error ");
    }
}

bool DebugInfo::isCommitedForStatus() {
    try {
        auto stored = lookUp(id_);
        // A record without a status counts as not commited, whatever its row holds.
        if (!stored || !status_) return false;
        auto storedStatus = stored->thisStatus();
        return storedStatus && rawValue(*storedStatus) == *status_;
    } catch (...) {
        throw wrapped("Failed to check if record is commited for status " + status_.value_or("nil") + " with error ");
    }
}

bool DebugInfo::isCommitedForUserId() {
    try {
        auto stored = lookUp(id_);
        // An absent user id on this side answers false, even when the row is there.
        return stored && userId_ && stored->thisUserId() == *userId_;
    } catch (...) {
        throw wrapped("Failed to check if record is commited for user id " + userId_.value_or("nil") + " with error ");
    }
}

std::shared_ptr<DebugInfo> DebugInfo::loadCopyFromDb() {
    try {
        return lookUp(id_);
    } catch (...) {
        throw wrapped("Failed to load record with error ");
    }
}

std::shared_ptr<DebugInfo> DebugInfo::loadDebugInfoFromDb(std::optional<int64_t> withId) {
    // Thrown outside the try, so this text arrives without the "Failed to load" prefix.
    // loadCopyFromDb() makes no such check and passes id_ on as it is.
    if (!withId) throw debugInfoFailure("id cannot be nil.");
    try {
        return lookUp(withId);
    } catch (...) {
        throw wrapped("Failed to load record with error ");
    }
}

void DebugInfo::update() {
    try {
        // The row is made anew from this object's present fields under its own id_, so earlier
        // setter calls such as setThisStatus() reach the store only through here or write().
        auto row = RealmDebugInfo::createRealmDebugInfo(this, id_);
        databaseManager_->update(&row);
    } catch (...) {
        throw wrapped("Failed to update the record with error ");
    }
}

void DebugInfo::write() {
    try {
        if (id_) {
            // An error from here is wrapped twice, first by update() and then by the catch below,
            // so its text names both steps.
            update();
            return;
        }
        // The key asked for here only shows that the store is open: the insert takes the real
        // one inside its own transaction, so two records written together never share an id.
        auto row = RealmDebugInfo::createRealmDebugInfo(this, databaseManager_->getNextKeyForDebugInfo());
        databaseManager_->commit(&row);
        // The id the insert took is read back from the row. Without it, a second write() would
        // insert another row instead of updating this one, and the lookups would have no id to
        // search by.
        id_ = row.id;
    } catch (...) {
        throw wrapped("Failed to write record with error ");
    }
}

}  // namespace tools
