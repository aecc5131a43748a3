#include "app/debuginfo/DebugInfoManager.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include <nlohmann/json.hpp>

#include "app/debuginfo/PellicorExceptions.h"
#include "app/managers/SettingsManager.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/Notification.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/testing/TestEnvironment.h"
#include "telemetry/core/Intents.h"
#include "telemetry/core/autostart/StandardLocationManager.h"
#include "telemetry/service/TripService.h"
#include "tethering/api/Intents.h"
#include "tethering/session/J6Service.h"
#include "tools/extensions/NumberText.h"
#include "tools/vocabulary/DebugInfoJsonKey.h"
#include "tools/vocabulary/DebugInfoTypes.h"
#include "tools/vocabulary/HalvornUrl.h"
#include "tools/vocabulary/NotificationRawValues.h"
#include "tools/database/Database.h"
#include "tools/debuginfo/AcceptedDebugInfos.h"
#include "tools/realm/RealmDatabaseManager.h"
#include "tools/transmission/HttpClient.h"
#include "tools/transmission/NetworkRequests.h"
#include "tools/transmission/TransmitFailed.h"
#include "tools/transmission/Transmittable.h"
#include "tools/vocabulary/ToolsExceptions.h"
#include "tools/vocabulary/TransmissionStatus.h"

