// Framing of messages to and from the tag: stuffing, lite frames, noise, truncation, corruption.
#include <algorithm>
#include <any>
#include <string>
#include <typeinfo>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "platform/foundation/Console.h"
#include "platform/testing/TestEnvironment.h"
#include "tethering/link/J6Transport.h"
#include "tethering/tests/LinkBytes.h"

namespace tethering {
namespace {

using link_bytes::Bytes;
using link_bytes::concat;

// Records every message handed up, and answers with its length; an empty message yields nothing.
class RecordingLayer : public ProtocolLayer {
public:
    // The result for an empty message is an any without a value, which lets a test see how the
    // transport treats a layer that has nothing to report.
    std::any receive(const std::vector<uint8_t>& data) override {
        messages.push_back(data);
        if (data.empty()) return {};
        return data.size();
    }
    std::vector<Bytes> messages;
};

// Appends the standard CRC-32 of the bytes, computed bit by bit.
Bytes withTrailer(Bytes head) {
    // This is the reflected form of the CRC: the register starts with all bits set and the low bit
    // is handled first. Building it here keeps the expected trailer independent of the transport's
    // own calculation.
    uint32_t c = 0xFFFFFFFFu;
    for (uint8_t byte : head) {
        c ^= byte;
        // Subtracting the low bit from 0 gives a mask of all ones when the bit is 1 and 0
        // otherwise, so the polynomial is applied without a branch.
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    c = ~c;
    // The inverted register is appended low byte first, in four bytes.
    for (int s = 0; s < 32; s += 8) head.push_back(static_cast<uint8_t>(c >> s));
    return head;
}

class LinkFraming : public ::testing::Test {
protected:
    // Frames with a new transport each time, so no stored frame carries over. Where the transport
    // has nothing to send, the result is an empty list of bytes.
    Bytes frame(const Bytes& message, bool lite = false) {
        J6Transport sender(lite);
        sender.setTransmittContent(message);
        return sender.transmitt().value_or(Bytes{});
    }
    // What a transport without upper layer makes of the input, as the list of messages.
    std::vector<Bytes> unframe(const Bytes& input, bool lite = false) {
        // A new receiver for each input keeps the cases independent. Without an upper layer each
        // result holds the message bytes themselves, and the cast throws if it holds anything
        // else.
        J6Transport receiver(lite);
        std::vector<Bytes> out;
        for (auto& r : receiver.receiveAll(input)) out.push_back(std::any_cast<Bytes>(r));
        return out;
    }

    platform::TestEnvironment env;
    platform::Console::Capture console;
};

// A frame opens with 10 55, closes with 10 03 and ends with a four-byte trailer. A 10 inside the
// message is doubled, so AA 10 BB travels as AA 10 10 BB. The lite form leaves out the bytes 01 00
// after the start, which also changes the trailer.
TEST_F(LinkFraming, KnownFramesBothWays) {
    struct Case {
        Bytes message;
        bool lite;
        Bytes frame;
    };
    const std::vector<Case> cases = {
        {{0xAA, 0x10, 0xBB}, false, {0x10, 0x55, 0x01, 0x00, 0xAA, 0x10, 0x10, 0xBB, 0x10, 0x03, 0xB6, 0x4D, 0xF5, 0xA2}},
        {{0xAA, 0x10, 0xBB}, true, {0x10, 0x55, 0xAA, 0x10, 0x10, 0xBB, 0x10, 0x03, 0xDD, 0x88, 0xCA, 0xFA}},
        {{0x10}, false, {0x10, 0x55, 0x01, 0x00, 0x10, 0x10, 0x10, 0x03, 0xF3, 0x4C, 0xDC, 0x3C}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(frame(c.message, c.lite), c.frame);
        EXPECT_EQ(unframe(c.frame, c.lite), std::vector<Bytes>{c.message});
    }
}

// Sending does not use up the frame, so a repeat gives the same bytes. Setting an empty message
// discards the stored frame, as the last two lines show.
TEST_F(LinkFraming, TransmittRepeatsTheStoredFrameAndSendsNothingWithoutMessage) {
    J6Transport t(false);
    EXPECT_FALSE(t.transmitt().has_value());
    t.setTransmittContent({0x01, 0x02});
    const auto first = t.transmitt();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(t.transmitt(), first);
    t.setTransmittContent({});
    EXPECT_FALSE(t.transmitt().has_value());
}

// The 256 values include 10, 55 and 03, which have a meaning in the framing and must come through
// as plain data in both forms.
TEST_F(LinkFraming, EveryByteValueRoundTrips) {
    Bytes all;
    for (int v = 0; v < 256; ++v) all.push_back(static_cast<uint8_t>(v));
    EXPECT_EQ(unframe(frame(all)), std::vector<Bytes>{all});
    EXPECT_EQ(unframe(frame(all, true), true), std::vector<Bytes>{all});
}

TEST_F(LinkFraming, NoiseAroundFramesAndSeveralFramesInOneInput) {
    const Bytes a = frame({0xAA, 0x10, 0xBB});
    const Bytes b = frame({0x55, 0x23, 0x03});
    struct Case {
        const char* what;
        Bytes input;
        std::vector<Bytes> messages;
    };
    // Frame a is 14 bytes, so the cuts differ. Without its last 4 bytes it ends in 10 03, and the
    // next four, 10 55 01 00 from b, are taken as its trailer. Without its last 5 it ends in a
    // lone 10, which pairs with the first byte of b into an escaped 10. In both cases the receiver
    // has to go back to find the start of b.
    const std::vector<Case> cases = {
        {"noise before, bytes after", concat({{0x00, 0x03, 0x55, 0xFF}, a, {0x77, 0x10}}), {{0xAA, 0x10, 0xBB}}},
        {"one stray escape before the frame", concat({{0x10}, a}), {{0xAA, 0x10, 0xBB}}},
        {"two stray escapes before the frame", concat({{0x10, 0x10}, a}), {{0xAA, 0x10, 0xBB}}},
        {"two frames back to back", concat({a, b}), {{0xAA, 0x10, 0xBB}, {0x55, 0x23, 0x03}}},
        {"a bad frame then a good one", concat({{0x10, 0x55, 0x07}, b}), {{0x55, 0x23, 0x03}}},
        {"an escape followed by an unknown byte abandons the frame",
         concat({{0x10, 0x55, 0x01, 0x00, 0xAA, 0x10, 0x44}, b}), {{0x55, 0x23, 0x03}}},
        {"a restarted frame starts clean", concat({{0x10, 0x55, 0x01, 0x00, 0xAA, 0xBB}, b}), {{0x55, 0x23, 0x03}}},
        // A cut frame runs on into the next one; the bytes taken for its trailer or its end hold
        // that frame's start.
        {"a frame cut inside its trailer, then a good one", concat({Bytes(a.begin(), a.end() - 2), b}),
         {{0x55, 0x23, 0x03}}},
        {"a frame cut before its end, then a good one", concat({Bytes(a.begin(), a.end() - 5), b}), {{0x55, 0x23, 0x03}}},
        {"a frame cut after its end, then two good ones", concat({Bytes(a.begin(), a.end() - 4), b, a}),
         {{0x55, 0x23, 0x03}, {0xAA, 0x10, 0xBB}}},
    };
    for (const auto& c : cases) EXPECT_EQ(unframe(c.input), c.messages) << c.what;
}

TEST_F(LinkFraming, HandBuiltFrames) {
    struct Case {
        const char* what;
        Bytes head;  // frame bytes before the trailer
        std::vector<Bytes> messages;
    };
    // A list holding one empty message differs from an empty list: the first means a frame without
    // content was delivered, the second that nothing was.
    const std::vector<Case> cases = {
        {"empty message", {0x10, 0x55, 0x01, 0x00, 0x10, 0x03}, {{}}},
        {"type byte 0x10 is skipped", {0x10, 0x55, 0x01, 0x10, 0x01, 0x10, 0x03}, {{0x01}}},
        {"type byte 0x55 is skipped", {0x10, 0x55, 0x01, 0x55, 0x01, 0x10, 0x03}, {{0x01}}},
        {"version other than 1", {0x10, 0x55, 0x02, 0x00, 0x01, 0x10, 0x03}, {}},
    };
    // The trailer is computed over each head, so it fits, and the frame with version 2 is turned
    // down for its version and not for its CRC.
    for (const auto& c : cases) EXPECT_EQ(unframe(withTrailer(c.head)), c.messages) << c.what;
}

TEST_F(LinkFraming, TruncatedAndCorruptedFramesGiveNothing) {
    const Bytes good = frame({0xAA, 0x10, 0xBB});
    // One receiver takes the short frame and then the missing byte, so bytes kept between calls
    // would complete the frame and show here.
    J6Transport t(false);
    const Bytes shortByOne(good.begin(), good.end() - 1);
    EXPECT_TRUE(t.receiveAll(shortByOne).empty());
    EXPECT_TRUE(t.receiveAll({good.back()}).empty());  // a frame split over two calls is not joined
    EXPECT_TRUE(t.receiveAll({}).empty());

    // Index 4 is the first message byte, after 10 55 01 00. Turning AA into AB creates no escape,
    // so the frame keeps its shape and just the CRC can tell.
    for (size_t at : {size_t{4}, good.size() - 1}) {  // payload byte, trailer byte
        Bytes bad = good;
        bad[at] ^= 0x01;
        console.clear();
        EXPECT_TRUE(unframe(bad).empty()) << at;
        EXPECT_TRUE(console.contains("Frame dropped: CRC-32 trailer does not match")) << at;
    }
}

// A receiver that restarts inside a dropped frame can easily read the same bytes again and again.
// The test counts the bytes examined and not the time, so the result does not depend on the
// machine.
TEST_F(LinkFraming, HostileInputCostsWorkInProportionToItsSize) {
    struct Case {
        const char* what;
        Bytes unit;      // repeated after a frame start
        Bytes closing;   // end marker and a trailer that fits nothing
    };
    const std::vector<Case> cases = {
        // Escaped 10s each followed by what reads as a frame start once the escapes pair the
        // other way: every such start's frame runs to the same end.
        {"nested frame starts", {0x10, 0x10, 0x55, 0x01, 0x00}, {0x10, 0x03, 0xDE, 0xAD, 0xBE, 0xEF}},
        // Frame after frame with a wrong trailer.
        {"frames with wrong trailers", {0x10, 0x03, 0x00, 0x00, 0x00, 0x00, 0x10, 0x55, 0x01, 0x00, 0xAA}, {}},
    };
    for (const auto& c : cases) {
        // Work that grows with the square of the input would rise sixteenfold between the two
        // sizes, while the bound rises fourfold.
        for (std::size_t size : {std::size_t{4096}, std::size_t{16384}}) {
            // The frame start is followed by as many whole units as fit in the size along with the
            // closing bytes. For the nested case at 4096 that is 4 + 817 * 5 + 6 = 4095 bytes.
            Bytes input = {0x10, 0x55, 0x01, 0x00};
            while (input.size() + c.unit.size() + c.closing.size() <= size) input.insert(input.end(), c.unit.begin(), c.unit.end());
            input.insert(input.end(), c.closing.begin(), c.closing.end());
            J6Transport receiver(false);
            console.clear();
            EXPECT_TRUE(receiver.receiveAll(input).empty()) << c.what;
            // Three looks at each byte on average is the limit, so 4095 bytes of input allow
            // 12285.
            EXPECT_LE(receiver.getRxBytesExamined(), 3 * input.size()) << c.what << ", " << size << " bytes";
            const auto lines = console.lines();
            const auto warnings = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
                return line.find("Frame dropped: CRC-32 trailer does not match") != std::string::npos;
            });
            // A warning per dropped frame would let a noisy link flood the console, so a run of
            // dropped frames is summed up in one line.
            EXPECT_EQ(warnings, 1) << c.what << ", " << size << " bytes: one line for the run of dropped bytes";
        }
    }
}

TEST_F(LinkFraming, TheWarningTellsHowManyBytesWereDropped) {
    const Bytes good = frame({0x01, 0x02});
    Bytes bad = good;
    // Just the trailer is changed, so start, message and end marker stay readable and the CRC
    // check is what drops the frame.
    bad.back() ^= 0xFF;
    EXPECT_EQ(unframe(concat({bad, bad, good, bad})), (std::vector<Bytes>{{0x01, 0x02}}));
    // Two bad frames in a row make one run; the one after the good frame another.
    const std::string run = std::to_string(2 * (good.size() - 4)) + " bytes from byte 0";
    // The last bad frame follows three whole frames, so its line reads 8 bytes from byte 36.
    const std::string single = std::to_string(good.size() - 4) + " bytes from byte " + std::to_string(3 * good.size());
    EXPECT_TRUE(console.contains("Frame dropped: CRC-32 trailer does not match (" + run + ")"));
    EXPECT_TRUE(console.contains("Frame dropped: CRC-32 trailer does not match (" + single + ")"));
}

TEST_F(LinkFraming, StartByteOfTheCrc16KindIsReceivedAlike) {
    J6Transport sender(false);
    sender.setTxCrc16(false);  // any value selects the 0x02 start byte
    sender.setTransmittContent({0x42});
    const Bytes f = sender.transmitt().value();
    // The second byte is what tells the two kinds apart: 02 here, 55 in the frames above.
    EXPECT_EQ(f[1], 0x02);
    J6Transport receiver(false);
    EXPECT_EQ(unframe(f), std::vector<Bytes>{{0x42}});
    // The helper uses a receiver of its own, so the frame is received once more here to read the
    // flag from this one.
    receiver.receive(f);
    EXPECT_TRUE(receiver.isRxCrc16());
}

// The caller can cast the result to a list without testing it first: with no frame it is an empty
// list and not an empty any.
TEST_F(LinkFraming, ReceiveAlwaysGivesTheListOfTheUpperLayersResults) {
    RecordingLayer upper;
    J6Transport t(false);
    // The transport is given a plain pointer, so the upper layer is declared first and outlives
    // it.
    t.setUpperProtocolLayer(&upper);
    const Bytes a = frame({0x01, 0x02, 0x03});
    const Bytes nothing = withTrailer({0x10, 0x55, 0x01, 0x00, 0x10, 0x03});  // the upper layer yields nothing
    struct Case {
        const char* what;
        Bytes input;
        std::vector<size_t> results;
    };
    const std::vector<Case> cases = {
        {"no frame", {0x00, 0x01}, {}},
        {"one frame", a, {3}},
        {"two frames", concat({a, frame({0x09})}), {3, 1}},
        {"a frame that yields nothing is left out", concat({nothing, a}), {3}},
    };
    for (const auto& c : cases) {
        const std::any result = t.receive(c.input);
        ASSERT_EQ(result.type(), typeid(std::vector<std::any>)) << c.what;
        std::vector<size_t> sizes;
        // The recording layer answers with the message length as size_t, and the cast has to name
        // exactly that type.
        for (const auto& r : std::any_cast<const std::vector<std::any>&>(result)) sizes.push_back(std::any_cast<size_t>(r));
        EXPECT_EQ(sizes, c.results) << c.what;
    }
    // One transport and one layer serve the four cases, so the messages add up: 0 + 1 + 2 + 2 = 5.
    // The empty message is among them, although its result was left out of the list.
    EXPECT_EQ(upper.messages.size(), 5u) << "every delivered frame reaches the upper layer";
    // The last frame handed in was a, so its message is the one still held.
    EXPECT_EQ(t.getDecodedMsg(), (Bytes{0x01, 0x02, 0x03}));
}

TEST_F(LinkFraming, BaseLayerReceivesAnEmptyList) {
    ProtocolLayer base;
    const auto r = base.receive({0x01});
    // The any must hold a list, if an empty one, so that callers can cast the result of a plain
    // layer just as they cast the transport's.
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(std::any_cast<std::vector<std::any>>(r).empty());
    EXPECT_FALSE(base.transmitt().has_value());
    EXPECT_EQ(base.getLowerProtocolLayer(), nullptr);
}

}  // namespace
}  // namespace tethering
