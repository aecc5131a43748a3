// The Bluetooth stand-in end to end: a central on the main loop and a simulated device in range.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/bluetooth/CentralManager.h"
#include "platform/bluetooth/InMemoryTransport.h"
#include "platform/bluetooth/Peripheral.h"
#include "platform/bluetooth/SimulatedPeripheral.h"
#include "platform/foundation/RunLoop.h"
#include "platform/testing/TestEnvironment.h"

namespace {

using namespace platform;
using Bytes = std::vector<uint8_t>;
using Char = GattCharacteristic;

// Events compare against UUIDString(), so these spellings, upper case and short forms included,
// reappear in the expected text.
const BluetoothUUID kService("F000BB00-0451-4000-B000-000000000000");
const BluetoothUUID kWrite("F000BB02-0451-4000-B000-000000000000");
const BluetoothUUID kNotify("F000BB04-0451-4000-B000-000000000000");
const BluetoothUUID kInfo("180A");
const BluetoothUUID kMaker("2A29");

// The far side: records what reaches it and may answer each write.
class Device : public SimulatedPeripheral {
public:
    // The order in this table matters to the discovery test: the info service comes before
    // kService and kNotify before kWrite, yet the test expects the items it asked for first to
    // stay in front.
    explicit Device(std::string name)
        : SimulatedPeripheral(std::move(name), {{kInfo, {{kMaker, Char::read}}},
                                                {kService, {{kNotify, Char::notify}, {kWrite, Char::write}}}}) {}
    std::vector<std::string> heard;
    std::vector<Bytes> writes;
    // Empty by default, so a device takes writes silently unless a test installs an answer.
    std::function<void(const Bytes&)> onWrite;

protected:
    void didConnect() override { heard.push_back("connected"); }
    void didDisconnect() override { heard.push_back("disconnected"); }
    void didSubscribe(const BluetoothUUID& c, bool on) override { heard.push_back((on ? "subscribed " : "unsubscribed ") + c.UUIDString()); }
    void didReceiveWrite(const BluetoothUUID&, const Bytes& value) override {
        // The write is recorded before the answer runs, so onWrite already finds it in writes.
        writes.push_back(value);
        if (onWrite) onWrite(value);
    }
};

// Both delegates, writing one line per report.
class Recorder : public CentralManagerDelegate, public PeripheralDelegate {
public:
    std::vector<std::string> events;
    // Holds one entry per distinct object, in order of first sight; tests take at(0) as the device
    // they connect to.
    std::vector<std::shared_ptr<Peripheral>> discovered;
    std::vector<Bytes> values;
    std::function<void(const std::shared_ptr<Peripheral>&, const std::shared_ptr<Char>&)> onValue;

