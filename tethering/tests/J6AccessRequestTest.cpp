/*
 * Checks the access request and the challenge response as bytes, console lines and fields. A
 * request is built, given another type and encoded, with the capture cleared before each step so
 * that a comparison sees that step's lines alone. The later tests decode short byte strings and
 * read the challenge, status, id and type back.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/foundation/Console.h"
#include "tethering/datapacket/device/J6AccessRequest.h"
#include "tethering/datapacket/device/J6ChallengeResponse.h"

using tethering::J6AccessRequest;
using tethering::J6ChallengeResponse;
using Bytes = std::vector<uint8_t>;

TEST(J6AccessRequest, PrintsItsLinesAndEncodesEveryType) {
    platform::Console::Capture capture;
    J6AccessRequest request;
    EXPECT_EQ(capture.lines(), (std::vector<std::string>{"J6AccessRequest -> init() -> getDataPacket() 148"}));

    capture.clear();
    // The word is the id shifted left by two plus the type, sent low byte first: 37 * 4 + 0 = 148,
    // which is 94 00.
    EXPECT_EQ(request.encode(), (Bytes{0x94, 0x00}));
    EXPECT_EQ(capture.lines(), (std::vector<std::string>{"J6AccessRequest -> encode()",
                                                         "J6AccessRequest -> encode() -> getDataPacket() 148"}));

    capture.clear();
    request.setType(J6AccessRequest::DP_TYPE_SET);
    // SET is reported on the console as impossible, yet the packet still encodes: 148 + 1 = 149,
    // which is 95 00.
    EXPECT_EQ(request.encode(), (Bytes{0x95, 0x00}));
    EXPECT_EQ(capture.lines(), (std::vector<std::string>{"J6AccessRequest -> encode()",
                                                         "ID: 37 : impossible to encode Type: 1",
                                                         "J6AccessRequest -> encode() -> getDataPacket() 149"}));

    capture.clear();
    J6AccessRequest typed(J6AccessRequest::DP_TYPE_GET);
    EXPECT_TRUE(capture.lines().empty()) << "the typed initialiser prints nothing";
}

TEST(J6AccessRequest, HandsOverTheChallengeOfTheTagsAnswer) {
    J6AccessRequest answer;
    EXPECT_EQ(answer.getChallenge(), Bytes(4, 0));
    for (uint8_t type : {0, 1, 2}) {
        J6AccessRequest received;
        received.setType(type);
        // The challenge is the first four bytes whichever of the three types is set, so the fifth
        // byte, 0E, is left out.
        received.decode(Bytes{0x0A, 0x0B, 0x0C, 0x0D, 0x0E});
        EXPECT_EQ(received.getChallenge(), (Bytes{0x0A, 0x0B, 0x0C, 0x0D})) << "type " << int(type);
    }
}

TEST(J6ChallengeResponse, KeepsTheTagsStatusAndNeverHandsOutItsChallenge) {
    J6ChallengeResponse response;
    response.setType(J6ChallengeResponse::DP_TYPE_STATUS);
    // A start value other than 0 makes the decoded 0 visible.
    response.status = 9;
    response.decode(Bytes{0x00});
    EXPECT_EQ(response.status, 0);
    EXPECT_EQ(response.getID(), 38);
    EXPECT_EQ(response.getType(), J6ChallengeResponse::DP_TYPE_STATUS);

    // Five bytes go in and the first four are kept.
    response.setChallenge({1, 2, 3, 4, 5});
    EXPECT_EQ(response.challenge, (Bytes{1, 2, 3, 4}));
    EXPECT_EQ(response.getChallenge(), Bytes(4, 0)) << "only the access request answers its challenge";
}
