// The scripted tag against a test central on the in-memory Bluetooth link. What the tag must
// send and receive is written out here byte by byte; the central builds its frames with the
// project's layers and the tag reads them with its own reader, so a mistake shared by the two
// directions shows.
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/bluetooth/CentralManager.h"
#include "platform/bluetooth/InMemoryTransport.h"
#include "platform/bluetooth/Peripheral.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/RunLoop.h"
#include "platform/testing/TestEnvironment.h"
#include "sim/tag/ScriptedTag.h"
#include "sim/tag/TagFrameReader.h"
#include "tethering/ble/AES.h"
#include "tethering/datapacket/device/J6AccessRequest.h"
#include "tethering/datapacket/device/J6ChallengeResponse.h"
#include "tethering/datapacket/device/Parameters.h"
#include "tethering/datapacket/logs/AreaLogInfo.h"
#include "tethering/datapacket/logs/FotaBlockData.h"
#include "tethering/datapacket/logs/FotaManagement.h"
#include "tethering/datapacket/logs/LogAck.h"
#include "tethering/datapacket/logs/LogStart.h"
#include "tethering/datapacket/logs/SwVersion.h"
#include "tethering/link/J6Application.h"
#include "tethering/link/J6Transport.h"
#include "tethering/packet/Packets.h"

namespace {

using namespace platform;
using Bytes = std::vector<uint8_t>;
using tethering::DataPacket;

// Joins the parts in the order given, so an expected message can be put together from a literal
// head and a named record or block.
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A message of the tag as it must travel: XOR checksum, 0x10 doubled, header, end and CRC-32,
// written out here rather than taken from the project's framing.
Bytes framed(const Bytes& message) {
    // For the message 55 23 0E 96 00 0A 0B 0C 0D the XOR is EE, which joins the body before
    // escaping. With 4 header bytes, 10 body bytes, 2 end bytes and 4 CRC bytes the frame is 20
    // long.
    Bytes body = message;
    uint8_t x = 0;
    for (uint8_t b : message) x ^= b;
    body.push_back(x);
    Bytes frame = {0x10, 0x55, 0x01, 0x00};
    // The checksum sits in the body by now, so it is doubled too when it happens to be 0x10. The
    // header and the end mark are added outside this loop because their 0x10 must stay single.
    for (uint8_t b : body) {
        frame.push_back(b);
        if (b == 0x10) frame.push_back(0x10);
    }
    frame.push_back(0x10);
    frame.push_back(0x03);
    // The CRC runs over the frame as sent, from the header through 10 03 and with doubled bytes
    // counted twice. It is appended low byte first and is not escaped, so a reader has to take
    // four bytes after the end mark without looking for 0x10 in them.
    const uint32_t crc = sim::TagFrameReader::crc32(frame.data(), frame.size());
    for (int s = 0; s < 32; s += 8) frame.push_back(static_cast<uint8_t>(crc >> s));
    return frame;
}

// What the phone writes, built by the project's message and framing layers.
Bytes phoneFrame(std::shared_ptr<DataPacket> packet) {
    // The two layers live on the stack and point at each other, so they serve this one call; the
    // bytes are returned by value.
    auto packets = std::make_shared<tethering::Packets>();
    packets->addDataPacket(std::move(packet));
    tethering::J6Application message;
    tethering::J6Transport framing(false);
    message.setLowerProtocolLayer(&framing);
    framing.setUpperProtocolLayer(&message);
    message.setTransmittContent(packets);
    // If the layers produce nothing, the result is an empty frame. As a step's reply or as `first`
    // that means nothing is written, so the session stalls and shows up as steps left over.
    return message.transmitt().value_or(Bytes{});
}

// With id 3 and the value 03, the tag is expected to receive 21 00 03 00 00 00 01 00 03: the id
// low byte first, two zero bytes, the length low byte first, then the value.
std::shared_ptr<DataPacket> parameter(uint16_t id, const Bytes& values) {
    auto p = std::make_shared<tethering::Parameters>(DataPacket::DP_TYPE_SET);
    p->setParameter(id, 0, values, false);
    return p;
}

// Handle 0 with size 16 must reach the tag as 35 00 00 10 00. The handle and size have to match
// the log chunk being answered.
std::shared_ptr<DataPacket> logAck(uint8_t handle, int size) {
    auto ack = std::make_shared<tethering::LogAck>(DataPacket::DP_TYPE_SET);
    ack->setHandle(handle);
    ack->setSize(size);
    return ack;
}

// A central that finds the tag, subscribes, and then plays a list of steps: each whole frame the
// tag sends must be the next expected one, and is answered with the step's reply.
class TestCentral : public CentralManagerDelegate, public PeripheralDelegate, public std::enable_shared_from_this<TestCentral> {
public:
    // `expect` is the complete frame with escapes, checksum and CRC, normally built with framed(),
    // because it is compared byte for byte with what cut() returns.
    struct Step {
        Bytes expect;
        Bytes reply;  // nothing written when empty
    };
    Bytes first;  // written once subscribed
    // A step is used up by any whole frame, even one that differs, so steps left at the end mean
    // that frames did not come.
    std::deque<Step> steps;
    // Differences are collected here instead of being asserted inside the callbacks; a test has to
    // check that this is empty.
    std::vector<std::string> mismatches;
    std::vector<std::size_t> notificationSizes;
    // Kept apart from the frame buffer, so bytes that never form a whole frame can still be
    // checked.
    Bytes raw;  // every notified byte, in order
    std::optional<std::string> name;
    // Lets a test that leaves `first` empty confirm that the subscription is in place before it
    // makes the tag send.
    bool ready = false;
    std::shared_ptr<Peripheral> peripheral;
    std::shared_ptr<GattCharacteristic> write;