namespace app {

namespace {

// Debug-info rows the store could not keep or remove so far in this process.
int64_t debugInfosNotStored() {
    const auto lost = tools::Database::failedWrites();
    const auto found = lost.find("RealmDebugInfo");
    return found == lost.end() ? 0 : found->second;
}

std::mutex debugInfoCoordinatorMutex;
std::shared_ptr<DebugInfoManager> debugInfoCoordinatorInstance;
const bool debugInfoCoordinatorResetRegistered = [] {
    platform::SingletonResets::add("app.DebugInfoManager", [] { DebugInfoManager::resetForTests(); });
    return true;
}();

void debugInfoConsole(const std::string& line) { platform::Console::logger("App")->info("{}", line); }

std::string debugInfoCaught() { return tools::ToolsExceptions::describe(std::current_exception()); }

tools::ToolsExceptions debugInfoControllerError(const std::string& reason) {
    return tools::ToolsExceptions(tools::ToolsExceptions::DebugInfoController, reason);
}

PellicorExceptions debugInfoManagerError(const std::string& reason) {
    return PellicorExceptions(PellicorExceptions::DebugInfoManager, reason);
}

// The record database, as the wrappers' reasons name it.
constexpr const char* debugInfoDatabaseName = "default.sqlite";

// One observed name; `source` absent for the names that have no entry.
struct DebugInfoObservedName {
    std::string name;
    std::optional<DebugInfoManager::Source> source;
};

DebugInfoManager::Source debugInfoSource(tools::DebugInfoTypes type, const char* word) { return {tools::rawValue(type), word}; }

const std::vector<DebugInfoObservedName>& debugInfoObservedTable() {
    using T = tools::DebugInfoTypes;
    using tools::NotificationRawValues;
    static const std::vector<DebugInfoObservedName> table = {
        {tools::rawValue(NotificationRawValues::shellRemoteNotification), debugInfoSource(T::LOCAL_PUSH_ON, "Pellicor")},
        {tools::rawValue(NotificationRawValues::encyptedEntityTransmitter), debugInfoSource(T::OTHERS, "Tools")},
        {tools::rawValue(NotificationRawValues::rejectedTransmission), debugInfoSource(T::COLLECTOR_REJECTED, "Tools")},
        {tools::rawValue(NotificationRawValues::gpsEnabled), debugInfoSource(T::GPS_ENABLED, "Tools")},
        {tools::rawValue(NotificationRawValues::gpsDisabled), debugInfoSource(T::GPS_DISABLED, "Tools")},
        {tools::rawValue(NotificationRawValues::gpsNotDetermined), debugInfoSource(T::GPS_NOTDETERMINED, "Tools")},
        {telemetry::ACTION_LOW_BATTERY, debugInfoSource(T::BATTERY_TOO_LOW, "Telemetry")},
        {telemetry::ACTION_AUTO_STOP_DETECTED, debugInfoSource(T::OTHERS, "Telemetry")},
        {telemetry::ACTION_TRIP_TRANSMISSION_FAILURE, debugInfoSource(T::COLLECTOR_REJECTED, "Telemetry")},
        {telemetry::LOCATION_AUTHORIZATION_STATUS_CHANGED_NOTIFICATION, debugInfoSource(T::OTHERS, "Telemetry")},
        {tethering::Intents::TETHERING_ERROR, debugInfoSource(T::OTHERS, "Tethering")},
        {tethering::Intents::TETHERING_WRONG_AES_KEY, debugInfoSource(T::WRONG_AES_KEY, "Tethering")},
        {tethering::Intents::ACTION_BLE_STARTSCAN, debugInfoSource(T::BLUETOOTH_ENABLED, "Tethering")},
        {tethering::Intents::ACTION_BLE_ENDSCAN, debugInfoSource(T::BLUETOOTH_ENABLED, "Tethering")},
        {tethering::Intents::ACTION_BLE_NOT_AVAILABLE, debugInfoSource(T::BLUETOOTH_DISABLED, "Tethering")},
        {tethering::Intents::ACTION_BLE_DISABLED, debugInfoSource(T::BLUETOOTH_DISABLED, "Tethering")},
        {tethering::Intents::ACTION_DEVICE_DISAPPEARED, debugInfoSource(T::OTHERS, "Tethering")},
        {tethering::Intents::ACTION_DEVICE_DISCOVERED, debugInfoSource(T::OTHERS, "Tethering")},
        {tethering::Intents::ACTION_DEVICE_DISCONNECTED, debugInfoSource(T::OTHERS, "Tethering")},
        {tethering::Intents::ACTION_DEVICE_DATA_TX, std::nullopt},
        {tethering::Intents::ACTION_DEVICE_DATA_TX_FAILED, debugInfoSource(T::OTHERS, "Tethering")},
        {tethering::Intents::ACTION_DEVICE_DATA_RX, debugInfoSource(T::OTHERS, "Tethering")},
        {tethering::Intents::ACTION_BLE_CONNECTING, std::nullopt},
        {tethering::J6Service::ACTION_POWER_ON, debugInfoSource(T::BLUETOOTH_ENABLED, "Tethering")},
        {tethering::J6Service::ACTION_BLE_DATA_IN, std::nullopt},
        {tethering::J6Service::ACTION_BLE_DATA_OUT, debugInfoSource(T::OTHERS, "Tethering")},
        {tethering::J6Service::ACTION_J6_CONNECTED, debugInfoSource(T::OTHERS, "Tethering")},
        {tethering::J6Service::ACTION_J6_CONNECT_FAILED, debugInfoSource(T::OTHERS, "Tethering")},
        {tethering::J6Service::ACTION_GATT_CONNECTED, debugInfoSource(T::OTHERS, "Tethering")},
        {tethering::J6Service::ACTION_DATA_AVAILABLE, std::nullopt},
        {tethering::J6Service::ACTION_J6_DATA_RECEIVED, std::nullopt},
        {tethering::J6Service::ACTION_J6_START_CONFIGURATION, std::nullopt},
        {tethering::J6Service::ACTION_J6_PROGRESS_CONFIGURATION, std::nullopt},
        {tethering::J6Service::ACTION_J6_END_CONFIGURATION, std::nullopt},
        {tethering::J6Service::ACTION_J6_LOG_DATA_AVAILABLE, std::nullopt},
        {tethering::J6Service::ACTION_J6_LOG_DATA_RX, debugInfoSource(T::OTHERS, "Tethering")},
        {tethering::J6Service::ACTION_J6_LOG_DATA_COMPLETE, debugInfoSource(T::OTHERS, "Tethering")},
    };
    return table;
}

// The "data" text of a user info whose keys and values are all texts; nothing otherwise.
std::optional<std::string> debugInfoUserData(const nlohmann::json& userInfo) {
    if (!userInfo.is_object()) return std::nullopt;
    for (const auto& [key, value] : userInfo.items()) {
        (void)key;
        if (!value.is_string()) return std::nullopt;
    }
    auto found = userInfo.find("data");
    if (found == userInfo.end()) return std::nullopt;
    return found->get<std::string>();
}

std::optional<int64_t> debugInfoInteger(const std::string& text) {
    int64_t value = 0;
    const auto end = text.data() + text.size();
    const auto [ptr, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || ptr != end || text.empty()) return std::nullopt;
    return value;
}

std::string snapshotFlag(bool value) { return tools::rawValue(value ? tools::TrueFalseNa::True : tools::TrueFalseNa::False); }

}  // namespace

// ---- creation and the shared instance ----

std::shared_ptr<DebugInfoManager> DebugInfoManager::sharedInstance() {
    (void)debugInfoCoordinatorResetRegistered;
    std::shared_ptr<DebugInfoManager> made;
    {
        std::lock_guard lock(debugInfoCoordinatorMutex);
        if (debugInfoCoordinatorInstance) return debugInfoCoordinatorInstance;
        made.reset(new DebugInfoManager());
        debugInfoCoordinatorInstance = made;
    }
    DebugInfoManagerInterface::install(made);
    return made;
}

void DebugInfoManager::resetForTests() {
    std::shared_ptr<DebugInfoManager> gone;
    {
        std::lock_guard lock(debugInfoCoordinatorMutex);
        gone = std::move(debugInfoCoordinatorInstance);
    }
    if (gone && DebugInfoManagerInterface::shared() == gone) DebugInfoManagerInterface::install(nullptr);
}

DebugInfoManager::DebugInfoManager() {
    // The settings store and the trip service are read through their shared instances at each
    // use: the same objects for the life of the process.
    try {
        url_ = tools::rawValue(tools::HalvornUrl::debugInfoBeta);
    } catch (const std::exception& e) {
        debugInfoConsole(e.what());  // no address: the transmitter refuses below
    }
    for (const auto& entry : debugInfoObservedTable())
        if (entry.source) debugInfoNotifications_.emplace(entry.name, *entry.source);

    try {
        setTransmitter(std::make_shared<tools::DebugInfoTransmitter>(url_));
    } catch (...) {
        // No address: nothing could ever be sent, so nothing is observed.
        debugInfoConsole("Failed to initialize DebugInfoManager with error " + debugInfoCaught());
        return;
    }
    // A store that cannot be reached now (another program holds it) is reached again at the
    // next use: the records of what is observed meanwhile are not given up with it.
    remakeController_ = true;
    (void)usableController();
    notificationsSubsriptions();
}

std::shared_ptr<tools::DebugInfoController> DebugInfoManager::usableController() {
    auto current = controller();
    if (current || !remakeController_) return current;
    auto sender = transmitter();
    if (!sender) return nullptr;
    try {
        auto made = std::make_shared<tools::DebugInfoController>(sender);
        setController(made);
        return made;
    } catch (...) {
        storeError_ = debugInfoCaught();
        debugInfoConsole("Failed to initialize DebugInfoManager with error " + storeError_);
        return nullptr;
    }
}

DebugInfoManager::~DebugInfoManager() { platform::NotificationCenter::defaultCenter().removeObserver(this); }

const std::vector<std::string>& DebugInfoManager::observedNotifications() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> all;
        for (const auto& entry : debugInfoObservedTable()) all.push_back(entry.name);
        return all;
    }();
    return names;
}

