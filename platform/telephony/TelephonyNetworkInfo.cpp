/*
 * Holds one process-wide radio state, technology and carrier, behind a single mutex. The getters
 * return copies, so instances of the class carry no state and all see the same radio. Setting the
 * technology is the one change that is announced; the carrier and the reset change silently.
 */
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
std::mutex telephonyNetworkInfoMutex;
Radio telephonyNetworkInfoRadio;  // guarded by mutex
const bool telephonyNetworkInfoResetRegistered = [] {
    SingletonResets::add("platform.TelephonyNetworkInfo", [] { TelephonyNetworkInfo::resetForTests(); });
    return true;
}();
}  // namespace

std::optional<std::string> TelephonyNetworkInfo::currentRadioAccessTechnology() const {
    (void)telephonyNetworkInfoResetRegistered;
    std::lock_guard lock(telephonyNetworkInfoMutex);
    return telephonyNetworkInfoRadio.technology;
}

std::optional<Carrier> TelephonyNetworkInfo::subscriberCellularProvider() const {
    std::lock_guard lock(telephonyNetworkInfoMutex);
    return telephonyNetworkInfoRadio.carrier;
}

void TelephonyNetworkInfo::setRadioAccessTechnology(std::optional<std::string> technology) {
    {
        std::lock_guard lock(telephonyNetworkInfoMutex);
        // Setting the same value again, or none when there is none, ends here without a
        // notification.
        if (telephonyNetworkInfoRadio.technology == technology) return;
        telephonyNetworkInfoRadio.technology = technology;
    }
    // Posted after the lock is released: an observer that asks for the current technology during
    // the post would otherwise block on the mutex its own thread holds.
    Sender sender;
    if (technology) sender = *technology;
    NotificationCenter::defaultCenter().post(radioAccessTechnologyDidChangeNotification, sender);
}

void TelephonyNetworkInfo::setSubscriberCellularProvider(std::optional<Carrier> carrier) {
    std::lock_guard lock(telephonyNetworkInfoMutex);
    telephonyNetworkInfoRadio.carrier = std::move(carrier);
}

void TelephonyNetworkInfo::resetForTests() {
    std::lock_guard lock(telephonyNetworkInfoMutex);
    telephonyNetworkInfoRadio = Radio{};
}

}  // namespace platform