    void centralManagerDidUpdateState(CentralManager& central) override {
        if (central.state() == ManagerState::poweredOn)
            central.scanForPeripherals(std::vector<BluetoothUUID>{sim::ScriptedTag::SERVICE_UUID}, {});
    }
    void centralManagerDidDiscover(CentralManager& central, const std::shared_ptr<Peripheral>& p, const AdvertisementData& data, int) override {
        // The scan ends at the first find, so a further advertisement does not replace the
        // peripheral being connected.
        central.stopScan();
        name = data.localName;
        peripheral = p;
        // weak_from_this() gives an empty pointer unless a shared_ptr owns this object, so the
        // central has to be created with make_shared. The delegate is set before connecting so
        // that the discovery results have a receiver.
        p->setDelegate(weak_from_this());
        central.connect(p);
    }
    void centralManagerDidConnect(CentralManager&, const std::shared_ptr<Peripheral>& p) override { p->discoverServices(std::nullopt); }
    void peripheralDidDiscoverServices(const std::shared_ptr<Peripheral>& p, const std::optional<BluetoothError>&) override {
        for (const auto& s : *p->services()) p->discoverCharacteristics(std::nullopt, s);
    }
    void peripheralDidDiscoverCharacteristicsFor(const std::shared_ptr<Peripheral>& p, const std::shared_ptr<GattService>& s,
                                                 const std::optional<BluetoothError>&) override {
        for (const auto& c : *s->characteristics()) {
            // The write characteristic must be stored by the time the subscription is confirmed,
            // because that callback may send `first` through it.
            if (c->uuid() == sim::ScriptedTag::WRITE_UUID) write = c;
            if (c->uuid() == sim::ScriptedTag::NOTIFY_UUID) p->setNotifyValue(true, c);
        }
    }
    void peripheralDidUpdateNotificationStateFor(const std::shared_ptr<Peripheral>&, const std::shared_ptr<GattCharacteristic>&,
                                                 const std::optional<BluetoothError>&) override {
        ready = true;
        // Writing waits for the subscription, since the tag's answer comes as a notification.
        if (!first.empty()) send(first);
    }
    void peripheralDidUpdateValueFor(const std::shared_ptr<Peripheral>&, const std::shared_ptr<GattCharacteristic>& c,
                                     const std::optional<BluetoothError>&) override {
        const Bytes& value = *c->value();
        notificationSizes.push_back(value.size());
        raw.insert(raw.end(), value.begin(), value.end());
        // Notifications need not line up with frames: one may carry part of a frame, or the end of
        // one and the start of the next. Bytes gather here, and the loop takes out whole frames
        // until none is left.
        buffer_.insert(buffer_.end(), value.begin(), value.end());
        while (auto frame = cut()) {
            if (steps.empty()) {
                mismatches.push_back("unexpected frame");
                // Goes on cutting, so that further frames in the same notification are recorded as
                // well.
                continue;
            }
            // The step is copied and removed before its reply goes out, so a frame that arrives as
            // a result of send() meets the next step.
            Step step = steps.front();
            steps.pop_front();
            ++seen_;
            // The number counts from 1 over the frames that met a step, so "frame 3 differs"
            // points at the third entry of the list.
            if (*frame != step.expect) mismatches.push_back("frame " + std::to_string(seen_) + " differs");
            if (!step.reply.empty()) send(step.reply);
        }
    }
    // Both `peripheral` and `write` must already be set, so a test may call this only after
    // discovery has run.
    void send(const Bytes& frame) { peripheral->writeValue(frame, write, Peripheral::WriteType::withResponse); }

private:
    // A whole frame at the front of the buffer: 10 55 ... 10 03 and four trailer bytes.
    std::optional<Bytes> cut() {
        // Starts behind the opening 10 55, whose single 0x10 would otherwise end the search. The
        // condition i + 1 < size also makes a 0x10 at the very end of the buffer wait for its
        // partner.
        for (std::size_t i = 2; i + 1 < buffer_.size(); ++i) {
            if (buffer_[i] != 0x10) continue;
            // Both bytes of a doubled 0x10 are skipped together. In 10 10 03 the second 0x10 would
            // otherwise pair with 03 and look like the end of the frame.
            if (buffer_[i + 1] == 0x10) {
                ++i;
                continue;
            }
            // i + 6 covers the end mark and the four CRC bytes; until they have all arrived the
            // buffer stays as it is. A single 0x10 before anything but 03 also stops here, and the
            // bytes stay in the buffer. The CRC is not checked, as the comparison with the
            // expected frame covers it.
            if (buffer_[i + 1] != 0x03 || i + 6 > buffer_.size()) return std::nullopt;
            Bytes frame(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(i + 6));
            buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(i + 6));
            return frame;
        }
        return std::nullopt;
    }
    Bytes buffer_;
    int seen_ = 0;
};

