#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/application/Application.h"
#include "platform/bluetooth/BluetoothUUID.h"
#include "platform/bluetooth/GattCharacteristic.h"
#include "platform/bluetooth/Peripheral.h"
#include "platform/foundation/RunLoop.h"
#include "tethering/link/J6Application.h"
#include "tethering/link/J6Transport.h"
#include "tethering/session/FrameAssembler.h"
#include "tethering/session/J6StepWatchdog.h"

namespace tethering {

class DataPacket;

// One Bluetooth conversation with a tag: its link handles, its two-layer protocol stack (message
// layer over framing layer), the receive buffer and the state of the session protocol. The facade
// creates a fresh one per connection and holds it shared, since the peripheral keeps only a weak
// reference to its delegate. Everything runs on the main thread.
class J6Service : public platform::PeripheralDelegate, public std::enable_shared_from_this<J6Service> {
public:
    enum class J6Service_STATE { STATE_DISCONNECTED, STATE_CONNECTING, STATE_CONNECTED };
    enum class J6Service_J6STATUS { J6_STATUS_IDLE, J6_STATUS_SENDING, J6_STATUS_WAITING };
    // The tag's parameter names; the session addresses parameters by numbers of its own.
    enum class J6_PARAM {
        J6_PARAM_SERIALNUMBERHEX,
        J6_PARAM_AESKEY,
        J6_PARAM_LOGDATAFLASHINITSTATUS,
        J6_PARAM_SYSTEMSTATUS,
        J6_PARAM_CRASHTHRESHOLD,
        J6_PARAM_CRASHTHRESHOLD2,
        J6_PARAM_MOVEMENTTHRESHOLD,
        J6_PARAM_TILTWUTIMEcase,
        J6_PARAM_AXDATAcase,
        J6_PARAM_AYDATAcase,
        J6_PARAM_AZDATAcase,
        J6_PARAM_BATTLOcase,
        J6_PARAM_BATTHIcase,
        J6_PARAM_SRVLOGFLASHINITSTATUScase,
        J6_PARAM_SYSTEMTIMEcase,
        J6_PARAM_WAKETHRESHOLDcase,
        J6_PARAM_WAKEDURATIONcase,
        J6_PARAM_POSLOGINTERVALIGNONcase,
        J6_PARAM_DRVBEHAVCFGcase,
        J6_PARAM_SYSTEMFLAGcase,
        J6_PARAM_COURSECORRECTIONcase,
        J6_PARAM_TRIPSTORAGESPEEDMODEcase,
        J6_PARAM_TRIPSTORAGESPEEDTHRESHOLDcase,
        J6_PARAM_TRIPSTORAGETIMEOUTcase,
        J6_PARAM_POSLOGINTERVALIGNOFFcase,
        J6_PARAM_TRIPDISTANCETHRESHOLDcase,
    };

    // Notification names. The irregular ones are kept exactly: the blank in ACTION_BLE_DATA_IN and
    // the RECEIVED ending of ACTION_J6_LOG_DATA_RX are what the application listens for.
    static constexpr const char* ACTION_POWER_ON = "com.halvorn.j6.ACTION_POWER_ON";
    static constexpr const char* ACTION_BLE_DATA_IN = "com.halvorn.j6.ACTION_BLE_DATA _IN";
    static constexpr const char* ACTION_BLE_DATA_OUT = "com.halvorn.j6.ACTION_BLE_DATA_OUT";
    static constexpr const char* ACTION_J6_CONNECTED = "com.halvorn.j6.ACTION_J6_CONNECTED";
    static constexpr const char* ACTION_J6_DISCONNECTED = "com.halvorn.j6.ACTION_J6_DISCONNECTED";
    static constexpr const char* ACTION_J6_CONNECT_FAILED = "com.halvorn.j6.ACTION_J6_CONNECT_FAILED";
    static constexpr const char* ACTION_J6_DATA_RECEIVED = "com.halvorn.j6.ACTION_J6_DATA_RECEIVED";
    static constexpr const char* ACTION_GATT_CONNECTED = "com.halvorn.j6.ACTION_GATT_CONNECTED";
    static constexpr const char* ACTION_GATT_DISCONNECTED = "com.halvorn.j6.ACTION_GATT_DISCONNECTED";
    static constexpr const char* ACTION_GATT_SERVICES_DISCOVERED = "com.halvorn.j6.ACTION_GATT_SERVICES_DISCOVERED";
    static constexpr const char* ACTION_DATA_AVAILABLE = "com.halvorn.j6.ACTION_DATA_AVAILABLE";
    static constexpr const char* ACTION_J6_AUTHENTICATING = "com.halvorn.j6.action.ACTION_J6_AUTHENTICATING";
    static constexpr const char* ACTION_J6_AUTHENTICATED = "com.halvorn.j6.action.ACTION_J6_AUTHENTICATED";
    static constexpr const char* ACTION_J6_LOG_DATA_AVAILABLE = "com.halvorn.j6.action.ACTION_J6_LOG_DATA_AVAILABLE";
    static constexpr const char* ACTION_J6_LOG_DATA_RX = "com.halvorn.j6.action.ACTION_J6_LOG_DATA_RECEIVED";
    static constexpr const char* ACTION_J6_LOG_DATA_COMPLETE = "com.halvorn.j6.action.ACTION_J6_LOG_DATA_COMPLETE";
    static constexpr const char* ACTION_J6_START_CONFIGURATION =
        "com.halvorn.j6.action.ACTION_J6_START_CONFIGURATION";
    static constexpr const char* ACTION_J6_PROGRESS_CONFIGURATION =
        "com.halvorn.j6.action.ACTION_J6_PROGRESS_CONFIGURATION";
    static constexpr const char* ACTION_J6_END_CONFIGURATION = "com.halvorn.j6.action.ACTION_J6_END_CONFIGURATION";
    static constexpr const char* ACTION_J6_FLASHING = "com.halvorn.j6.action.ACTION_J6_FLASHING";

