/*
 * Runs the tag link: it scans in timed phases, connects to a monitored tag, hands the link to a
 * J6Service and scans again when the link is lost. startScan and endScan alternate through one
 * timer until connect or stop cancels it. connectingPeripheral marks the tag in hand; the
 * connection callbacks compare against it to tell a live link from one already given up.
 * initBLEServices must come before a scan, and the radio must have reported power on. Progress and
 * errors leave as notifications, and connect prepares the encryption that the log hand-off uses.
 */
#include "tethering/service/TetheringService.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <sys/stat.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/bluetooth/Peripheral.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/DateFormatter.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/testing/TestEnvironment.h"
#include "tethering/api/ComunicationService.h"
#include "tethering/api/Intents.h"
#include "tethering/location/SignificantLocationManager.h"
#include "tethering/model/RealmMigrations.h"
#include "tools/entities/EncryptedEntityTransmitter.h"
#include "tools/extensions/StringExtension.h"
#include "tools/entities/SecurityManager.h"
#include "tools/notification/NotificationManager.h"
#include "tools/vocabulary/HalvornAppToken.h"
#include "tools/vocabulary/HalvornUrl.h"
#include "tools/vocabulary/ToolsExceptions.h"

namespace tethering {

namespace {

void tetheringServiceConsole(const std::string& line) { platform::Console::logger("Tethering")->info("{}", line); }

// Read and write for the owning user only, as the log names devices and their identifiers.
constexpr unsigned logFileMode = 0600;

// The description of an optional object in the debug texts: "nil" when absent.
std::string describe(const void* object, const char* kind) {
    // The address is printed only to tell one object from another in the debug text; the object is
    // not touched.
    if (!object) return "nil";
    return fmt::format("Optional(<{}: {}>)", kind, object);
}

std::mutex tetheringServiceMutex;
std::unique_ptr<TetheringService> tetheringServiceInstance;
// The initialiser exists for its side effect, registering the reset at start-up; the value itself
// is not used for a decision.
const bool tetheringServiceResetRegistered = [] {
    platform::SingletonResets::add("tethering.TetheringService", [] { TetheringService::resetForTests(); });
    return true;
}();

// Closed by a stop, on the signal's thread; only the reset between tests opens it again.
std::atomic<bool> tagLinkStartsClosed{false};
const bool tagLinkStartsResetRegistered = [] {
    platform::SingletonResets::add("tethering.TetheringService.starts", [] { tagLinkStartsClosed = false; });
    return true;
}();

// The case name becomes the exception's what() text and so reaches listeners: an unknown address
// during discovery is broadcast as "Failed to connect device with error UnkownDevice." Changing
// the spelling changes that message.
const char* caseText(TetheringService::TetheringServiceError::Case c) {
    return c == TetheringService::TetheringServiceError::Case::BLENotAvailable ? "BLENotAvailable" : "UnkownDevice";
}

const char* caseText(TetheringService::InitialisationError::Case c) {
    return c == TetheringService::InitialisationError::Case::MISSING_USER_ID ? "MISSING_USER_ID"
                                                                             : "MISSING_COLLECTOR_URL";
}

}  // namespace

TetheringService::TetheringServiceError::TetheringServiceError(Case c) : std::runtime_error(caseText(c)), case_(c) {}
// A throw copies the named object, so these constants can be thrown again and again; callers tell
// the cases apart by case_ or by the text.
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
    (void)tetheringServiceResetRegistered;
    // The constructor runs while this mutex is held, and the mutex is not recursive: code reached
    // from the constructor must not call sharedInstance().
    std::lock_guard lock(tetheringServiceMutex);
    if (!tetheringServiceInstance) tetheringServiceInstance.reset(new TetheringService());
    return *tetheringServiceInstance;
}

void TetheringService::resetForTests() {
    // The instance is moved out under the lock but destroyed after the lock is released, so its
    // destructor may reach code that takes the same mutex. References obtained from
    // sharedInstance() before the reset dangle afterwards.
    std::unique_ptr<TetheringService> gone;
    {
        std::lock_guard lock(tetheringServiceMutex);
        gone = std::move(tetheringServiceInstance);
    }
}