// Shared by the tag's script and by mac(); a test that wants a refusal changes the script's copy.
const Bytes kKey = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};
// The last byte of each record is the XOR of the ones before it, for example 55 ^ 21 ^ 02 = 76 in
// the second. The records are 12, 4 and 12 bytes long, and the session test's chunk sizes depend
// on that. This one contains a 0x10, so it also exercises the doubling inside a log chunk.
const Bytes kRecord1 = {0x55, 0x61, 0x12, 0x10, 0x27, 0x00, 0x00, 0x26, 0x00, 0x01, 0x02, 0x34};
const Bytes kRecord2 = {0x55, 0x21, 0x02, 0x76};
const Bytes kRecord3 = {0x55, 0x61, 0x12, 0x20, 0x4E, 0x00, 0x00, 0x26, 0x00, 0x03, 0x04, 0x69};

class ScriptedTagTest : public ::testing::Test {
protected:
    // The script is moved into the tag, so it has to be complete before the call. The tag joins
    // the link before the manager exists, so it is there when the central begins to scan. Tests
    // set `first` and `steps` afterwards, before they run the loop.
    void start(sim::TagScript script) {
        tag = std::make_shared<sim::ScriptedTag>(std::move(script));
        InMemoryTransport::add(tag);
        manager = std::make_unique<CentralManager>(central.get(), nullptr, CentralManager::Options{});
    }
    // The answer to the challenge: a CMAC over 0A 0B 0C 0D, the four bytes at the end of the tag's
    // first frame. It uses kKey whatever key the script holds.
    Bytes mac() const {
        tethering::AES cipher(kKey);
        return cipher.calcCMAC({0x0A, 0x0B, 0x0C, 0x0D});
    }