std::shared_ptr<tools::DebugInfoController> DebugInfoManager::controller() const {
    std::lock_guard lock(mutex_);
    return controller_;
}
void DebugInfoManager::setController(std::shared_ptr<tools::DebugInfoController> value) {
    std::lock_guard lock(mutex_);
    remakeController_ = false;  // the caller's choice stands, an absent controller included
    controller_ = std::move(value);
}
std::shared_ptr<tools::DebugInfoTransmitter> DebugInfoManager::transmitter() const {
    std::lock_guard lock(mutex_);
    return transmitter_;
}
void DebugInfoManager::setTransmitter(std::shared_ptr<tools::DebugInfoTransmitter> value) {
    std::lock_guard lock(mutex_);
    transmitter_ = std::move(value);
}
DebugInfoManager::Content DebugInfoManager::globalDebugInfoContent() const {
    std::lock_guard lock(mutex_);
    return globalDebugInfoContent_;
}

// ---- observed notifications and record creation ----

void DebugInfoManager::notificationsSubsriptions() {
    for (const auto& name : observedNotifications()) addNotificationToObserve(name);
}

void DebugInfoManager::addNotificationToObserve(const std::string& notificationRawValue) {
    platform::NotificationCenter::defaultCenter().addObserver(
        this, notificationRawValue, [this](const platform::Notification& notification) { observeNotification(notification); });
}

void DebugInfoManager::observeNotification(const platform::Notification& notification) {
    // Only the name and the user info travel: the sender (a push token, for one name) stays here.
    platform::RunLoop::main().post([weak = weak_from_this(), name = notification.name, userInfo = notification.userInfo] {
        if (auto self = weak.lock()) self->handleNotification(name, userInfo);
    });
}

void DebugInfoManager::handleNotification(const std::string& name, const nlohmann::json& userInfo) {
    debugInfoConsole("observeNotification: " + name);
    const std::string event = getEvent(name);
    if (auto data = debugInfoUserData(userInfo)) {
        std::lock_guard lock(mutex_);
        globalDebugInfoContent_[tools::rawValue(tools::DebugInfoJsonKey::notificationData)] = *data;
    }
    auto record = createDebugInfo(name);
    (void)saveAndSend(event, record, std::nullopt);
}

