/*
 * Carries out a central's requests against a simulated remote and turns the outcome into delegate
 * reports. A request is only queued when called; its checks run on the manager's queue, so they
 * judge the connection as it is then. Each end records the link, here in state_ and on the remote
 * in central_, and work goes ahead only while the two agree. Discovery builds the service and
 * characteristic objects that later requests must hand back, since they are matched by pointer and
 * not just by UUID.
 */
#include "platform/bluetooth/Peripheral.h"

#include <algorithm>

#include "platform/bluetooth/CentralManagerLink.h"
#include "platform/bluetooth/SimulatedPeripheral.h"

namespace platform {

namespace {

BluetoothError notConnected() { return {BluetoothError::Code::notConnected, "The peripheral is not connected."}; }
BluetoothError notSupported(const char* what) {
    return {BluetoothError::Code::operationNotSupported, std::string("The characteristic does not allow ") + what + "."};
}

// An absent filter accepts every UUID, while a present but empty one accepts none.
bool wanted(const std::optional<std::vector<BluetoothUUID>>& filter, const BluetoothUUID& uuid) {
    return !filter || std::find(filter->begin(), filter->end(), uuid) != filter->end();
}

const char* stateName(PeripheralState state) {
    switch (state) {
        case PeripheralState::disconnected: return "disconnected";
        case PeripheralState::connecting: return "connecting";
        case PeripheralState::connected: return "connected";
        case PeripheralState::disconnecting: return "disconnecting";
    }
    // Reached only by a value outside the enumerators.
    return "disconnected";
}

}  // namespace

// The remote must not be null here. Its identifier and name are copied, so they stay readable
// after the weakly held remote is gone.
Peripheral::Peripheral(const Token&, std::weak_ptr<CentralManager::Link> link, const std::shared_ptr<SimulatedPeripheral>& remote)
    : link_(std::move(link)), remote_(remote), identifier_(remote->identifier()), name_(remote->name()) {}

// Both write types share the same limit, so the argument is ignored.
std::size_t Peripheral::maximumWriteValueLength(WriteType) const { return maximumWriteLength; }

std::string Peripheral::description() const {
    return "<Peripheral identifier = " + identifier_.UUIDString() + ", name = " + name_.value_or("(null)") +
           ", state = " + stateName(state_) + ">";
}

void Peripheral::post(std::function<void(Peripheral&, CentralManager::Link&)> block) {
    auto link = link_.lock();
    if (!link) return;  // its manager is gone: nobody would hear the answer
    // The strong self keeps this peripheral alive until the block has run, even if the caller
    // drops it meanwhile.
    CentralManager::Link::post(link, [self = shared_from_this(), block = std::move(block)](CentralManager::Link& l) {
        block(*self, l);
    });
}

void Peripheral::report(const std::function<void(PeripheralDelegate&, const std::shared_ptr<Peripheral>&)>& call) {
    // Looked up now, not when the request was made: a delegate dropped meanwhile is not called.
    if (auto delegate = delegate_.lock()) call(*delegate, shared_from_this());
}

// Both ends must agree. After the remote drops the link, state_ stays connected until the queued
// loseLink runs, but central_ is already empty, so requests in between get null and fail as not
// connected.
std::shared_ptr<SimulatedPeripheral> Peripheral::linkedRemote() const {
    if (state_ != PeripheralState::connected) return nullptr;
    auto remote = remote_.lock();
    if (!remote || remote->central_.lock().get() != this) return nullptr;
    return remote;
}

// Searches the discovered services in order and returns the first match; null also covers services
// or characteristics not yet discovered.
std::shared_ptr<GattCharacteristic> Peripheral::characteristicFor(const BluetoothUUID& uuid) const {
    if (!services_) return nullptr;
    for (const auto& service : *services_) {
        if (!service->characteristics_) continue;
        for (const auto& characteristic : *service->characteristics_)
            if (characteristic->uuid() == uuid) return characteristic;
    }
    return nullptr;
}

// Compares pointers, so a service object from another peripheral is refused even when its UUID
// matches. Null is never owned.
bool Peripheral::owns(const std::shared_ptr<GattService>& service) const {
    return service && services_ && std::find(services_->begin(), services_->end(), service) != services_->end();
}

void Peripheral::unlink() {
    auto remote = remote_.lock();
    const bool linked = remote && remote->central_.lock().get() == this;
    state_ = PeripheralState::disconnected;
    // The discovered objects stay in place, but their flags must drop along with the remote's
    // subscriptions.
    if (services_)
        for (const auto& service : *services_)
            if (service->characteristics_)
                for (const auto& characteristic : *service->characteristics_) characteristic->notifying_ = false;
    // When the remote ended the link itself, central_ is already empty and didDisconnect has run;
    // returning here keeps it from running twice.
    if (!linked) return;
    remote->central_.reset();
    remote->subscriptions_.clear();
    remote->didDisconnect();
}

void Peripheral::receiveNotification(const BluetoothUUID& characteristic, const std::vector<uint8_t>& value,
                                     std::weak_ptr<SimulatedPeripheral> from) {
    post([characteristic, value, from](Peripheral& self, CentralManager::Link&) {
        // Sent before a disconnection that overtook it: lost, as on the air.
        auto remote = from.lock();
        if (!remote || self.linkedRemote() != remote) return;
        auto target = self.characteristicFor(characteristic);
        // Notifications may have been switched off after the value was queued; such a value is
        // dropped and the stored one stays.
        if (!target || !target->notifying_) return;
        target->value_ = value;
        self.report([&](PeripheralDelegate& d, const std::shared_ptr<Peripheral>& p) {
            d.peripheralDidUpdateValueFor(p, target, std::nullopt);
        });
    });
}

void Peripheral::loseLink() {
    post([](Peripheral& self, CentralManager::Link& link) {
        // The link may have been ended by another path before this turn; then there is nothing
        // left to report.
        if (self.state_ != PeripheralState::connected && self.state_ != PeripheralState::disconnecting) return;
        // Unlinking comes first, so the delegate finds the peripheral disconnected and may act on
        // that.
        self.unlink();
        link.delegate->centralManagerDidDisconnectPeripheral(
            *link.manager, self.shared_from_this(),
            BluetoothError{BluetoothError::Code::connectionLost, "The connection with the peripheral was lost."});
    });
}

void Peripheral::discoverServices(const std::optional<std::vector<BluetoothUUID>>& serviceUUIDs) {
    post([serviceUUIDs](Peripheral& self, CentralManager::Link&) {
        auto remote = self.linkedRemote();
        if (!remote) {
            self.report([](PeripheralDelegate& d, const std::shared_ptr<Peripheral>& p) { d.peripheralDidDiscoverServices(p, notConnected()); });
            return;
        }
        // Objects already handed out stay the same; a filtered discovery adds to the list.
        std::vector<std::shared_ptr<GattService>> found = self.services_.value_or(std::vector<std::shared_ptr<GattService>>{});
        // Only UUIDs not yet in the list are added: discovering A and then B leaves A, B, with A
        // still the same object.
        for (const auto& declared : remote->services()) {
            if (!wanted(serviceUUIDs, declared.uuid)) continue;
            const bool known = std::any_of(found.begin(), found.end(), [&](const auto& s) { return s->uuid() == declared.uuid; });
            if (!known) found.push_back(std::make_shared<GattService>(declared.uuid, declared.primary, self.weak_from_this()));
        }
        // Set even when nothing matched, so an empty list means discovery ran and an absent one
        // means it has not.
        self.services_ = std::move(found);
        self.report([](PeripheralDelegate& d, const std::shared_ptr<Peripheral>& p) { d.peripheralDidDiscoverServices(p, std::nullopt); });
    });
}

void Peripheral::discoverCharacteristics(const std::optional<std::vector<BluetoothUUID>>& characteristicUUIDs,
                                         const std::shared_ptr<GattService>& service) {
    post([characteristicUUIDs, service](Peripheral& self, CentralManager::Link&) {
        auto remote = self.linkedRemote();
        // A null or foreign service gets the same notConnected answer as a missing link, and is
        // passed back to the delegate as it came.
        if (!remote || !self.owns(service)) {
            self.report([&](PeripheralDelegate& d, const std::shared_ptr<Peripheral>& p) {
                d.peripheralDidDiscoverCharacteristicsFor(p, service, notConnected());
            });
            return;
        }
        auto found = service->characteristics_.value_or(std::vector<std::shared_ptr<GattCharacteristic>>{});
        for (const auto& declared : remote->services()) {
            if (declared.uuid != service->uuid()) continue;
            for (const auto& c : declared.characteristics) {
                if (!wanted(characteristicUUIDs, c.uuid)) continue;
                const bool known = std::any_of(found.begin(), found.end(), [&](const auto& k) { return k->uuid() == c.uuid; });
                if (!known) found.push_back(std::make_shared<GattCharacteristic>(c.uuid, c.properties, service));
            }
            // Only the first declared service with this UUID is read.
            break;
        }
        service->characteristics_ = std::move(found);
        self.report([&](PeripheralDelegate& d, const std::shared_ptr<Peripheral>& p) {
            d.peripheralDidDiscoverCharacteristicsFor(p, service, std::nullopt);
        });
    });
}

void Peripheral::setNotifyValue(bool enabled, const std::shared_ptr<GattCharacteristic>& characteristic) {
    post([enabled, characteristic](Peripheral& self, CentralManager::Link&) {
        std::optional<BluetoothError> error;
        auto remote = self.linkedRemote();
        // The very object that discovery handed out is required; another one with an equal UUID is
        // refused. Testing for null before calling uuid() matters here.
        if (!remote || !characteristic || self.characteristicFor(characteristic->uuid()) != characteristic)
            error = notConnected();
        else if ((characteristic->properties() & (GattCharacteristic::notify | GattCharacteristic::indicate)) == 0)
            error = notSupported("notifications");
        // The flag and the remote's subscription are both set before didSubscribe, so a value the
        // remote sends from inside it passes the checks on both sides. That value is queued for a
        // later turn, so the delegate hears of the new notification state first.
        if (!error) {
            characteristic->notifying_ = enabled;
            if (enabled)
                remote->subscriptions_.insert(characteristic->uuid());
            else
                remote->subscriptions_.erase(characteristic->uuid());
            remote->didSubscribe(characteristic->uuid(), enabled);
        }
        self.report([&](PeripheralDelegate& d, const std::shared_ptr<Peripheral>& p) {
            d.peripheralDidUpdateNotificationStateFor(p, characteristic, error);
        });
    });
}

void Peripheral::writeValue(const std::vector<uint8_t>& data, const std::shared_ptr<GattCharacteristic>& characteristic,
                            WriteType type) {
    post([data, characteristic, type](Peripheral& self, CentralManager::Link&) {
        std::optional<BluetoothError> error;
        auto remote = self.linkedRemote();
        // Each write type needs its own bit. With properties 0x0A, a write with response finds
        // 0x0A & 0x08 = 0x08 and passes, while one without response finds 0x0A & 0x04 = 0 and is
        // refused.
        const unsigned needed = type == WriteType::withResponse ? GattCharacteristic::write : GattCharacteristic::writeWithoutResponse;
        if (!remote || !characteristic || self.characteristicFor(characteristic->uuid()) != characteristic)
            error = notConnected();
        else if ((characteristic->properties() & needed) == 0)
            error = notSupported("this kind of write");
        else if (data.size() > maximumWriteLength)
            error = BluetoothError{BluetoothError::Code::invalidLength,
                                   "The value is longer than " + std::to_string(maximumWriteLength) + " bytes."};
        // A refused write without response is dropped silently, as its type promises no answer.
        // The checks run in order of link, property and length, so only the first failure is
        // reported; 512 bytes pass and 513 do not.
        if (error) {
            if (type == WriteType::withResponse)
                self.report([&](PeripheralDelegate& d, const std::shared_ptr<Peripheral>& p) {
                    d.peripheralDidWriteValueFor(p, characteristic, error);
                });
            return;
        }
        // The response is queued before the remote reads the value, so whatever it sends in
        // reply reaches the central after the response.
        if (type == WriteType::withResponse)
            self.post([characteristic](Peripheral& again, CentralManager::Link&) {
                again.report([&](PeripheralDelegate& d, const std::shared_ptr<Peripheral>& p) {
                    d.peripheralDidWriteValueFor(p, characteristic, std::nullopt);
                });
            });
        remote->didReceiveWrite(characteristic->uuid(), data);
    });
}

}  // namespace platform
