/*
 * Keeps text marks as one array under a user-defaults key, and beside it in memory what this
 * process knows about them. Adding and dropping re-read the whole array and write it back under
 * one mutex shared by all instances. A process-wide map holds the marks whose write failed until
 * countUnwritten checks them against the file. Each instance also has two sets under its own
 * mutex, one for records known to be kept and one for those whose removal is still open, and
 * standing counts from these. No function here holds two of the mutexes at once, so they have no
 * locking order to respect.
 */
#include "tools/defaults/AcceptedMarks.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/testing/TestEnvironment.h"
#include "tools/database/Database.h"

namespace tools {

namespace {
// One read-modify-write of a key at a time: an add during a pass's final write must not be lost.
std::mutex acceptedMarksMutex;

// Marks whose write failed, by key and mark: counted only at the end, from the file, since a
// later write of the defaults may still carry them to the disk.
struct UnwrittenMark {
    // Only the pointer is kept, so the table name must live until countUnwritten has used it.
    const char* table;
    bool removalCounted;
};
std::mutex unwrittenMutex;
// The map is allocated once and never destroyed, so it can still be used while other statics are
// torn down. Callers hold unwrittenMutex for as long as they use the reference.
std::map<std::pair<std::string, std::string>, UnwrittenMark>& unwrittenMarks() {
    static auto* marks = new std::map<std::pair<std::string, std::string>, UnwrittenMark>();
    return *marks;
}

// Registered while the statics are initialised, so a reset between tests also clears failed writes
// left by an earlier test.
const bool unwrittenMarksResetRegistered = [] {
    platform::SingletonResets::add("tools.AcceptedMarks", [] {
        std::lock_guard lock(unwrittenMutex);
        unwrittenMarks().clear();
    });
    return true;
}();

// Reads the stored value rather than the one held in memory, which all() uses; the two differ
// after a failed write. A missing key or a value that is not an array gives an empty set.
std::unordered_set<std::string> marksOnDisk(const char* key) {
    std::unordered_set<std::string> onDisk;
    if (const auto stored = platform::UserDefaults::standard().storedObjectForKey(key); stored && stored->is_array())
        for (const auto& mark : *stored)
            if (mark.is_string()) onDisk.insert(mark.get<std::string>());
    return onDisk;
}
}  // namespace

std::string AcceptedMarks::markOf(int64_t id, const std::string& text) { return std::to_string(id) + "@" + text; }

// Splits at the first '@', so the text may hold more of them: "12@a@b" gives id 12 and text "a@b".
// The limit of 18 digits keeps the id below 10^18, so the sum below cannot overflow int64_t. An
// empty text is accepted.
std::optional<AcceptedMarks::Named> AcceptedMarks::read(const std::string& mark) {
    const auto at = mark.find('@');
    if (at == std::string::npos || at == 0 || at > 18) return std::nullopt;
    Named named;
    for (std::size_t i = 0; i < at; ++i) {
        if (mark[i] < '0' || mark[i] > '9') return std::nullopt;
        named.id = named.id * 10 + (mark[i] - '0');
    }
    named.text = mark.substr(at + 1);
    return named;
}

std::vector<std::string> AcceptedMarks::all() const {
    std::vector<std::string> marks;
    const auto stored = platform::UserDefaults::standard().arrayForKey(key_);
    if (!stored || !stored->is_array()) return marks;
    // An entry of another type (an edited file) marks nothing.
    for (const auto& mark : *stored)
        if (mark.is_string()) marks.push_back(mark.get<std::string>());
    return marks;
}

std::unordered_set<std::string> AcceptedMarks::set() const {
    auto marks = all();
    return {std::make_move_iterator(marks.begin()), std::make_move_iterator(marks.end())};
}

bool AcceptedMarks::contains(const std::string& mark) const {
    const auto marks = all();
    return std::find(marks.begin(), marks.end(), mark) != marks.end();
}

// A new mark goes to the end, which keeps the array oldest first. The array is written even when
// the mark is already listed, so adding it again retries a write that failed before and, on
// success, clears its entry from the unwritten map.
bool AcceptedMarks::add(const std::string& mark, bool removalCounted) const {
    bool kept = false;
    {
        std::lock_guard lock(acceptedMarksMutex);
        auto marks = all();
        if (std::find(marks.begin(), marks.end(), mark) == marks.end()) marks.push_back(mark);
        kept = platform::UserDefaults::standard().setObject(key_, nlohmann::json(marks));
    }
    if (table_ != nullptr) {
        (void)unwrittenMarksResetRegistered;
        std::lock_guard lock(unwrittenMutex);
        const auto at = std::make_pair(std::string(key_), mark);
        if (kept) {
            unwrittenMarks().erase(at);
        } else {
            // Once any refusal of its record was counted, the record is counted.
            auto& entry = unwrittenMarks().emplace(at, UnwrittenMark{table_, removalCounted}).first->second;
            // emplace leaves an existing entry as it is, so the flag is merged here: once true it
            // stays true, whatever a later add passes.
            entry.removalCounted = entry.removalCounted || removalCounted;
        }
    }
    return kept;
}

void AcceptedMarks::countUnwritten() {
    std::map<std::pair<std::string, std::string>, UnwrittenMark> unwritten;
    {
        std::lock_guard lock(unwrittenMutex);
        // Swapping empties the shared map, so a second call does not count the same marks again,
        // and the file reads and database calls below run without the lock.
        unwritten.swap(unwrittenMarks());
    }
    std::map<std::string, std::unordered_set<std::string>> onDisk;
    for (const auto& [at, entry] : unwritten) {
        const auto& [key, mark] = at;
        auto found = onDisk.find(key);
        // The file is read once per key, however many of its marks are waiting.
        if (found == onDisk.end()) found = onDisk.emplace(key, marksOnDisk(key.c_str())).first;
        if (entry.removalCounted || found->second.count(mark) != 0) continue;
        Database::countNotStored(entry.table, 1, platform::UserDefaults::standard().path().string(),
                                 "the mark of a record the back end accepted could not be written");
    }
}

void AcceptedMarks::drop(const std::unordered_set<std::string>& gone) const {
    if (gone.empty()) return;
    {
        // Their records are settled: nothing is lost if their marks never reach the disk.
        std::lock_guard unwrittenLock(unwrittenMutex);
        for (const auto& mark : gone) unwrittenMarks().erase({std::string(key_), mark});
    }
    std::lock_guard lock(acceptedMarksMutex);
    // The array is read again under the lock instead of reusing a caller's copy, so marks added
    // since that copy was taken survive the write.
    auto marks = all();
    const auto left = std::remove_if(marks.begin(), marks.end(), [&](const std::string& mark) { return gone.count(mark) != 0; });
    if (left == marks.end()) return;
    marks.erase(left, marks.end());
    auto& defaults = platform::UserDefaults::standard();
    if (marks.empty())
        defaults.removeObject(key_);
    else
        defaults.setObject(key_, nlohmann::json(marks));
}

// Works on a copy of the marks and calls `remove` with no lock held, so the callback may itself
// add marks.
AcceptedMarks::Pass AcceptedMarks::retryRemovals(const std::function<bool(const std::string&)>& remove) const {
    Pass pass;
    std::unordered_set<std::string> gone;
    for (const auto& mark : all()) {
        if (platform::RunLoop::mainInterrupted()) {
            pass.finished = false;
            // Leaves only the loop: the marks whose rows have already gone are still dropped
            // below.
            break;
        }
        if (gone.count(mark) != 0) continue;  // listed twice in an edited file
        if (remove(mark)) {
            gone.insert(mark);
            ++pass.removed;
        } else {
            ++pass.left;
        }
    }
    drop(gone);
    return pass;
}

bool AcceptedMarks::keep(const std::string& mark, bool removalCounted) const {
    const bool kept = add(mark, removalCounted);
    // Remembered even when the write failed, so that standing can report the record as unmarked.
    remember(mark);
    return kept;
}

void AcceptedMarks::remember(const std::string& mark) const {
    std::lock_guard lock(keptMutex_);
    kept_.insert(mark);
    // The record is now known to be kept, so its mark no longer depends on whether the row is
    // still stored.
    beforeRemoval_.erase(mark);
}

// The mark is written before the removal is tried, so it is already there if the process ends in
// between. Passing true keeps a failed write of it out of countUnwritten.
void AcceptedMarks::beforeRemoval(const std::string& mark) const {
    (void)add(mark, true);
    std::lock_guard lock(keptMutex_);
    // A mark already in kept_ stays there, which keeps the two sets disjoint.
    if (kept_.count(mark) == 0) beforeRemoval_.insert(mark);
}

void AcceptedMarks::settled(const std::unordered_set<std::string>& marks) const {
    std::lock_guard lock(keptMutex_);
    for (const auto& mark : marks) {
        kept_.erase(mark);
        beforeRemoval_.erase(mark);
    }
}

AcceptedMarks::Standing AcceptedMarks::standing(const std::function<bool(const std::string&)>& stillStored) const {
    std::set<std::string> kept;
    std::set<std::string> tried;
    {
        std::lock_guard lock(keptMutex_);
        // The sets are copied so that `stillStored` and the file read run without the lock.
        kept = kept_;
        if (stillStored) tried = beforeRemoval_;
    }
    // A removal whose outcome was never heard may have gone: only a row still stored stands.
    for (const auto& mark : tried)
        if (stillStored(mark)) kept.insert(mark);
    if (kept.empty()) return {};
    // What this process holds may be ahead of the file: a failed flush keeps the value in memory.
    const auto onDisk = marksOnDisk(key_);
    Standing counts;
    for (const auto& mark : kept) ++(onDisk.count(mark) != 0 ? counts.marked : counts.unmarked);
    return counts;
}

void AcceptedMarks::resetForTests() const {
    std::lock_guard lock(keptMutex_);
    kept_.clear();
    beforeRemoval_.clear();
}

}  // namespace tools
