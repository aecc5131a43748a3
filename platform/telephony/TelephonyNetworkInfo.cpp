#include "platform/telephony/TelephonyNetworkInfo.h"

#include <mutex>

#include "platform/foundation/NotificationCenter.h"
#include "platform/testing/TestEnvironment.h"

namespace platform {

namespace {
struct Radio {
    std::optional<std::string> technology;
    std::optional<Carrier> carrier;
};
std::mutex mutex;
Radio radio;  // guarded by mutex
const bool resetRegistered = [] {
    SingletonResets::add("platform.TelephonyNetworkInfo", [] { TelephonyNetworkInfo::resetForTests(); });
    return true;
}();
}  // namespace

std::optional<std::string> TelephonyNetworkInfo::currentRadioAccessTechnology() const {
    (void)resetRegistered;
    std::lock_guard lock(mutex);
    return radio.technology;
}

std::optional<Carrier> TelephonyNetworkInfo::subscriberCellularProvider() const {
    std::lock_guard lock(mutex);
    return radio.carrier;
}

void TelephonyNetworkInfo::setRadioAccessTechnology(std::optional<std::string> technology) {
    {
        std::lock_guard lock(mutex);
        if (radio.technology == technology) return;
        radio.technology = technology;
    }
    Sender sender;
    if (technology) sender = *technology;
    NotificationCenter::defaultCenter().post(radioAccessTechnologyDidChangeNotification, sender);
}

void TelephonyNetworkInfo::setSubscriberCellularProvider(std::optional<Carrier> carrier) {
    std::lock_guard lock(mutex);
    radio.carrier = std::move(carrier);
}

void TelephonyNetworkInfo::resetForTests() {
    std::lock_guard lock(mutex);
    radio = Radio{};
}

}  // namespace platform
