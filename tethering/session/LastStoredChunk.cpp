/*
 * Hashes a chunk's text and keeps one mark per tag uid, a handle with a digest, in a JSON
 * dictionary under a single defaults key. The check and the record both take the digest as text,
 * so a caller computes it once for the two. Recording replaces that uid's mark and leaves the
 * other tags' marks alone.
 */
#include "tethering/session/LastStoredChunk.h"

#include <array>
#include <cstdio>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include "platform/foundation/Console.h"
#include "platform/foundation/UserDefaults.h"

namespace tethering {

std::string LastStoredChunk::digest(const std::string& raw) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
    unsigned int size = 0;
    // A failed hash gives an empty text, which isLastStored never matches, so the chunk counts as
    // new.
    if (EVP_Digest(raw.data(), raw.size(), md.data(), &size, EVP_sha256(), nullptr) != 1) return {};
    std::string text;
    char digits[3];
    for (unsigned int i = 0; i < size; ++i) {
        std::snprintf(digits, sizeof digits, "%02x", md[i]);
        text += digits;
    }
    return text;
}

bool LastStoredChunk::isLastStored(const std::string& uid, uint16_t handle, const std::string& digest) {
    if (digest.empty()) return false;
    const auto marks = platform::UserDefaults::standard().dictionaryForKey(defaultsKey);
    if (!marks || !marks->contains(uid)) return false;
    const auto& mark = (*marks)[uid];
    // A mark of another shape (an edited file) marks nothing.
    if (!mark.is_object() || !mark.contains("handle") || !mark.contains("digest")) return false;
    if (!mark["handle"].is_number_unsigned() || !mark["digest"].is_string()) return false;
    // Compared in 64 bits: a recorded 65537 cut to 16 bits would wrongly equal handle 1.
    return mark["handle"].get<uint64_t>() == handle && mark["digest"].get<std::string>() == digest;
}

void LastStoredChunk::remember(const std::string& uid, uint16_t handle, const std::string& digest) {
    auto& defaults = platform::UserDefaults::standard();
    auto marks = defaults.dictionaryForKey(defaultsKey).value_or(nlohmann::json::object());
    // Indexing an array or a number by uid would throw.
    if (!marks.is_object()) marks = nlohmann::json::object();
    marks[uid] = {{"handle", handle}, {"digest", digest}};
    if (!defaults.setObject(defaultsKey, marks))
        platform::Console::logger("Tethering")->info("{}", "The last stored chunk could not be recorded");
}

}  // namespace tethering
