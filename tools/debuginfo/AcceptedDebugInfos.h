#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "tools/defaults/AcceptedMarks.h"

namespace tools {

class DebugInfo;
struct RealmDebugInfo;

// Debug-info records the endpoint has accepted whose row could not be removed yet. A record is
// named by its id with the random token it was made with: a new record takes the largest id + 1,
// a new file starts again at 0, and the records of a replayed run share one time stamp, so
// neither names a record alone. A row from before tokens has none: its mark holds its time stamp
// in the token's place and names only a row without a token, never a record made since.
class AcceptedDebugInfos {
public:
    static constexpr const char* defaultsKey = "DEBUGINFO_ACCEPTED_NOT_REMOVED";

    static const AcceptedMarks& marks();
    static std::string markOf(int64_t id, const std::string& timeStamp, const std::string& token);
    static std::string markOf(const DebugInfo& record);
    static std::string markOf(const RealmDebugInfo& row);

    // An accepted record whose removal is left to a worker: marked before the removal is tried, so
    // that a removal cut off at a stop, whose outcome is never heard, leaves its record marked, and
    // told as not removed while its row is stored. A refused write is counted only if the removal
    // is refused too (`keep`).
    static void markBeforeRemoval(const std::string& mark) { marks().beforeRemoval(mark); }
    // The removal is done: the mark stands for nothing now.
    static void removed(const std::string& mark);
    // An accepted record whose row stayed: marked so that no send takes it again, and counted.
    // Answers whether the mark reached the disk; a mark that did not is a record not stored
    // (unless `removalCounted`: the refused removal counted it already).
    static bool keep(const std::string& mark, bool removalCounted = false);
    // Removes an accepted record's row now, on the calling thread; a row that stays is kept as
    // above. Answers whether the row is gone.
    static bool remove(const DebugInfo& record);
    // The launch pass: every marked row removed again, with one write of the marks at its end.
    static AcceptedMarks::Pass retryRemovals();
    // Accepted records this process could not remove and that are still stored: those whose
    // mark reached the disk are never sent again; the others may be sent once more by a later process.
    using Unremoved = AcceptedMarks::Standing;
    static Unremoved unremoved();
    static void resetForTests() { marks().resetForTests(); }
};

}  // namespace tools
