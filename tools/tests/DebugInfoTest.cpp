/*
 * Checks a debug record from its creation to its stored row: the JSON text it builds, the texts it
 * takes from device, bundle, defaults and location, its retry bookkeeping, and the wording of its
 * failures. The fixture sets fixed platform values first. A helper then makes records from them,
 * while two others write and read rows directly through the database manager, so memory and store
 * can be compared independently. A record has no id until its insert unless a test sets one.
 * Setters change memory alone, and a write or update is needed before the row follows. Failures
 * are compared as text, with each layer wrapping the one below.
 */
#include <functional>

#include <gtest/gtest.h>

#include "platform/device/DeviceState.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/location/LocationManager.h"
#include "platform/testing/TestEnvironment.h"
#include "tools/debuginfo/DebugInfo.h"
#include "tools/realm/RealmDatabaseManager.h"
#include "tools/vocabulary/ToolsExceptions.h"
#include "tools/tests/RaisedFailure.h"
#include "platform/foundation/Notification.h"
#include <nlohmann/json.hpp>

using tools::DebugInfo;
using tools::RealmDatabaseManager;
using tools::RealmDebugInfo;
using tools::ToolsExceptions;
using tools::TransmissionStatus;
using Auth = platform::LocationManager::AuthorizationStatus;

namespace {

using tools::testing::reasonOf;

// The platform objects set here are shared singletons or static setters, so a test that changes
// one of them has to make a new record afterwards to see the effect.
class DebugInfoTest : public ::testing::Test {
protected:
    // The clock starts at this number of seconds. Records show it in milliseconds, so 1700000000.0
    // becomes "1700000000000.0", and the expected next attempts below are counted from there.
    platform::TestEnvironment env{1700000000.0};
    // Collects what is printed during the test, so a failure that is only logged can still be
    // checked.
    platform::Console::Capture console;

    // These values must be in place before the first record is made. They come back in the
    // expected texts as "iPhone 6s", "11.4", "85.0 %", "2.3", "ACME" and "AUTHORIZEDALWAYS".
    void SetUp() override {
        auto& device = platform::DeviceState::shared();
        device.setMachineIdentifier("iPhone8,1");
        device.setSystemVersion("11.4");
        device.setBatteryLevel(0.85f);
        platform::Bundle::setInfoDictionaryForTests(nlohmann::json{{"CFBundleShortVersionString", "2.3"}});
        platform::UserDefaults::standard().setString("companyId", "ACME");
        platform::LocationManager::setLocationServicesEnabledForTests(true);
        platform::LocationManager::setAuthorizationStatusForTests(Auth::authorizedAlways);
    }

    // Makes a record in memory without storing it. Its type is 3 and its id stays unset, so tests
    // that need a row call write or choose an id themselves.
    static std::shared_ptr<DebugInfo> record(DebugInfo::Content content = {{"a", "1"}}, std::string userId = "user-1") {
        return std::make_shared<DebugInfo>(userId, std::string("UID-9"), int64_t{3}, std::string("debugInfoManager"),
                                           std::string("onPlatformReady"), content);
    }

    // Places a row without going through a record, which allows text that cannot be rebuilt or a
    // user id that differs from the record's. An existing row with the same id is replaced, and
    // the columns not named here keep their defaults.
    static void storeRow(int64_t id, const std::string& json, const std::string& userId = "user-1") {
        RealmDatabaseManager store;
        RealmDebugInfo row;
        row.id = id;
        row.jsonData = json;
        row.status = "local";
        row.userId = userId;
        store.update(&row);
    }

    // Reads the row through a store of its own, so the result shows what was stored and not what a
    // record holds in memory. The result is empty when no row has that id, so callers dereference
    // it only after a write.
    static std::optional<RealmDebugInfo> storedRow(int64_t id) {
        RealmDatabaseManager store;
        return store.getDebugInfo(std::optional<int64_t>(id));
    }

