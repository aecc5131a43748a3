#include <sys/prctl.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <system_error>
#include <set>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "telemetry/model/EventCode.h"
#include "telemetry/model/RawLog.h"
#include "telemetry/tests/StoreFixture.h"
#include "platform/foundation/DataDirectory.h"
#include "tools/database/Database.h"
#include "tools/extensions/DateExtension.h"

namespace telemetry {
namespace {

using testing::StoreFixture;

// The writer runs in a fresh process of this binary (this test, with the folder in its
// environment): a bare fork of a process with running threads could inherit a lock held by one
// of them and stall before writing anything.
constexpr const char* writerFolderVariable = "CORVANE_CRASH_WRITER_DIR";

class TripStoreCrash : public StoreFixture {
protected:
    // The child: one trip, then events through the real API until it is killed.
    [[noreturn]] void writeEventsUntilKilled() {
        prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlives a parent that failed
        Trip trip;
        trip.saveInDatabase();
        Trip::start(trip.id());
        for (int i = 0; i < 1000000; ++i) {
            env.clock().advance(1.0);  // every event has its own moment, so its row can be matched
            savedEvent(trip.id(), static_cast<int64_t>(EventCode::heading_CHANGE), 45.0 + i * 1e-5, 7.6);
        }
        _exit(0);
    }

    // The temporary folders a writer makes for itself (its test process's, its fixture's) go
    // here, not in the machine's temporary folder: a killed writer cannot remove them, this does.
    struct WritersTemporaryFolder {
        explicit WritersTemporaryFolder(std::filesystem::path folder) : path(std::move(folder)) {
            std::filesystem::create_directories(path);
        }
        ~WritersTemporaryFolder() {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
        WritersTemporaryFolder(const WritersTemporaryFolder&) = delete;
        WritersTemporaryFolder& operator=(const WritersTemporaryFolder&) = delete;

        std::filesystem::path path;
    };
    const WritersTemporaryFolder writersTemporary{env.dataDirectory().string() + "-writers"};

    // Starts a writer process on this test's data folder.
    pid_t startWriter() {
        const pid_t child = fork();
        if (child != 0) return child;
        setenv(writerFolderVariable, env.dataDirectory().c_str(), 1);
        setenv("TMPDIR", writersTemporary.path.c_str(), 1);
        execl("/proc/self/exe", "telemetry_tests", "--gtest_filter=TripStoreCrash.Writer", nullptr);
        _exit(127);
    }

    // Stored events, as another process sees them in the file.
    static int64_t storedEvents() {
        try {
            auto row = tools::Database::current().queryOne("SELECT COUNT(*) FROM telemetry_trip_events");
            return row ? row->integer(0) : 0;
        } catch (const std::exception&) {
            return 0;  // the writer holds the file for a moment
        }
    }
};

TEST_F(TripStoreCrash, AKilledWriterNeverLeavesAnEventWithoutItsRawRow) {
    // Each child is killed as soon as the file shows its next event commit, so the kill falls
    // right behind an event, where a row written apart from it would still be missing.
    int killed = 0;
    int64_t target = 0;
    platform::DataDirectory::unlockForTests();  // the writers share this test's data directory
    for (int round = 0; round < 8; ++round) {
        // The child must open its own connection: none may cross the fork.
        tools::Database::closeAll();
        const pid_t child = startWriter();
        ASSERT_GE(child, 0);
        target += 20 + 7 * round;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        bool reached = false;
        while (!reached && std::chrono::steady_clock::now() < deadline) reached = storedEvents() >= target;
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(reached) << "round " << round << ": the child wrote too few events (status " << status << ")";
        if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) ++killed;
        target = storedEvents();
    }
    EXPECT_EQ(killed, 8) << "every child died mid-write";
    // Each killed writer left its process's folder where this test removes it, not in the
    // machine's temporary folder.
    std::size_t leftBehind = 0;
    for (const auto& entry : std::filesystem::directory_iterator(writersTemporary.path))
        if (entry.path().filename().string().rfind("corvane-tests-", 0) == 0) ++leftBehind;
    EXPECT_EQ(leftBehind, 8u);
    tools::Database::closeAll();

    // The file reopened: every stored event has the raw row written for it.
    const auto trips = Record::all<Trip>();
    ASSERT_EQ(trips.size(), 8u);
    int64_t events = 0;
    for (const auto& trip : trips) {
        std::set<double> rowMoments;
        for (const auto& row : trip.rawLogs())
            if (row.type == "heading_CHANGE") rowMoments.insert(row.timestamp);
        const auto list = trip.events();
        events += static_cast<int64_t>(list.size());
        for (const auto& event : list)
            EXPECT_EQ(rowMoments.count(tools::DateExtension::millesecond(event.date)), 1u)
                << "event " << event.id() << " of trip " << trip.id() << " lost its raw row";
        EXPECT_EQ(rowMoments.size(), list.size()) << "no raw row without its event in trip " << trip.id();
    }
    EXPECT_GE(events, 8 * 20);
}

// Run only as the child of the test above.
TEST_F(TripStoreCrash, Writer) {
    const char* folder = std::getenv(writerFolderVariable);
    if (!folder) GTEST_SKIP() << "runs only as the writer process of the kill test";
    std::error_code ignored;
    std::filesystem::remove_all(env.dataDirectory(), ignored);  // this process's own folder is not used
    platform::DataDirectory::install(folder);
    writeEventsUntilKilled();
}

}  // namespace
}  // namespace telemetry
