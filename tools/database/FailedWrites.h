#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tools {

// The process-wide account of what the store could not keep: rows not stored or not removed by
// the table they were for, and reads the damaged file refused by the table read. The first loss
// of a table posts Database::writeFailedNotification, the first refused read of one
// Database::readFailedNotification, each with userInfo {"kind": table, "file", "error"} (and
// "change": "removed" for a removal, "kept" and "said" for a refusal that lost nothing). A
// connection decides what a failure lost and tells it here; everything else reads the account.
// Any thread.
class FailedWrites {
public:
    enum class Change { stored, removed };
    // Who still holds what a refused write was about: its source (a tag log chunk left
    // unacknowledged stays on the tag, which sends it again), the store (a status change refused
    // on a row that stays stored, and is taken again) or its receiver (a record the back end
    // accepted, whose "sent" change a mark outside the store stands for).
    enum class Keeper { source, store, receiver };

    // Said by a caller, on its thread, for the rows of `kind` it writes while this lives: a
    // refusal of one lost nothing, so it is told and counted apart, never as a row not stored.
    // Rows of other tables (a record an observer makes meanwhile) are counted as ever. `said`
    // tells it in a line: what the tag does with it ("not acknowledged: the tag keeps it and sends
    // it again"), or what could not be marked ("as being sent"). The innermost one holds.
    class Kept {
    public:
        Kept(Keeper keeper, std::string kind, std::string said);
        ~Kept();
        Kept(const Kept&) = delete;
        Kept& operator=(const Kept&) = delete;

        Keeper keeper() const { return keeper_; }
        const std::string& kind() const { return kind_; }
        const std::string& said() const { return said_; }
        const Kept* outer() const { return outer_; }

    private:
        Keeper keeper_;
        std::string kind_;
        std::string said_;
        const Kept* outer_;
    };
    struct KeptRows {
        std::string kind;
        Keeper keeper;
        std::string said;
        int64_t rows;
    };

    // Counts `rows` of `kind` as not stored (or not removed), or as kept when the calling thread
    // said so; answers whether it was the first of that kind and change.
    static bool count(const std::string& kind, int64_t rows, const std::string& file, const std::string& error,
                      Change change = Change::stored);
    // Counts one read of `table` that the damaged file refused; answers whether it was the first.
    static bool countRead(const std::string& table, const std::string& file, const std::string& error);

    // Rows not stored or not removed since the last reset, by table.
    static std::map<std::string, int64_t> byKind();
    static std::map<std::string, int64_t> byKind(Change change);
    // Refusals that lost nothing, by table, keeper and what was said, in the order first met.
    static std::vector<KeptRows> kept();
    // Refused reads since the last reset, by the table read.
    static std::map<std::string, int64_t> readsByTable();
    // Rows the calling thread has counted so far, kept ones included: taken before a change, it
    // tells whether the change's refusal was counted.
    static uint64_t onThisThread();
    static void reset();
};

}  // namespace tools