    // Collects the broadcasts of one notification name.
    struct Broadcasts {
        // The object's address is the observer key and is also captured by the callback, so the
        // object must stay where it was built until its destructor unregisters it. A broadcast
        // without a "data" entry still adds an empty text and is therefore counted.
        explicit Broadcasts(const std::string& name) {
            platform::NotificationCenter::defaultCenter().addObserver(this, name, [this](const platform::Notification& n) {
                texts.push_back(n.userInfo.value("data", std::string()));
            });
        }
        ~Broadcasts() { platform::NotificationCenter::defaultCenter().removeObserver(this); }
        std::vector<std::string> texts;
    };
};

// The values differ from those of SetUp and from the row columns used below, so a test can tell
// where a value came from: "DENIED" here against "AUTHORIZEDALWAYS" on the device, "json-user"
// here against "column-user" in the row.
const char* const sampleJson =
    R"({"event":"e","uid":"U","companyId":"C","type":4,"name":"n","phoneManufacturer":"Apple","gpsLevel":"DENIED",)"
    R"("os":"10.3","appVersion":"1.0","userId":"json-user","batteryLevel":"50.0 %","phoneModel":"iPhone 6","content":{"k":"v"}})";

TEST_F(DebugInfoTest, JsonTextHasTheFixedMemberOrderAndEscapesContent) {
    auto d = record({{"a", "1"}, {"note", "say \"hi\"\nbye\\"}});
    // In these raw strings \" and \n are two characters each, the escaped form, whereas the
    // content above holds a real quote and a real line break. The text is compared whole, so
    // member order and the absence of spaces count too.
    const std::string expected =
        R"({"event":"onPlatformReady","uid":"UID-9","companyId":"ACME","type":3,"name":"debugInfoManager",)"
        R"("phoneManufacturer":"Apple","gpsLevel":"AUTHORIZEDALWAYS","os":"11.4","appVersion":"2.3","userId":"user-1",)"
        R"("batteryLevel":"85.0 %","phoneModel":"iPhone 6s","content":{"a":"1","note":"say \"hi\"\nbye\\"}})";
    EXPECT_EQ(d->thisJsonData(), expected);

    // Stored and read back, a content value with quotes and line breaks comes back whole.
    d->write();
    auto copy = d->loadCopyFromDb();
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->thisDebugInfoContent(), d->thisDebugInfoContent());
    EXPECT_EQ(copy->thisJsonData(), expected);
}

TEST_F(DebugInfoTest, NewRecordIsLocalWithoutAttemptsAndGetsItsIdWhenWritten) {
    auto d = record({});
    EXPECT_EQ(d->thisStatus(), TransmissionStatus::local);
    EXPECT_EQ(d->thisAttempts(), 0);
    EXPECT_EQ(d->thisNextAttempt(), "0");
    EXPECT_EQ(d->thisTimeStamp(), "1700000000000.0");
    EXPECT_FALSE(d->thisId().has_value()) << "no id is handed out before the insert";
    EXPECT_NE(d->thisJsonData()->find(R"("content":{})"), std::string::npos) << "an empty map is present";

    // Text set from outside does not survive: the next read assembles the JSON from the fields
    // again, so the stored text cannot drift away from them.
    d->setThisJsonData(std::string("{\"written\":true}"));
    EXPECT_EQ(d->thisJsonData()->rfind(R"({"event":"onPlatformReady")", 0), 0u) << "reads build the text afresh";

    d->write();
    EXPECT_EQ(d->thisId(), 0) << "first row of an empty table";
    // Ids follow the rows already stored. The first record took 0, these four take 1 to 4, and the
    // next insert must get 5.
    for (int i = 0; i < 4; ++i) record()->write();
    auto fifth = record();
    fifth->write();
    EXPECT_EQ(fifth->thisId(), 5);
}

// Both records exist before either is stored. An id chosen at creation would be the same for both
// and the second write would replace the first row. Choosing it at insert lets the second record
// see the row of the first, and the contents read back confirm that neither was overwritten.
TEST_F(DebugInfoTest, RecordsMadeTogetherNeverShareARow) {
    auto first = record({{"who", "first"}});
    auto second = record({{"who", "second"}});
    first->write();
    second->write();
    ASSERT_TRUE(first->thisId() && second->thisId());
    EXPECT_NE(*first->thisId(), *second->thisId());
    EXPECT_EQ(first->loadCopyFromDb()->thisDebugInfoContent().at("who"), "first");
    EXPECT_EQ(second->loadCopyFromDb()->thisDebugInfoContent().at("who"), "second");
}