void TetheringService::stopStartingTagLinks() {
    (void)tagLinkStartsResetRegistered;
    // This only closes the gate that startScan and connect check on entry. A scan or link already
    // under way goes on until stop() or cancelScan() ends it.
    tagLinkStartsClosed = true;
}

bool TetheringService::tagLinkStartsStopped() { return tagLinkStartsClosed; }

TetheringService::TetheringService() {
    // A deployment without these settings still runs the tag link; the upload then reports the
    // missing endpoint or token when it is prepared.
    try {
        // The address and the token are read in separate try blocks, so a missing address does not
        // keep the token from being read.
        url_ = tools::rawValue(tools::HalvornUrl::j6CollectorCorvaneBeta);
    } catch (const std::exception& e) {
        tetheringServiceConsole(e.what());
    }
    try {
        appToken_ = tools::rawValue(tools::HalvornAppToken::mirkaleBeta);
    } catch (const std::exception& e) {
        tetheringServiceConsole(e.what());
    }
}

TetheringService::~TetheringService() {
    // The timer's callback captures this object by plain pointer, so it must not fire after
    // destruction.
    if (scanTimer) scanTimer->invalidate();
}

void TetheringService::initBLEServices() {
    postUINotification("INIT BLE FUNCTION " + describe(centralManager.get(), "CentralManager") + " " +
                       describe(mJ6Service.get(), "J6Service"));
    // The manager is made once and later calls change nothing. After onLoggout has released it, a
    // new call builds both the manager and the session again.
    if (centralManager) return;
    postUINotification("INIT CENTRAL MANAGER");
    centralManager = std::make_unique<platform::CentralManager>(this, nullptr, platform::CentralManager::Options{});
    mJ6Service = std::make_shared<J6Service>();
}

// Translates the radio's state into notifications and keeps isPowerOn, which startScan checks.
// Power on sets the flag and announces it but starts no scan, so whoever listens has to ask for
// one.
void TetheringService::centralManagerDidUpdateState(platform::CentralManager& central) {
    using State = platform::ManagerState;
    switch (central.state()) {
        case State::unknown:
            tetheringServiceConsole("BLE is unknown");
            broadcastUpdate(Intents::ACTION_BLE_ISSUE_DETECTED);
            break;
        case State::resetting:
            tetheringServiceConsole("BLE is resetting");
            break;
        case State::unauthorized:
            tetheringServiceConsole("BLE is not authorized");
            broadcastUpdate(Intents::ACTION_BLE_DISABLED);
            break;
        case State::poweredOff:
            tetheringServiceConsole("BLE is powered off");
            broadcastUpdate(Intents::ACTION_BLE_DISABLED);
            writeInFile(Intents::ACTION_BLE_DISABLED);
            // The flag falls before stop() runs, so a scan requested while the session is being
            // torn down is refused.
            isPowerOn = false;
            stop();
            break;
        case State::poweredOn:
            isPowerOn = true;
            broadcastUpdate(J6Service::ACTION_POWER_ON);
            tetheringServiceConsole("BLE is powered on");
            writeInFile("BLE is powered on");
            break;
        default:
            tetheringServiceConsole("BLE is not supported");
            broadcastUpdate(Intents::ACTION_BLE_NOT_AVAILABLE);
            break;
    }
}

platform::UserDefaults& TetheringService::defaults() const { return platform::UserDefaults::standard(); }

void TetheringService::runDatabaseMigrations() { RealmMigrations().run(); }

void TetheringService::setUserId(const std::string& user_id) {
    this->user_id = user_id;
    // The detection manager keeps its own user id, so both have to be set together.
    deviceDetectionManager.user_id = user_id;
}

// Passes the monitored devices on to the detection manager once the user and the collector are
// known. The user id is checked first, so when both are missing only MISSING_USER_ID is thrown.
// With no device list set the call checks and logs but updates nothing.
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
    tetheringServiceConsole(devices ? "Optional(" + nlohmann::json(*devices).dump() + ")" : std::string("nil"));
    if (devices) deviceDetectionManager.onMonitoredListUpdated(nlohmann::json(*devices));
}

