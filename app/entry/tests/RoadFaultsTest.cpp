// The whole road under faults: a back end that fails for a while, a process killed mid-trip, a
// tag that sends broken frames. Nothing stored is lost and nothing arrives twice.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/entry/tests/RoadExpectations.h"
#include "app/entry/tests/RoadFixture.h"
#include "app/entry/tests/StoreReader.h"
#include "platform/testing/DeepJson.h"
#include "platform/testing/LinkedFolder.h"
#include "platform/testing/OutsideFolder.h"
#include "sim/tag/TagScriptReader.h"

namespace app::testing {
namespace {

class RoadFaults : public RoadFixture {
protected:
    // Every table of the application's store refuses to delete a row from now on, as a store on
    // a failing disk does.
    void refuseEveryDelete() {
        const auto file = dataDirectory / "Library" / "Application Support" / "default.sqlite";
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
        std::unique_ptr<sqlite3, decltype(&sqlite3_close)> held(db, &sqlite3_close);
        std::vector<std::string> tables;
        sqlite3_stmt* statement = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'",
                                     -1, &statement, nullptr),
                  SQLITE_OK);
        while (sqlite3_step(statement) == SQLITE_ROW)
            tables.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
        sqlite3_finalize(statement);
        ASSERT_FALSE(tables.empty());
        for (const auto& table : tables) {
            const std::string sql = "CREATE TRIGGER \"refuse_delete_" + table + "\" BEFORE DELETE ON \"" + table +
                                    "\" BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END";
            ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        }
    }
    // One run whose standard error is read as it comes: a run that sends the same things again and
    // again (`runaway` holds) is killed there, and its status is then -1. Answers the status and
    // standard error.
    std::pair<int, std::string> runStoppingARunaway(CorvaneProcess::Options options, const std::function<bool()>& runaway) {
        CorvaneProcess process(std::move(options));
        if (!process.started()) return {-1, "the process did not start"};
        std::string errors;
        while (auto line = process.errorLine()) {
            errors += *line + "\n";
            if (runaway()) {
                process.kill(SIGKILL);
                break;
            }
        }
        return {process.waitForExit(), errors};
    }
    // Reads standard error until a progress line shows the drive under way before its trip started;
    // false when the run ended first.
    static bool readUntilDriving(CorvaneProcess& process, std::string& errors) {
        while (auto line = process.errorLine()) {
            errors += *line + "\n";
            if (line->rfind("corvane: ", 0) == 0 && line->find(" fixes replayed, trips: 0 started") != std::string::npos) return true;
        }
        return false;
    }
    // Bytes any one file of a run may reach in the size-limit test.
    static constexpr long fileSizeLimit = 2 << 20;

    // A port that takes connections and never answers: nothing accepts them.
    class SilentListener {
    public:
        SilentListener() {
            fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t length = sizeof address;
            if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, 1024) != 0 ||
                ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
                return;
            port_ = ntohs(address.sin_port);
        }
        ~SilentListener() {
            if (fd_ >= 0) ::close(fd_);
        }
        SilentListener(const SilentListener&) = delete;
        SilentListener& operator=(const SilentListener&) = delete;
        int port() const { return port_; }

    private:
        int fd_ = -1;
        int port_ = 0;
    };
    // The configuration with every back-end host replaced by `host`.
    std::filesystem::path withHost(const std::filesystem::path& config, const std::string& host) {
        std::ifstream in(config);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (auto at = text.find(backend.host()); at != std::string::npos; at = text.find(backend.host(), at + host.size()))
            text.replace(at, backend.host().size(), host);
        std::ofstream(config, std::ios::trunc) << text;
        return config;
    }
    // A copy of the configuration whose requests wait a second for a connection and for an answer.
    std::filesystem::path withShortTimeouts(const std::filesystem::path& config, const std::string& name) {
        std::ifstream in(config);
        auto document = nlohmann::json::parse(in);
        document["http"] = {{"connectTimeout", 1.0}, {"timeout", 1.0}};
        const auto path = folder / name;
        std::ofstream(path, std::ios::trunc) << document.dump(2);
        return path;
    }

    static std::string tail(const std::string& text) { return text.substr(text.size() > 3000 ? text.size() - 3000 : 0); }

    // The records the application stored in this data directory were all sent, the back end took
    // `taken` of them, each once.
    void expectEveryStoredRecordTakenOnce(std::size_t taken) {
        const auto statuses = StoreReader(dataDirectory).recordStatuses();
        int64_t stored = 0;
        for (const auto& [status, count] : statuses) stored += count;
        EXPECT_EQ(statuses.count("sent") ? statuses.at("sent") : 0, stored) << "every stored record was sent";
        EXPECT_EQ(static_cast<int64_t>(taken), stored);
        EXPECT_EQ(backend.counts(sim::Endpoint::records).duplicates, 0);
    }

    // The data directory's layout made beforehand, private as the application makes it.
    void makeLayout() {
        for (const char* sub : {"", "Documents", "Library", "Library/Preferences", "Library/Application Support",
                                "Library/Keychain", "Caches"}) {
            std::filesystem::create_directories(dataDirectory / sub);
            std::filesystem::permissions(dataDirectory / sub, std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::replace);
        }
    }
    // Takes the store's write lock as another program does, waiting for it up to a minute (the run
    // holds it only for its own short writes); `holder` keeps it. Answers what went wrong, if anything.
    std::string holdStore(std::unique_ptr<sqlite3, decltype(&sqlite3_close)>& holder) const {
        sqlite3* db = nullptr;
        const int opened = sqlite3_open_v2(databaseFile().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
        holder.reset(db);
        sqlite3_busy_timeout(db, 60000);
        if (opened != SQLITE_OK || sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
            return sqlite3_errmsg(db);
        return "";
    }
    // A tag session against a back end answering `status` to every record: `act` is what the run
    // left, and the answer the records it stored with the status `kept`.
    int64_t recordsLeftBySessionAnswered(int status, const std::string& kept, Act& act) {
        sim::Fault fault = sim::Fault::error(status);
        fault.endpoint = sim::Endpoint::records;
        backend.failWith(fault);
        act = tagUserConnects(source("sim/tags/j6-tag.json"));
        const auto statuses = StoreReader(dataDirectory).recordStatuses();
        return statuses.count(kept) ? statuses.at(kept) : 0;
    }
    std::filesystem::path databaseFile() const { return dataDirectory / "Library" / "Application Support" / "default.sqlite"; }

    static std::vector<std::string> linesWith(const std::string& text, const std::string& part) {
        std::vector<std::string> found;
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);)
            if (line.find(part) != std::string::npos) found.push_back(line);
        return found;
    }

    // Runs statements on the application's store as another program would, waiting for its lock
    // at most `waitMillis`; answers the first column of the last statement's rows, or none when
    // the lock could not be had.
    std::optional<std::vector<int64_t>> onStore(const std::vector<std::string>& statements, int waitMillis = 10000) {
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(databaseFile().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
            sqlite3_close(db);
            ADD_FAILURE() << "cannot open the store";
            return std::nullopt;
        }
        std::unique_ptr<sqlite3, decltype(&sqlite3_close)> held(db, &sqlite3_close);
        sqlite3_busy_timeout(db, waitMillis);
        std::vector<int64_t> rows;
        for (const auto& sql : statements) {
            rows.clear();
            sqlite3_stmt* statement = nullptr;
            if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
                if ((sqlite3_errcode(db) & 0xff) == SQLITE_BUSY) return std::nullopt;
                ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
                return std::nullopt;
            }
            int step = 0;
            while ((step = sqlite3_step(statement)) == SQLITE_ROW) rows.push_back(sqlite3_column_int64(statement, 0));
            sqlite3_finalize(statement);
            if (step != SQLITE_DONE) {
                if ((sqlite3_errcode(db) & 0xff) != SQLITE_BUSY) ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
                sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
                return std::nullopt;
            }
        }
        return rows;
    }

    // A tag session's diagnostics records stored while their endpoint failed, then a store that
    // refuses to delete any of them and a back end that serves again.
    void storeDebugInfosThatCannotBeRemoved() {
    sim::Fault outage = sim::Fault::error(500);
    outage.endpoint = sim::Endpoint::debugInfo;
    backend.failWith(outage);
    const Act connect = tagUserConnects(source("sim/tags/j6-tag.json"));
    ASSERT_FALSE(StoreReader(dataDirectory).debugInfoStatuses().empty()) << tail(connect.errors);
    ASSERT_TRUE(onStore({"CREATE TRIGGER refuse_delete BEFORE DELETE ON RealmDebugInfo "
                         "BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END"}));
    backend.recover();
    }
    // Holds the store's write lock as another program would, from now until the run has met it
    // (a line naming the store locked: past its busy wait, a write of it was refused), then
    // reads the rest of the run into `act`.
    void holdTheStoreUntilTheRunMeetsIt(CorvaneProcess& process, Act& act) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open_v2(databaseFile().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
        std::unique_ptr<sqlite3, decltype(&sqlite3_close)> holder(db, &sqlite3_close);
        // The run may be held up by its unread errors while it holds the lock itself: the lock
        // is asked for briefly, a line read between two asks.
        sqlite3_busy_timeout(db, 100);
        while (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
            ASSERT_EQ(sqlite3_errcode(db) & 0xff, SQLITE_BUSY) << sqlite3_errmsg(db);
            auto line = process.errorLine();
            ASSERT_TRUE(line) << "the run ended before the store could be held: " << tail(act.errors);
            act.errors += *line + "\n";
        }
        while (auto line = process.errorLine()) {
            act.errors += *line + "\n";
            if (line->find("database is locked") != std::string::npos) break;
        }
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        holder.reset();
        while (auto line = process.errorLine()) act.errors += *line + "\n";
        act.status = process.waitForExit();
    }
    // The run lost records to the held store and says so: status 4, a line naming the lock at
    // the first refused record, and the closing summary, given in `summary`.
    static void expectTheHeldStoresLossTold(const Act& act, std::string& summary) {
        ASSERT_EQ(act.status, 4) << "a run that lost records says so: " << tail(act.errors);
        const auto told = linesWith(act.errors, "corvane: could not store ");
        ASSERT_FALSE(told.empty()) << "a line at the first refused record: " << tail(act.errors);
        EXPECT_NE(told.front().find("database is locked"), std::string::npos) << told.front();
        const auto summaries = linesWith(act.errors, " not stored (");
        ASSERT_FALSE(summaries.empty()) << "the closing summary: " << tail(act.errors);
        summary = summaries.back();
    }

    // Overwrites pages of the store's file with bytes that are no page of any kind: the roots of
    // both raw-position tables and a leaf of the rows, as a failing disk may leave them. The
    // file's log is folded in first, so that the pages are all in the file.
    void garbleRawPositionPages() {
        ASSERT_TRUE(onStore({"PRAGMA wal_checkpoint(TRUNCATE)"}));
        const auto pageSize = onStore({"PRAGMA page_size"});
        const auto roots = onStore({"SELECT rootpage FROM sqlite_master"
                                    " WHERE name IN ('telemetry_raw_log', 'telemetry_trip_raw_logs')"});
        const auto leaves = onStore({"SELECT pageno FROM dbstat WHERE name = 'telemetry_raw_log' AND pagetype = 'leaf'"});
        ASSERT_TRUE(pageSize && roots && leaves);
        ASSERT_EQ(roots->size(), 2u);
        ASSERT_GT(leaves->size(), 10u);
        std::vector<int64_t> pages = *roots;
        pages.push_back((*leaves)[leaves->size() / 2]);
        std::fstream bytes(databaseFile(), std::ios::in | std::ios::out | std::ios::binary);
        for (auto page : pages) {
            bytes.seekp((page - 1) * pageSize->at(0));
            bytes << std::string(static_cast<std::size_t>(pageSize->at(0)), 'x');
        }
    }
};

