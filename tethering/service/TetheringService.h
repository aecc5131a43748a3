#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/application/Application.h"
#include "platform/bluetooth/CentralManager.h"
#include "platform/foundation/RunLoop.h"
#include "tethering/detection/DeviceDetectionManager.h"
#include "tethering/service/LogHandOff.h"
#include "tethering/session/J6Service.h"

namespace platform {
class UserDefaults;
}

namespace tools {
class SecurityManager;
class EncryptedEntityTransmitter;
}  // namespace tools

namespace tethering {

// The one entry of the tag link for the application: its settings, the Bluetooth central and the
// current session, the life cycle (start, stop, log-out) and the daily debug log. Runs on the main
// thread; reports back only through notifications.
class TetheringService : public platform::CentralManagerDelegate {
public:
    // Errors of the scan start and the connection; the text is the case name.
    class TetheringServiceError : public std::runtime_error {
    public:
        enum class Case { BLENotAvailable, UnkownDevice };
        static const TetheringServiceError BLENotAvailable;
        static const TetheringServiceError UnkownDevice;

        explicit TetheringServiceError(Case c);
        Case which() const { return case_; }
        int code() const { return static_cast<int>(case_); }
        bool operator==(const TetheringServiceError& other) const { return case_ == other.case_; }

    private:
        Case case_;
    };

    // Errors of the start: the user id or the collector URL is missing; the text is the case name.
    class InitialisationError : public std::runtime_error {
    public:
        enum class Case { MISSING_USER_ID, MISSING_COLLECTOR_URL };
        static const InitialisationError MISSING_USER_ID;
        static const InitialisationError MISSING_COLLECTOR_URL;

        explicit InitialisationError(Case c);
        Case which() const { return case_; }
        int code() const { return static_cast<int>(case_); }
        bool operator==(const InitialisationError& other) const { return case_ == other.case_; }

    private:
        Case case_;
    };

    static TetheringService& sharedInstance();
    static void resetForTests();
    // Any thread, also before the facade exists: from now on no scan, connection or tag session
    // begins (the application is stopping). A session under way goes on with what it has.
    static void stopStartingTagLinks();
    static bool tagLinkStartsStopped();
    ~TetheringService() override;
    TetheringService(const TetheringService&) = delete;
    TetheringService& operator=(const TetheringService&) = delete;

    // Stored properties, in declaration order.
    std::shared_ptr<J6Service> mJ6Service;
    std::shared_ptr<tools::SecurityManager> securityManager;
    std::shared_ptr<tools::EncryptedEntityTransmitter> entityTransmitter;
    // The device-log endpoint of the beta back end, and the token sent with every log upload.
    const std::string& url() const { return url_; }
    const std::string& appToken() const { return appToken_; }
    std::optional<std::string> user_id;
    std::optional<std::string> collector;
    std::optional<std::vector<std::string>> devices;
    bool isDebugMode = false;
    std::string uuidbackscan;
    std::optional<std::string> UID;
    double interval = 30.0;  // seconds of pause between scan phases
    double duration = 10.0;  // seconds of one scan phase
    std::shared_ptr<platform::Timer> scanTimer;
    DeviceDetectionManager deviceDetectionManager;
    bool isPowerOn = false;
    double significant_desiredAccuracy = 1000.0;  // metres
    double significant_distanceFilter = -1.0;     // no filter
    double setLastLatitude = 0.0;
    double setLastLongitude = 0.0;
    bool fileLogger = false;

    // The process's standard user defaults.
    platform::UserDefaults& defaults() const;

    bool isLogger() const { return fileLogger; }
    void setIsLogger(bool on) { fileLogger = on; }
    double setLastLatitudeValue() const { return setLastLatitude; }
    void setSetLastLatitudeValue(double value) { setLastLatitude = value; }
    double setLastLongitudeValue() const { return setLastLongitude; }
    void setSetLastLongitudeValue(double value) { setLastLongitude = value; }