    TestEnvironment env;
    Console::Capture console;
    RunLoop& loop = RunLoop::main();
    std::shared_ptr<TestCentral> central = std::make_shared<TestCentral>();
    std::shared_ptr<sim::ScriptedTag> tag;
    // The manager gets the central as a raw pointer. Being declared last, it is destroyed first
    // when the fixture goes away, while the central still exists.
    std::unique_ptr<CentralManager> manager;
};

TEST_F(ScriptedTagTest, CompletesAScriptedSessionWithATestCentral) {
    const auto logFile = env.dataDirectory() / "tag-log.txt";
    // The file mixes a comment, an empty line and differently grouped digits, and must still read
    // as the three records. The temporary stream closes at the end of the statement, so the text
    // is on disk before it is read back.
    std::ofstream(logFile) << "# two chunks of records\n55 61 12 10 27 00 00 26 00 01 02 34\n\n5521 0276\n"
                              "55 61 12 20 4E 00 00 26 00 03 04 69\n";
    sim::TagScript script;
    script.key = kKey;
    script.logRecords = sim::TagScript::readLogRecords(logFile);
    // Exactly fits the first two records, 12 + 4 = 16. The third then travels alone as 12 bytes,
    // and an empty chunk ends the log.
    script.chunkBytes = 16;
    start(script);

    auto challengeResponse = std::make_shared<tethering::J6ChallengeResponse>(DataPacket::DP_TYPE_SET, mac());
    const Bytes block(128, 0x10);  // every byte doubled on the way
    auto blockData = std::make_shared<tethering::FotaBlockData>(DataPacket::DP_TYPE_SET);
    blockData->setBlockRequested(1);
    blockData->setOffset(1);
    blockData->setMode(tethering::FotaBlockData::FOTA_SOFTWARE_UPDATE_MODE_BLOCK_HOLE);
    blockData->setData(block);

    central->first = phoneFrame(std::make_shared<tethering::J6AccessRequest>(DataPacket::DP_TYPE_GET));
    // Each reply prompts the tag's next frame, so the order of the list is the session itself. The
    // third byte of each message is twice the number of bytes after it, checksum included: 0E is
    // 14 for the 6 bytes from 96 on plus the checksum. It has to change whenever a message gets
    // longer or shorter.
    central->steps = {
        {framed({0x55, 0x23, 0x0E, 0x96, 0x00, 0x0A, 0x0B, 0x0C, 0x0D}), phoneFrame(challengeResponse)},
        {framed({0x55, 0x23, 0x08, 0x9A, 0x00, 0x00}), phoneFrame(std::make_shared<tethering::SwVersion>(DataPacket::DP_TYPE_GET))},
        {framed({0x55, 0x23, 0x18, 0x0A, 0x00, 0x01, 0x02, 0x03, 0x2E, 0x04, 0x00, 0x00, 0x00, 0x00}), phoneFrame(parameter(3, {0x03}))},
        {framed({0x55, 0x23, 0x14, 0x22, 0x00, 0x03, 0x00, 0x00, 0x00, 0x01, 0x00, 0x03}), phoneFrame(parameter(4, {0xFF, 0x0F}))},
        {framed({0x55, 0x23, 0x16, 0x22, 0x00, 0x04, 0x00, 0x00, 0x00, 0x02, 0x00, 0xFF, 0x0F}), phoneFrame(parameter(5, {0xFF, 0x0F}))},
        {framed({0x55, 0x23, 0x16, 0x22, 0x00, 0x05, 0x00, 0x00, 0x00, 0x02, 0x00, 0xFF, 0x0F}), phoneFrame(parameter(7, {0xFF, 0x0F}))},
        {framed({0x55, 0x23, 0x16, 0x22, 0x00, 0x07, 0x00, 0x00, 0x00, 0x02, 0x00, 0xFF, 0x0F}), phoneFrame(parameter(16, {0x01}))},
        {framed({0x55, 0x23, 0x14, 0x22, 0x00, 0x10, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01}), phoneFrame(parameter(17, {0x0F, 0x00}))},
        {framed({0x55, 0x23, 0x16, 0x22, 0x00, 0x11, 0x00, 0x00, 0x00, 0x02, 0x00, 0x0F, 0x00}),
         phoneFrame(parameter(21, {0x00, 0x05, 0x05, 0x00}))},
        {framed({0x55, 0x23, 0x1A, 0x22, 0x00, 0x15, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x05, 0x05, 0x00}),
         phoneFrame(parameter(23, {0xC8, 0x00}))},
        {framed({0x55, 0x23, 0x16, 0x22, 0x00, 0x17, 0x00, 0x00, 0x00, 0x02, 0x00, 0xC8, 0x00}),
         phoneFrame(parameter(26, {0xB0, 0x04, 0x50, 0xFB, 0x05, 0x00, 0xFF, 0x0F, 0xFF, 0x0F, 0xFF, 0x0F, 0xFF, 0x0F}))},
        {framed({0x55, 0x23, 0x2E, 0x22, 0x00, 0x1A, 0x00, 0x00, 0x00, 0x0E, 0x00, 0xB0, 0x04, 0x50, 0xFB, 0x05, 0x00, 0xFF, 0x0F,
                 0xFF, 0x0F, 0xFF, 0x0F, 0xFF, 0x0F}),
         phoneFrame(parameter(27, {0x01}))},
        {framed({0x55, 0x23, 0x14, 0x22, 0x00, 0x1B, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01}),
         phoneFrame(std::make_shared<tethering::AreaLogInfo>(DataPacket::DP_TYPE_GET))},
        {framed({0x55, 0x23, 0x1E, 0x82, 0x00, 0x00, 0x00, 0x10, 0x00, 0x1C, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}),
         phoneFrame(std::make_shared<tethering::LogStart>(DataPacket::DP_TYPE_SET))},
        {framed(cat({{0x55, 0x23, 0x2E, 0x39, 0x00, 0x00, 0x01, 0x10, 0x00}, kRecord1, kRecord2})), phoneFrame(logAck(0, 16))},
        {framed(cat({{0x55, 0x23, 0x26, 0x39, 0x00, 0x01, 0x00, 0x0C, 0x00}, kRecord3})), phoneFrame(logAck(1, 12))},
        {framed({0x55, 0x23, 0x0E, 0x39, 0x00, 0x02, 0x00, 0x00, 0x00}), phoneFrame(logAck(2, 0))},
        {framed({0x55, 0x23, 0x12, 0x5C, 0x00, 0x03, 0x01, 0x00, 0x00, 0x00, 0x00}), phoneFrame(blockData)},
    };

    // Runs the session up to the last log acknowledgement, which the tag does not answer. The
    // block step stays in the list because the tag sends that frame on request.
    loop.runPending();
    EXPECT_EQ(central->name, "KVR12345678");
    EXPECT_TRUE(tag->isAccessGranted()) << "the tag's own check accepts the project's access MAC";
    EXPECT_TRUE(tag->isLogComplete());
    // The acknowledged sizes added up, 16 + 12 + 0, which is the length of all three records.
    EXPECT_EQ(tag->sentAcked(), 28u);
    EXPECT_EQ(central->steps.size(), 1u) << "only the block request is left";
    ASSERT_TRUE(tag->requestFirmwareBlock(1));
    loop.runPending();
    auto end = std::make_shared<tethering::FotaManagement>(DataPacket::DP_TYPE_SET);
    end->setTypeFota(tethering::FotaManagement::FOTA_SOFTWARE_UPDATE_END);
    // Must arrive low byte first, as 78 56 34 12 in the last expected message.
    end->setCrc32(0x12345678);
    end->setLaunchBootLoader(true);
    central->send(phoneFrame(end));
    loop.runPending();

    // The text after << is evaluated on failure only, so front() is not called on an empty vector.
    // An answer to the closing message would appear here as an unexpected frame, because no steps
    // are left.
    EXPECT_TRUE(central->mismatches.empty()) << central->mismatches.front();
    EXPECT_TRUE(central->steps.empty());
    EXPECT_TRUE(tag->rejected().empty()) << tag->rejected().front();
    EXPECT_EQ(tag->firmwareBlocks().at(1), block);

    // Everything the central wrote, in order: `first`, the 18 replies and the closing message. The
    // framing, the length and the checksum are gone and doubled bytes are single again, so the
    // block of 0x10 is back to 128 bytes.
    const std::vector<Bytes> expected = {
        {0x94, 0x00},
        cat({{0x99, 0x00}, mac()}),
        {0x08, 0x00},
        {0x21, 0x00, 0x03, 0x00, 0x00, 0x00, 0x01, 0x00, 0x03},
        {0x21, 0x00, 0x04, 0x00, 0x00, 0x00, 0x02, 0x00, 0xFF, 0x0F},
        {0x21, 0x00, 0x05, 0x00, 0x00, 0x00, 0x02, 0x00, 0xFF, 0x0F},
        {0x21, 0x00, 0x07, 0x00, 0x00, 0x00, 0x02, 0x00, 0xFF, 0x0F},
        {0x21, 0x00, 0x10, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01},
        {0x21, 0x00, 0x11, 0x00, 0x00, 0x00, 0x02, 0x00, 0x0F, 0x00},
        {0x21, 0x00, 0x15, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x05, 0x05, 0x00},
        {0x21, 0x00, 0x17, 0x00, 0x00, 0x00, 0x02, 0x00, 0xC8, 0x00},
        {0x21, 0x00, 0x1A, 0x00, 0x00, 0x00, 0x0E, 0x00, 0xB0, 0x04, 0x50, 0xFB, 0x05, 0x00, 0xFF, 0x0F, 0xFF, 0x0F, 0xFF, 0x0F, 0xFF, 0x0F},
        {0x21, 0x00, 0x1B, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01},
        {0x80, 0x00},
        {0x31, 0x00},
        {0x35, 0x00, 0x00, 0x10, 0x00},
        {0x35, 0x00, 0x01, 0x0C, 0x00},
        {0x35, 0x00, 0x02, 0x00, 0x00},
        cat({{0x61, 0x00, 0x83, 0x01, 0x00, 0x01, 0x00, 0x00}, block}),
        {0x59, 0x00, 0x01, 0x01, 0x78, 0x56, 0x34, 0x12},
    };
    EXPECT_EQ(tag->received(), expected);
}

