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
    virtual ~RecordingService() = default;

    // Id of the trip being recorded; "-1" while none runs.
    virtual std::string trip_id() const = 0;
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

    // The stored trip whose id is trip_id(), if any.
    std::optional<Trip> currentTrip() const;

    // The process's recording service, or null while none is installed.
    static std::shared_ptr<RecordingService> shared();
    static void install(std::shared_ptr<RecordingService> service);
};

}  // namespace telemetry
