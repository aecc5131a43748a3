/*
 * Builds the SET packet that carries a four-byte response and reads the one-byte status that comes
 * back. Both setters go through copyFour, which overwrites the first four elements of a vector in
 * place. encode then sends the response alone, while challenge is merely kept and listed.
 */
#include "tethering/datapacket/device/J6ChallengeResponse.h"

#include <algorithm>

#include "tethering/datapacket/device/FieldCheck.h"
#include "tethering/packet/ExceptionType.h"
#include "tethering/packet/FieldReader.h"
#include "tethering/packet/FieldWriter.h"

namespace tethering {

J6ChallengeResponse::J6ChallengeResponse() { setID(MY_ID); }

J6ChallengeResponse::J6ChallengeResponse(uint8_t pType, const std::vector<uint8_t>& mresponse) {
    setID(MY_ID);
    setType(pType);
    setResponse(mresponse);
}

void J6ChallengeResponse::copyFour(const std::vector<uint8_t>& from, std::vector<uint8_t>& into, const char* name) {
    // Both sizes are checked before the copy, the target's too: challenge and response are public
    // vectors that a caller can shrink, and copy_n would then write past the end. From {1, 2, 3,
    // 4, 5} the 5 is ignored.
    FieldCheck::atLeast(*this, from.size(), 4, name);
    FieldCheck::atLeast(*this, into.size(), 4, name);
    std::copy_n(from.begin(), 4, into.begin());
}

void J6ChallengeResponse::setResponse(const std::vector<uint8_t>& mresponse) { copyFour(mresponse, response, "response"); }

void J6ChallengeResponse::setChallenge(const std::vector<uint8_t>& mchallenge) {
    copyFour(mchallenge, challenge, "challenge");
}

// Every type is accepted.
void J6ChallengeResponse::decode(std::span<const uint8_t> payload) {
    FieldReader reader(payload, *this);
    reader.require(1);
    status = reader.u8();
}

std::vector<uint8_t> J6ChallengeResponse::encode() const {
    if (getType() != DP_TYPE_SET)
        throw ExceptionType::dataPacketException(*this, "ID: ", " : impossible to encode Type: ", ")");
    // response may have been replaced directly since setResponse ran, so its length is checked
    // again before four bytes are taken from it.
    FieldCheck::atLeast(*this, response.size(), 4, "response");
    return FieldWriter(*this).bytes(std::span<const uint8_t>(response.data(), 4)).take();
}

std::string J6ChallengeResponse::toString() const { return "J6ChallengeResponse"; }

void J6ChallengeResponse::listFields(Fields& fields) const {
    fields.forClass<J6ChallengeResponse>().add("challenge", challenge).add("response", response).add("status", status);
}

}  // namespace tethering
