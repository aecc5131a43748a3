/*
 * Parses the tag's nine-byte firmware version report and builds the request for it. decode() reads
 * six values in wire order into locals and then stores them through the setters. The request
 * carries no fields, so nothing has to be set before encode() except the type.
 */
#include "tethering/datapacket/logs/SwVersion.h"

#include "tethering/packet/FieldReader.h"
#include "tethering/packet/FieldWriter.h"

namespace tethering {

namespace {
// Four single bytes, a 32-bit version and the bank byte: 4 + 4 + 1 = 9.
constexpr std::size_t kSwVersionPayloadSize = 9;
}

SwVersion::SwVersion() { setID(MY_ID); }

SwVersion::SwVersion(uint8_t pType) : SwVersion() { setType(pType); }

// A wrong type or a long payload is only reported; a short one is refused before anything changes.
void SwVersion::decode(std::span<const uint8_t> payload) {
    const std::string id = "ERROR: ID: " + std::to_string(getID());
    if (getType() != DP_TYPE_STATUS) throwException(id + " : impossible to decode Type: " + std::to_string(getType()));
    // Bytes beyond the ninth are never read: of a 12-byte payload the last three are ignored.
    if (payload.size() > kSwVersionPayloadSize) throwException(id + " : size to large");
    FieldReader reader(payload, *this);
    // Unlike the two checks above, this one ends the decode, so the reads below have their nine
    // bytes.
    reader.require(kSwVersionPayloadSize);
    // Each read moves the reader forward, so the order of these lines is the wire layout; swapping
    // two of them would put bytes into the wrong fields.
    const uint8_t productByte = reader.u8();
    const uint8_t transportByte = reader.u8();
    const uint8_t applicationByte = reader.u8();
    const uint8_t labelByte = reader.u8();
    // The wider signed type keeps large versions positive: 0xFFFFFFFF stays 4294967295.
    const int64_t version = reader.u32();
    const uint8_t bankByte = reader.u8();
    // Storing starts only after the last read, so the fields always come from the same payload.
    setProduct(productByte);
    setTransport(transportByte);
    setApplication(applicationByte);
    setLabel(labelByte);
    setVer(version);
    etBank(bankByte);
}

// The request is the packet word alone, whatever the type.
std::vector<uint8_t> SwVersion::encode() const {
    if (getType() != DP_TYPE_GET)
        throwException("ERROR: ID: " + std::to_string(getID()) + " : impossible to encode Type: " +
                       std::to_string(getType()));
    return FieldWriter(*this).take();
}

// The payload has a fixed length, so there is no further part to announce.
int64_t SwVersion::getSizeDynamic() const { return 0; }

std::string SwVersion::toString() const {
    // std::to_string() takes the bytes as integers, so label 27 prints as "27" and not as a
    // control character.
    return "SwVersion: [Product= " + std::to_string(product) + ",  Transport= " + std::to_string(transport) +
           ", Application= " + std::to_string(application) + ",  Label= " + std::to_string(label) +
           ", Ver= " + std::to_string(ver) + ", Bank= " + std::to_string(bank) + "]";
}

uint8_t SwVersion::getProduct() const { return product; }
uint8_t SwVersion::getTransport() const { return transport; }
uint8_t SwVersion::getApplication() const { return application; }
uint8_t SwVersion::getLabel() const { return label; }
int64_t SwVersion::getVer() const { return ver; }
uint8_t SwVersion::getBank() const { return bank; }
// The one public setter of this class; the others are private and serve decode().
void SwVersion::etBank(uint8_t value) { bank = value; }
void SwVersion::setProduct(uint8_t value) { product = value; }
void SwVersion::setTransport(uint8_t value) { transport = value; }
void SwVersion::setApplication(uint8_t value) { application = value; }
void SwVersion::setLabel(uint8_t value) { label = value; }
void SwVersion::setVer(int64_t value) { ver = value; }

void SwVersion::listFields(Fields& fields) const {
    fields.forClass<SwVersion>()
        .add("product", product)
        .add("transport", transport)
        .add("application", application)
        .add("label", label)
        .add("ver", ver)
        .add("bank", bank);
}

}  // namespace tethering