TEST_F(DebugInfoTest, CreationRejectsTheFirstAbsentArgumentBeforeOpeningTheStore) {
    const std::optional<std::string> none;
    const std::optional<std::string> text = std::string("x");
    const std::optional<DebugInfo::Content> content = DebugInfo::Content{};
    struct Case {
        std::string reason;
        std::function<void()> make;
    };
    // The first case leaves out all six arguments and must still name userId, which fixes that
    // check as the first. The others leave out one argument each, so the reason must name exactly
    // that one.
    const Case cases[] = {
        {"userId cannot be nil.", [&] { DebugInfo(none, none, std::nullopt, none, none, std::nullopt); }},
        {"uId cannot be nil.", [&] { DebugInfo(text, none, 1, text, text, content); }},
        {"type cannot be nil.", [&] { DebugInfo(text, text, std::nullopt, text, text, content); }},
        {"name cannot be nil.", [&] { DebugInfo(text, text, 1, none, text, content); }},
        {"event cannot be nil.", [&] { DebugInfo(text, text, 1, text, none, content); }},
        {"debugInfoContent cannot be nil.", [&] { DebugInfo(text, text, 1, text, text, std::nullopt); }},
    };
    for (const auto& c : cases) EXPECT_EQ(reasonOf(c.make), c.reason);
    // Only absence is refused. Empty texts, type 0 and an empty content map all pass, and "(no
    // failure)" is what the helper answers when nothing was raised.
    EXPECT_EQ(reasonOf([&] { DebugInfo(std::string(), std::string(), 0, std::string(), std::string(), content); }),
              "(no failure)")
        << "empty texts count as present";
}

TEST_F(DebugInfoTest, FailedStatusFollowsTheRetryPolicy) {
    Broadcasts rejected("com.halvorn.tools.transmitters.rejected");
    struct Case {
        int64_t attemptsBefore;
        TransmissionStatus status;
        int64_t attempts;
        std::string nextAttempt;
    };
    // A failure adds one attempt and doubles the wait, starting at one minute: after attempt n it
    // is 2^(n-1) minutes. Attempt 1 gives 60 s, attempt 2 gives 120 s, and attempt 11 gives 1024
    // minutes, which is 61440 s. The twelfth failure rejects the record instead and leaves the
    // present time as next attempt.
    const Case cases[] = {
        {0, TransmissionStatus::failed, 1, "1700000060000.0"},
        {1, TransmissionStatus::failed, 2, "1700000120000.0"},
        {10, TransmissionStatus::failed, 11, "1700061440000.0"},
        {11, TransmissionStatus::rejected, 12, "1700000000000.0"},
    };
    for (const auto& c : cases) {
        auto d = record();
        // The rejection broadcast names the record by its id, so one is set without storing
        // anything.
        d->setThisId(7);
        d->setThisAttempts(c.attemptsBefore);
        d->setThisStatus(TransmissionStatus::failed);
        EXPECT_EQ(d->thisStatus(), c.status) << c.attemptsBefore;
        EXPECT_EQ(d->thisAttempts(), c.attempts) << c.attemptsBefore;
        EXPECT_EQ(d->thisNextAttempt(), c.nextAttempt) << c.attemptsBefore;
    }
    // The broadcast shows the count from before the last failure, 11, although the record holds 12
    // afterwards. The three cases that stay failed must add nothing to this list.
    EXPECT_EQ(rejected.texts, std::vector<std::string>{"Rejected Transmission DebugInfo id 7, 11 attempt, 11"})
        << "only the last failure broadcasts";

    // Setting failed is what moves the retry fields. The other four statuses must leave attempts
    // and next attempt as they were, even rejected when it is set directly.
    for (auto status : {TransmissionStatus::sent, TransmissionStatus::local, TransmissionStatus::waiting,
                        TransmissionStatus::rejected}) {
        auto d = record();
        d->setThisAttempts(4);
        d->setThisNextAttempt(std::string("123"));
        d->setThisStatus(status);
        EXPECT_EQ(d->thisStatus(), status);
        EXPECT_EQ(d->thisAttempts(), 4);
        EXPECT_EQ(d->thisNextAttempt(), "123");
    }

    // The change stays in memory until the record is stored.
    auto d = record();
    d->write();
    d->setThisStatus(TransmissionStatus::failed);
    EXPECT_EQ(storedRow(*d->thisId())->status, "local");
    // The check compares the status in memory with the one in the row. Memory says failed and the
    // row still says local, so it is false until update carries the change over.
    EXPECT_FALSE(d->isCommitedForStatus());
    d->update();
    EXPECT_TRUE(d->isCommitedForStatus());
    EXPECT_EQ(storedRow(*d->thisId())->attempts, 1);
}

