/*
 * Keeps the process-wide list of peripherals in range and the advertising interval. Entering range
 * wakes pending connection attempts, and leaving it ends the peripheral's link. Nothing is locked,
 * so calls must stay on one thread.
 */
#include "platform/bluetooth/InMemoryTransport.h"

#include <algorithm>

#include "platform/bluetooth/CentralManager.h"
#include "platform/bluetooth/SimulatedPeripheral.h"
#include "platform/testing/TestEnvironment.h"

namespace platform {

namespace {
std::vector<std::shared_ptr<SimulatedPeripheral>> inRange;
double interval = 1.0;
const bool inMemoryTransportResetRegistered = [] {
    SingletonResets::add("platform.InMemoryTransport", [] { InMemoryTransport::resetForTests(); });
    return true;
}();
}  // namespace

void InMemoryTransport::add(const std::shared_ptr<SimulatedPeripheral>& peripheral) {
    (void)inMemoryTransportResetRegistered;
    if (!peripheral || isInRange(*peripheral)) return;
    inRange.push_back(peripheral);
    CentralManager::retryPendingConnections(*peripheral);
}

void InMemoryTransport::remove(const std::shared_ptr<SimulatedPeripheral>& peripheral) {
    if (!peripheral) return;
    // Taken off the list first, so code run by the disconnection already finds it out of range.
    std::erase(inRange, peripheral);
    peripheral->disconnect();
}

bool InMemoryTransport::isInRange(const SimulatedPeripheral& peripheral) {
    return std::any_of(inRange.begin(), inRange.end(), [&](const auto& p) { return p.get() == &peripheral; });
}

std::vector<std::shared_ptr<SimulatedPeripheral>> InMemoryTransport::peripheralsInRange() { return inRange; }

double InMemoryTransport::advertisingInterval() { return interval; }

// Zero, negative and NaN values fall back to 1 second.
void InMemoryTransport::setAdvertisingInterval(double seconds) { interval = seconds > 0 ? seconds : 1.0; }

void InMemoryTransport::resetForTests() {
    // Walking a list moved aside stays valid even if a disconnection changes inRange.
    auto leaving = std::move(inRange);
    inRange.clear();
    for (const auto& peripheral : leaving) peripheral->disconnect();
    interval = 1.0;
}

}  // namespace platform
