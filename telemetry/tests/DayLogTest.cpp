/*
 * Checks the service's day log: a line goes to the system log and, once logging is switched on, is
 * also appended with a time stamp to a text file named after the current day. The tests move the
 * fixture's clock by hand and read the files back from disk, so the expected stamps are exact. The
 * logger has to be switched on before the first write that should reach a file.
 */
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/foundation/Clock.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/SystemLog.h"
#include "telemetry/tests/ServiceFixture.h"

namespace telemetry {
namespace {

// 2023-11-14 22:13:20 UTC, the environment's start.
constexpr double start = 1700000000.0;

class DayLog : public testing::ServiceFixture {
protected:
    std::filesystem::path folder() const { return service.getLoggerPath(); }
    std::string file(const std::string& name) const { return platform::FileManager::read(folder() / name).value_or("<none>"); }
};

TEST_F(DayLog, OffWritesOnlyTheSystemLog) {
    platform::SystemLog::Capture system;
    service.writeInFile("hello");
    EXPECT_EQ(system.messages(), (std::vector<std::string>{"hello"}));
    EXPECT_FALSE(platform::FileManager::fileExists(folder()));
}

TEST_F(DayLog, LinesAreAppendedToTheDayFileOwnerOnly) {
    service.setIsLogger(true);
    // The folder exists beforehand here; the later tests leave its creation to writeInFile, so
    // both starts are covered.
    platform::FileManager::createDirectory(folder());
    platform::SystemLog::Capture system;
    service.writeInFile("first");
    env.clock().advance(65.0);
    service.writeInFile("second");
    EXPECT_EQ(file("14.November.2023.txt"), "[2023-11-14 10:13:20 PM] first\n[2023-11-14 10:14:25 PM] second\n");
    EXPECT_EQ(system.messages(), (std::vector<std::string>{"first", "second"}));
    struct stat info {};
    ASSERT_EQ(::stat((folder() / "14.November.2023.txt").c_str(), &info), 0);
    // The mask drops the file type bits and keeps the permissions: read and write for the owner,
    // nothing for group or others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(DayLog, TextIsDataNeverAFormat) {
    service.setIsLogger(true);
    platform::SystemLog::Capture system;
    // Mixes brace and percent placeholders, so passing the text through either kind of formatter
    // would alter it.
    const std::string text = "100% {} {:>5} %s %n";
    service.writeInFile(text);
    EXPECT_EQ(system.messages(), (std::vector<std::string>{text}));
    EXPECT_EQ(file("14.November.2023.txt"), "[2023-11-14 10:13:20 PM] " + text + "\n");
}

TEST_F(DayLog, MidnightStartsTheNextDayFile) {
    service.setIsLogger(true);
    env.clock().set(1700006399.0);  // 2023-11-14 23:59:59 UTC
    service.writeInFile("before");
    env.clock().advance(1.0);
    service.writeInFile("after");
    EXPECT_EQ(file("14.November.2023.txt"), "[2023-11-14 11:59:59 PM] before\n");
    EXPECT_EQ(file("15.November.2023.txt"), "[2023-11-15 12:00:00 AM] after\n");
}

TEST_F(DayLog, DeleteRemovesTheFolderAndTheNextLineRecreatesIt) {
    service.setIsLogger(true);
    service.writeInFile("one");
    // A file the logger did not write: deleteLogs has to remove the whole folder, not just the day
    // files.
    platform::FileManager::writeAtomically(folder() / "other.txt", "x");
    EXPECT_TRUE(service.deleteLogs());
    EXPECT_FALSE(platform::FileManager::fileExists(folder()));
    EXPECT_FALSE(service.deleteLogs()) << "nothing left to remove";
    service.writeInFile("two");
    EXPECT_EQ(file("14.November.2023.txt"), "[2023-11-14 10:13:20 PM] two\n");
}

TEST_F(DayLog, PresentTimeUsesTheTwelveHourClock) {
    // 22 hours before 22:13:20, plus 5 seconds, falls in hour 0, which a twelve-hour clock shows
    // as 12 AM.
    env.clock().set(1700000000.0 - 22 * 3600.0 + 5.0);  // 2023-11-14 00:13:25 UTC
    EXPECT_EQ(service.getPresentTime(), "2023-11-14 12:13:25 AM");
    EXPECT_EQ(service.getLoggerPath(), platform::FileManager::documentsDirectory() / "Logs");
}

}  // namespace
}  // namespace telemetry