// endScan leaves isScanning set, so the pause between two scan phases counts as running too. From
// connect on, the held peripheral keeps the answer true until the link is lost or stopped.
bool TetheringService::isRunning() const { return isScanning || connectingPeripheral != nullptr; }

// Ends the whole duty cycle, not just the current phase: with the timer gone neither endScan nor
// the next startScan follows by itself.
void TetheringService::cancelScan() {
    isScanning = false;
    if (scanTimer) scanTimer->invalidate();
    if (centralManager) centralManager->stopScan();
    endPhaseTasks();
}

// Ends scan and link but keeps the central manager, the user id and the UID, so startScan can be
// called again without a new set-up. Without a session only the background tasks are ended.
void TetheringService::stop() {
    endPhaseTasks();
    if (!mJ6Service) return;
    mJ6Service->onGATTDisconnected();
    cancelScan();
    // The link goes down with the session: a stop leaves no tag connected behind it.
    if (centralManager && connectingPeripheral) centralManager->cancelPeripheralConnection(connectingPeripheral);
    mJ6Service = std::make_shared<J6Service>();
    // Cleared once the cancel has been asked for: a disconnect report that arrives later no longer
    // matches and so does not restart scanning.
    connectingPeripheral.reset();
}

// Goes further than stop(): session, identity, monitored devices and the central manager are all
// dropped. With the session gone, a second call or a later stop() returns early, and
// initBLEServices has to run before the next scan.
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
    // The object pointer only identifies the poster; listeners read the values from the payload
    // keys "uuid" and "data". For errors, "data" holds the message and "uuid" stays empty.
    platform::NotificationCenter::defaultCenter().post(action, static_cast<const void*>(this),
                                                       nlohmann::json{{"uuid", uuid}, {"data", json}});
}

void TetheringService::postUINotification(const std::string& msg) {
    if (isDebugMode) tools::NotificationManager::postUINotification(msg);
}

// Adds one time-stamped line to the log of the current day. The file name comes from the date, so
// the first line after midnight starts a new file. Failures go to the console and are not thrown,
// since logging must not break the caller.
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
        if (platform::FileManager::isDirectory(folder)) tetheringServiceConsole(std::strerror(EEXIST));
        else if (auto error = platform::FileManager::createDirectory(folder, false)) tetheringServiceConsole(*error);
        // Reached only while the day's file does not exist; writing the line as a whole new file
        // over an existing one would lose the earlier lines, which is why those are appended to.
        failure = platform::FileManager::writeAtomically(file, line, logFileMode);
        if (!failure) tetheringServiceConsole("File is created now it should log");
    }
    if (failure) {
        tetheringServiceConsole("error writing to url file://" + file.string());
        tetheringServiceConsole(*failure);
    }
}

bool TetheringService::deleteLogs() {
    const auto folder = getLoggerPath();
    // A missing folder is reported as a failure, so a second deletion in a row returns false. The
    // folder is removed with all its days; the next writeInFile makes it again.
    if (!platform::FileManager::fileExists(folder)) {
        tetheringServiceConsole("cannot remove " + folder.string() + ": " + std::strerror(ENOENT));
        return false;
    }
    if (auto failure = platform::FileManager::removeItem(folder)) {
        tetheringServiceConsole(*failure);
        return false;
    }
    return true;
}

std::filesystem::path TetheringService::getLoggerPath() const {
    return platform::FileManager::documentsDirectory() / "Logs";
}

std::string TetheringService::getPresentTime() const {
    // A twelve-hour clock with the day half at the end, so one in the afternoon reads 1:00:00 with
    // its PM mark.
    return platform::DateFormatter("yyyy-MM-dd h:mm:ss a").string(platform::Clock::nowSeconds());
}

void TetheringService::startSignificantLocation() {
    SignificantLocationManager::sharedInstance().startMonitoringLocation();
}

void TetheringService::restartSignificantLocation() {
    SignificantLocationManager::sharedInstance().restartMonitoringLocation();
}

