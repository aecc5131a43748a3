/*
 * Holds an IMEI as text and converts it to and from bytes. The setters pass through toSystemImei,
 * which pads odd lengths with 'F' so that two characters fill each byte. Validity is a separate
 * question that the setters do not ask.
 */
#include "tethering/packet/Imei.h"

#include "platform/foundation/Console.h"
#include "tethering/packet/Errors.h"
#include "tools/math/Convert.h"

namespace tethering {

namespace {
auto imeiLog() { return platform::Console::logger("Tethering"); }
}  // namespace

Imei::Imei(const std::vector<uint8_t>& pbImei) { setImeiBinary(pbImei); }

Imei::Imei(const std::optional<std::string>& sImei) {
    if (!sImei) {
        // Returns without calling setImei, so no text is assigned.
        imeiLog()->debug("{}", "Imei value is nil");
        return;
    }
    setImei(*sImei);
}

std::string Imei::getImeiNotEncoded() const {
    std::string text = imei.value_or("");
    // Drops at most one 'F', whether it was added as padding or belonged to the given text.
    if (!text.empty() && text.back() == 'F') text.pop_back();
    return text;
}

std::string Imei::getImei() const { return imei.value_or(""); }

void Imei::setImeiNotEncoded(const std::string& pImei) { setImei(pImei); }

void Imei::setImei(const std::string& pImei) {
    imei = toSystemImei(pImei);
    // The length is checked after padding and only logged; the long text stays stored. Seventeen
    // characters become eighteen and trigger the message.
    if (imei->size() > 16) imeiLog()->debug("{}", "Imei string too long");
}

std::vector<uint8_t> Imei::getImeiBinary() const {
    tools::Convert convert;
    // Fifteen digits plus the filler make sixteen characters, which fill the eight bytes exactly.
    return tools::Convert::resizeArray(convert.toHex(getImei()), 0, 8);
}

void Imei::setImeiBinary(const std::vector<uint8_t>& pbImei) {
    // Thrown before the assignment, so an empty buffer leaves the earlier value in place.
    if (pbImei.empty()) throw Errors::IMEI::bufferIsEmpty;
    imei = toSystemImei(tools::Convert::toHex(pbImei));
}

std::string Imei::toSystemImei(const std::optional<std::string>& sImei) const {
    std::string text = sImei.value_or("");
    // An empty text has even length and stays empty.
    if (text.size() % 2 == 1) text += 'F';
    return text;
}

bool Imei::isValid() const { return isValid(imei); }

bool Imei::isValid(const std::optional<std::string>& pImei) const {
    if (!pImei || pImei->empty()) return false;
    // Same outcome as an unanchored search for fifteen digits and an optional filler.
    int run = 0;
    for (char c : *pImei) {
        // Any other character restarts the count, so fourteen digits, an 'F' and one more digit do
        // not pass.
        run = (c >= '0' && c <= '9') ? run + 1 : 0;
        if (run == 15) return true;
    }
    return false;
}

std::string Imei::toString() const { return "Imei [" + imei.value_or("") + "]"; }

void Imei::listFields(Fields& fields) const { fields.forClass<Imei>().add("imei", imei); }

}  // namespace tethering
