#pragma once
#include <optional>
#include <string>

namespace tools {

// One back-end configuration: base URL, application token and the service URLs derived from
// the base URL at construction. The token is a secret: never logged or shown.
class Environment {
public:
    // Paths appended to the base URL; environments built later use the current values.
    static std::string MOBILE_API;
    static std::string HALVORN_API;
    static std::string PELLICOR_COLLECTOR;
    static std::string J6_COLLECTOR;
    static std::string EVENT_API;
    static std::string DEBUG_API;
    static std::string VEHICLE_DETECTION_API;
    static std::string TRIP_STATUS_URL;

    // Throws ToolsExceptions Session: "baseUrl cannot be nil", "appToken cannot be nil".
    Environment(std::optional<std::string> baseUrl, std::optional<std::string> appToken);
    // The mobile API URL is given whole and serves as the maker's API URL too. Throws as above,
    // then "mobileApiUrl cannot be nil", "getTripResults cannot be nil".
    Environment(std::optional<std::string> baseUrl, std::optional<std::string> appToken,
                std::optional<std::string> mobileApiUrl, std::optional<bool> getTripResults);

    // Absent texts read as "", an absent getTripResults as false.
    std::string thisBaseUrl() const { return baseUrl_.value_or(""); }
    std::string thisMobileApiUrl() const { return mobileApiUrl_.value_or(""); }
    std::string thisHalvornApiUrl() const { return halvornApiUrl_.value_or(""); }
    std::string thisPellicorCollectorUrl() const { return pellicorCollectorUrl_.value_or(""); }
    std::string thisJ6CollectorUrl() const { return j6CollectorUrl_.value_or(""); }
    std::string thisVehicleDetectionUrl() const { return vehicleDetectionUrl_.value_or(""); }
    std::string thisEventApiUrl() const { return eventApiUrl_.value_or(""); }
    std::string thisDebugApiUrl() const { return debugApiUrl_.value_or(""); }
    std::string thisAppToken() const { return appToken_.value_or(""); }
    std::string thisTripStatusUrl() const { return tripStatusUrl_.value_or(""); }
    bool thisGetTripResults() const { return getTripResults_.value_or(false); }

    // Writing one field leaves the derived URLs as they were computed.
    void setThisBaseUrl(std::string value) { baseUrl_ = std::move(value); }
    void setThisMobileApiUrl(std::string value) { mobileApiUrl_ = std::move(value); }
    void setThisHalvornApiUrl(std::string value) { halvornApiUrl_ = std::move(value); }
    void setThisPellicorCollectorUrl(std::string value) { pellicorCollectorUrl_ = std::move(value); }
    void setThisJ6CollectorUrl(std::string value) { j6CollectorUrl_ = std::move(value); }
    void setThisVehicleDetectionUrl(std::string value) { vehicleDetectionUrl_ = std::move(value); }
    void setThisEventApiUrl(std::string value) { eventApiUrl_ = std::move(value); }
    void setThisDebugApiUrl(std::string value) { debugApiUrl_ = std::move(value); }
    void setThisAppToken(std::string value) { appToken_ = std::move(value); }
    void setThisTripStatusUrl(std::string value) { tripStatusUrl_ = std::move(value); }
    void setThisGetTripResults(bool value) { getTripResults_ = value; }

private:
    void deriveCollectorUrls();

    std::optional<std::string> baseUrl_;
    std::optional<std::string> mobileApiUrl_;
    std::optional<std::string> halvornApiUrl_;
    std::optional<std::string> pellicorCollectorUrl_;
    std::optional<std::string> j6CollectorUrl_;
    std::optional<std::string> vehicleDetectionUrl_;
    std::optional<std::string> eventApiUrl_;
    std::optional<std::string> debugApiUrl_;
    std::optional<std::string> appToken_;
    std::optional<std::string> tripStatusUrl_;
    std::optional<bool> getTripResults_;
};

}  // namespace tools