    void centralManagerDidUpdateState(CentralManager& c) override { events.push_back("state " + std::to_string(int(c.state()))); }
    // An event is logged for every report, but the pointer is stored once. Counting events
    // therefore counts reports, while the size of discovered counts peripheral objects.
    void centralManagerDidDiscover(CentralManager&, const std::shared_ptr<Peripheral>& p, const AdvertisementData& data, int) override {
        events.push_back("discovered " + data.localName.value_or("?"));
        if (std::find(discovered.begin(), discovered.end(), p) == discovered.end()) discovered.push_back(p);
    }
    void centralManagerDidConnect(CentralManager&, const std::shared_ptr<Peripheral>&) override { events.push_back("connected"); }
    void centralManagerDidFailToConnect(CentralManager&, const std::shared_ptr<Peripheral>&, const std::optional<BluetoothError>& e) override {
        events.push_back("failed " + (e ? e->localizedDescription() : std::string("-")));
    }
    void centralManagerDidDisconnectPeripheral(CentralManager&, const std::shared_ptr<Peripheral>&, const std::optional<BluetoothError>& e) override {
        // An absent error marks a disconnect the central asked for; a lost link carries one.
        events.push_back(std::string("disconnected ") + (e ? "with error" : "cleanly"));
    }
    void peripheralDidDiscoverServices(const std::shared_ptr<Peripheral>&, const std::optional<BluetoothError>& e) override {
        events.push_back(std::string("services") + (e ? " error" : ""));
    }
    void peripheralDidDiscoverCharacteristicsFor(const std::shared_ptr<Peripheral>&, const std::shared_ptr<GattService>& s,
                                                 const std::optional<BluetoothError>& e) override {
        events.push_back("characteristics of " + s->uuid().UUIDString() + (e ? " error" : ""));
    }
    void peripheralDidUpdateNotificationStateFor(const std::shared_ptr<Peripheral>&, const std::shared_ptr<Char>& c,
                                                 const std::optional<BluetoothError>& e) override {
        events.push_back("notifying " + std::string(c->isNotifying() ? "on" : "off") + (e ? " error" : ""));
    }
    void peripheralDidUpdateValueFor(const std::shared_ptr<Peripheral>& p, const std::shared_ptr<Char>& c,
                                     const std::optional<BluetoothError>&) override {
        events.push_back("value");
        // A missing value is stored as empty bytes, so values gains one entry for each "value"
        // event.
        values.push_back(c->value().value_or(Bytes{}));
        // Runs after the recording, so a test can write back to the peripheral from inside the
        // delegate call.
        if (onValue) onValue(p, c);
    }
    void peripheralDidWriteValueFor(const std::shared_ptr<Peripheral>&, const std::shared_ptr<Char>&,
                                    const std::optional<BluetoothError>& e) override {
        events.push_back("written" + (e ? " " + e->localizedDescription() : std::string()));
    }
};

class BluetoothLink : public ::testing::Test {
protected:
    // Building the central already queued its first state report. Running the loop delivers it,
    // and clearing the events lets each test start from an empty log.
    void SetUp() override {
        InMemoryTransport::add(device);
        loop.runPending();
        recorder->events.clear();
    }
    // Returns the events since the last call and empties the log, so consecutive checks don't
    // overlap. The clear() is needed because a moved-from vector has no guaranteed content.
    std::vector<std::string> take() {
        auto out = std::move(recorder->events);
        recorder->events.clear();
        return out;
    }
    // Scans, connects, discovers everything and subscribes to the notify characteristic.
    std::shared_ptr<Peripheral> ready() {
        // Answers arrive on later loop turns, so the loop runs after each request before the next
        // one uses its result: connect needs the discovered object, characteristic discovery needs
        // the services, and subscribing needs the characteristic.
        central.scanForPeripherals(std::nullopt, {});
        loop.runPending();
        central.stopScan();
        auto p = recorder->discovered.at(0);
        // Must precede the discovery calls, since their results are reported to the peripheral's
        // delegate and not to the central's.
        p->setDelegate(recorder);
        central.connect(p);
        loop.runPending();
        p->discoverServices(std::nullopt);
        loop.runPending();
        for (const auto& s : *p->services()) p->discoverCharacteristics(std::nullopt, s);
        loop.runPending();
        p->setNotifyValue(true, characteristic(p, kNotify));
        loop.runPending();
        // Drops the set-up events. device->heard is not cleared, which is why tests look at its
        // last entry.
        take();
        return p;
    }
    // Finds a characteristic among those discovered so far. Services must have been discovered,
    // because the optional is dereferenced unchecked; a service whose characteristics were not yet
    // discovered counts as empty. Returns null when nothing matches.
    static std::shared_ptr<Char> characteristic(const std::shared_ptr<Peripheral>& p, const BluetoothUUID& uuid) {
        for (const auto& s : *p->services())
            for (const auto& c : s->characteristics().value_or(std::vector<std::shared_ptr<Char>>{}))
                if (c->uuid() == uuid) return c;
        return nullptr;
    }