TEST_F(ScriptedTagTest, AWrongAnswerIsRefusedAndNothingButANewAccessRequestIsAnswered) {
    sim::TagScript script;
    script.key = kKey;
    // One changed bit is enough to make the tag compute a different CMAC from the one mac() sends.
    script.key[15] ^= 0x01;
    start(script);
    central->first = phoneFrame(std::make_shared<tethering::J6AccessRequest>(DataPacket::DP_TYPE_GET));
    // The second frame ends in 01 where a granted session has 00. The version request is sent all
    // the same, to show that the tag turns it down.
    central->steps = {
        {framed({0x55, 0x23, 0x0E, 0x96, 0x00, 0x0A, 0x0B, 0x0C, 0x0D}),
         phoneFrame(std::make_shared<tethering::J6ChallengeResponse>(DataPacket::DP_TYPE_SET, mac()))},
        {framed({0x55, 0x23, 0x08, 0x9A, 0x00, 0x01}), phoneFrame(std::make_shared<tethering::SwVersion>(DataPacket::DP_TYPE_GET))},
    };
    loop.runPending();
    EXPECT_TRUE(central->mismatches.empty());
    EXPECT_FALSE(tag->isAccessGranted());
    ASSERT_EQ(tag->rejected().size(), 1u);
    // The reason is followed by the refused message in hexadecimal, here the version request.
    EXPECT_EQ(tag->rejected()[0], "access not granted: 08 00");
    EXPECT_EQ(tag->sentFrames().size(), 2u) << "no version report";
}