TEST_F(RoadFaults, ACorruptedStoreIsSetAsideAndTheNextTripIsRecordedAndUploaded) {
    makeLayout();
    const std::string garbage(8192, 'x');
    std::ofstream(databaseFile(), std::ios::binary) << garbage;
    const Act drive = phoneUserDrives();
    // Nothing of the file could be read: whatever it held still to send is lost.
    EXPECT_EQ(drive.status, 4) << tail(drive.errors);
    const auto told = linesWith(drive.errors, databaseFile().string());
    ASSERT_EQ(told.size(), 1u) << "one line names the file set aside: " << tail(drive.errors);
    EXPECT_NE(told[0].find("set aside"), std::string::npos) << told[0];
    const auto summary = linesWith(drive.errors, "corvane: the damaged database set aside at the start could not be read to their end: ");
    ASSERT_EQ(summary.size(), 1u) << "the closing summary says it again: " << tail(drive.errors);
    EXPECT_NE(summary[0].find("trips"), std::string::npos) << summary[0];

    std::vector<std::filesystem::path> aside;
    for (const auto& entry : std::filesystem::directory_iterator(databaseFile().parent_path()))
        if (entry.path().filename().string().rfind("default.sqlite.notadb-", 0) == 0) aside.push_back(entry.path());
    ASSERT_EQ(aside.size(), 1u);
    std::ifstream kept(aside[0], std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), garbage) << "kept as it was for diagnosis";

    ASSERT_EQ(backend.trips().size(), 1u) << "the trip after the damaged store is recorded and uploaded";
    expectTripFollowsTrace(backend.trips()[0], Trace::cityRide());
    EXPECT_EQ(drive.count("ACTION_TRIP_TRANSMITTED"), 1);
}

// Pages of the raw-position tables lost after the store was first opened: the next start finds
// it, keeps what can be read of the trip still to send, and records and sends the next trip.
TEST_F(RoadFaults, AStoreDamagedAfterItsFirstOpenIsSetAsideAtTheNextStartWithWhatCanBeReadCarriedOver) {
    backend.failWith(sim::Fault::refuse());
    const Act first = phoneUserDrives();
    ASSERT_EQ(first.status, 0) << tail(first.errors);
    const auto left = StoreReader(dataDirectory).trips();
    ASSERT_EQ(left.size(), 1u);
    garbleRawPositionPages();
    if (HasFatalFailure()) return;
    backend.recover();

    const Act next = run(driveArguments(), "next");
    EXPECT_EQ(next.status, 4) << "raw positions of the trip still to send are lost: " << tail(next.errors);
    EXPECT_EQ(linesWith(next.errors, "corvane: the damaged database set aside at the start could not be read to their end: raw positions")
                  .size(),
              1u)
        << "the closing summary names them: " << tail(next.errors);
    const auto told = linesWith(next.errors, databaseFile().string());
    ASSERT_EQ(told.size(), 1u) << "one line names the file set aside: " << tail(next.errors);
    EXPECT_NE(told[0].find("set aside as default.sqlite.corrupt-"), std::string::npos) << told[0];
    EXPECT_NE(told[0].find("carried over 1 trip, " + std::to_string(left[0].eventCodes.size()) + " trip events"),
              std::string::npos)
        << told[0];
    EXPECT_NE(told[0].find("could not be read to their end: raw positions"), std::string::npos) << told[0];
    EXPECT_EQ(next.count("ACTION_TRIP_START"), 1) << "one drive, one trip";

    // The trip left over goes with the events that could be read; the new one goes whole.
    const auto trips = backend.trips();
    ASSERT_EQ(trips.size(), 2u) << tail(next.errors);
    const auto carried = std::find_if(trips.begin(), trips.end(), [&](const auto& trip) { return trip.deviceTripId == left[0].id; });
    ASSERT_NE(carried, trips.end());
    EXPECT_EQ(eventCodeList(*carried), left[0].eventCodes);
    EXPECT_TRUE(carried->extraData.empty());
    const auto fresh = std::find_if(trips.begin(), trips.end(), [&](const auto& trip) { return trip.deviceTripId != left[0].id; });
    ASSERT_NE(fresh, trips.end());
    expectTripFollowsTrace(*fresh, Trace::cityRide());
    EXPECT_EQ(backend.counts(sim::Endpoint::trips).duplicates, 0);
}

// A table another program dropped between two runs: the quick check finds nothing, and every
// later trip's events would be lost. The next start finds the file lacking it and sets it aside,
// and that run's trip is recorded and uploaded whole.
TEST_F(RoadFaults, AStoreMissingATableIsSetAsideAtTheNextStartAndTheNextTripIsUploaded) {
    const Act first = phoneUserDrives();
    ASSERT_EQ(first.status, 0) << tail(first.errors);
    ASSERT_EQ(backend.trips().size(), 1u);
    ASSERT_TRUE(onStore({"DROP TABLE telemetry_event"}));

    const Act next = run(driveArguments(), "next");
    const auto told = linesWith(next.errors, databaseFile().string());
    ASSERT_EQ(told.size(), 1u) << "one line names the file set aside: " << tail(next.errors);
    EXPECT_NE(told[0].find("lacks the table telemetry_event"), std::string::npos) << told[0];
    EXPECT_NE(told[0].find("set aside as default.sqlite.corrupt-"), std::string::npos) << told[0];
    EXPECT_TRUE(linesWith(next.errors, "no such table").empty()) << tail(next.errors);
    ASSERT_EQ(backend.trips().size(), 2u) << tail(next.errors);
    expectTripFollowsTrace(backend.trips()[1], Trace::cityRide());
}

// The raw-position tables become unreadable during a drive, before its trip starts: the run
// records that one trip (not a new one every few minutes), says what it could not store or read,
// names the trip it cannot send, and ends with 4.
TEST_F(RoadFaults, AStoreDamagedDuringARunEndsWith4AndALineAndRecordsOneTripPerDrive) {
    Act act;
    {
        CorvaneProcess process({withEnvironment(driveArguments()), {}, true, folder / "damaged.out"});
        ASSERT_TRUE(process.started());
        // The drive is under way, its trip not yet started.
        ASSERT_TRUE(readUntilDriving(process, act.errors)) << "no progress line showed the drive before its trip";
        // Each table now names a page of the other kind of tree as its root, which SQLite finds
        // damaged as soon as it looks. The run is held up by its unread errors within a few
        // fixes; it may hold the write lock then, so the lock is asked for briefly, a line read
        // between two asks.
        const std::vector<std::string> damage{
            "BEGIN IMMEDIATE", "PRAGMA writable_schema = ON",
            "UPDATE sqlite_master SET rootpage = (SELECT rootpage FROM sqlite_master WHERE name = 'telemetry_trip')"
            " WHERE name = 'telemetry_trip_raw_logs'",
            "UPDATE sqlite_master SET rootpage = (SELECT rootpage FROM sqlite_master WHERE name = 'sqlite_autoindex_telemetry_trip_1')"
            " WHERE name = 'telemetry_raw_log'",
            "PRAGMA writable_schema = OFF", "COMMIT"};
        bool damaged = false;
        while (!damaged) {
            const auto version = onStore({"PRAGMA schema_version"}, 50);
            if (version) {
                auto statements = damage;
                statements.insert(statements.end() - 1, "PRAGMA schema_version = " + std::to_string(version->at(0) + 1));
                damaged = onStore(statements, 50).has_value();
            }
            if (damaged) break;
            auto line = process.errorLine();
            ASSERT_TRUE(line) << "the run ended before its store could be damaged";
            act.errors += *line + "\n";
        }
        while (auto line = process.errorLine()) act.errors += *line + "\n";
        act.status = process.waitForExit();
        std::ifstream output(folder / "damaged.out");
        for (std::string line; std::getline(output, line);) act.output.push_back(nlohmann::json::parse(line, nullptr, false));
    }
    EXPECT_EQ(act.status, 4) << tail(act.errors);
    EXPECT_EQ(act.count("ACTION_TRIP_START"), 1) << "one drive, one trip: " << tail(act.errors);
    EXPECT_EQ(act.count("ACTION_TRIP_STOP"), 1) << tail(act.errors);
    const auto stored = linesWith(act.errors, "corvane: could not store raw positions in ");
    const auto read = linesWith(act.errors, "corvane: could not read raw positions in ");
    EXPECT_LE(stored.size(), 1u) << "one line at the first refused row: " << tail(act.errors);
    EXPECT_EQ(read.size(), 1u) << "one line at the first refused read: " << tail(act.errors);
    const auto summary = linesWith(act.errors, "refused by a damaged store (");
    ASSERT_FALSE(summary.empty()) << tail(act.errors);
    EXPECT_NE(summary.back().find("raw positions "), std::string::npos) << summary.back();
    EXPECT_EQ(linesWith(act.errors, "cannot be sent: its stored rows cannot be read").size(), 1u)
        << "the trip that cannot be read is named once: " << tail(act.errors);
    EXPECT_TRUE(backend.trips().empty()) << "a trip is never sent without its rows";
}

// The store cut short by another program while a drive is replayed, before its trip starts: what
// the run can no longer read is told in one line and the closing summary, and the run ends with 4;
// the trip is never sent without its rows.
TEST_F(RoadFaults, AStoreCutShortDuringARunIsToldAndEndsWith4) {
    const Act first = phoneUserDrives();
    ASSERT_EQ(first.status, 0) << tail(first.errors);
    ASSERT_EQ(backend.trips().size(), 1u);
    Act act;
    {
        auto arguments = withEnvironment(driveArguments());
        arguments.insert(arguments.end(), {"--speed", "150"});
        CorvaneProcess process({arguments, {}, true, folder / "cut.out"});
        ASSERT_TRUE(process.started());
        ASSERT_TRUE(readUntilDriving(process, act.errors)) << "no progress line showed the drive before its trip";
        std::filesystem::resize_file(databaseFile(), 8192);
        while (auto line = process.errorLine()) act.errors += *line + "\n";
        act.status = process.waitForExit();
    }
    EXPECT_EQ(act.status, 4) << tail(act.errors);
    EXPECT_FALSE(linesWith(act.errors, "corvane: could not read ").empty()) << "a line at the first refused read: " << tail(act.errors);
    EXPECT_FALSE(linesWith(act.errors, "refused by a damaged store (").empty()) << "the closing summary: " << tail(act.errors);
    EXPECT_EQ(backend.trips().size(), 1u) << "a trip is never sent without its rows";
}

// Another program holds the store's write lock past the busy wait while a drive is replayed: the
// run either keeps every event and raw position of the drive, or says what it could not store and
// ends with 4. The lock is let go once the run has met it (a line naming the store locked).
TEST_F(RoadFaults, AStoreHeldByAnotherProgramDuringADriveLosesNothingWithoutALineAndStatus4) {
    const Act reference = phoneUserDrives();
    ASSERT_EQ(reference.status, 0) << tail(reference.errors);
    ASSERT_EQ(backend.trips().size(), 1u);
    const auto whole = backend.trips().front();
    Act act;
    {
        CorvaneProcess process({withEnvironment(driveArguments()), {}, true, folder / "held.out"});
        ASSERT_TRUE(process.started());
        ASSERT_TRUE(readUntilDriving(process, act.errors)) << "no progress line showed the drive before its trip";
        holdTheStoreUntilTheRunMeetsIt(process, act);
    }
    std::string summary;
    ASSERT_NO_FATAL_FAILURE(expectTheHeldStoresLossTold(act, summary));
    // A trip that was kept is sent with what it kept, and never more than the drive made.
    for (std::size_t i = 1; i < backend.trips().size(); ++i)
        EXPECT_LE(backend.trips()[i].trip["events"].size(), whole.trip["events"].size());
}

