/*
 * Plays the central side of Bluetooth against simulated peripherals: it scans, connects and
 * disconnects, and tells a delegate. Public calls change the shared Link under its mutex and queue
 * the rest through Link::post(), so delegate calls run later on the manager's queue, with that
 * mutex held. A delegate that calls the manager back therefore locks the mutex again on the same
 * thread, which it has to permit. The radio state and the list of live managers are process-wide
 * and have their own mutex.
 */
#include "platform/bluetooth/CentralManager.h"

#include <algorithm>
#include <vector>

#include "platform/bluetooth/CentralManagerLink.h"
#include "platform/bluetooth/InMemoryTransport.h"
#include "platform/bluetooth/Peripheral.h"
#include "platform/bluetooth/SimulatedPeripheral.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/testing/TestEnvironment.h"

namespace platform {

namespace {
std::mutex radioMutex;
ManagerState centralManagerRadio = ManagerState::poweredOn;  // guarded by radioMutex
// Non-owning: the constructor adds a manager and the destructor removes it.
std::vector<CentralManager*> live;            // guarded by radioMutex
const bool centralManagerResetRegistered = [] {
    SingletonResets::add("platform.CentralManager", [] { CentralManager::resetForTests(); });
    return true;
}();

bool advertises(const AdvertisementData& data, const std::optional<std::vector<BluetoothUUID>>& filter) {
    // No filter accepts every peripheral, but a filter that is present and empty accepts none.
    // Otherwise one shared service is enough.
    if (!filter) return true;
    return std::any_of(data.serviceUUIDs.begin(), data.serviceUUIDs.end(), [&](const BluetoothUUID& uuid) {
        return std::find(filter->begin(), filter->end(), uuid) != filter->end();
    });
}

// One advertising interval of a scan: the peripherals in range that the scan reports.
void advertiseTo(CentralManager::Link& link, const std::shared_ptr<CentralManager::Link>& self) {
    for (const auto& remote : InMemoryTransport::peripheralsInRange()) {
        // The delegate may stop the scan or drop the manager while it hears of one.
        if (!link.scanning || link.manager == nullptr || link.delegate == nullptr) return;
        const auto data = remote->advertisementData();
        if (!advertises(data, link.scanFilter)) continue;
        // insert() yields false for an identifier already reported in this scan. It comes after
        // the filter, so a peripheral that doesn't match yet can still be reported once it
        // advertises a wanted service.
        if (!link.allowDuplicates && !link.reported.insert(remote->identifier()).second) continue;
        link.delegate->centralManagerDidDiscover(*link.manager, link.peripheralFor(remote, self), data, remote->rssi());
    }
}

}  // namespace

// The queued block owns the link, so it can outlive the manager. It is dropped if the manager or
// delegate has gone by the time it runs, which lets blocks start using both without a check.
void CentralManager::Link::post(const std::shared_ptr<Link>& link, std::function<void(Link&)> block) {
    link->queue->async([link, block = std::move(block)] {
        std::lock_guard lock(link->mutex);
        if (link->manager == nullptr || link->delegate == nullptr) return;
        block(*link);
    });
}

std::shared_ptr<Peripheral> CentralManager::Link::peripheralFor(const std::shared_ptr<SimulatedPeripheral>& remote,
                                                                const std::shared_ptr<Link>& self) {
    // One Peripheral exists per identifier and manager, so a later discovery hands the delegate
    // the same object, with its connection state.
    for (const auto& known : peripherals)
        if (known->identifier() == remote->identifier()) return known;
    auto made = std::make_shared<Peripheral>(Peripheral::Token(), self, remote);
    peripherals.push_back(made);
    return made;
}

// Ends the scan and all links. The caller must hold the link's mutex.
void CentralManager::Link::quiesce() {
    scanning = false;
    if (advertising) advertising->invalidate();
    advertising.reset();
    for (const auto& peripheral : peripherals)
        if (peripheral->state() != PeripheralState::disconnected) peripheral->unlink();
}

CentralManager::CentralManager(CentralManagerDelegate* delegate, DispatchQueue* queue, Options options)
    : link_(std::make_shared<Link>()), queue_(queue != nullptr ? queue : &DispatchQueue::main()), options_(options) {
    (void)centralManagerResetRegistered;
    link_->manager = this;
    link_->delegate = delegate;
    link_->queue = queue_;
    // Held across both steps, so a radio change can't fall between reading the state and queueing
    // this first report, which would leave the older state reported last.
    std::lock_guard lock(radioMutex);
    live.push_back(this);
    report(centralManagerRadio);
}

CentralManager::~CentralManager() {
    {
        // Leaving the list first keeps radio changes and connection retries from reaching a
        // manager that is being destroyed. The lock is released before the link's mutex is taken.
        std::lock_guard lock(radioMutex);
        std::erase(live, this);
    }
    std::lock_guard lock(link_->mutex);
    link_->quiesce();  // links of a released manager end with it
    link_->manager = nullptr;
    link_->delegate = nullptr;
}

ManagerState CentralManager::state() const {
    std::lock_guard lock(link_->mutex);
    return link_->state;
}

// The new state is visible through state() only once the queued block has run. Links are ended
// before the delegate hears of it, so the delegate finds the scan already stopped.
void CentralManager::report(ManagerState state) {
    Link::post(link_, [state](Link& link) {
        link.state = state;
        if (state != ManagerState::poweredOn) link.quiesce();
        link.delegate->centralManagerDidUpdateState(*link.manager);
    });
}

void CentralManager::scanForPeripherals(const std::optional<std::vector<BluetoothUUID>>& serviceUUIDs, ScanOptions options) {
    std::lock_guard lock(link_->mutex);
    // Ignored until a powered-on report has been processed, so a scan is best started from
    // centralManagerDidUpdateState().
    if (link_->state != ManagerState::poweredOn) return;
    if (link_->advertising) link_->advertising->invalidate();
    link_->scanning = true;
    link_->scanFilter = serviceUUIDs;
    link_->allowDuplicates = options.allowDuplicates;
    // A new scan forgets earlier reports, so peripherals already seen are reported again.
    link_->reported.clear();
    auto round = [](Link& link) {
        // Keeps the link alive across the delegate calls of this round.
        auto self = link.manager->link_;
        advertiseTo(link, self);
    };
    // The first round is queued at once instead of after a full advertising interval.
    Link::post(link_, round);
    // The link owns the timer, so the timer's block holds the link weakly; a strong pointer would
    // keep both alive.
    std::weak_ptr<Link> weak = link_;
    link_->advertising = RunLoop::main().scheduleTimer(InMemoryTransport::advertisingInterval(), true, [weak, round](Timer& timer) {
        auto link = weak.lock();
        if (!link) {
            timer.invalidate();
            return;
        }
        Link::post(link, round);
    });
}

void CentralManager::stopScan() {
    std::lock_guard lock(link_->mutex);
    // Rounds already queued check this flag and report nothing.
    link_->scanning = false;
    if (link_->advertising) link_->advertising->invalidate();
    link_->advertising.reset();
}

bool CentralManager::isScanning() const {
    std::lock_guard lock(link_->mutex);
    return link_->scanning;
}

void CentralManager::connect(const std::shared_ptr<Peripheral>& peripheral) {
    std::lock_guard lock(link_->mutex);
    // Only peripherals that belong to this manager's own link are accepted.
    if (!peripheral || link_->state != ManagerState::poweredOn || peripheral->link_.lock() != link_) return;
    if (peripheral->state_ != PeripheralState::disconnected) return;
    // Set at once, so a second connect() before the queued attempt runs is ignored.
    peripheral->state_ = PeripheralState::connecting;
    auto remote = peripheral->remote_.lock();
    if (!remote) return;  // a device that no longer exists: pending for good
    Link::post(link_, [peripheral, remote](Link& link) { complete(link, peripheral, remote); });
}

void CentralManager::complete(Link& link, const std::shared_ptr<Peripheral>& peripheral, const std::shared_ptr<SimulatedPeripheral>& remote) {
    // Checked again because the attempt may have been cancelled, or finished by another queued
    // one, since it was posted. Out of range, the peripheral stays connecting until
    // retryPendingConnections() queues a new attempt.
    if (peripheral->state_ != PeripheralState::connecting || !InMemoryTransport::isInRange(*remote)) return;
    if (remote->answer_ == SimulatedPeripheral::ConnectionAnswer::refuse) {
        peripheral->state_ = PeripheralState::disconnected;
        link.delegate->centralManagerDidFailToConnect(
            *link.manager, peripheral,
            BluetoothError{BluetoothError::Code::connectionFailed, "The peripheral refused the connection."});
        return;
    }
    // Silent, or busy with another central: the attempt waits.
    if (remote->answer_ == SimulatedPeripheral::ConnectionAnswer::ignore || remote->central_.lock()) return;
    peripheral->state_ = PeripheralState::connected;
    // Services and subscriptions from an earlier connection are cleared before either side hears
    // of the new one.
    peripheral->services_.reset();
    remote->central_ = peripheral;
    remote->subscriptions_.clear();
    remote->didConnect();
    link.delegate->centralManagerDidConnect(*link.manager, peripheral);
}

void CentralManager::cancelPeripheralConnection(const std::shared_ptr<Peripheral>& peripheral) {
    std::lock_guard lock(link_->mutex);
    if (!peripheral || peripheral->link_.lock() != link_) return;
    if (peripheral->state_ != PeripheralState::connecting && peripheral->state_ != PeripheralState::connected) return;
    // This intermediate state makes a queued connection attempt give up, so cancelling a pending
    // connect ends in a disconnect callback without an error.
    peripheral->state_ = PeripheralState::disconnecting;
    Link::post(link_, [peripheral](Link& link) {
        // The link may have been ended in the meantime, for example by the radio going off; then
        // this callback is skipped.
        if (peripheral->state_ != PeripheralState::disconnecting) return;
        peripheral->unlink();
        link.delegate->centralManagerDidDisconnectPeripheral(*link.manager, peripheral, std::nullopt);
    });
}

void CentralManager::retryPendingConnections(const SimulatedPeripheral& remote) {
    // The links are copied out so that radioMutex is free before a link's mutex is taken, and the
    // shared pointers keep them valid if a manager goes away.
    std::vector<std::shared_ptr<Link>> links;
    {
        std::lock_guard lock(radioMutex);
        for (auto* manager : live) links.push_back(manager->link_);
    }
    for (const auto& link : links) {
        std::lock_guard lock(link->mutex);
        for (const auto& peripheral : link->peripherals) {
            if (peripheral->identifier() != remote.identifier() || peripheral->state_ != PeripheralState::connecting) continue;
            auto shared = peripheral->remote_.lock();
            if (!shared) continue;
            Link::post(link, [peripheral, shared](Link& l) { complete(l, peripheral, shared); });
        }
    }
}

void CentralManager::setRadioState(ManagerState state) {
    // Under the lock, so no manager goes away while its report is queued.
    std::lock_guard lock(radioMutex);
    // Setting the same state again sends no report.
    if (centralManagerRadio == state) return;
    centralManagerRadio = state;
    for (auto* manager : live) manager->report(state);
}

ManagerState CentralManager::radioState() {
    std::lock_guard lock(radioMutex);
    return centralManagerRadio;
}

void CentralManager::resetForTests() {
    std::lock_guard lock(radioMutex);
    // Managers still alive aren't told of this change; they keep their last reported state.
    centralManagerRadio = ManagerState::poweredOn;
}

}  // namespace platform