void TetheringService::keepMonitoringRegionFix() {
    SignificantLocationManager::sharedInstance().keepTheLastLocation(setLastLatitude, setLastLongitude);
}

// ---- errors, scan duty cycle, discovery and connection, log hand-off ----

namespace {

// A background task for one scan phase or pause; its expiry ends exactly this task.
platform::Application::BackgroundTaskIdentifier beginPhaseTask() {
    // The expiry handler needs an identifier that exists only after beginBackgroundTask has
    // returned. Both share this heap value, so the handler sees the number assigned later, even
    // once this function has ended.
    auto identifier = std::make_shared<platform::Application::BackgroundTaskIdentifier>(
        platform::Application::invalidBackgroundTask);
    *identifier = platform::Application::sharedApplication().beginBackgroundTask(
        [identifier] { platform::Application::sharedApplication().endBackgroundTask(*identifier); });
    return *identifier;
}

std::string trimmed(const std::string& text) {
    // The cast matters: passing a negative char to isspace is undefined, and device names may hold
    // bytes above 127.
    const auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    auto begin = std::find_if_not(text.begin(), text.end(), blank);
    // The backward search stops at begin, so a text of blanks only gives an empty result instead
    // of an inverted range.
    auto end = std::find_if_not(text.rbegin(), std::string::const_reverse_iterator(begin), blank).base();
    return std::string(begin, end);
}

bool holdsTagCharacteristic(const platform::GattService& service) {
    // A service whose characteristics are not yet known counts as having none.
    for (const auto& c : service.characteristics().value_or(std::vector<std::shared_ptr<platform::GattCharacteristic>>{}))
        if (c->uuid() == J6Service::WRITE_INTERFACE_UUID || c->uuid() == J6Service::READ_INTERFACE_UUID) return true;
    return false;
}

}  // namespace

void TetheringService::broadcast(const std::optional<std::string>& thisError) {
    if (thisError) broadcastUpdate(Intents::TETHERING_ERROR, "", *thisError);
}

// Starts one scan phase, either on request or from the pause timer. The checks run in order: a
// closed gate or a radio that is off returns quietly, the latter with a notification, while a
// missing central manager throws BLENotAvailable. isScanning is set only after all three.
void TetheringService::startScan() {
    if (tagLinkStartsStopped()) {
        tetheringServiceConsole("No scan started: the application is stopping");
        return;
    }
    if (!isPowerOn) {
        broadcastUpdate(Intents::ACTION_BLE_DISABLED);
        return;
    }
    tetheringServiceConsole("start scan");
    if (!centralManager) throw TetheringServiceError::BLENotAvailable;
    isScanning = true;
    deviceDetectionManager.onScanStarted();
    // When nothing is stored, uuidbackscan keeps what an earlier scan put there, and that value
    // still decides the filter below.
    if (const auto stored = defaults().stringForKey("uuid")) {
        tetheringServiceConsole("found uuid : " + *stored);
        uuidbackscan = *stored;
        writeInFile("Here is the service uuID = " + *stored);
    } else {
        tetheringServiceConsole("not found uuid");
        writeInFile("no UUID is stored in User Preferences");
    }
    // An absent filter means scanning for all services; the stored service narrows the search once
    // a tag has been connected.
    std::optional<std::vector<platform::BluetoothUUID>> filter;
    if (uuidbackscan.empty()) {
        tetheringServiceConsole("not found t uuid");
    } else if (const auto service = platform::BluetoothUUID::fromString(uuidbackscan)) {
        tetheringServiceConsole(" found t uuid");
        filter = std::vector<platform::BluetoothUUID>{*service};
    } else {
        tetheringServiceConsole("Stored service uuid is no UUID: scanning without a filter");  // as if none were stored
    }
    centralManager->scanForPeripherals(filter, platform::CentralManager::ScanOptions{true});
    broadcastUpdate(Intents::ACTION_BLE_STARTSCAN);
    // One task per phase: the pause's (or the phase this one replaces) ends as this one begins.
    endPhaseTasks();
    startScanBackgroundTaskIdentifier = beginPhaseTask();
    // A phase started while another runs takes its place: the old timer must not end it early.
    if (scanTimer) scanTimer->invalidate();
    scanTimer = platform::RunLoop::main().scheduleTimer(duration, false, [this](platform::Timer&) { endScan(); });
}