    // Keys that no poster uses.
    static constexpr const char* EXTRA_DATA = "com.halvorn.j6.EXTRA_DATA";
    static constexpr const char* JSON_DATA = "com.halvorn.j6.JSON_DATA";
    static constexpr const char* DEVICE_LIST = "com.halvorn.j6.DEVICE_LIST";
    static constexpr const char* PACKET_ID = "com.halvorn.j6.PACKET_ID";
    static constexpr const char* PACKET_CLASS = "com.halvorn.j6.PACKET_CLASS";
    static constexpr const char* EXTRAS_DEVICE_NAME = "DEVICE_NAME";
    static constexpr const char* EXTRAS_DEVICE_ADDRESS = "DEVICE_ADDRESS";

    static constexpr int64_t J6_STATUS_RECEIVING = 2;

    // A session with its initial values and its stack linked; starts nothing.
    J6Service();
    // Stops the log timer and ends its background task.
    ~J6Service() override;
    J6Service(const J6Service&) = delete;
    J6Service& operator=(const J6Service&) = delete;

    // A process-wide session made once on first use; nothing in the system uses it.
    static std::shared_ptr<J6Service> sharedInstance();

    // Sends a packet of the named class as a request; see sendMessage(_, dpType).
    virtual bool sendMessage(const std::string& MessageClassName);
    // A packet of the named class and type, framed and written; false when the type is refused.
    // An access request starts the access and configuration road over.
    virtual bool sendMessage(const std::string& MessageClassName, uint8_t dpType);
    // The frame of a one-packet message of `dp`; empty when the message layer gives nothing.
    virtual std::vector<uint8_t> getPacket(std::shared_ptr<DataPacket> dp);
    // Announces the write twice and writes the frame.
    virtual void WriteToJ6(const std::vector<uint8_t>& dataRawArray);
    virtual void WriteToCharacteristic(const std::vector<uint8_t>& dataToWrite);
    // Posts `action` with {"uuid": uuid, "data": json} and this session as sender, synchronously.
    virtual void broadcastUpdate(const std::string& action, const std::string& uuid = "", const std::string& json = "");
    // Forgets the peripheral and stops the log timer.
    virtual void onGATTDisconnected();

    // The GATT link: takes over a connected peripheral, finds and subscribes the tag's two
    // characteristics, announces the tag ready and feeds every notified value to the receiving.
    virtual void onGATTConnected(const std::shared_ptr<platform::Peripheral>& peripheral);
    void peripheralDidDiscoverServices(const std::shared_ptr<platform::Peripheral>& peripheral,
                                       const std::optional<platform::BluetoothError>& error) override;
    void peripheralDidDiscoverCharacteristicsFor(const std::shared_ptr<platform::Peripheral>& peripheral,
                                                 const std::shared_ptr<platform::GattService>& service,
                                                 const std::optional<platform::BluetoothError>& error) override;
    void peripheralDidUpdateNotificationStateFor(const std::shared_ptr<platform::Peripheral>& peripheral,
                                                 const std::shared_ptr<platform::GattCharacteristic>& characteristic,
                                                 const std::optional<platform::BluetoothError>& error) override;
    void peripheralDidUpdateValueFor(const std::shared_ptr<platform::Peripheral>& peripheral,
                                     const std::shared_ptr<platform::GattCharacteristic>& characteristic,
                                     const std::optional<platform::BluetoothError>& error) override;
    void peripheralDidWriteValueFor(const std::shared_ptr<platform::Peripheral>& peripheral,
                                    const std::shared_ptr<platform::GattCharacteristic>& characteristic,
                                    const std::optional<platform::BluetoothError>& error) override;