TEST_F(ScriptedTagTest, SlicesItsNotificationsAndRefusesBrokenFrames) {
    sim::TagScript script;
    script.key = kKey;
    // The slice sizes repeat until the data is used up: the 20-byte challenge leaves as 3, 7, 3
    // and 7 bytes.
    script.slices = {3, 7};
    start(script);
    const Bytes challenge = framed({0x55, 0x23, 0x0E, 0x96, 0x00, 0x0A, 0x0B, 0x0C, 0x0D});
    central->first = phoneFrame(std::make_shared<tethering::J6AccessRequest>(DataPacket::DP_TYPE_GET));
    // The empty reply halts the session after the challenge, so the later count of sent frames
    // stays at one unless a broken frame is answered.
    central->steps = {{challenge, {}}};
    loop.runPending();
    EXPECT_TRUE(central->mismatches.empty());
    ASSERT_EQ(challenge.size(), 20u);
    EXPECT_EQ(central->notificationSizes, (std::vector<std::size_t>{3, 7, 3, 7}));

    const Bytes good = phoneFrame(std::make_shared<tethering::J6AccessRequest>(DataPacket::DP_TYPE_GET));
    Bytes badCrc = good;
    badCrc.back() ^= 0x01;
    Bytes badChecksum = good;
    badChecksum[8] ^= 0x01;  // the message's checksum byte, then the CRC made right again
    // The old CRC is cut off first, so that the new one covers the same range as in a proper
    // frame. With a valid CRC the refusal has to come from the checksum.
    badChecksum.resize(badChecksum.size() - 4);
    const uint32_t crc = sim::TagFrameReader::crc32(badChecksum.data(), badChecksum.size());
    for (int s = 0; s < 32; s += 8) badChecksum.push_back(static_cast<uint8_t>(crc >> s));
    // The 0x10 after 06 is followed by 00, so it is neither doubled nor the start of the end mark.
    // The CRC is computed to match, which rules it out as the reason for the refusal.
    Bytes loneEscape = {0x10, 0x55, 0x01, 0x00, 0x55, 0x23, 0x06, 0x10, 0x00, 0x00, 0x10, 0x03};
    const uint32_t loneCrc = sim::TagFrameReader::crc32(loneEscape.data(), loneEscape.size());
    for (int s = 0; s < 32; s += 8) loneEscape.push_back(static_cast<uint8_t>(loneCrc >> s));
    for (const Bytes& frame : {badCrc, badChecksum, Bytes{0x55, 0x23}, loneEscape}) central->send(frame);
    loop.runPending();
    ASSERT_EQ(tag->rejected().size(), 4u);
    // rfind with position 0 returns 0 just when the text begins with the phrase, so whatever
    // follows the reason is left open. The entries are checked in the order of the writes.
    EXPECT_EQ(tag->rejected()[0].rfind("CRC-32 does not match", 0), 0u);
    EXPECT_EQ(tag->rejected()[1].rfind("checksum does not match", 0), 0u);
    EXPECT_EQ(tag->rejected()[2].rfind("not a frame start", 0), 0u);
    EXPECT_EQ(tag->rejected()[3].rfind("escape byte not doubled", 0), 0u);
    EXPECT_EQ(tag->sentFrames().size(), 1u) << "nothing broken is answered";
}

