/*
 * Exercises a keyed store of strings and bytes together with the file behind it: values come back
 * as written, the file and its folder are open to their owner only, and content that cannot be
 * read as a store is left as it was. Migrating reads fall back to the user defaults and drop the
 * plain copy only once the store has taken the value. Writes and removals return std::nullopt on
 * success and an error otherwise. Several tests prepare the file or folder directly, before the
 * store's first call.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "platform/foundation/Console.h"
#include "platform/foundation/DataDirectory.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/security/SecureStore.h"
#include "platform/testing/DeepJson.h"
#include "platform/testing/TestEnvironment.h"
#include <nlohmann/json.hpp>

using platform::SecureStore;

class SecureStoreTest : public ::testing::Test {
protected:
    // Members are initialised in declaration order, so the environment is in place before
    // sharedInstance() is called.
    platform::TestEnvironment env;
    SecureStore& store = SecureStore::sharedInstance();
};

TEST_F(SecureStoreTest, KeepsItemsInAPrivateFile) {
    EXPECT_EQ(store.string("userToken"), std::nullopt);
    ASSERT_EQ(store.setString("userToken", "t0k3n"), std::nullopt);
    ASSERT_EQ(store.setData("devices", {0x00, 0xFF, 0x10}), std::nullopt);
    EXPECT_EQ(store.string("userToken"), "t0k3n");
    EXPECT_EQ(store.data("devices"), (SecureStore::Bytes{0x00, 0xFF, 0x10}));
    ASSERT_EQ(store.setString("userToken", ""), std::nullopt);
    EXPECT_EQ(store.string("userToken"), "");

    struct stat info {};
    ASSERT_EQ(::stat(platform::DataDirectory::keychain().c_str(), &info), 0);
    // The mask drops the file type bits of st_mode and leaves the permissions: read and write for
    // the owner, nothing for others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    EXPECT_EQ(store.remove("userToken"), std::nullopt);
    EXPECT_EQ(store.remove("userToken"), std::nullopt) << "removing a missing item is no error";
    EXPECT_FALSE(store.contains("userToken"));
    EXPECT_TRUE(store.contains("devices"));
}

TEST_F(SecureStoreTest, AnUnreadableFileIsReportedAndNeverOverwritten) {
    // Left open inside "deep", so the "}}" appended below closes items and the outer object. The
    // readable appToken before the nesting must not be returned either: the file is refused as a
    // whole.
    const std::string stored = R"({"version": 1, "items": {"appToken": "kept", "deep": )";
    const std::string damagedFiles[] = {
        "{not json",
        stored + platform::testing::deepJsonHidingBrackets(100000) + "}}",
        stored + platform::testing::deepJson(100000) + "}}",
    };
    for (const auto& damaged : damagedFiles) {
        // Labels a failure with the start of the text, as the nested ones are far too long to
        // print.
        const auto what = damaged.substr(0, 70);
        ASSERT_EQ(platform::FileManager::writeAtomically(platform::DataDirectory::keychain(), damaged, 0600), std::nullopt);
        platform::Console::Capture console;
        EXPECT_EQ(store.string("appToken"), std::nullopt) << what;
        EXPECT_TRUE(console.contains("is not a store file")) << what;
        EXPECT_NE(store.setString("appToken", "secret-value"), std::nullopt) << what;
        EXPECT_NE(store.remove("appToken"), std::nullopt) << what;
        // Compared after both the refused write and the refused removal, so neither may have
        // touched a byte.
        EXPECT_EQ(platform::FileManager::read(platform::DataDirectory::keychain()), damaged) << what;
        for (const auto& line : console.lines()) EXPECT_EQ(line.find("secret-value"), std::string::npos) << line;
    }
}

TEST_F(SecureStoreTest, MovesAPlainUserDefaultsValueOnce) {
    auto& defaults = platform::UserDefaults::standard();
    defaults.setString("userToken", "plain-token");
    defaults.setData("devices", {1, 2, 3});

    EXPECT_EQ(store.stringMigrating("userToken", defaults), "plain-token");
    EXPECT_FALSE(defaults.hasKey("userToken"));
    EXPECT_EQ(store.string("userToken"), "plain-token");
    EXPECT_EQ(store.dataMigrating("devices", defaults), (SecureStore::Bytes{1, 2, 3}));
    EXPECT_FALSE(defaults.hasKey("devices"));

    // The stored item wins over a later plain value, which is left alone.
    defaults.setString("userToken", "older");
    EXPECT_EQ(store.stringMigrating("userToken", defaults), "plain-token");
    EXPECT_TRUE(defaults.hasKey("userToken"));

    // Both copies have to go: were the plain "older" left behind, the next migrating read would
    // bring it back as the token.
    EXPECT_EQ(store.removeEverywhere("userToken", defaults), std::nullopt);
    EXPECT_FALSE(defaults.hasKey("userToken"));
    EXPECT_EQ(store.stringMigrating("userToken", defaults), std::nullopt);
}

TEST_F(SecureStoreTest, APlainValueStaysWhenTheStoreCannotTakeIt) {
    // Valid JSON, but an array where the store expects an object, so the move fails. The caller
    // still gets the value, and the plain copy stays because it is the only one.
    ASSERT_EQ(platform::FileManager::writeAtomically(platform::DataDirectory::keychain(), "[]", 0600), std::nullopt);
    auto& defaults = platform::UserDefaults::standard();
    defaults.setString("appToken", "plain");
    EXPECT_EQ(store.stringMigrating("appToken", defaults), "plain");
    EXPECT_TRUE(defaults.hasKey("appToken"));
}

TEST_F(SecureStoreTest, RemakesAMissingFolderPrivate) {
    auto folder = platform::DataDirectory::keychain().parent_path();
    ASSERT_EQ(platform::FileManager::removeItem(folder), std::nullopt);
    ASSERT_EQ(store.setString("appToken", "x"), std::nullopt);
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(SecureStoreTest, LeftoversOfAKilledWriteAreRemovedWhenTheStoreIsFirstUsed) {
    const auto folder = platform::DataDirectory::keychain().parent_path();
    const auto old = folder / "items.json.tmp-4242";       // an older process's name
    const auto random = folder / "items.json.tmp-Ab12Cd";  // mkstemp's name
    const auto unrelated = folder / "notes.json";
    // Each file holds a userToken, so reading one by mistake would show up as a value below. The
    // removal happens during that first string() call, which is why the existence checks follow
    // it.
    for (const auto& path : {old, random, unrelated})
        ASSERT_FALSE(platform::FileManager::writeAtomically(path, R"({"items":{"userToken":"c3RhbGU="}})", 0600));
    EXPECT_EQ(store.string("userToken"), std::nullopt) << "a leftover is never read as the store";
    EXPECT_FALSE(platform::FileManager::fileExists(old));
    EXPECT_FALSE(platform::FileManager::fileExists(random));
    EXPECT_TRUE(platform::FileManager::fileExists(unrelated));
}

