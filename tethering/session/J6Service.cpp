#include "tethering/session/J6Service.h"

#include <mutex>
#include <sstream>
#include <thread>

#include "platform/foundation/Console.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/testing/TestEnvironment.h"
#include "tethering/link/J6Utils.h"
#include "tethering/packet/Errors.h"
#include "tethering/packet/Packets.h"

namespace tethering {

namespace {

auto console() { return platform::Console::logger("Tethering"); }

std::string currentThreadDescription() {
    std::ostringstream text;
    text << "<Thread " << std::this_thread::get_id() << ">";
    return text.str();
}

std::mutex instanceMutex;
std::shared_ptr<J6Service> instance;
const bool resetRegistered = [] {
    platform::SingletonResets::add("tethering.J6Service", [] {
        std::lock_guard lock(instanceMutex);
        instance.reset();
    });
    return true;
}();

}  // namespace

J6Service::J6Service() {
    mAppProtocol = std::make_unique<J6Application>();
    mTranProtocol = std::make_unique<J6Transport>(false);  // full frames, with the version bytes
    mTranProtocol->setLowerProtocolLayer(nullptr);
    mTranProtocol->setUpperProtocolLayer(mAppProtocol.get());
    mAppProtocol->setLowerProtocolLayer(mTranProtocol.get());
    mAppProtocol->setUpperProtocolLayer(nullptr);
}

std::shared_ptr<J6Service> J6Service::sharedInstance() {
    (void)resetRegistered;
    std::lock_guard lock(instanceMutex);
    if (!instance) instance = std::make_shared<J6Service>();
    return instance;
}

bool J6Service::sendMessage(const std::string& MessageClassName) {
    return sendMessage(MessageClassName, DataPacket::DP_TYPE_GET);
}

bool J6Service::sendMessage(const std::string& MessageClassName, uint8_t dpType) {
    auto packet = getPacketFromString(MessageClassName);
    try {
        packet->setType(dpType);
    } catch (const Errors::DataPacket&) {
        return false;  // the packet printed its own line
    }
    WriteToJ6(getPacket(packet));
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
    console()->info("{}", "Debug the request twice - J6");
    console()->info("{}", "Debug the request twice - J6 " + currentThreadDescription());
    // Before the characteristics are found, or after the link went, there is nothing to write to.
    if (connectingPeripheral && cbWriteChar)
        connectingPeripheral->writeValue(dataToWrite, cbWriteChar, platform::Peripheral::WriteType::withResponse);
}

void J6Service::broadcastUpdate(const std::string& action, const std::string& uuid, const std::string& json) {
    platform::NotificationCenter::defaultCenter().post(action, static_cast<const void*>(this),
                                                       nlohmann::json{{"uuid", uuid}, {"data", json}});
}

void J6Service::onGATTDisconnected() {
    mIsConnected = false;
    connectingPeripheral.reset();
    if (logTimer) logTimer->invalidate();
}

}  // namespace tethering
