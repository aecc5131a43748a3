// Firmware over the air from the session's side: block answers, repeats, restart and end.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <variant>

#include "platform/foundation/Console.h"
#include "platform/testing/DeepJson.h"
#include "platform/testing/TestEnvironment.h"
#include "sim/tag/TagFrameReader.h"
#include "tethering/datapacket/logs/FotaBlockRequest.h"
#include "tethering/session/J6FirmwareBlocks.h"
#include "tethering/session/J6Service.h"
#include "tools/extensions/Base64.h"

namespace tethering {
namespace {

using Bytes = std::vector<uint8_t>;

// A session that keeps what it would write to the tag.
class RecordingSession : public J6Service {
public:
    // One element per call, holding the framed bytes. The fixture compares the element count
    // before and after a request to tell an answer from silence.
    std::vector<Bytes> writes;
    void WriteToJ6(const Bytes& dataRawArray) override { writes.push_back(dataRawArray); }
};

// Block b's 128 bytes: b repeated, except that block 1 begins with the image's CRC.
Bytes blockBytes(uint16_t b) {
    Bytes bytes(128, static_cast<uint8_t>(b));
    // EF BE AD DE is 0xDEADBEEF with its low byte first, the same four bytes that close fotaEnd.
    // The commas make all four assignments depend on the condition.
    if (b == 1) bytes[0] = 0xEF, bytes[1] = 0xBE, bytes[2] = 0xAD, bytes[3] = 0xDE;
    return bytes;
}

nlohmann::json entry(uint16_t b, const Bytes& bytes) {
    return {{"block", b}, {"data", tools::Base64::encode(bytes, false)}};
}

// Blocks 1 to `last`, block b at index b - 1.
nlohmann::json image(uint16_t last) {
    auto blocks = nlohmann::json::array();
    for (uint16_t b = 1; b <= last; ++b) blocks.push_back(entry(b, blockBytes(b)));
    return blocks;
}

// The packet bytes, word first, of the session's block data answer for block b.
Bytes blockAnswer(uint16_t b) {
    // The block number stands twice, low byte first, followed by a zero and the 128 data bytes.
    // Block 7 therefore starts 61 00 83 07 00 07 00 00, and the whole packet has 136 bytes.
    Bytes packet = {0x61, 0x00, 0x83, static_cast<uint8_t>(b), static_cast<uint8_t>(b >> 8),
                    static_cast<uint8_t>(b), static_cast<uint8_t>(b >> 8), 0x00};
    const auto bytes = blockBytes(b);
    packet.insert(packet.end(), bytes.begin(), bytes.end());
    return packet;
}

// Start and end share the packet word 0x59 and six payload bytes; they differ only in those
// payload bytes, so a test tells them apart by comparing whole packets.
const Bytes fotaStart = {0x59, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
// End of the update: boot loader flag only, CRC DEADBEEF least significant first.
const Bytes fotaEnd = {0x59, 0x00, 0x01, 0x01, 0xEF, 0xBE, 0xAD, 0xDE};

// The block functions are called on the class and get the session as an argument, so the last
// block, the retry count and the image live in the session. Each test gets a new fixture and so
// starts with fresh bookkeeping.
class FirmwareBlocks : public ::testing::Test {
protected:
    // Requests block b and gives the packet the session wrote for it, if any.
    std::optional<Bytes> request(uint16_t b) {
        // Passes a request straight to the block logic and unwraps the written frame with the
        // simulated tag's reader, so the framing is checked along with the content. A request may
        // cause one write at most.
        FotaBlockRequest packet(DataPacket::DP_TYPE_STATUS);
        packet.setBlockRequested(b);
        const auto before = session.writes.size();
        J6FirmwareBlocks::blockRequest(session, packet);
        if (session.writes.size() == before) return std::nullopt;
        EXPECT_EQ(session.writes.size(), before + 1);
        auto read = sim::TagFrameReader::read(session.writes.back());
        if (auto* why = std::get_if<std::string>(&read)) {
            ADD_FAILURE() << "tag refuses the frame: " << *why;
            // An empty packet, unlike nullopt, still says that something was written, and it
            // equals none of the expected answers.
            return Bytes{};
        }
        return std::get<Bytes>(read);
    }

    // Members are built in this order and destroyed in reverse, so the environment and the console
    // capture outlive the session.
    platform::TestEnvironment env;
    platform::Console::Capture console;
    RecordingSession session;
};

TEST_F(FirmwareBlocks, RepeatsAreAnsweredUntilTooManyRestartTheUpdate) {
    session.otaBlocks = image(8);
    struct Step { uint16_t block; std::optional<Bytes> answer; uint16_t retryAfter; const char* log; };
    // The steps share one session, so their order matters. The count in brackets in the log is the
    // one before the request, retryAfter the one after it. The sixth repeat of block 7 sends the
    // start and sets the count to 0 but leaves 7 as the last block, so the next request for 7 is
    // again a silent first repeat. Block 8 then logs 8(1) and sets the count back to 0.
    const Step steps[] = {
        {1, blockAnswer(1), 0, "Block requested : 1(0) LFPS\n"},
        {2, blockAnswer(2), 0, "Block requested : 2(0) LFPS\n"},
        {3, blockAnswer(3), 0, "Block requested : 3(0) LFPS\n"},
        {7, blockAnswer(7), 0, "Block requested : 7(0) LFPS\n"},
        {7, std::nullopt, 1, "Block requested : 7(0)"},  // first repeat: not yet
        {7, blockAnswer(7), 2, "Block requested : 7(1) LFPS\n"},
        {7, blockAnswer(7), 3, "Block requested : 7(2) LFPS\n"},
        {7, blockAnswer(7), 4, "Block requested : 7(3) LFPS\n"},
        {7, blockAnswer(7), 5, "Block requested : 7(4) LFPS\n"},
        {7, fotaStart, 0, "Block requested : 7(5)\n Sending FOTA START\n"},  // sixth repeat
        {7, std::nullopt, 1, "Block requested : 7(0)"},
        {8, blockAnswer(8), 0, "Block requested : 8(1) LFPS\n"},  // another block: answered at once
        {9, fotaEnd, 0, "Block requested : 9(0) LNOT FOUND !!!\n\n Sending FOTA END\n"},
    };
    int n = 0;
    for (const auto& step : steps) {
        const std::string what = "step " + std::to_string(n++) + ": block " + std::to_string(step.block);
        EXPECT_EQ(request(step.block), step.answer) << what;
        EXPECT_EQ(session.lastFotaRetry, step.retryAfter) << what;
        // The comparison is with this step's text alone, so the log must be replaced by each
        // request and not grow.
        EXPECT_EQ(session.log, step.log) << what;
    }
    EXPECT_EQ(session.lastFotaBlockSent, 8) << "the end leaves the bookkeeping as it was";
}

TEST_F(FirmwareBlocks, ManagementPacketMakesTheNextRequestCountAsNew) {
    session.otaBlocks = image(4);
    // The last block sent is 0 in a new session, so a request for block 0 looks like a first
    // repeat, which gets no answer.
    EXPECT_EQ(request(0), std::nullopt) << "block 0 first: taken for a repeat of the start";
    EXPECT_EQ(request(2), blockAnswer(2));
    EXPECT_EQ(request(2), std::nullopt);
    J6FirmwareBlocks::management(session);
    // The two fields are checked directly because a second repeat of block 2 would be answered as
    // well, so the answer below could not prove the reset by itself.
    EXPECT_EQ(session.lastFotaBlockSent, 0);
    EXPECT_EQ(session.lastFotaRetry, 0);
    EXPECT_EQ(request(2), blockAnswer(2));
    J6FirmwareBlocks::management(session);
    // The reset stores 0 as the last block, which makes block 0 a first repeat once more.
    EXPECT_EQ(request(0), std::nullopt);
}

TEST_F(FirmwareBlocks, BlocksTheImageCannotServeEndTheUpdate) {
    struct Case { const char* what; nlohmann::json image; uint16_t block; };
    auto early = image(4);
    // The list now runs 1, 6, 2, 3, 4. Block 6 is present, yet its place is too early for the
    // lookup and the update ends.
    early.insert(early.begin() + 1, entry(6, blockBytes(6)));  // block 6 at index 1, before index 4
    auto broken = image(4);
    // Index 2 is block 3, just as index 3 below is block 4 and index 1 is block 2. Block 1 stays
    // intact in all cases, since the end packet takes its CRC from there.
    broken[2]["data"] = "not base64!";
    auto empty = image(4);
    empty[3]["data"] = "";
    auto unnumbered = image(4);
    unnumbered[1]["block"] = "2";
    const Case cases[] = {
        {"beyond the last entry", image(4), 5},
        {"entry standing before index b - 2", early, 6},
        {"data that is not base64", broken, 3},
        {"data without bytes", empty, 4},
        {"block number that is not a number", unnumbered, 2},
        {"block number above the number of entries", nlohmann::json::array({entry(1, blockBytes(1)), entry(3, blockBytes(3))}), 3},
    };
    for (const auto& c : cases) {
        session.writes.clear();
        // Clearing the bookkeeping makes the request count as new. Otherwise a case could fall
        // into the silent first repeat left by an earlier one.
        session.lastFotaBlockSent = 0;
        session.lastFotaRetry = 0;
        session.otaBlocks = c.image;
        EXPECT_EQ(request(c.block), fotaEnd) << c.what;
    }
}

TEST_F(FirmwareBlocks, WithoutAnImageOrItsCrcNothingIsSent) {
    struct Case { const char* what; nlohmann::json image; };
    // Block 5 is in none of these images, so the end packet would be due. It needs the four CRC
    // bytes at the start of the first block, and here they cannot be had: 01 02, for example, is
    // only two bytes.
    const Case cases[] = {
        {"no image loaded", nlohmann::json::array()},
        {"first block shorter than a CRC", nlohmann::json::array({entry(1, {0x01, 0x02})})},
        {"first entry not an object", nlohmann::json::array({1, 2})},
    };
    for (const auto& c : cases) {
        session.otaBlocks = c.image;
        session.lastFotaBlockSent = 0;
        session.lastFotaRetry = 0;
        EXPECT_EQ(request(5), std::nullopt) << c.what;
    }
}

TEST_F(FirmwareBlocks, ImageIsLoadedFromItsResourceAndABadOneKeepsTheOld) {
    const auto folder = env.dataDirectory() / "resources";
    std::filesystem::create_directories(folder);
    // The session finds its images through this variable, so it must be set before the first
    // loadOTA().
    setenv("CORVANE_RESOURCES", folder.c_str(), 1);
    std::ofstream(folder / "V4R46.json") << image(3).dump();
    std::ofstream(folder / "broken.json") << "[{\"block\": 1,";
    std::ofstream(folder / "object.json") << "{\"block\": 1}";
    // This file and the next start with a valid entry before the deep nesting, so a good beginning
    // must not be enough to replace the loaded image.
    std::ofstream(folder / "deep.json") << "[" << entry(1, blockBytes(1)).dump() << "," << platform::testing::deepJsonHidingBrackets(100000) << "]";
    std::ofstream(folder / "plainly-deep.json") << "[" << entry(1, blockBytes(1)).dump() << "," << platform::testing::deepJson(100000) << "]";

    // The good image is loaded first, under the session's initial file name, so that the failing
    // loads below have something to keep.
    session.loadOTA();
    EXPECT_EQ(session.otaBlocks, image(3));
    for (const char* name : {"broken", "object", "missing", "deep", "plainly-deep"}) {
        session.OTAFILE = name;
        session.loadOTA();
        EXPECT_EQ(session.otaBlocks, image(3)) << name;
    }
    // The variable belongs to the process and would reach later tests if left set. The request
    // after it is served from the blocks already in memory.
    unsetenv("CORVANE_RESOURCES");
    EXPECT_EQ(request(2), blockAnswer(2));
}

}  // namespace
}  // namespace tethering
