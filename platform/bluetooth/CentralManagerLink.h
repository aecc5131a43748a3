#pragma once
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "platform/bluetooth/CentralManager.h"
#include "platform/bluetooth/Peripheral.h"
#include "platform/foundation/RunLoop.h"

namespace platform {

class DispatchQueue;

// What a central manager shares with its queued reports and its peripherals: the reports check
// that the manager is still alive before they call anyone.
struct CentralManager::Link {
    // Held while the delegate runs, so a manager destroyed from another thread waits for it;
    // recursive, so the delegate may destroy its own manager.
    std::recursive_mutex mutex;
    CentralManager* manager = nullptr;
    CentralManagerDelegate* delegate = nullptr;
    ManagerState state = ManagerState::unknown;
    DispatchQueue* queue = nullptr;

    bool scanning = false;
    std::optional<std::vector<BluetoothUUID>> scanFilter;
    bool allowDuplicates = false;
    std::set<BluetoothUUID> reported;  // this scan
    std::shared_ptr<Timer> advertising;
    std::vector<std::shared_ptr<Peripheral>> peripherals;  // every one this manager has met

    // Runs `block` on the manager's queue, later, if the manager still lives then.
    static void post(const std::shared_ptr<Link>& link, std::function<void(Link&)> block);
    // The manager's object for `remote`, made on first meeting.
    std::shared_ptr<Peripheral> peripheralFor(const std::shared_ptr<SimulatedPeripheral>& remote,
                                              const std::shared_ptr<Link>& self);
    // Ends every scan and link of the manager without reports.
    void quiesce();
};

}  // namespace platform