TEST_F(DebugInfoTest, AppVersionFromTheInformationDictionary) {
    struct Case {
        const char* what;
        std::optional<nlohmann::json> info;
        std::string expected;
    };
    // The short version is taken if it is text, then the build number if that is text, and
    // otherwise "unknown". A number such as 2.3 is passed over and not converted, so the third
    // case falls through to "118".
    const Case cases[] = {
        {"short version first", nlohmann::json{{"CFBundleShortVersionString", "2.3"}, {"CFBundleVersion", "118"}}, "2.3"},
        {"build number without short version", nlohmann::json{{"CFBundleVersion", "118"}}, "118"},
        {"a number is no text", nlohmann::json{{"CFBundleShortVersionString", 2.3}, {"CFBundleVersion", "118"}}, "118"},
        {"neither entry", nlohmann::json::object(), "unknown"},
        {"no dictionary", std::nullopt, "unknown"},
    };
    // The dictionary is replaced before a new record is made for each case, since the version is
    // taken from the bundle for a fresh record.
    for (const auto& c : cases) {
        platform::Bundle::setInfoDictionaryForTests(c.info);
        EXPECT_EQ(record()->thisAppVersion(), c.expected) << c.what;
    }
}

TEST_F(DebugInfoTest, BatteryCompanyAndLocationTexts) {
    auto& device = platform::DeviceState::shared();
    struct Battery {
        float level;
        std::string expected;
    };
    // A level of -1 stands for an unknown battery state. Other levels are multiplied by 100 and
    // keep at least one decimal, so 1.0 reads "100.0 %". The last case guards against widening:
    // 0.123456f turned into a double carries extra digits, and these must not reach the text.
    const Battery batteries[] = {
        {-1.0f, "battery state unknown"}, {1.0f, "100.0 %"}, {0.0f, "0.0 %"}, {0.375f, "37.5 %"}, {0.123456f, "12.3456 %"},
    };
    for (const auto& b : batteries) {
        // Monitoring is switched off before each case, as otherwise the check at the end of the
        // loop would pass on the state left by the case before.
        device.setBatteryMonitoringEnabled(false);
        device.setBatteryLevel(b.level);
        EXPECT_EQ(record()->thisBatteryLevel(), b.expected) << b.level;
        EXPECT_TRUE(device.isBatteryMonitoringEnabled()) << "reading the level switches monitoring on";
    }

    auto& defaults = platform::UserDefaults::standard();
    // An absent entry and an entry of another type give the same fallback text. The integer 42 is
    // refused while the text "42" is accepted, so the value is never converted.
    defaults.removeObject("companyId");
    EXPECT_EQ(record()->thisCompanyId(), "unavailable");
    defaults.setInteger("companyId", 42);
    EXPECT_EQ(record()->thisCompanyId(), "unavailable") << "a number is no text";
    defaults.setString("companyId", "42");
    EXPECT_EQ(record()->thisCompanyId(), "42");

    struct Gps {
        bool servicesOn;
        Auth status;
        std::string expected;
    };
    // The service switch is looked at before the authorisation: with services off, even
    // authorizedAlways reads "DISABLED". With services on, the text is the name of the status in
    // capitals.
    const Gps levels[] = {
        {false, Auth::authorizedAlways, "DISABLED"},        {true, Auth::restricted, "RESTRICTED"},
        {true, Auth::notDetermined, "NOTDETERMINED"},       {true, Auth::denied, "DENIED"},
        {true, Auth::authorizedWhenInUse, "AUTHORIZEDWHENINUSE"},
    };
    for (const auto& g : levels) {
        platform::LocationManager::setLocationServicesEnabledForTests(g.servicesOn);
        platform::LocationManager::setAuthorizationStatusForTests(g.status);
        EXPECT_EQ(record()->thisGpsLevel(), g.expected);
    }
    auto d = record();
    EXPECT_EQ(d->thisOs(), "11.4");
    EXPECT_EQ(d->thisPhoneModel(), "iPhone 6s");
    EXPECT_EQ(d->thisPhoneManufacturer(), "Apple");
}

