/*
 * Exercises the stores that SessionStoreProvider hands out for the user session, the environment
 * and service states. Plain values such as ids and the base URL go to UserDefaults, while tokens
 * and the device list go to SecureStore; loading also moves such values over when it finds them in
 * UserDefaults. The tests save, load and clear through the stores, then look straight into both
 * storages to see where a value ended up. Refused calls are checked by the reason of the session
 * failure they raise.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/foundation/Console.h"
#include "platform/foundation/DataDirectory.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/KeyedArchiver.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/security/SecureStore.h"
#include "platform/testing/TestEnvironment.h"
#include "tools/session/SessionStoreProvider.h"
#include "tools/session/UserDefaultsEnvironmentStore.h"
#include "tools/tests/RaisedFailure.h"
#include "tools/vocabulary/ToolsExceptions.h"
#include <nlohmann/json.hpp>

namespace tools {

namespace {
// The reason of the failure that `call` raises, which must be of the session case.
std::string sessionStoreReasonOf(const std::function<void()>& call) { return tools::testing::reasonOf(call, ToolsExceptions::Session); }

class SessionStores : public ::testing::Test {
protected:
    // Declared first because members are initialized in order: the environment is in place before
    // the two references below are taken.
    platform::TestEnvironment env;
    platform::UserDefaults& defaults = platform::UserDefaults::standard();
    platform::SecureStore& secure = platform::SecureStore::sharedInstance();

    // Builds a session that passes the validity check, with different texts for the token and the
    // device key so each can be searched for. The phone precedes the J6, so a reload that lost the
    // list order would show. The phone has no dates and the J6 began a minute ago.
    UserSession sessionWithDevices() {
        UserSession s;
        s.setThisUserId("u1");
        s.setThisCompanyId("c1");
        s.setThisUserToken("user-token-secret");
        s.setThisPubicKey("PUBKEY");
        Device j6("J6", "tag-2");
        j6.setThisAesKey("aes-key-secret");
        j6.setThisStart(env.clock().seconds() - 60);
        Device phone("VIRTUAL", "phone-1");
        s.setThisDevices({phone, j6});
        // Set to true, the opposite of the default, so that reading false after a load proves the
        // preference was not stored.
        s.setThisUseWifiOnly(true);
        return s;
    }
};

TEST_F(SessionStores, ProviderHandsOutOneInstanceOfEach) {
    // Compares addresses, so two equal but separate stores would not pass.
    EXPECT_EQ(&SessionStoreProvider::getUserStore(), &SessionStoreProvider::getUserStore());
    EXPECT_EQ(&SessionStoreProvider::getEnvironmentStore(), &SessionStoreProvider::getEnvironmentStore());
    EXPECT_EQ(&SessionStoreProvider::getServiceStateStore(), &SessionStoreProvider::getServiceStateStore());
}

TEST_F(SessionStores, SessionRoundTripsWithItsOrderedDevicesAndSecretsInTheSecureStore) {
    auto& store = SessionStoreProvider::getUserStore();
    auto saved = sessionWithDevices();
    store.save(&saved);

    EXPECT_EQ(defaults.stringForKey("publicKey"), "PUBKEY");
    EXPECT_EQ(defaults.stringForKey("companyId"), "c1");
    EXPECT_FALSE(defaults.hasKey("userToken"));
    EXPECT_FALSE(defaults.hasKey("devices"));
    // Reads the preferences file as raw text, which would reveal either secret under whatever key
    // it was written.
    auto prefs = platform::FileManager::read(defaults.path()).value_or("");
    EXPECT_EQ(prefs.find("user-token-secret"), std::string::npos);
    EXPECT_EQ(prefs.find("aes-key-secret"), std::string::npos);

    // Lets an hour pass, so that an end date wrongly filled in while saving would have expired the
    // phone before getVirtualDevice is asked.
    env.clock().advance(3600);
    UserSession loaded = store.load();
    EXPECT_EQ(loaded.thisUserId(), "u1");
    EXPECT_EQ(loaded.thisCompanyId(), "c1");
    EXPECT_EQ(loaded.thisUserToken(), "user-token-secret");
    EXPECT_EQ(loaded.thisPubicKey(), "PUBKEY");
    EXPECT_FALSE(loaded.thisUseWifiOnly()) << "the Wi-Fi preference is not stored";
    ASSERT_EQ(loaded.thisDevices().size(), 2u);
    EXPECT_EQ(loaded.thisDevices()[0].thisUid(), "phone-1");
    EXPECT_EQ(loaded.thisDevices()[1].thisUid(), "tag-2");
    EXPECT_EQ(loaded.thisDevices()[1].thisAesKey(), "aes-key-secret");
    EXPECT_EQ(loaded.getVirtualDevice()->thisUid(), "phone-1") << "an open-ended device stays active after a reload";
    EXPECT_EQ(loaded.getPrimaryDevice()->thisUid(), "tag-2");

    // Clearing has to reach both storages: the plain keys in UserDefaults and the token and
    // devices in the secure store.
    store.clear();
    EXPECT_FALSE(defaults.hasKey("publicKey"));
    EXPECT_FALSE(defaults.hasKey("companyId"));
    EXPECT_FALSE(secure.contains("userToken"));
    EXPECT_FALSE(secure.contains("devices"));
}

TEST_F(SessionStores, PlainValuesOfAnOlderInstallationMoveIntoTheSecureStore) {
    auto saved = sessionWithDevices();
    // The archiver takes pointers, not copies, so the devices must stay alive until archivedData
    // returns.
    std::vector<const platform::KeyedArchiving*> devices;
    for (const auto& d : saved.thisDevices()) devices.push_back(&d);
    defaults.setString("userId", "u1");
    defaults.setString("companyId", "c1");
    // Puts the token and the devices where the store itself no longer writes them.
    defaults.setString("userToken", "plain-token");
    defaults.setData("devices", platform::KeyedArchiver::archivedData(devices));

    // Loading is what moves the values: afterwards the token and devices are gone from
    // UserDefaults and present in the secure store, and the loaded session already contains them.
    UserSession loaded = SessionStoreProvider::getUserStore().load();
    EXPECT_EQ(loaded.thisUserToken(), "plain-token");
    EXPECT_EQ(loaded.thisDevices().size(), 2u);
    EXPECT_FALSE(defaults.hasKey("userToken"));
    EXPECT_FALSE(defaults.hasKey("devices"));
    EXPECT_EQ(secure.string("userToken"), "plain-token");
    EXPECT_TRUE(secure.contains("devices"));
}

TEST_F(SessionStores, SessionLoadFailures) {
    auto& store = SessionStoreProvider::getUserStore();
    {
        // Nothing is stored yet. The raised reason stays general, and the console line tells which
        // value was missing.
        platform::Console::Capture console;
        EXPECT_EQ(sessionStoreReasonOf([&] { store.load(); }), "Invalid session found");
        EXPECT_TRUE(console.contains("'devices' not found in UserDefaults"));
    }
    defaults.setString("userId", "u1");
    defaults.setString("companyId", "c1");
    // A well-formed archive of the wrong class, which must fail like a missing list. An empty
    // result from setData means that it succeeded.
    ASSERT_EQ(secure.setData("devices", platform::KeyedArchiver::archivedData(ServiceState("not a device"))), std::nullopt);
    {
        platform::Console::Capture console;
        EXPECT_EQ(sessionStoreReasonOf([&] { store.load(); }), "Invalid session found");
        EXPECT_TRUE(console.contains("Could not unarchive from theDevicesData"));
    }
    // These four bytes are no archive at all, yet the reason is the same.
    ASSERT_EQ(secure.setData("devices", {'n', 'o', 'p', 'e'}), std::nullopt);
    EXPECT_EQ(sessionStoreReasonOf([&] { store.load(); }), "Invalid session found");

    // No token and no public key ever stored: they read empty.
    Device d("J6", "x");
    // The ids set above are still in UserDefaults, so a list with one device is enough to make the
    // session loadable.
    std::vector<const platform::KeyedArchiving*> one{&d};
    ASSERT_EQ(secure.setData("devices", platform::KeyedArchiver::archivedData(one)), std::nullopt);
    UserSession loaded = store.load();
    EXPECT_EQ(loaded.thisUserToken(), "");
    EXPECT_EQ(loaded.thisPubicKey(), "");
}

TEST_F(SessionStores, SessionSaveRefusesInvalidSessionsAndWritesNothing) {
    auto& store = SessionStoreProvider::getUserStore();
    EXPECT_EQ(sessionStoreReasonOf([&] { store.save(nullptr); }), "thisUserSessions cannot be nil");
    UserSession s;
    s.setThisUserId("u1");
    s.setThisCompanyId("c1");
    // The reason spells out the values that decide validity; an empty device list prints as [].
    EXPECT_EQ(sessionStoreReasonOf([&] { store.save(&s); }), "Invalid userSession: userId = u1, companyId c1, and devices []");
    EXPECT_FALSE(defaults.hasKey("userId"));

    // Gives the refused session real secrets. The reason quotes the device, and matching its whole
    // text shows that neither the key nor the user token gets into the message.
    Device keyed("J6", "t");
    keyed.setThisAesKey("aes-key-secret");
    UserSession noCompany;
    noCompany.setThisUserId("u1");
    noCompany.setThisUserToken("user-token-secret");
    noCompany.setThisDevices({keyed});
    auto reason = sessionStoreReasonOf([&] { store.save(&noCompany); });
    EXPECT_EQ(reason, R"(Invalid userSession: userId = u1, companyId , and devices [Device(type: "J6", uid: "t")])");
    EXPECT_EQ(secure.contains("userToken"), false);
}

TEST_F(SessionStores, ClearLeavesValuesOfAnotherKindInPlace) {
    // An array where the store expects a text. Clearing skips it but still removes the user id, so
    // a key in use for something else is not lost.
    defaults.setObject("companyId", nlohmann::json::array({1, 2}));
    defaults.setString("userId", "u1");
    SessionStoreProvider::getUserStore().clear();
    EXPECT_TRUE(defaults.hasKey("companyId"));
    EXPECT_FALSE(defaults.hasKey("userId"));
}

TEST_F(SessionStores, EnvironmentKeepsItsTokenInTheSecureStore) {
    auto& store = SessionStoreProvider::getEnvironmentStore();
    Environment env1("https://b.test", "app-token-secret");
    store.save(&env1);
    EXPECT_EQ(defaults.stringForKey("baseUrl"), "https://b.test");
    EXPECT_FALSE(defaults.hasKey("appToken"));
    Environment loaded = store.load();
    EXPECT_EQ(loaded.thisAppToken(), "app-token-secret");
    // Neither save nor this test supplies the collector URL; it follows from the base URL.
    EXPECT_EQ(loaded.thisJ6CollectorUrl(), "https://b.test/2.0/j6");

    // Environment itself accepts an empty token, so it is the store that has to refuse it.
    Environment noToken("https://other.test", "");
    EXPECT_EQ(sessionStoreReasonOf([&] { store.save(&noToken); }),
              "Invalid environment provided: Base URL and App Token are not empty");
    EXPECT_EQ(sessionStoreReasonOf([&] { store.save(nullptr); }),
              "Invalid environment provided: Base URL and App Token are not empty");
    // Still the first address: the refused saves did not overwrite the earlier environment.
    EXPECT_EQ(defaults.stringForKey("baseUrl"), "https://b.test");

    // Goes through the concrete class to reach clear. The cast to a reference throws std::bad_cast
    // if the provider returns another kind of store.
    dynamic_cast<UserDefaultsEnvironmentStore&>(store).clear();
    EXPECT_FALSE(defaults.hasKey("baseUrl"));
    EXPECT_FALSE(secure.contains("appToken"));
    // The base URL is asked for first. Once it is set, the next failure names the token.
    EXPECT_EQ(sessionStoreReasonOf([&] { store.load(); }), "'baseUrl' not found in UserDefaults");
    defaults.setString("baseUrl", "https://b.test");
    EXPECT_EQ(sessionStoreReasonOf([&] { store.load(); }), "'appToken' not found in UserDefaults");

    // A token left in UserDefaults is moved on loading, as with the user session: returned, stored
    // in the secure store and removed here.
    defaults.setString("appToken", "plain-app-token");
    EXPECT_EQ(store.load().thisAppToken(), "plain-app-token");
    EXPECT_FALSE(defaults.hasKey("appToken"));
    EXPECT_EQ(secure.string("appToken"), "plain-app-token");
}

TEST_F(SessionStores, ServiceStatesLiveUnderTheirOwnKeys) {
    auto& store = SessionStoreProvider::getServiceStateStore();
    // The key of the state doubles as its key in UserDefaults, which is why hasKey("poll") can
    // check the removal below.
    ServiceState state("poll", 5.0, 1700000000000.5);
    store.save(&state);
    ServiceState loaded = store.load("poll");
    EXPECT_EQ(loaded.thisTimestamp(), 5.0);
    EXPECT_EQ(loaded.thisLastUpdated(), 1700000000000.5);

    // An empty key is a usable key; just a missing one is refused, as the table below shows.
    ServiceState unnamed("", 0.0);
    store.save(&unnamed);
    EXPECT_EQ(store.load("").thisKey(), "");

    // Removing returns the state that was stored, so the caller gets its last values.
    EXPECT_EQ(store.remove("poll").thisTimestamp(), 5.0);
    EXPECT_FALSE(defaults.hasKey("poll"));

    defaults.setData("junk", {1, 2, 3});
    defaults.setString("text", "x");
    struct Case {
        const char* what;
        std::function<void()> call;
        const char* reason;
    };
    // A text under the key counts as not found, because the store looks for data. Bytes that are
    // no archive are found but cannot be read, which gives a different reason.
    const Case cases[] = {
        {"save nothing", [&] { store.save(nullptr); }, "theState cannot be nil"},
        {"load without key", [&] { store.load(std::nullopt); }, "key cannot be nil"},
        {"remove without key", [&] { store.remove(std::nullopt); }, "key cannot be nil"},
        {"load a missing key", [&] { store.load("k"); }, "'k' not found in UserDefaults"},
        {"remove a missing key", [&] { store.remove("k"); }, "'k' not found in UserDefaults"},
        {"a text is no data", [&] { store.load("text"); }, "'text' not found in UserDefaults"},
        {"data that is no archive", [&] { store.remove("junk"); }, "Could not unarchive from theStateData"},
    };
    for (const auto& c : cases) EXPECT_EQ(sessionStoreReasonOf(c.call), c.reason) << c.what;
    // Removal reads the state before deleting it, so unreadable data stays in place when the call
    // fails.
    EXPECT_TRUE(defaults.hasKey("junk")) << "a failed remove removes nothing";
}

TEST_F(SessionStores, ASaveWhosePreferencesCannotBeWrittenFails) {
    // The preferences folder gives way to a plain file: no flush can succeed.
    const auto folder = platform::DataDirectory::preferences();
    // The folder has to go before a file can take its path. Both calls return something empty on
    // success, hence the negated checks.
    ASSERT_FALSE(platform::FileManager::removeItem(folder));
    ASSERT_FALSE(platform::FileManager::writeAtomically(folder, "not a folder"));

    auto session = sessionWithDevices();
    Environment environment("https://b.test", "app-token-secret");
    struct Case {
        const char* what;
        std::function<void()> save;
        std::string reason;
    };
    // Both values are valid, so the failure comes from writing and not from the checks on the
    // arguments. The reason names the key that could not be stored: 'userId' for the session,
    // 'baseUrl' for the environment.
    const Case cases[] = {
        {"session", [&] { SessionStoreProvider::getUserStore().save(&session); }, "Failed to store 'userId' in UserDefaults"},
        {"environment", [&] { SessionStoreProvider::getEnvironmentStore().save(&environment); },
         "Failed to store 'baseUrl' in UserDefaults"},
    };
    for (const auto& c : cases) EXPECT_EQ(sessionStoreReasonOf(c.save), c.reason) << c.what;
}

}  // namespace

}  // namespace tools
