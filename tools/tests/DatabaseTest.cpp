#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "platform/foundation/Console.h"
#include "platform/foundation/DataDirectory.h"
#include "platform/foundation/Notification.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/testing/TestEnvironment.h"
#include "tools/database/Database.h"
#include "tools/database/FailedWrites.h"
#include "tools/database/FirstOpen.h"
#include "tools/database/SchemaRegistry.h"
#include "tools/tests/HeldStore.h"

using tools::Database;
using tools::DatabaseError;
using tools::FailedWrites;
using tools::SchemaRegistry;

namespace {

class DatabaseTest : public ::testing::Test {
protected:
    platform::TestEnvironment env;
};

// Tables "a" and "b", a row stored in "a".
void makeTablesWithOneRowStored(Database& db) {
    db.execute("CREATE TABLE a (t TEXT)");
    db.execute("CREATE TABLE b (t TEXT)");
    db.execute("INSERT INTO a VALUES ('before')");
}

int64_t countRows(Database& db, const std::string& table) {
    return db.queryOne("SELECT COUNT(*) FROM " + table)->integer(0);
}

TEST_F(DatabaseTest, OpensInWalModeWithForeignKeys) {
    Database db(Database::defaultPath());
    EXPECT_EQ(db.queryOne("PRAGMA journal_mode")->text(0), "wal");
    EXPECT_EQ(db.queryOne("PRAGMA synchronous")->integer(0), 1) << "NORMAL";
    EXPECT_EQ(db.queryOne("PRAGMA foreign_keys")->integer(0), 1);
    EXPECT_TRUE(std::filesystem::exists(Database::defaultPath()));
}

// A write meeting another program's lock waits out its busy wait; once a stop has set its deadline
// no wait goes past it, one under way included, while a free store still takes every write.
TEST_F(DatabaseTest, AHeldStoreIsWaitedForUntilTheBusyWaitEndsOrTheStopsDeadlinePasses) {
    using namespace std::chrono;
    Database::setBusyTimeoutForTests(300);
    {
        Database db(Database::defaultPath());
        makeTablesWithOneRowStored(db);
        tools::testing::HeldStore held(db.path());
        const auto began = steady_clock::now();
        EXPECT_THROW(db.execute("INSERT INTO a VALUES ('refused')"), DatabaseError);
        EXPECT_GE(steady_clock::now() - began, milliseconds(300)) << "the whole busy wait";
    }
    // A busy wait far longer than any test: only the deadline can end it.
    Database::setBusyTimeoutForTests(10 * 60 * 1000);
    Database db(Database::defaultPath());
    tools::testing::HeldStore held(db.path());
    std::atomic<bool> ended{false};
    int code = 0;
    std::thread writer([&] {
        try {
            db.execute("INSERT INTO a VALUES ('waited')");
        } catch (const DatabaseError& e) {
            code = e.code();
        }
        ended = true;
    });
    Database::endBusyWaitsBy(steady_clock::now() + milliseconds(50));
    // The bound only ends a wait that went wrong; the store is held all along it.
    for (const auto bound = steady_clock::now() + seconds(60); !ended && steady_clock::now() < bound;)
        std::this_thread::sleep_for(milliseconds(5));
    EXPECT_TRUE(ended) << "the write gave up while the store was still held";
    held.release();
    writer.join();
    EXPECT_EQ(code & 0xff, SQLITE_BUSY);
    db.execute("INSERT INTO a VALUES ('free')");
    EXPECT_EQ(countRows(db, "a"), 2) << "past the deadline a free store takes writes as ever";
}

// This process's own other thread: its connection holds a write transaction (a row stored in
// "a") from the constructor on, until let go.
class OwnWriter {
public:
    OwnWriter()
        : thread_([this] {
              try {
                  Database own(Database::defaultPath());
                  own.write([&] {
                      own.execute("INSERT INTO a VALUES ('worker')");
                      holding_ = true;
                      // The bound only ends a test gone wrong.
                      for (const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(60);
                           !letGo_ && std::chrono::steady_clock::now() < bound;)
                          std::this_thread::yield();
                  });
              } catch (const std::exception& e) {
                  ADD_FAILURE() << "the worker's write failed: " << e.what();
                  holding_ = true;
              }
          }) {
        while (!holding_) std::this_thread::yield();
    }
    ~OwnWriter() {
        letGo();
        thread_.join();
    }
    OwnWriter(const OwnWriter&) = delete;
    OwnWriter& operator=(const OwnWriter&) = delete;
    void letGo() { letGo_ = true; }

private:
    std::atomic<bool> holding_{false};
    std::atomic<bool> letGo_{false};
    std::thread thread_;
};

// Past the deadline a write still takes its turn after this process's own writer (WAL lets one
// write at a time), else a worker's short write would cost a row of ours; but no such wait goes
// on past one busy wait after the first deadline, however late it begins: a fresh busy wait per
// statement would let termination's writes queued behind a long write of a worker run on.
TEST_F(DatabaseTest, PastTheStopsDeadlineAWriteWaitsForThisProcesssOwnWriterOneBusyWaitInAll) {
    using namespace std::chrono;
    constexpr auto busyWait = minutes(1);
    Database::setBusyTimeoutForTests(static_cast<int>(duration_cast<milliseconds>(busyWait).count()));
    const steady_clock::time_point stop{hours(1)};  // the time stands where each case puts it
    Database db(Database::defaultPath());
    makeTablesWithOneRowStored(db);
    struct Case {
        const char* what;
        std::vector<steady_clock::duration> deadlines;  // from `stop`, in the order set
        steady_clock::duration now;                     // when the write meets the worker's lock
        bool inTransaction;
        bool waitedFor;
    };
    const Case cases[] = {
        {"just past the deadline a statement waits for the worker", {0s}, 1ms, false, true},
        {"a connection that wrote alone waits to begin a transaction as long", {0s}, 1ms, true, true},
        {"a busy wait past the deadline a statement meeting it only now is refused", {0s}, busyWait, false, false},
        {"so is a transaction beginning only now", {0s}, busyWait, true, false},
        {"termination's later deadline gives no more time", {0s, 2s}, busyWait, false, false},
    };
    for (const auto& c : cases) {
        Database::resetFailedWrites();
        for (const auto deadline : c.deadlines) Database::endBusyWaitsBy(stop + deadline);
        Database::setSteadyTimeForTests(stop + c.now);
        db.execute("INSERT INTO b VALUES ('alone')");  // a write alone, before the worker holds
        const auto before = countRows(db, "a");
        int code = 0;
        std::atomic<bool> waited{false};
        {
            OwnWriter worker;
            // Let go once the write waits for it, so a write that waits is stored.
            Database::onBusyWaitForTests([&] {
                waited = true;
                worker.letGo();
            });
            try {
                if (c.inTransaction)
                    db.write([&] { db.execute("INSERT INTO a VALUES ('main')"); });
                else
                    db.execute("INSERT INTO a VALUES ('main')");
            } catch (const DatabaseError& e) {
                code = e.code();
            }
            Database::onBusyWaitForTests({});
        }
        EXPECT_TRUE(waited) << c.what << ": the write met the worker's lock";
        if (c.waitedFor) {
            EXPECT_EQ(code, 0) << c.what;
            EXPECT_EQ(countRows(db, "a"), before + 2) << c.what;
            EXPECT_TRUE(Database::failedWrites().empty()) << c.what;
        } else {
            EXPECT_EQ(code & 0xff, SQLITE_BUSY) << c.what;
            EXPECT_EQ(countRows(db, "a"), before + 1) << c.what << ": the worker's row alone";
            EXPECT_EQ(Database::failedWrites(), (std::map<std::string, int64_t>{{"a", 1}})) << c.what;
        }
    }
}

// held(): a statement calling it stops there, the write lock taken, until told to go on.
std::atomic<bool> heldStatementInside{false};
std::atomic<bool> heldStatementGoOn{false};

void heldStatementFunction(sqlite3_context* context, int, sqlite3_value**) {
    heldStatementInside = true;
    // The bound only ends a test gone wrong.
    for (const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         !heldStatementGoOn && std::chrono::steady_clock::now() < bound;)
        std::this_thread::yield();
    sqlite3_result_text(context, "held", -1, SQLITE_STATIC);
}

int registerHeldStatement(sqlite3* db, char**, const sqlite3_api_routines*) {
    return sqlite3_create_function(db, "held", 0, SQLITE_UTF8, nullptr, &heldStatementFunction, nullptr, nullptr);
}

// Every connection opened while it lives knows held().
struct HeldStatementFunction {
    HeldStatementFunction() {
        heldStatementInside = false;
        heldStatementGoOn = false;
        sqlite3_auto_extension(reinterpret_cast<void (*)()>(&registerHeldStatement));
    }
    ~HeldStatementFunction() {
        heldStatementGoOn = true;
        sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&registerHeldStatement));
    }
    HeldStatementFunction(const HeldStatementFunction&) = delete;
    HeldStatementFunction& operator=(const HeldStatementFunction&) = delete;
};