TEST_F(DebugInfoTest, LowPowerModeIsTrueOrFalseNeverNa) {
    auto& device = platform::DeviceState::shared();
    device.setLowPowerModeEnabled(true);
    EXPECT_EQ(DebugInfo::isLowPowerModeEnabled(), "true");
    device.setLowPowerModeEnabled(false);
    EXPECT_EQ(DebugInfo::isLowPowerModeEnabled(), "false");
    device.setLowPowerModeEnabled(true);
    // The low-power flag is still on at this point, so the expected "false" can come only from the
    // system version.
    device.setSystemVersion("8.4");
    EXPECT_EQ(DebugInfo::isLowPowerModeEnabled(), "false") << "older systems have no low-power mode";
}

TEST_F(DebugInfoTest, AuthorisationChangesAreBroadcastWithTheirTexts) {
    struct Case {
        Auth status;
        std::string name;
        std::string text;
    };
    const Case cases[] = {
        {Auth::denied, "com.halvorn.tools.gps.disabled", "GPS was disabled and set to 'denied'"},
        {Auth::restricted, "com.halvorn.tools.gps.disabled", "GPS was disabled and set to 'restricted'"},
        {Auth::notDetermined, "com.halvorn.tools.gps.notdetermined", "GPS is not determined and set to 'notDetermined'"},
        {Auth::authorizedAlways, "com.halvorn.tools.gps.enabled", "GPS was enabled and set to 'authorizedAlways'"},
        {Auth::authorizedWhenInUse, "com.halvorn.tools.gps.enabled", "GPS was enabled and set to 'authorizedWhenInUse'"},
    };
    // One record serves all the cases, because the broadcast depends on the status handed to the
    // callback and not on what the record captured when it was made.
    auto d = record();
    for (const auto& c : cases) {
        // All three names are observed for each case, so a broadcast under a wrong name is seen as
        // well. The observers end with the loop body, which keeps one case from counting the
        // broadcasts of the next.
        Broadcasts enabled("com.halvorn.tools.gps.enabled");
        Broadcasts disabled("com.halvorn.tools.gps.disabled");
        Broadcasts notDetermined("com.halvorn.tools.gps.notdetermined");
        platform::LocationManager manager;
        d->locationManager(&manager, c.status);
        std::vector<std::string> all;
        // The joined list must hold exactly one text, which excludes a second broadcast under any
        // of the three names. The check after it ties that text to the expected name.
        for (auto* b : {&enabled, &disabled, &notDetermined}) all.insert(all.end(), b->texts.begin(), b->texts.end());
        EXPECT_EQ(all, std::vector<std::string>{c.text}) << "exactly one broadcast";
        const auto& under = c.name == "com.halvorn.tools.gps.enabled"    ? enabled
                            : c.name == "com.halvorn.tools.gps.disabled" ? disabled
                                                                         : notDetermined;
        EXPECT_EQ(under.texts.size(), 1u) << c.name;
    }
}

TEST_F(DebugInfoTest, ArrayOfMapsFlattensToTextEntries) {
    struct Case {
        const char* what;
        nlohmann::json list;
        DebugInfo::Content expected;
    };
    // The maps are merged in list order and values that are not text are dropped. In the second
    // case "a" first becomes "1" and then "3", while "b" with the number 2 never enters the
    // result.
    const Case cases[] = {
        {"empty list", nlohmann::json::array(), {}},
        {"last text wins, numbers skipped",
         nlohmann::json::array({{{"a", "1"}, {"b", 2}}, {{"a", "3"}}}),
         {{"a", "3"}}},
        {"only numbers", nlohmann::json::array({{{"a", 1}, {"b", 2.5}}}), {}},
    };
    for (const auto& c : cases) EXPECT_EQ(DebugInfo::convertArrayToDict(c.list), c.expected) << c.what;
}

