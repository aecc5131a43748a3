#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>

#include "tools/defaults/AcceptedMarks.h"

namespace tools {

// Encrypted records the back end accepted whose "sent" change the store refused, one mark each in
// the user defaults: a marked record is sent by nothing, and the next launch's recovery sets its
// row "sent" and drops the mark. A mark names the record by its id with the first characters of
// its data, which hold the record's own random IV: ids come back once the top row goes or a new
// file is made, and a whole tag session may share one time stamp and one secret. Any thread.
class AcceptedEncryptedEntities {
public:
    static constexpr const char* defaultsKey = "ENCRYPTED_ENTITY_ACCEPTED_NOT_MARKED";
    // 24 base64 characters are 18 bytes: the whole 16-byte IV the data begins with.
    static constexpr std::size_t ivTextLength = 24;

    static const AcceptedMarks& marks();
    static std::string markOf(int64_t id, const std::string& data);
    // The id and IV text a mark names; nothing for a mark this process would not write.
    static std::optional<AcceptedMarks::Named> readMark(const std::string& mark);

    // Marks an accepted record whose row is left as it was. Answers whether the mark reached the
    // disk; it holds for this process in any case, and one that did not leaves the record to be
    // sent once more by a later process.
    static bool keep(int64_t id, const std::string& data);
    // Marks the recovery set on their rows or dropped: they stand for nothing of this process now.
    static void settled(const std::unordered_set<std::string>& gone) { marks().settled(gone); }

    // Accepted records this process could not mark as sent whose marks still stand: those on disk
    // are never sent again; the others may be sent once more by a later process.
    using Unmarked = AcceptedMarks::Standing;
    static Unmarked unmarked() { return marks().standing(); }
    static void resetForTests() { marks().resetForTests(); }
};

}  // namespace tools