std::shared_ptr<tools::DebugInfo> DebugInfoManager::createDebugInfo(const std::string& forNotification) {
    const auto uid = getUId();
    if (!uid) {
        debugInfoConsole("-----> ERROR a nil UID was detected, no debug info should be saved or sent");
        return nullptr;
    }
    std::optional<int64_t> type = static_cast<int64_t>(500);  // OTHERS
    std::string name = "UNDEFINED";
    std::string event = "UNDEFINED_" + getEvent(forNotification);
    auto found = debugInfoNotifications_.find(forNotification);
    if (found != debugInfoNotifications_.end()) {
        type = debugInfoInteger(found->second.type);
        name = found->second.name;
        event = getEvent(forNotification);
    }
    try {
        return std::make_shared<tools::DebugInfo>(getUserId(), *uid, type, name, event, Content{});
    } catch (...) {
        debugInfoConsole("-----> ERROR Failed to save and send with error " + debugInfoCaught());
        return nullptr;
    }
}

std::optional<std::string> DebugInfoManager::getUId() const {
    const auto& devices = SettingsManager::sharedInstance().devices;
    if (devices.empty() || !devices.back() || !devices.back()->uid) return std::nullopt;
    debugInfoConsole("-----> Device UID: " + *devices.back()->uid);
    return devices.back()->uid;
}

std::string DebugInfoManager::getUserId() const { return SettingsManager::sharedInstance().userId().value_or("empty"); }

std::string DebugInfoManager::getEvent(const std::string& forNotification) { return "notification_" + forNotification; }

// ---- the settings and device snapshot ----

bool DebugInfoManager::isReady() const {
    auto current = controller();
    if (!current) return false;
    try {
        return current->isReady();
    } catch (...) {
        throw debugInfoManagerError("Failed to save with error " + debugInfoCaught());
    }
}

void DebugInfoManager::captureGlobalContent() {
    const auto& trip = telemetry::TripService::sharedInstance();
    const auto& settings = SettingsManager::sharedInstance();
    const auto decimal = [](double value) { return tools::NumberText::format(value); };
    const auto text = [](const std::optional<std::string>& value) { return value.value_or(""); };
    const auto userEmail = [] {
        auto stored = platform::UserDefaults::standard().objectForKey("userEmail");
        return stored && stored->is_string() ? stored->get<std::string>() : std::string();
    };
    using K = tools::DebugInfoJsonKey;
    // Read and written one row at a time, in this order; the token itself never enters the map.
    const std::pair<K, std::function<std::string()>> rows[] = {
        {K::isGPSEnabled, [&] { return snapshotFlag(trip.isGPSEnabled()); }},
        {K::isBluetoothModeEnabled, [&] { return snapshotFlag(trip.isBluetoothModeEnabled()); }},
        {K::isWifiEnabled, [&] { return snapshotFlag(trip.isWifiEnabled()); }},
        {K::isAirplaneModeEnabled, [&] { return snapshotFlag(trip.isAirplaneModeEnabled()); }},
        {K::isCellularDataEnabled, [&] { return snapshotFlag(trip.isCellularDataEnabled()); }},
        {K::isBackgroungRefreshSettingNotFound, [&] { return snapshotFlag(trip.isBackgroungRefreshSettingNotFound()); }},
        {K::isBatteryOkay, [&] { return snapshotFlag(trip.isBatteryOkay); }},
        {K::isManualTrip, [&] { return snapshotFlag(trip.isManualTrip); }},
        {K::isJ6IsPresent, [&] { return snapshotFlag(settings.isJ6IsPresent()); }},
        {K::collectorURLJ6, [&] { return text(settings.collectorURLJ6()); }},
        {K::userToken, [&] { return snapshotFlag(settings.token().has_value()); }},
        {K::triStatusURL, [&] { return text(settings.triStatusURL()); }},
        {K::userEmail, userEmail},
        {K::minimumAccuracy, [&] { return decimal(settings.minimumAccuracy()); }},
        {K::lowBatteryLevel, [&] { return decimal(settings.lowBatteryLevel()); }},
        {K::okBatteryLavel, [&] { return decimal(settings.okayBatteryLevel()); }},
        {K::breaking, [&] { return std::to_string(settings.braking()); }},
        {K::directionChange, [&] { return decimal(settings.directionChange()); }},
        {K::metricSystem, [&] { return snapshotFlag(settings.metricSystem()); }},
        {K::movementStart, [&] { return decimal(settings.movementStart()); }},
        {K::movementStartSpeed, [&] { return decimal(settings.movementStartSpeed()); }},
        {K::defaultMovementStopDelay, [&] { return decimal(settings.movementStop()); }},
        {K::movementStopSpeed, [&] { return decimal(settings.movementStopSpeed()); }},
        {K::captureHighestSpeed, [&] { return snapshotFlag(settings.captureHighestSpeed()); }},
        {K::captureRawEvents, [&] { return snapshotFlag(settings.captureRawEvents()); }},
        {K::heartBeat, [&] { return std::to_string(settings.heartbeat()); }},
        {K::autoStart, [&] { return snapshotFlag(settings.autoStart()); }},
        {K::autoStartValue, [&] { return text(settings.autoStartValue()); }},
        {K::autoStartConfidence, [&] { return std::to_string(settings.autoStartConfidence()); }},
        {K::autoStopDelay, [&] { return decimal(settings.autoStopDelay()); }},
        {K::autoStop, [&] { return snapshotFlag(settings.isAutoStop()); }},
        {K::debugEnabled, [&] { return snapshotFlag(settings.isDebug()); }},
        {K::extremeSpeed, [&] { return snapshotFlag(settings.extremeSpeeding()); }},
        {K::anaonymousDriving, [&] { return snapshotFlag(settings.anonymousDriving()); }},
        {K::hardAcceleration, [&] { return snapshotFlag(settings.hardAcceleration()); }},
        {K::score, [&] { return snapshotFlag(settings.score()); }},
        {K::hardBreaking, [&] { return snapshotFlag(settings.hardBraking()); }},
        {K::getTripStatusNotification, [&] { return snapshotFlag(settings.getTripStatusNotification()); }},
        {K::tripNotification, [&] { return snapshotFlag(settings.tripNotification()); }},
        {K::contestNotification, [&] { return snapshotFlag(settings.contestNotification()); }},
        {K::localeKeyChange, [&] { return settings.localeKeyChanged(); }},
        {K::useOnlyWifi, [&] { return snapshotFlag(settings.useOnlyWifi()); }},
        {K::lastTripTransmittedTime, [&] { return decimal(settings.lastTripTransmittedTime()); }},
        {K::sendTripFailureNotification, [&] { return snapshotFlag(settings.sendTripFailureNotification()); }},
        {K::userMode, [&] { return text(settings.userMode()); }},
        {K::telemetryLogs, [&] { return snapshotFlag(settings.setTelemetryLogs()); }},
        {K::actionJ6Notification, [&] { return snapshotFlag(settings.setJ6Notification()); }},
    };
    static_assert(sizeof(rows) / sizeof(rows[0]) == 47);
    for (const auto& [key, read] : rows) {
        std::string value = read();
        std::lock_guard lock(mutex_);
        globalDebugInfoContent_[tools::rawValue(key)] = std::move(value);
    }
}

