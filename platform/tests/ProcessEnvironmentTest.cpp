/*
 * Checks the parts that tie the app to its process and disk: the data directory, configuration
 * loading, file writes, date patterns and device state. DataDirectory::install() chooses the root
 * that the folder getters build on, and Configuration::load() replaces what shared() returns, so
 * both are process-wide state; tests that install another root put the environment's own back at
 * the end. FileManager's writing calls return an optional error text, so a false result means
 * success, while configuration and data directory failures are thrown. Many tests run a table of
 * cases, each spoiling one thing in an otherwise valid setup and checking the error's text.
 */
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>
#include <unistd.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/device/DeviceState.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Configuration.h"
#include "platform/foundation/DataDirectory.h"
#include "platform/foundation/DateFormatter.h"
#include "platform/foundation/FileManager.h"
#include "platform/testing/DeepJson.h"
#include "platform/testing/OutsideFolder.h"
#include "platform/testing/TestEnvironment.h"
#include <nlohmann/json.hpp>

namespace fs = std::filesystem;
using platform::Configuration;
using platform::ConfigurationError;
using platform::DataDirectory;

class ProcessEnvironmentTest : public ::testing::Test {
protected:
    platform::TestEnvironment env;
};

TEST_F(ProcessEnvironmentTest, DataDirectoryHasThePhoneLayoutAndIsPrivate) {
    // The keychain is checked through its parent because the path names an entry inside the
    // folder, not the folder itself.
    for (const auto& dir : {DataDirectory::documents(), DataDirectory::preferences(), DataDirectory::applicationSupport(),
                            DataDirectory::keychain().parent_path(), DataDirectory::caches()}) {
        EXPECT_TRUE(fs::is_directory(dir)) << dir;
        struct stat st{};
        ASSERT_EQ(::stat(dir.c_str(), &st), 0);
        // The mask drops the file type bits that stat() puts in the same field, leaving the
        // permissions to compare.
        EXPECT_EQ(st.st_mode & 0777, 0700u) << dir;
    }
    EXPECT_EQ(DataDirectory::database(), env.dataDirectory() / "Library" / "Application Support" / "default.sqlite");
}

