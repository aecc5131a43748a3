/*
 * Holds the process-wide recording service behind a mutex; shared() hands out a counted reference,
 * so a replaced service lives until its last user lets go.
 */
#include "telemetry/service/RecordingService.h"

#include <mutex>

#include "platform/testing/TestEnvironment.h"
#include "telemetry/model/Trip.h"

namespace telemetry {

namespace {
std::mutex installedMutex;
// Call only with installedMutex held, since the reference returned is unguarded.
std::shared_ptr<RecordingService>& installed() {
    static std::shared_ptr<RecordingService> service;
    return service;
}
}  // namespace

std::optional<Trip> RecordingService::currentTrip() const { return Trip::find(trip_id()); }

std::shared_ptr<RecordingService> RecordingService::shared() {
    std::lock_guard lock(installedMutex);
    return installed();
}

void RecordingService::install(std::shared_ptr<RecordingService> service) {
    // However often install() runs, the reset is registered once.
    static std::once_flag registered;
    std::call_once(registered, [] {
        platform::SingletonResets::add("telemetry.RecordingService", [] {
            std::lock_guard lock(installedMutex);
            installed().reset();
        });
    });
    std::lock_guard lock(installedMutex);
    installed() = std::move(service);
}

}  // namespace telemetry
