// Frame assembly from notified slices and the dispatch of every decoded packet.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/foundation/Console.h"
#include "platform/foundation/FileManager.h"
#include "platform/testing/TestEnvironment.h"
#include "sim/tag/TagPacket.h"
#include "tethering/link/J6Application.h"
#include "tethering/link/J6Transport.h"
#include "tethering/packet/DataPacket.h"
#include "tethering/packet/Packets.h"
#include "tethering/service/TetheringService.h"
#include "tethering/session/FrameAssembler.h"
#include "tethering/session/J6Service.h"
#include "tethering/tests/NotificationRecorder.h"
#include "tethering/tests/PacketTypes.h"
#include "tools/extensions/DataExtension.h"

namespace tethering {
namespace {

using Bytes = std::vector<uint8_t>;
using testing::NotificationRecorder;

// A frame as the tag sends it: one packet of the given id and payload.
Bytes frameOf(uint16_t id, const Bytes& payload) {
    // The two protocol layers must know each other before the content is set and sent: the
    // application layer builds the message and the transport layer frames it. A failed
    // transmission gives an empty frame.
    auto packets = std::make_shared<Packets>();
    packets->addDataPacket(std::make_shared<sim::TagPacket>(id, STATUS, payload));
    J6Application message;
    J6Transport framing(false);
    message.setLowerProtocolLayer(&framing);
    framing.setUpperProtocolLayer(&message);
    message.setTransmittContent(packets);
    return message.transmitt().value_or(Bytes{});
}

// Dispatched frames and the candidate lines on the console have no blanks, while the input buffer
// keeps one after each byte. This gives the form without blanks for comparing with the former.
std::string digits(const Bytes& bytes) {
    std::string text = FrameAssembler::hexString(bytes);
    text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
    return text;
}

// A session whose dispatcher only records what reaches it.
class AssemblySession : public J6Service {
public:
    struct Dispatched {
        uint8_t id;
        std::string frame;
    };
    // Does not call the base handler, so no answer is sent and no session state changes; the tests
    // see only what the assembler delivered.
    std::string packetHandler(uint8_t packetID, const std::shared_ptr<DataPacket>&, const std::string& frame) override {
        dispatched.push_back({packetID, frame});
        return {};
    }
    // The session receives bytes as text, three characters per byte, so the raw value is converted
    // first.
    void notify(const Bytes& value) { onBytesReceived(hexString(value)); }
    std::vector<Dispatched> dispatched;
};

class FrameAssembly : public ::testing::Test {
protected:
    platform::TestEnvironment env;
    platform::Console::Capture console;
    std::shared_ptr<AssemblySession> session = std::make_shared<AssemblySession>();