// ---- store and send ----

int64_t DebugInfoManager::save(const std::shared_ptr<tools::DebugInfo>& thisDebugInfo) {
    auto current = usableController();
    if (!current && remakeController_) throw debugInfoControllerError("Failed to save the record: " + storeError_);
    if (!current) throw debugInfoControllerError("DebugInfoController's ransmitter must hold a url.");
    return current->save(thisDebugInfo);
}

std::shared_ptr<tools::DebugInfo> DebugInfoManager::getDebugInfo(std::optional<int64_t> withId) {
    if (!withId) throw debugInfoManagerError("id annot be nil.");
    auto current = usableController();
    if (!current) throw debugInfoManagerError("Failed to read debug info: there is no controller.");
    try {
        return current->getDebugInfo(withId);
    } catch (...) {
        throw debugInfoManagerError("Failed to read debug info with error " + debugInfoCaught());
    }
}

void DebugInfoManager::update(std::optional<int64_t> thisRecordId, const std::shared_ptr<tools::DebugInfo>& withThisDebugInfo) {
    if (!thisRecordId) throw debugInfoControllerError("id cannot be nil.");
    if (!withThisDebugInfo) throw debugInfoControllerError("debugInfo cannot be nil.");
    (void)usableController();
    if (!isReady()) throw debugInfoControllerError("DebugInfoController's ransmitter must hold a url.");
    auto current = controller();
    if (!current) return;
    try {
        current->update(thisRecordId, withThisDebugInfo);
    } catch (...) {
        throw debugInfoControllerError("Failed to update debugInfo id " + std::to_string(*thisRecordId) + " with error " + debugInfoCaught());
    }
}

std::shared_ptr<tools::DebugInfo> DebugInfoManager::getNextDebugInfoToTransmit() {
    auto current = usableController();
    if (!current) return nullptr;
    try {
        return current->getNextDebugInfoToTransmit();
    } catch (...) {
        throw debugInfoControllerError(std::string("Failed to get next records from ") + debugInfoDatabaseName + " with error " +
                                debugInfoCaught() + ".");
    }
}