// A write that waited for our own writer and then took the lock is a holder from that moment, its
// statement still running: a write meeting it past the stop's deadline waits for it, as for any
// writer of ours, and is not refused as if another program held the store.
TEST_F(DatabaseTest, PastTheStopsDeadlineAWriterThatWaitedAndTookTheLockIsWaitedFor) {
    using namespace std::chrono;
    Database::setBusyTimeoutForTests(60 * 1000);
    HeldStatementFunction held;
    Database db(Database::defaultPath());
    makeTablesWithOneRowStored(db);
    Database second(Database::defaultPath());  // opened before anything holds the store
    const steady_clock::time_point stop{hours(1)};
    Database::endBusyWaitsBy(stop);
    Database::setSteadyTimeForTests(stop + milliseconds(1));
    const auto mainThread = std::this_thread::get_id();
    std::optional<OwnWriter> worker(std::in_place);
    std::atomic<bool> besideWaited{false};
    // The second writer's wait lets the worker go; the write beside it, waiting, lets held() end.
    Database::onBusyWaitForTests([&] {
        if (std::this_thread::get_id() != mainThread) {
            worker->letGo();
        } else {
            besideWaited = true;
            heldStatementGoOn = true;
        }
    });
    std::string secondError;
    std::thread writer([&] {
        try {
            second.execute("INSERT INTO a VALUES (held())");
        } catch (const DatabaseError& e) {
            secondError = e.what();
        }
    });
    // The bound only ends a test gone wrong.
    for (const auto bound = steady_clock::now() + seconds(60); !heldStatementInside && steady_clock::now() < bound;)
        std::this_thread::yield();
    ASSERT_TRUE(heldStatementInside) << "the second writer never took the lock";
    int code = 0;
    try {
        db.execute("INSERT INTO a VALUES ('beside')");
    } catch (const DatabaseError& e) {
        code = e.code();
    }
    heldStatementGoOn = true;
    writer.join();
    Database::onBusyWaitForTests({});
    worker.reset();
    EXPECT_TRUE(besideWaited) << "the write beside met the second writer's lock";
    EXPECT_EQ(code, 0) << "refused beside our own writer";
    EXPECT_EQ(secondError, "");
    EXPECT_EQ(countRows(db, "a"), 4);
    EXPECT_TRUE(Database::failedWrites().empty());
}

TEST_F(DatabaseTest, FileThatCannotBeOpenedIsAnError) {
    const auto path = Database::defaultPath();
    std::filesystem::create_directories(path);  // a folder where the file should be
    EXPECT_THROW(Database{path}, DatabaseError);
    EXPECT_TRUE(std::filesystem::is_directory(path)) << "a folder is never set aside";
}

std::string readAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// A healthy store of a few pages as another program leaves it: rollback journal, closed.
void writeStore(const std::filesystem::path& path) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "CREATE TABLE kept (n INTEGER, t TEXT);"
                           "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 200)"
                           " INSERT INTO kept SELECT i, printf('%0500d', i) FROM c;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
}

// Files beside `path` whose names begin with its name and `infix`.
std::vector<std::filesystem::path> besides(const std::filesystem::path& path, const std::string& infix) {
    std::vector<std::filesystem::path> found;
    const std::string lead = path.filename().string() + infix;
    for (const auto& entry : std::filesystem::directory_iterator(path.parent_path()))
        if (entry.path().filename().string().rfind(lead, 0) == 0) found.push_back(entry.path());
    std::sort(found.begin(), found.end());
    return found;
}

TEST_F(DatabaseTest, ADamagedFileIsSetAsideWithItsLogAtTheFirstOpenAndANewOneMade) {
    struct Case {
        const char* what;
        const char* why;  // the suffix that tells why
        void (*damage)(const std::filesystem::path&);
    };
    const Case cases[] = {
        {"overwritten inside its first page", ".corrupt-",
         [](const std::filesystem::path& path) {
             writeStore(path);
             std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
             file.seekp(100);
             file << std::string(200, '\xff');
         }},
        {"truncated", ".corrupt-",
         [](const std::filesystem::path& path) {
             writeStore(path);
             std::filesystem::resize_file(path, 8192);
         }},
        {"no database at all", ".notadb-",
         [](const std::filesystem::path& path) { std::ofstream(path, std::ios::binary) << std::string(4096, 'x'); }},
    };
    int n = 0;
    for (const auto& c : cases) {
        const auto path = env.dataDirectory() / ("store" + std::to_string(++n) + ".sqlite");
        c.damage(path);
        std::ofstream(path.string() + "-wal", std::ios::binary) << "a log of the damaged file";
        const std::string damaged = readAll(path);

        std::vector<nlohmann::json> told;
        platform::NotificationCenter::defaultCenter().addObserver(
            this, tools::FirstOpen::setAsideNotification,
            [&](const platform::Notification& note) { told.push_back(note.userInfo); });
        Database db(path);
        platform::NotificationCenter::defaultCenter().removeObserver(this);
        db.execute("CREATE TABLE fresh (n INTEGER)");
        db.execute("INSERT INTO fresh VALUES (1)");
        EXPECT_EQ(countRows(db, "fresh"), 1) << c.what << ": the new file records";

        const auto aside = besides(path, c.why);
        ASSERT_GE(aside.size(), 2u) << c.what << ": the file and its log, set aside";
        EXPECT_TRUE(readAll(aside[0]) == damaged) << c.what << ": kept as it was";
        // The log keeps its suffix after the new name, so SQLite opens the copy with it.
        EXPECT_TRUE(readAll(aside[0].string() + "-wal") == "a log of the damaged file") << c.what;
        EXPECT_FALSE(readAll(path.string() + "-wal") == "a log of the damaged file") << c.what << ": the new file has a log of its own";
        ASSERT_EQ(told.size(), 1u) << c.what << ": told once, naming the file and where it went";
        EXPECT_EQ(told[0].value("file", ""), path.string()) << c.what;
        EXPECT_EQ(told[0].value("aside", ""), aside[0].string()) << c.what;
    }
}

TEST_F(DatabaseTest, ALockedOrFullDatabaseIsNeverSetAside) {
    const auto path = env.dataDirectory() / "healthy.sqlite";
    writeStore(path);
    const std::string healthy = readAll(path);
    auto keptWhole = [&](const char* what) {
        EXPECT_TRUE(besides(path, ".").empty()) << what << ": nothing set aside";
        EXPECT_EQ(readAll(path), healthy) << what << ": the file is untouched";
    };

    {
        // Another program holds the file's lock longer than the busy timeout.
        sqlite3* holder = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &holder), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
        try {
            Database db(path);
            ADD_FAILURE() << "a locked file cannot be opened";
        } catch (const DatabaseError& e) {
            EXPECT_EQ(e.code() & 0xff, SQLITE_BUSY) << e.what();
        }
        sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(holder);
        keptWhole("locked");
    }
    {
        // Busy at the quick check itself, once the pragmas went through: that says nothing of
        // the file either.
        struct Hook {
            Hook() {
                tools::FirstOpen::setQuickCheckHookForTests(
                    [](Database&) { throw DatabaseError("database is locked", false, SQLITE_BUSY); });
            }
            ~Hook() { tools::FirstOpen::setQuickCheckHookForTests({}); }
        } busy;
        // A file of its own: the pragmas before the check change its header.
        const auto busyPath = env.dataDirectory() / "busy.sqlite";
        writeStore(busyPath);
        try {
            Database db(busyPath);
            ADD_FAILURE() << "a busy quick check opens nothing";
        } catch (const DatabaseError& e) {
            EXPECT_EQ(e.code() & 0xff, SQLITE_BUSY) << e.what();
        }
        EXPECT_TRUE(besides(busyPath, ".").empty()) << "busy at the quick check: nothing set aside";
    }

    // The open must write (the log, the schema) and a size limit refuses it: in a child, whose
    // limit ends with it. It answers 1 when the open failed, 0 when it did not.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{1024, 1024};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        try {
            Database db(path);
        } catch (const DatabaseError&) {
            ::_exit(1);
        }
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1) << "the open fails under the limit";
    keptWhole("full");
    Database db(path);
    EXPECT_EQ(countRows(db, "kept"), 200) << "the same file opens once it can be written";
}

