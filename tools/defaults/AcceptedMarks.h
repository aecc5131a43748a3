#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

namespace tools {

// Records an endpoint has accepted whose stored row could not be removed yet, one text mark each
// under one user-defaults key, so that a mark outlives the process: a marked record is never sent
// again, and its removal is tried again at the next launch. Safe from any thread.
class AcceptedMarks {
public:
    // `table` holds the records marked: a mark that cannot be written is counted as one of its
    // rows not stored. Null: the caller tells such a mark itself.
    AcceptedMarks(const char* defaultsKey, const char* table) : key_(defaultsKey), table_(table) {}
    AcceptedMarks(const AcceptedMarks&) = delete;
    AcceptedMarks& operator=(const AcceptedMarks&) = delete;

    // What a mark of a stored row names: its row id, then a text of the record's own that tells
    // it from a later record under the same id ("<id>@<text>").
    struct Named {
        int64_t id = 0;
        std::string text;
    };
    static std::string markOf(int64_t id, const std::string& text);
    // Row ids are never negative: the id part is 1 to 18 digits and nothing else, so that it
    // always fits. Nothing for any other mark (an edited file): it names no row.
    static std::optional<Named> read(const std::string& mark);

    const char* defaultsKey() const { return key_; }
    std::vector<std::string> all() const;
    std::unordered_set<std::string> set() const;
    bool contains(const std::string& mark) const;
    // Whether the mark reached the disk; it holds for this process in any case. One that did not
    // leaves the accepted record to be sent once more by a later process, unless a later write of
    // the defaults carries it there: so it is counted at the run's end (`countUnwritten`), from
    // the file, as a record of the table not stored, unless the refused removal it stands in for
    // was counted already (`removalCounted`), so that one record is counted once.
    bool add(const std::string& mark, bool removalCounted = false) const;
    // Drops the given marks with one write of what is left.
    void drop(const std::unordered_set<std::string>& marks) const;

    struct Pass {
        std::size_t removed = 0;  // marks whose row is gone now
        std::size_t left = 0;     // marks whose row is still stored
        bool finished = true;     // false when a stop ended it early
    };
    // One pass over every mark, oldest first: `remove(mark)` answers whether its row is gone
    // (removed now, or not there). The marks whose rows went are dropped by one write at the end,
    // so the pass stays linear in the marks. A stop of the main loop (termination) is heard
    // between two removals; the marks it did not reach wait for the next pass.
    Pass retryRemovals(const std::function<bool(const std::string&)>& remove) const;

    // The marks of every key whose write failed and that no later write carried to the disk,
    // each counted once as a record of its table not stored (see `add`). At the run's end.
    static void countUnwritten();

    // The accepted records this process could not settle in the store, whose marks stand for
    // them: `keep` adds the mark (as `add`) and remembers it for this process, `remember` takes
    // one already in the defaults, `settled` forgets those whose rows were settled since.
    // `beforeRemoval` adds one whose removal is tried next, whose outcome may never be heard (a
    // stop's deadline ends it after the loop's last turn): it stands while its row is stored.
    bool keep(const std::string& mark, bool removalCounted) const;
    void remember(const std::string& mark) const;
    void beforeRemoval(const std::string& mark) const;
    void settled(const std::unordered_set<std::string>& marks) const;
    struct Standing {
        std::size_t marked = 0;    // its mark is in the defaults file on disk: never sent again
        std::size_t unmarked = 0;  // it is not: a later process may send it once more
    };
    // Told from the file on disk as it is now: a mark whose write failed but that a later write of
    // the defaults carried to the disk counts as marked. A mark written before its removal counts
    // only while `stillStored` finds its row (without it, not at all).
    Standing standing(const std::function<bool(const std::string& mark)>& stillStored = {}) const;
    void resetForTests() const;

private:
    const char* key_;
    const char* table_;
    mutable std::mutex keptMutex_;
    mutable std::set<std::string> kept_;            // guarded by keptMutex_
    mutable std::set<std::string> beforeRemoval_;  // guarded by keptMutex_
};

}  // namespace tools
