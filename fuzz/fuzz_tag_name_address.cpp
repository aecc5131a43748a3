// A tag's advertised name turned into the address the system keeps for it: any name gives an
// address of character pairs joined by ":" from the characters after the family word, or
// nothing for a name of no family the system knows; never a crash. A tag of the current family
// ("KVR" and the eight digits of its last four bytes) gets the maker's prefix 54:4A.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/FuzzTarget.h"
#include "tethering/service/TetheringService.h"

namespace {

std::string tagNameLower(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string name = fuzz::text(data, size);
    const auto address = tethering::TetheringService::macAddress(name);
    if (address.has_value() != (tagNameLower(name).find("kv") != std::string::npos)) std::abort();
    if (!address) return 0;
    // Pairs of characters, the last one perhaps alone, joined by ":"; without the joints, the
    // characters of the name (after the maker's prefix for the current family).
    std::string joined;
    for (std::size_t at = 0; at < address->size(); ++at) {
        if (at % 3 == 2) {
            if ((*address)[at] != ':') std::abort();
        } else {
            joined += (*address)[at];
        }
    }
    if (!address->empty() && address->size() % 3 == 0) std::abort();  // no joint at the end
    if (name.find(joined) == std::string::npos && (joined.rfind("544A", 0) != 0 || name.find(joined.substr(4)) == std::string::npos))
        std::abort();
    if (name.size() == 11 && tagNameLower(name.substr(0, 3)) == "kvr") {
        bool digits = true;
        for (char c : name.substr(3)) digits = digits && std::isxdigit(static_cast<unsigned char>(c)) != 0;
        if (digits && address->rfind("54:4A:", 0) != 0) std::abort();
    }
    return 0;
}