TEST_F(DatabaseTest, RowsTheDiskRefusesAreCountedByTableAndToldOnceEach) {
    Database db(Database::defaultPath());
    db.execute("CREATE TABLE a (t TEXT)");
    db.execute("CREATE TABLE b (t TEXT)");
    db.execute("CREATE TABLE c (id INTEGER PRIMARY KEY)");
    db.execute("INSERT INTO c VALUES (1)");
    std::vector<std::string> told;
    platform::NotificationCenter::defaultCenter().addObserver(this, Database::writeFailedNotification,
                                                              [&](const platform::Notification& note) {
                                                                  told.push_back(note.userInfo.value("kind", ""));
                                                                  EXPECT_EQ(note.userInfo.value("file", ""), db.path().string());
                                                              });
    // The file may not grow: every row that needs a new page is refused as on a full disk.
    const auto pages = db.queryOne("PRAGMA page_count")->integer(0);
    db.query("PRAGMA max_page_count = " + std::to_string(pages + 2));
    const std::string big(3000, 'x');
    int stored = 0;
    for (;;) {
        try {
            db.execute("INSERT INTO a VALUES (?)", {big});
            ++stored;
        } catch (const DatabaseError& e) {
            EXPECT_EQ(e.code() & 0xff, SQLITE_FULL) << e.what();
            break;
        }
        ASSERT_LT(stored, 100) << "the limit never refused a row";
    }
    EXPECT_EQ(Database::failedWrites(), (std::map<std::string, int64_t>{{"a", 1}}));

    // A transaction that fails loses every row it held, of each table.
    EXPECT_THROW(db.write([&] {
        db.execute("INSERT INTO b VALUES ('small')");
        db.execute("INSERT INTO b VALUES ('small')");
        db.execute("INSERT INTO a VALUES (?)", {big});
    }),
                 DatabaseError);
    // A failing step loses its rows; the rest of its transaction too when SQLite gave the whole
    // transaction up (it may, on a full disk), and then the transaction's caller hears of it.
    bool transactionLost = false;
    try {
        db.write([&] {
            db.execute("INSERT INTO b VALUES ('kept')");
            EXPECT_THROW(db.savepoint([&] {
                db.execute("INSERT INTO b VALUES ('lost')");
                db.execute("INSERT INTO a VALUES (?)", {big});
            }),
                         DatabaseError);
        });
    } catch (const DatabaseError&) {
        transactionLost = true;
    }
    // A row refused for its content is the caller's matter, not a lost write.
    EXPECT_THROW(db.execute("INSERT INTO c VALUES (1)"), DatabaseError);

    const int64_t keptRows = transactionLost ? 0 : 1;
    EXPECT_EQ(Database::failedWrites(), (std::map<std::string, int64_t>{{"a", 3}, {"b", 4 - keptRows}}));
    EXPECT_EQ(told, (std::vector<std::string>{"a", "b"})) << "the first refused row of each table is told";
    EXPECT_EQ(countRows(db, "a"), stored) << "what was stored before stays";
    EXPECT_EQ(countRows(db, "b"), keptRows);
    platform::NotificationCenter::defaultCenter().removeObserver(this);
}

// A refusal the caller says lost nothing (a status change of a row that stays stored, a chunk its
// source still holds) is told with what was said and counted apart, never as a row not stored.
TEST_F(DatabaseTest, ARefusalTheCallerSaysLostNothingIsCountedApart) {
    Database db(Database::defaultPath());
    makeTablesWithOneRowStored(db);
    std::vector<std::string> told;
    platform::NotificationCenter::defaultCenter().addObserver(
        this, Database::writeFailedNotification, [&](const platform::Notification& note) {
            told.push_back(note.userInfo.value("kind", "") + "/" + note.userInfo.value("kept", "") + "/" +
                           note.userInfo.value("said", ""));
        });
    db.query("PRAGMA busy_timeout = 20");
    tools::testing::HeldStore held(db.path());
    {
        FailedWrites::Kept kept(FailedWrites::Keeper::store, "a", "as being sent");
        EXPECT_THROW(db.write([&] { db.execute("UPDATE a SET t = 'x'"); }), DatabaseError);
        {
            FailedWrites::Kept inner(FailedWrites::Keeper::source, "a", "the tag keeps it");
            EXPECT_THROW(db.execute("INSERT INTO a VALUES ('chunk')"), DatabaseError);
            // A row of another table made meanwhile (an observer's record) is lost as ever.
            EXPECT_THROW(db.execute("INSERT INTO b VALUES ('lost')"), DatabaseError);
        }
        EXPECT_THROW(db.execute("UPDATE a SET t = 'y'"), DatabaseError) << "the outer one holds again";
    }
    EXPECT_EQ(Database::failedWrites(), (std::map<std::string, int64_t>{{"b", 1}})) << "only the other table's row";
    const auto kept = FailedWrites::kept();
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].kind, "a");
    EXPECT_EQ(kept[0].keeper, FailedWrites::Keeper::store);
    EXPECT_EQ(kept[0].said, "as being sent");
    EXPECT_EQ(kept[0].rows, 2);
    EXPECT_EQ(kept[1].keeper, FailedWrites::Keeper::source);
    EXPECT_EQ(kept[1].rows, 1);

    // Once the caller's word is gone, a refusal is a loss again.
    EXPECT_THROW(db.execute("INSERT INTO a VALUES ('lost')"), DatabaseError);
    EXPECT_EQ(Database::failedWrites(), (std::map<std::string, int64_t>{{"a", 1}, {"b", 1}}));
    EXPECT_EQ(told, (std::vector<std::string>{"a/store/as being sent", "a/source/the tag keeps it", "b//", "a//"}));
    platform::NotificationCenter::defaultCenter().removeObserver(this);
}

// A reset forgets every count, kept refusals too: the next refusal of each kind is the first again.
TEST_F(DatabaseTest, AResetForgetsEveryRefusalCounted) {
    const auto countOneOfEach = [] {
        std::vector<bool> first;
        first.push_back(FailedWrites::count("a", 1, "/d/s", "locked"));
        first.push_back(FailedWrites::count("a", 1, "/d/s", "locked", FailedWrites::Change::removed));
        {
            FailedWrites::Kept kept(FailedWrites::Keeper::store, "a", "as being sent");
            first.push_back(FailedWrites::count("a", 1, "/d/s", "locked"));
        }
        first.push_back(FailedWrites::countRead("a", "/d/s", "malformed"));
        return first;
    };
    EXPECT_EQ(countOneOfEach(), std::vector<bool>(4, true));
    EXPECT_EQ(countOneOfEach(), std::vector<bool>(4, false));
    FailedWrites::reset();
    EXPECT_TRUE(FailedWrites::byKind().empty());
    EXPECT_TRUE(FailedWrites::kept().empty());
    EXPECT_TRUE(FailedWrites::readsByTable().empty());
    EXPECT_EQ(countOneOfEach(), std::vector<bool>(4, true)) << "each kind told again as the first";
}

