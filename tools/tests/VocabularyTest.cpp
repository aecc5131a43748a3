/*
 * Pins the texts, numbers and case order of the shared enumerations, the error type's text form,
 * and the URLs and tokens built from the configuration. The helpers used throughout go both ways:
 * fromRawValue finds a case by its exact text or number, rawValueOfCase goes from a case number to
 * its raw value, and hashValue gives the case number. Because those numbers follow the order of
 * the cases, inserting or moving a case breaks expectations here. The endpoint tests must load a
 * configuration first, since hosts and tokens are looked up in it when asked for.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/foundation/Configuration.h"
#include "platform/testing/TestEnvironment.h"
#include "platform/webview/ShellNotifications.h"
#include "tools/vocabulary/DebugInfoJsonKey.h"
#include "tools/vocabulary/DebugInfoTypes.h"
#include "tools/vocabulary/HalvornAppToken.h"
#include "tools/vocabulary/HalvornEnvironment.h"
#include "tools/vocabulary/HalvornEnvironmentUrls.h"
#include "tools/vocabulary/HalvornUrl.h"
#include "tools/vocabulary/LocationServicesStatus.h"
#include "tools/vocabulary/NotificationIdentifiers.h"
#include "tools/vocabulary/NotificationRawValues.h"
#include "tools/vocabulary/ToolsExceptions.h"
#include "tools/vocabulary/TransmissionAttempts.h"
#include "tools/vocabulary/TransmissionStatus.h"
#include "tools/vocabulary/TrueFalseNa.h"
#include <nlohmann/json.hpp>

namespace tools {

TEST(Vocabulary, RawValuesMatchExactlyOrGiveNothing) {
    struct Case {
        const char* what;
        std::optional<int> got;
        std::optional<int> expected;
    };
    // Turns a found case of whichever enumeration into its case number, and nothing into nullopt,
    // so that rows about different enumerations fit one table.
    auto number = [](auto found) { return found ? std::optional<int>(hashValue(*found)) : std::nullopt; };
    // Numbers count from zero in case order. For the notification types "500" holds place 0, so
    // "100" is 1 and "119" is 20. The near misses show that lookup neither trims, nor folds letter
    // case, nor rounds to the closest value.
    const Case cases[] = {
        {"status from its text", number(fromRawValue<TransmissionStatus>("failed")), 0},
        {"status with a capital letter", number(fromRawValue<TransmissionStatus>("Failed")), std::nullopt},
        {"status with a trailing blank", number(fromRawValue<TransmissionStatus>("failed ")), std::nullopt},
        {"waiting is the last status", number(fromRawValue<TransmissionStatus>("waiting")), 4},
        {"longest retry delay", number(fromRawValue<TransmissionAttempts>(61440000)), 10},
        {"a delay between cases", number(fromRawValue<TransmissionAttempts>(60001)), std::nullopt},
        {"a zero delay", number(fromRawValue<TransmissionAttempts>(0)), std::nullopt},
        {"the default notification type", number(fromRawValue<DebugInfoTypes>("500")), 0},
        {"first numbered type", number(fromRawValue<DebugInfoTypes>("100")), 1},
        {"last numbered type", number(fromRawValue<DebugInfoTypes>("119")), 20},
        {"type past the last", number(fromRawValue<DebugInfoTypes>("120")), std::nullopt},
        {"type before the first", number(fromRawValue<DebugInfoTypes>("99")), std::nullopt},
        {"type with a leading zero", number(fromRawValue<DebugInfoTypes>("0500")), std::nullopt},
        {"identifier prefix alone", number(fromRawValue<NotificationIdentifiers>("lasttrigger-")), 0},
        {"identifier prefix with a type", number(fromRawValue<NotificationIdentifiers>("lasttrigger-112")), std::nullopt},
        {"json key of the records", number(fromRawValue<DebugInfoJsonKey>("ACTION_J6_NOTIFICATION")), 7},
        {"json key that does not exist", number(fromRawValue<DebugInfoJsonKey>("MOVEMENT_STOP")), std::nullopt},
        {"stage from its word", number(fromRawValue<HalvornEnvironment>("production")), 0},
        {"stage with a capital letter", number(fromRawValue<HalvornEnvironment>("Production")), std::nullopt},
        {"three-valued answer", number(fromRawValue<TrueFalseNa>("na")), 2},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
}

TEST(Vocabulary, CaseNumbersGiveTheTextsOtherDeliverablesRelyOn) {
    EXPECT_EQ(rawValueOfCase<DebugInfoJsonKey>(7), "ACTION_J6_NOTIFICATION");
    EXPECT_EQ(rawValueOfCase<DebugInfoJsonKey>(48), "OKAY_BATTERY_LEVEL");
    EXPECT_EQ(rawValueOfCase<DebugInfoJsonKey>(63), "USE_ONLY_WIFI");
    // 63 is the last valid number, so a case added at the end has to move this bound.
    EXPECT_EQ(rawValueOfCase<DebugInfoJsonKey>(64), std::nullopt);
    EXPECT_EQ(rawValueOfCase<LocationServicesStatus>(4), "AUTHORIZEDWHENINUSE");
    EXPECT_EQ(rawValueOfCase<LocationServicesStatus>(5), "DISABLED");
    EXPECT_EQ(rawValueOfCase<NotificationRawValues>(5), "com.halvorn.tools.transmitters.rejected");
    // The two constants are defined apart from each other, and this comparison ties them together.
    EXPECT_EQ(rawValue(NotificationRawValues::shellRemoteNotification), platform::ShellNotifications::remoteNotificationRegistered)
        << "the name the shell posts, or the debug-info reporting never hears it";
    // "100" is number 1, so "112" is number 1 + 12 = 13.
    EXPECT_EQ(rawValueOfCase<DebugInfoTypes>(13), "112");
    // A number out of range on the low side gives nothing too, rather than indexing in front of
    // the table.
    EXPECT_EQ(rawValueOfCase<TransmissionStatus>(-1), std::nullopt);
    EXPECT_EQ(hashValue(NotificationIdentifiers::prefix), 0);
    // The text is the contract here, not the identifier: the two are spelt differently, and
    // correcting one to match the other would change what is read and written.
    EXPECT_EQ(rawValue(DebugInfoJsonKey::okBatteryLavel), "OKAY_BATTERY_LEVEL");
    EXPECT_EQ(rawValue(DebugInfoJsonKey::autoStartValue), "AUTO_START_VALUE");
}

TEST(Vocabulary, RetryDelaysDoubleFromOneMinute) {
    int64_t expected = 60000;
    // caseCount picks the enumeration from the type of its argument; the value passed does not
    // matter. Each k is below the count, so the optional can be dereferenced.
    for (int k = 0; k < caseCount(TransmissionAttempts{}); ++k, expected *= 2)
        EXPECT_EQ(rawValue(*fromCaseNumber<TransmissionAttempts>(k)), expected) << "case " << k;
    // Fixes the end of the series too: 60000 × 2^10 = 61440000, so a dropped last case would fail
    // here although the loop would still pass.
    EXPECT_EQ(rawValue(TransmissionAttempts::sixteenHoursThristyTwoMinutes), 61440000);
}

TEST(ToolsExceptionsTest, TextFormQuotesAndEscapesTheReason) {
    struct Case {
        const char* what;
        ToolsExceptions error;
        const char* text;
    };
    // Expected texts are raw strings, so their backslashes are real characters. In the third row
    // the reason holds a real line feed, and the result holds a backslash followed by n.
    const Case cases[] = {
        {"plain reason", {ToolsExceptions::Session, "key cannot be nil"}, R"(Session(reason: "key cannot be nil"))"},
        {"empty reason is kept", {ToolsExceptions::UnitTest, ""}, R"(UnitTest(reason: ""))"},
        {"quote, backslash and line feed escaped",
         {ToolsExceptions::JSONBuilder, "a \"b\" \\c\nd"},
         R"(JSONBuilder(reason: "a \"b\" \\c\nd"))"},
    };
    for (const auto& c : cases) {
        // what() and description() must give the same text, so that a log line reads alike whether
        // the error was caught by its own type or as std::exception.
        EXPECT_STREQ(c.error.what(), c.text) << c.what;
        EXPECT_EQ(c.error.description(), c.text) << c.what;
    }
}

TEST(ToolsExceptionsTest, CasesKeepTheirNumbersAndReasons) {
    // Sample numbers from the start, middle and end of the list: a case inserted anywhere before
    // UserId shifts at least the 33.
    EXPECT_EQ(ToolsExceptions::AesEncryption, 0);
    EXPECT_EQ(ToolsExceptions::NotificationConfig, 15);
    EXPECT_EQ(ToolsExceptions::Session, 29);
    EXPECT_EQ(ToolsExceptions::UserId, 33);
    EXPECT_STREQ(ToolsExceptions::caseName(ToolsExceptions::SecKeyConversion), "SecKeyConversion");
    EXPECT_STREQ(ToolsExceptions::caseName(ToolsExceptions::UserId), "UserId");

    ToolsExceptions a(ToolsExceptions::Session, "same");
    ToolsExceptions b(ToolsExceptions::NoUserSession, "same");
    // Equality takes the case into account: the same reason under another case is a different
    // error.
    EXPECT_FALSE(a == b);
    EXPECT_EQ(a.reason(), "same");
    try {
        throw a;
    } catch (const std::exception& e) {
        // Caught through the base class by reference, the error still gives its full text, with
        // the case name as well as the reason.
        EXPECT_STREQ(e.what(), R"(Session(reason: "same"))");
    }
}

// Gives each endpoint test a full configuration with a different host for every key, so that a URL
// built from the wrong host shows up in its text.
class EndpointTable : public ::testing::Test {
protected:
    // The argument becomes the "urls" section, which replaces the host of single entries; an empty
    // object leaves each entry on its shared host. A later call in the same test replaces the
    // configuration loaded before.
    void useConfiguration(const nlohmann::json& urls) {
        nlohmann::json settings = {
            {"client", "Corvane"}, {"stage", "beta"}, {"crashReporterKey", "k"}, {"pushKey", "p"},
            {"hosts",
             {{"production", "https://prod.test"},
              {"beta", "https://beta.test"},
              {"integration", "https://int.test"},
              {"integrationCollector", "https://intcollector.test"},
              {"debugCollectorOld", "https://olddebug.test"},
              {"sandboxAuthentication", "https://sandbox.test"},
              {"support", "https://support.test"},
              {"helpDesk", "https://helpdesk.test"}}},
            {"urls", urls},
            {"appTokens",
             {{"quillet", "0a1b2c3d-0000-4000-8000-00000000000a"},
              {"mirkaleProd", "0a1b2c3d-0000-4000-8000-00000000000b"},
              {"mirkaleInt", "0a1b2c3d-0000-4000-8000-00000000000c"},
              {"mirkaleBeta", "0a1b2c3d-0000-4000-8000-00000000000d"},
              {"corvaneProd", "0a1b2c3d-0000-4000-8000-00000000000e"},
              {"corvaneInt", "0a1b2c3d-0000-4000-8000-00000000000f"},
              {"corvaneBeta", "0a1b2c3d-0000-4000-8000-000000000010"}}},
        };
        platform::Configuration::loadJson(settings);
    }
    platform::TestEnvironment env;
};

TEST_F(EndpointTable, UrlsAreTheEntrysHostFollowedByItsPath) {
    useConfiguration(nlohmann::json::object());
    struct Case {
        HalvornUrl url;
        const char* text;
    };
    // Several rows differ in one part only. debugInfoBeta and debugInfoBetaOld share a path but
    // not a host, while the two beta j6 collectors share a host but differ in the version in the
    // path.
    const Case cases[] = {
        {HalvornUrl::activationMirkaleCorvane, "https://sandbox.test/1.0/authentication/activation"},
        {HalvornUrl::activationStrandel, "https://support.test/api/activateTestDrive"},
        {HalvornUrl::collectorStrandelInt, "https://intcollector.test/1.0/pellicor"},
        {HalvornUrl::debugInfoBeta, "https://beta.test/1.0/debug"},
        {HalvornUrl::debugInfoBetaOld, "https://olddebug.test/1.0/debug"},
        {HalvornUrl::j6CollectorQuilletMirkaleStrandelBeta, "https://beta.test/1.0/j6"},
        {HalvornUrl::j6CollectorCorvaneBeta, "https://beta.test/2.0/j6"},
        {HalvornUrl::zendeskApi, "https://helpdesk.test/api/v2"},
    };
    for (const auto& c : cases) EXPECT_EQ(rawValue(c.url), c.text) << caseName(c.url);
    // The position in the list is pinned as well, since a number is all that rawValueOfCase gets.
    EXPECT_EQ(hashValue(HalvornUrl::j6CollectorCorvaneBeta), 30);
    EXPECT_EQ(rawValue(HalvornEnvironmentUrls::INT), "https://int.test");
}

TEST_F(EndpointTable, EqualTextsResolveToTheLowerCaseAndOverridesSeparateThem) {
    useConfiguration(nlohmann::json::object());
    // Without overrides two cases can have the same text, so the way back from text to case is
    // ambiguous; the one with the lower number wins.
    EXPECT_EQ(fromRawValue<HalvornUrl>("https://int.test/gamify/api"), HalvornUrl::baseMirkaleInt);
    // A trailing slash makes it another text: URLs are compared as strings, not normalised.
    EXPECT_EQ(fromRawValue<HalvornUrl>("https://beta.test/1.0/debug/"), std::nullopt);

    // The override swaps the host and keeps the path "/gamify/api". Now the two texts differ, and
    // each leads back to its own case.
    useConfiguration({{"baseCorvaneInt", "https://corvane-int.test"}});
    EXPECT_EQ(rawValue(HalvornUrl::baseMirkaleInt), "https://int.test/gamify/api");
    EXPECT_EQ(fromRawValue<HalvornUrl>("https://corvane-int.test/gamify/api"), HalvornUrl::baseCorvaneInt);
}

TEST_F(EndpointTable, TokensComeFromTheConfiguration) {
    useConfiguration(nlohmann::json::object());
    for (int k = 0; k < caseCount(HalvornAppToken{}); ++k)
        EXPECT_EQ(rawValueOfCase<HalvornAppToken>(k)->size(), 36u) << k;
    EXPECT_EQ(fromRawValue<HalvornAppToken>("0a1b2c3d-0000-4000-8000-000000000010"), HalvornAppToken::corvaneBeta);
    // Only the letter case of the digits differs, yet there is no match: tokens are compared as
    // text, not as UUID values.
    EXPECT_EQ(fromRawValue<HalvornAppToken>("0A1B2C3D-0000-4000-8000-000000000010"), std::nullopt);
}

TEST_F(EndpointTable, AMissingHostIsAnErrorNamingTheKey) {
    // Only the beta host is present, and there is no "urls" section. Loading succeeds all the
    // same; the gap is reported when an entry that needs the missing host is read.
    nlohmann::json settings = {{"client", "Corvane"}, {"stage", "beta"}, {"crashReporterKey", "k"},
                               {"pushKey", "p"},      {"hosts", {{"beta", "https://beta.test"}}},
                               {"appTokens", nlohmann::json::object()}};
    platform::Configuration::loadJson(settings);
    EXPECT_EQ(rawValue(HalvornUrl::debugInfoBeta), "https://beta.test/1.0/debug");
    try {
        rawValue(HalvornUrl::zendeskApi);
        // Reached only when no exception was thrown, as without this line a silent success would
        // pass the test.
        FAIL() << "a missing host must not give a URL";
    } catch (const platform::ConfigurationError& e) {
        // Looks for the dotted key inside the message rather than comparing the whole, which
        // leaves the wording free to change.
        EXPECT_NE(std::string(e.what()).find("hosts.helpDesk"), std::string::npos) << e.what();
    }
    EXPECT_THROW(rawValue(HalvornAppToken::corvaneBeta), platform::ConfigurationError);
}

}  // namespace tools
