/*
 * Requests access to the tag and keeps the 4-byte challenge that comes back. The request is
 * encoded without fields; decode then copies the start of the answer into challenge, which
 * getChallenge returns by value. Unlike the other device packets here, the type does not decide
 * whether either step runs.
 */
#include "tethering/datapacket/device/J6AccessRequest.h"

#include <algorithm>

#include "platform/foundation/Console.h"
#include "tethering/datapacket/device/FieldCheck.h"
#include "tethering/packet/FieldReader.h"
#include "tethering/packet/FieldWriter.h"

namespace tethering {

namespace {
auto j6AccessRequestLog() { return platform::Console::logger("Tethering"); }
}  // namespace

J6AccessRequest::J6AccessRequest() {
    setID(MY_ID);
    j6AccessRequestLog()->info("{}", "J6AccessRequest -> init() -> getDataPacket() " + std::to_string(getDataPacket()));
}

J6AccessRequest::J6AccessRequest(uint8_t pType) {
    setID(MY_ID);
    setType(pType);
}

std::vector<uint8_t> J6AccessRequest::getChallenge() const { return challenge; }

// Every type is accepted: the answer to the request is read whatever type the tag gives it.
void J6AccessRequest::decode(std::span<const uint8_t> payload) {
    FieldReader reader(payload, *this);
    reader.require(4);
    // copy_n overwrites in place and does not grow its target, so the destination needs room for 4
    // bytes just as the payload must hold 4. Elements of challenge past the fourth stay as they
    // were.
    FieldCheck::atLeast(*this, challenge.size(), 4, "challenge");
    std::copy_n(payload.begin(), 4, challenge.begin());
}

std::vector<uint8_t> J6AccessRequest::encode() const {
    j6AccessRequestLog()->info("{}", "J6AccessRequest -> encode()");
    // Another type is only logged and the packet is still built, so a caller cannot rely on an
    // exception to catch a wrong type.
    if (getType() != DP_TYPE_GET)
        j6AccessRequestLog()->warn("{}", "ID: " + std::to_string(getID()) + " : impossible to encode Type: " +
                              std::to_string(getType()));
    j6AccessRequestLog()->info("{}", "J6AccessRequest -> encode() -> getDataPacket() " + std::to_string(getDataPacket()));
    return FieldWriter(*this).take();
}

std::string J6AccessRequest::toString() const { return "Tethering.J6AccessRequest"; }

void J6AccessRequest::listFields(Fields& fields) const {
    fields.forClass<J6AccessRequest>().add("challenge", challenge);
}

}  // namespace tethering