TEST_F(DatabaseTest, AWriteThatCannotBeginCountsWhatItWasToStore) {
    Database db(Database::defaultPath());
    makeTablesWithOneRowStored(db);
    std::vector<std::string> told;
    platform::NotificationCenter::defaultCenter().addObserver(
        this, Database::writeFailedNotification,
        [&](const platform::Notification& note) {
            told.push_back(note.userInfo.value("kind", "") + (note.userInfo.value("change", "") == "removed" ? " removed" : ""));
        });
    db.query("PRAGMA busy_timeout = 20");  // the test's own wait, not five seconds a write
    tools::testing::HeldStore held(db.path());

    auto refusedAsLocked = [](const char* what, auto&& work) {
        try {
            work();
            ADD_FAILURE() << what << ": the write went through a held lock";
        } catch (const DatabaseError& e) {
            EXPECT_EQ(e.code() & 0xff, SQLITE_BUSY) << what << ": " << e.what();
        }
    };
    // The first statement that would change the file ends the write, counted by its table.
    refusedAsLocked("a plain write", [&] {
        db.write([&] {
            EXPECT_EQ(countRows(db, "a"), 1) << "reads go on while the lock is held";
            db.execute("INSERT INTO a VALUES ('lost')");
            ADD_FAILURE() << "the work goes on past a refused row";
        });
    });
    // Each step that fails alone counts its own row: both halves of one change are told.
    db.write([&] {
        EXPECT_THROW(db.savepoint([&] { db.execute("INSERT INTO a VALUES ('lost')"); }), DatabaseError);
        EXPECT_THROW(db.savepoint([&] { db.execute("INSERT INTO b VALUES ('lost')"); }), DatabaseError);
    });
    // A step of its own outside a transaction, and a removal.
    refusedAsLocked("a step alone", [&] { db.savepoint([&] { db.execute("UPDATE b SET t = 'x'"); }); });
    refusedAsLocked("a removal", [&] { db.deleteWithReferences("a", "t", std::string("before")); });
    // A refused row caught inside the work still fails the write: its caller must not believe it stored.
    refusedAsLocked("a caught refusal", [&] {
        db.write([&] { EXPECT_THROW(db.execute("INSERT INTO b VALUES ('lost')"), DatabaseError); });
    });
    // A write that had nothing to store lost nothing.
    EXPECT_NO_THROW(db.write([&] { (void)countRows(db, "b"); }));

    EXPECT_EQ(Database::failedWrites(), (std::map<std::string, int64_t>{{"a", 3}, {"b", 3}}));
    // A row that stays because its removal was refused is told apart from one never stored.
    EXPECT_EQ(FailedWrites::byKind(FailedWrites::Change::removed), (std::map<std::string, int64_t>{{"a", 1}}));
    EXPECT_EQ(FailedWrites::byKind(FailedWrites::Change::stored), (std::map<std::string, int64_t>{{"a", 2}, {"b", 3}}));
    EXPECT_EQ(told, (std::vector<std::string>{"a", "b", "a removed"}))
        << "the first refused row of each table and change is told";

    held.release();
    db.execute("INSERT INTO b VALUES ('stored')");
    db.write([&] { db.execute("INSERT INTO a VALUES ('stored')"); });
    EXPECT_EQ(countRows(db, "a"), 2) << "the connection writes again once the lock is free";
    EXPECT_EQ(countRows(db, "b"), 1);
    EXPECT_FALSE(db.inTransaction());
    platform::NotificationCenter::defaultCenter().removeObserver(this);
}

// A write that could not begin stays refused to its end, even when the other program lets go of
// the lock meanwhile: none of its statements runs outside a transaction, whichever way it is
// made, so none of it is stored while the write as a whole fails.
TEST_F(DatabaseTest, AWriteThatCouldNotBeginStoresNothingWhenTheLockIsLetGoMeanwhile) {
    Database db(Database::defaultPath());
    db.execute("CREATE TABLE parent (id INTEGER PRIMARY KEY)");
    db.execute("CREATE TABLE child (parent INTEGER REFERENCES parent(id) ON DELETE CASCADE)");
    db.execute("INSERT INTO parent VALUES (1)");
    db.execute("INSERT INTO child VALUES (1)");
    db.query("PRAGMA busy_timeout = 20");
    struct Case {
        const char* what;
        std::function<void()> statement;
    };
    const Case cases[] = {
        {"a statement run", [&] { db.execute("INSERT INTO parent VALUES (2)"); }},
        {"a statement that answers rows", [&] { db.query("INSERT INTO parent VALUES (2) RETURNING id"); }},
        {"a statement that answers one row", [&] { db.queryOne("INSERT INTO parent VALUES (2) RETURNING id"); }},
        {"a statement whose rows are visited",
         [&] { db.forEachRow("INSERT INTO parent VALUES (2) RETURNING id", {}, [](const tools::SqlRow&) { return true; }); }},
        {"a statement bound in place",
         [&] { db.executeBound("INSERT INTO parent VALUES (?)", [](tools::SqlBinder& binder) { binder.integer(1, 2); }); }},
        {"a removal with what refers to it", [&] { db.deleteWithReferences("parent", "id", int64_t{1}); }},
    };
    for (const auto& c : cases) {
        db.execute("DELETE FROM parent WHERE id = 2");  // what a failing case stored fails no other
        Database::resetFailedWrites();
        std::optional<tools::testing::HeldStore> held(std::in_place, db.path());
        EXPECT_THROW(db.write([&] {
            held.reset();
            c.statement();
        }),
                     DatabaseError)
            << c.what;
        EXPECT_EQ(Database::failedWrites(), (std::map<std::string, int64_t>{{"parent", 1}})) << c.what;
        EXPECT_EQ(countRows(db, "parent"), 1) << c.what << ": nothing of the write is stored";
        EXPECT_EQ(countRows(db, "child"), 1) << c.what;
    }
}

// Asked inside a write of the same connection, the lock is that write's own: writable, and the
// write goes on to store all it holds.
TEST_F(DatabaseTest, AskingWhetherTheStoreIsWritableInsideAWriteLeavesTheWriteWhole) {
    Database db(Database::defaultPath());
    db.execute("CREATE TABLE a (t TEXT)");
    db.write([&] {
        db.execute("INSERT INTO a VALUES ('before')");
        EXPECT_NO_THROW(db.checkWritable());
        EXPECT_TRUE(db.inTransaction());
        db.execute("INSERT INTO a VALUES ('after')");
    });
    EXPECT_EQ(countRows(db, "a"), 2);
}

// A removal the file refuses while its statement runs, not at its BEGIN (a trigger's write meets
// a full file): one row of its table not stored, counted once, and once on the thread's count
// that callers read to tell whether a refusal they met was counted already.
TEST_F(DatabaseTest, ARemovalTheFileRefusesWhileItRunsIsCountedOnce) {
    Database db(Database::defaultPath());
    db.execute("CREATE TABLE parent (id INTEGER PRIMARY KEY)");
    db.execute("CREATE TABLE child (parent INTEGER REFERENCES parent(id) ON DELETE CASCADE)");
    db.execute("CREATE TABLE alone (id INTEGER PRIMARY KEY)");
    db.execute("CREATE TABLE ballast (b BLOB)");
    for (const std::string table : {"parent", "alone"}) {
        db.execute("INSERT INTO " + table + " VALUES (1)");
        db.execute("CREATE TRIGGER fill_" + table + " BEFORE DELETE ON " + table +
                   " BEGIN INSERT INTO ballast VALUES (zeroblob(100000)); END");
    }
    db.execute("INSERT INTO child VALUES (1)");
    const auto pages = db.queryOne("PRAGMA page_count")->integer(0);
    db.query("PRAGMA max_page_count = " + std::to_string(pages));
    struct Case {
        const char* what;
        const char* table;
        std::function<void()> remove;
    };
    const Case cases[] = {
        {"a plain removal", "alone", [&] { db.execute("DELETE FROM alone WHERE id = ?", {int64_t{1}}); }},
        {"a removal of a row nothing refers to", "alone", [&] { db.deleteWithReferences("alone", "id", int64_t{1}); }},
        {"a removal whose references are followed by hand", "parent", [&] { db.deleteWithReferences("parent", "id", int64_t{1}); }},
    };
    for (const auto& c : cases) {
        Database::resetFailedWrites();
        const uint64_t before = Database::lossesOnThisThread();
        try {
            c.remove();
            ADD_FAILURE() << c.what << ": the full file took it";
        } catch (const DatabaseError& e) {
            EXPECT_EQ(e.code() & 0xff, SQLITE_FULL) << c.what << ": " << e.what();
        }
        EXPECT_EQ(Database::failedWrites(), (std::map<std::string, int64_t>{{c.table, 1}})) << c.what;
        EXPECT_EQ(Database::lossesOnThisThread() - before, 1u) << c.what;
        EXPECT_EQ(countRows(db, c.table), 1) << c.what << ": the row stays";
    }
    EXPECT_EQ(countRows(db, "child"), 1) << "what refers to the row stays with it";
}

