#pragma once
#include <memory>
#include <vector>

namespace platform {

class SimulatedPeripheral;

// The air between central managers and simulated peripherals: which peripherals are in range
// and how often they advertise. Process-wide, like the radio; use it on the main thread.
class InMemoryTransport {
public:
    // In range: it advertises to scanning managers and pending connections to it go on.
    static void add(const std::shared_ptr<SimulatedPeripheral>& peripheral);
    // Out of range: its link, if any, is lost.
    static void remove(const std::shared_ptr<SimulatedPeripheral>& peripheral);
    static bool isInRange(const SimulatedPeripheral& peripheral);
    static std::vector<std::shared_ptr<SimulatedPeripheral>> peripheralsInRange();

    // Seconds between two advertisements seen by a scan (1 unless set).
    static double advertisingInterval();
    static void setAdvertisingInterval(double seconds);

    static void resetForTests();
};

}  // namespace platform