void DebugInfoManager::clearDb() {
    auto current = usableController();
    if (!current) return;
    try {
        current->clearAllDebugInfos();
    } catch (const tools::ToolsExceptions& e) {
        throw debugInfoControllerError("Failed to clearDb with " + e.description());
    } catch (...) {
        throw debugInfoControllerError("Failed to clearDb with error " + debugInfoCaught());
    }
}

bool DebugInfoManager::transmitNextDebugInfo(Completion completion) {
    auto current = usableController();
    if (!current) return false;
    try {
        return current->transmitNextDebugInfo(
            [completion = std::move(completion)](int64_t statusCode, const std::string& message) { completion(statusCode, message); });
    } catch (...) {
        throw debugInfoControllerError("Failed to transmit next debug info with error " + debugInfoCaught());
    }
}

std::optional<int64_t> DebugInfoManager::saveAndSend(const std::string& forEvent, std::shared_ptr<tools::DebugInfo> thisDebugInfo,
                                                     const std::optional<Content>& thisContent) {
    if (!platform::RunLoop::isMainThread()) {
        // The record store and the send runs belong to the main loop.
        platform::RunLoop::main().post([weak = weak_from_this(), forEvent, thisDebugInfo, thisContent] {
            if (auto self = weak.lock()) (void)self->saveAndSend(forEvent, thisDebugInfo, thisContent);
        });
        return std::nullopt;
    }
    const std::string event = forEvent.empty() ? "none specified" : forEvent;
    auto record = thisDebugInfo;
    if (!record) {
        const auto uid = getUId();
        if (!uid) {
            debugInfoConsole("-----> ERROR a nil UID was detected, no debug info saved or sent");
            return std::nullopt;
        }
        try {
            record = std::make_shared<tools::DebugInfo>(getUserId(), *uid, int64_t{1}, std::string("debugInfoManager"), event, Content{});
        } catch (...) {
            const std::string error = debugInfoCaught();
            debugInfoConsole("-----> ERROR Failed to save and send with error " + error);
            // Every value is given here: only the store could refuse the record.
            tools::Database::countNotStored("RealmDebugInfo", 1, tools::Database::defaultPath().string(), error);
            return std::nullopt;
        }
    }
    if (thisContent) {
        auto content = record->thisDebugInfoContent();
        for (const auto& [key, value] : *thisContent) content[key] = value;  // the caller's entry wins
        record->setThisDebugInfoContent(std::move(content));
    }
    std::optional<int64_t> id;
    try {
        id = save(record);
    } catch (...) {
        debugInfoConsole("-----> ERROR Failed to save and send with error " + debugInfoCaught());
        return std::nullopt;
    }
    sendNextDebugInfo();
    return id;
}

void DebugInfoManager::sendStoredDebugInfos() {
    if (!platform::RunLoop::isMainThread()) {
        platform::RunLoop::main().post([weak = weak_from_this()] {
            if (auto self = weak.lock()) self->sendStoredDebugInfos();
        });
        return;
    }
    // Once per process: later on, failed records are this process's own and wait their turn.
    if (!storedTaken_) {
        storedTaken_ = true;
        giveEarlierFailuresTheirNextChance();
    }
    // Rows an earlier process could not remove after their acceptance: one pass, one write of
    // the marks. A pass a stop cut short is taken up at the next call.
    if (!acceptedRemovalsRetried_) acceptedRemovalsRetried_ = tools::AcceptedDebugInfos::retryRemovals().finished;
    sendNextDebugInfo();
}

void DebugInfoManager::giveEarlierFailuresTheirNextChance() {
    // Their next attempts were set on an earlier process's clock, which may have run far ahead of
    // this one's: waited for here, they would outlast this process. This launch is their next
    // attempt. Back to "local" with their attempts kept, they leave with the never-tried records,
    // oldest first, and a refusal takes the retry rule again (in the end rejecting them).
    try {
        auto rows = tools::RealmDatabaseManager::getAllFailedTransmittedDebugInfos();
        if (!rows || rows->empty()) return;
        tools::RealmDatabaseManager store;
        for (auto& row : *rows) {
            // A row no retry could send (attempts out of range) stays as it is.
            if (row.attempts < 0 || row.attempts > tools::Transmittable::lastAttempts) continue;
            row.status = tools::rawValue(tools::TransmissionStatus::local);
            row.nextAttempt = "0";
            store.update(&row);
        }
    } catch (...) {
        debugInfoConsole("-----> ERROR Failed to save and send with error " + debugInfoCaught());
    }
}

