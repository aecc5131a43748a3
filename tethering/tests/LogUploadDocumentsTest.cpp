// The upload documents of a whole tag session, byte for byte: a log download of a trip's worth of
// records (position fixes, and every other packet a log record carries) from the scripted tag,
// through the link, the session and the log hand-off into the encrypted queue. The expected
// documents were written by the decoder as it was before it was made faster; any change to what
// the back end receives shows here.
#include <chrono>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/bluetooth/InMemoryTransport.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/security/SecureStore.h"
#include "platform/testing/TestEnvironment.h"
#include "sim/tag/ScriptedTag.h"
#include "tethering/service/TetheringService.h"
#include "tethering/session/J6Service.h"
#include "tethering/tests/QueuedDocuments.h"
#include "tools/entities/EncryptedEntity.h"
#include "tools/tests/TestRsaKeys.h"

namespace tethering {
namespace {

using namespace std::chrono_literals;
using GoldenBytes = std::vector<uint8_t>;

// Payload bytes that look like anything a tag may write, the same at every run.
class GoldenNoise {
public:
    uint8_t next() {
        state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<uint8_t>(state_ >> 56);
    }
    GoldenBytes take(std::size_t count) {
        GoldenBytes out;
        for (std::size_t i = 0; i < count; ++i) out.push_back(next());
        return out;
    }

private:
    uint64_t state_ = 0x5EED;
};

// A log record: start byte, control (timed or not, with its checksum byte), the length field, the
// device time, each packet's word (status) and payload, and the XOR of everything before it.
GoldenBytes goldenRecord(bool timed, uint32_t time, const std::vector<std::pair<int, GoldenBytes>>& packets) {
    GoldenBytes body;
    if (timed)
        body = {static_cast<uint8_t>(time), static_cast<uint8_t>(time >> 8), static_cast<uint8_t>(time >> 16),
                static_cast<uint8_t>(time >> 24)};
    for (const auto& [id, payload] : packets) {
        const uint16_t word = static_cast<uint16_t>(id << 2 | 2);
        body.push_back(static_cast<uint8_t>(word));
        body.push_back(static_cast<uint8_t>(word >> 8));
        body.insert(body.end(), payload.begin(), payload.end());
    }
    const std::size_t length = body.size() + 1;
    GoldenBytes record = {0x55, static_cast<uint8_t>(timed ? 0x61 : 0x21)};
    if (length <= 0x7F) {
        record.push_back(static_cast<uint8_t>(length << 1));
    } else {
        const std::size_t coded = length << 1 | 1;
        record.push_back(static_cast<uint8_t>(coded));
        record.push_back(static_cast<uint8_t>(coded >> 8));
    }
    record.insert(record.end(), body.begin(), body.end());
    uint8_t x = 0;
    for (uint8_t b : record) x ^= b;
    record.push_back(x);
    return record;
}

// A position fix at 1 Hz along a road, as the tag logs it (18 bytes, the coordinates in decimal
// degrees times 1e6 with the format flag set).
GoldenBytes goldenFix(uint32_t time, int second, GoldenNoise& noise) {
    const auto latitude = static_cast<int32_t>(45464000 + second * 97);
    const auto longitude = static_cast<int32_t>(9190000 + second * 131);
    GoldenBytes fix = {static_cast<uint8_t>(time), static_cast<uint8_t>(time >> 8), static_cast<uint8_t>(time >> 16),
                       static_cast<uint8_t>(time >> 24)};
    for (int32_t value : {latitude, longitude})
        for (int shift = 0; shift < 32; shift += 8) fix.push_back(static_cast<uint8_t>(static_cast<uint32_t>(value) >> shift));
    fix.push_back(static_cast<uint8_t>(12 + second % 7));  // altitude / 10
    fix.push_back(0);
    fix.push_back(static_cast<uint8_t>((second * 3) % 180));  // course / 2
    fix.push_back(static_cast<uint8_t>(25 + noise.next() % 10));  // speed / 2
    fix.push_back(0x37);  // 7 GPS and 3 GLONASS satellites
    fix.push_back(second % 11 == 0 ? 0x1B : 0x3F);  // flags: fix, time, 3D, degrees, now and then no GLONASS
    return fix;
}

// A trip's log: mostly timed fixes, now and then a fix with a packet beside it, untimed records,
// and every other packet class that a record carries, with payloads of any bytes.
std::vector<GoldenBytes> goldenLog() {
    GoldenNoise noise;
    std::vector<GoldenBytes> records;
    uint32_t time = 600000000;
    // Id and configured status size of each packet class a log record may hold (besides fixes).
    const std::vector<std::pair<int, std::size_t>> others = {
        {42, 21}, {39, 6},  {21, 4},  {25, 2},  {51, 5},  {43, 4},  {71, 9},  {54, 7},  {18, 4},  {33, 2},
        {26, 6},  {27, 1},  {28, 14}, {65, 13}, {66, 7},  {9, 2},   {10, 1},  {35, 4},  {16, 2},  {41, 3},
        {67, 4},  {3, 4},   {11, 1},  {17, 3},  {7, 1},   {6, 1},   {44, 16}, {2, 9},   {45, 6},  {0, 8},
        {34, 182}, {29, 452}, {46, 261},
    };
    std::size_t other = 0;
    for (int second = 0; second < 120; ++second, ++time) {
        std::vector<std::pair<int, GoldenBytes>> packets = {{19, goldenFix(time, second, noise)}};
        if (second % 4 == 3) {
            const auto& [id, size] = others[other++ % others.size()];
            packets.emplace_back(id, noise.take(size));
        }
        records.push_back(goldenRecord(second % 9 != 5, time, packets));
    }
    // Every class alone once more, untimed and timed.
    for (const auto& [id, size] : others) {
        records.push_back(goldenRecord(false, 0, {{id, noise.take(size)}}));
        records.push_back(goldenRecord(true, time++, {{id, noise.take(size)}}));
    }
    // Two packets of the same class in one record, and a record of three fixes.
    records.push_back(goldenRecord(true, time++, {{9, noise.take(2)}, {9, noise.take(2)}}));
    records.push_back(goldenRecord(true, time, {{19, goldenFix(time, 1, noise)}, {19, goldenFix(time, 2, noise)},
                                                {19, goldenFix(time, 3, noise)}}));
    return records;
}

std::string goldenExpected() {
    std::ifstream in(CORVANE_TETHERING_GOLDEN_DIR "/log-download-documents.txt", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class LogUploadDocuments : public ::testing::Test {
protected:
    LogUploadDocuments() {
        platform::SecureStore::sharedInstance().setString("AESK", "2b7e151628aed2a6abf7158809cf4f3c");
        platform::UserDefaults::standard().setString("publicKey", tools::TestRsaKeys::first().publicPem());
        sim::TagScript script;
        script.key = {0x2B, 0x7E, 0x15, 0x16, 0x28, 0xAE, 0xD2, 0xA6, 0xAB, 0xF7, 0x15, 0x88, 0x09, 0xCF, 0x4F, 0x3C};
        script.logRecords = goldenLog();
        tag = std::make_shared<sim::ScriptedTag>(script);
        platform::InMemoryTransport::add(tag);
        platform::NotificationCenter::defaultCenter().addObserver(
            this, J6Service::ACTION_J6_CONNECTED, [this](const platform::Notification&) { facade.sendMessage("J6AccessRequest"); });
    }
    ~LogUploadDocuments() override {
        platform::NotificationCenter::defaultCenter().removeObserver(this);
        platform::InMemoryTransport::resetForTests();
    }

    // Every document of the encrypted queue, decrypted, in storing order; each ends with a new line.
    static std::vector<std::string> storedDocuments() {
        std::vector<std::string> documents = testing::queuedDocumentTexts(1000);
        for (auto& document : documents) document += '\n';
        return documents;
    }

    platform::TestEnvironment env;
    platform::Console::Capture console;
    platform::RunLoop& loop = platform::RunLoop::main();
    TetheringService& facade = TetheringService::sharedInstance();
    std::shared_ptr<sim::ScriptedTag> tag;
};

TEST_F(LogUploadDocuments, AreTheSameByteForByte) {
    facade.setUserId("user-1");
    facade.collector = "https://collector.example";
    facade.devices = std::vector<std::string>{"54:4A:12:34:56:78"};
    facade.runDatabaseMigrations();
    facade.onDeviceListUpdated();
    facade.initBLEServices();
    ASSERT_TRUE(loop.runUntil([&] { return facade.isPowerOn; }, 2s));
    facade.startScan();
    ASSERT_TRUE(loop.runUntil([&] { return tag->isLogComplete(); }, 10s));

    const auto documents = storedDocuments();
    const std::string expected = goldenExpected();
    std::string actual;
    for (const auto& document : documents) actual += document;
    ASSERT_FALSE(expected.empty()) << "no expected documents";
    if (actual == expected) return;
    // The first document that differs, to read.
    std::istringstream rest(expected);
    for (std::size_t k = 0; k < documents.size(); ++k) {
        std::string want;
        for (std::string line; std::getline(rest, line) && line != "}";) want += line + '\n';
        want += "}\n";
        ASSERT_EQ(documents[k], want) << "document " << k;
    }
    FAIL() << "the documents differ in number: " << documents.size();
}

}  // namespace
}  // namespace tethering