// A rebuilt record takes id, attempts, next attempt, status, timestamp and user id from the
// columns and the rest from the JSON text. The device is not asked again, so an old record keeps
// the readings it was made with.
TEST_F(DebugInfoTest, RebuildTakesColumnsAndTheEntriesOfTheRightKind) {
    RealmDebugInfo row;
    row.id = 4;
    row.attempts = 2;
    row.nextAttempt = "1700000000001.0";
    row.status = "failed";
    row.timeStamp = "1600000000000.0";
    row.userId = "column-user";
    row.jsonData = sampleJson;
    DebugInfo d(row);
    EXPECT_EQ(d.thisId(), 4);
    EXPECT_EQ(d.thisAttempts(), 2);
    EXPECT_EQ(d.thisStatus(), TransmissionStatus::failed);
    EXPECT_EQ(d.thisUserId(), "column-user") << "the column wins over the text";
    EXPECT_EQ(d.thisGpsLevel(), "DENIED") << "restored, not captured again";
    EXPECT_EQ(d.thisType(), 4);
    EXPECT_EQ(d.thisDebugInfoContent(), (DebugInfo::Content{{"k", "v"}}));

    auto json = nlohmann::json::parse(sampleJson);
    // Except for the content, an entry that is absent or of the wrong kind is no failure. It falls
    // back to an empty text or to 0, and the text built from such a record contains the member
    // again.
    json.erase("companyId");
    json["type"] = "4";
    row.jsonData = json.dump();
    DebugInfo partial(row);
    EXPECT_EQ(partial.thisCompanyId(), "");
    EXPECT_EQ(partial.thisType(), 0) << "a quoted type is no number";
    EXPECT_EQ(nlohmann::json::parse(*partial.thisJsonData())["companyId"], "");

    struct Bad {
        const char* what;
        std::string json;
        std::string reason;
    };
    // Two kinds of failure are told apart. An object without a usable content map gives a fixed
    // reason, which is compared whole. Text that is not a JSON object fails one layer lower, and
    // an empty reason in this table marks the cases where only the start of the message is
    // compared.
    const Bad bad[] = {
        {"no content", R"({"event":"e"})",
         R"(Failed to initialize with error DebugInfo(reason: "Failed to initialize.").)"},
        {"content with a number", R"({"content":{"a":1}})",
         R"(Failed to initialize with error DebugInfo(reason: "Failed to initialize.").)"},
        {"an array", "[1,2]", ""},
        {"not JSON", "{", ""},
        {"empty", "", ""},
    };
    for (const auto& b : bad) {
        row.jsonData = b.json;
        auto reason = reasonOf([&] { DebugInfo rebuilt(row); });
        if (!b.reason.empty())
            EXPECT_EQ(reason, b.reason) << b.what;
        else
            EXPECT_EQ(reason.rfind("Failed to initialize with error JSONBuilder(reason: ", 0), 0u) << b.what << ": " << reason;
    }
}