    // Declared first, so the environment is set up before the loop, device and central are
    // touched, and torn down after them.
    TestEnvironment env;
    RunLoop& loop = RunLoop::main();
    std::shared_ptr<Device> device = std::make_shared<Device>("KVR12345678");
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    // Takes a raw pointer to the recorder, so it must stay declared after it: members are
    // destroyed in reverse order, and the central then goes while its delegate still exists.
    CentralManager central{recorder.get(), nullptr, {}};
};

TEST_F(BluetoothLink, ScanReportsWhatMatchesOnALaterTurnOncePerScanUnlessDuplicatesAreAllowed) {
    auto other = std::make_shared<Device>("other");
    // Without kService in its advertisement this device fails the filter of the first scan, though
    // it has the same service table as the other.
    other->setAdvertisedServices({kInfo});
    InMemoryTransport::add(other);

    central.scanForPeripherals(std::vector<BluetoothUUID>{kService}, {});
    EXPECT_TRUE(take().empty()) << "nothing is reported inside the call";
    loop.advance(3.5);
    EXPECT_EQ(take(), std::vector<std::string>{"discovered KVR12345678"}) << "filtered by service, first advertisement only";

    // Scanning again without stopping first replaces the old filter, so both devices now show up.
    // The option set to true allows repeated reports.
    central.scanForPeripherals(std::nullopt, {true});
    loop.advance(2.0);
    EXPECT_EQ(take().size(), 6u) << "two devices, advertising now and after one and two seconds";
    central.stopScan();
    loop.advance(5);
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(recorder->discovered.size(), 2u) << "one object per device, reported again and again";

    CentralManager::setRadioState(ManagerState::poweredOff);
    loop.runPending();
    // Discards the power-off state report, so the emptiness checked below concerns discoveries
    // alone.
    take();
    central.scanForPeripherals(std::nullopt, {true});
    loop.advance(3);
    EXPECT_TRUE(take().empty()) << "no scan without power";
    EXPECT_FALSE(central.isScanning());
}

TEST_F(BluetoothLink, ConnectionAttemptsNeverTimeOutAndCompleteWhenTheDeviceAnswers) {
    // Goes step by step instead of using ready(), which would already have connected with the
    // default answer.
    central.scanForPeripherals(std::nullopt, {});
    loop.runPending();
    central.stopScan();
    auto p = recorder->discovered.at(0);
    take();

    device->setConnectionAnswer(SimulatedPeripheral::ConnectionAnswer::ignore);
    central.connect(p);
    EXPECT_EQ(p->state(), PeripheralState::connecting);
    // A simulated day, 86400 seconds, passes without an event: a pending attempt neither fails nor
    // reports progress.
    loop.advance(24 * 3600.0);
    EXPECT_EQ(p->state(), PeripheralState::connecting) << "still pending a day later";
    EXPECT_EQ(take(), std::vector<std::string>{});
    // Changing the answer completes the attempt already pending; connect is not called a second
    // time.
    device->setConnectionAnswer(SimulatedPeripheral::ConnectionAnswer::accept);
    loop.runPending();
    EXPECT_EQ(take(), std::vector<std::string>{"connected"});
    EXPECT_EQ(p->state(), PeripheralState::connected);
    EXPECT_EQ(device->heard, std::vector<std::string>{"connected"});

    // Asked for by the central, so the report carries no error, unlike a link lost from the far
    // side.
    central.cancelPeripheralConnection(p);
    loop.runPending();
    EXPECT_EQ(take(), std::vector<std::string>{"disconnected cleanly"});
    EXPECT_FALSE(device->isConnected());

    device->setConnectionAnswer(SimulatedPeripheral::ConnectionAnswer::refuse);
    central.connect(p);
    loop.runPending();
    EXPECT_EQ(take(), std::vector<std::string>{"failed The peripheral refused the connection."});
    EXPECT_EQ(p->state(), PeripheralState::disconnected);

    device->setConnectionAnswer(SimulatedPeripheral::ConnectionAnswer::accept);
    // The device is already disconnected here, so removing it produces no event; it just leaves
    // the next attempt without a partner.
    InMemoryTransport::remove(device);
    central.connect(p);
    loop.advance(60);
    EXPECT_EQ(p->state(), PeripheralState::connecting) << "out of range: pending";
    InMemoryTransport::add(device);
    loop.runPending();
    EXPECT_EQ(take(), std::vector<std::string>{"connected"}) << "completes when it comes back";
}

TEST_F(BluetoothLink, DiscoversAllOrFilteredAndKeepsTheObjectsItHandedOut) {
    central.scanForPeripherals(std::nullopt, {});
    loop.runPending();
    auto p = recorder->discovered.at(0);
    take();
    p->setDelegate(recorder);
    // Asking while disconnected still gets an answer: the delegate hears an error on the next run
    // of the loop.
    p->discoverServices(std::nullopt);
    loop.runPending();
    EXPECT_EQ(take(), std::vector<std::string>{"services error"}) << "not connected";

    central.connect(p);
    loop.runPending();
    p->discoverServices(std::vector<BluetoothUUID>{kService});
    loop.runPending();
    ASSERT_EQ(p->services()->size(), 1u);
    auto tagService = p->services()->at(0);
    // Widening the search adds to the list instead of rebuilding it. The service found first keeps
    // its place and identity, so pointers held by callers stay valid, and kInfo is appended
    // although the device lists it first.
    p->discoverServices(std::nullopt);
    loop.runPending();
    ASSERT_EQ(p->services()->size(), 2u);
    EXPECT_EQ(p->services()->at(0), tagService) << "the same object";
    EXPECT_EQ(p->services()->at(1)->uuid(), kInfo);

    p->discoverCharacteristics(std::vector<BluetoothUUID>{kWrite}, tagService);
    loop.runPending();
    ASSERT_EQ(tagService->characteristics()->size(), 1u);
    // The same rule one level down: kWrite was found first and stays at index 0, so kNotify lands
    // at index 1 despite coming first on the device.
    p->discoverCharacteristics(std::nullopt, tagService);
    loop.runPending();
    ASSERT_EQ(tagService->characteristics()->size(), 2u);
    EXPECT_EQ(tagService->characteristics()->at(1)->uuid(), kNotify);
    EXPECT_EQ(take(), (std::vector<std::string>{"connected", "services", "services", "characteristics of F000BB00-0451-4000-B000-000000000000",
                                                 "characteristics of F000BB00-0451-4000-B000-000000000000"}));
}

TEST_F(BluetoothLink, NotificationsAndWholeWritesTravelOnLaterTurns) {
    auto p = ready();
    EXPECT_EQ(device->heard.back(), "subscribed F000BB04-0451-4000-B000-000000000000");
    auto write = characteristic(p, kWrite);

    // A write from inside a value callback: the device reads it on a later turn, and its reply
    // comes after the write's response.
    device->onWrite = [&](const Bytes& value) { device->notify(kNotify, Bytes{0xA0, static_cast<uint8_t>(value.size() & 0xFF)}); };
    // The device's reply arrives as another value and calls onValue again. Without this flag each
    // reply would trigger a new write, and the exchange would never settle.
    bool writtenInsideCallback = false;
    recorder->onValue = [&](const std::shared_ptr<Peripheral>& peripheral, const std::shared_ptr<Char>&) {
        if (writtenInsideCallback) return;
        writtenInsideCallback = true;
        peripheral->writeValue(Bytes(512, 0x10), write, Peripheral::WriteType::withResponse);
        EXPECT_TRUE(device->writes.empty()) << "not read inside the callback";
    };
    EXPECT_TRUE(device->notify(kNotify, Bytes{0x01, 0x02}));
    // notify() returning true means the value was accepted for sending; the delegate hears of it
    // once the loop runs.
    EXPECT_TRUE(take().empty());
    loop.runPending();
    EXPECT_EQ(take(), (std::vector<std::string>{"value", "written", "value"}));
    ASSERT_EQ(device->writes.size(), 1u);
    EXPECT_EQ(device->writes[0].size(), 512u) << "one write carries the whole value";
    // The reply's second byte is the low byte of the length: 512 is 0x200, and 0x200 & 0xFF is
    // 0x00.
    EXPECT_EQ(recorder->values, (std::vector<Bytes>{{0x01, 0x02}, {0xA0, 0x00}}));

    // One byte above the largest accepted value. The second write is short enough but targets a
    // characteristic that offers notify alone. Both refusals come back through the write callback,
    // in call order.
    p->writeValue(Bytes(513, 0), write, Peripheral::WriteType::withResponse);
    p->writeValue(Bytes{1}, characteristic(p, kNotify), Peripheral::WriteType::withResponse);
    loop.runPending();
    EXPECT_EQ(take(), (std::vector<std::string>{"written The value is longer than 512 bytes.",
                                                 "written The characteristic does not allow this kind of write."}));
    EXPECT_EQ(device->writes.size(), 1u) << "refused writes never reach the device";
    // The subscription is still on at this point, so it is the length that makes notify() return
    // false.
    EXPECT_FALSE(device->notify(kNotify, Bytes(513, 0)));

    p->setNotifyValue(false, characteristic(p, kNotify));
    loop.runPending();
    EXPECT_FALSE(device->notify(kNotify, Bytes{1})) << "nobody listens";
    EXPECT_EQ(take(), std::vector<std::string>{"notifying off"});
}

TEST_F(BluetoothLink, ADroppedOrReplacedDelegateIsNeverCalled) {
    auto p = ready();
    auto session = std::make_shared<Recorder>();
    p->setDelegate(session);
    device->notify(kNotify, Bytes{1});
    // Gives up the test's own reference while the value is in flight. The empty log below shows
    // that delivery does not fall back to the recorder, which was the delegate before.
    session.reset();  // dropped before the value arrives
    loop.runPending();
    EXPECT_TRUE(take().empty());

    auto next = std::make_shared<Recorder>();
    p->setDelegate(recorder);
    device->notify(kNotify, Bytes{2});
    // The delegate is looked up when the value is delivered, not when it is sent, so the recorder
    // gets nothing.
    p->setDelegate(next);  // replaced before delivery: the new one hears it
    loop.runPending();
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(next->events, std::vector<std::string>{"value"});
}

TEST_F(BluetoothLink, LinkLossAndPowerOffEndTheConnection) {
    auto p = ready();
    device->notify(kNotify, Bytes{1});
    device->disconnect();  // overtakes the value in flight
    // The link counts as gone at once on the device's side, before the central has heard of the
    // loss.
    EXPECT_FALSE(device->notify(kNotify, Bytes{2}));
    loop.runPending();
    EXPECT_EQ(take(), std::vector<std::string>{"disconnected with error"}) << "the value sent before the loss is lost";
    EXPECT_EQ(p->state(), PeripheralState::disconnected);
    // The old services can still be read after a loss, but the subscription is off and has to be
    // made again after reconnecting.
    EXPECT_FALSE(characteristic(p, kNotify)->isNotifying());

    central.connect(p);
    loop.runPending();
    // From here characteristic() must not be called until services are discovered again, since it
    // would dereference an empty optional.
    EXPECT_FALSE(p->services().has_value()) << "a new connection discovers afresh";
    CentralManager::setRadioState(ManagerState::poweredOff);
    loop.runPending();
    // Powering off ends the link without a separate disconnect event: the central hears just the
    // state change, written as its number, and the peripheral's own state shows the rest.
    EXPECT_EQ(take(), (std::vector<std::string>{"connected", "state 4"}));
    EXPECT_EQ(p->state(), PeripheralState::disconnected);
    EXPECT_FALSE(device->isConnected());
    EXPECT_EQ(device->heard.back(), "disconnected");
}

TEST_F(BluetoothLink, ADeviceOutOfRangeLosesItsLink) {
    auto p = ready();
    InMemoryTransport::remove(device);
    // Unlike a removal while unconnected, this one has a link to break, and the central is given
    // five seconds to notice it.
    loop.advance(5);
    EXPECT_EQ(take(), std::vector<std::string>{"disconnected with error"});

    EXPECT_EQ(p->state(), PeripheralState::disconnected);
    EXPECT_FALSE(device->isConnected());
}

TEST_F(BluetoothLink, AManagerReleasedWithReportsInFlightCallsNobodyAndFreesTheDevice) {
    // Uses its own recorder and a manager on the heap, so the manager can be destroyed mid-test
    // while the fixture's central lives on.
    auto recorder2 = std::make_shared<Recorder>();
    auto second = std::make_unique<CentralManager>(recorder2.get(), nullptr, CentralManager::Options{});
    loop.runPending();
    second->scanForPeripherals(std::nullopt, {});
    loop.runPending();
    auto p = recorder2->discovered.at(0);
    second->connect(p);
    loop.runPending();
    ASSERT_TRUE(device->isConnected());
    // Leaves work under way on purpose: a repeating scan and, below, a service discovery whose
    // answer has not been delivered.
    second->scanForPeripherals(std::nullopt, {true});
    p->setDelegate(recorder2);
    p->discoverServices(std::nullopt);
    recorder2->events.clear();
    // The test still holds the peripheral and its delegate, so the silence that follows comes from
    // the manager's end and not from a receiver that has gone.
    second.reset();
    loop.advance(5);
    EXPECT_TRUE(recorder2->events.empty());
    EXPECT_FALSE(device->isConnected()) << "the link ends with its manager";
}

}  // namespace