// Closes the scan phase and starts the pause: duration sets the length of a scan, interval that of
// the pause. The detection manager is told that the scan is complete before the pause begins.
void TetheringService::endScan() {
    tetheringServiceConsole("end scan");
    if (centralManager) centralManager->stopScan();
    broadcastUpdate(Intents::ACTION_BLE_ENDSCAN);
    deviceDetectionManager.onScanCompleted();
    endPhaseTasks();
    endScanBackgroundTaskIdentifier = beginPhaseTask();
    if (scanTimer) scanTimer->invalidate();
    // The pause reuses the same timer member as the scan, so a single invalidate() is enough to
    // stop the cycle in either half.
    scanTimer = platform::RunLoop::main().scheduleTimer(interval, false, [this](platform::Timer&) { onStartScanTimeOut(); });
}

void TetheringService::endPhaseTasks() {
    auto& application = platform::Application::sharedApplication();
    // Both members are emptied after ending, so calling this twice ends no task twice. stop()
    // relies on that, as cancelScan calls it again.
    for (auto* task : {&startScanBackgroundTaskIdentifier, &endScanBackgroundTaskIdentifier}) {
        if (*task) application.endBackgroundTask(**task);  // one that expired is ended already
        task->reset();
    }
}

void TetheringService::onStartScanTimeOut() {
    // A timer callback has no caller to handle an exception, so it ends here. A failed start
    // schedules no new timer; the cycle then rests until startScan is called again.
    try {
        startScan();
    } catch (const std::exception&) {
        tetheringServiceConsole("onStartScanTimeOut failed");
    }
}

