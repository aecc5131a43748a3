#pragma once

namespace telemetry {

// Receiver of the detection agent's verdicts.
class ActivityDetectionAgentDelegate {
public:
    virtual ~ActivityDetectionAgentDelegate() = default;
    virtual void onVehicleEnter() = 0;
    virtual void onVehicleExit() = 0;
};

}  // namespace telemetry
