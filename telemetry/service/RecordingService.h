#pragma once
#include <memory>
#include <optional>
#include <string>

#include "telemetry/service/Location.h"

namespace telemetry {

class Trip;

// What the trip store needs of the trip recording service. The recording service implements
// it and installs itself; tests install a small fake. With none installed the store logs
// nothing, has no user, no position, and reads no auto-stop delay.
class RecordingService {
public:
    // States of the service's trip recording, in this order (raw values 0 to 3).
    enum class ControllerStatus { stopped = 0, starting = 1, started = 2, paused = 3 };

    // Names and user-info keys of the notifications the trip uploader posts.
    static constexpr const char* ACTION_TRIP_TRANSMITTED = "TRIP_TRANSMITTED";
    static constexpr const char* ACTION_TRIP_TRANSMISSION_FAILURE = "TRIP_TRANSMISSION_FAILURE";
    static constexpr const char* GET_TRIP_STATUS_RECEIVED = "GET_TRIP_STATUS_RECEIVED";
    static constexpr const char* ACTION_DEVICE_CONFIGURATION_ISSUE_DETECTED = "ACTION_DEVICE_CONFIGURATION_ISSUE_DETECTED";
    static constexpr const char* EXTRA_REASON = "reason";
    static constexpr const char* REASON_WIFI_STATE = "WIFI_REASON";
    static constexpr const char* REASON_CELLULAR_STATE = "CELLULAR_REASON";
    static constexpr const char* REASON_AIRPLANE_MODE_STATE = "AIRPLANE_MODE_REASON";
    static constexpr const char* REASON_BLUETOOTH_STATE = "BLUSTOOTH_REASON";
    static constexpr const char* REASON_GPS_STATE = "GPS_REASON";

    virtual ~RecordingService() = default;

    // Id of the trip being recorded; "-1" while none runs.
    virtual std::string trip_id() const = 0;
    // The same id, shared: a service that keeps it shared hands it over without a copy, for
    // readers at every fix.
    virtual std::shared_ptr<const std::string> currentTripId() const {
        return std::make_shared<const std::string>(trip_id());
    }
    // The recording user's id, absent when none is set.
    virtual std::optional<std::string> user_id() const = 0;
    // The last position fix the service received, absent until the first one.
    virtual std::optional<Location> location() const = 0;
    // Debug log sink: writes `message` only while the service is in debug mode.
    virtual void print(const std::string& message, const std::string& functionName,
                       const std::string& fileName = "", int lineNumber = 0) = 0;
    // Day log file sink.
    virtual void writeInFile(const std::string& text) = 0;
    // The profile's auto-stop delay in milliseconds, absent when not set.
    virtual std::optional<double> autoStopDelay() const = 0;
    // The version text written into raw rows ("2.4.1(37)").
    virtual std::string sdkVersion() const = 0;
    // The service's recording state; a service that records nothing is stopped.
    virtual ControllerStatus trip_status() const { return ControllerStatus::stopped; }
    // Shows `text` as a local notification while the service is in debug mode.
    virtual void postUINotification(const std::string& text) { (void)text; }

    // The stored trip whose id is trip_id(), if any.
    std::optional<Trip> currentTrip() const;

    // The process's recording service, or null while none is installed.
    static std::shared_ptr<RecordingService> shared();
    static void install(std::shared_ptr<RecordingService> service);
};

}  // namespace telemetry