TEST_F(DebugInfoTest, RowConverters) {
    EXPECT_EQ(RealmDebugInfo{}, (RealmDebugInfo{0, 0, "", "", "", "", "", ""}));
    EXPECT_STREQ(RealmDebugInfo::primaryKey(), "id");

    auto d = record();
    d->setThisId(3);
    // The record carries id 3 and the argument is 7, so the two sources can be told apart in the
    // row.
    auto row = RealmDebugInfo::createRealmDebugInfo(d.get(), 7);
    EXPECT_EQ(row.id, 7) << "the id argument, not the record's";
    EXPECT_EQ(row.status, "local");
    EXPECT_EQ(row.nextAttempt, "0");
    EXPECT_EQ(row.jsonData, *d->thisJsonData());
    // The token names the record alone: its own, kept through its row, never in what is sent.
    EXPECT_EQ(row.token.size(), 32u);
    EXPECT_EQ(row.token, d->thisToken());
    // Rebuilding takes the token over from the row, whereas a newly made record gets a different
    // one. A row can therefore be matched to its record even when other fields are equal.
    EXPECT_EQ(DebugInfo(row).thisToken(), row.token);
    EXPECT_NE(record()->thisToken(), row.token);
    EXPECT_EQ(row.jsonData.find(row.token), std::string::npos);
    // The converter reads the record at the time of the call, so a changed event shows up in the
    // next row without a write in between.
    d->setThisEvent(std::string("changed"));
    EXPECT_NE(RealmDebugInfo::createRealmDebugInfo(d.get(), 7).jsonData.find("\"event\":\"changed\""), std::string::npos);

    struct Case {
        std::string reason;
        std::function<void()> call;
    };
    // The first case passes neither a record nor an id and must complain about the record, which
    // fixes the order of the two checks.
    const Case cases[] = {
        {"debugInfo cannot be nil.", [] { RealmDebugInfo::createRealmDebugInfo(nullptr, std::nullopt); }},
        {"id must not be nil.", [&] { RealmDebugInfo::createRealmDebugInfo(d.get(), std::nullopt); }},
        {"realmDebugInfo cannot be nil.", [] { RealmDebugInfo::createDebugInfo(nullptr); }},
        {"id cannot be nil.", [] { RealmDebugInfo::createDebugInfoFromDb(std::nullopt); }},
    };
    for (const auto& c : cases) EXPECT_EQ(reasonOf(c.call), c.reason);

    RealmDebugInfo broken;
    // This is valid JSON but an array, so parsing succeeds and building the record fails. The
    // converter then puts its own sentence around the record's reason, which is why the expected
    // start holds two nested failures.
    broken.jsonData = "[]";
    auto reason = reasonOf([&] { RealmDebugInfo::createDebugInfo(&broken); });
    EXPECT_EQ(reason.rfind("Failed to convert realm type with error DebugInfo(reason: \"Failed to initialize with error ", 0), 0u)
        << reason;
    EXPECT_EQ(reason.back(), '.');

    // Content that is not valid UTF-8 has no JSON text: no row comes out of it.
    d->setThisDebugInfoContent(DebugInfo::Content{{"bad", "\xff"}});
    EXPECT_EQ(reasonOf([&] { RealmDebugInfo::createRealmDebugInfo(d.get(), 7); }), "jsonData cannot be nil.");
    // The reason handed to the caller mentions only the absent text. The cause, the failed
    // conversion, is found in the console alone.
    EXPECT_TRUE(console.contains("Failed to convert debug info to jsonData with error JSONBuilder(reason: "));

    // An id without a row gives a null pointer, whereas an absent id raised a failure in the table
    // above. Callers have to handle both.
    EXPECT_EQ(RealmDebugInfo::createDebugInfoFromDb(41), nullptr) << "an unknown id is no failure";
    storeRow(41, sampleJson);
    auto found = RealmDebugInfo::createDebugInfoFromDb(41);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->thisEvent(), "e");
}

TEST_F(DebugInfoTest, WriteAndUpdateStoreThePresentState) {
    auto d = record();
    // An id chosen beforehand does not need an existing row: write stores the record under 9
    // although the table is empty.
    d->setThisId(9);
    d->write();
    ASSERT_TRUE(storedRow(9));
    EXPECT_EQ(storedRow(9)->userId, "user-1");

    d->setThisAttempts(3);
    d->setThisNextAttempt(std::string("1700000099000.0"));
    d->setThisUserId(std::string("user-2"));
    d->setThisTimeStamp(std::string("1"));
    // Moving to waiting leaves the retry fields alone, so the 3 attempts and the next attempt set
    // above must reach the row unchanged.
    d->setThisStatus(TransmissionStatus::waiting);
    d->setThisName(std::string("renamed"));
    // The row already exists, so this second write replaces it. Both the columns and the JSON text
    // must show the new state.
    d->write();
    auto row = storedRow(9);
    EXPECT_EQ(row->attempts, 3);
    EXPECT_EQ(row->nextAttempt, "1700000099000.0");
    EXPECT_EQ(row->userId, "user-2");
    EXPECT_EQ(row->timeStamp, "1");
    EXPECT_EQ(row->status, "waiting");
    EXPECT_EQ(row->jsonData, *d->thisJsonData());

    EXPECT_TRUE(d->isCommitedForUserId());
    // The row is changed behind the record's back. The record still says user-2, so the comparison
    // with the stored user id has to fail.
    storeRow(9, sampleJson, "someone-else");
    EXPECT_FALSE(d->isCommitedForUserId()) << "another user id in the row";
    // With an id but no row, both comparisons answer false. They raise a failure only when the
    // record has no id at all.
    d->deleteAll();
    EXPECT_FALSE(d->isCommitedForUserId()) << "no row";
    EXPECT_FALSE(d->isCommitedForStatus());
}

