#pragma once
#include <string>

namespace telemetry {

class Event;
class LocationEngine;

// Receiver of the engine's finished events, called synchronously on the engine's thread.
class LocationEventDelegate {
public:
    virtual ~LocationEventDelegate() = default;
    virtual void onLocationEvent(LocationEngine& engine, const std::string& trip_id, Event& event) = 0;
};

}  // namespace telemetry