TEST_F(DatabaseTest, AFailedStepInsideALiveTransactionLosesOnlyItsOwnRows) {
    Database db(Database::defaultPath());
    db.execute("CREATE TABLE a (t TEXT)");
    db.execute("CREATE TABLE b (t TEXT)");
    db.write([&] {
        db.execute("INSERT INTO b VALUES ('before')");
        db.execute("INSERT INTO a VALUES ('before')");
        // From here the file may not grow: only the step's large row needs a new page.
        const auto pages = db.queryOne("PRAGMA page_count")->integer(0);
        db.query("PRAGMA max_page_count = " + std::to_string(pages));
        try {
            db.savepoint([&] {
                db.execute("INSERT INTO b VALUES ('step')");
                // A statement that writes the table it reads: SQLite undoes it alone on a full
                // file (a plain one-row insert takes the whole transaction with it).
                db.execute("INSERT INTO a SELECT printf('%0*d', ?, 1) FROM a", {int64_t{20000}});
            });
            ADD_FAILURE() << "the limit never refused the step";
        } catch (const DatabaseError& e) {
            EXPECT_EQ(e.code() & 0xff, SQLITE_FULL) << e.what();
        }
        ASSERT_TRUE(db.inTransaction());
        db.execute("INSERT INTO b VALUES ('after')");
    });
    EXPECT_EQ(Database::failedWrites(), (std::map<std::string, int64_t>{{"a", 1}, {"b", 1}})) << "the step's rows only";
    EXPECT_EQ(countRows(db, "b"), 2) << "the rows around the step are stored";
    EXPECT_EQ(countRows(db, "a"), 1);
}

TEST_F(DatabaseTest, ReadsADamagedFileRefusesAreCountedByTableAndToldOnceEach) {
    const auto path = Database::defaultPath();
    {
        Database db(path);  // the file's first open in this process: it is sound then
        db.execute("CREATE TABLE t (n INTEGER PRIMARY KEY, body TEXT)");
        db.execute("CREATE TABLE u (n INTEGER)");
        db.write([&] {
            for (int64_t n = 1; n <= 60; ++n) db.execute("INSERT INTO t VALUES (?, ?)", {n, std::string(800, 'b')});
        });
    }
    // Damaged afterwards, behind the process's back: every page of t's tree.
    std::vector<int64_t> pages;
    int64_t pageSize = 0;
    {
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
        sqlite3_stmt* statement = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(raw, "SELECT pageno FROM dbstat WHERE name = 't' AND pagetype = 'leaf'", -1, &statement, nullptr),
                  SQLITE_OK);
        while (sqlite3_step(statement) == SQLITE_ROW) pages.push_back(sqlite3_column_int64(statement, 0));
        sqlite3_finalize(statement);
        ASSERT_EQ(sqlite3_prepare_v2(raw, "PRAGMA page_size", -1, &statement, nullptr), SQLITE_OK);
        ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
        pageSize = sqlite3_column_int64(statement, 0);
        sqlite3_finalize(statement);
        sqlite3_close(raw);
    }
    ASSERT_GT(pages.size(), 2u);
    {
        std::fstream bytes(path, std::ios::in | std::ios::out | std::ios::binary);
        for (auto page : pages) {
            bytes.seekp((page - 1) * pageSize);
            bytes << std::string(static_cast<std::size_t>(pageSize), 'x');
        }
    }
    std::vector<nlohmann::json> told;
    platform::NotificationCenter::defaultCenter().addObserver(this, Database::readFailedNotification,
                                                              [&](const platform::Notification& note) { told.push_back(note.userInfo); });
    Database db(path);
    EXPECT_THROW(db.query("SELECT body FROM t"), DatabaseError);
    EXPECT_THROW(db.forEachRow("SELECT n FROM t WHERE n > ?", {int64_t{0}}, [](const tools::SqlRow&) { return true; }),
                 DatabaseError);
    // A read that fails inside a write loses what the write held.
    EXPECT_THROW(db.write([&] {
        db.execute("INSERT INTO u VALUES (1)");
        db.queryOne("SELECT MAX(length(body)) FROM t");
    }),
                 DatabaseError);
    EXPECT_EQ(Database::failedReads(), (std::map<std::string, int64_t>{{"t", 3}}));
    EXPECT_EQ(Database::failedWrites(), (std::map<std::string, int64_t>{{"u", 1}}));
    ASSERT_EQ(told.size(), 1u) << "the first refused read of a table is told";
    EXPECT_EQ(told[0].value("kind", ""), "t");
    EXPECT_EQ(told[0].value("file", ""), path.string());
    // A read that fails for another reason is the caller's matter.
    EXPECT_THROW(db.query("SELECT nothing FROM nowhere"), DatabaseError);
    EXPECT_EQ(Database::failedReads().size(), 1u);
    EXPECT_EQ(countRows(db, "u"), 0);
    platform::NotificationCenter::defaultCenter().removeObserver(this);
}

