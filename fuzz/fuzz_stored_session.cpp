// The paired-device list and the service states as an earlier run left them: any bytes as the
// secure store's device list, as a plain device list an older installation left in the user
// defaults, or as a service state archived there, load as devices and states or are refused with
// the session error. A state that loads is saved and loads again the same.
//
// Input: the first byte's bit 0 puts the list under the plain user-defaults key instead of the
// secure store (the one-time move); the rest is the stored bytes.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/FuzzTarget.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/security/SecureStore.h"
#include "tools/session/ServiceState.h"
#include "tools/session/UserDefaultsServiceStateStore.h"
#include "tools/session/UserDefaultsUserSessionStore.h"
#include "tools/session/UserSession.h"
#include "tools/vocabulary/ToolsExceptions.h"

namespace {

void readSession(const tools::UserSession& session) {
    (void)session.isTetheringRequired();
    (void)session.getPrimaryDevice();
    (void)session.getVirtualDevice();
    for (const auto& device : session.thisDevices()) {
        (void)device.description();
        (void)device.hashcode();
        (void)device.isActive();
        (void)device.isAutonomous();
        (void)device.isVirtual();
        try {
            (void)session.getDevice(device.thisUid());
        } catch (const tools::ToolsExceptions&) {
        }
    }
}

bool sameNumber(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = [] {
        fuzz::scratchDataDirectory();
        auto& defaults = platform::UserDefaults::standard();
        return defaults.setString("userId", "user-1") && defaults.setString("companyId", "company-1");
    }();
    if (!ready || size == 0) return 0;
    const bool plain = (data[0] & 1) != 0;
    const std::vector<uint8_t> stored(data + 1, data + size);
    auto& defaults = platform::UserDefaults::standard();
    auto& secure = platform::SecureStore::sharedInstance();
    (void)secure.remove("devices");
    (void)defaults.removeObject("devices");
    if (plain ? !defaults.setData("devices", stored) : secure.setData("devices", stored).has_value()) std::abort();

    tools::UserDefaultsUserSessionStore sessions;
    (void)sessions.loadDevices();
    try {
        readSession(sessions.load());
    } catch (const tools::ToolsExceptions&) {
    }

    if (!defaults.setData("fuzz.state", stored)) std::abort();
    tools::UserDefaultsServiceStateStore states;
    try {
        const auto state = states.load(std::string("fuzz.state"));
        auto copy = state;
        copy.setThisKey("fuzz.state.copy");
        states.save(&copy);
        const auto again = states.load(std::string("fuzz.state.copy"));
        if (again.thisKey() != "fuzz.state.copy") std::abort();
        // Finite numbers come back exactly; what the archive cannot hold reads back as nothing.
        if (std::isfinite(state.thisTimestamp()) && !sameNumber(again.thisTimestamp(), state.thisTimestamp())) std::abort();
        if (std::isfinite(state.thisLastUpdated()) && !sameNumber(again.thisLastUpdated(), state.thisLastUpdated()))
            std::abort();
    } catch (const tools::ToolsExceptions&) {
    }
    return 0;
}
