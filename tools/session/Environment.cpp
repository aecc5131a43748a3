/*
 * Builds the service URLs of a back-end configuration by joining a base URL with process-wide
 * paths. Both constructors check their arguments, settle the mobile and maker's API URLs in their
 * own way, then share one step for the rest. The results are stored as text, so later path changes
 * reach only environments constructed afterwards.
 */
#include "tools/session/Environment.h"

#include "platform/testing/TestEnvironment.h"
#include "tools/vocabulary/ToolsExceptions.h"

namespace tools {

std::string Environment::MOBILE_API = "/gamify/api";
std::string Environment::HALVORN_API = "/api";
std::string Environment::PELLICOR_COLLECTOR = "/1.0/pellicor";
std::string Environment::J6_COLLECTOR = "/2.0/j6";
std::string Environment::EVENT_API = "/1.0/event";
std::string Environment::DEBUG_API = "/1.0/debug";
std::string Environment::VEHICLE_DETECTION_API = "/1.0/vehicle_detection";
std::string Environment::TRIP_STATUS_URL = "/gamify/api/getTripStatus";

namespace {
const bool environmentResetRegistered = [] {
    // Puts the paths back to the same literals as above; the two lists must be kept equal.
    platform::SingletonResets::add("tools.Environment.paths", [] {
        Environment::MOBILE_API = "/gamify/api";
        Environment::HALVORN_API = "/api";
        Environment::PELLICOR_COLLECTOR = "/1.0/pellicor";
        Environment::J6_COLLECTOR = "/2.0/j6";
        Environment::EVENT_API = "/1.0/event";
        Environment::DEBUG_API = "/1.0/debug";
        Environment::VEHICLE_DETECTION_API = "/1.0/vehicle_detection";
        Environment::TRIP_STATUS_URL = "/gamify/api/getTripStatus";
    });
    return true;
}();

// Moves the value out or throws with the argument's name. Only absence is refused: an empty text
// or a false flag passes.
template <typename T>
T environmentRequired(std::optional<T> value, const char* name) {
    if (!value) throw ToolsExceptions(ToolsExceptions::Session, std::string(name) + " cannot be nil");
    return std::move(*value);
}
}  // namespace

Environment::Environment(std::optional<std::string> baseUrl, std::optional<std::string> appToken) {
    (void)environmentResetRegistered;
    baseUrl_ = environmentRequired(std::move(baseUrl), "baseUrl");
    appToken_ = environmentRequired(std::move(appToken), "appToken");
    // Plain joining adds no separator: base "B" with path "/api" gives "B/api", while "B/" would
    // give "B//api". getTripResults_ stays absent here and reads as false.
    mobileApiUrl_ = *baseUrl_ + MOBILE_API;
    halvornApiUrl_ = *baseUrl_ + HALVORN_API;
    deriveCollectorUrls();
}

Environment::Environment(std::optional<std::string> baseUrl, std::optional<std::string> appToken,
                         std::optional<std::string> mobileApiUrl, std::optional<bool> getTripResults) {
    baseUrl_ = environmentRequired(std::move(baseUrl), "baseUrl");
    appToken_ = environmentRequired(std::move(appToken), "appToken");
    mobileApiUrl_ = environmentRequired(std::move(mobileApiUrl), "mobileApiUrl");
    getTripResults_ = environmentRequired(getTripResults, "getTripResults");
    // Copies the URL given whole, so neither the base URL nor the path constants influence these
    // two fields.
    halvornApiUrl_ = mobileApiUrl_;
    deriveCollectorUrls();
}

// Needs baseUrl_ to be set, because dereferencing an empty optional is undefined. It leaves the
// mobile and maker's API URLs alone, as the constructors choose those differently.
void Environment::deriveCollectorUrls() {
    pellicorCollectorUrl_ = *baseUrl_ + PELLICOR_COLLECTOR;
    j6CollectorUrl_ = *baseUrl_ + J6_COLLECTOR;
    vehicleDetectionUrl_ = *baseUrl_ + VEHICLE_DETECTION_API;
    eventApiUrl_ = *baseUrl_ + EVENT_API;
    debugApiUrl_ = *baseUrl_ + DEBUG_API;
    tripStatusUrl_ = *baseUrl_ + TRIP_STATUS_URL;
}

}  // namespace tools
