/*
 * Tallies refused writes and reads in one process-wide set of containers behind a single mutex,
 * and posts a notification when a tally gets its first entry. A refused write is first held
 * against the calling thread's chain of Kept scopes: a match sends its rows to a separate list,
 * anything else to the map of lost rows. The readers return copies taken under the lock. The
 * per-thread figure lies outside the lock, and reset() leaves it alone.
 */
#include "tools/database/FailedWrites.h"

#include <algorithm>
#include <mutex>
#include <tuple>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/foundation/NotificationCenter.h"
#include "tools/database/Database.h"

namespace tools {

namespace {

struct Account {
    std::mutex mutex;
    // The change is part of the key, so a table with refused inserts and refused removals has two
    // entries, each announced once.
    std::map<std::pair<FailedWrites::Change, std::string>, int64_t> byKind;
    std::vector<FailedWrites::KeptRows> kept;
    std::map<std::string, int64_t> readsByTable;
};

Account& account() {
    static auto* counts = new Account();  // never destroyed: worker threads may count at exit
    return *counts;
}

// Rows this thread has counted: a caller tells from it whether a refusal it met was counted already.
thread_local uint64_t countedOnThread = 0;
// What the calling thread said of its writes; null when it said nothing.
thread_local const FailedWrites::Kept* keptOnThread = nullptr;

}  // namespace

// outer_ takes the thread's innermost scope before the body puts this one in its place, which
// links the scopes into a list. They must therefore end on the thread that made them, in reverse
// order, or keptOnThread is left pointing at a dead scope.
FailedWrites::Kept::Kept(Keeper keeper, std::string kind, std::string said)
    : keeper_(keeper), kind_(std::move(kind)), said_(std::move(said)), outer_(keptOnThread) {
    keptOnThread = this;
}

FailedWrites::Kept::~Kept() { keptOnThread = outer_; }

bool FailedWrites::count(const std::string& kind, int64_t rows, const std::string& file, const std::string& error,
                         Change change) {
    if (rows <= 0) return false;
    // Walks outwards to the nearest scope for this table: with a scope for A inside one for B, a
    // refusal of B still finds its own, and one of C finds none.
    const Kept* kept = keptOnThread;
    while (kept != nullptr && kept->kind() != kind) kept = kept->outer();
    // Decided under the lock, told after it: observers of the notification may read the account.
    const bool first = [&] {
        auto& counts = account();
        std::lock_guard lock(counts.mutex);
        if (kept == nullptr) {
            // The zero goes in only when the key is new: refusals of 3 and then 2 rows leave 5,
            // and only the first answers true.
            auto [slot, added] = counts.byKind.try_emplace({change, kind}, 0);
            slot->second += rows;
            return added;
        }
        // Table, keeper and text must all match; another text starts its own entry and is posted
        // as a first.
        const auto same = std::find_if(counts.kept.begin(), counts.kept.end(), [&](const KeptRows& entry) {
            return entry.kind == kind && entry.keeper == kept->keeper() && entry.said == kept->said();
        });
        if (same != counts.kept.end()) {
            same->rows += rows;
            return false;
        }
        counts.kept.push_back({kind, kept->keeper(), kept->said(), rows});
        return true;
    }();
    // Raised for repeats as well, so a caller comparing onThisThread() before and after sees a
    // refusal that posted nothing.
    countedOnThread += static_cast<uint64_t>(rows);
    if (!first) return false;
    nlohmann::json info{{"kind", kind}, {"file", file}, {"error", error}};
    if (kept != nullptr) {
        info["kept"] = kept->keeper() == Keeper::source ? "source" : kept->keeper() == Keeper::store ? "store" : "receiver";
        info["said"] = kept->said();
    } else if (change == Change::removed) {
        // Only lost rows tell their change: a kept refusal of a removal goes out without it.
        info["change"] = "removed";
    }
    platform::NotificationCenter::defaultCenter().post(Database::writeFailedNotification, {}, std::move(info));
    return true;
}

bool FailedWrites::countRead(const std::string& table, const std::string& file, const std::string& error) {
    // Decided under the lock, told after it: observers of the notification may read the account.
    const bool first = [&] {
        auto& counts = account();
        std::lock_guard lock(counts.mutex);
        // Compares the value before the increment: the first refusal sees 0 and answers true, the
        // second sees 1 and answers false.
        return counts.readsByTable.try_emplace(table, 0).first->second++ == 0;
    }();
    if (!first) return false;
    nlohmann::json info{{"kind", table}, {"file", file}, {"error", error}};
    platform::NotificationCenter::defaultCenter().post(Database::readFailedNotification, {}, std::move(info));
    return true;
}

std::map<std::string, int64_t> FailedWrites::byKind() {
    auto& counts = account();
    std::lock_guard lock(counts.mutex);
    std::map<std::string, int64_t> all;
    // Joins both changes of a table: 3 rows not stored and 2 not removed give 5.
    for (const auto& [key, rows] : counts.byKind) all[key.second] += rows;
    return all;
}

std::map<std::string, int64_t> FailedWrites::byKind(Change change) {
    auto& counts = account();
    std::lock_guard lock(counts.mutex);
    std::map<std::string, int64_t> some;
    for (const auto& [key, rows] : counts.byKind)
        if (key.first == change) some[key.second] += rows;
    return some;
}

std::vector<FailedWrites::KeptRows> FailedWrites::kept() {
    auto& counts = account();
    std::lock_guard lock(counts.mutex);
    return counts.kept;
}

std::map<std::string, int64_t> FailedWrites::readsByTable() {
    auto& counts = account();
    std::lock_guard lock(counts.mutex);
    return counts.readsByTable;
}

uint64_t FailedWrites::onThisThread() { return countedOnThread; }

void FailedWrites::reset() {
    auto& counts = account();
    std::lock_guard lock(counts.mutex);
    // With the entries gone, the next refusal of a table counts as a first and is posted again.
    counts.byKind.clear();
    counts.kept.clear();
    counts.readsByTable.clear();
}

}  // namespace tools
