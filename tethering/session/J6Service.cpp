/*
 * Runs one Bluetooth conversation with a tag, from discovery to packet handling. onGATTConnected
 * comes first: it sets the session as delegate and starts discovery, and once the write and read
 * characteristics are found the session announces itself connected. Incoming values become hex
 * text, gather in mInputBuffer, are cut into frames, unpacked by the protocol stack and passed
 * packet by packet to J6SessionProtocol. Outgoing messages go from a class name to a packet, a
 * frame and a characteristic write. Log download and firmware loading are handed to classes of
 * their own.
 */
#include "tethering/session/J6Service.h"

#include <algorithm>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/foundation/Console.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/testing/TestEnvironment.h"
#include "tethering/link/J6Utils.h"
#include "tethering/service/TetheringService.h"
#include "tethering/session/FrameAssembler.h"
#include "tools/extensions/DataExtension.h"
#include "tethering/packet/Errors.h"
#include "tethering/packet/Packets.h"
#include "tethering/session/J6FirmwareBlocks.h"
#include "tethering/session/J6LogDownload.h"
#include "tethering/session/J6SessionProtocol.h"
#include <nlohmann/json.hpp>

namespace tethering {

namespace {

auto j6ServiceConsole() { return platform::Console::logger("Tethering"); }

std::string j6ServiceCurrentThreadDescription() {
    std::ostringstream text;
    text << "<Thread " << std::this_thread::get_id() << ">";
    return text.str();
}

std::mutex j6ServiceMutex;
std::shared_ptr<J6Service> j6ServiceInstance;
// Registered while statics are initialized. The reset takes the lock sharedInstance uses, and if
// it drops the last owner the destructor runs under that lock. The destructor must therefore not
// call sharedInstance: std::mutex is not recursive.
const bool j6ServiceResetRegistered = [] {
    platform::SingletonResets::add("tethering.J6Service", [] {
        std::lock_guard lock(j6ServiceMutex);
        j6ServiceInstance.reset();
    });
    return true;
}();

}  // namespace

// The layers are linked both ways by plain pointers, with null marking the two ends of the stack.
// The session owns both, so neither may be replaced without linking the other again.
J6Service::J6Service() {
    mAppProtocol = std::make_unique<J6Application>();
    mTranProtocol = std::make_unique<J6Transport>(false);  // full frames, with the version bytes
    mTranProtocol->setLowerProtocolLayer(nullptr);
    mTranProtocol->setUpperProtocolLayer(mAppProtocol.get());
    mAppProtocol->setLowerProtocolLayer(mTranProtocol.get());
    mAppProtocol->setUpperProtocolLayer(nullptr);
}

std::shared_ptr<J6Service> J6Service::sharedInstance() {
    (void)j6ServiceResetRegistered;
    std::lock_guard lock(j6ServiceMutex);
    // Shared ownership matters: weak_from_this gives an empty pointer for a session no shared_ptr
    // owns, and the delegate link and the timer callbacks would then reach nothing.
    if (!j6ServiceInstance) j6ServiceInstance = std::make_shared<J6Service>();
    return j6ServiceInstance;
}

J6Service::~J6Service() {
    // By now the weak pointers in the timer callbacks no longer lock, so those callbacks could not
    // end the background task themselves.
    if (logTimer) logTimer->invalidate();
    J6LogDownload::endBackgroundTask(*this);
}

// J6LogDownload calls completion, startLogTimer and the timer tick through the session, so an
// override of these virtual methods takes effect there too.
void J6Service::completion(bool success) { J6LogDownload::completion(*this, success); }

void J6Service::startLogTimer() { J6LogDownload::startLogTimer(*this); }

void J6Service::retrieveLog() { J6LogDownload::retrieveLog(*this); }

void J6Service::loadOTA() {
    if (auto image = J6FirmwareBlocks::loadImage(OTAFILE)) otaBlocks = std::move(*image);
}

bool J6Service::sendMessage(const std::string& MessageClassName) {
    return sendMessage(MessageClassName, DataPacket::DP_TYPE_GET);
}

bool J6Service::sendMessage(const std::string& MessageClassName, uint8_t dpType) {
    const bool access = MessageClassName == "J6AccessRequest";
    // The access request opens a session; what follows it answers the tag and goes on.
    if (access && TetheringService::tagLinkStartsStopped()) {
        j6ServiceConsole()->info("{}", "No tag session started: the application is stopping");
        return false;
    }
    auto packet = getPacketFromString(MessageClassName);
    try {
        packet->setType(dpType);
    } catch (const Errors::DataPacket&) {
        return false;  // the packet printed its own line
    }
    // The frame is built before the watchdog is touched. For an access request the restart
    // precedes the write, and sent follows it with the very same bytes.
    const auto frame = getPacket(packet);
    if (access) mStepWatchdog.restart();
    WriteToJ6(frame);
    if (access) mStepWatchdog.sent(*this, J6StepWatchdog::accessRequest, frame);
    // True means the frame was handed on: WriteToCharacteristic still drops it when no peripheral
    // or write characteristic is held.
    return true;
}

std::vector<uint8_t> J6Service::getPacket(std::shared_ptr<DataPacket> dp) {
    auto message = std::make_shared<Packets>();
    message->addDataPacket(std::move(dp));
    mAppProtocol->setTransmittContent(message);
    return mAppProtocol->transmitt().value_or(std::vector<uint8_t>());
}

void J6Service::WriteToJ6(const std::vector<uint8_t>& dataRawArray) {
    broadcastUpdate(ACTION_BLE_DATA_OUT);
    WriteToCharacteristic(dataRawArray);
}

void J6Service::WriteToCharacteristic(const std::vector<uint8_t>& dataToWrite) {
    broadcastUpdate(ACTION_BLE_DATA_OUT);
    j6ServiceConsole()->info("{}", "Debug the request twice - J6");
    j6ServiceConsole()->info("{}", "Debug the request twice - J6 " + j6ServiceCurrentThreadDescription());
    // Before the characteristics are found, or after the link went, there is nothing to write to.
    if (connectingPeripheral && cbWriteChar)
        connectingPeripheral->writeValue(dataToWrite, cbWriteChar, platform::Peripheral::WriteType::withResponse);
}

void J6Service::broadcastUpdate(const std::string& action, const std::string& uuid, const std::string& json) {
    // The inner pairs each start with a string, so the braces build an object, not an array. The
    // data value stays text even when it looks like a number or JSON: progress 100 arrives as the
    // string "100".
    platform::NotificationCenter::defaultCenter().post(action, static_cast<const void*>(this),
                                                       nlohmann::json{{"uuid", uuid}, {"data", json}});
}

void J6Service::onGATTDisconnected() {
    // From here on a timer tick returns without sending, and with the peripheral dropped below, a
    // write ends after its notifications.
    mIsConnected = false;
    mStepWatchdog.stop();
    connectingPeripheral.reset();
    if (logTimer) logTimer->invalidate();
    J6LogDownload::endBackgroundTask(*this);
}

std::string J6Service::hexString(const std::vector<uint8_t>& data) { return FrameAssembler::hexString(data); }

void J6Service::onBytesReceived(const std::string& payload) {
    // A dispatched packet may lead the facade to drop this session; finish the call first.
    const auto keepAlive = weak_from_this().lock();
    // Counts payloads, not frames: PacketsIN rises once per notification and once more for each
    // cut frame that has text after it. A notification carrying exactly two whole frames therefore
    // adds 2.
    const auto announce = [this](const std::string& text) {
        TetheringService::sharedInstance().writeInFile("here is payload from onByteReceived" + text);
        broadcastUpdate(ACTION_BLE_DATA_IN, UID);
        incrementPacketsIn();
    };
    announce(payload);
    mInputBuffer += payload;
    // Every complete frame is cut before any is handled: a branch that clears the buffer before
    // its answer then drops only bytes still incomplete, never a frame of this notification.
    const auto frames = mAssembler.cutFrames(mInputBuffer, [&](const std::string& frame, bool restFollows) {
        j6ServiceConsole()->info("{}", "mCandidate " + frame);
        if (restFollows) announce("");  // the rest is examined as a payload of its own
    });
    // Measured after the cutting, so only an unfinished remainder counts against the limit.
    // Dropping it keeps input that never completes a frame from growing the buffer without end;
    // frames already cut are still handled below.
    if (FrameAssembler::byteCount(mInputBuffer) > FrameAssembler::MAX_FRAME_BYTES) {
        j6ServiceConsole()->info("Input buffer dropped: {} bytes without a complete frame",
                        FrameAssembler::byteCount(mInputBuffer));
        clearInputBuffer();
    }
    for (const auto& frame : frames) onFrameReceived(frame);
}

void J6Service::onFrameReceived(const std::string& mCandidate) {
    TetheringService::sharedInstance().writeInFile("on FrameReceived Nsdata " + mCandidate);
    const auto bytes = tools::DataExtension::fromHexString(mCandidate);
    const auto result = mTranProtocol->receiveAll(bytes);
    for (const auto& item : result) {
        // The pointer form of any_cast gives null for another type instead of throwing, so results
        // other than a packet list are passed over.
        const auto* packets = std::any_cast<std::shared_ptr<Packets>>(&item);
        if (!packets || !*packets) continue;
        for (const auto& packet : (*packets)->getDataPackets()) {
            const int16_t id = packet->getID();
            // Ids the dispatcher cannot name are not folded onto one it can.
            if (id < 0 || id > 255) {
                j6ServiceConsole()->info("Packet id {} not handled", id);
                continue;
            }
            (void)packetHandler(static_cast<uint8_t>(id), packet, mCandidate);
        }
    }
}

void J6Service::clearInputBuffer() {
    // Cleared together: the assembler's search state belongs to this text and would not fit an
    // emptied buffer.
    mInputBuffer.clear();
    mAssembler.reset();
}

void J6Service::incrementPacketsIn() { ++PacketsIN; }

std::string J6Service::packetHandler(uint8_t packetID, const std::shared_ptr<DataPacket>& packet,
                                     const std::string& frame) {
    return J6SessionProtocol::packetHandler(*this, packetID, packet, frame);
}

void J6Service::onGATTConnected(const std::shared_ptr<platform::Peripheral>& peripheral) {
    // Posted before the peripheral is stored, so on a fresh session a listener that writes at once
    // reaches no peripheral.
    broadcastUpdate(ACTION_GATT_CONNECTED);
    j6ServiceConsole()->info("{}", "Connected to GATT server for device : " +
                              (peripheral && peripheral->name() ? *peripheral->name() : std::string("nil")) +
                              ", state: " + std::to_string(peripheral ? static_cast<int>(peripheral->state()) : 0) + " ");
    connectingPeripheral = peripheral;
    mIsConnected = false;
    if (!peripheral) return;
    // Set before discovery starts, so that the results have a receiver.
    peripheral->setDelegate(std::weak_ptr<platform::PeripheralDelegate>(weak_from_this()));
    peripheral->discoverServices(std::nullopt);
}

void J6Service::peripheralDidDiscoverServices(const std::shared_ptr<platform::Peripheral>& peripheral,
                                              const std::optional<platform::BluetoothError>& error) {
    j6ServiceConsole()->info("{}", "** Looking at peripheral services ** " + peripheral->description());
    if (error) {
        j6ServiceConsole()->info("{}", "error: " + error->localizedDescription());
        return;
    }
    broadcastUpdate(ACTION_GATT_SERVICES_DISCOVERED);
    for (const auto& service : peripheral->services().value_or(std::vector<std::shared_ptr<platform::GattService>>{})) {
        j6ServiceConsole()->info("{}", "Discovered service: " + service->uuid().UUIDString() + " ");
        peripheral->discoverCharacteristics(std::nullopt, service);
    }
}

void J6Service::peripheralDidDiscoverCharacteristicsFor(const std::shared_ptr<platform::Peripheral>& peripheral,
                                                        const std::shared_ptr<platform::GattService>& service,
                                                        const std::optional<platform::BluetoothError>& error) {
    (void)peripheral;
    if (error) {
        j6ServiceConsole()->info("{}", "error: " + error->localizedDescription());
        return;
    }
    // The two interface flags live in the session because the characteristics may be reported in
    // different calls, one per service, while tagService concerns this service alone.
    bool tagService = false;
    for (const auto& characteristic :
         service->characteristics().value_or(std::vector<std::shared_ptr<platform::GattCharacteristic>>{})) {
        if (characteristic->uuid() == WRITE_INTERFACE_UUID) {
            mWriteInterface = true;
            cbWriteChar = characteristic;
            tagService = true;
        }
        if (characteristic->uuid() == READ_INTERFACE_UUID) {
            mReadInterface = true;
            cbReadChar = characteristic;
            tagService = true;
            if (connectingPeripheral) connectingPeripheral->setNotifyValue(true, characteristic);
        }
        // Checked inside the loop, after the subscription has been asked for, so either order of
        // the two characteristics works. Setting mIsConnected keeps the announcement from being
        // repeated and also lets retrieveLog send.
        if (mReadInterface && mWriteInterface && !mIsConnected) {
            mIsConnected = true;
            broadcastUpdate(ACTION_J6_CONNECTED);
        }
    }
    // The scan filter names the tag's own service only: a filter on another service the
    // peripheral happens to list would stop later scans from finding the tag.
    if (tagService) {
        if (!platform::UserDefaults::standard().setString("uuid", service->uuid().UUIDString()))
            j6ServiceConsole()->info("{}", "The scan filter could not be stored");
    }
}

void J6Service::peripheralDidUpdateNotificationStateFor(const std::shared_ptr<platform::Peripheral>& peripheral,
                                                        const std::shared_ptr<platform::GattCharacteristic>& characteristic,
                                                        const std::optional<platform::BluetoothError>& error) {
    (void)peripheral, (void)characteristic;
    // Only reported: the connection state is not changed here.
    if (error) j6ServiceConsole()->info("{}", "error: " + error->localizedDescription());
}

void J6Service::peripheralDidUpdateValueFor(const std::shared_ptr<platform::Peripheral>& peripheral,
                                            const std::shared_ptr<platform::GattCharacteristic>& characteristic,
                                            const std::optional<platform::BluetoothError>& error) {
    (void)peripheral;
    if (error) {
        j6ServiceConsole()->info("{}", "error: " + error->localizedDescription());
        return;
    }
    const auto value = characteristic->value().value_or(std::vector<uint8_t>{});
    // An empty value would otherwise be announced and counted as a received payload.
    if (value.empty()) return;
    // The broadcast below runs its listeners synchronously, and one of them may let go of the
    // session while this call still uses it.
    const auto keepAlive = weak_from_this().lock();
    std::string compact = hexString(value);
    // Listeners get the digits without blanks, while the receive buffer gets the text as hexString
    // made it.
    compact.erase(std::remove(compact.begin(), compact.end(), ' '), compact.end());
    broadcastUpdate(ACTION_DATA_AVAILABLE, UID, compact);
    onBytesReceived(hexString(value));
    TetheringService::sharedInstance().writeInFile("onCharacteristic Update " + std::to_string(value.size()) + " bytes");
}

void J6Service::peripheralDidWriteValueFor(const std::shared_ptr<platform::Peripheral>& peripheral,
                                           const std::shared_ptr<platform::GattCharacteristic>& characteristic,
                                           const std::optional<platform::BluetoothError>& error) {
    (void)peripheral, (void)characteristic;
    // Frames are written withResponse, so a failed write comes back here; it is printed, and
    // nothing is sent again from this method.
    if (error) j6ServiceConsole()->info("{}", " didWriteValueForCharacteristicerror: " + error->localizedDescription());
}

}  // namespace tethering