TEST_F(DebugInfoTest, PresenceLoadAndDelete) {
    auto d = record();
    d->write();
    const int64_t id = *d->thisId();
    EXPECT_TRUE(d->isCommited());
    auto copy = d->loadCopyFromDb();
    ASSERT_TRUE(copy);
    EXPECT_NE(copy.get(), d.get());
    EXPECT_EQ(copy->thisId(), id);
    EXPECT_EQ(copy->thisStatus(), d->thisStatus());
    EXPECT_EQ(copy->thisAttempts(), d->thisAttempts());
    EXPECT_EQ(copy->thisUserId(), d->thisUserId());

    // Deleting removes the row but leaves the record usable. Because the id is kept, a second
    // delete looks for the same row and fails, and a later write brings the row back under that
    // id.
    d->delete_();
    EXPECT_FALSE(d->isCommited());
    EXPECT_EQ(d->thisId(), id) << "the record keeps its id";
    const std::string reason = reasonOf([&] { d->delete_(); });
    EXPECT_EQ(reason.rfind("Failed to delete record with error DatabaseManager(reason: \"Failed to delete debug info from "
                           "Realm with error ",
                           0),
              0u)
        << reason;
    EXPECT_NE(reason.find("DebugInfo entity not found for id " + std::to_string(id)), std::string::npos) << reason;

    d->write();
    EXPECT_TRUE(d->isCommited()) << "the row comes back under the same id";
    EXPECT_EQ(d->thisId(), id);

    d->deleteAll();
    d->deleteAll();  // an empty table is no failure
    EXPECT_FALSE(d->isCommited());
    // Looking up an unknown id gives a null pointer, while leaving the id out is a failure.
    EXPECT_EQ(d->loadDebugInfoFromDb(123), nullptr);
    EXPECT_EQ(reasonOf([&] { d->loadDebugInfoFromDb(std::nullopt); }), "id cannot be nil.");
}

TEST_F(DebugInfoTest, StorageFailuresNestOneLayerPerOperation) {
    auto unsaved = record();
    struct Case {
        std::string reason;
        std::function<void()> call;
    };
    const std::string noId = R"(DatabaseManager(reason: "Id cannot be nil.").)";
    // The look-ups and the delete reach the database manager, which refuses the absent id. Update
    // fails earlier, when the record is turned into a row, so its reason comes from the converter
    // and is worded differently.
    const Case cases[] = {
        {"Failed to check if record exists with error " + noId, [&] { unsaved->isCommited(); }},
        {"Failed to check if record is commited for status local with error " + noId, [&] { unsaved->isCommitedForStatus(); }},
        {"Failed to check if record is commited for user id user-1 with error " + noId, [&] { unsaved->isCommitedForUserId(); }},
        {"Failed to load record with error " + noId, [&] { unsaved->loadCopyFromDb(); }},
        {"Failed to delete record with error " + noId, [&] { unsaved->delete_(); }},
        {R"(Failed to update the record with error RealmDebugInfo(reason: "id must not be nil.").)", [&] { unsaved->update(); }},
    };
    for (const auto& c : cases) EXPECT_EQ(reasonOf(c.call), c.reason);

    // A record with an id whose text cannot be made: write goes through update and wraps its failure.
    auto broken = record({{"bad", "\xff"}});
    broken->setThisId(2);
    // With an id set, two layers show: write wraps the failure of update, which wraps that of the
    // converter. Quotes inside a reason are escaped again at each further layer.
    EXPECT_EQ(reasonOf([&] { broken->write(); }),
              R"(Failed to write record with error DebugInfo(reason: "Failed to update the record with error )"
              R"(RealmDebugInfo(reason: \"jsonData cannot be nil.\").").)")
        << "inner quotes are escaped";

    // Without an id, a failed insert hands out no id.
    auto noText = record({{"bad", "\xff"}});
    // Without an id there is no update layer in the text. The conversion fails before anything is
    // inserted, so the record stays without an id and row 0, which the first insert would have
    // taken, does not exist.
    EXPECT_EQ(reasonOf([&] { noText->write(); }),
              R"(Failed to write record with error RealmDebugInfo(reason: "jsonData cannot be nil.").)");
    EXPECT_FALSE(noText->thisId().has_value());
    EXPECT_FALSE(storedRow(0));

    // A row that cannot be rebuilt fails the look-ups.
    storeRow(5, "[]");
    auto other = record();
    other->setThisId(5);
    const std::string reason = reasonOf([&] { other->isCommited(); });
    EXPECT_EQ(reason.rfind(R"(Failed to check if record exists with error DatabaseManager(reason: "Failed to get record from Realm with error )",
                           0),
              0u)
        << reason;
}

}  // namespace