// Derives the tag's address from its advertised name, ignoring case when it looks for the marker.
// The longer marker is tested first because a name with "kvr" also contains "kv". A match
// guarantees at least two characters, so substr(2) cannot throw.
std::optional<std::string> TetheringService::macAddress(const std::string& advertisedName) {
    std::string low = advertisedName;
    std::transform(low.begin(), low.end(), low.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (low.find("kvr") != std::string::npos) {
        std::string rest = advertisedName.substr(2);
        // The cut above takes two characters, which leaves the third letter of the longer marker
        // in front. "KVR 12345678" becomes "R 12345678", then " 12345678", and "12345678" after
        // trimming.
        if (!rest.empty() && (rest[0] == 'r' || rest[0] == 'R')) rest.erase(0, 1);
        rest = trimmed(rest);
        // Eight characters are only the end of an address; the fixed front brings them to the
        // twelve hex digits of a full one, here "544A12345678".
        if (rest.size() == 8) rest = "544A" + rest;
        return tools::StringExtension::addDoublePoint(rest);
    }
    if (low.find("kv") != std::string::npos) return tools::StringExtension::addDoublePoint(advertisedName.substr(2));
    tetheringServiceConsole("device type unsupported");
    return std::nullopt;
}

void TetheringService::centralManagerDidDiscover(platform::CentralManager& central,
                                                 const std::shared_ptr<platform::Peripheral>& peripheral,
                                                 const platform::AdvertisementData& advertisementData, int rssi) {
    (void)central, (void)advertisementData, (void)rssi;
    writeInFile("Found devices are :" + peripheral->description() + ", advert");
    const auto& name = peripheral->name();
    tetheringServiceConsole("J6Service Name of device scanned " + name.value_or("nil"));
    std::string address;
    bool monitored = false;
    if (name) {
        if (auto mac = macAddress(*name)) {
            address = *mac;
            // The detection manager is told even while a link is held, so its view of nearby
            // devices stays current; the check for an existing link comes only afterwards.
            monitored = deviceDetectionManager.onDeviceDiscovered(peripheral, address);
        }
    }
    // One tag at a time: while a peripheral is held, further monitored devices are noted but not
    // connected.
    if (connectingPeripheral || !monitored) return;
    try {
        (void)connect(address);
    } catch (const std::exception& e) {
        tetheringServiceConsole("Device connect Error");
        broadcast("Failed to connect device with error " + std::string(e.what()) + ".");
    }
}

// Asks for a link to a device the detection manager has already seen. True means that the
// connection was requested, not that it stands; centralManagerDidConnect or
// centralManagerDidFailToConnect reports how it went.
bool TetheringService::connect(const std::string& macAddress) {
    if (tagLinkStartsStopped()) {
        tetheringServiceConsole("No connection asked to " + macAddress + ": the application is stopping");
        return false;
    }
    tetheringServiceConsole("Connecting to " + macAddress);
    auto peripheral = deviceDetectionManager.getDevice(macAddress);
    // Thrown before any state changes, so a failed lookup leaves the scan and the held peripheral
    // as they were.
    if (!peripheral) throw TetheringServiceError::UnkownDevice;
    // Held before the request goes out, because the failure and disconnect callbacks ignore a
    // peripheral that is not this one.
    connectingPeripheral = peripheral;
    UID = macAddress;
    if (mJ6Service) {
        mJ6Service->UID = macAddress;
        // The delegate is set before connecting, so the session is in place for the first events.
        // It is passed weakly: replacing mJ6Service lets the old session go.
        peripheral->setDelegate(std::weak_ptr<platform::PeripheralDelegate>(mJ6Service));
    }
    if (centralManager) centralManager->connect(peripheral);
    broadcastUpdate(Intents::ACTION_BLE_CONNECTING, macAddress);
    // The duty cycle must end here, or the timer would start another scan phase while the link is
    // up. scanAgainWithoutLink starts it again when the link fails.
    cancelScan();
    broadcastUpdate(Intents::ACTION_BLE_ENDSCAN, macAddress);

    // The encrypted upload of this connection's logs; a problem here never stops the connection.
    securityManager = std::make_shared<tools::SecurityManager>();
    securityManager->setThisUserId(user_id);
    if (const auto key = defaults().objectForKey("publicKey")) {
        tetheringServiceConsole("Public key found");
        // The setting may hold any JSON type; calling get for a text on another type would throw,
        // so such a key is broadcast and left unset.
        if (key->is_string()) {
            securityManager->setThisPublicKey(key->get<std::string>());
        } else {
            tetheringServiceConsole("Public key is not text");
            broadcast("Public " + key->dump() + " not convertible to string.");
        }
    } else {
        tetheringServiceConsole("Public Key is nil so the test will fail ");
        broadcast(std::string("Public 'publicKey' Key is nil."));
    }
    try {
        // Making the secret key and the transmitter share one try block: if the key fails, the
        // transmitter is not made, and connect still returns true.
        securityManager->setSecretKey();
        entityTransmitter = std::make_shared<tools::EncryptedEntityTransmitter>(url_, appToken_);
    } catch (const tools::ToolsExceptions& e) {
        tetheringServiceConsole("#Error initializing the secret key for AES");
        broadcast("Failed initializing the secret key for AES with error " + std::string(e.what()) + ".");
    } catch (const std::exception& e) {
        broadcast("Failed initializing the secret key for AES with error " + std::string(e.what()) + ".");
    }
    return true;
}

void TetheringService::centralManagerDidConnect(platform::CentralManager& central,
                                                const std::shared_ptr<platform::Peripheral>& peripheral) {
    (void)central;
    tetheringServiceConsole("Ready to connect to J6 " + peripheral->description());
    // The session learns of the link first, before the services are walked for the scan filter.
    if (mJ6Service) mJ6Service->onGATTConnected(peripheral);
    const auto& services = peripheral->services();
    if (!services) return;
    // Asks for all characteristics of each service already listed. The identifier stored here is
    // the one startScan reads as its filter, so later scans look for this service only.
    for (const auto& service : *services) {
        tetheringServiceConsole("Dev Test Discovered service: " + service->uuid().UUIDString() + " ");
        peripheral->discoverCharacteristics(std::nullopt, service);
        // Only the tag's own service becomes the scan filter.
        if (holdsTagCharacteristic(*service)) defaults().setString("uuid", service->uuid().UUIDString());
    }
    tetheringServiceConsole(defaults().stringForKey("uuid").value_or("nil"));
}

// Shared recovery after a failed or lost link. A fresh session drops what the old one held, and
// clearing the peripheral first lets the next discovery connect again. Callers must use UID before
// this call, as it is reset here.
void TetheringService::scanAgainWithoutLink(const std::string& failureLine) {
    mJ6Service = std::make_shared<J6Service>();
    connectingPeripheral.reset();
    UID.reset();
    try {
        startScan();
    } catch (const std::exception&) {
        tetheringServiceConsole(failureLine);
    }
}

void TetheringService::centralManagerDidFailToConnect(platform::CentralManager& central,
                                                      const std::shared_ptr<platform::Peripheral>& peripheral,
                                                      const std::optional<platform::BluetoothError>& error) {
    (void)central, (void)error;
    tetheringServiceConsole("E: didFailToConnectPeripheral");
    // A report about a peripheral the facade no longer holds (after stop) restarts nothing.
    if (!connectingPeripheral || peripheral != connectingPeripheral) return;
    // Sent before the recovery, which clears the UID that the notification carries.
    broadcastUpdate(Intents::ACTION_DEVICE_CONNECT_FAILED, UID.value_or(""));
    scanAgainWithoutLink("Failed to start scanning after connect failed");
}

void TetheringService::centralManagerDidDisconnectPeripheral(platform::CentralManager& central,
                                                             const std::shared_ptr<platform::Peripheral>& peripheral,
                                                             const std::optional<platform::BluetoothError>& error) {
    (void)central, (void)error;
    // The link that stop() cancelled reports its end too; the user asked for no new scan then.
    if (!connectingPeripheral || peripheral != connectingPeripheral) {
        tetheringServiceConsole("Disconnected from a peripheral no longer held");
        return;
    }
    broadcastUpdate(Intents::ACTION_DEVICE_DISCONNECTED, UID.value_or(""));
    tetheringServiceConsole("If disconnected, start scan again");
    // The old session is told of the end before it is replaced, so it can close its own work.
    if (mJ6Service) mJ6Service->onGATTDisconnected();
    scanAgainWithoutLink("Failed to start scanning after disconnect");
}

// Leaves connectingPeripheral in place, unlike stop(): when the held tag's disconnect is reported,
// it still matches and scanning starts again.
void TetheringService::cancelConnection(const std::shared_ptr<platform::Peripheral>& peripheral) {
    if (centralManager && peripheral) centralManager->cancelPeripheralConnection(peripheral);
}

void TetheringService::sendMessage(const std::string& message) {
    // The session's result is dropped, and without a session the message is too; the caller hears
    // of neither.
    if (mJ6Service) (void)mJ6Service->sendMessage(message);
}

void TetheringService::deviceNetworkMonitoring() { ComunicationService::sharedInstance()->deviceNetworkMonitoring(); }

void TetheringService::sendLogData(const std::string& id) { ComunicationService::sharedInstance()->sendJ6(id); }

LogHandOff::Result TetheringService::saveLogData(double fetch_timestamp, const std::string& version, const std::string& raw,
                                                 int64_t flag, double send_timestamp, const std::string& frame) {
    // The hand-off object lives only for this call and keeps a reference to this service, where
    // the lasting state stays: the identity, the security manager and the transmitter that connect
    // prepared.
    return LogHandOff(*this).saveLogData(fetch_timestamp, version, raw, flag, send_timestamp, frame);
}

std::string TetheringService::getJSONPacketToSaveInDb(double timestamp, const std::string& frame, const std::string& raw) {
    return LogHandOff(*this).getJSONPacketToSaveInDb(timestamp, frame, raw);
}

std::optional<nlohmann::json> TetheringService::toDictionnary(const std::string& json) {
    return LogHandOff::toDictionnary(json);
}

}  // namespace tethering