    // Ping (nothing), a version report whose payload holds escaped 10s and a 10 03 pair, and an
    // access request whose challenge is all 10s.
    const Bytes ping = frameOf(36, {});
    const Bytes version = frameOf(2, {0x10, 0x03, 0x10, 0x10, 0x03, 0x00, 0x00, 0x00, 0x10});
    const Bytes challenge = frameOf(37, {0x10, 0x10, 0x10, 0x03});
};

TEST_F(FrameAssembly, TheTestFramesCarryEscapedMarkers) {
    // The other tests rely on these properties. Each 10 in a payload is sent doubled, so 10 03
    // travels as 10 10 03, and the challenge 10 10 10 03 as six 10s and a 03.
    ASSERT_FALSE(ping.empty());
    EXPECT_NE(digits(version).find("101003"), std::string::npos) << digits(version);
    EXPECT_NE(digits(challenge).find("10101010101003"), std::string::npos) << digits(challenge);
}

TEST_F(FrameAssembly, EveryFrameIsCutWhenItsLastTrailerByteArrivesWhateverTheSlicing) {
    struct Case {
        const char* what;
        // Pointers to the fixture's frames, which outlive the table; a frame can thus appear
        // several times in a stream without being copied.
        std::vector<std::vector<const Bytes*>> streams;  // frames, back to back
        std::vector<std::size_t> slices;                // notification sizes, in turn
    };
    const Case cases[] = {
        {"one frame, one notification", {{&version}}, {1000}},
        {"one frame in three-byte notifications", {{&version}}, {3}},
        {"one frame byte by byte", {{&challenge}}, {1}},
        {"many frames in one notification", {{&ping, &version, &challenge, &ping}}, {1000}},
        {"frames cut across boundaries", {{&version, &challenge, &ping, &version}}, {7}},
        {"slices of changing size", {{&challenge, &version, &ping}}, {5, 1, 13, 2}},
        {"one frame ends and the next begins in each notification", {{&ping, &ping, &ping}}, {17}},
    };
    for (const auto& c : cases) {
        for (const auto& stream : c.streams) {
            auto s = std::make_shared<AssemblySession>();
            Bytes all;
            // Position just past each frame in the joined stream. A frame is due as soon as the
            // number of bytes fed reaches its entry.
            std::vector<std::size_t> ends;
            std::vector<std::string> expectedFrames;
            for (const Bytes* f : stream) {
                all.insert(all.end(), f->begin(), f->end());
                ends.push_back(all.size());
                expectedFrames.push_back(digits(*f));
            }
            std::size_t fed = 0;
            for (std::size_t i = 0; fed < all.size(); ++i) {
                // The sizes are used in turn and start over, and the last slice is cut to what is
                // left. Sizes 5, 1, 13, 2 bring the total to 5, 6, 19, 21 and then 26.
                const std::size_t n = std::min(c.slices[i % c.slices.size()], all.size() - fed);
                s->notify(Bytes(all.begin() + static_cast<std::ptrdiff_t>(fed), all.begin() + static_cast<std::ptrdiff_t>(fed + n)));
                fed += n;
                const auto complete = static_cast<std::size_t>(std::count_if(ends.begin(), ends.end(), [&](std::size_t e) { return e <= fed; }));
                // Checking after each slice, and not just at the end, catches a frame that is
                // delivered late or before its trailer is complete. ASSERT stops here because the
                // index loop below needs the counts to agree.
                ASSERT_EQ(s->dispatched.size(), complete) << c.what << ", after " << fed << " bytes";
            }
            ASSERT_EQ(s->dispatched.size(), expectedFrames.size()) << c.what;
            for (std::size_t k = 0; k < expectedFrames.size(); ++k)
                EXPECT_EQ(s->dispatched[k].frame, expectedFrames[k]) << c.what << ", frame " << k;
            EXPECT_EQ(s->mInputBuffer, "") << c.what << ": a complete frame followed by nothing leaves it empty";
        }
    }
}

TEST_F(FrameAssembly, EverySplitPointOfTwoFramesGivesBothInOrder) {
    Bytes two = version;
    two.insert(two.end(), challenge.begin(), challenge.end());
    // Both parts hold at least one byte. The cuts fall, among other places, inside the start
    // marker, between a doubled 10, between 10 and 03 and inside the trailer.
    for (std::size_t cut = 1; cut < two.size(); ++cut) {
        auto s = std::make_shared<AssemblySession>();
        s->notify(Bytes(two.begin(), two.begin() + static_cast<std::ptrdiff_t>(cut)));
        s->notify(Bytes(two.begin() + static_cast<std::ptrdiff_t>(cut), two.end()));
        ASSERT_EQ(s->dispatched.size(), 2u) << "cut at " << cut;
        EXPECT_EQ(s->dispatched[0].id, 2) << "cut at " << cut;
        EXPECT_EQ(s->dispatched[1].id, 37) << "cut at " << cut;
    }
}

TEST_F(FrameAssembly, ARestAfterACutIsExaminedAsAPayloadOfItsOwn) {
    // The recorder has to exist before the notification, or the posts would be missed.
    NotificationRecorder recorder({J6Service::ACTION_BLE_DATA_IN});
    auto& facade = TetheringService::sharedInstance();
    facade.setIsLogger(true);
    session->UID = "54:4A:12:34:56:78";
    Bytes value = ping;
    // Four bytes of the next frame are too few to complete it, so they remain after ping has been
    // cut out.
    value.insert(value.end(), version.begin(), version.begin() + 4);

    session->notify(value);

    ASSERT_EQ(session->dispatched.size(), 1u);
    EXPECT_EQ(session->mInputBuffer, FrameAssembler::hexString(Bytes(version.begin(), version.begin() + 4)));
    // One notification counts twice: once for the received bytes and once for the rest that the
    // cut left behind. PacketsIN below shows the same two passes.
    ASSERT_EQ(recorder.posts.size(), 2u);
    for (const auto& post : recorder.posts) {
        EXPECT_EQ(post.userInfo["uuid"], "54:4A:12:34:56:78");
        EXPECT_EQ(post.userInfo["data"], "") << "the bytes are not posted";
    }
    EXPECT_EQ(session->PacketsIN, 2);
    std::string log;
    // The test does not depend on the log's file name; it joins whatever stands in the folder.
    for (const auto& entry : std::filesystem::directory_iterator(platform::FileManager::documentsDirectory() / "Logs"))
        log += platform::FileManager::read(entry.path()).value_or("");
    EXPECT_NE(log.find("] here is payload from onByteReceived" + FrameAssembler::hexString(value) + "\n"), std::string::npos);
    // The line break directly after the text tells the second pass, with its empty payload, from
    // the first, where hex digits follow.
    EXPECT_NE(log.find("] here is payload from onByteReceived\n"), std::string::npos) << "the repeat's empty payload";
    EXPECT_NE(log.find("] on FrameReceived Nsdata " + digits(ping) + "\n"), std::string::npos);
    EXPECT_TRUE(console.contains("mCandidate " + digits(ping)));
}

TEST_F(FrameAssembly, BytesBeforeAFrameStartAreDropped) {
    struct Case {
        const char* what;
        std::vector<std::string> payloads;
        std::string buffer;  // left waiting
        std::size_t frames;
    };
    // Spaced text, as the session receives it, so it can be joined with the noise in the table.
    const std::string pingText = FrameAssembler::hexString(ping);
    // The buffer is cut back to the first 10 55. With no start in sight the last byte may stay,
    // which is enough for a 10 whose 55 comes with the next notification; so aa bb cc leaves cc.
    // Noise after a complete frame goes the same way once the next start is found.
    const Case cases[] = {
        {"two bytes of noise, then the start of a frame", {"aa bb 10 55 01 "}, "10 55 01 ", 0},
        {"a three-character leftover goes when the frame begins", {"aa ", "10 55 "}, "10 55 ", 0},
        {"noise alone keeps at most one byte", {"aa bb cc "}, "cc ", 0},
        {"noise and a whole frame: the frame is cut at once", {"aa bb " + pingText}, "", 1},
        {"a frame, noise, a frame", {pingText + "00 01 02 " + pingText}, "", 2},
    };
    for (const auto& c : cases) {
        auto s = std::make_shared<AssemblySession>();
        for (const auto& p : c.payloads) s->onBytesReceived(p);
        EXPECT_EQ(s->mInputBuffer, c.buffer) << c.what;
        EXPECT_EQ(s->dispatched.size(), c.frames) << c.what;
    }
}

TEST_F(FrameAssembly, MarkerAfterAnOddRunOfTensIsData) {
    // After the start, the first two 10s form one escaped 10, which leaves the 03 as plain data.
    // Four bytes follow it, as many as a trailer has, so taking 10 03 for the end would cut at
    // once and the buffer would be empty.
    session->onBytesReceived("10 55 10 10 03 00 00 00 00 ");
    EXPECT_EQ(session->mInputBuffer, "10 55 10 10 03 00 00 00 00 ") << "not cut at the escaped 10 03";
    EXPECT_TRUE(session->dispatched.empty());
}

TEST_F(FrameAssembly, AMarkerWithNothingBeforeItIsCutAndDecodesToNothing) {
    // The cut takes the marker and its four trailer bytes, 10 03 01 02 03 04. The assembler only
    // looks for the end; that no 10 55 stands in front is noticed in decoding. The 10 55 behind
    // the trailer must survive as the start of the next frame.
    session->onBytesReceived("10 03 01 02 03 04 10 55 ");
    EXPECT_TRUE(console.contains("mCandidate 1003010203"));
    EXPECT_TRUE(session->dispatched.empty()) << "not a frame the link layer decodes";
    EXPECT_EQ(session->mInputBuffer, "10 55 ");
}

TEST_F(FrameAssembly, ABrokenFrameIsDroppedAndTheNextOneStillArrives) {
    Bytes broken = version;
    // Changing a byte in place keeps the frame's length, so the challenge still begins right
    // behind the broken frame's trailer.
    broken[5] ^= 0xFF;  // the CRC no longer matches
    broken.insert(broken.end(), challenge.begin(), challenge.end());
    session->notify(broken);
    ASSERT_EQ(session->dispatched.size(), 1u);
    EXPECT_EQ(session->dispatched[0].id, 37);
}

TEST_F(FrameAssembly, AFrameThatNeverEndsIsDroppedAtTheCapAndReceptionGoesOn) {
    session->notify({0x10, 0x55});
    // 0x20 is no part of any marker, so the frame opened by 10 55 cannot end.
    const Bytes filler(500, 0x20);
    std::size_t sent = 2;
    // Two bytes are already in. The loop stops with the first notification that takes the total
    // over the cap, and that same notification must already have emptied the buffer.
    while (sent <= FrameAssembler::MAX_FRAME_BYTES) {
        session->notify(filler);
        sent += filler.size();
    }
    EXPECT_EQ(session->mInputBuffer, "");
    EXPECT_TRUE(console.contains("Input buffer dropped: "));
    // Dropping must also forget how far the search had come; otherwise the next frame would be
    // searched from a wrong place and missed.
    session->notify(ping);
    EXPECT_EQ(session->dispatched.size(), 1u);
}

TEST_F(FrameAssembly, ClearingEmptiesTheBuffer) {
    // Six bytes do not complete the version frame, so there is something to clear.
    session->notify(Bytes(version.begin(), version.begin() + 6));
    ASSERT_FALSE(session->mInputBuffer.empty());
    session->clearInputBuffer();
    EXPECT_EQ(session->mInputBuffer, "");
}

// A session that runs the session protocol itself and records which packets reached it.
class DispatchingSession : public J6Service {
public:
    std::string packetHandler(uint8_t packetID, const std::shared_ptr<DataPacket>& packet, const std::string& frame) override {
        // The id is noted before the base handler runs, because that handler may answer and clear
        // the input buffer. The list is thus in order of arrival.
        ids.push_back(packetID);
        return J6Service::packetHandler(packetID, packet, frame);
    }
    std::vector<uint8_t> ids;
};

TEST_F(FrameAssembly, AnAnswerThatClearsTheBufferLosesNoFrameOfTheSameNotification) {
    // The tag's error report about packet 8, code 1.
    const Bytes errorReport = frameOf(3, {0x08, 0x00, 0x01, 0x00});
    struct Case {
        const char* what;
        uint8_t id;
        Bytes frame;  // its branch sends LogStart after clearing the input buffer
    };
    const Case cases[] = {
        {"terminal identity", 0, frameOf(0, {0x35, 0x12, 0x34, 0x56, 0x78, 0x90, 0x12, 0x3F})},
        {"log-area report", 32, frameOf(32, {0x00, 0x00, 0x10, 0x00, 0x88, 0x13, 0x00, 0x00, 0xE8, 0x03, 0x00, 0x00})},
    };
    for (const auto& c : cases) {
        auto s = std::make_shared<DispatchingSession>();
        // The clearing frame comes first and two more follow in the same notification. If those
        // two waited only in the input buffer, the first answer would wipe them out and ids would
        // hold a single entry.
        Bytes value = c.frame;
        value.insert(value.end(), errorReport.begin(), errorReport.end());
        value.insert(value.end(), ping.begin(), ping.end());
        s->onBytesReceived(J6Service::hexString(value));
        EXPECT_EQ(s->ids, (std::vector<uint8_t>{c.id, 3, 36})) << c.what;
    }
}

// Hostile input: a frame start, then escaped 10s each followed by what reads as a frame start
// once the pairing of the escapes is shifted, then an end marker and a trailer that fits nothing.
Bytes nestedStarts(std::size_t bytes) {
    // Paired from the start, 10 10 55 01 00 is an escaped 10 and three data bytes. Read one byte
    // later, its second 10 joins the 55 and looks like a new frame. The length comes out just
    // under the wanted one or equal to it: 4096 gives 4 + 817 * 5 + 6 = 4095 bytes.
    Bytes out = {0x10, 0x55, 0x01, 0x00};
    while (out.size() + 10 < bytes) out.insert(out.end(), {0x10, 0x10, 0x55, 0x01, 0x00});
    out.insert(out.end(), {0x10, 0x03, 0xDE, 0xAD, 0xBE, 0xEF});
    return out;
}

TEST_F(FrameAssembly, TheSearchForAFramesEndLooksAtEachByteOnce) {
    // Four times the input costs four times the work, not sixteen: each notification's bytes are
    // searched once, wherever the frame began.
    for (std::size_t size : {std::size_t{4096}, std::size_t{16384}}) {
        auto s = std::make_shared<AssemblySession>();
        const Bytes hostile = nestedStarts(size);
        // Small notifications make repeated searching show. For 16380 bytes there are 819 of them,
        // and starting again from the frame's beginning each time would examine about 6.7 million
        // bytes.
        for (std::size_t at = 0; at < hostile.size(); at += 20)
            s->notify(Bytes(hostile.begin() + static_cast<std::ptrdiff_t>(at),
                            hostile.begin() + static_cast<std::ptrdiff_t>(std::min(at + 20, hostile.size()))));
        EXPECT_EQ(s->mInputBuffer, "") << size << ": the whole input was one candidate";
        // The upper bound grows in step with the input and leaves room for a few bytes looked at
        // again where notifications meet. The lower bound shows that the counter really counts; it
        // leaves out the six bytes of end marker and trailer.
        EXPECT_LE(s->assembler().bytesExamined(), 2 * hostile.size()) << size;
        EXPECT_GE(s->assembler().bytesExamined(), hostile.size() - 6) << size;
    }
}

TEST(FrameAssemblerText, HexStringGivesTwoDigitsAndABlankPerByte) {
    // The blank after the last byte matters: texts of successive notifications can be joined as
    // they are, 10 55 and 01 giving 10 55 01 with each byte still three characters wide.
    EXPECT_EQ(FrameAssembler::hexString({}), "");
    EXPECT_EQ(FrameAssembler::hexString({0x10, 0x55, 0x01, 0xAB}), "10 55 01 ab ");
    EXPECT_EQ(digits({0x10, 0x55, 0x01}), "105501");
}

}  // namespace
}  // namespace tethering