TEST_F(ScriptedTagTest, HeldFramesLeaveAsOneRunCutAcrossTheirBoundaries) {
    sim::TagScript script;
    script.key = kKey;
    script.slices = {30};
    start(script);
    // `first` is empty, so this run finishes with a subscribed central and no frame from the tag.
    // The sizes counted later therefore belong to the held frames alone.
    loop.runPending();
    ASSERT_TRUE(central->ready);
    central->steps = {{framed({0x55, 0x23, 0x12, 0x5C, 0x00, 0x03, 0x01, 0x00, 0x00, 0x00, 0x00}), {}},
                      {framed({0x55, 0x23, 0x12, 0x5C, 0x00, 0x03, 0x02, 0x00, 0x01, 0x00, 0x00}), {}}};
    tag->hold();
    tag->requestFirmwareBlock(1);
    // The second argument shows up as 01 00 after the block number in the expected frame; left
    // out, as in the call before, it is sent as zero.
    tag->requestFirmwareBlock(2, 1);
    loop.runPending();
    EXPECT_TRUE(central->notificationSizes.empty()) << "held";
    ASSERT_TRUE(tag->release());
    loop.runPending();
    // Each frame is 22 bytes, 44 together. The first notification holds all of the first frame and
    // 8 bytes of the second, which cut() keeps until the other 14 arrive.
    EXPECT_EQ(central->notificationSizes, (std::vector<std::size_t>{30, 14})) << "the first notification ends one frame and begins the next";
    EXPECT_TRUE(central->steps.empty());
    EXPECT_TRUE(central->mismatches.empty());
}