    // Receiving. Notified bytes arrive as byte text (hexString); every complete frame is cut off,
    // unframed and its packets handed to packetHandler, in order, inside the call.
    static std::string hexString(const std::vector<uint8_t>& data);
    virtual void onBytesReceived(const std::string& payload);
    // `mCandidate`: one frame's hex digits, without blanks.
    virtual void onFrameReceived(const std::string& mCandidate);
    virtual void clearInputBuffer();
    virtual void incrementPacketsIn();
    // The session protocol's dispatcher of one received packet; gives its log text.
    virtual std::string packetHandler(uint8_t packetID, const std::shared_ptr<DataPacket>& packet,
                                      const std::string& frame);

    // Fields, in declaration order. The constants first.
    static constexpr int64_t SCAN_PERIOD = 30000;
    static inline const platform::BluetoothUUID WRITE_INTERFACE_UUID{std::string("F000BB02-0451-4000-B000-000000000000")};
    static inline const platform::BluetoothUUID READ_INTERFACE_UUID{std::string("F000BB04-0451-4000-B000-000000000000")};

    bool mWriteInterface = false;
    bool mReadInterface = false;
    std::shared_ptr<platform::GattCharacteristic> cbWriteChar;
    std::shared_ptr<platform::GattCharacteristic> cbReadChar;
    std::vector<std::vector<std::shared_ptr<platform::GattCharacteristic>>> mGattCharacteristics;
    std::shared_ptr<platform::Peripheral> connectingPeripheral;
    std::optional<std::string> mCBPeripheralAddress;
    J6Service_STATE mConnectionState = J6Service_STATE::STATE_CONNECTED;
    J6Service_J6STATUS mJ6State = J6Service_J6STATUS::J6_STATUS_IDLE;
    bool mIsConnected = false;
    std::shared_ptr<platform::Timer> mHandler;
    // The log retrieval timer; none until the download schedules one.
    std::shared_ptr<platform::Timer> logTimer;
    std::optional<platform::Application::BackgroundTaskIdentifier> logTimerBackgroundTaskIdentifier;
    std::string UID;
    std::string log;
    bool isDebug = false;
    std::vector<uint8_t> buffer;
    std::string mInputBuffer;
    std::string OTAFILE = "V4R46";
    int64_t OTAVER = 4;
    uint8_t OTABUILD = 46;
    nlohmann::json otaBlocks = nlohmann::json::array();
    uint16_t lastFotaBlockSent = 0;
    uint16_t lastFotaRetry = 0;
    int64_t areaLogBytesToDownload = 0;
    int64_t areaLogSentAcked = 0;
    int64_t logDataToDownload = 0;
    int64_t remaining = 0;
    uint16_t mbHandle = 0;
    int64_t miSize = 0;
    int64_t PacketsIN = 0;
    int64_t PacketsOUT = 0;
    int64_t PacketsLAST_IN = 0;
    int64_t seq = 0;
    int64_t LogDataIN = 0;
    int64_t LogDataLAST_IN = 0;
    double LOG_RETRIEVE_INTERVAL = 60.0;  // seconds
    int64_t scanNumber = 0;
    std::string version;

    // Log download: acknowledges the last chunk when `success`; the retrieval timer and its tick.
    virtual void completion(bool success);
    virtual void startLogTimer();
    virtual void retrieveLog();
    // Reads the firmware image resource OTAFILE into otaBlocks; a missing or unreadable image
    // leaves the one held before.
    virtual void loadOTA();

    // The stack, for inspection; the session owns both layers.
    J6Application& appProtocol() { return *mAppProtocol; }
    J6Transport& tranProtocol() { return *mTranProtocol; }
    // The frame search over mInputBuffer, for inspection.
    const FrameAssembler& assembler() const { return mAssembler; }
    // The guard of the access and configuration road.
    J6StepWatchdog& stepWatchdog() { return mStepWatchdog; }

private:
    FrameAssembler mAssembler;
    J6StepWatchdog mStepWatchdog;
    std::unique_ptr<J6Application> mAppProtocol;
    std::unique_ptr<J6Transport> mTranProtocol;
};

}  // namespace tethering
