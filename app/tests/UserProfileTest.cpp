/*
 * Hands user-information payloads to the settings manager and checks where their parts end up. The
 * token and the tag key go to the secure store, the other account fields to settings or plain
 * defaults, and device entries to an in-memory list plus a list of tag addresses. Wrongly typed
 * fields are treated as missing, which clears some values and leaves others alone. The manager and
 * both stores are shared objects, so within a test a delivery builds on what the previous one
 * left, and several tests seed a value first to see whether it survives.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/managers/SettingsManager.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/security/SecureStore.h"
#include "platform/testing/TestEnvironment.h"
#include "tools/tests/TestRsaKeys.h"

namespace app {
namespace {

using nlohmann::json;

constexpr const char* tagKey = "2b7e151628aed2a6abf7158809cf4f3c";
constexpr const char* otherTagKey = "000102030405060708090a0b0c0d0e0f";
constexpr const char* phoneKey = "ffeeddccbbaa99887766554433221100";

// Puts the model inside the Device object, where the settings manager looks for it; a model placed
// next to Device gets the element skipped.
json deviceEntry(const json& fields, const json& model) {
    json device = fields;
    device["DeviceModel"] = model;
    return json{{"Device", device}};
}

// Without a key the aesKey field is left out altogether, not written as null. The model J6 is what
// makes the entry count as a tag; the type field is not needed for that.
json tagEntry(const std::string& uid, const std::optional<std::string>& key) {
    json fields{{"uid", uid}, {"serial", "SN-" + uid}};
    if (key) fields["aesKey"] = *key;
    return deviceEntry(fields, {{"make", "Halvorn"}, {"model", "J6"}, {"type", "tag"}, {"app_config", "cfg"}});
}

// Its key stays with its own device record and does not reach the stored tag key, because the
// model is not J6.
json phoneEntry(const std::string& uid, const std::optional<std::string>& key) {
    json fields{{"uid", uid}};
    if (key) fields["aesKey"] = *key;
    return deviceEntry(fields, {{"make", "Phone maker"}, {"model", "Phone 12"}, {"type", "phone"}});
}

class UserProfile : public ::testing::Test {
protected:
    // Declared first, so it is constructed before the shared objects below are fetched and
    // destroyed last.
    platform::TestEnvironment env;
    SettingsManager& settings = SettingsManager::sharedInstance();
    platform::UserDefaults& defaults = platform::UserDefaults::standard();
    platform::SecureStore& secure = platform::SecureStore::sharedInstance();

    json tagUser() const {
        return json{{"user", "user-17"},
                    {"userToken", "secret-token-17"},
                    {"mode", "2"},
                    {"publicKey", tools::TestRsaKeys::first().publicPem()},
                    {"email", "driver.17@example.com"},
                    {"devices", json::array({tagEntry("54:4A:00:00:00:01", std::string(tagKey))})}};
    }
};

TEST_F(UserProfile, TagUserIsStoredWhole) {
    auto info = tagUser();
    // update merges into the existing Device object, so uid, serial, aesKey and DeviceModel from
    // tagEntry stay. The sim status date is delivered here too, which gives the later check for an
    // absent value its meaning.
    info["devices"][0]["Device"].update(json{{"external_vehicle_id", "veh-1"}, {"device_model_id", "model-9"},
                                             {"firmware", "1.2.3"}, {"carrier", "carrier"}, {"sim", "8933"},
                                             {"sim_status", "active"}, {"sim_status_date", "2026-01-01"},
                                             {"status", "installed"}, {"crm_status", "ok"}});
    settings.setUserInformation(info);

    EXPECT_EQ(settings.userId(), "user-17");
    EXPECT_EQ(secure.string("USER_TOKEN"), "secret-token-17");
    EXPECT_FALSE(defaults.hasKey("USER_TOKEN")) << "never among the plain defaults";
    EXPECT_EQ(settings.userMode(), "2");
    EXPECT_EQ(defaults.stringForKey("publicKey"), tools::TestRsaKeys::first().publicPem());
    EXPECT_EQ(defaults.stringForKey("userEmail"), "driver.17@example.com");
    EXPECT_EQ(secure.string("AESK"), tagKey);
    EXPECT_FALSE(defaults.hasKey("AESK"));
    EXPECT_EQ(settings.j6ListMacAddress(), std::vector<std::string>{"54:4A:00:00:00:01"});
    EXPECT_TRUE(settings.isJ6IsPresent());

    ASSERT_EQ(settings.devices.size(), 1u);
    const auto& device = *settings.devices[0];
    EXPECT_EQ(device.uid, "54:4A:00:00:00:01");
    EXPECT_EQ(device.aeskey, tagKey);
    EXPECT_EQ(device.serial, "SN-54:4A:00:00:00:01");
    EXPECT_EQ(device.external_vehicle_id, "veh-1");
    EXPECT_EQ(device.device_model_id, "model-9");
    EXPECT_EQ(device.firmware, "1.2.3");
    EXPECT_EQ(device.carrier, "carrier");
    EXPECT_EQ(device.sim, "8933");
    EXPECT_EQ(device.sim_status, "active");
    EXPECT_EQ(device.status, "installed");
    EXPECT_EQ(device.crm_status, "ok");
    EXPECT_EQ(device.sim_status_date, std::nullopt) << "the user information never fills it";
    EXPECT_EQ(device.model->make, "Halvorn");
    EXPECT_EQ(device.model->model, "J6");
    EXPECT_EQ(device.model->type, "tag");
    EXPECT_EQ(device.model->app_config, "cfg");
}

TEST_F(UserProfile, PhoneOnlyUserKeepsTheStoredTagKey) {
    // Seeded before the delivery, so that a key erased or overwritten by the phone entry would
    // show.
    secure.setString("AESK", tagKey);
    settings.setUserInformation(json{{"user", "user-3"},
                                     {"userToken", "token-3"},
                                     {"devices", json::array({phoneEntry("phone-1", std::string(phoneKey))})}});
    EXPECT_EQ(settings.userId(), "user-3");
    EXPECT_EQ(settings.userMode(), "") << "a missing mode is stored as the empty text";
    EXPECT_EQ(settings.j6ListMacAddress(), std::vector<std::string>{});
    EXPECT_FALSE(settings.isJ6IsPresent());
    ASSERT_EQ(settings.devices.size(), 1u);
    EXPECT_EQ(settings.devices[0]->aeskey, phoneKey);
    EXPECT_EQ(secure.string("AESK"), tagKey) << "with no tag listed the stored key is left unchanged";
}

TEST_F(UserProfile, TagKeyIsTheLastListedTagsWhateverFollowsIt) {
    struct Case {
        const char* what;
        json devices;
        std::optional<std::string> expectedKey;
    };
    // The last tag in the list decides, and phones are passed over. With a keyed tag followed by a
    // keyless one the result is no key at all, not a fall-back to the first tag's. Among these
    // rows, just the lists without a tag leave the earlier key standing.
    const Case cases[] = {
        {"two tags: the second tag's key",
         json::array({tagEntry("54:4A:00:00:00:01", std::string(tagKey)), tagEntry("54:4A:00:00:00:02", std::string(otherTagKey))}),
         otherTagKey},
        {"a phone with a key after the tag does not replace it",
         json::array({tagEntry("54:4A:00:00:00:01", std::string(tagKey)), phoneEntry("phone-1", std::string(phoneKey))}), tagKey},
        {"a phone without a key after the tag does not erase it",
         json::array({tagEntry("54:4A:00:00:00:01", std::string(tagKey)), phoneEntry("phone-1", std::nullopt)}), tagKey},
        {"a phone before the tag changes nothing",
         json::array({phoneEntry("phone-1", std::string(phoneKey)), tagEntry("54:4A:00:00:00:01", std::string(tagKey))}), tagKey},
        {"the last tag has no key: the key goes",
         json::array({tagEntry("54:4A:00:00:00:01", std::string(tagKey)), tagEntry("54:4A:00:00:00:02", std::nullopt)}),
         std::nullopt},
        {"no tag listed: the stored key stays", json::array({phoneEntry("phone-1", std::nullopt)}), "stored-before"},
        {"an empty list: the stored key stays", json::array(), "stored-before"},
    };
    for (const auto& c : cases) {
        // Seeded again in each round, so a kept key reads stored-before and cannot be mistaken for
        // one left by an earlier row.
        secure.setString("AESK", "stored-before");
        settings.setUserInformation(json{{"user", "u"}, {"devices", c.devices}});
        EXPECT_EQ(secure.string("AESK"), c.expectedKey) << c.what;
    }
}

// The same name can exist in both stores. Once the tag key is in the secure store the plain copy
// must go, or an outdated key would remain readable among the defaults.
TEST_F(UserProfile, OldPlainTagKeyIsRemovedWhenATagKeyArrives) {
    defaults.setString("AESK", "plain-key-of-an-older-install");
    settings.setUserInformation(json{{"devices", json::array({tagEntry("54:4A:00:00:00:01", std::string(tagKey))})}});
    EXPECT_EQ(secure.string("AESK"), tagKey);
    EXPECT_FALSE(defaults.hasKey("AESK"));
}

TEST_F(UserProfile, WronglyTypedFieldsCountAsAbsent) {
    settings.setUserInformation(tagUser());
    platform::Console::Capture console;
    settings.setUserInformation(json{{"user", 17},
                                     {"userToken", json::object()},
                                     {"mode", 4},
                                     {"publicKey", 12345},
                                     {"email", json::array({"a@b.c"})},
                                     {"devices", "not a list"}});
    // The same kind of mistake has different results: user and token become absent, while mode
    // becomes the empty text.
    EXPECT_EQ(settings.userId(), std::nullopt);
    EXPECT_EQ(settings.token(), std::nullopt);
    EXPECT_EQ(settings.userMode(), "");
    EXPECT_FALSE(defaults.hasKey("publicKey"));
    EXPECT_TRUE(console.contains("Failed to retreive publicKey."));
    EXPECT_FALSE(defaults.hasKey("userEmail"));
    EXPECT_TRUE(console.contains("no device list"));
    EXPECT_EQ(secure.string("AESK"), tagKey) << "no device list: the tag key stays";
    EXPECT_EQ(settings.j6ListMacAddress(), std::vector<std::string>{}) << "the MAC list is still written, empty";
    EXPECT_EQ(settings.devices.size(), 1u) << "the first delivery's record stays";

    settings.devices.clear();
    // uid, key, serial and status all have the wrong type, yet the model is still J6, so the entry
    // gets a record and counts as a listed tag. That is why AESK is erased here, whereas the text
    // in place of a list above left it alone.
    json fields{{"uid", 5}, {"aesKey", 6}, {"serial", true}, {"status", json::array()}};
    settings.setUserInformation(json{{"devices", json::array({deviceEntry(fields, {{"model", "J6"}, {"make", 1}})})}});
    ASSERT_EQ(settings.devices.size(), 1u);
    EXPECT_EQ(settings.devices[0]->uid, std::nullopt);
    EXPECT_EQ(settings.devices[0]->serial, std::nullopt);
    EXPECT_EQ(settings.devices[0]->status, std::nullopt);
    EXPECT_EQ(settings.devices[0]->model->make, std::nullopt);
    EXPECT_EQ(settings.j6ListMacAddress(), std::vector<std::string>{}) << "a tag without a text uid adds no entry";
    EXPECT_TRUE(console.contains("has no uid"));
    EXPECT_EQ(secure.string("AESK"), std::nullopt) << "the listed tag has no text key";
}

TEST_F(UserProfile, MalformedDeviceElementsAreSkippedAndTheOthersProcessed) {
    // A phone entry with its model moved out of Device to the level beside it; the copy has to
    // come before the erase.
    json beside = phoneEntry("beside", std::nullopt);
    beside["DeviceModel"] = beside["Device"]["DeviceModel"];
    beside["Device"].erase("DeviceModel");
    // The first five elements are each broken in a different way: not an object, Device not an
    // object, no model, model not an object, model at the wrong level. The tag and the phone after
    // them are well formed and must still be processed.
    const json devices = json::array({
        "a text",
        json{{"Device", 5}},
        json{{"Device", {{"uid", "no-model"}}}},
        json{{"Device", {{"uid", "model-not-a-dictionary"}, {"DeviceModel", "J6"}}}},
        beside,
        tagEntry("54:4A:00:00:00:07", std::string(tagKey)),
        phoneEntry("phone-2", std::nullopt),
    });
    platform::Console::Capture console;
    settings.setUserInformation(json{{"user", "u"}, {"devices", devices}});
    ASSERT_EQ(settings.devices.size(), 2u);
    EXPECT_EQ(settings.devices[0]->uid, "54:4A:00:00:00:07");
    EXPECT_EQ(settings.devices[1]->uid, "phone-2");
    EXPECT_EQ(settings.j6ListMacAddress(), std::vector<std::string>{"54:4A:00:00:00:07"});
    EXPECT_EQ(secure.string("AESK"), tagKey);
    // Positions in the messages count from 1, so the plain text is Device 1 and the tag, at index
    // 5, is Device 6, for which no complaint may appear.
    for (int position : {1, 2, 3, 4, 5})
        EXPECT_TRUE(console.contains("Device " + std::to_string(position) + " of the user information")) << position;
    EXPECT_FALSE(console.contains("Device 6 of"));
}

// The comparison respects case and blanks. An empty model object is still accepted as a model, so
// all four entries get records while one address is listed.
TEST_F(UserProfile, OnlyTheExactModelWordMakesATag) {
    const json devices = json::array({
        deviceEntry({{"uid", "lower"}}, {{"model", "j6"}}),
        deviceEntry({{"uid", "blank"}}, {{"model", " J6"}}),
        deviceEntry({{"uid", "none"}}, json::object()),
        deviceEntry({{"uid", "exact"}}, {{"model", "J6"}}),
    });
    settings.setUserInformation(json{{"devices", devices}});
    EXPECT_EQ(settings.devices.size(), 4u);
    EXPECT_EQ(settings.j6ListMacAddress(), std::vector<std::string>{"exact"});
}

TEST_F(UserProfile, SecondDeliveryAppendsRecordsAndReplacesTheMacList) {
    json info{{"devices", json::array({tagEntry("54:4A:00:00:00:01", std::string(tagKey)),
                                      tagEntry("54:4A:00:00:00:02", std::string(otherTagKey))})}};
    settings.setUserInformation(info);
    settings.setUserInformation(info);
    // Two entries delivered twice give 2 + 2 = 4 records, with no merging by uid, while the
    // address list is rebuilt and stays at 2.
    EXPECT_EQ(settings.devices.size(), 4u);
    // The extra parentheses keep the preprocessor from splitting the braced list at its comma.
    EXPECT_EQ(settings.j6ListMacAddress(), (std::vector<std::string>{"54:4A:00:00:00:01", "54:4A:00:00:00:02"}));
}

TEST_F(UserProfile, PublicKeyIsStoredOnlyWhenItIsAnRsaPublicKey) {
    const std::string good = tools::TestRsaKeys::first().publicPem();
    struct Case {
        const char* what;
        json delivered;
        std::optional<std::string> expected;
        const char* line;
    };
    // A text that is not an RSA public key leaves the old key in place, but a missing or non-text
    // value removes it. The key of another algorithm is there because a proper PEM header alone
    // must not be enough.
    const Case cases[] = {
        {"a new RSA key replaces the old", tools::TestRsaKeys::second().publicPem(), tools::TestRsaKeys::second().publicPem(),
         "Retreived publicKey."},
        {"text that is no key keeps the old", "-----BEGIN PUBLIC KEY-----\nnot a key\n-----END PUBLIC KEY-----\n", good,
         "not an RSA public key"},
        {"a key of another algorithm keeps the old", tools::TestRsaKeys::ecPublicPem(), good, "not an RSA public key"},
        {"a number counts as missing: the key goes", 42, std::nullopt, "Failed to retreive publicKey."},
        {"missing: the key goes", nullptr, std::nullopt, "Failed to retreive publicKey."},
    };
    for (const auto& c : cases) {
        defaults.setString("publicKey", good);
        json info{{"user", "u"}};
        // A null in the table means that the field is left out of the payload.
        if (!c.delivered.is_null()) info["publicKey"] = c.delivered;
        platform::Console::Capture console;
        settings.setUserInformation(info);
        EXPECT_EQ(defaults.stringForKey("publicKey"), c.expected) << c.what;
        EXPECT_TRUE(console.contains(c.line)) << c.what;
    }
}

TEST_F(UserProfile, NothingIsStoredWhenThePayloadIsNotAnObject) {
    settings.setUserInformation(tagUser());
    const auto before = platform::UserDefaults::standard().keys();
    // The array wraps a payload that would be accepted on its own: it is rejected, not unwrapped.
    for (const json& payload : {json::array({tagUser()}), json("user-17"), json(), json(3)}) {
        platform::Console::Capture console;
        settings.setUserInformation(payload);
        EXPECT_TRUE(console.contains("not a dictionary")) << payload.dump();
    }
    EXPECT_EQ(settings.userId(), "user-17");
    EXPECT_EQ(settings.token(), "secret-token-17");
    EXPECT_EQ(secure.string("AESK"), tagKey);
    EXPECT_EQ(settings.devices.size(), 1u);
    EXPECT_EQ(platform::UserDefaults::standard().keys(), before);
}

TEST_F(UserProfile, NoTokenKeyOrEmailInAnyLine) {
    platform::Console::Capture console;
    auto info = tagUser();
    // The broken element, the tag without a key and the tag without a uid give the manager
    // something to complain about, which is where a value could slip into the text.
    info["devices"].push_back(json{{"Device", 1}});
    info["devices"].push_back(tagEntry("54:4A:00:00:00:02", std::nullopt)); // the key goes: a line may say so
    info["devices"].push_back(deviceEntry({{"aesKey", otherTagKey}}, {{"model", "J6"}}));
    settings.setUserInformation(info);
    settings.isJ6IsPresent();
    // With no lines captured the loop below would pass without checking anything.
    ASSERT_FALSE(console.lines().empty());
    for (const auto& line : console.lines()) {
        // The PEM header stands for the whole public key, since a key printed in full would
        // contain that line.
        for (const char* secret : {"secret-token-17", tagKey, otherTagKey, "driver.17@example.com", "BEGIN PUBLIC KEY"})
            EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
}

}  // namespace
}  // namespace app
