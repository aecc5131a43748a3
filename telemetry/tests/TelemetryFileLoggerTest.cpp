/*
 * Builds the file logger in a scratch environment and reads back what reached its two
 * destinations, the system log and a file in the documents directory. The captures are in place
 * before the build, because the logger reports on its file and writes its start-up entry while it
 * is being built. The tests fix the file's permissions, the level of both destinations, the
 * refusal to open a symbolic link, and the dropping of debug messages.
 */
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/sink.h>

#include "platform/foundation/Console.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/SystemLog.h"
#include "platform/testing/TestEnvironment.h"
#include "telemetry/service/TelemetryFileLogger.h"

namespace telemetry {
namespace {

TEST(TelemetryFileLogger, BuildsASystemLogAndAnOwnerOnlyFileDestination) {
    platform::TestEnvironment env;
    platform::SystemLog::silence(true);
    platform::Console::Capture console;
    platform::SystemLog::Capture system;
    auto logger = TelemetryFileLogger::buildTelemetryFileLogger();
    const auto path = platform::FileManager::documentsDirectory() / "telemetry-sdk.log";
    EXPECT_TRUE(console.contains("TelemetrySDK is logging to file: " + path.string()));
    EXPECT_EQ(logger->logger().name(), "TelemetryLogger");
    ASSERT_EQ(logger->logger().sinks().size(), 2u);
    // Level 4 is `err` in spdlog, so trace, debug, info and warning entries are filtered out at
    // each sink.
    for (const auto& sink : logger->logger().sinks()) EXPECT_EQ(static_cast<int>(sink->level()), 4);

    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // The mask drops the file-type bits of `st_mode`; 0600 leaves read and write to the owner and
    // nothing to group or others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // The start-up entry reaches both destinations whatever their level.
    const auto text = platform::FileManager::read(path).value_or("");
    EXPECT_NE(text.find("logger \"TelemetryLogger\" started"), std::string::npos) << text;
    ASSERT_EQ(system.messages().size(), 1u);

    // A debug entry stays below both destinations' level; an error entry passes, as data.
    logger->log("quiet {}");
    // The text goes in as an argument of "{}", so its own percent sign and braces are not read as
    // formatting.
    logger->logger().error("{}", "loud 100% {}");
    logger->logger().flush();
    const auto after = platform::FileManager::read(path).value_or("");
    EXPECT_EQ(after.find("quiet"), std::string::npos);
    EXPECT_NE(after.find("loud 100% {}"), std::string::npos);
    // One start-up entry plus the error makes two; the debug entry would have made three.
    EXPECT_EQ(system.messages().size(), 2u);
}

TEST(TelemetryFileLogger, ALinkPlantedAtTheFileIsNotFollowed) {
    platform::TestEnvironment env;
    platform::SystemLog::silence(true);
    // A folder beside the data directory, gone after the test.
    struct Outside {
        std::filesystem::path path;
        ~Outside() {
            // The `error_code` overload reports a failure instead of throwing, which a destructor
            // must not do.
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        }
    } outside{env.dataDirectory().string() + "-outside"};
    std::filesystem::create_directories(outside.path);
    ASSERT_FALSE(platform::FileManager::writeAtomically(outside.path / "target.txt", "untouched"));
    const auto path = TelemetryFileLogger::filePath();
    struct Case {
        const char* what;
        std::filesystem::path target;
    };
    const Case cases[] = {
        {"a link to a file outside", outside.path / "target.txt"},
        {"a link to a file not made yet", outside.path / "absent.txt"},
    };
    for (const auto& c : cases) {
        // The second case finds the first case's link still here, and `create_symlink` fails on a
        // name that exists. With nothing at the path, `remove` just returns false.
        std::filesystem::remove(path);
        std::filesystem::create_symlink(c.target, path);
        platform::Console::Capture console;
        auto logger = TelemetryFileLogger::buildTelemetryFileLogger();
        EXPECT_TRUE(console.contains("not opened " + path.string() + ": it is a symbolic link")) << c.what;
        ASSERT_EQ(logger->logger().sinks().size(), 1u) << c.what << ": the system log only";
        logger->logger().error("{}", "carried away");
        logger->logger().flush();
        // `symlink_status` looks at the link itself; `status` would follow it and find nothing in
        // the second case.
        EXPECT_TRUE(std::filesystem::is_symlink(std::filesystem::symlink_status(path))) << c.what;
    }
    EXPECT_EQ(platform::FileManager::read(outside.path / "target.txt"), "untouched");
    EXPECT_FALSE(std::filesystem::exists(outside.path / "absent.txt"));
}

TEST(TelemetryFileLogger, DebugIsDroppedWithoutEvaluatingTheMessage) {
    TelemetryFileLogger logger;
    bool evaluated = false;
    logger.debug([&]() -> std::optional<std::string> {
        evaluated = true;
        return "x";
    }, "f", "F.cpp", 1);
    EXPECT_FALSE(evaluated);
}

}  // namespace
}  // namespace telemetry
