// The stored marks of the last log chunk each tag had stored, as the settings file holds them
// after an earlier run, another version or an edit: any value under the key marks nothing or marks
// the chunk it names, never a crash. A mark is taken only in its own shape (an object with an
// unsigned "handle" and a text "digest"); remembering a chunk afterwards marks it and keeps the
// marks of the other tags as they were.
//
// Input: the JSON text stored under the key (the settings file around it is written whole).
#include <cstdint>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "fuzz/FuzzTarget.h"
#include "platform/foundation/UserDefaults.h"
#include "tethering/session/LastStoredChunk.h"

namespace {

using tethering::LastStoredChunk;

// Whether `mark` is one in the shape the session writes, naming this handle and digest.
bool chunkMarkNames(const nlohmann::json& mark, uint64_t handle, const std::string& digest) {
    if (!mark.is_object() || !mark.contains("handle") || !mark.contains("digest")) return false;
    if (!mark["handle"].is_number_unsigned() || !mark["digest"].is_string()) return false;
    return mark["handle"].get<uint64_t>() == handle && mark["digest"].get<std::string>() == digest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::scratchDataDirectory();
    auto& defaults = platform::UserDefaults::standard();
    const auto path = defaults.path();
    const std::string text = fuzz::text(data, size);
    if (platform::FileManager::writeAtomically(path, std::string("{\"") + LastStoredChunk::defaultsKey + "\":" + text + "}"))
        std::abort();
    platform::UserDefaults::resetStandardForTests();
    auto& settings = platform::UserDefaults::standard();
    const auto marks = settings.dictionaryForKey(LastStoredChunk::defaultsKey);

    // Every tag the marks name is asked for the chunk its mark names, and for another.
    if (marks && marks->is_object()) {
        for (auto it = marks->begin(); it != marks->end(); ++it) {
            const auto& mark = it.value();
            const uint64_t handle = mark.is_object() && mark.contains("handle") && mark["handle"].is_number_unsigned()
                                        ? mark["handle"].get<uint64_t>()
                                        : 0;
            const std::string digest = mark.is_object() && mark.contains("digest") && mark["digest"].is_string()
                                           ? mark["digest"].get<std::string>()
                                           : std::string("d");
            const bool fits = handle <= 0xFFFF && !digest.empty();
            const bool named = LastStoredChunk::isLastStored(it.key(), static_cast<uint16_t>(handle), digest);
            if (named != (fits && chunkMarkNames(mark, handle, digest))) std::abort();
            if (LastStoredChunk::isLastStored(it.key(), static_cast<uint16_t>(handle + 1), digest + "0")) std::abort();
        }
    }

    // Remembering keeps the other tags' marks.
    const std::string tag = "54:4A:12:34:56:78";
    const std::string digest = LastStoredChunk::digest("{\"dataPacket\":\"J6LogData\"}");
    LastStoredChunk::remember(tag, 7, digest);
    const auto after = settings.dictionaryForKey(LastStoredChunk::defaultsKey);
    if (!after || !after->is_object()) return 0;  // a file it could not set aside refuses writes
    if (!LastStoredChunk::isLastStored(tag, 7, digest)) std::abort();
    if (marks && marks->is_object())
        for (auto it = marks->begin(); it != marks->end(); ++it)
            if (it.key() != tag && (!after->contains(it.key()) || (*after)[it.key()] != it.value())) std::abort();
    return 0;
}
