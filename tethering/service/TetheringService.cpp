#include "tethering/service/TetheringService.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <sys/stat.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/foundation/Clock.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/DateFormatter.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/testing/TestEnvironment.h"
#include "tethering/api/Intents.h"
#include "tethering/model/RealmMigrations.h"
#include "tools/entities/EncryptedEntityTransmitter.h"
#include "tools/entities/SecurityManager.h"
#include "tools/notification/NotificationManager.h"
#include "tools/vocabulary/HalvornAppToken.h"
#include "tools/vocabulary/HalvornUrl.h"

namespace tethering {

namespace {

void console(const std::string& line) { platform::Console::logger("Tethering")->info("{}", line); }

constexpr unsigned logFileMode = 0600;

// The description of an optional object in the debug texts: "nil" when absent.
std::string describe(const void* object, const char* kind) {
    if (!object) return "nil";
    return fmt::format("Optional(<{}: {}>)", kind, object);
}

std::mutex instanceMutex;
std::unique_ptr<TetheringService> instance;
const bool resetRegistered = [] {
    platform::SingletonResets::add("tethering.TetheringService", [] { TetheringService::resetForTests(); });
    return true;
}();

const char* caseText(TetheringService::TetheringServiceError::Case c) {
    return c == TetheringService::TetheringServiceError::Case::BLENotAvailable ? "BLENotAvailable" : "UnkownDevice";
}

const char* caseText(TetheringService::InitialisationError::Case c) {
    return c == TetheringService::InitialisationError::Case::MISSING_USER_ID ? "MISSING_USER_ID"
                                                                             : "MISSING_COLLECTOR_URL";
}

}  // namespace

TetheringService::TetheringServiceError::TetheringServiceError(Case c) : std::runtime_error(caseText(c)), case_(c) {}
const TetheringService::TetheringServiceError TetheringService::TetheringServiceError::BLENotAvailable{
    Case::BLENotAvailable};
const TetheringService::TetheringServiceError TetheringService::TetheringServiceError::UnkownDevice{
    Case::UnkownDevice};

TetheringService::InitialisationError::InitialisationError(Case c) : std::runtime_error(caseText(c)), case_(c) {}
const TetheringService::InitialisationError TetheringService::InitialisationError::MISSING_USER_ID{
    Case::MISSING_USER_ID};
const TetheringService::InitialisationError TetheringService::InitialisationError::MISSING_COLLECTOR_URL{
    Case::MISSING_COLLECTOR_URL};

TetheringService& TetheringService::sharedInstance() {
    (void)resetRegistered;
    std::lock_guard lock(instanceMutex);
    if (!instance) instance.reset(new TetheringService());
    return *instance;
}

void TetheringService::resetForTests() {
    std::unique_ptr<TetheringService> gone;
    {
        std::lock_guard lock(instanceMutex);
        gone = std::move(instance);
    }
}

TetheringService::TetheringService() {
    // A deployment without these settings still runs the tag link; the upload then reports the
    // missing endpoint or token when it is prepared.
    try {
        url_ = tools::rawValue(tools::HalvornUrl::j6CollectorCorvaneBeta);
    } catch (const std::exception& e) {
        console(e.what());
    }
    try {
        appToken_ = tools::rawValue(tools::HalvornAppToken::mirkaleBeta);
    } catch (const std::exception& e) {
        console(e.what());
    }
}

TetheringService::~TetheringService() {
    if (scanTimer) scanTimer->invalidate();
}

void TetheringService::initBLEServices() {
    postUINotification("INIT BLE FUNCTION " + describe(centralManager.get(), "CentralManager") + " " +
                       describe(mJ6Service.get(), "J6Service"));
    if (centralManager) return;
    postUINotification("INIT CENTRAL MANAGER");
    centralManager = std::make_unique<platform::CentralManager>(this, nullptr, platform::CentralManager::Options{});
    mJ6Service = std::make_shared<J6Service>();
}

void TetheringService::centralManagerDidUpdateState(platform::CentralManager& central) {
    using State = platform::ManagerState;
    switch (central.state()) {
        case State::unknown:
            console("BLE is unknown");
            broadcastUpdate(Intents::ACTION_BLE_ISSUE_DETECTED);
            break;
        case State::resetting:
            console("BLE is resetting");
            break;
        case State::unauthorized:
            console("BLE is not authorized");
            broadcastUpdate(Intents::ACTION_BLE_DISABLED);
            break;
        case State::poweredOff:
            console("BLE is powered off");
            broadcastUpdate(Intents::ACTION_BLE_DISABLED);
            writeInFile(Intents::ACTION_BLE_DISABLED);
            isPowerOn = false;
            stop();
            break;
        case State::poweredOn:
            isPowerOn = true;
            broadcastUpdate(J6Service::ACTION_POWER_ON);
            console("BLE is powered on");
            writeInFile("BLE is powered on");
            break;
        default:
            console("BLE is not supported");
            broadcastUpdate(Intents::ACTION_BLE_NOT_AVAILABLE);
            break;
    }
}

platform::UserDefaults& TetheringService::defaults() const { return platform::UserDefaults::standard(); }

void TetheringService::runDatabaseMigrations() { RealmMigrations().run(); }

void TetheringService::setUserId(const std::string& user_id) {
    this->user_id = user_id;
    deviceDetectionManager.user_id = user_id;
}

void TetheringService::onDeviceListUpdated() {
    if (!user_id) {
        postUINotification("USER_ID IS NIL");
        throw InitialisationError::MISSING_USER_ID;
    }
    if (!collector) {
        postUINotification("COLLECTOR_URL IS NIL");
        throw InitialisationError::MISSING_COLLECTOR_URL;
    }
    postUINotification("TETHERING_SERVICE UPDATE DEVICE LIST");
    console(devices ? "Optional(" + nlohmann::json(*devices).dump() + ")" : std::string("nil"));
    if (devices) deviceDetectionManager.onMonitoredListUpdated(nlohmann::json(*devices));
}

bool TetheringService::isRunning() const { return isScanning || connectingPeripheral != nullptr; }

void TetheringService::cancelScan() {
    isScanning = false;
    if (scanTimer) scanTimer->invalidate();
    if (centralManager) centralManager->stopScan();
}

void TetheringService::stop() {
    if (!mJ6Service) return;
    mJ6Service->onGATTDisconnected();
    cancelScan();
    // The link goes down with the session: a stop leaves no tag connected behind it.
    if (centralManager && connectingPeripheral) centralManager->cancelPeripheralConnection(connectingPeripheral);
    mJ6Service = std::make_shared<J6Service>();
    connectingPeripheral.reset();
}

void TetheringService::onLoggout() {
    if (!mJ6Service) return;
    mJ6Service->onGATTDisconnected();
    cancelScan();
    mJ6Service.reset();
    connectingPeripheral.reset();
    UID.reset();
    user_id.reset();
    defaults().setString("uuid", "");
    deviceDetectionManager.monitoredDevices = {};
    centralManager.reset();  // its links end with it
}

void TetheringService::broadcastUpdate(const std::string& action, const std::string& uuid, const std::string& json) {
    platform::NotificationCenter::defaultCenter().post(action, static_cast<const void*>(this),
                                                       nlohmann::json{{"uuid", uuid}, {"data", json}});
}

void TetheringService::postUINotification(const std::string& msg) {
    if (isDebugMode) tools::NotificationManager::postUINotification(msg);
}

void TetheringService::writeInFile(const std::string& content) {
    if (!isLogger()) return;
    const auto fileName = platform::DateFormatter("dd.MMMM.yyyy").string(platform::Clock::nowSeconds()) + ".txt";
    const auto folder = getLoggerPath();
    const auto file = folder / fileName;
    const std::string line = "[" + getPresentTime() + "] " + content + "\n";
    platform::FileManager::Error failure;
    if (platform::FileManager::fileExists(file)) {
        failure = platform::FileManager::append(file, line, logFileMode);
    } else {
        // Only the folder itself is made; on later days it exists already and says so.
        if (::mkdir(folder.c_str(), 0700) != 0) console(std::strerror(errno));
        failure = platform::FileManager::writeAtomically(file, line, logFileMode);
        if (!failure) console("File is created now it should log");
    }
    if (failure) {
        console("error writing to url file://" + file.string());
        console(*failure);
    }
}

bool TetheringService::deleteLogs() {
    const auto folder = getLoggerPath();
    if (!platform::FileManager::fileExists(folder)) {
        console("cannot remove " + folder.string() + ": " + std::strerror(ENOENT));
        return false;
    }
    if (auto failure = platform::FileManager::removeItem(folder)) {
        console(*failure);
        return false;
    }
    return true;
}

std::filesystem::path TetheringService::getLoggerPath() const {
    return platform::FileManager::documentsDirectory() / "Logs";
}

std::string TetheringService::getPresentTime() const {
    return platform::DateFormatter("yyyy-MM-dd h:mm:ss a").string(platform::Clock::nowSeconds());
}

}  // namespace tethering