TEST_F(RoadFaults, AStoreOrDataDirectoryThatCannotBeUsedIsExit1NamingIt) {
    // A read-only file system is seen through a namespace of the run's own: where that cannot be
    // made here, the case is left out and said so.
    const bool namespaces = std::system("unshare -Urm true >/dev/null 2>&1") == 0;
    struct Case {
        const char* what;
        std::function<void(const std::filesystem::path&)> prepare;
        std::vector<std::string> wrapper;
        bool errorToPipe;  // a run that may write no file gives its line on a pipe
        std::string named;
    };
    const std::filesystem::path phone = folder / "phone";
    // Another program holding the write lock of a store an earlier run made, for the whole run.
    std::unique_ptr<sqlite3, decltype(&sqlite3_close)> holder(nullptr, &sqlite3_close);
    const auto holdTheStore = [&](const std::filesystem::path&) {
        const auto commands = folder / "no-commands.jsonl";
        std::ofstream{commands};
        ASSERT_EQ(run({"--commands", commands.string()}, "made").status, 0) << "the earlier run";
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open_v2(databaseFile().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
        holder.reset(db);
        ASSERT_EQ(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    };
    // Where a planted link points: nothing may be written there.
    const platform::testing::OutsideFolder outside{folder / "outside"};
    const Case cases[] = {
        {"a folder in place of the database", [&](const std::filesystem::path&) { std::filesystem::create_directories(databaseFile()); },
         {}, false, databaseFile().string()},
        {"the database file is a link",
         [&](const std::filesystem::path&) { std::filesystem::create_symlink(outside.path / "default.sqlite", databaseFile()); },
         {}, false, databaseFile().string()},
        {"a data directory on a read-only file system", [](const std::filesystem::path&) {},
         {"unshare", "-Urm", "sh", "-c", "mount --bind \"$0\" \"$0\" && mount -o remount,bind,ro \"$0\" && exec \"$@\"",
          phone.string()},
         false, phone.string()},
        {"a data directory where no byte may be written", [](const std::filesystem::path&) {}, {"prlimit", "--fsize=0"}, true,
         phone.string()},
        // The data directory itself and the other folders take files: the start checks each one.
        {"only the user defaults' folder on a read-only file system", [](const std::filesystem::path&) {},
         {"unshare", "-Urm", "sh", "-c", "mount --bind \"$0\" \"$0\" && mount -o remount,bind,ro \"$0\" && exec \"$@\"",
          (phone / "Library" / "Preferences").string()},
         false, (phone / "Library" / "Preferences").string() + " cannot be written"},
        // Nothing is recorded yet: the run stops before any component meets the store held.
        {"a store another program holds", holdTheStore, {}, false, databaseFile().string() + ": held by another program"},
    };
    for (const auto& c : cases) {
        holder.reset();
        std::filesystem::remove_all(phone);
        for (const auto& entry : std::filesystem::directory_iterator(outside.path)) std::filesystem::remove_all(entry.path());
        makeLayout();
        if (c.wrapper.size() > 0 && c.wrapper[0] == "unshare" && !namespaces) {
            std::printf("[ skipped  ] %s: no user namespace here\n", c.what);
            continue;
        }
        c.prepare(phone);
        CorvaneProcess process({withEnvironment({"--progress"}), folder / "unusable.err", c.errorToPipe, std::nullopt, c.wrapper});
        ASSERT_TRUE(process.started()) << c.what;
        std::string errors;
        if (c.errorToPipe)
            while (auto line = process.errorLine()) errors += *line + "\n";
        std::vector<std::string> output;
        const int status = process.finish(output);
        if (!c.errorToPipe) errors = process.errorText();
        EXPECT_EQ(status, 1) << c.what << ": " << tail(errors);
        const auto told = linesWith(errors, c.named);
        EXPECT_EQ(told.size(), 1u) << c.what << ": one line names it: " << tail(errors);
        EXPECT_TRUE(backend.trips().empty()) << c.what;
        std::vector<std::string> written;
        for (const auto& entry : std::filesystem::directory_iterator(outside.path)) written.push_back(entry.path().string());
        EXPECT_TRUE(written.empty()) << c.what << ": written through a link: " << ::testing::PrintToString(written);
    }
}

// Folders the run makes as it goes (the background-location log's, the web UI's storage's) are
// reached from the data directory down like every other: a link planted in their place carries
// nothing outside, and the drive goes on.
TEST_F(RoadFaults, LinkedFoldersInsideTheDataDirectoryCarryNothingOutside) {
    makeLayout();
    const platform::testing::OutsideFolder outside{folder / "outside"};
    const std::filesystem::path links[] = {dataDirectory / "Documents" / "Log", dataDirectory / "Library" / "WebKit"};
    for (const auto& link : links) {
        std::filesystem::create_directories(outside.path / link.filename());
        std::filesystem::create_directory_symlink(outside.path / link.filename(), link);
    }
    const Act drive = phoneUserDrives();
    ASSERT_EQ(drive.status, 0) << tail(drive.errors);
    std::vector<std::string> written;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(outside.path))
        if (!entry.is_directory()) written.push_back(entry.path().string());
    EXPECT_TRUE(written.empty()) << ::testing::PrintToString(written);
    for (const auto& link : links) {
        EXPECT_TRUE(std::filesystem::is_symlink(link)) << link;
        EXPECT_FALSE(linesWith(drive.errors, link.string() + " is a symbolic link").empty()) << link << ": " << tail(drive.errors);
    }
    ASSERT_EQ(backend.trips().size(), 1u) << "the trip is recorded and uploaded all the same";
}

TEST_F(RoadFaults, ASizeLimitMidTripEndsTheRunWith4TellingWhatWasNotStoredAndWhatWasStoredIsSentLater) {
    // Below what the trip's rows need: the log of the database reaches it while the trip is
    // recorded. The back end refuses meanwhile: what was stored must go from the store later.
    backend.failWith(sim::Fault::refuse());
    const Act limited = run(driveArguments(), "limited", {"prlimit", "--fsize=" + std::to_string(fileSizeLimit)});
    ASSERT_NE(limited.status, -1) << "ended by a signal: " << tail(limited.errors);
    EXPECT_EQ(limited.status, 4) << tail(limited.errors);
    const std::string lead = "corvane: could not store ";
    const auto told = linesWith(limited.errors, lead);
    ASSERT_FALSE(told.empty()) << tail(limited.errors);
    std::set<std::string> kinds;
    for (const auto& line : told) {
        const auto kind = line.substr(lead.size(), line.find(" in ") - lead.size());
        EXPECT_TRUE(kinds.insert(kind).second) << "one line per kind: " << line;
        EXPECT_NE(line.find("default.sqlite"), std::string::npos) << line;
        EXPECT_EQ(line.find("schema_version"), std::string::npos) << "in words a user knows: " << line;
    }
    EXPECT_TRUE(kinds.count("trip events")) << tail(limited.errors);
    const auto summary = linesWith(limited.errors, " not stored (");
    ASSERT_FALSE(summary.empty()) << tail(limited.errors);
    EXPECT_NE(summary.back().find(" trip events"), std::string::npos) << summary.back();
    EXPECT_EQ(summary.back().find("schema"), std::string::npos) << "bookkeeping is no record: " << summary.back();

    // What was stored before stays whole, and goes once the disk takes writes again.
    const auto stored = StoreReader(dataDirectory).trips();
    ASSERT_EQ(stored.size(), 1u);
    ASSERT_FALSE(stored[0].eventCodes.empty());
    EXPECT_TRUE(backend.trips().empty());
    backend.recover();
    const Act later = run({"--progress"}, "later");
    ASSERT_EQ(later.status, 0) << tail(later.errors);
    const auto trips = backend.trips();
    ASSERT_EQ(trips.size(), 1u);
    EXPECT_EQ(trips[0].deviceTripId, stored[0].id);
    const auto codes = eventCodeList(trips[0]);
    ASSERT_GE(codes.size(), stored[0].eventCodes.size());
    EXPECT_TRUE(std::equal(stored[0].eventCodes.begin(), stored[0].eventCodes.end(), codes.begin()))
        << "every stored event, in order";
    EXPECT_EQ(trips[0].extraData.size(), static_cast<std::size_t>(stored[0].rawRows));
    EXPECT_EQ(backend.counts(sim::Endpoint::trips).duplicates, 0);
}

TEST_F(RoadFaults, ABackEndFailingForAWhileLosesNoTripAndNoRecordAndTakesNoneTwice) {
    // Fewer failures than the trip's attempts, and more records failing than a chunk has.
    auto failing = [](sim::Endpoint endpoint, int requests) {
        sim::Fault fault = sim::Fault::error(503);
        fault.endpoint = endpoint;
        fault.requests = requests;
        return fault;
    };
    backend.failWith(failing(sim::Endpoint::trips, 3));
    const Act drive = phoneUserDrives();
    ASSERT_EQ(drive.status, 0) << tail(drive.errors);
    ASSERT_EQ(backend.trips().size(), 1u);
    EXPECT_EQ(backend.counts(sim::Endpoint::trips).faulted, 3);
    EXPECT_EQ(backend.counts(sim::Endpoint::trips).duplicates, 0);
    expectTripFollowsTrace(backend.trips()[0], Trace::cityRide());
    EXPECT_EQ(drive.count("ACTION_TRIP_TRANSMITTED"), 1);
    EXPECT_TRUE(StoreReader(dataDirectory).trips().empty()) << "the trip is deleted once taken";

    backend.failWith(failing(sim::Endpoint::records, 6));
    const auto tagScript = source("sim/tags/j6-tag.json");
    const Act connect = tagUserConnects(tagScript);
    ASSERT_EQ(connect.status, 0) << tail(connect.errors);
    EXPECT_EQ(backend.counts(sim::Endpoint::records).faulted, 6);
    expectRecordsAreTheTagsLog(backend.records(), sim::TagScriptReader::readFile(tagScript), "54:4A:12:34:56:78", "tag-user-2");
    expectEveryStoredRecordTakenOnce(backend.records().size());
}

// 401 (a token not taken for the moment) and 429 (too many requests) refuse the tag's log chunks
// only for now: they stay stored, no line calls them refused, and the next session against a
// healthy back end delivers every chunk of all three sessions, each once.
TEST_F(RoadFaults, LogChunksRefusedForTheMomentAreDeliveredByTheNextHealthySession) {
    const auto tagScript = source("sim/tags/j6-tag.json");
    for (const int refusal : {401, 429}) {
        sim::Fault fault = sim::Fault::error(refusal);
        fault.endpoint = sim::Endpoint::records;
        backend.failWith(fault);
        const Act refused = tagUserConnects(tagScript);
        ASSERT_EQ(refused.status, 0) << refusal << ": " << tail(refused.errors);
        EXPECT_TRUE(linesWith(refused.errors, "refused by the back end").empty()) << refusal << ": " << tail(refused.errors);
        EXPECT_GT(backend.counts(sim::Endpoint::records).faulted, 0) << refusal;
    }
    EXPECT_TRUE(backend.records().empty());
    const auto left = StoreReader(dataDirectory).recordStatuses();
    EXPECT_EQ(left.count("rejected"), 0u) << "none given up";

    backend.recover();
    const Act healthy = tagUserConnects(tagScript);
    ASSERT_EQ(healthy.status, 0) << tail(healthy.errors);
    EXPECT_TRUE(linesWith(healthy.errors, "refused by the back end").empty()) << tail(healthy.errors);
    expectEveryStoredRecordTakenOnce(backend.records().size());
}

// A refusal for good (404) gives each chunk up at once: the run says how many, once, counts them
// in its closing line and still ends with 0.
TEST_F(RoadFaults, LogChunksRefusedForGoodAreNamedOnceAndCountedWithStatus0) {
    Act refused;
    const int64_t rejected = recordsLeftBySessionAnswered(404, "rejected", refused);
    ASSERT_EQ(refused.status, 0) << tail(refused.errors);
    ASSERT_GT(rejected, 0);
    const auto told = linesWith(refused.errors, "refused by the back end: not sent again");
    ASSERT_EQ(told.size(), 1u) << tail(refused.errors);
    EXPECT_EQ(told[0], "corvane: " + std::to_string(rejected) + " tag log records refused by the back end: not sent again");
    const auto closing = linesWith(refused.errors, "corvane: run over: ");
    ASSERT_EQ(closing.size(), 1u) << tail(refused.errors);
    EXPECT_NE(closing[0].find("; " + std::to_string(rejected) + " tag log records refused by the back end"), std::string::npos)
        << closing[0];
}

// A back end that fails every record for the moment: the run ends with 0, and its closing line
// and a line of its own count what waits for a later attempt, so it never reads as one that
// delivered all. Records that then fail their last attempt are told as given up, not as refused.
TEST_F(RoadFaults, RecordsLeftForALaterAttemptAreCountedAndThoseGivenUpAreToldApart) {
    const auto tagScript = source("sim/tags/j6-tag.json");
    Act failing;
    const int64_t failed = recordsLeftBySessionAnswered(500, "failed", failing);
    ASSERT_EQ(failing.status, 0) << tail(failing.errors);
    ASSERT_GT(failed, 0) << tail(failing.errors);
    const std::string waits = std::to_string(failed) + " tag log records wait for a later attempt";
    const auto closing = linesWith(failing.errors, "corvane: run over: ");
    ASSERT_EQ(closing.size(), 1u) << tail(failing.errors);
    EXPECT_NE(closing[0].find("; 0 still to send; " + waits), std::string::npos) << closing[0];
    EXPECT_EQ(linesWith(failing.errors, "corvane: " + waits + ": a later run sends them").size(), 1u) << tail(failing.errors);

    // Their next attempt is their last: it fails too, and they are given up, told apart from
    // records the back end refused.
    ASSERT_TRUE(onStore({"UPDATE RealmEncryptedEntity SET attempts = 11 WHERE status = 'failed'"}));
    const Act last = tagUserConnects(tagScript);
    ASSERT_EQ(last.status, 0) << tail(last.errors);
    const auto after = StoreReader(dataDirectory).recordStatuses();
    EXPECT_EQ(after.count("rejected") ? after.at("rejected") : 0, failed) << "every earlier record reached its last attempt";
    const std::string told = std::to_string(failed) + " tag log records given up after their last attempt";
    EXPECT_EQ(linesWith(last.errors, "corvane: " + told + ": not sent again").size(), 1u) << tail(last.errors);
    EXPECT_TRUE(linesWith(last.errors, "refused by the back end").empty()) << "nothing was refused: " << tail(last.errors);
    const auto lastClosing = linesWith(last.errors, "corvane: run over: ");
    ASSERT_EQ(lastClosing.size(), 1u) << tail(last.errors);
    EXPECT_NE(lastClosing[0].find("; " + told), std::string::npos) << lastClosing[0];
}

// Against a back end that fails everything, the closing line's counts are the store's at the run's
// end: what termination itself makes (its diagnostics record) is in them.
TEST_F(RoadFaults, TheClosingCountsAreTheStoresAtTheRunsEnd) {
    backend.failWith(sim::Fault::error(500));
    const Act failing = tagUserConnects(source("sim/tags/j6-tag.json"));
    ASSERT_EQ(failing.status, 0) << tail(failing.errors);
    const auto closing = linesWith(failing.errors, "corvane: run over: ");
    ASSERT_EQ(closing.size(), 1u) << tail(failing.errors);
    const auto counted = [&](const std::string& pattern) {
        std::smatch found;
        return std::regex_search(closing[0], found, std::regex(pattern)) ? std::stoll(found[1].str()) : 0;
    };
    const int64_t told = counted("; (\\d+) still to send") + counted("(\\d+) tag log records?\\b") +
                         counted("(\\d+) diagnostics records?\\b");
    const StoreReader store(dataDirectory);
    int64_t unsent = 0;
    for (const auto& [status, count] : store.debugInfoStatuses()) unsent += count;
    ASSERT_GT(unsent, 0) << "the session made diagnostics records";
    EXPECT_EQ(store.debugInfosMentioning("willTerminate"), 1) << "termination made its own record, counted too";
    for (const auto& [status, count] : store.recordStatuses())
        if (status == "local" || status == "waiting" || status == "failed") unsent += count;
    EXPECT_EQ(told, unsent) << closing[0];
}

// A tag log record an earlier run left "local" (its send never began: its status change refused,
// or the run killed between its insert and its send) is sent by the next launch, which has nothing
// else to send and ends at once.
TEST_F(RoadFaults, ATagLogRecordAnEarlierRunLeftUnsentIsSentByTheNextLaunchWhichEndsAtOnce) {
    const Act session = tagUserConnects(source("sim/tags/j6-tag.json"));
    ASSERT_EQ(session.status, 0) << tail(session.errors);
    const int accepted = backend.counts(sim::Endpoint::records).accepted;
    ASSERT_GT(accepted, 0);
    ASSERT_TRUE(onStore({"UPDATE RealmEncryptedEntity SET status = 'local' WHERE id = (SELECT MAX(id) FROM RealmEncryptedEntity)"}));

    const Act later = run({"--progress"}, "later");
    ASSERT_EQ(later.status, 0) << tail(later.errors);
    EXPECT_EQ(backend.counts(sim::Endpoint::records).accepted, accepted + 1) << "the record left unsent is delivered";
    const auto statuses = StoreReader(dataDirectory).recordStatuses();
    EXPECT_EQ(statuses.count("local"), 0u);
    const auto closing = linesWith(later.errors, "corvane: run over: ");
    ASSERT_EQ(closing.size(), 1u) << tail(later.errors);
    EXPECT_NE(closing[0].find("; 0 still to send"), std::string::npos) << closing[0];
    EXPECT_EQ(closing[0].find("wait for a later attempt"), std::string::npos) << closing[0];
}

// A trip whose upload is under way is still to send: the run waits for the back end's late answer
// instead of leaving the trip for a later run.
TEST_F(RoadFaults, ATripUploadTheBackEndIsSlowToAnswerIsWaitedFor) {
    sim::Fault slow = sim::Fault::slow(std::chrono::seconds(4));
    slow.endpoint = sim::Endpoint::trips;
    backend.failWith(slow);
    const Act drive = phoneUserDrives();
    ASSERT_EQ(drive.status, 0) << tail(drive.errors);
    EXPECT_EQ(backend.counts(sim::Endpoint::trips).accepted, 1);
    EXPECT_TRUE(StoreReader(dataDirectory).trips().empty()) << "the accepted trip was removed";
    const auto closing = linesWith(drive.errors, "corvane: run over: ");
    ASSERT_EQ(closing.size(), 1u) << tail(drive.errors);
    EXPECT_NE(closing[0].find("1 uploaded"), std::string::npos) << closing[0];
    EXPECT_EQ(closing[0].find("wait for a later attempt"), std::string::npos) << closing[0];
}

TEST_F(RoadFaults, ATripThatCouldNotBeSentAtAllIsSentOnceTheBackEndServesAgain) {
    backend.failWith(sim::Fault::refuse());
    const Act drive = phoneUserDrives();
    ASSERT_EQ(drive.status, 0) << tail(drive.errors);
    EXPECT_EQ(drive.count("ACTION_TRIP_STOP"), 1);
    EXPECT_EQ(drive.count("ACTION_TRIP_TRANSMITTED"), 0);
    const auto stored = StoreReader(dataDirectory).trips();
    ASSERT_EQ(stored.size(), 1u) << "the trip stays stored";
    EXPECT_TRUE(backend.trips().empty());

    backend.recover();
    const Act later = run({"--progress"}, "relaunch");
    ASSERT_EQ(later.status, 0) << tail(later.errors);
    const auto trips = backend.trips();
    ASSERT_EQ(trips.size(), 1u);
    EXPECT_EQ(trips[0].deviceTripId, stored[0].id);
    EXPECT_EQ(eventCodeList(trips[0]), stored[0].eventCodes) << "every stored event, in order";
    EXPECT_EQ(trips[0].extraData.size(), static_cast<std::size_t>(stored[0].rawRows));
    EXPECT_EQ(backend.counts(sim::Endpoint::trips).duplicates, 0);
    EXPECT_TRUE(StoreReader(dataDirectory).trips().empty());
}

TEST_F(RoadFaults, AStoreThatRefusesEveryDeleteSendsEachStoredTripOnceAndTheRunEnds) {
    // A trip left from a run whose collector was down, then a drive on a store that can no
    // longer delete: the old trip and the new one are both accepted and both stay stored.
    backend.failWith(sim::Fault::refuse());
    const Act first = phoneUserDrives();
    ASSERT_EQ(first.status, 0) << tail(first.errors);
    const auto left = StoreReader(dataDirectory).trips();
    ASSERT_EQ(left.size(), 1u);
    refuseEveryDelete();
    backend.recover();

    const auto [status, errors] = runStoppingARunaway({withEnvironment(driveArguments()), {}, true, folder / "second.out"},
                                                      [&] { return backend.counts(sim::Endpoint::trips).received > 6; });
    EXPECT_EQ(status, 0) << tail(errors);
    const auto stored = StoreReader(dataDirectory).trips();
    ASSERT_EQ(stored.size(), 2u) << "the rows stay; nothing else was lost";
    std::vector<std::string> sent;
    for (const auto& trip : backend.trips()) sent.push_back(trip.deviceTripId);
    std::sort(sent.begin(), sent.end());
    std::vector<std::string> expected{stored[0].id, stored[1].id};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(sent, expected) << "each stored trip once";
    EXPECT_EQ(backend.counts(sim::Endpoint::trips).received, 2);
    EXPECT_EQ(backend.counts(sim::Endpoint::trips).duplicates, 0);
    for (const auto& trip : stored)
        EXPECT_NE(errors.find(trip.id + " was accepted by the collector but could not be removed"), std::string::npos)
            << "the failed removal is on standard error, with the trip's id";
}

TEST_F(RoadFaults, KilledMidTripAndStartedAgainItLosesNoStoredRowAndSendsTheTrip) {
    std::vector<StoreReader::StoredTrip> beforeKill;
    {
        // Standard error on a pipe of one page that stops being read once the trip is under way:
        // the process is then held up within a few fixes, long before the trip can end.
        CorvaneProcess process({withEnvironment(driveArguments()), {}, true, folder / "killed.out"});
        ASSERT_TRUE(process.started());
        bool underWay = false;
        while (auto line = process.errorLine()) {
            if (line->rfind("corvane: ", 0) == 0 && line->find("trips: 1 started, 0 stopped") != std::string::npos) {
                underWay = true;
                break;
            }
        }
        ASSERT_TRUE(underWay) << "no progress line showed the trip under way";
        // Read while it still runs: rows may be added until the pipe holds it up, never removed.
        beforeKill = StoreReader(dataDirectory).trips();
        process.kill(SIGKILL);
        EXPECT_EQ(process.waitForExit(), -1);
    }
    ASSERT_EQ(beforeKill.size(), 1u);
    ASSERT_FALSE(beforeKill[0].eventCodes.empty());
    ASSERT_GT(beforeKill[0].rawRows, 0);

    // What was committed is still there, the trip not ended.
    const auto afterKill = StoreReader(dataDirectory).trips();
    ASSERT_EQ(afterKill.size(), 1u);
    const auto& running = afterKill[0];
    EXPECT_EQ(running.id, beforeKill[0].id);
    EXPECT_EQ(running.endTime, 0) << "killed before the trip ended";
    ASSERT_GE(running.eventCodes.size(), beforeKill[0].eventCodes.size());
    EXPECT_TRUE(std::equal(beforeKill[0].eventCodes.begin(), beforeKill[0].eventCodes.end(), running.eventCodes.begin()))
        << "the events stored before the kill are still there, in order";
    EXPECT_GE(running.rawRows, beforeKill[0].rawRows);
    EXPECT_TRUE(backend.trips().empty());

    const Act restart = run({"--progress"}, "restart");
    ASSERT_EQ(restart.status, 0) << tail(restart.errors);
    const auto trips = backend.trips();
    ASSERT_EQ(trips.size(), 1u);
    EXPECT_EQ(trips[0].deviceTripId, running.id);
    // Every stored event in order, then the stop event the upload adds to a trip cut short.
    auto expected = running.eventCodes;
    expected.push_back(9004);
    EXPECT_EQ(eventCodeList(trips[0]), expected);
    EXPECT_EQ(trips[0].trip.value("incomplete_trip", false), true);
    EXPECT_EQ(trips[0].extraData.size(), static_cast<std::size_t>(running.rawRows));
    EXPECT_EQ(backend.counts(sim::Endpoint::trips).duplicates, 0);
    EXPECT_TRUE(StoreReader(dataDirectory).trips().empty());
}

// A back end that takes connections and never answers (time-outs of a second here): the tag
// session ends by itself, the debug-info drain paying a few time-outs rather than one per record,
// every record stays stored, and the next session against a healthy back end delivers each once.
TEST_F(RoadFaults, ATagSessionAgainstABackEndThatNeverAnswersEndsByItselfAndLosesNothing) {
    const SilentListener silent;
    ASSERT_GT(silent.port(), 0);
    const auto healthyConfig = configFile;
    configFile = withHost(withShortTimeouts(healthyConfig, "silent-config.json"), "http://127.0.0.1:" + std::to_string(silent.port()));
    const Act unanswered = tagUserConnects(source("sim/tags/j6-tag.json"));
    ASSERT_NE(unanswered.status, -1) << "killed: it did not end by itself: " << tail(unanswered.errors);
    EXPECT_TRUE(unanswered.status == 0 || unanswered.status == 3) << tail(unanswered.errors);
    if (unanswered.status == 3) {
        EXPECT_FALSE(linesWith(unanswered.errors, "corvane: gave up waiting: ").empty()) << "says what was left";
    }
    int64_t debugInfos = 0;
    for (const auto& [status, count] : StoreReader(dataDirectory).debugInfoStatuses()) debugInfos += count;
    ASSERT_GT(debugInfos, 20) << "the session made records";
    EXPECT_LE(StoreReader(dataDirectory).debugInfosTried(), 6) << "a few time-outs for the chain, not one per record";
    int64_t records = 0;
    for (const auto& [status, count] : StoreReader(dataDirectory).recordStatuses()) records += count;
    ASSERT_GT(records, 0);
    EXPECT_TRUE(backend.records().empty() && backend.debugInfos().empty());

    configFile = healthyConfig;
    const Act healthy = tagUserConnects(source("sim/tags/j6-tag.json"));
    ASSERT_EQ(healthy.status, 0) << tail(healthy.errors);
    EXPECT_TRUE(StoreReader(dataDirectory).debugInfoStatuses().empty()) << "the backlog drained";
    EXPECT_GE(static_cast<int64_t>(backend.debugInfos().size()), debugInfos) << "what the silent session kept, and this one's";
    EXPECT_EQ(backend.counts(sim::Endpoint::debugInfo).duplicates, 0);
    expectEveryStoredRecordTakenOnce(backend.records().size());
}

// A tag session killed early while the debug-info endpoint answered 500 leaves records stored,
// some refused and waiting for their next attempt, most never tried. The next run sends them all
// and ends once they are gone instead of giving up on them.
TEST_F(RoadFaults, DebugInfoRecordsLeftByAnOutageAreSentByTheNextRun) {
    sim::Fault outage = sim::Fault::error(500);
    outage.endpoint = sim::Endpoint::debugInfo;
    backend.failWith(outage);
    const auto commands = fill("config/templates/tag-user.jsonl", "tag-user.jsonl");
    {
        // Standard error on a pipe of one page that stops being read once an upload was refused:
        // the process is then held up within a few lines and killed there.
        CorvaneProcess process({withEnvironment({"--commands", commands.string(), "--tag", source("sim/tags/j6-tag.json").string()}),
                                {},
                                true,
                                folder / "killed.out"});
        ASSERT_TRUE(process.started());
        bool refused = false;
        while (auto line = process.errorLine()) {
            if (line->find("statusCode 500") != std::string::npos) {
                refused = true;
                break;
            }
        }
        ASSERT_TRUE(refused) << "no debug-info upload was refused";
        process.kill(SIGKILL);
        EXPECT_EQ(process.waitForExit(), -1);
    }
    EXPECT_TRUE(backend.debugInfos().empty());
    EXPECT_GT(backend.counts(sim::Endpoint::debugInfo).faulted, 0);
    int64_t left = 0;
    for (const auto& [status, count] : StoreReader(dataDirectory).debugInfoStatuses()) left += count;
    ASSERT_GT(left, 0) << "the session made records";

    backend.recover();
    const Act later = run({"--progress"}, "relaunch");
    ASSERT_EQ(later.status, 0) << tail(later.errors);
    EXPECT_TRUE(StoreReader(dataDirectory).debugInfoStatuses().empty()) << "the backlog drained";
    EXPECT_EQ(static_cast<int64_t>(backend.debugInfos().size()), left) << "each record once";
}

// When the debug-info endpoint answers 500 for a whole tag session, its records end that run
// refused, their next attempts measured on that run's clock, which a later process does not share.
// The next run sends each once all the same and ends with none left.
TEST_F(RoadFaults, DebugInfoRecordsRefusedThroughAWholeRunAreSentByTheNextRun) {
    sim::Fault outage = sim::Fault::error(500);
    outage.endpoint = sim::Endpoint::debugInfo;
    backend.failWith(outage);
    const Act connect = tagUserConnects(source("sim/tags/j6-tag.json"));
    EXPECT_TRUE(backend.debugInfos().empty());
    EXPECT_GT(backend.counts(sim::Endpoint::debugInfo).faulted, 0);
    const auto left = StoreReader(dataDirectory).debugInfoStatuses();
    ASSERT_GT(left.count("failed") ? left.at("failed") : 0, 0) << tail(connect.errors);
    int64_t stored = 0;
    for (const auto& [status, count] : left) stored += count;

    backend.recover();
    const Act later = run({"--progress"}, "relaunch");
    ASSERT_EQ(later.status, 0) << tail(later.errors);
    EXPECT_TRUE(StoreReader(dataDirectory).debugInfoStatuses().empty()) << "the backlog drained";
    EXPECT_EQ(static_cast<int64_t>(backend.debugInfos().size()), stored) << "each record once";
}

// Debug-info records accepted by the back end on a store that can no longer delete them: each is
// sent once, the run ends and says how many stayed, and a later launch whose store deletes again
// removes them without sending any again.
TEST_F(RoadFaults, AStoreThatRefusesEveryDebugInfoDeleteSendsEachRecordOnceAndTheRunEnds) {
    ASSERT_NO_FATAL_FAILURE(storeDebugInfosThatCannotBeRemoved());

    const auto [status, errors] = runStoppingARunaway({withEnvironment({"--progress"}), {}, true, folder / "refusing.out"},
                                                      [&] { return backend.debugInfos().size() > 1000; });
    EXPECT_EQ(status, 0) << tail(errors);
    int64_t stored = 0;
    for (const auto& [what, count] : StoreReader(dataDirectory).debugInfoStatuses()) stored += count;
    ASSERT_GT(stored, 0);
    EXPECT_EQ(static_cast<int64_t>(backend.debugInfos().size()), stored) << "every row stayed, each record was sent once";
    const auto told = linesWith(errors, "accepted by the back end could not be removed");
    ASSERT_EQ(told.size(), 1u) << "said once: " << tail(errors);
    EXPECT_EQ(told[0].rfind("corvane: " + std::to_string(stored) + " diagnostics record", 0), 0u) << told[0];

    ASSERT_TRUE(onStore({"DROP TRIGGER refuse_delete"}));
    const Act later = run({"--progress"}, "deleting again");
    ASSERT_EQ(later.status, 0) << tail(later.errors);
    EXPECT_TRUE(StoreReader(dataDirectory).debugInfoStatuses().empty()) << "the accepted rows were removed at the launch";
    EXPECT_EQ(static_cast<int64_t>(backend.debugInfos().size()), stored) << "none was sent again";
}

// As above, and the marks that would keep the accepted records from being sent again cannot be
// written either: a later process may send them once more, and the closing line says so.
TEST_F(RoadFaults, AcceptedRecordsWhoseMarksCannotBeWrittenAreToldAsMaybeSentOnceMore) {
    ASSERT_NO_FATAL_FAILURE(storeDebugInfosThatCannotBeRemoved());
    // From the first acceptance on, before its answer leaves the back end, no user-defaults write
    // takes: every mark is refused.
    std::mutex linking;
    std::optional<platform::testing::LinkedFolder> preferences;
    backend.onLine([&](const std::string& line) {
        if (line.rfind("debugInfo 2", 0) != 0) return;
        std::lock_guard lock(linking);
        if (!preferences) preferences.emplace(dataDirectory / "Library" / "Preferences");
    });
    struct Unhook {
        sim::Backend& backend;
        ~Unhook() { backend.onLine(nullptr); }
    } unhook{backend};

    const auto [status, errors] = runStoppingARunaway({withEnvironment({"--progress"}), {}, true, folder / "unmarked.out"},
                                                      [&] { return backend.debugInfos().size() > 1000; });
    {
        std::lock_guard lock(linking);
        ASSERT_TRUE(preferences.has_value()) << "a record was accepted: " << tail(errors);
    }
    int64_t stored = 0;
    for (const auto& [what, count] : StoreReader(dataDirectory).debugInfoStatuses()) stored += count;
    ASSERT_GT(stored, 0);
    EXPECT_EQ(static_cast<int64_t>(backend.debugInfos().size()), stored) << "every row stayed, each record was sent once";
    EXPECT_EQ(status, 4) << "a mark refused is a record not stored: " << tail(errors);
    const auto told = linesWith(errors, "accepted by the back end could not be removed");
    ASSERT_EQ(told.size(), 1u) << "said once: " << tail(errors);
    EXPECT_EQ(told[0], "corvane: " + std::to_string(stored) + " diagnostics record" + (stored == 1 ? "" : "s") +
                           " accepted by the back end could not be removed from the store (may be sent once more)");
}

// A file-size limit reached while the tag's log comes in after a drive: the debug-info records
// accepted meanwhile cannot be removed either, and were sent again without end.
TEST_F(RoadFaults, ASizeLimitReachedInATagSessionEndsTheRunWith4AndSendsEachRecordOnce) {
    const Act drive = phoneUserDrives();
    ASSERT_EQ(drive.status, 0) << tail(drive.errors);
    const std::vector<std::string> limit{"prlimit", "--fsize=" + std::to_string(3000 << 10)};
    const auto arguments = withEnvironment({"--commands", fill("config/templates/tag-user.jsonl", "tag-user.jsonl").string(),
                                            "--tag", source("sim/tags/j6-tag.json").string()});
    const auto [status, errors] = runStoppingARunaway({arguments, {}, true, folder / "limited-tag.out", limit},
                                                      [&] { return backend.debugInfos().size() > 2000; });
    ASSERT_NE(status, -1) << "ended by a signal: " << tail(errors);
    EXPECT_EQ(status, 4) << tail(errors);
    EXPECT_FALSE(linesWith(errors, " not stored (").empty()) << "the closing summary: " << tail(errors);
    // A whole healthy tag session of this script sends under two hundred.
    EXPECT_LT(backend.debugInfos().size(), 300u) << "each record once, not again and again";
}

// Another program reads the store throughout a tag session, as a user looking into the file or a
// backup tool would. The store's locks must hold: the session meets no error and stores, sends
// and removes every record as without the reader.
TEST_F(RoadFaults, AnotherProgramReadingTheStoreThroughoutATagSessionChangesNothing) {
    // The store is there before the session, so that the reader reads from the session's start.
    makeLayout();
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(databaseFile().c_str(), &db), SQLITE_OK);
        std::unique_ptr<sqlite3, decltype(&sqlite3_close)> held(db, &sqlite3_close);
        ASSERT_EQ(sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr), SQLITE_OK);
    }
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    std::thread reader([&] {
        while (!stop) {
            // As the sqlite3 shell opens a file: read-write, so that its close may fold the log.
            sqlite3* db = nullptr;
            if (sqlite3_open_v2(databaseFile().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
                sqlite3_busy_timeout(db, 1000);
                sqlite3_stmt* statement = nullptr;
                if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM sqlite_master", -1, &statement, nullptr) == SQLITE_OK &&
                    sqlite3_step(statement) == SQLITE_ROW)
                    ++reads;
                sqlite3_finalize(statement);
            }
            sqlite3_close(db);
            // Paces the reader alone; nothing asserted depends on it.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    struct Stop {
        std::atomic<bool>& flag;
        std::thread& thread;
        ~Stop() {
            flag = true;
            thread.join();
        }
    } stopReader{stop, reader};
    // The bound only ends the wait.
    const auto deadline = std::chrono::steady_clock::now() + CorvaneProcess::realBound;
    while (reads == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_GT(reads.load(), 0) << "the reader reads the store before the session starts";
    const Act connect = tagUserConnects(source("sim/tags/j6-tag.json"));
    EXPECT_EQ(connect.status, 0) << tail(connect.errors);
    for (const char* error : {"disk I/O error", "malformed", "could not store", "could not read", "not stored"})
        EXPECT_TRUE(linesWith(connect.errors, error).empty()) << error << ": " << tail(connect.errors);
    EXPECT_EQ(connect.count("J6_LOG_DATA_COMPLETE"), 1) << tail(connect.errors);
    EXPECT_TRUE(StoreReader(dataDirectory).debugInfoStatuses().empty()) << "every diagnostics record removed once accepted";
    EXPECT_EQ(backend.counts(sim::Endpoint::debugInfo).duplicates, 0);
    expectEveryStoredRecordTakenOnce(backend.records().size());
}

// Another program holds the store's write lock past the busy wait from the launch into a tag
// session: every record the run could not store is counted, with a line and status 4, and what
// it stored is sent once. The same session unheld on a data directory of its own tells how many
// records of each kind the session makes.
TEST_F(RoadFaults, AStoreHeldByAnotherProgramDuringATagSessionLosesNothingWithoutALineAndStatus4) {
    const auto tagScript = source("sim/tags/j6-tag.json");
    struct Made {
        int records = 0;
        int debugInfos = 0;
    };
    const auto accepted = [&] {
        return Made{backend.counts(sim::Endpoint::records).accepted, backend.counts(sim::Endpoint::debugInfo).accepted};
    };
    // Each data directory has had one session before: the second one is compared.
    Made reference;
    for (const char* phone : {"reference", "held"}) {
        dataDirectory = folder / phone;
        const Act first = tagUserConnects(tagScript);
        ASSERT_EQ(first.status, 0) << phone << ": " << tail(first.errors);
        if (std::string(phone) == "held") break;
        const Made before = accepted();
        const Act second = tagUserConnects(tagScript);
        ASSERT_EQ(second.status, 0) << tail(second.errors);
        reference = {accepted().records - before.records, accepted().debugInfos - before.debugInfos};
    }
    ASSERT_GT(reference.debugInfos, 0);
    const Made before = accepted();
    Act act;
    {
        const auto commands = fill("config/templates/tag-user.jsonl", "tag-user.jsonl");
        CorvaneProcess process({withEnvironment({"--commands", commands.string(), "--tag", tagScript.string(), "--progress"}), {},
                                true, folder / "held-tag.out"});
        ASSERT_TRUE(process.started());
        // Launched, past the start's own check of the store. The run, whose session writes far
        // more than a pipe holds, waits on its unread errors until the lock is taken.
        for (;;) {
            auto line = process.errorLine();
            ASSERT_TRUE(line) << "the run ended before it launched: " << tail(act.errors);
            act.errors += *line + "\n";
            if (line->find("didFinishLaunching") != std::string::npos) break;
        }
        holdTheStoreUntilTheRunMeetsIt(process, act);
    }
    std::string summary;
    ASSERT_NO_FATAL_FAILURE(expectTheHeldStoresLossTold(act, summary));
    // "... not stored (1 diagnostics record, 2 tag log records)": the count of one kind.
    const auto counted = [&](const std::string& words) {
        const std::regex count("(\\d+) " + words + "s?\\b");
        std::smatch found;
        return std::regex_search(summary, found, count) ? std::stoi(found[1].str()) : 0;
    };
    const Made sent{accepted().records - before.records, accepted().debugInfos - before.debugInfos};
    // Held, the run may make more diagnostics records (of its own failures), never fewer.
    EXPECT_GE(sent.debugInfos + counted("diagnostics record"), reference.debugInfos)
        << "every diagnostics record sent or counted: " << summary;
    EXPECT_GE(sent.records + counted("tag log record"), reference.records)
        << "every tag log record sent or counted: " << summary;
    EXPECT_EQ(backend.counts(sim::Endpoint::records).duplicates, 0);
    EXPECT_EQ(backend.counts(sim::Endpoint::debugInfo).duplicates, 0);
}

// Another program holds the store's write lock from the moment the back end has taken the first
// tag log record until the run has met it on that record's "sent" change. The record stays stored
// as being sent, a mark outside the store stands for it, and the run says so; neither that run nor
// a later healthy one sends it again.
TEST_F(RoadFaults, ARecordAcceptedWhileAnotherProgramHoldsTheStoreIsNeverSentAgain) {
    std::mutex holding;
    std::unique_ptr<sqlite3, decltype(&sqlite3_close)> holder(nullptr, &sqlite3_close);
    std::string holdError;
    // Taken before the answer leaves the back end; the run holds the lock only for its own short
    // writes, so the wait for it is long.
    backend.onLine([&](const std::string& line) {
        if (line.rfind("records 201 record 1:", 0) != 0) return;
        std::lock_guard lock(holding);
        holdError = holdStore(holder);
    });
    struct Unhook {
        sim::Backend& backend;
        ~Unhook() { backend.onLine(nullptr); }
    } unhook{backend};

    Act held;
    {
        const auto commands = fill("config/templates/tag-user.jsonl", "tag-user.jsonl");
        CorvaneProcess process({withEnvironment({"--commands", commands.string(), "--tag", source("sim/tags/j6-tag.json").string(),
                                                 "--progress"}),
                                {}, true, folder / "held-sent.out"});
        ASSERT_TRUE(process.started());
        while (auto line = process.errorLine()) {
            held.errors += *line + "\n";
            if (line->find("could not mark tag log records as sent in ") != std::string::npos) break;
        }
        {
            std::lock_guard lock(holding);
            ASSERT_TRUE(holder) << "the back end took no record: " << tail(held.errors);
            EXPECT_EQ(holdError, "");
            sqlite3_exec(holder.get(), "ROLLBACK", nullptr, nullptr, nullptr);
            holder.reset();
        }
        while (auto line = process.errorLine()) held.errors += *line + "\n";
        held.status = process.waitForExit();
    }
    const auto told = linesWith(held.errors, " accepted by the back end could not be marked as sent: ");
    EXPECT_EQ(told.size(), 1u) << tail(held.errors);
    for (const auto& line : told)
        EXPECT_TRUE(std::regex_match(line, std::regex("corvane: \\d+ tag log records? accepted by the back end could not be "
                                                      "marked as sent: not sent again")))
            << line;

    const Act later = run({"--progress"}, "later");
    ASSERT_EQ(later.status, 0) << tail(later.errors);
    expectEveryStoredRecordTakenOnce(backend.records().size());
}

TEST_F(RoadFaults, ATagSendingBrokenFramesChangesNothingStoredAndTheSessionGoesOn) {
    const auto cleanScript = source("sim/tags/j6-tag.json");
    dataDirectory = folder / "clean";
    const Act clean = tagUserConnects(cleanScript);
    ASSERT_EQ(clean.status, 0) << tail(clean.errors);
    const auto cleanRecords = backend.records();

    // The same tag, sending a broken copy before some of its frames: the version report, a
    // parameter acknowledgement, and two log chunks.
    auto script = nlohmann::json::parse(std::ifstream(cleanScript));
    script["frameFaults"] = nlohmann::json::array({{{"frame", 3}, {"kind", "corrupt"}},
                                                   {{"frame", 6}, {"kind", "truncate"}},
                                                   {{"frame", 15}, {"kind", "truncate"}},
                                                   {{"frame", 16}, {"kind", "corrupt"}}});
    const auto faultyScript = folder / "broken-frames-tag.json";
    std::ofstream(faultyScript) << script.dump(2);
    dataDirectory = folder / "faulty";
    const Act faulty = tagUserConnects(faultyScript);
    ASSERT_EQ(faulty.status, 0) << tail(faulty.errors);
    EXPECT_EQ(faulty.count("J6_END_CONFIGURATION"), 1);
    EXPECT_EQ(faulty.count("J6_LOG_DATA_COMPLETE"), 1);

    // The same records as from the tag that sent nothing broken; a frame dropped and asked for
    // again may change the order in which the acknowledgements came.
    const auto all = backend.records();
    ASSERT_EQ(all.size(), 2 * cleanRecords.size());
    std::multiset<std::string> expected;
    std::multiset<std::string> received;
    for (std::size_t i = 0; i < cleanRecords.size(); ++i) {
        expected.insert(cleanRecords[i].document.value("data_packet", nlohmann::json()).dump());
        received.insert(all[cleanRecords.size() + i].document.value("data_packet", nlohmann::json()).dump());
    }
    EXPECT_EQ(received, expected);
    std::vector<sim::Backend::ReceivedRecord> faultyRecords(all.begin() + static_cast<std::ptrdiff_t>(cleanRecords.size()), all.end());
    expectRecordsAreTheTagsLog(faultyRecords, sim::TagScriptReader::readFile(cleanScript), "54:4A:12:34:56:78", "tag-user-2");
    expectEveryStoredRecordTakenOnce(all.size() - cleanRecords.size());
}

// A web-UI line 150,000 levels deep whose closing brackets hide in texts: a count of the raw
// brackets never sees it deep, and taking its arguments in would run the stack out.
TEST_F(RoadFaults, AWebUILineNestedTooDeeplyIsRefusedAndTheRunGoesOn) {
    const auto commands = folder / "deep.jsonl";
    {
        std::ofstream out(commands, std::ios::binary | std::ios::trunc);
        out << R"({"callbackId": "d1", "service": "WebIntent", "action": "sendBroadcast", "arguments": [)"
            << platform::testing::deepJsonHidingBrackets(150000) << "]}\n";
        out << R"({"callbackId": "l1", "service": "WebIntent", "action": "onNewIntent", "arguments": []})" << "\n";
    }
    const Act act = run({"--commands", commands.string()}, "deep");
    EXPECT_EQ(act.status, 0) << tail(act.errors);
    std::size_t refusals = 0;
    for (std::size_t at = act.errors.find("Refused a web UI line"); at != std::string::npos;
         at = act.errors.find("Refused a web UI line", at + 1))
        ++refusals;
    EXPECT_EQ(refusals, 1u) << tail(act.errors);
    EXPECT_NE(act.errors.find("Refused a web UI line: nested too deeply\n"), std::string::npos) << tail(act.errors);
    const bool listened = std::any_of(act.output.begin(), act.output.end(), [](const nlohmann::json& line) {
        return line.value("callbackId", "") == "l1";
    });
    EXPECT_TRUE(listened) << "the next command is answered";
}

// A tag session that the test drives itself: standard output and error to files, so that nothing
// the test does not read holds the run up.
class RoadStops : public RoadFaults {
protected:
    std::unique_ptr<CorvaneProcess> startTagSession(const std::string& name) {
        const auto commands = fill("config/templates/tag-user.jsonl", "tag-user.jsonl");
        return std::make_unique<CorvaneProcess>(CorvaneProcess::Options{
            withEnvironment({"--commands", commands.string(), "--tag", source("sim/tags/j6-tag.json").string(), "--progress"}),
            folder / (name + ".err"), false, folder / (name + ".out")});
    }
    // Waits until `met` holds; the bound only ends a wait that went wrong.
    static bool waitUntil(const std::function<bool()>& met) {
        for (const auto bound = std::chrono::steady_clock::now() + CorvaneProcess::realBound;
             std::chrono::steady_clock::now() < bound; std::this_thread::sleep_for(std::chrono::milliseconds(2)))
            if (met()) return true;
        return met();
    }
    // Whether `signal` is in the process's mask of this name ("ShdPnd": sent and still waiting to
    // be taken; "SigBlk": blocked, as the run blocks the signals it takes itself).
    static bool inMask(pid_t pid, const std::string& mask, int signal) {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind(mask + ":", 0) == 0)
                return (std::stoull(line.substr(mask.size() + 1), nullptr, 16) >> (signal - 1) & 1) != 0;
        return false;
    }
    static bool pending(pid_t pid, int signal) { return inMask(pid, "ShdPnd", signal); }
    // The first signal was taken and its stop made: none waits to be taken, and the thread that
    // takes them waits for the next one.
    static bool stopTaken(pid_t pid, int signal) {
        if (pending(pid, signal)) return false;
        std::error_code error;
        for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
            std::ifstream call(task.path() / "syscall");
            long number = -1;
            if (call >> number && number == SYS_rt_sigtimedwait) return true;
        }
        return false;
    }
    // Termination's own diagnostics record, made once the stop has closed the gate: one of those
    // read before the signal does not count.
    std::set<std::string> terminationRecords() const {
        return StoreReader(dataDirectory).debugInfoTokensMentioning("willTerminate");
    }
    bool terminationBegan(const std::set<std::string>& before) const {
        const auto now = terminationRecords();
        return std::any_of(now.begin(), now.end(), [&](const std::string& token) { return before.count(token) == 0; });
    }
};