    // Makes the central manager (on the main queue) and the first session, once.
    virtual void initBLEServices();
    // Installs the tag side's schema steps on the shared database file.
    virtual void runDatabaseMigrations();
    virtual void setUserId(const std::string& user_id);
    // Checks the user id, then the collector URL (throwing InitialisationError), then hands the
    // tag list to device detection.
    virtual void onDeviceListUpdated();
    // True while the scan duty cycle runs or a connection is pending or up.
    virtual bool isRunning() const;
    // Ends the duty cycle: no phase timer, no radio scan; posts nothing.
    virtual void cancelScan();
    // Posts `action` with {"uuid": uuid, "data": json} and the facade as sender.
    virtual void broadcastUpdate(const std::string& action, const std::string& uuid = "", const std::string& json = "");
    // Follows the radio's power state with the notifications of the tag link.
    void centralManagerDidUpdateState(platform::CentralManager& central) override;
    // Ends the session, its link and the scan; keeps the settings and the central manager.
    virtual void stop();
    // Ends the session, its link and the scan, and forgets the user, the tag and the central manager.
    virtual void onLoggout();
    // Shows the text as a local notification, only in debug mode.
    virtual void postUINotification(const std::string& msg);

    // Relaunch by location events (the significant-location manager): start, restart, and a
    // region around the last fix.
    virtual void startSignificantLocation();
    virtual void restartSignificantLocation();
    virtual void keepMonitoringRegionFix();

    // Posts the text under Intents::TETHERING_ERROR ("data"); nothing without a text.
    virtual void broadcast(const std::optional<std::string>& thisError);

    // The scan duty cycle: a phase of `duration` seconds, a pause of `interval` seconds, again.
    // Throws TetheringServiceError::BLENotAvailable without a central manager.
    virtual void startScan();
    virtual void endScan();
    virtual void onStartScanTimeOut();

    // Discovery and connection.
    void centralManagerDidDiscover(platform::CentralManager& central, const std::shared_ptr<platform::Peripheral>& peripheral,
                                   const platform::AdvertisementData& advertisementData, int rssi) override;
    // Connects the monitored tag with this address; throws TetheringServiceError::UnkownDevice
    // when detection recorded no peripheral for it.
    virtual bool connect(const std::string& macAddress);
    void centralManagerDidConnect(platform::CentralManager& central, const std::shared_ptr<platform::Peripheral>& peripheral) override;
    void centralManagerDidFailToConnect(platform::CentralManager& central, const std::shared_ptr<platform::Peripheral>& peripheral,
                                        const std::optional<platform::BluetoothError>& error) override;
    void centralManagerDidDisconnectPeripheral(platform::CentralManager& central,
                                               const std::shared_ptr<platform::Peripheral>& peripheral,
                                               const std::optional<platform::BluetoothError>& error) override;
    // Drops the link to the peripheral; its end comes back as a disconnection, which scans again.
    virtual void cancelConnection(const std::shared_ptr<platform::Peripheral>& peripheral);
    // Sends a request packet of the named class through the current session.
    virtual void sendMessage(const std::string& message);
    // The tag's address from its advertised name: the characters after the family word, in
    // pairs joined by ":"; nothing for a name of another family.
    static std::optional<std::string> macAddress(const std::string& advertisedName);

    // Starts the collector uploader's network monitoring.
    virtual void deviceNetworkMonitoring();
    // Queues one stored tag log row with the collector uploader.
    virtual void sendLogData(const std::string& id);

    // A downloaded log chunk to the encrypted record queue (see LogHandOff).
    virtual LogHandOff::Result saveLogData(double fetch_timestamp, const std::string& version, const std::string& raw,
                                           int64_t flag, double send_timestamp, const std::string& frame = "");
    virtual std::string getJSONPacketToSaveInDb(double timestamp, const std::string& frame, const std::string& raw);
    virtual std::optional<nlohmann::json> toDictionnary(const std::string& json);

    // The daily debug log: one line per call, only while isLogger() is on.
    virtual void writeInFile(const std::string& content);
    virtual bool deleteLogs();
    virtual std::filesystem::path getLoggerPath() const;
    virtual std::string getPresentTime() const;

protected:
    TetheringService();

    // Held by the facade alone; scanning and connecting use them.
    std::unique_ptr<platform::CentralManager> centralManager;
    std::shared_ptr<platform::Peripheral> connectingPeripheral;
    bool isScanning = false;

private:
    // After the link ended or never came up: a fresh session, no peripheral held, scanning again.
    void scanAgainWithoutLink(const std::string& failureLine);
    // Ends the background tasks of the scan phase and the pause, if they are still open.
    void endPhaseTasks();

    std::string url_;
    std::string appToken_;
    std::optional<platform::Application::BackgroundTaskIdentifier> startScanBackgroundTaskIdentifier;
    std::optional<platform::Application::BackgroundTaskIdentifier> endScanBackgroundTaskIdentifier;
};

}  // namespace tethering
