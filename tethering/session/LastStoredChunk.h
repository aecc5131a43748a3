#pragma once
#include <cstdint>
#include <string>

namespace tethering {

// The last log chunk the session stored for each tag: its handle and a digest of its text, kept in
// the user defaults so that it outlives the process. When the link drops after a chunk was stored
// but before the tag had its acknowledgement, the tag sends the same chunk again on the next
// connection; known by this mark, it is acknowledged without being stored a second time.
class LastStoredChunk {
public:
    static constexpr const char* defaultsKey = "J6_LAST_STORED_CHUNK";

    // SHA-256 of the chunk's JSON text, in lower-case hexadecimal.
    static std::string digest(const std::string& raw);
    // Whether the tag's last stored chunk had this handle and digest.
    static bool isLastStored(const std::string& uid, uint16_t handle, const std::string& digest);
    // Records the chunk just stored as the tag's last.
    static void remember(const std::string& uid, uint16_t handle, const std::string& digest);
};

}  // namespace tethering