// A stop that comes before the tag link has begun anything: the run launches and ends with 0,
// and neither scans for the tag in range nor connects to it, so nothing of a session is stored.
// The next run without a stop downloads the tag's whole log, each chunk sent once.
TEST_F(RoadStops, AStopBeforeTheTagLinkBeginsStartsNoScanConnectionOrSession) {
    // The tag user logs in with no tag in range: the next launch starts the tag link by itself.
    const auto login = fill("config/templates/tag-user.jsonl", "tag-user.jsonl");
    const Act first = run({"--commands", login.string(), "--progress"}, "login");
    ASSERT_EQ(first.status, 0) << tail(first.errors);
    ASSERT_TRUE(StoreReader(dataDirectory).recordStatuses().empty()) << tail(first.errors);

    // Its start waits to open its command input, a pipe no one writes to yet, until the stop is made.
    const auto input = folder / "commands.pipe";
    ASSERT_EQ(::mkfifo(input.c_str(), 0600), 0) << std::strerror(errno);
    const auto tag = source("sim/tags/j6-tag.json");
    CorvaneProcess stopped(CorvaneProcess::Options{withEnvironment({"--commands", input.string(), "--tag", tag.string(), "--progress"}),
                                                   folder / "stopped.err", false, folder / "stopped.out"});
    ASSERT_TRUE(stopped.started());
    ASSERT_TRUE(waitUntil([&] { return inMask(stopped.pid(), "SigBlk", SIGTERM); }));
    stopped.kill(SIGTERM);
    ASSERT_TRUE(waitUntil([&] { return stopTaken(stopped.pid(), SIGTERM); })) << tail(stopped.errorText());
    int writer = -1;
    ASSERT_TRUE(waitUntil([&] { return (writer = ::open(input.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) >= 0; }))
        << tail(stopped.errorText());
    ::close(writer);  // no command
    const auto status = stopped.waitForExit(std::chrono::seconds(60));
    const std::string errors = stopped.errorText();
    ASSERT_TRUE(status.has_value()) << tail(errors);
    EXPECT_EQ(*status, 0) << tail(errors);
    EXPECT_EQ(linesWith(errors, "corvane: stopped: ").size(), 1u) << tail(errors);
    EXPECT_FALSE(linesWith(errors, "No scan started: the application is stopping").empty()) << tail(errors);
    EXPECT_TRUE(linesWith(errors, "Connecting to ").empty()) << tail(errors);
    EXPECT_TRUE(StoreReader(dataDirectory).recordStatuses().empty()) << "nothing of a session is stored: " << tail(errors);
    EXPECT_TRUE(backend.records().empty());

    const Act later = tagUserConnects(tag);
    ASSERT_EQ(later.status, 0) << tail(later.errors);
    expectRecordsAreTheTagsLog(backend.records(), sim::TagScriptReader::readFile(tag), "54:4A:12:34:56:78", "tag-user-2");
    expectEveryStoredRecordTakenOnce(backend.records().size());
}

// Another program holds the store from the first record the back end accepted, for far longer
// than a stop may take: SIGTERM during the hold ends the run while the store is still held, with
// its closing line, and a later healthy run delivers the tag's log with nothing sent twice.
TEST_F(RoadStops, ASigtermWhileAnotherProgramHoldsTheStoreEndsTheRunBeforeTheHoldLetsGo) {
    // Slow answers keep the session going while the test takes the lock.
    sim::Fault slow = sim::Fault::slow(std::chrono::milliseconds(500));
    slow.endpoint = sim::Endpoint::records;
    backend.failWith(slow);
    auto process = startTagSession("held");
    ASSERT_TRUE(process->started());
    ASSERT_TRUE(waitUntil([&] { return backend.counts(sim::Endpoint::records).accepted >= 1; })) << "no record was sent";
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(databaseFile().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    std::unique_ptr<sqlite3, decltype(&sqlite3_close)> holder(db, &sqlite3_close);
    sqlite3_busy_timeout(db, 100);
    ASSERT_TRUE(waitUntil([&] { return sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK; }));
    process->kill(SIGTERM);
    // Held for as long as the run may take to end at all: it must end without the hold letting go.
    const auto status = process->waitForExit(std::chrono::seconds(60));
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    holder.reset();
    const std::string errors = process->errorText();
    ASSERT_TRUE(status.has_value()) << "the run waited for the hold: " << tail(errors);
    EXPECT_EQ(linesWith(errors, "corvane: stopped: ").size(), 1u) << tail(errors);
    EXPECT_TRUE(linesWith(errors, "a second signal").empty()) << tail(errors);

    backend.recover();
    const std::size_t before = backend.records().size();
    const Act later = tagUserConnects(source("sim/tags/j6-tag.json"));
    ASSERT_EQ(later.status, 0) << tail(later.errors);
    EXPECT_GE(backend.records().size() - before, tagChunks(sim::TagScriptReader::readFile(source("sim/tags/j6-tag.json"))).size())
        << "the tag's whole log";
    expectEveryStoredRecordTakenOnce(backend.records().size());
}

// Another program takes the store as the back end takes the first diagnostics record of a tag
// session, and SIGTERM comes while that record's answer is on its way: the answer arrives within
// the stop, but the removal it asks for waits for the held store until the stop's deadline, and
// the run ends then. A later healthy run sends every record the first one left, and the one the
// back end took no more: each diagnostics record of the first run reaches the back end once.
TEST_F(RoadStops, ADiagnosticsRecordAcceptedAtAStopWhileAnotherProgramHoldsTheStoreIsNeverSentAgain) {
    sim::Fault slow = sim::Fault::slow(std::chrono::milliseconds(300));
    slow.endpoint = sim::Endpoint::debugInfo;
    backend.failWith(slow);
    std::mutex holding;
    std::unique_ptr<sqlite3, decltype(&sqlite3_close)> holder(nullptr, &sqlite3_close);
    std::string holdError;
    bool taken = false;
    std::unique_ptr<CorvaneProcess> process;
    // Held before the answer leaves the back end, once; the stop follows at once.
    backend.onLine([&](const std::string& line) {
        if (line.rfind("debugInfo 201 ", 0) != 0) return;
        std::lock_guard lock(holding);
        if (taken || !process) return;
        taken = true;
        holdError = holdStore(holder);
        process->kill(SIGTERM);
    });
    struct Unhook {
        sim::Backend& backend;
        ~Unhook() { backend.onLine(nullptr); }
    } unhook{backend};
    {
        std::lock_guard lock(holding);
        process = startTagSession("held-at-stop");
    }
    ASSERT_TRUE(process->started());
    const auto status = process->waitForExit(std::chrono::seconds(60));
    {
        std::lock_guard lock(holding);
        ASSERT_TRUE(taken) << "the back end took no diagnostics record: " << tail(process->errorText());
        EXPECT_EQ(holdError, "");
        sqlite3_exec(holder.get(), "ROLLBACK", nullptr, nullptr, nullptr);
        holder.reset();
    }
    ASSERT_TRUE(status.has_value()) << tail(process->errorText());
    EXPECT_EQ(linesWith(process->errorText(), "corvane: stopped: ").size(), 1u) << tail(process->errorText());
    // From the first acceptance on the store was held: no row of the first run was removed.
    const int acceptedFirst = backend.counts(sim::Endpoint::debugInfo).accepted;
    int64_t storedFirst = 0;
    for (const auto& [what, count] : StoreReader(dataDirectory).debugInfoStatuses()) storedFirst += count;
    ASSERT_GE(storedFirst, acceptedFirst) << tail(process->errorText());
    // Each row left is told apart at the back end by an entry of its own.
    ASSERT_TRUE(onStore({"UPDATE RealmDebugInfo SET jsonData = json_set(jsonData, '$.content.firstRun', 'yes')"}));

    backend.recover();
    const Act later = run({"--progress"}, "later");
    ASSERT_EQ(later.status, 0) << tail(later.errors);
    EXPECT_TRUE(StoreReader(dataDirectory).debugInfoStatuses().empty()) << "the backlog drained";
    int64_t sentLater = 0;
    for (const auto& record : backend.debugInfos())
        sentLater += record.value("content", nlohmann::json::object()).value("firstRun", "") == "yes";
    EXPECT_EQ(acceptedFirst + sentLater, storedFirst) << "each diagnostics record of the first run reaches the back end once";
}

// A second SIGINT or SIGTERM ends a run at once, as a kill would, with 128 + the signal's number,
// though the first stop is still waiting for an answer the back end holds.
TEST_F(RoadStops, ASecondSignalEndsTheRunAtOnceWithItsOwnStatus) {
    for (const int signal : {SIGINT, SIGTERM}) {
        sim::Fault held = sim::Fault::slow(std::chrono::seconds(60));
        held.endpoint = sim::Endpoint::records;
        backend.failWith(held);
        dataDirectory = folder / ("second-" + std::to_string(signal));
        const int received = backend.counts(sim::Endpoint::records).received;
        auto process = startTagSession("second-" + std::to_string(signal));
        ASSERT_TRUE(process->started());
        ASSERT_TRUE(waitUntil([&] { return backend.counts(sim::Endpoint::records).received > received; })) << signal;
        process->kill(signal);
        ASSERT_TRUE(waitUntil([&] { return !pending(process->pid(), signal); })) << signal << ": the first was never taken";
        process->kill(signal);
        const auto status = process->waitForExit(std::chrono::seconds(60));
        backend.recover();
        const std::string errors = process->errorText();
        ASSERT_TRUE(status.has_value()) << signal << ": " << tail(errors);
        EXPECT_EQ(*status, 128 + signal) << tail(errors);
        EXPECT_EQ(linesWith(errors, "corvane: a second signal: the run ends at once").size(), 1u) << tail(errors);
        EXPECT_EQ(errors.find('\0'), std::string::npos) << "the line alone, not a byte more";
    }
}

// The back end has answered a record when the stop comes: the answer is applied before the run
// ends, so the next run sends that record no more.
TEST_F(RoadStops, AnAnswerTheBackEndGaveJustBeforeTheStopIsAppliedAndItsRecordNotSentAgain) {
    auto process = startTagSession("answered");
    ASSERT_TRUE(process->started());
    ASSERT_TRUE(waitUntil([&] { return backend.counts(sim::Endpoint::records).accepted >= 1; })) << "no record was sent";
    process->kill(SIGTERM);
    const int status = process->waitForExit();
    ASSERT_EQ(status, 0) << tail(process->errorText());
    const int accepted = backend.counts(sim::Endpoint::records).accepted;
    const Act later = run({"--progress"}, "later");
    ASSERT_EQ(later.status, 0) << tail(later.errors);
    EXPECT_EQ(backend.counts(sim::Endpoint::records).duplicates, 0) << tail(later.errors);
    EXPECT_GE(backend.counts(sim::Endpoint::records).accepted, accepted);
}

// A backlog drained over a far network: each answer would start the next upload. A stop starts
// none: the upload in flight gets its answer, applied, and the rest wait for a later run, which
// sends each once.
TEST_F(RoadStops, AStopDuringADrainOverAFarNetworkStartsNoUploadAndNothingIsSentTwice) {
    Act failing;
    const int64_t failed = recordsLeftBySessionAnswered(500, "failed", failing);
    ASSERT_EQ(failing.status, 0) << tail(failing.errors);
    ASSERT_GT(failed, 4) << tail(failing.errors);
    backend.recover();
    backend.setLatency(std::chrono::milliseconds(300));

    CorvaneProcess drain(CorvaneProcess::Options{withEnvironment({"--progress"}), folder / "drain.err", false, folder / "drain.out"});
    ASSERT_TRUE(drain.started());
    ASSERT_TRUE(waitUntil([&] { return backend.counts(sim::Endpoint::records).accepted >= 3; })) << tail(drain.errorText());
    // The next upload's answer is held until the stop is under way: its answer comes within the
    // stop's wait, and would start the next upload without the stop's gate.
    sim::Fault held = sim::Fault::slow(std::chrono::seconds(60));
    held.endpoint = sim::Endpoint::records;
    backend.failWith(held);
    ASSERT_TRUE(waitUntil([&] { return backend.counts(sim::Endpoint::records).faulted >= 1; })) << tail(drain.errorText());
    const int underWay = backend.counts(sim::Endpoint::records).received;
    // Termination restarts the watch of significant locations, which says so, once the stop has
    // closed the gate (this run makes no diagnostics record of its own to look for: no tag).
    const auto restarts = [&] { return linesWith(drain.errorText(), "Here is the telemetry radius").size(); };
    const auto before = restarts();
    drain.kill(SIGTERM);
    ASSERT_TRUE(waitUntil([&] { return restarts() > before; })) << tail(drain.errorText());
    backend.recover();
    const auto status = drain.waitForExit(std::chrono::seconds(60));
    const std::string errors = drain.errorText();
    ASSERT_TRUE(status.has_value()) << tail(errors);
    EXPECT_EQ(*status, 0) << tail(errors);
    EXPECT_EQ(linesWith(errors, "corvane: stopped: ").size(), 1u) << tail(errors);
    EXPECT_EQ(backend.counts(sim::Endpoint::records).received, underWay)
        << "only the upload under way at the stop reached the back end: " << tail(errors);
    EXPECT_EQ(StoreReader(dataDirectory).recordStatuses().count("waiting"), 0u) << "no upload was cut in flight";

    backend.setLatency(std::chrono::milliseconds(0));
    const Act later = run({"--progress"}, "later");
    ASSERT_EQ(later.status, 0) << tail(later.errors);
    EXPECT_EQ(backend.counts(sim::Endpoint::records).accepted, failed) << tail(later.errors);
    expectEveryStoredRecordTakenOnce(backend.records().size());
}

// A tag session queues its records at once; the client runs eight transfers at a time, so the
// rest wait in its queue. Over a far network the answers that free a worker come back within the
// stop's wait: none of the records still queued begins then, and the next run sends each once.
TEST_F(RoadStops, AStopBeginsNoneOfTheRecordsWaitingInTheClientsQueue) {
    backend.setLatency(std::chrono::milliseconds(2500));
    // Every answer is held besides until the stop is under way: no worker frees before it, whatever
    // the machine's speed.
    backend.failWith(sim::Fault::slow(std::chrono::seconds(60)));
    auto process = startTagSession("queued");
    ASSERT_TRUE(process->started());
    auto inFlight = [&] {
        return backend.counts(sim::Endpoint::records).received + backend.counts(sim::Endpoint::debugInfo).received;
    };
    constexpr int workers = 8;  // the client's transfers at a time
    // A record marked as being sent that has not reached the back end while every worker holds a
    // transfer waits in the client's queue.
    auto beingSent = [&] {
        const auto statuses = StoreReader(dataDirectory).recordStatuses();
        return statuses.count("waiting") ? statuses.at("waiting") : 0;
    };
    ASSERT_TRUE(waitUntil([&] {
        return inFlight() >= workers && beingSent() > backend.counts(sim::Endpoint::records).received;
    })) << tail(process->errorText());
    const int underWay = backend.counts(sim::Endpoint::records).received;
    const auto before = terminationRecords();
    process->kill(SIGTERM);
    ASSERT_TRUE(waitUntil([&] { return terminationBegan(before); })) << tail(process->errorText());
    backend.recover();
    const auto status = process->waitForExit(std::chrono::seconds(60));
    const std::string errors = process->errorText();
    ASSERT_TRUE(status.has_value()) << tail(errors);
    EXPECT_EQ(*status, 0) << tail(errors);
    EXPECT_EQ(linesWith(errors, "corvane: stopped: ").size(), 1u) << tail(errors);
    EXPECT_EQ(backend.counts(sim::Endpoint::records).received, underWay)
        << "only the records under way at the stop reached the back end: " << tail(errors);
    // Only an answer that came after termination's wait leaves its record to be sent once more.
    const auto left = StoreReader(dataDirectory).recordStatuses();
    const int64_t cut = left.count("waiting") ? left.at("waiting") : 0;

    backend.setLatency(std::chrono::milliseconds(0));
    const Act later = run({"--progress"}, "later");
    ASSERT_EQ(later.status, 0) << tail(later.errors);
    const auto statuses = StoreReader(dataDirectory).recordStatuses();
    int64_t stored = 0;
    for (const auto& [what, count] : statuses) stored += count;
    EXPECT_EQ(statuses.count("sent") ? statuses.at("sent") : 0, stored) << "every stored record was sent";
    EXPECT_LE(backend.counts(sim::Endpoint::records).duplicates, cut) << tail(later.errors);
    EXPECT_EQ(static_cast<int64_t>(backend.records().size()), stored) << "each record taken";
}

// A stop while another program holds the store at the start is heard at once: a second signal
// ends the run with 128 + its number, and a stop alone ends the start's wait by its deadline.
TEST_F(RoadStops, SignalsDuringAStartThatWaitsForAHeldStoreAreHeard) {
    const Act first = run({"--progress"}, "first");  // the store exists
    ASSERT_EQ(first.status, 0) << tail(first.errors);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(databaseFile().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    std::unique_ptr<sqlite3, decltype(&sqlite3_close)> holder(db, &sqlite3_close);
    ASSERT_EQ(sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    struct Case {
        const char* what;
        std::vector<int> signals;
        int status;
        const char* line;
    };
    const Case cases[] = {
        {"SIGTERM twice", {SIGTERM, SIGTERM}, 128 + SIGTERM, "corvane: a second signal: the run ends at once"},
        {"SIGINT twice", {SIGINT, SIGINT}, 128 + SIGINT, "corvane: a second signal: the run ends at once"},
        {"SIGTERM alone", {SIGTERM}, 0, "corvane: stopped: during the start, before anything was recorded"},
    };
    for (const auto& c : cases) {
        CorvaneProcess process(CorvaneProcess::Options{withEnvironment({"--progress"}), folder / "start.err", false, folder / "start.out"});
        ASSERT_TRUE(process.started()) << c.what;
        // The run takes its signals itself from its first moment; each is sent once the one before was taken.
        ASSERT_TRUE(waitUntil([&] { return inMask(process.pid(), "SigBlk", SIGTERM); })) << c.what;
        for (const int signal : c.signals) {
            ASSERT_TRUE(waitUntil([&] { return !pending(process.pid(), signal); })) << c.what;
            process.kill(signal);
        }
        // The hold outlasts any wait the run may have: it must end while the store is held.
        const auto status = process.waitForExit(std::chrono::seconds(60));
        const std::string errors = process.errorText();
        ASSERT_TRUE(status.has_value()) << c.what << ": " << tail(errors);
        EXPECT_EQ(*status, c.status) << c.what << ": " << tail(errors);
        EXPECT_EQ(linesWith(errors, c.line).size(), 1u) << c.what << ": " << tail(errors);
        EXPECT_TRUE(linesWith(errors, "held by another program").empty()) << c.what << ": " << tail(errors);
    }
}

}  // namespace
}  // namespace app::testing