void DebugInfoManager::sendNextDebugInfo() {
    if (!platform::RunLoop::isMainThread()) {
        platform::RunLoop::main().post([weak = weak_from_this()] {
            if (auto self = weak.lock()) self->sendNextDebugInfo();
        });
        return;
    }
    // The run under way goes on to every record stored meanwhile.
    if (sending_) return;
    // From a stop on nothing is sent: termination's own record waits for the next run.
    if (tools::HttpClient::transfersStopped()) return;
    // Held after a send without an answer: the hold's timer starts the next run.
    if (stillHeld()) return;
    auto current = usableController();
    if (!current) return;
    std::shared_ptr<tools::DebugInfo> record;
    try {
        record = nextRecordOfRun(*current);
    } catch (...) {
        debugInfoConsole("-----> ERROR Failed to save and send with error " + debugInfoCaught());
    }
    if (!record) return;
    sending_ = true;
    // A record that is not due is answered before transmit returns: nothing left, nothing to mark.
    auto returned = std::make_shared<bool>(false);
    try {
        // A weak reference: the answer may come after the coordinator is gone (tests reset it).
        current->transmit(record, [weak = weak_from_this(), record, returned](int64_t statusCode, const std::string& message) {
            auto self = weak.lock();
            if (!self) return;
            if (!*returned) return self->onTransmissionAnswer(statusCode, message);
            self->onSendRunAnswer(record, statusCode);
        });
    } catch (...) {
        debugInfoConsole("-----> ERROR Failed to save and send with error " + debugInfoCaught());
        sending_ = false;
    }
    *returned = true;
}

std::shared_ptr<tools::DebugInfo> DebugInfoManager::nextRecordOfRun(tools::DebugInfoController& current) {
    const auto accepted = tools::AcceptedDebugInfos::marks().set();
    if (accepted.empty() && acceptedUnremoved_.empty()) return getNextDebugInfoToTransmit();
    // Accepted records whose rows stayed are still "local": passed over, or the run would take
    // the same record again at once, without end.
    tools::RealmDatabaseManager store;
    const auto id = store.nextDebugInfoIdToTransmit([&](int64_t id, const std::string& timeStamp, const std::string& token) {
        const auto mark = tools::AcceptedDebugInfos::markOf(id, timeStamp, token);
        return accepted.count(mark) != 0 || acceptedUnremoved_.count(mark) != 0;
    });
    if (!id) return nullptr;
    return current.getDebugInfo(*id);
}

void DebugInfoManager::onSendRunAnswer(const std::shared_ptr<tools::DebugInfo>& record, int64_t statusCode) {
    if (statusCode == 200 || statusCode == 201) return onRecordAccepted(record);
    // A stop kept it from beginning: it stays as it was, for the next run, and the run ends here.
    if (statusCode == tools::NetworkRequests::notStartedCode) return endSendRun(false);
    // Code 0: no HTTP answer stands behind the failure.
    const bool unanswered = statusCode == 0;
    // Refused or unanswered: the message names no record, but the run knows which one it sent.
    // The retry rule gives it its next attempt (or rejects it once its attempts are used up), the
    // resend loop offers it again when due, and the run goes on to the record behind it.
    auto current = usableController();
    try {
        if (!current) throw debugInfoControllerError("DebugInfoController's ransmitter must hold a url.");
        current->setStatus(record, tools::rawValue(tools::TransmissionStatus::failed));
    } catch (...) {
        debugInfoConsole("-----> ERROR Failed to save and send with error " + debugInfoCaught());
        // Still "local": taking it again at once would only repeat this, and without a later
        // record nothing else would take it in this run.
        retakeLater();
        return endSendRun(false);
    }
    tools::TransmitFailed::sharedInstance().startForDebugInfo();
    if (unanswered) {
        // A host that does not answer would cost every record behind this one a time-out.
        holdSendRuns(*record);
        return endSendRun(false);
    }
    endSendRun(true);
}

void DebugInfoManager::holdSendRuns(const tools::DebugInfo& failed) {
    heldBy_ = failed.thisId();
    if (!heldBy_) return;
    stillHeld();
}