TEST_F(ScriptedTagTest, AFrameFaultSendsABrokenCopyBeforeTheFrame) {
    const Bytes challenge = framed({0x55, 0x23, 0x0E, 0x96, 0x00, 0x0A, 0x0B, 0x0C, 0x0D});
    Bytes corrupted = challenge;
    // Byte 10 of the 20 is hit, turning 0B into 51. The end mark stays intact, so the copy keeps
    // its length and shape but no longer fits its checksum and CRC.
    corrupted[challenge.size() / 2] ^= 0x5A;
    struct Case {
        const char* what;
        sim::TagScript::FrameFault::Kind kind;
        Bytes expected;
    };
    const Case cases[] = {
        {"truncated", sim::TagScript::FrameFault::Kind::truncate,
         cat({Bytes(challenge.begin(), challenge.begin() + static_cast<std::ptrdiff_t>(challenge.size() / 2)), challenge})},
        {"corrupted", sim::TagScript::FrameFault::Kind::corrupt, cat({corrupted, challenge})},
    };
    for (const auto& c : cases) {
        sim::TagScript script;
        script.key = kKey;
        // The challenge is the tag's first frame, and that is the one the 1 selects.
        script.frameFaults = {{1, c.kind}};
        // A new central for each case, because `raw` and the frame buffer would otherwise still
        // hold the bytes of the case before.
        central = std::make_shared<TestCentral>();
        start(script);
        central->first = phoneFrame(std::make_shared<tethering::J6AccessRequest>(DataPacket::DP_TYPE_GET));
        loop.runPending();
        // Compared as raw bytes because cut() gets no frame from the truncated case: the 10 55
        // that follows the half frame looks like a single 0x10 and stops the search.
        EXPECT_EQ(central->raw, c.expected) << c.what;
        EXPECT_EQ(tag->sentFrames(), std::vector<Bytes>{challenge}) << c.what << ": the broken copy is no frame of the tag";
        // Takes the tag off the link, so that the next case's scan does not find it beside the new
        // one under the same service UUID.
        InMemoryTransport::remove(tag);
    }
}

TEST(TagScript, ReadsLogRecordsAndNamesTheLineOfAFault) {
    platform::TestEnvironment env;
    struct Case {
        const char* what;
        const char* text;
        const char* error;
    };
    // Lines count from 1 and comment lines are included: the odd digits "55 2" stand on the third
    // line, after the comment and a good record.
    const Case cases[] = {
        {"odd digits", "# log\n55 21 02 76\n55 2\n", ":3: odd number of hexadecimal digits"},
        {"not hexadecimal", "55 21 0G 76\n", ":1: not hexadecimal"},
        {"not a record", "21 02\n", ":1: a log record starts with 55"},
    };
    for (const auto& c : cases) {
        const auto path = env.dataDirectory() / "records.txt";
        // Replaces the file of the case before, and closes it at the end of the statement so that
        // the reader sees the full text.
        std::ofstream(path) << c.text;
        try {
            sim::TagScript::readLogRecords(path);
            // Reached when no exception was thrown, which would otherwise let the case pass
            // unnoticed.
            ADD_FAILURE() << c.what;
        } catch (const std::runtime_error& e) {
            // The message has to contain the path directly followed by the line number and the
            // reason, so a fault can be found in the file from the message alone.
            EXPECT_NE(std::string(e.what()).find(path.string() + c.error), std::string::npos) << c.what << ": " << e.what();
        }
    }
    // A missing file has to throw as well, so it cannot be mistaken for an empty log.
    EXPECT_THROW(sim::TagScript::readLogRecords(env.dataDirectory() / "missing.txt"), std::runtime_error);
}

}  // namespace
