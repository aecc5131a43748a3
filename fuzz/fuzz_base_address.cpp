// The back end's base address as the settings keep it: any text stored under "baseUrl" (with the
// application token beside it) loads as an environment or is refused with the session error, and
// every endpoint address made from it is judged by the HTTP client (valid, permitted) and shown in
// log lines without query or fragment.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/FuzzTarget.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/security/SecureStore.h"
#include "tools/session/Environment.h"
#include "tools/session/UserDefaultsEnvironmentStore.h"
#include "tools/transmission/HttpClient.h"
#include "tools/vocabulary/ToolsExceptions.h"

namespace {

void judge(const std::string& url) {
    const bool valid = tools::HttpClient::isValidUrl(url);
    std::string why;
    const bool permitted = tools::HttpClient::isPermitted(url, &why);
    if (permitted && !valid) std::abort();
    if (!permitted && why.empty()) std::abort();
    const std::string shown = tools::HttpClient::loggableUrl(url);
    if (valid && (shown.find('?') != std::string::npos || shown.find('#') != std::string::npos)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = [] {
        fuzz::scratchDataDirectory();
        return !platform::SecureStore::sharedInstance().setString("appToken", "FUZZ-TOKEN-1234");
    }();
    if (!ready) std::abort();
    const std::string base = fuzz::text(data, size);
    auto& defaults = platform::UserDefaults::standard();
    (void)defaults.setString("baseUrl", base);
    (void)defaults.setString("BASE_URL", base);

    tools::UserDefaultsEnvironmentStore store;
    try {
        const auto environment = store.load();
        for (const auto& url :
             {environment.thisBaseUrl(), environment.thisMobileApiUrl(), environment.thisHalvornApiUrl(),
              environment.thisPellicorCollectorUrl(), environment.thisJ6CollectorUrl(), environment.thisVehicleDetectionUrl(),
              environment.thisEventApiUrl(), environment.thisDebugApiUrl(), environment.thisTripStatusUrl()}) {
            judge(url);
        }
    } catch (const tools::ToolsExceptions&) {
    }
    // The trip-status request of the recorder: the stored base and its fixed path.
    if (auto stored = defaults.stringForKey("BASE_URL")) judge(*stored + "/getTripStatus");
    return 0;
}