TEST_F(DatabaseTest, TheFileAndItsSideFilesAreOwnerOnly) {
    const mode_t previous = ::umask(022);
    struct Case {
        const char* what;
        std::filesystem::path path;
        bool existedOpen;  // made 0644 by someone else first
        bool damaged;      // set aside at the open: the file made in its place
    };
    const Case cases[] = {
        {"a new store", Database::defaultPath(), false, false},
        {"a store an older build left open to others", env.dataDirectory() / "older.sqlite", true, false},
        {"the store made after a damaged one was set aside", env.dataDirectory() / "damaged.sqlite", false, true},
    };
    for (const auto& c : cases) {
        if (c.damaged) std::ofstream(c.path, std::ios::binary) << std::string(4096, 'x');
        if (c.existedOpen) {
            // Made by SQLite alone, as an older build made it.
            sqlite3* older = nullptr;
            ASSERT_EQ(sqlite3_open(c.path.c_str(), &older), SQLITE_OK);
            int persist = 1;  // its log left behind, as a killed process leaves it
            sqlite3_file_control(older, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
            sqlite3_exec(older, "PRAGMA journal_mode=WAL; CREATE TABLE t (x)", nullptr, nullptr, nullptr);
            sqlite3_close(older);
            for (const char* suffix : {"", "-wal", "-shm"}) {
                auto path = c.path;
                path += suffix;
                if (std::filesystem::exists(path)) ::chmod(path.c_str(), 0644);
            }
        }
        Database db(c.path);
        db.execute("CREATE TABLE IF NOT EXISTS u (x)");
        for (const char* suffix : {"", "-wal", "-shm"}) {
            auto path = c.path;
            path += suffix;
            struct stat st{};
            ASSERT_EQ(::stat(path.c_str(), &st), 0) << c.what << " " << path;
            EXPECT_EQ(st.st_mode & 0777, 0600u) << c.what << " " << path;
        }
        if (c.damaged) {
            EXPECT_FALSE(besides(c.path, ".notadb-").empty()) << c.what << ": the damaged file was set aside";
        }
    }
    ::umask(previous);
}

TEST_F(DatabaseTest, ValuesAreBoundNotPasted) {
    Database db(Database::defaultPath());
    db.execute("CREATE TABLE t (name TEXT, n INTEGER, x REAL, z TEXT)");
    const std::string hostile = "x'); DROP TABLE t; --";
    db.execute("INSERT INTO t VALUES (?, ?, ?, ?)", {hostile, int64_t{-7}, 2.5, nullptr});
    auto row = db.queryOne("SELECT name, n, x, z FROM t WHERE name = ?", {hostile});
    ASSERT_TRUE(row);
    EXPECT_EQ(row->text(0), hostile);
    EXPECT_EQ(row->integer(1), -7);
    EXPECT_DOUBLE_EQ(row->real(2), 2.5);
    EXPECT_TRUE(row->isNull(3));
    EXPECT_EQ(countRows(db, "t"), 1);
}

// A real read as an integer gives what SQLite's own conversion gives: out of range clamps to the
// nearest end instead of an undefined conversion.
TEST_F(DatabaseTest, ARealReadAsAnIntegerClampsAsSqliteDoes) {
    Database db(Database::defaultPath());
    constexpr double inf = std::numeric_limits<double>::infinity();
    constexpr int64_t largest = std::numeric_limits<int64_t>::max();
    constexpr int64_t smallest = std::numeric_limits<int64_t>::min();
    struct Case {
        const char* what;
        double stored;
        int64_t expected;
    };
    const Case cases[] = {
        {"a fraction is cut toward zero", 1.9, 1},
        {"a negative fraction too", -1.9, -1},
        {"the largest double below 2^63 is in range", 9223372036854774784.0, 9223372036854774784},
        {"2^63 is one past the largest", 9223372036854775808.0, largest},
        {"-2^63 is the smallest", -9223372036854775808.0, smallest},
        {"1e300", 1e300, largest},
        {"-1e300", -1e300, smallest},
        {"infinity", inf, largest},
        {"minus infinity", -inf, smallest},
    };
    for (const auto& c : cases) {
        auto row = db.queryOne("SELECT ?, CAST(? AS INTEGER)", {c.stored, c.stored});
        ASSERT_TRUE(row) << c.what;
        EXPECT_EQ(row->integer(0), c.expected) << c.what;
        EXPECT_EQ(row->integer(1), c.expected) << c.what << ": SQLite's own answer";
    }
    // SQLite keeps no NaN (it stores NULL instead); a NaN read as an integer reads as NULL does.
    EXPECT_EQ(tools::SqlRow({std::numeric_limits<double>::quiet_NaN()}).integer(0), 0);
}

// Statements are kept per text and reused: each use sees only its own values, and a use that
// fails leaves nothing behind that holds back the next one or another connection.
TEST_F(DatabaseTest, AReusedStatementCarriesNothingOver) {
    Database db(Database::defaultPath());
    db.execute("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, note TEXT)");
    const std::string insert = "INSERT INTO t VALUES (?, ?, ?)";
    for (int64_t i = 1; i <= 3; ++i) {
        // Texts built per use and gone after it: the stored row must hold this use's text.
        db.execute(insert, {i, "name-" + std::string(40, static_cast<char>('a' + i)), "note " + std::to_string(i)});
    }
    db.execute(insert, {int64_t{4}, std::string("short")});  // the note left out is NULL, not the last one
    auto rows = db.query("SELECT id, name, note FROM t ORDER BY id");
    ASSERT_EQ(rows.size(), 4u);
    for (int64_t i = 1; i <= 3; ++i) {
        EXPECT_EQ(rows[static_cast<std::size_t>(i - 1)].text(1), "name-" + std::string(40, static_cast<char>('a' + i)));
        EXPECT_EQ(rows[static_cast<std::size_t>(i - 1)].text(2), "note " + std::to_string(i));
    }
    EXPECT_TRUE(rows[3].isNull(2));

    // A failing use (a repeated key), then the same statement again: it runs, and the failed use
    // left no open statement that would keep another connection from checkpointing the log.
    EXPECT_THROW(db.execute(insert, {int64_t{4}, std::string("again"), std::string("x")}), DatabaseError);
    db.execute(insert, {int64_t{5}, std::string("after"), std::string("y")});
    EXPECT_EQ(countRows(db, "t"), 5);
    Database other(Database::defaultPath());
    auto checkpoint = other.queryOne("PRAGMA wal_checkpoint(TRUNCATE)");
    ASSERT_TRUE(checkpoint);
    EXPECT_EQ(checkpoint->integer(0), 0) << "checkpoint blocked";
}

// Parameters bound in place from the caller's values: the same contract as a list of values,
// and a taken key is told apart from other failures.
TEST_F(DatabaseTest, ParametersBoundInPlaceCarryNothingOverAndNameATakenKey) {
    Database db(Database::defaultPath());
    db.execute("CREATE TABLE t (id TEXT PRIMARY KEY, n INTEGER, x REAL, note TEXT NOT NULL)");
    const std::string insert = "INSERT INTO t VALUES (?, ?, ?, ?)";
    const std::string first = "first-" + std::string(40, 'a');
    const std::string note = "x'); DROP TABLE t; --";
    db.executeBound(insert, [&](tools::SqlBinder& binder) {
        binder.text(1, first);
        binder.integer(2, -7);
        binder.real(3, 2.5);
        binder.text(4, note);
    });
    // Three of four bound: the one left out is NULL, not the last use's value.
    const std::string second = "second";
    EXPECT_THROW(db.executeBound(insert, [&](tools::SqlBinder& binder) {
        binder.text(1, second);
        binder.integer(2, 1);
        binder.real(3, 1.0);
    }), DatabaseError) << "a NULL note is refused";
    db.executeBound(insert, [&](tools::SqlBinder& binder) {
        binder.value(1, std::string("third"));  // a value that goes away before the run is copied
        binder.null(2);
        binder.value(3, 0.5);
        binder.value(4, std::string(""));
    });
    const auto rows = db.query("SELECT id, n, x, note FROM t ORDER BY rowid");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].text(0), first);
    EXPECT_EQ(rows[0].integer(1), -7);
    EXPECT_DOUBLE_EQ(rows[0].real(2), 2.5);
    EXPECT_EQ(rows[0].text(3), note);
    EXPECT_EQ(rows[1].text(0), "third");
    EXPECT_TRUE(rows[1].isNull(1));
    EXPECT_EQ(rows[1].text(3), "");
    EXPECT_FALSE(rows[1].isNull(3)) << "an empty text is a text";

    struct Case {
        const char* what;
        std::string id;
        bool keyTaken;
    };
    const Case cases[] = {{"a key stored already", first, true}, {"a NOT NULL column left out", "fourth", false}};
    for (const auto& c : cases) {
        try {
            db.executeBound(insert, [&](tools::SqlBinder& binder) {
                binder.text(1, c.id);
                binder.integer(2, 1);
                binder.real(3, 1.0);
                if (c.keyTaken) binder.text(4, note);
            });
            ADD_FAILURE() << c.what << ": no failure";
        } catch (const DatabaseError& e) {
            EXPECT_EQ(e.primaryKeyTaken(), c.keyTaken) << c.what;
        }
    }
    EXPECT_EQ(countRows(db, "t"), 2);
}

// The row of a visit is refilled in place: a column that changes type or shrinks between rows
// must carry nothing over, and the statement must be free again however the visit ended.
TEST_F(DatabaseTest, RowsAreVisitedAsTheyAreReadWithBoundParameters) {
    Database db(Database::defaultPath());
    db.execute("CREATE TABLE t (kind TEXT, n INTEGER, v)");
    const std::string hostile = "a' OR 1=1 --";
    const std::vector<std::vector<tools::SqlValue>> rows = {
        {hostile, int64_t{1}, std::string("a long text that the next row must not keep a trace of")},
        {std::string("other"), int64_t{2}, std::string("not this kind")},
        {hostile, int64_t{3}, std::string("short")},
        {hostile, int64_t{4}, nullptr},
        {hostile, int64_t{5}, 2.5},
        {hostile, int64_t{6}, std::string("")},
    };
    for (const auto& row : rows) db.execute("INSERT INTO t VALUES (?, ?, ?)", row);
    const std::string sql = "SELECT n, v FROM t WHERE kind = ? ORDER BY n";

    struct Seen {
        int64_t n;
        tools::SqlValue v;
    };
    std::vector<Seen> seen;
    db.forEachRow(sql, {hostile}, [&](const tools::SqlRow& row) {
        seen.push_back({row.integer(0), row.value(1)});
        return true;
    });
    ASSERT_EQ(seen.size(), 5u);
    const std::vector<Seen> expected = {{1, std::string("a long text that the next row must not keep a trace of")},
                                        {3, std::string("short")},
                                        {4, nullptr},
                                        {5, 2.5},
                                        {6, std::string("")}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(seen[i].n, expected[i].n);
        EXPECT_EQ(seen[i].v, expected[i].v) << "row " << expected[i].n;
    }

    // Nothing matches: the visit is never called.
    int calls = 0;
    db.forEachRow(sql, {std::string("none")}, [&](const tools::SqlRow&) { return ++calls > 0; });
    EXPECT_EQ(calls, 0);

    // Answering false stops the visit; the next one starts again from the first row.
    std::vector<int64_t> stopped;
    db.forEachRow(sql, {hostile}, [&](const tools::SqlRow& row) {
        stopped.push_back(row.integer(0));
        return stopped.size() < 2;
    });
    EXPECT_EQ(stopped, (std::vector<int64_t>{1, 3}));
    // A throw from the visit goes to the caller and leaves the statement free.
    EXPECT_THROW(db.forEachRow(sql, {hostile}, [](const tools::SqlRow&) -> bool { throw std::runtime_error("x"); }),
                 std::runtime_error);
    std::vector<int64_t> again;
    db.forEachRow(sql, {hostile}, [&](const tools::SqlRow& row) {
        again.push_back(row.integer(0));
        return true;
    });
    EXPECT_EQ(again, (std::vector<int64_t>{1, 3, 4, 5, 6}));
    EXPECT_EQ(db.execute("DELETE FROM t WHERE n = ?", {int64_t{2}}), 1) << "no statement left stepping";
}

