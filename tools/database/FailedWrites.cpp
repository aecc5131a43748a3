#include "tools/database/FailedWrites.h"

#include <mutex>

#include <nlohmann/json.hpp>

#include "platform/foundation/NotificationCenter.h"
#include "tools/database/Database.h"

namespace tools {

namespace {

struct Account {
    std::mutex mutex;
    std::map<std::string, int64_t> byKind;
    std::map<std::string, int64_t> readsByTable;
};

Account& account() {
    static auto* counts = new Account();  // never destroyed: worker threads may count at exit
    return *counts;
}

// Rows this thread has counted as not stored: a caller tells from it whether a refusal it met
// was counted already.
thread_local uint64_t countedOnThread = 0;

void tellFirst(const char* notification, const std::string& kind, const std::string& file, const std::string& error) {
    nlohmann::json info{{"kind", kind}, {"file", file}, {"error", error}};
    platform::NotificationCenter::defaultCenter().post(notification, {}, std::move(info));
}

}  // namespace

bool FailedWrites::count(const std::string& kind, int64_t rows, const std::string& file, const std::string& error) {
    if (rows <= 0) return false;
    bool first = false;
    {
        auto& counts = account();
        std::lock_guard lock(counts.mutex);
        auto [slot, added] = counts.byKind.try_emplace(kind, 0);
        slot->second += rows;
        first = added;
    }
    countedOnThread += static_cast<uint64_t>(rows);
    if (first) tellFirst(Database::writeFailedNotification, kind, file, error);
    return first;
}

bool FailedWrites::countRead(const std::string& table, const std::string& file, const std::string& error) {
    bool first = false;
    {
        auto& counts = account();
        std::lock_guard lock(counts.mutex);
        auto [slot, added] = counts.readsByTable.try_emplace(table, 0);
        ++slot->second;
        first = added;
    }
    if (first) tellFirst(Database::readFailedNotification, table, file, error);
    return first;
}

std::map<std::string, int64_t> FailedWrites::byKind() {
    auto& counts = account();
    std::lock_guard lock(counts.mutex);
    return counts.byKind;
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
    counts.byKind.clear();
    counts.readsByTable.clear();
}

}  // namespace tools
