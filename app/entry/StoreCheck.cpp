#include "app/entry/StoreCheck.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include "platform/foundation/DataDirectory.h"
#include "platform/foundation/Notification.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/OpenFolder.h"
#include "telemetry/model/RealmMigrations.h"
#include "tethering/model/RealmMigrations.h"
#include "tools/database/Database.h"
#include "tools/database/FailedWrites.h"
#include "tools/database/FirstOpen.h"
#include "tools/debuginfo/AcceptedDebugInfos.h"
#include "tools/defaults/AcceptedMarks.h"
#include "tools/entities/AcceptedEncryptedEntities.h"
#include "tools/realm/RealmMigration.h"

namespace app {

namespace {

// Creates, writes and removes a file: a read-only file system, a full disk or a size limit
// refuses one of them.
// The folder is reached as every write reaches it: a link on the way is named and refused.
void probe(const std::filesystem::path& folder) {
    const auto opened = platform::OpenFolder::open(folder, false);
    if (!opened.isOpen()) throw std::runtime_error("data directory " + opened.error());
    const std::string name = ".corvane-write-check-" + std::to_string(::getpid());
    auto refused = [&](int error) {
        return std::runtime_error("data directory " + folder.string() + " cannot be written: " + std::strerror(error));
    };
    ::unlinkat(opened.fd(), name.c_str(), 0);  // left by a killed run of the same process id
    const int fd = ::openat(opened.fd(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) throw refused(errno);
    const char byte = 0;
    const bool written = ::write(fd, &byte, 1) == 1;
    int error = errno;
    const bool closed = ::close(fd) == 0;
    if (written && !closed) error = errno;
    const bool removed = ::unlinkat(opened.fd(), name.c_str(), 0) == 0;
    if (!written || !closed) throw refused(error);
    if (!removed) throw refused(errno);
}

struct RecordKind {
    const char* table;
    const char* one;
    const char* many;
    bool counted;
};

// A list entry is part of the record it lists: lost or read, it is told as that record.
constexpr RecordKind recordKinds[] = {
    {"telemetry_trip", "trip", "trips", true},
    {"telemetry_event", "trip event", "trip events", true},
    {"telemetry_trip_events", "trip event", "trip events", false},
    {"telemetry_raw_log", "raw position", "raw positions", true},
    {"telemetry_trip_raw_logs", "raw position", "raw positions", false},
    {"RealmEncryptedEntity", "tag log record", "tag log records", true},
    {"RealmDebugInfo", "diagnostics record", "diagnostics records", true},
    {"tethering_j6_data", "tag data row", "tag data rows", true},
    {"tethering_j6_log_entry", "tag log entry", "tag log entries", true},
    {"tethering_device_detection_data", "tag sighting", "tag sightings", true},
    {"schema_version", "schema version", "schema versions", false},
    {"sqlite_master", "database schema", "database schema", false},
};

// The tables a store set aside at this process's start could not be read to their end: what
// they held that was still to send is lost. Kept for the closing summary and the status.
std::vector<std::string>& unreadAtStart() {
    static auto* tables = new std::vector<std::string>();
    return *tables;
}

// "trips, trip events": the words of the tables, each once.
std::string wordsOf(const std::vector<std::string>& tables);

const RecordKind* kindOf(const std::string& table) {
    for (const auto& kind : recordKinds)
        if (table == kind.table) return &kind;
    return nullptr;
}

// "2 trip events, 1 raw position" (or "trip events 2, ..."), tables of the same words merged, in
// the order of the list above; `total` gets the sum.
std::string countsText(const std::map<std::string, int64_t>& byTable, bool countedOnly, bool numberFirst, int64_t& total) {
    std::vector<std::pair<std::string, int64_t>> merged;  // a table standing for its words, count
    auto add = [&](const std::string& table, int64_t rows) {
        for (auto& [first, count] : merged)
            if (StoreCheck::words(first) == StoreCheck::words(table)) {
                count += rows;
                return;
            }
        merged.emplace_back(table, rows);
    };
    for (const auto& kind : recordKinds)
        if (auto found = byTable.find(kind.table); found != byTable.end() && found->second > 0 && (kind.counted || !countedOnly))
            add(kind.table, found->second);
    for (const auto& [table, rows] : byTable)
        if (kindOf(table) == nullptr && rows > 0) add(table, rows);
    std::string text;
    total = 0;
    for (const auto& [table, count] : merged) {
        total += count;
        text += text.empty() ? "" : ", ";
        text += numberFirst ? fmt::format("{} {}", count, StoreCheck::words(table, count))
                            : fmt::format("{} {}", StoreCheck::words(table), count);
    }
    return text;
}

std::string wordsOf(const std::vector<std::string>& tables) {
    std::vector<std::string> names;
    for (const auto& table : tables) {
        const auto name = StoreCheck::words(table);
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    }
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) text += (i ? ", " : "") + names[i];
    return text;
}

}  // namespace

void StoreCheck::atStart() {
    using platform::DataDirectory;
    for (const auto& folder : {DataDirectory::root(), DataDirectory::documents(), DataDirectory::preferences(),
                               DataDirectory::applicationSupport(), DataDirectory::keychain().parent_path(),
                               DataDirectory::caches()})
        probe(folder);
    // Every library's tables and what each carries over from a damaged file, known before the
    // file is first opened.
    tools::RealmMigration::registerSchema();
    tethering::RealmMigrations::registerSchema();
    telemetry::RealmMigrations::registerSchema();
    auto& center = platform::NotificationCenter::defaultCenter();
    static const int observer = 0;
    unreadAtStart().clear();
    center.addObserver(&observer, tools::FirstOpen::setAsideNotification, [](const platform::Notification& note) {
        std::fprintf(stderr, "corvane: %s\n", setAsideText(note.userInfo).c_str());
        std::fflush(stderr);
        if (const auto found = note.userInfo.find("unread"); found != note.userInfo.end() && found->is_array())
            for (const auto& table : *found)
                if (table.is_string()) unreadAtStart().push_back(table.get<std::string>());
    });
    try {
        // Written once on purpose: a store another program holds is met here, before anything
        // is recorded, not by the managers' first writes.
        tools::Database::current().checkWritable();
    } catch (const tools::DatabaseError& error) {
        center.removeObserver(&observer);
        const int code = error.code() & 0xff;
        const auto lead = "cannot use the database " + tools::Database::defaultPath().string() + ": ";
        if (code == SQLITE_BUSY || code == SQLITE_LOCKED)
            throw Held(lead + "held by another program (" + std::string(error.what()) + ")");
        throw std::runtime_error(lead + error.what());
    } catch (const std::exception& error) {
        center.removeObserver(&observer);
        throw std::runtime_error("cannot use the database " + tools::Database::defaultPath().string() + ": " + error.what());
    }
    center.removeObserver(&observer);
}

std::string StoreCheck::words(const std::string& table, int64_t rows) {
    if (const auto* kind = kindOf(table)) return rows == 1 ? kind->one : kind->many;
    return rows == 1 ? "other record" : "other records";
}

std::string StoreCheck::notStoredText() {
    using tools::FailedWrites;
    tools::AcceptedMarks::countUnwritten();
    return notStoredText(FailedWrites::byKind(FailedWrites::Change::stored), FailedWrites::readsByTable(), unreadAtStart(),
                         FailedWrites::byKind(FailedWrites::Change::removed));
}

std::vector<std::string> StoreCheck::notMarkedLines() {
    std::vector<std::string> lines;
    for (const auto& kept : tools::FailedWrites::kept()) {
        if (kept.keeper != tools::FailedWrites::Keeper::store) continue;
        const bool one = kept.rows == 1;
        lines.push_back(fmt::format("could not mark {} {} {}: {} stored and {} taken again", kept.rows, words(kept.kind, kept.rows),
                                    kept.said, one ? "it stays" : "they stay", one ? "is" : "are"));
    }
    // Delivered, so neither stays to be taken again: only a mark that could not be written lets
    // a later run send it once more.
    const struct {
        tools::AcceptedMarks::Standing standing;
        const char* table;
        const char* undone;
        bool fateInParentheses;
    } accepted[] = {
        {tools::AcceptedDebugInfos::unremoved(), "RealmDebugInfo", "removed from the store", true},
        {tools::AcceptedEncryptedEntities::unmarked(), "RealmEncryptedEntity", "marked as sent", false},
    };
    for (const auto& kind : accepted)
        for (const auto& [count, fate] : {std::pair{kind.standing.marked, "not sent again"}, std::pair{kind.standing.unmarked, "may be sent once more"}})
            if (count > 0)
                lines.push_back(fmt::format("{} {} accepted by the back end could not be {}{}", count,
                                            words(kind.table, static_cast<int64_t>(count)), kind.undone,
                                            kind.fateInParentheses ? fmt::format(" ({})", fate) : fmt::format(": {}", fate)));
    return lines;
}

std::string StoreCheck::notStoredText(const std::map<std::string, int64_t>& writes, const std::map<std::string, int64_t>& reads,
                                      const std::vector<std::string>& unreadTables,
                                      const std::map<std::string, int64_t>& removals) {
    std::string text;
    if (!unreadTables.empty())
        text = "the damaged database set aside at the start could not be read to their end: " + wordsOf(unreadTables);
    int64_t total = 0;
    if (const auto lost = countsText(writes, true, true, total); total > 0)
        text += fmt::format("{}{} {} not stored ({})", text.empty() ? "" : "; ", total, total == 1 ? "record" : "records", lost);
    // Delivered or given up, but still in the store: told apart from what was never kept.
    if (const auto left = countsText(removals, true, true, total); total > 0)
        text += fmt::format("{}{} {} not removed ({})", text.empty() ? "" : "; ", total, total == 1 ? "record" : "records", left);
    if (const auto unread = countsText(reads, false, false, total); total > 0)
        text += fmt::format("{}{} {} refused by a damaged store ({})", text.empty() ? "" : "; ", total, total == 1 ? "read" : "reads",
                            unread);
    return text;
}

bool StoreCheck::anythingLost() {
    tools::AcceptedMarks::countUnwritten();  // as for the closing lines
    if (!unreadAtStart().empty()) return true;
    if (tools::AcceptedEncryptedEntities::unmarked().unmarked > 0) return true;
    if (tools::AcceptedDebugInfos::unremoved().unmarked > 0) return true;
    for (const auto& counts : {tools::Database::failedWrites(), tools::Database::failedReads()})
        for (const auto& [table, rows] : counts)
            if (rows > 0) return true;
    return false;
}

std::string StoreCheck::setAsideText(const nlohmann::json& report) {
    const auto text = [&](const char* key) {
        const auto found = report.find(key);
        return found != report.end() && found->is_string() ? found->get<std::string>() : std::string();
    };
    std::map<std::string, int64_t> carried;
    if (const auto found = report.find("carried"); found != report.end() && found->is_object())
        for (const auto& [table, rows] : found->items())
            if (rows.is_number_integer()) carried[table] = rows.get<int64_t>();
    int64_t total = 0;
    const auto kept = countsText(carried, true, true, total);
    std::string line = "the database " + text("file") + " is damaged (" + text("damage") + "): set aside as " +
                       std::filesystem::path(text("aside")).filename().string() + ", a new one is made; " +
                       (total > 0 ? "carried over " + kept : std::string("nothing carried over"));
    std::vector<std::string> unread;
    if (const auto found = report.find("unread"); found != report.end() && found->is_array())
        for (const auto& table : *found)
            if (table.is_string()) unread.push_back(table.get<std::string>());
    if (!unread.empty()) line += "; could not be read to their end: " + wordsOf(unread);
    return line;
}

}  // namespace app