TEST_F(DatabaseTest, ARowThatCannotBeReadEndsTheVisitWithAnError) {
    Database db(Database::defaultPath());
    db.execute("CREATE TABLE t (n INTEGER PRIMARY KEY)");  // read in key order, no sorting first
    for (int64_t n = 1; n <= 4; ++n) db.execute("INSERT INTO t VALUES (?)", {n});
    // abs() of the smallest integer fails while the third row is being read (from the row, so
    // that it is not worked out once before the first).
    std::vector<int64_t> seen;
    EXPECT_THROW(db.forEachRow("SELECT CASE WHEN n = ? THEN abs(n - 9223372036854775807 - 4) ELSE n END FROM t ORDER BY n",
                               {int64_t{3}},
                               [&](const tools::SqlRow& row) {
                                   seen.push_back(row.integer(0));
                                   return true;
                               }),
                 DatabaseError);
    EXPECT_EQ(seen, (std::vector<int64_t>{1, 2}));
    EXPECT_EQ(countRows(db, "t"), 4) << "the connection goes on";
}

TEST_F(DatabaseTest, WriteTransactionKeepsNothingWhenItThrows) {
    Database db(Database::defaultPath());
    db.execute("CREATE TABLE t (n INTEGER)");
    EXPECT_THROW(db.write([&] {
        db.execute("INSERT INTO t VALUES (1)");
        throw std::runtime_error("stop");
    }),
                 std::runtime_error);
    EXPECT_EQ(countRows(db, "t"), 0);
    EXPECT_FALSE(db.inTransaction());

    // An inner step joins the outer transaction and commits with it.
    db.write([&] {
        db.execute("INSERT INTO t VALUES (1)");
        db.write([&] { db.execute("INSERT INTO t VALUES (2)"); });
    });
    EXPECT_EQ(countRows(db, "t"), 2);

    // A failing inner step has no savepoint of its own: even when the outer step catches its
    // failure, nothing of the transaction is kept and the outer call reports it.
    EXPECT_THROW(db.write([&] {
        db.execute("INSERT INTO t VALUES (3)");
        try {
            db.write([&] {
                db.execute("INSERT INTO t VALUES (4)");
                throw std::runtime_error("inner");
            });
        } catch (const std::runtime_error&) {
        }
    }),
                 DatabaseError);
    EXPECT_EQ(countRows(db, "t"), 2);
    EXPECT_FALSE(db.inTransaction());
    // The connection is usable again afterwards.
    EXPECT_EQ(db.write([&] { return countRows(db, "t"); }), 2);

    // A step that may fail on its own is undone alone, also when a plain write inside it failed;
    // the transaction keeps the rest.
    db.write([&] {
        db.execute("INSERT INTO t VALUES (5)");
        EXPECT_THROW(db.savepoint([&] {
            db.execute("INSERT INTO t VALUES (6)");
            throw std::runtime_error("step");
        }),
                     std::runtime_error);
        EXPECT_THROW(db.savepoint([&] {
            db.execute("INSERT INTO t VALUES (7)");
            try {
                db.write([&] { throw std::runtime_error("inner"); });
            } catch (const std::runtime_error&) {
            }
        }),
                     DatabaseError);
        db.savepoint([&] { db.execute("INSERT INTO t VALUES (8)"); });
    });
    EXPECT_EQ(db.query("SELECT n FROM t WHERE n > 4 ORDER BY n").size(), 2u);
    EXPECT_FALSE(db.inTransaction());
}

// Every table's rows in a fixed order, NULL apart from text.
std::string contents(Database& db) {
    std::string out;
    for (const auto& table : db.query("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")) {
        std::vector<std::string> rows;
        for (const auto& row : db.query("SELECT * FROM \"" + table.text(0) + "\"")) {
            std::string text = "(";
            for (std::size_t i = 0; i < row.size(); ++i) text += (i ? "," : "") + (row.isNull(i) ? "NULL" : row.text(i));
            rows.push_back(text + ")");
        }
        std::sort(rows.begin(), rows.end());
        out += table.text(0) + ":";
        for (const auto& row : rows) out += " " + row;
        out += "\n";
    }
    return out;
}