bool DebugInfoManager::stillHeld() {
    if (!heldBy_) return false;
    std::shared_ptr<tools::DebugInfo> record;
    auto current = usableController();
    try {
        if (current) record = current->getDebugInfo(*heldBy_);
    } catch (...) {
        debugInfoConsole("-----> ERROR Failed to save and send with error " + debugInfoCaught());
    }
    const auto failed = record && record->thisStatus() == tools::TransmissionStatus::failed;
    const auto next = failed ? tools::NumberText::parse(record->thisNextAttempt()) : std::nullopt;
    const double now = platform::Clock::nowMillis();
    // Seconds between two rounds of the resend loop, which makes the record's next attempt.
    const double resendRound = tools::TransmitFailed::sharedInstance().checkEveryMinute;
    // Answered since (sent, given up, gone), or due and still not tried by the resend loop's last
    // round: the runs go on.
    if (!next || *next + resendRound * 1000.0 < now) {
        heldBy_.reset();
        if (holdTimer_) holdTimer_->invalidate();
        holdTimer_.reset();
        return false;
    }
    // Looked at again once the resend loop has had its round after the next attempt.
    const double at = std::max(*next, now) + resendRound * 1000.0 + 1.0;
    if (!holdTimer_ || !holdTimer_->isValid() || holdTimer_->fireDate() * 1000.0 < at - 1.0) {
        if (holdTimer_) holdTimer_->invalidate();
        holdTimer_ = platform::RunLoop::main().scheduleTimer((at - now) / 1000.0, false, [weak = weak_from_this()](platform::Timer&) {
            if (auto self = weak.lock()) self->sendNextDebugInfo();
        });
    }
    return true;
}

void DebugInfoManager::onRecordAccepted(const std::shared_ptr<tools::DebugInfo>& record) {
    // The run knows which record it handed over: that one is marked, whatever the answer's text.
    auto current = usableController();
    if (!current) return endSendRun(false);
    const auto mark = tools::AcceptedDebugInfos::markOf(*record);
    // Marked before the worker tries the removal: a stop's deadline may end that removal after the
    // last turn of the loop, and then the completion below never runs.
    tools::AcceptedDebugInfos::markBeforeRemoval(mark);
    // A refused removal the store counted already makes a refused mark no second record lost.
    const auto lostBefore = debugInfosNotStored();
    try {
        current->setStatusAsync(record->thisId(), tools::rawValue(tools::TransmissionStatus::sent),
                                [weak = weak_from_this(), mark, lostBefore](bool removed) {
                                    auto self = weak.lock();
                                    if (removed) {
                                        tools::AcceptedDebugInfos::removed(mark);
                                    } else {
                                        // Kept for this run even when the mark cannot be written.
                                        if (self) self->acceptedUnremoved_.insert(mark);
                                        tools::AcceptedDebugInfos::keep(mark, debugInfosNotStored() != lostBefore);
                                    }
                                    if (self) self->endSendRun(true);
                                });
    } catch (...) {
        debugInfoConsole("-----> ERROR Failed to save and send with error " + debugInfoCaught());
        acceptedUnremoved_.insert(mark);
        tools::AcceptedDebugInfos::keep(mark);
        endSendRun(true);
    }
}

std::optional<DebugInfoManager::Answer> DebugInfoManager::readAnswer(const std::string& message) {
    std::string digits;
    for (char c : message)
        if (std::isdigit(static_cast<unsigned char>(c))) digits += c;
    const auto id = debugInfoInteger(digits);
    if (!id) return std::nullopt;
    const std::string idText = std::to_string(*id);
    std::string status = message;
    for (auto at = status.find(idText); at != std::string::npos; at = status.find(idText, at)) status.erase(at, idText.size());
    return Answer{*id, std::move(status)};
}

void DebugInfoManager::onTransmissionAnswer(int64_t statusCode, const std::string& message) {
    (void)statusCode;  // the message alone says which record and how it went
    const auto answer = readAnswer(message);
    if (!answer) return endSendRun(false);
    auto current = usableController();
    if (!current) return endSendRun(false);
    try {
        current->setStatusAsync(answer->id, answer->status, [weak = weak_from_this()](bool) {
            if (auto self = weak.lock()) self->endSendRun(true);
        });
    } catch (...) {
        debugInfoConsole("-----> ERROR Failed to save and send with error " + debugInfoCaught());
        endSendRun(false);
    }
}

void DebugInfoManager::retakeLater() {
    if (retakeTimer_ && retakeTimer_->isValid()) return;
    const double period = tools::TransmitFailed::sharedInstance().checkEveryMinute;
    retakeTimer_ = platform::RunLoop::main().scheduleTimer(period, false, [weak = weak_from_this()](platform::Timer&) {
        if (auto self = weak.lock()) self->sendNextDebugInfo();
    });
}

void DebugInfoManager::endSendRun(bool advanced) {
    // An answer handed in from outside a run (a test, a late answer) starts nothing.
    if (!sending_) return;
    sending_ = false;
    if (advanced) sendNextDebugInfo();
}

}  // namespace app
