/*
 * Drives the tethering facade from the settings and translates its notifications for the web UI
 * and the user. start() copies the settings into the facade, subscribes on the first call, then
 * brings the facade up step by step, with caught failures ending as console lines. Notifications
 * come in through observeNotification(), which remembers the last tag identity, looks the name up
 * in a table and lets the row found decide on console line, notice, event and effect. stateMutex_
 * guards the identity and the started flag, while a file-level mutex guards the single instance.
 */
#include "app/managers/TetheringManager.h"

#include <nlohmann/json.hpp>

#include "app/debuginfo/DebugInfoManagerInterface.h"
#include "app/managers/SettingsManager.h"
#include "app/shell/Notification.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/Notification.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/testing/TestEnvironment.h"
#include "tethering/api/Intents.h"
#include "tethering/service/TetheringService.h"
#include "tethering/session/J6Service.h"
#include "tools/defaults/UDWrapper.h"
#include "tools/extensions/DateExtension.h"

namespace app {

namespace {

// Guards making and dropping the instance only; the manager's own fields are under its
// stateMutex_.
std::mutex tagLinkManagerMutex;
std::shared_ptr<TetheringManager> tagLinkManagerInstance;
const bool tagLinkManagerResetRegistered = [] {
    platform::SingletonResets::add("app.TetheringManager", [] { TetheringManager::resetForTests(); });
    return true;
}();

// The text goes in as an argument and not as the format string, so braces in an exception's
// message are printed as they are.
void tagLinkConsole(const std::string& line) { platform::Console::logger("App")->info("{}", line); }

tethering::TetheringService& tagLinkFacade() { return tethering::TetheringService::sharedInstance(); }

// Chooses the key under which the notification's "data" text travels to the web UI: progress sends
// it as "progress", data as "data", none leaves it out.
enum class TagLinkExtra { none, progress, data };
// What a row does after its console line, notice and event. observeNotification() switches over
// it, so a new value needs a case there.
enum class TagLinkEffect { none, scan, accessRequest, debugInfo, completionTime };

// One row of the handler: what a notification writes to the console, shows the user, reports
// to the web UI and does besides.
struct TagLinkRow {
    const char* name;
    const char* console;
    const char* notice;  // none: no notice
    const char* event;   // none: no event
    bool identity;       // false: the scan events, which never carry the tag identity
    TagLinkExtra extra;
    TagLinkEffect effect;
};

// In the order of comparison.
const TagLinkRow tagLinkRows[] = {
    {tethering::Intents::ACTION_BLE_STARTSCAN, "Intents.ACTION_BLE_STARTSCAN", "ACTION_BLE_STARTSCAN", "BLE_START_SCAN", false,
     TagLinkExtra::none, TagLinkEffect::none},
    {tethering::Intents::ACTION_BLE_ENDSCAN, "Intents.ACTION_BLE_ENDSCAN", "ACTION_BLE_ENDSCAN", "BLE_END_SCAN", false, TagLinkExtra::none,
     TagLinkEffect::none},
    {tethering::Intents::ACTION_BLE_DISABLED, "Intents.ACTION_BLE_DISABLED", "ACTION_BLE_DISABLED", nullptr, true, TagLinkExtra::none,
     TagLinkEffect::none},
    {tethering::Intents::ACTION_DEVICE_DISCOVERED, "Intents.ACTION_DEVICE_DISCOVERED", nullptr, "DEVICE_DISCOVERED", true,
     TagLinkExtra::none, TagLinkEffect::none},
    {tethering::Intents::ACTION_DEVICE_DISAPPEARED, "Intents.ACTION_DEVICE_DISAPPEARED", nullptr, "DEVICE_DISAPPERED", true,
     TagLinkExtra::none, TagLinkEffect::none},
    {tethering::Intents::ACTION_DEVICE_DISCONNECTED, "Intents.ACTION_DEVICE_DISCONNECTED", "J6_DEVICE_DISCONNECTED", "DEVICE_DISCONNECTED",
     true, TagLinkExtra::none, TagLinkEffect::none},
    {tethering::Intents::ACTION_BLE_CONNECTING, "J6Service.ACTION_BLE_CONNECTING", nullptr, nullptr, true, TagLinkExtra::none,
     TagLinkEffect::none},
    {tethering::J6Service::ACTION_POWER_ON, "J6Service.ACTION_POWER_ON", nullptr, nullptr, true, TagLinkExtra::none, TagLinkEffect::scan},
    {tethering::J6Service::ACTION_GATT_CONNECTED, "J6Service.ACTION_GATT_CONNECTED", nullptr, nullptr, true, TagLinkExtra::none,
     TagLinkEffect::none},
    {tethering::J6Service::ACTION_DATA_AVAILABLE, "J6Service.ACTION_DATA_AVAILABLE", nullptr, nullptr, true, TagLinkExtra::none,
     TagLinkEffect::none},
    {tethering::J6Service::ACTION_J6_CONNECTED, "J6Service.ACTION_J6_CONNECTED", "J6_DEVICE_CONNECTED", "DEVICE_CONNECTED", true,
     TagLinkExtra::none, TagLinkEffect::accessRequest},
    {tethering::J6Service::ACTION_J6_START_CONFIGURATION, "J6Service.ACTION_J6_START_CONFIGURATION", nullptr, "J6_START_CONFIGURATION",
     true, TagLinkExtra::progress, TagLinkEffect::none},
    {tethering::J6Service::ACTION_J6_PROGRESS_CONFIGURATION, "J6Service.ACTION_J6_PROGRESS_CONFIGURATION", nullptr,
     "J6_PROGRESS_CONFIGURATION", true, TagLinkExtra::progress, TagLinkEffect::none},
    {tethering::J6Service::ACTION_J6_END_CONFIGURATION, "J6Service.ACTION_J6_END_CONFIGURATION", "J6_END_CONFIGURATION",
     "J6_END_CONFIGURATION", true, TagLinkExtra::progress, TagLinkEffect::none},
    {tethering::J6Service::ACTION_J6_LOG_DATA_AVAILABLE, "J6Service.ACTION_J6_LOG_DATA_AVAILABLE", "ACTION_J6_LOG_DATA_AVAILABLE",
     "J6_LOG_DATA_AVAILABLE", true, TagLinkExtra::data, TagLinkEffect::debugInfo},
    {tethering::J6Service::ACTION_J6_LOG_DATA_RX, "J6Service.ACTION_J6_LOG_DATA_RX", nullptr, "J6_LOG_DATA_RX", true,
     TagLinkExtra::progress, TagLinkEffect::none},
    {tethering::J6Service::ACTION_J6_LOG_DATA_COMPLETE, "J6Service.ACTION_J6_LOG_DATA_COMPLETE", "ACTION_J6_LOG_DATA_COMPLETE",
     "J6_LOG_DATA_COMPLETE", true, TagLinkExtra::progress, TagLinkEffect::completionTime},
    {tethering::Intents::ACTION_DEVICE_CONNECT_FAILED, "Intents.ACTION_DEVICE_CONNECT_FAILED", nullptr, "DEVICE_CONNECT_FAILED", true,
     TagLinkExtra::none, TagLinkEffect::none},
    {tethering::Intents::ACTION_DEVICE_DATA_RX, "Intents.ACTION_DEVICE_DATA_RX", nullptr, "DEVICE_DATA_RX", true, TagLinkExtra::data,
     TagLinkEffect::none},
    {tethering::Intents::ACTION_DEVICE_DATA_TX, "Intents.ACTION_DEVICE_DATA_TX", nullptr, "DEVICE_DATA_TX", true, TagLinkExtra::none,
     TagLinkEffect::none},
    {tethering::Intents::ACTION_DEVICE_DATA_TX_FAILED, "Intents.ACTION_DEVICE_DATA_TX_FAILED", nullptr, "DEVICE_DATA_TX_FAILED", true,
     TagLinkExtra::none, TagLinkEffect::none},
};

// The user info when every key and value of it is a text; nothing otherwise.
const nlohmann::json* tagLinkTextMap(const nlohmann::json& userInfo) {
    // A JSON null ends here too; the caller then goes on with the identity it already had.
    if (!userInfo.is_object()) return nullptr;
    for (const auto& [key, value] : userInfo.items()) {
        (void)key;
        // One value that is not a text rejects the whole payload: {"uuid": "A1", "data": 40}
        // yields neither identity nor data.
        if (!value.is_string()) return nullptr;
    }
    return &userInfo;
}

}  // namespace

std::shared_ptr<TetheringManager> TetheringManager::sharedInstance() {
    (void)tagLinkManagerResetRegistered;
    // Filled only by the call that creates the manager, so the others return early and install()
    // below runs once per instance.
    std::shared_ptr<TetheringManager> made;
    {
        std::lock_guard lock(tagLinkManagerMutex);
        if (tagLinkManagerInstance) return tagLinkManagerInstance;
        // The constructor is private, which std::make_shared could not reach.
        made.reset(new TetheringManager());
        tagLinkManagerInstance = made;
    }
    // Runs after the lock is released, so this mutex is not held while the interface takes its
    // own.
    TetheringManagerInterface::install(made);
    return made;
}

void TetheringManager::resetForTests() {
    // Keeps the old manager alive past both locks: if this is the last reference, the destructor,
    // which calls the notification centre, runs at the end of the function with neither mutex
    // held.
    std::shared_ptr<TetheringManager> gone;
    {
        std::lock_guard lock(tagLinkManagerMutex);
        gone = std::move(tagLinkManagerInstance);
    }
    // Clears the interface only while it still holds this very manager; one installed by somebody
    // else stays.
    if (gone && TetheringManagerInterface::shared() == gone) TetheringManagerInterface::install(nullptr);
}

// The subscribed lambdas carry a bare this, so they have to leave the centre before the object is
// gone.
TetheringManager::~TetheringManager() { platform::NotificationCenter::defaultCenter().removeObserver(this); }

// Lists more names than tagLinkRows has rows for: ACTION_BLE_NOT_AVAILABLE, ACTION_BLE_DATA_IN,
// ACTION_BLE_DATA_OUT and ACTION_J6_DATA_RECEIVED have none. A new notification needs an entry
// here to arrive and a row there to be written, shown or reported.
const std::vector<std::string>& TetheringManager::observedNotifications() {
    // The facade's connection failure stands where the session's would, which nothing posts.
    static const std::vector<std::string> names = {
        tethering::Intents::ACTION_BLE_STARTSCAN,
        tethering::Intents::ACTION_BLE_ENDSCAN,
        tethering::Intents::ACTION_BLE_NOT_AVAILABLE,
        tethering::Intents::ACTION_BLE_DISABLED,
        tethering::Intents::ACTION_DEVICE_DISAPPEARED,
        tethering::Intents::ACTION_DEVICE_DISCOVERED,
        tethering::Intents::ACTION_DEVICE_DISCONNECTED,
        tethering::Intents::ACTION_DEVICE_DATA_TX,
        tethering::Intents::ACTION_DEVICE_DATA_TX_FAILED,
        tethering::Intents::ACTION_DEVICE_DATA_RX,
        tethering::Intents::ACTION_BLE_CONNECTING,
        tethering::J6Service::ACTION_POWER_ON,
        tethering::J6Service::ACTION_BLE_DATA_IN,
        tethering::J6Service::ACTION_BLE_DATA_OUT,
        tethering::J6Service::ACTION_J6_CONNECTED,
        tethering::Intents::ACTION_DEVICE_CONNECT_FAILED,
        tethering::J6Service::ACTION_GATT_CONNECTED,
        tethering::J6Service::ACTION_DATA_AVAILABLE,
        tethering::J6Service::ACTION_J6_DATA_RECEIVED,
        tethering::J6Service::ACTION_J6_START_CONFIGURATION,
        tethering::J6Service::ACTION_J6_PROGRESS_CONFIGURATION,
        tethering::J6Service::ACTION_J6_END_CONFIGURATION,
        tethering::J6Service::ACTION_J6_LOG_DATA_AVAILABLE,
        tethering::J6Service::ACTION_J6_LOG_DATA_RX,
        tethering::J6Service::ACTION_J6_LOG_DATA_COMPLETE,
    };
    return names;
}

// Returns a copy made under the lock, since a notification on another thread may replace the text
// at any moment.
std::string TetheringManager::uuid() const {
    std::lock_guard lock(stateMutex_);
    return uuid_;
}

bool TetheringManager::isInitialize() const {
    std::lock_guard lock(stateMutex_);
    return isInitialize_;
}

void TetheringManager::start() {
    // Has to be read before initTetheringParams(), which sets the flag; read afterwards it would
    // be false on every start and nothing would be subscribed. For the same reason, calling
    // initTetheringParams() directly ahead of the first start() leaves the observers out.
    const bool firstStart = !isInitialize();
    initTetheringParams();
    if (firstStart) addObservers();
    auto& facade = tagLinkFacade();
    try {
        // Comes before the tag list and Bluetooth are touched; a std::exception from it is logged
        // and the start goes on.
        facade.runDatabaseMigrations();
    } catch (const std::exception& e) {
        tagLinkConsole(std::string("The tag link's database could not be set up: ") + e.what());
    }
    try {
        // When this throws, initBLEServices() is skipped, but the network monitoring after the
        // handlers still begins.
        facade.onDeviceListUpdated();
        facade.initBLEServices();
    } catch (const tethering::TetheringService::InitialisationError& e) {
        tagLinkConsole(e.what());  // the case name
    } catch (...) {
        tagLinkConsole("oh oh oh why error when starting tethering service?");
    }
    facade.deviceNetworkMonitoring();
}

void TetheringManager::initTetheringParams() {
    {
        std::lock_guard lock(stateMutex_);
        isInitialize_ = true;
    }
    const auto& settings = SettingsManager::sharedInstance();
    auto& facade = tagLinkFacade();
    // Without a user id in the settings the facade keeps the one it has, whereas the collector and
    // the tag list are overwritten in any case.
    if (auto userId = settings.userId()) facade.setUserId(*userId);
    facade.collector = settings.collectorURLJ6();
    facade.devices = settings.j6ListMacAddress();
}

void TetheringManager::startScan() {
    auto& facade = tagLinkFacade();
    // Pings and power-on notifications both end up here, so a request that comes while the facade
    // is busy is simply dropped.
    if (facade.isRunning()) return;
    try {
        facade.startScan();
    } catch (...) {
        tagLinkConsole("TetheringService startScan() failed");
    }
}

void TetheringManager::stop() { tagLinkFacade().stop(); }

void TetheringManager::pingJ6() { startScan(); }

// Leaves isInitialize_ and the subscriptions in place, so the start() after the next login hands
// the settings over again without subscribing a second time.
void TetheringManager::onLogout() { tagLinkFacade().onLoggout(); }

void TetheringManager::postUINotification(const std::string& msg, bool isDebugOnly) {
    if (isDebugOnly || SettingsManager::sharedInstance().isDebug()) Notification::postUINotification(msg);
}

// Has no guard of its own against a second call; start() makes sure it runs on the first start
// only.
void TetheringManager::addObservers() {
    auto& center = platform::NotificationCenter::defaultCenter();
    for (const auto& name : observedNotifications())
        center.addObserver(this, name, [this](const platform::Notification& notification) { observeNotification(notification); });
}

// Example: ACTION_J6_PROGRESS_CONFIGURATION with {"uuid": "A1", "data": "40"} sets uuid_ to "A1",
// finds a row without notice whose extra is progress, and so reports {"Action":
// "J6_PROGRESS_CONFIGURATION", "extras": {"UID": "A1", "progress": "40"}}.
void TetheringManager::observeNotification(const platform::Notification& notification) {
    std::string data;
    std::string identity;
    {
        // Held only while identity and data are picked out. The mutex is not recursive, and the
        // work below calls the facade and the bridge, from where a call to uuid() or another
        // notification on this thread would lock it again.
        std::lock_guard lock(stateMutex_);
        if (const auto* info = tagLinkTextMap(notification.userInfo)) {
            // A notification without "uuid" leaves the former identity standing, so its event goes
            // out under the last tag heard of.
            if (auto found = info->find("uuid"); found != info->end()) uuid_ = found->get<std::string>();
            if (auto found = info->find("data"); found != info->end()) data = found->get<std::string>();
        }
        // The copy ties the event to the identity as it was at this notification, even if another
        // thread changes uuid_ meanwhile.
        identity = uuid_;
    }

    const TagLinkRow* row = nullptr;
    for (const auto& candidate : tagLinkRows)
        if (notification.name == candidate.name) {
            row = &candidate;
            break;
        }
    // Observed names without a row stop here, after any identity they carried has been stored.
    if (!row) return;

    tagLinkConsole(row->console);
    // The setting passed as second argument lets the notice through even when debug mode is off.
    if (row->notice) postUINotification(row->notice, SettingsManager::sharedInstance().setJ6Notification());
    if (row->event) {
        // At most one of the two texts is filled, following the row's extra; sendIntent() leaves
        // out an empty one.
        const std::string progress = row->extra == TagLinkExtra::progress ? data : std::string();
        const std::string json = row->extra == TagLinkExtra::data ? data : std::string();
        sendIntent(row->event, row->identity ? identity : std::string(), progress, json);
    }
    // Follows the event, so a connection is handed to the bridge before the access request goes to
    // the tag.
    switch (row->effect) {
        case TagLinkEffect::none:
            break;
        case TagLinkEffect::scan:
            startScan();
            break;
        case TagLinkEffect::accessRequest:
            tagLinkFacade().sendMessage("J6AccessRequest");
            break;
        case TagLinkEffect::debugInfo:
            // Does nothing while no coordinator is installed; the result of the call is dropped.
            if (auto coordinator = DebugInfoManagerInterface::shared()) (void)coordinator->saveAndSend("j6StartScanFailed", nullptr, std::nullopt);
            break;
        case TagLinkEffect::completionTime:
            // Overwrites the former value, so only the latest completion is kept.
            tools::UDWrapper::setString(LOG_DATA_COMPLETE_TIME, tools::DateExtension::long_(platform::Date::now()));
            break;
    }
}

void TetheringManager::sendIntent(const std::string& action, const std::string& uuid, const std::string& progress,
                                  const std::string& json) {
    // With no bridge the event is dropped, not kept for later.
    if (!bridge()) return;
    nlohmann::json extras = nlohmann::json::array();
    // Progress and data hang on the identity: with an empty uuid both are lost and extras stays
    // []. With action "DEVICE_DATA_RX", uuid "A1" and json "ff", extras becomes {"UID": "A1",
    // "data": "ff"}.
    if (!uuid.empty()) {
        extras = nlohmann::json{{"UID", uuid}};
        if (!progress.empty()) extras["progress"] = progress;
        if (!json.empty()) extras["data"] = json;
    }
    reportToBridge(nlohmann::json{{"Action", action}, {"extras", extras}});
}

}  // namespace app