// Variables a test changes, put back as they were when it ends, however it ends.
class SavedVariables {
public:
    // Keeps the name pointers as they are, so the names must outlive this object, as string
    // literals do.
    explicit SavedVariables(std::initializer_list<const char*> names) {
        for (const char* name : names) {
            const char* value = std::getenv(name);
            // The value is copied because a later setenv() may invalidate what getenv() returned.
            // An empty optional marks a variable that was not set, which differs from one set to
            // an empty text.
            saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
    }
    ~SavedVariables() {
        for (const auto& [name, value] : saved_) {
            if (value)
                ::setenv(name, value->c_str(), 1);
            else
                ::unsetenv(name);
        }
    }
    // A copy would restore the same variables a second time, perhaps over a later change.
    SavedVariables(const SavedVariables&) = delete;
    SavedVariables& operator=(const SavedVariables&) = delete;

private:
    std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

TEST_F(ProcessEnvironmentTest, DataDirectoryResolutionOrder) {
    // Must come before the first setenv(), as it records the values found at this point. Each step
    // below then removes the source that won, so that the next one shows.
    const SavedVariables saved{"CORVANE_DATA_DIR", "XDG_DATA_HOME", "HOME"};
    ::setenv("CORVANE_DATA_DIR", "/from/env", 1);
    ::setenv("XDG_DATA_HOME", "/xdg", 1);
    // The explicit argument wins although both variables are set.
    EXPECT_EQ(DataDirectory::resolve(std::string("/from/flag")), "/from/flag");
    EXPECT_EQ(DataDirectory::resolve(), "/from/env");
    ::unsetenv("CORVANE_DATA_DIR");
    // Here the app's own folder name is added to the path; the two sources before it are used
    // exactly as given.
    EXPECT_EQ(DataDirectory::resolve(), "/xdg/corvane");
    ::unsetenv("XDG_DATA_HOME");
    ::setenv("HOME", "/home/u", 1);
    EXPECT_EQ(DataDirectory::resolve(), "/home/u/.local/share/corvane");
    ::unsetenv("HOME");
    EXPECT_THROW(DataDirectory::resolve(), platform::DataDirectoryError) << "no shared temporary folder in its place";
}

// A test process refuses the user's own data directory outright, whichever thread reaches it.
TEST(ProcessEnvironmentDeathTest, ATestThatReachesTheUsersOwnDataDirectoryStopsTheProcess) {
    // A path that nothing creates, so that its absence afterwards means something.
    const fs::path own = fs::temp_directory_path() / "corvane-own-never-made" / "corvane";
    // The statements run in a child process, so the refusal set there does not affect the other
    // tests.
    EXPECT_DEATH(
        {
            DataDirectory::refuseForTests(own);
            DataDirectory::install(own);
        },
        "a test reached the user's own data directory " + own.string());
    // Looks at the parent, to show that the process stopped before making even the outer folder.
    EXPECT_FALSE(fs::exists(own.parent_path()));
}

// Each case starts from a folder that would be accepted and spoils one property. Acceptance counts
// as a failure, and so does an error that leaves out the path.
TEST_F(ProcessEnvironmentTest, ADataDirectoryAnotherUserCouldWriteIsRefused) {
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> spoil;
    };
    // Giving a folder to another user, as the first case does, needs root or an equal privilege on
    // Linux.
    const Case cases[] = {
        {"owned by another user", [](const fs::path& root) { ASSERT_EQ(::chown(root.c_str(), 65534, 65534), 0); }},
        {"open to the group", [](const fs::path& root) { ASSERT_EQ(::chmod(root.c_str(), 0750), 0); }},
        {"open to others", [](const fs::path& root) { ASSERT_EQ(::chmod(root.c_str(), 0701), 0); }},
        {"a folder inside is a link",
         [](const fs::path& root) {
             fs::create_directory(root.parent_path() / "elsewhere");
             // The link's target is an ordinary folder beside the root, so the link itself is the
             // reason for the refusal.
             fs::create_directory_symlink(root.parent_path() / "elsewhere", root / "Library");
         }},
        {"a folder inside is open",
         [](const fs::path& root) {
             fs::create_directory(root / "Caches");
             ASSERT_EQ(::chmod((root / "Caches").c_str(), 0777), 0);
         }},
    };
    int n = 0;
    for (const auto& c : cases) {
        // A new root for each case keeps one case's damage from causing the next one's refusal.
        // The extra level gives each case its own parent, where the link case puts its target.
        const fs::path root = env.dataDirectory() / ("case" + std::to_string(n++)) / "corvane";
        fs::create_directories(root);
        // Set explicitly because the mode of a created folder depends on the umask; without it a
        // case could be refused for the wrong reason.
        ASSERT_EQ(::chmod(root.c_str(), 0700), 0);
        c.spoil(root);
        try {
            DataDirectory::install(root);
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const platform::DataDirectoryError& e) {
            EXPECT_NE(std::string(e.what()).find(root.string()), std::string::npos) << c.what << ": " << e.what();
        }
    }
    // A folder it makes itself is private to the user.
    const fs::path fresh = env.dataDirectory() / "fresh" / "corvane";
    // Neither this folder nor its parent exists yet, so install() has to make both.
    EXPECT_NO_THROW(DataDirectory::install(fresh));
    struct stat st{};
    ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // The cases changed the process-wide root; this puts back the one the environment owns.
    DataDirectory::install(env.dataDirectory());
}

TEST_F(ProcessEnvironmentTest, ShippedConfigurationsLoad) {
    // The order matters: the loopback configuration is loaded last and is the one the check after
    // the loop reads.
    for (const char* name : {"default", "loopback"}) {
        auto path = platform::Bundle::pathForResource(name, "json");
        ASSERT_TRUE(path) << name;
        EXPECT_NO_THROW(Configuration::load(*path)) << name;
        EXPECT_EQ(Configuration::shared().client(), "Corvane");
    }
    EXPECT_NE(Configuration::shared().string("hosts.beta").find("127.0.0.1"), std::string::npos);
}

// A worker thread may still read the configuration it was handed while a test resets it or loads
// another (and the process exits): what it holds stays whole.
TEST_F(ProcessEnvironmentTest, AConfigurationHandedOutStaysReadableWhenReplaced) {
    auto valid = nlohmann::json::parse(platform::FileManager::read(*platform::Bundle::pathForResource("default", "json")).value());
    // A different stage in each configuration tells the two apart later on.
    valid["stage"] = "first";
    Configuration::loadJson(valid);
    // A reference and not a copy, so reading it at the end works only if the first object is still
    // alive.
    const Configuration& handedOut = Configuration::shared();
    Configuration::resetForTests();
    valid["stage"] = "second";
    Configuration::loadJson(valid);
    // The replacement has to be a new object; refilling the old one would change the values under
    // a reader.
    EXPECT_NE(&Configuration::shared(), &handedOut);
    EXPECT_EQ(Configuration::shared().stage(), "second");
    EXPECT_EQ(handedOut.stage(), "first");
}

TEST_F(ProcessEnvironmentTest, ConfigurationErrorsNameTheKey) {
    // Starting from the shipped file means that the one spoiled key is the only thing wrong.
    auto valid = nlohmann::json::parse(platform::FileManager::read(*platform::Bundle::pathForResource("default", "json")).value());
    struct Case { const char* what; std::function<void(nlohmann::json&)> spoil; const char* message; };
    const Case cases[] = {
        {"missing text", [](auto& j) { j.erase("stage"); }, "configuration: missing key 'stage'"},
        {"text of the wrong type", [](auto& j) { j["client"] = 3; }, "configuration: key 'client' must be a text"},
        {"missing table", [](auto& j) { j.erase("appTokens"); }, "configuration: missing key 'appTokens'"},
        {"table member not a text", [](auto& j) { j["hosts"]["beta"] = nullptr; }, "configuration: key 'hosts.beta' must be a text"},
        {"top level not an object", [](auto& j) { j = nlohmann::json::array(); }, "configuration: the top level must be an object"},
    };
    for (const auto& c : cases) {
        // A fresh copy for each case, or the damage of earlier cases would add up and a different
        // key might be reported.
        auto settings = valid;
        c.spoil(settings);
        try {
            Configuration::loadJson(settings);
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const ConfigurationError& e) {
            // Compares the whole message, so a change of wording has to be made here too.
            EXPECT_EQ(std::string(e.what()), c.message) << c.what;
        }
    }
    Configuration::loadJson(valid);
    // The same missing key through both getters: string() throws, while optionalString() returns
    // nothing.
    EXPECT_THROW(Configuration::shared().string("hosts.nowhere"), ConfigurationError);
    EXPECT_EQ(Configuration::shared().optionalString("hosts.nowhere"), std::nullopt);
}

TEST_F(ProcessEnvironmentTest, MalformedOrMissingConfigurationFileIsAClearError) {
    auto path = env.dataDirectory() / "bad.json";
    // An object that breaks off after its first colon, which is not complete JSON.
    ASSERT_FALSE(platform::FileManager::writeAtomically(path, "{\"client\": "));
    EXPECT_THROW(Configuration::load(path), ConfigurationError);
    // The error says where, never what: the text near it can be a token.
    ASSERT_FALSE(platform::FileManager::writeAtomically(path, "{\n  \"tokens\": {\"beta\": \"SECRET-7\" x}\n}"));
    try {
        Configuration::load(path);
        ADD_FAILURE() << "accepted";
    } catch (const ConfigurationError& e) {
        const std::string text = e.what();
        EXPECT_EQ(text.find("SECRET"), std::string::npos) << text;
        // The stray x is the 33rd character of its line: two spaces, then "tokens": up to 11, the
        // brace at 13, "beta": up to 20, the quoted value from 22 to 31, and a space at 32.
        EXPECT_NE(text.find("line 2, column 33"), std::string::npos) << text;
    }
    // A number beyond any double is refused by the reader in its own way; still the same error.
    ASSERT_FALSE(platform::FileManager::writeAtomically(path, "{\"tokens\": {\"beta\": 7777e3030}}"));
    try {
        Configuration::load(path);
        ADD_FAILURE() << "accepted";
    } catch (const ConfigurationError& e) {
        const std::string text = e.what();
        // The digits come from the place of a token, so they must not appear in the error, but the
        // path must.
        EXPECT_EQ(text.find("7777"), std::string::npos) << text;
        EXPECT_NE(text.find(path.string()), std::string::npos) << text;
    }
    // A file that reads but lacks a key names both.
    ASSERT_FALSE(platform::FileManager::writeAtomically(path, "{\"client\": \"Corvane\"}"));
    try {
        Configuration::load(path);
        ADD_FAILURE() << "accepted";
    } catch (const ConfigurationError& e) {
        // The file's path stands between the prefix and the text that loadJson() gives for the
        // same missing key.
        EXPECT_EQ(std::string(e.what()), "configuration: " + path.string() + ": missing key 'stage'");
    }
    try {
        Configuration::load(env.dataDirectory() / "absent.json");
        FAIL();
    } catch (const ConfigurationError& e) {
        // A file that cannot be read is reported with the same exception type as one that cannot
        // be parsed.
        EXPECT_NE(std::string(e.what()).find("cannot read"), std::string::npos);
    }
}

TEST_F(ProcessEnvironmentTest, AConfigurationTooDeepOrTooLargeIsRefusedNamingTheFile) {
    const std::string shipped = platform::FileManager::read(*platform::Bundle::pathForResource("default", "json")).value();
    // Cuts the shipped text just before its last closing brace, adds one more member and closes
    // the object again.
    const auto withMember = [&](const std::string& value) {
        return shipped.substr(0, shipped.rfind('}')) + ", \"extra\": " + value + "}";
    };
    // Spaces after the closing brace are valid JSON, so the file reaches exactly the allowed size
    // without changing its content. The shipped file must be smaller than the limit, or the
    // unsigned subtraction would wrap around.
    const std::string padded = shipped + std::string(Configuration::maxFileBytes - shipped.size(), ' ');
    struct Case {
        const char* what;
        std::string text;
        const char* refusal;  // none: loaded
    };
    // The depth limit counts the top-level object: a member built with 63 levels sits one level
    // down and makes 64, which is the deepest accepted. The size cases likewise stand on both
    // sides of the limit, at exactly the maximum and one byte over.
    const Case cases[] = {
        {"a member 100,000 levels deep, its brackets hidden in texts", withMember(platform::testing::deepJsonHidingBrackets(100000)),
         "is nested deeper than 64 levels"},
        {"a member 100,000 levels deep", withMember(platform::testing::deepJson(100000)), "is nested deeper than 64 levels"},
        {"a member 64 levels deep", withMember(platform::testing::deepJson(63)), nullptr},
        {"exactly 1 MiB", padded, nullptr},
        {"one byte more", padded + " ", "is larger than 1 MiB"},
    };
    const auto path = env.dataDirectory() / "config.json";
    for (const auto& c : cases) {
        ASSERT_FALSE(platform::FileManager::writeAtomically(path, c.text)) << c.what;
        try {
            Configuration::load(path);
            // Reached only if load() did not throw, which is right just for the cases without a
            // refusal text.
            EXPECT_EQ(c.refusal, nullptr) << c.what << ": accepted";
        } catch (const ConfigurationError& e) {
            // Stops here for a case that should have loaded, before the null refusal is used to
            // build a text.
            ASSERT_NE(c.refusal, nullptr) << c.what << ": " << e.what();
            EXPECT_EQ(std::string(e.what()), "configuration: " + path.string() + " " + c.refusal) << c.what;
        }
    }
    // An endless file is refused once it passes the bound, not read to its end.
    EXPECT_THROW(Configuration::load("/dev/zero"), ConfigurationError);
}

TEST_F(ProcessEnvironmentTest, AnAtomicWriteNeverFollowsAPlantedTemporaryName) {
    const auto target = env.dataDirectory() / "Library" / "Preferences" / "corvane.json";
    const auto victim = env.dataDirectory() / "victim.txt";
    // Written before the link is made, so that a write through the link would show as changed
    // content.
    ASSERT_FALSE(platform::FileManager::writeAtomically(victim, "untouched"));
    // A link at the name a predictable writer would use.
    fs::path planted = target;
    // += extends the file name itself, where / would add a path component. The result is the
    // target's name, the temporary suffix and the process id.
    planted += std::string(platform::FileManager::temporarySuffix) + std::to_string(::getpid());
    fs::create_symlink(victim, planted);

    ASSERT_FALSE(platform::FileManager::writeAtomically(target, "secret", 0600));
    EXPECT_EQ(platform::FileManager::read(victim), "untouched");
    EXPECT_EQ(platform::FileManager::read(target), "secret");
    // The target must end up as a regular file; moving the planted link into its place would make
    // it a link to the victim.
    EXPECT_FALSE(fs::is_symlink(target));
    struct stat st{};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(ProcessEnvironmentTest, ResourceLookupRefusesPaths) {
    // A name that climbs out of the resource folder gives an empty result, just as an unknown name
    // does, not an exception.
    EXPECT_FALSE(platform::Bundle::pathForResource("../default", "json"));
    EXPECT_FALSE(platform::Bundle::pathForResource("absent", "json"));
}

TEST_F(ProcessEnvironmentTest, FileManagerAppendsAndRemovesRecursively) {
    auto dir = env.dataDirectory() / "Documents" / "Logs";
    EXPECT_FALSE(platform::FileManager::createDirectory(dir));
    auto file = dir / "a.txt";
    // The first append creates the file and the second adds to its end.
    EXPECT_FALSE(platform::FileManager::append(file, "one\n"));
    EXPECT_FALSE(platform::FileManager::append(file, "two\n"));
    EXPECT_EQ(platform::FileManager::read(file), "one\ntwo\n");
    // The folder still holds a file here, so removal has to take the contents along.
    EXPECT_FALSE(platform::FileManager::removeItem(dir));
    EXPECT_FALSE(platform::FileManager::fileExists(dir));
    EXPECT_FALSE(platform::FileManager::removeItem(dir)) << "a missing path is no error";
    // An append creates a missing file but not missing folders, so this one fails to open.
    auto error = platform::FileManager::append(env.dataDirectory() / "no" / "such" / "file", "x");
    ASSERT_TRUE(error);
    EXPECT_NE(error->find("cannot open"), std::string::npos);
}

TEST_F(ProcessEnvironmentTest, AnAppendNeverFollowsALinkPlantedInTheFilesPlace) {
    // Lies beside the data directory and not in it, so a link to it really leads outside.
    const platform::testing::OutsideFolder outside{env.dataDirectory().string() + "-outside"};
    ASSERT_FALSE(platform::FileManager::writeAtomically(outside.path / "target.txt", "untouched"));
    const auto logs = DataDirectory::documents() / "Logs";
    ASSERT_FALSE(platform::FileManager::createDirectory(logs));
    struct Case {
        const char* what;
        const char* link;
        fs::path target;
    };
    // The second target does not exist, because opening a dangling link for creation would
    // otherwise make the file it points to.
    const Case cases[] = {
        {"a link to a file outside", "day.txt", outside.path / "target.txt"},
        {"a link to a file not made yet", "other.txt", outside.path / "absent.txt"},
    };
    for (const auto& c : cases) {
        fs::create_symlink(c.target, logs / c.link);
        auto error = platform::FileManager::append(logs / c.link, "planted\n", 0600);
        ASSERT_TRUE(error) << c.what;
        EXPECT_NE(error->find("symbolic link"), std::string::npos) << c.what << ": " << *error;
        // symlink_status() looks at the link itself, where status() would follow it. The refused
        // append leaves the link in place and does not replace it with a file.
        EXPECT_TRUE(fs::is_symlink(fs::symlink_status(logs / c.link))) << c.what;
    }
    EXPECT_EQ(platform::FileManager::read(outside.path / "target.txt"), "untouched");
    EXPECT_FALSE(fs::exists(outside.path / "absent.txt"));
}

// Every write reaches its folder from the data directory down at the moment it writes: a link in
// place of a folder made later (the logs', the web UI's) or put in place after the start is named,
// and nothing reaches the folder it points to.
TEST_F(ProcessEnvironmentTest, AWriteNeverFollowsALinkedFolderBelowTheDataDirectory) {
    const platform::testing::OutsideFolder outside{env.dataDirectory().string() + "-outside"};
    const fs::path linked[] = {DataDirectory::documents() / "Log", DataDirectory::library() / "WebKit", DataDirectory::caches()};
    using platform::FileManager;
    // Each entry makes one kind of change through the given folder and returns the error, or
    // nothing on success, so that a single loop can check them.
    const std::function<std::optional<std::string>(const fs::path&)> writes[] = {
        [](const fs::path& in) { return FileManager::createDirectory(in / "deeper"); },
        [](const fs::path& in) { return FileManager::createDirectory(in, false); },
        [](const fs::path& in) { return FileManager::createDirectory(in / "deeper", false); },
        [](const fs::path& in) { return FileManager::writeAtomically(in / "file", "x", 0600); },
        [](const fs::path& in) { return FileManager::append(in / "kept", "x\n", 0600); },
        [](const fs::path& in) {
            std::string error;
            // Reports failure with a negative descriptor and puts the text in error; a descriptor
            // that does open is closed again so it does not leak.
            const int fd = FileManager::openForAppend(in / "kept", 0600, true, error);
            if (fd >= 0) ::close(fd);
            return fd >= 0 ? std::nullopt : std::optional<std::string>(error);
        },
        [](const fs::path& in) { return FileManager::removeItem(in / "kept"); },
    };
    // The appending and removing entries aim at this name, so a followed link would change or
    // delete an existing file.
    ASSERT_FALSE(FileManager::writeAtomically(outside.path / "kept", "untouched"));
    for (const auto& link : linked) {
        // The folder may already exist, as Caches does, and a link cannot be created over it.
        fs::remove_all(link);
        fs::create_symlink(outside.path, link);
        int n = 0;
        for (const auto& write : writes) {
            const auto error = write(link);
            ASSERT_TRUE(error) << link << ", write " << n;
            // The error names the link, not the file or folder asked for below it, so the user can
            // see which component to repair.
            EXPECT_EQ(*error, link.string() + " is a symbolic link: not followed") << link << ", write " << n;
            ++n;
        }
        // Removes only the link; the folder it points to stays for the next round.
        fs::remove(link);
    }
    // Only the file written at the start is left: no "deeper" folder and no "file" came through.
    EXPECT_EQ(FileManager::contentsOfDirectory(outside.path), std::vector<fs::path>{outside.path / "kept"})
        << "nothing written through a link";
    EXPECT_EQ(FileManager::read(outside.path / "kept"), "untouched");

    // The data directory itself may be a link: the user chose where it lies.
    const fs::path real = env.dataDirectory() / "real";
    const fs::path chosen = env.dataDirectory() / "chosen";
    fs::create_directory(real);
    // install() refuses a folder open to others, and the mode create_directory() gives depends on
    // the umask.
    ASSERT_EQ(::chmod(real.c_str(), 0700), 0);
    fs::create_directory_symlink(real, chosen);
    DataDirectory::install(chosen);
    EXPECT_FALSE(FileManager::createDirectory(DataDirectory::documents() / "Log"));
    EXPECT_FALSE(FileManager::append(DataDirectory::documents() / "Log" / "Logs", "kept\n", 0600));
    // Read back through the real folder, to show that the write passed the chosen link and landed
    // there.
    EXPECT_EQ(FileManager::read(real / "Documents" / "Log" / "Logs"), "kept\n");
    DataDirectory::install(env.dataDirectory());
}

TEST_F(ProcessEnvironmentTest, NewFoldersOfTheDataDirectoryAreOwnerOnly) {
    // With 022 a folder made in the usual way would get 0755, so the 0700 checked below cannot
    // come from the umask.
    const mode_t usual = ::umask(022);
    const auto log = DataDirectory::documents() / "Log";
    const auto webKit = DataDirectory::library() / "WebKit";
    // Results are kept and checked only after the old umask is back, since the umask belongs to
    // the whole process.
    auto single = platform::FileManager::createDirectory(log, false);
    // WebKit does not exist yet, so this makes two folders, and both have to be private, not just
    // the last one.
    auto nested = platform::FileManager::createDirectory(webKit / "deeper");
    ::umask(usual);
    EXPECT_FALSE(single);
    EXPECT_FALSE(nested);
    for (const auto& dir : {log, webKit, webKit / "deeper"}) {
        struct stat st{};
        ASSERT_EQ(::stat(dir.c_str(), &st), 0) << dir;
        EXPECT_EQ(st.st_mode & 0777, 0700u) << dir;
    }
    EXPECT_FALSE(platform::FileManager::createDirectory(log, false)) << "an existing folder is no error";
    EXPECT_FALSE(platform::FileManager::createDirectory(webKit / "deeper"));
    // A plain file now takes the name that the next two calls want, once as the folder itself and
    // once as its parent.
    ASSERT_FALSE(platform::FileManager::writeAtomically(log / "Logs", "a file"));
    EXPECT_TRUE(platform::FileManager::createDirectory(log / "Logs", false)) << "a file in the way is";
    EXPECT_TRUE(platform::FileManager::createDirectory(log / "Logs" / "below"));
}

TEST_F(ProcessEnvironmentTest, DateFormatterPatterns) {
    using platform::DateFormatter;
    const double moment = 1700000000.25;  // 2023-11-14 22:13:20.25 UTC
    // The last field is the time expected from parsing the text back, which can be less than the
    // moment formatted because a pattern drops what it does not show.
    struct Case { const char* pattern; DateFormatter::Zone zone; const char* expected; double parsed; };
    // 22:13:20 is 22 * 3600 + 13 * 60 + 20 = 80000 seconds. A pattern without a time parses to
    // midnight, 1700000000 - 80000 = 1699920000, and one without a date falls on 1 January 1970,
    // giving 80000. Only the pattern with milliseconds keeps the quarter second.
    const Case cases[] = {
        {"yyyy-MM-dd h:mm:ss a", DateFormatter::Zone::utc, "2023-11-14 10:13:20 PM", 1700000000},
        {"dd.MMMM.yyyy", DateFormatter::Zone::utc, "14.November.2023", 1699920000},
        {"yyyy/MM/dd", DateFormatter::Zone::utc, "2023/11/14", 1699920000},
        {"HH:mm:ss", DateFormatter::Zone::utc, "22:13:20", 80000},
        {"yyyy/MM/dd HH:mm:ss", DateFormatter::Zone::utc, "2023/11/14 22:13:20", 1700000000},
        {"yyyy-MM-dd'T'HH:mm:ss.SSS", DateFormatter::Zone::utc, "2023-11-14T22:13:20.250", 1700000000.25},
    };
    for (const auto& c : cases) {
        DateFormatter f(c.pattern, c.zone);
        EXPECT_EQ(f.string(moment), c.expected) << c.pattern;
        // A text that fails to parse becomes -1, which is near none of the expected times, so it
        // fails the check without an exception.
        EXPECT_NEAR(f.date(c.expected).value_or(-1), c.parsed, 1e-6) << c.pattern;
    }
    // A POSIX zone rule: one hour ahead of UTC, and two from the last Sunday of March to the last
    // Sunday of October. The sign in it is reversed, so -1 means east.
    platform::Clock::setTimeZone("CET-1CEST,M3.5.0,M10.5.0/3");
    // Without a zone argument the formatter uses local time: 22:13:20 UTC in November becomes
    // 23:13:20, or 11:13:20 PM.
    EXPECT_EQ(DateFormatter("yyyy-MM-dd h:mm:ss a").string(moment), "2023-11-14 11:13:20 PM");
    // The moment is 04:26:40 UTC on 22 July 2023, and two hours of summer offset make it 06:26.
    EXPECT_EQ(DateFormatter("HH:mm", DateFormatter::Zone::local).string(1690000000), "06:26") << "summer time";
    // An impossible day is refused, not carried over into March, and text left over after the
    // pattern is refused as well.
    EXPECT_FALSE(DateFormatter("yyyy/MM/dd", DateFormatter::Zone::utc).date("2023/02/30"));
    EXPECT_FALSE(DateFormatter("yyyy/MM/dd", DateFormatter::Zone::utc).date("2023/11/14 extra"));
}

TEST_F(ProcessEnvironmentTest, DeviceStateIsSettableAndBatteryUnknownWhileNotMonitored) {
    auto& device = platform::DeviceState::shared();
    // Values set while monitoring is off are kept but not shown: the getters give -1 and unknown
    // until it is enabled, then 0.5 and charging without being set again.
    device.setBatteryLevel(0.5f);
    device.setBatteryState(platform::DeviceState::BatteryState::charging);
    EXPECT_EQ(device.batteryLevel(), -1.0f);
    EXPECT_EQ(device.batteryState(), platform::DeviceState::BatteryState::unknown);
    device.setBatteryMonitoringEnabled(true);
    EXPECT_EQ(device.batteryLevel(), 0.5f);
    EXPECT_EQ(device.batteryState(), platform::DeviceState::BatteryState::charging);
    device.setMachineIdentifier("iPhone10,3");
    EXPECT_EQ(device.machineIdentifier(), "iPhone10,3");
}
