/*
 * Drives the shared logger under a clock that the tests set, then reads back the files it leaves
 * in the Logs folder. The clock decides both the file name, by day and kind, and the time stamp
 * before a message, so the tests move it to choose where a line lands. Other tests cover threads
 * racing for a day's first line, symbolic links in place of a day file, and removal of the folder.
 * The last one checks the texts made from application and device state.
 */
#include <gtest/gtest.h>

#include <barrier>
#include <set>
#include <sstream>
#include <thread>

#include "platform/application/Application.h"
#include "platform/device/DeviceState.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/FileManager.h"
#include "platform/testing/TestEnvironment.h"
#include "tools/logging/Logger.h"

namespace tools {

namespace {
// 2023-11-14 23:59:59 UTC; the tests run in UTC.
constexpr double lastSecondOfDay = 1700006399.0;

// A file that can't be read gives an empty list, the same as an empty file. The newline that ends
// the last entry adds no empty line, so the size equals the number of lines written.
std::vector<std::string> linesOf(const std::filesystem::path& path) {
    std::vector<std::string> lines;
    std::istringstream in(platform::FileManager::read(path).value_or(""));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class LoggerTest : public ::testing::Test {
protected:
    // Starts at 22:59:59 on 14 November, so a test can advance by up to an hour and stay in that
    // day's file.
    platform::TestEnvironment env{lastSecondOfDay - 3600};
    Logger& logger = Logger::sharedInstance();
    std::filesystem::path logs = platform::FileManager::documentsDirectory() / "Logs";
};

TEST_F(LoggerTest, FirstLineCreatesFolderAndDayFileThenLinesAppend) {
    ASSERT_FALSE(platform::FileManager::fileExists(logs));
    platform::Console::Capture console;
    logger.writeQa("first");
    EXPECT_TRUE(console.contains("File is created now it should log"));
    // 61 seconds take 22:59:59 to 23:01:00, which changes hour, minute and second in the expected
    // stamp.
    env.clock().advance(61);
    logger.writeQa("second\nwith a second line");
    auto file = logs / "14.November.2023_QA.txt";
    EXPECT_EQ(platform::FileManager::read(file),
              "[2023-11-14 10:59:59 PM] first\n[2023-11-14 11:01:00 PM] second\nwith a second line\n");
    // The day file must be readable and writable by its owner alone; any group or other bit breaks
    // the equality.
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(LoggerTest, EachDayAndKindHasItsOwnFile) {
    // Here the folder exists beforehand, with an unrelated file in it, so the logger has to create
    // day files without having created the folder.
    ASSERT_EQ(platform::FileManager::createDirectory(logs), std::nullopt);
    platform::FileManager::writeAtomically(logs / "13.November.2023.txt", "another writer\n");
    env.clock().set(lastSecondOfDay);
    logger.writeTelemetryPos("late");
    logger.writeQa("late qa");
    // One second crosses midnight: the next line must go to the file of the 15th, and the hour is
    // written as 12 AM.
    env.clock().advance(1);
    logger.writeTelemetryPos("early");
    EXPECT_EQ(linesOf(logs / "14.November.2023_TelemetryPOs.txt"), (std::vector<std::string>{"[2023-11-14 11:59:59 PM] late"}));
    EXPECT_EQ(linesOf(logs / "14.November.2023_QA.txt"), (std::vector<std::string>{"[2023-11-14 11:59:59 PM] late qa"}));
    EXPECT_EQ(linesOf(logs / "15.November.2023_TelemetryPOs.txt"),
              (std::vector<std::string>{"[2023-11-15 12:00:00 AM] early"}));
}

TEST_F(LoggerTest, WritersOfADaysFirstLineAllKeepTheirLines) {
    constexpr int writers = 8;
    // Holds the threads until the eighth arrives, so that they reach the missing day file at
    // nearly the same moment.
    std::barrier start(writers);
    std::vector<std::thread> threads;
    // The index is captured by value because the loop changes it while the threads run.
    for (int i = 0; i < writers; ++i)
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            logger.writeQa("writer " + std::to_string(i));
        });
    for (auto& t : threads) t.join();
    auto lines = linesOf(logs / "14.November.2023_QA.txt");
    // The order of the writers is open, so only the number of distinct lines is checked; a lost
    // line would make it less than 8.
    std::set<std::string> distinct(lines.begin(), lines.end());
    EXPECT_EQ(distinct.size(), static_cast<std::size_t>(writers));
}

TEST_F(LoggerTest, ALinkPlantedAtADayFileIsNotFollowed) {
    // A folder beside the data directory, gone after the test.
    struct Outside {
        std::filesystem::path path;
        // The error_code overload keeps a failed removal from throwing out of a destructor.
        ~Outside() {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        }
    } outside{env.dataDirectory().string() + "-outside"};
    std::filesystem::create_directories(outside.path);
    // The file calls return an error when they fail, so a false result means success.
    ASSERT_FALSE(platform::FileManager::writeAtomically(outside.path / "target.txt", "untouched"));
    ASSERT_FALSE(platform::FileManager::createDirectory(logs));
    std::filesystem::create_symlink(outside.path / "target.txt", logs / "14.November.2023_QA.txt");
    // This link dangles. Opening it for creation would make absent.txt outside the folder, which
    // the last check of the test rules out.
    std::filesystem::create_symlink(outside.path / "absent.txt", logs / "14.November.2023_TelemetryPOs.txt");
    platform::Console::Capture console;
    logger.writeQa("carried away");
    EXPECT_TRUE(console.contains("not opened " + (logs / "14.November.2023_QA.txt").string() + ": it is a symbolic link"));
    logger.writeTelemetryPos("carried away");
    EXPECT_TRUE(console.contains("not opened " + (logs / "14.November.2023_TelemetryPOs.txt").string() + ": it is a symbolic link"));
    EXPECT_EQ(platform::FileManager::read(outside.path / "target.txt"), "untouched");
    EXPECT_FALSE(std::filesystem::exists(outside.path / "absent.txt"));
}

TEST_F(LoggerTest, DeleteLogsRemovesTheFolderAndReportsAMissingOne) {
    platform::Console::Capture console;
    EXPECT_FALSE(logger.deleteLogs());
    EXPECT_FALSE(console.lines().empty());
    logger.writeQa("x");
    EXPECT_TRUE(logger.deleteLogs());
    EXPECT_FALSE(platform::FileManager::fileExists(logs));
    // The folder is gone by now, so the logger must create it again rather than remember that it
    // once did. A count of 1 also shows that the earlier line did not survive.
    logger.writeQa("again");
    EXPECT_EQ(linesOf(logs / "14.November.2023_QA.txt").size(), 1u);

    logger.write(std::vector<uint8_t>{'x'}, logs / "missing.txt");
    EXPECT_FALSE(platform::FileManager::fileExists(logs / "missing.txt")) << "raw appends need an existing file";
}

TEST_F(LoggerTest, BackgroundTexts) {
    auto& app = platform::Application::sharedApplication();
    // The value before any is set is the largest double, printed with 15 significant digits.
    EXPECT_EQ(logger.getBackgroundTimeRemaining(), "1.79769313486232e+308 seconds");
    app.setApplicationState(platform::Application::State::background);
    app.setBackgroundTimeRemaining(29.5);
    EXPECT_EQ(logger.getBackgroundTimeRemaining(), "29.5 seconds");

    using Status = platform::DeviceState::BackgroundRefreshStatus;
    struct Case {
        Status status;
        const char* text;
    };
    const Case cases[] = {
        {Status::denied, "raw value 1 explicitly disabled by the user for this application"},
        {Status::available, "raw value 2 enabled for this application"},
        {Status::restricted, "raw value 0 unavailable on this system due to device configuration"},
    };
    for (const auto& c : cases) {
        platform::DeviceState::shared().setBackgroundRefreshStatus(c.status);
        EXPECT_EQ(logger.getBackgroundStatus(), c.text);
    }
}

}  // namespace

}  // namespace tools
