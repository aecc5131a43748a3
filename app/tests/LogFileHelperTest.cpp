/*
 * Runs the log file helper against real files in a test environment, covering writing, clearing,
 * reading, listing and deleting. The fixture points the helper at the file "Logs" in the folder
 * "Log" under the documents directory; neither exists until a test or the helper creates it.
 * Results are checked in two places, on disk and in the captured console lines, because a refused
 * write has no return value and shows only there.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "app/shell/TWNFileManagerDelegate.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/FileManager.h"
#include "platform/testing/TestEnvironment.h"

namespace app {
namespace {

namespace fs = std::filesystem;

class LogFileHelper : public ::testing::Test {
protected:
    LogFileHelper() {
        helper.setDirectoryName("Log");
        helper.setFileNameWithFormat("Logs");
    }
    platform::TestEnvironment env;
    TWNFileManagerDelegate helper;
    fs::path folder() const { return platform::FileManager::documentsDirectory() / "Log"; }
    fs::path file() const { return folder() / "Logs"; }
};

// The write that creates the file stores the bare text, while a write to an existing file adds a
// line feed after its text. So "first" and then "second" give "firstsecond\n", with no break
// between the two.
TEST_F(LogFileHelper, FirstWriteCreatesFolderAndFileThenAppendsWithALineFeed) {
    // Under this mask a folder made with the usual modes would end up 0755 and a file 0644, so
    // finding 0700 and 0600 shows that the helper narrows them itself. The mask belongs to the
    // whole process and is put back straight after the write.
    const mode_t usual = ::umask(022);
    helper.writeFileInCustomeDirectory("first");
    ::umask(usual);
    struct stat folderInfo{};
    ASSERT_EQ(::stat(folder().c_str(), &folderInfo), 0);
    // The mask 0777 drops the file type bits that st_mode also carries.
    EXPECT_EQ(folderInfo.st_mode & 0777, 0700u) << "the folder is the user's alone";
    EXPECT_EQ(platform::FileManager::read(file()), "first") << "a new file holds the text alone";
    helper.writeFileInCustomeDirectory("second");
    EXPECT_EQ(platform::FileManager::read(file()), "firstsecond\n");
    struct stat info{};
    ASSERT_EQ(::stat(file().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << "a log file is the user's alone";
}

TEST_F(LogFileHelper, EmptinessClearingAndReading) {
    EXPECT_TRUE(helper.isFileEmpty(std::nullopt));
    EXPECT_TRUE(helper.isFileEmpty(file().string())) << "missing";
    helper.clearFile(file().string());
    EXPECT_FALSE(fs::exists(file())) << "clearing cannot create the missing folder";
    fs::create_directories(folder());
    // With the folder in place, clearing creates an empty file; without it, the call above left
    // nothing behind.
    helper.clearFile(file().string());
    ASSERT_TRUE(fs::exists(file()));
    EXPECT_TRUE(helper.isFileEmpty(file().string())) << "zero bytes";
    helper.writeFileInCustomeDirectory("text");
    EXPECT_FALSE(helper.isFileEmpty(file().string()));
    // The line feed appears because clearing had already created the file, so this was an append
    // even though the file held zero bytes.
    EXPECT_EQ(helper.readContentFromFile(file().string()), "text\n");
    helper.clearFile(file().string());
    EXPECT_EQ(fs::file_size(file()), 0u);
    EXPECT_EQ(helper.readContentFromFile(std::nullopt), std::nullopt);
}

TEST_F(LogFileHelper, ListingDeletingAndTheFolderPath) {
    helper.writeFileInCustomeDirectory("text");
    EXPECT_EQ(helper.listAllFilesInDirectory(folder().string()), std::vector<std::string>{"Logs"});
    // A folder that does not exist gives no list at all, which differs from an empty list.
    EXPECT_EQ(helper.listAllFilesInDirectory((folder() / "none").string()), std::nullopt);

    platform::Console::Capture console;
    EXPECT_TRUE(helper.deleteFile(folder().string(), "Logs"));
    EXPECT_TRUE(console.contains("Deleted"));
    EXPECT_FALSE(helper.deleteFile(folder().string(), "Logs"));
    EXPECT_TRUE(console.contains("File does not exists."));

    EXPECT_EQ(helper.getDirectoryPath(), folder().string());
    // Without a directory name the path is the documents directory itself.
    TWNFileManagerDelegate plain;
    EXPECT_EQ(plain.getDirectoryPath(), platform::FileManager::documentsDirectory().string());
}

TEST_F(LogFileHelper, ReadingLogsTheSizeNotTheContent) {
    helper.writeFileInCustomeDirectory("private words");
    // Started after the write, so only lines logged by the read are examined. "private words" is 7
    // + 1 + 5 = 13 bytes.
    platform::Console::Capture console;
    EXPECT_EQ(helper.readContentFromFile(file().string()), "private words");
    EXPECT_TRUE(console.contains("content of file is 13 bytes long"));
    EXPECT_FALSE(console.contains("private words"));
}

TEST_F(LogFileHelper, ALinkPlantedAtTheLogFileIsNotFollowed) {
    // A folder beside the data directory, gone after the test.
    struct Outside {
        fs::path path;
        // Runs even when an ASSERT leaves the test early. The error_code overload reports a failed
        // removal without throwing, and a throw out of a destructor would end the process.
        ~Outside() {
            std::error_code ec;
            fs::remove_all(path, ec);
        }
    } outside{env.dataDirectory().string() + "-outside"};
    fs::create_directories(outside.path);
    // writeAtomically returns an error when it fails, so false means that the file was written.
    ASSERT_FALSE(platform::FileManager::writeAtomically(outside.path / "target.txt", "untouched"));
    fs::create_directories(folder());
    fs::create_symlink(outside.path / "target.txt", file());
    platform::Console::Capture console;
    helper.writeFileInCustomeDirectory("carried away");
    EXPECT_TRUE(console.contains("not opened " + file().string() + ": it is a symbolic link"));
    EXPECT_EQ(platform::FileManager::read(outside.path / "target.txt"), "untouched");

    // A link to nothing yet is replaced by the log file itself.
    fs::remove(file());
    // The first link had an existing target and the write was refused; this one points at nothing,
    // and the write goes ahead at the log path without creating the target.
    fs::create_symlink(outside.path / "absent.txt", file());
    helper.writeFileInCustomeDirectory("kept here");
    EXPECT_FALSE(fs::exists(outside.path / "absent.txt"));
    // symlink_status looks at the entry itself, where status would follow a link and report on its
    // target.
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(file())));
    EXPECT_EQ(platform::FileManager::read(file()), "kept here");
}

TEST_F(LogFileHelper, UnwritableFolderOrNoFileNameWritesNothing) {
    fs::create_directories(folder());
    fs::permissions(folder(), fs::perms::owner_read | fs::perms::owner_exec);
    platform::Console::Capture console;
    helper.writeFileInCustomeDirectory("text");
    // Given back before the checks, so the folder can be used and removed again whatever they
    // find.
    fs::permissions(folder(), fs::perms::owner_all);
    if (::geteuid() != 0) {  // root writes anywhere
        EXPECT_TRUE(console.contains("not writable"));
        EXPECT_FALSE(fs::exists(file()));
    }

    TWNFileManagerDelegate unnamed;
    unnamed.setDirectoryName("Log");
    unnamed.writeFileInCustomeDirectory("text");
    EXPECT_TRUE(console.contains("No log file name set"));
}

}  // namespace
}  // namespace app