// A delete with the referring tables' actions done by hand leaves what SQLite's own actions
// leave, refuses what they refuse, and hands foreign keys back on.
TEST_F(DatabaseTest, DeletingWithReferencesLeavesWhatSqlitesActionsLeave) {
    struct Case {
        const char* name;
        std::vector<std::string> schema;
        bool refused;
    };
    const std::string parent = "CREATE TABLE p (id TEXT PRIMARY KEY NOT NULL)";
    const std::string rows = "INSERT INTO p VALUES ('a'), ('b')";
    const std::vector<Case> cases{
        {"links cleared, list entries gone",
         {parent, "CREATE TABLE r (id TEXT PRIMARY KEY NOT NULL, p TEXT REFERENCES p(id) ON DELETE SET NULL)",
          "CREATE TABLE l (p TEXT NOT NULL REFERENCES p(id) ON DELETE CASCADE, n INTEGER NOT NULL,"
          " r TEXT NOT NULL REFERENCES r(id) ON DELETE CASCADE, PRIMARY KEY (p, n)) WITHOUT ROWID",
          rows, "INSERT INTO r VALUES ('r1', 'a'), ('r2', 'a'), ('r3', 'b'), ('r4', NULL)",
          "INSERT INTO l VALUES ('a', 0, 'r1'), ('a', 1, 'r2'), ('b', 0, 'r3')"},
         false},
        {"an entry that is referred to in turn",
         {parent, "CREATE TABLE c (id TEXT PRIMARY KEY NOT NULL, p TEXT REFERENCES p(id) ON DELETE CASCADE)",
          "CREATE TABLE g (id TEXT PRIMARY KEY NOT NULL, c TEXT REFERENCES c(id) ON DELETE SET NULL)", rows,
          "INSERT INTO c VALUES ('c1', 'a'), ('c2', 'b')", "INSERT INTO g VALUES ('g1', 'c1'), ('g2', 'c2')"},
         false},
        {"a referrer that forbids",
         {parent, "CREATE TABLE k (id TEXT PRIMARY KEY NOT NULL, p TEXT REFERENCES p(id))", rows,
          "INSERT INTO k VALUES ('k1', 'a')"},
         true},
        {"a referrer by the primary key, named by no column",
         {parent, "CREATE TABLE n (id TEXT PRIMARY KEY NOT NULL, p TEXT REFERENCES p ON DELETE SET NULL)", rows,
          "INSERT INTO n VALUES ('n1', 'a')"},
         false},
        {"a cleared column that a forbidding table refers to",
         {parent, "CREATE TABLE c (id TEXT PRIMARY KEY NOT NULL, p TEXT UNIQUE REFERENCES p(id) ON DELETE SET NULL)",
          "CREATE TABLE g (id TEXT PRIMARY KEY NOT NULL, x TEXT REFERENCES c(p))", rows,
          "INSERT INTO c VALUES ('c1', 'a'), ('c2', 'b')", "INSERT INTO g VALUES ('g1', 'a')"},
         true},
        {"a cleared column that a table follows on update",
         {parent, "CREATE TABLE c (id TEXT PRIMARY KEY NOT NULL, p TEXT UNIQUE REFERENCES p(id) ON DELETE SET NULL)",
          "CREATE TABLE g (id TEXT PRIMARY KEY NOT NULL, x TEXT REFERENCES c(p) ON UPDATE CASCADE)", rows,
          "INSERT INTO c VALUES ('c1', 'a'), ('c2', 'b')", "INSERT INTO g VALUES ('g1', 'a'), ('g2', 'b')"},
         false},
        {"a deleting trigger that refuses",
         {parent, "CREATE TABLE r (id TEXT PRIMARY KEY NOT NULL, p TEXT REFERENCES p(id) ON DELETE SET NULL)", rows,
          "INSERT INTO r VALUES ('r1', 'a')",
          "CREATE TRIGGER keep BEFORE DELETE ON p WHEN old.id = 'a' BEGIN SELECT RAISE(ABORT, 'kept'); END"},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto folder = Database::defaultPath().parent_path();
        std::filesystem::remove(folder / "ours.sqlite");
        std::filesystem::remove(folder / "sqlites.sqlite");
        Database ours(folder / "ours.sqlite");
        Database sqlites(folder / "sqlites.sqlite");
        for (const auto& sql : c.schema) {
            ours.execute(sql);
            sqlites.execute(sql);
        }
        const std::string before = contents(ours);
        bool oursRefused = false;
        bool sqlitesRefused = false;
        try {
            EXPECT_EQ(ours.deleteWithReferences("p", "id", std::string("a")), 1);
        } catch (const DatabaseError&) {
            oursRefused = true;
        }
        try {
            sqlites.write([&] { sqlites.execute("DELETE FROM p WHERE id = ?", {std::string("a")}); });
        } catch (const DatabaseError&) {
            sqlitesRefused = true;
        }
        EXPECT_EQ(oursRefused, c.refused);
        EXPECT_EQ(sqlitesRefused, c.refused);
        EXPECT_EQ(contents(ours), contents(sqlites));
        if (c.refused) {
            EXPECT_EQ(contents(ours), before);
        }
        EXPECT_EQ(ours.queryOne("PRAGMA foreign_keys")->integer(0), 1);
        EXPECT_TRUE(ours.query("PRAGMA foreign_key_check").empty());
        EXPECT_FALSE(ours.inTransaction());

        // Inside an open transaction SQLite's own actions run, to the same end.
        ours.write([&] { ours.deleteWithReferences("p", "id", std::string("b")); });
        sqlites.write([&] { sqlites.execute("DELETE FROM p WHERE id = ?", {std::string("b")}); });
        EXPECT_EQ(contents(ours), contents(sqlites));
        EXPECT_EQ(ours.queryOne("PRAGMA foreign_keys")->integer(0), 1);
    }
}

// One connection's picture of who refers to whom follows a schema change made on it.
TEST_F(DatabaseTest, DeletingWithReferencesFollowsATableAddedOnTheSameConnection) {
    const auto folder = Database::defaultPath().parent_path();
    Database ours(folder / "ours.sqlite");
    Database sqlites(folder / "sqlites.sqlite");
    const std::vector<std::string> first{
        "CREATE TABLE p (id TEXT PRIMARY KEY NOT NULL)", "INSERT INTO p VALUES ('a'), ('b'), ('c')",
        "CREATE TABLE r (id TEXT PRIMARY KEY NOT NULL, p TEXT REFERENCES p(id) ON DELETE SET NULL)",
        "INSERT INTO r VALUES ('r1', 'a'), ('r2', 'b'), ('r3', 'c')"};
    const std::vector<std::string> then{
        "CREATE TABLE k (id TEXT PRIMARY KEY NOT NULL, p TEXT REFERENCES p(id) ON DELETE CASCADE)",
        "INSERT INTO k VALUES ('k1', 'b'), ('k2', 'c')",
        "CREATE TABLE f (id TEXT PRIMARY KEY NOT NULL, p TEXT REFERENCES p(id))", "INSERT INTO f VALUES ('f1', 'c')"};
    auto both = [&](const std::vector<std::string>& statements) {
        for (const auto& sql : statements) {
            ours.execute(sql);
            sqlites.execute(sql);
        }
    };
    auto remove = [&](const std::string& key) {
        bool oursRefused = false, sqlitesRefused = false;
        try {
            ours.deleteWithReferences("p", "id", key);
        } catch (const DatabaseError&) {
            oursRefused = true;
        }
        try {
            sqlites.write([&] { sqlites.execute("DELETE FROM p WHERE id = ?", {key}); });
        } catch (const DatabaseError&) {
            sqlitesRefused = true;
        }
        EXPECT_EQ(oursRefused, sqlitesRefused) << key;
        EXPECT_EQ(contents(ours), contents(sqlites)) << key;
        EXPECT_TRUE(ours.query("PRAGMA foreign_key_check").empty()) << key;
    };
    both(first);
    remove("a");
    both(then);
    remove("b");  // its row in k goes with it
    remove("c");  // f forbids it
    EXPECT_EQ(countRows(ours, "p"), 1);
}

TEST_F(DatabaseTest, EachThreadHasItsOwnConnection) {
    Database* here = &Database::current();
    EXPECT_EQ(here, &Database::current());
    Database* there = nullptr;
    std::thread([&] { there = &Database::current(); }).join();
    EXPECT_NE(here, there);
    Database::resetConnections();
    EXPECT_EQ(Database::current().path(), Database::defaultPath());
}

TEST_F(DatabaseTest, TheThreadsConnectionFollowsANewDataDirectory) {
    const auto first = Database::current().path();
    const auto other = env.dataDirectory() / "other";
    platform::DataDirectory::install(other);
    EXPECT_NE(Database::current().path(), first);
    EXPECT_EQ(Database::current().path(), Database::defaultPath());
    EXPECT_EQ(Database::defaultPath().parent_path().parent_path().parent_path(), other);
}

TEST_F(DatabaseTest, RegistryRunsEachLibrarysStepsOnceAndKeepsVersionsApart) {
    static std::atomic<int> firstRuns{0};
    // Runs on this file are counted: a first open also applies every step to a schema in memory,
    // to compare the file against.
    SchemaRegistry::add("test.alpha", {{1, [](Database& db) {
                                            if (db.path() == Database::defaultPath()) ++firstRuns;
                                            db.execute("CREATE TABLE IF NOT EXISTS alpha (id INTEGER PRIMARY KEY)");
                                        }},
                                       {2, [](Database& db) { db.execute("ALTER TABLE alpha ADD COLUMN name TEXT"); }}});
    SchemaRegistry::addStatements("test.beta", {{"CREATE TABLE IF NOT EXISTS beta (id INTEGER PRIMARY KEY)"}});
    const int runsBefore = firstRuns.load();
    {
        Database db(Database::defaultPath());
        EXPECT_EQ(SchemaRegistry::version(db, "test.alpha"), 2);
        EXPECT_EQ(SchemaRegistry::version(db, "test.beta"), 1);
        db.execute("INSERT INTO alpha (id, name) VALUES (1, 'kept')");
    }
    EXPECT_EQ(firstRuns.load(), runsBefore + 1);

    // Opening again changes nothing: no step runs, versions and rows stay.
    Database again(Database::defaultPath());
    EXPECT_EQ(firstRuns.load(), runsBefore + 1);
    EXPECT_EQ(SchemaRegistry::version(again, "test.alpha"), 2);
    EXPECT_EQ(SchemaRegistry::version(again, "test.beta"), 1);
    EXPECT_EQ(again.queryOne("SELECT name FROM alpha WHERE id = 1")->text(0), "kept");

    // A later step of one library runs on its own; the other library's row does not move.
    SchemaRegistry::addStatements("test.beta", {{"CREATE TABLE IF NOT EXISTS beta (id INTEGER PRIMARY KEY)"},
                                                {"ALTER TABLE beta ADD COLUMN size INTEGER"}});
    again.migrate();
    EXPECT_EQ(SchemaRegistry::version(again, "test.beta"), 2);
    EXPECT_EQ(SchemaRegistry::version(again, "test.alpha"), 2);
    EXPECT_EQ(firstRuns.load(), runsBefore + 1);
    // The thread connection picks up a registration made after it opened.
    SchemaRegistry::addStatements("test.gamma", {{"CREATE TABLE IF NOT EXISTS gamma (id INTEGER)"}});
    EXPECT_EQ(SchemaRegistry::version(Database::current(), "test.gamma"), 1);
}

TEST_F(DatabaseTest, FailedStepLeavesVersionAndSchemaAsTheyWere) {
    SchemaRegistry::add("test.broken", {{1, [](Database& db) {
                                             db.execute("CREATE TABLE broken (id INTEGER)");
                                             db.execute("INSERT INTO nowhere VALUES (1)");
                                         }}});
    try {
        Database db(Database::defaultPath());
        FAIL() << "a failing step must stop the open";
    } catch (const DatabaseError& e) {
        EXPECT_NE(std::string(e.what()).find("test.broken"), std::string::npos) << e.what();
    }
    SchemaRegistry::add("test.broken", {{1, [](Database& db) { db.execute("CREATE TABLE broken (id INTEGER)"); }},
                                        {2, [](Database&) {}}});
    Database db(Database::defaultPath());
    EXPECT_EQ(SchemaRegistry::version(db, "test.broken"), 2);
}

}  // namespace
