#include <map>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/testing/DeepJson.h"
#include "platform/testing/TestEnvironment.h"
#include "tools/transmission/HttpRequestBuilder.h"
#include "tools/transmission/JSONBuilder.h"

using tools::HttpRequestBuilder;
using tools::JSONBuilder;
using tools::ToolsExceptions;

namespace {

// Stand-ins with the getters of the record classes, which the record queues build.
struct TestEntity {
    std::string data = "ZW5jcnlwdGVk";
    std::string secret = "d3JhcHBlZA==";
    std::string userId = "user-1";
    std::string timeStamp = "1700000000.0";
    std::string thisData() const { return data; }
    std::string thisSecret() const { return secret; }
    std::string thisUserId() const { return userId; }
    std::string thisTimeStamp() const { return timeStamp; }
};

struct TestDebugInfo {
    std::string event = "TRIP_START";
    int64_t type = 3;
    std::map<std::string, std::string> content;
    std::string thisEvent() const { return event; }
    std::string thisUid() const { return "uid-1"; }
    std::string thisCompanyId() const { return "company"; }
    int64_t thisType() const { return type; }
    std::string thisName() const { return "name"; }
    std::string thisPhoneManufacturer() const { return "Apple"; }
    std::string thisGpsLevel() const { return "high"; }
    std::string thisOs() const { return "iOS 16.0"; }
    std::string thisAppVersion() const { return "1.0"; }
    std::string thisUserId() const { return "user-1"; }
    std::string thisBatteryLevel() const { return "80"; }
    std::string thisPhoneModel() const { return "iPhone14,2"; }
    const std::map<std::string, std::string>& thisDebugInfoContent() const { return content; }
};

template <class Work>
ToolsExceptions caught(Work work) {
    try {
        work();
    } catch (const ToolsExceptions& e) {
        return e;
    }
    ADD_FAILURE() << "nothing was thrown";
    return ToolsExceptions(ToolsExceptions::UnitTest, "");
}

TEST(JSONBuilder, EncryptedBodyBytesAndOrder) {
    TestEntity e;
    EXPECT_EQ(JSONBuilder::buildJson(&e),
              R"({"event":"ZW5jcnlwdGVk","name":"test","secret":"d3JhcHBlZA==","user_id":"user-1","timestamp":1700000000.0})");
    e.userId = "a\"b\\c\nd";
    auto parsed = nlohmann::json::parse(JSONBuilder::buildJson(&e));
    EXPECT_EQ(parsed["user_id"], "a\"b\\c\nd") << "escaped, and survives the trip";
    EXPECT_TRUE(parsed["timestamp"].is_number());

    // The time stamp is read as a number, never pasted: text that is no number cannot change the body.
    e.timeStamp = R"(1,"admin":true)";
    EXPECT_EQ(caught([&] { JSONBuilder::buildJson(&e); }).errorCase(), ToolsExceptions::JSONBuilder);
    e.timeStamp = "1700000000.0";
    e.data = std::string("\xff\xfe", 2);
    EXPECT_EQ(caught([&] { JSONBuilder::buildJson(&e); }).reason(),
              "Something went wrong with converting the JSON to an NSData.");
    EXPECT_EQ(caught([] { JSONBuilder::buildJson(static_cast<const TestEntity*>(nullptr)); }).reason(),
              "encryptedEntity cannot be nil.");
}

TEST(JSONBuilder, DebugInfoTextBytesAndContent) {
    TestDebugInfo d;
    const std::string head =
        R"({"event":"TRIP_START","uid":"uid-1","companyId":"company","type":3,"name":"name","phoneManufacturer":"Apple",)"
        R"("gpsLevel":"high","os":"iOS 16.0","appVersion":"1.0","userId":"user-1","batteryLevel":"80","phoneModel":"iPhone14,2",)";
    EXPECT_EQ(JSONBuilder::convertDebugInfoToJsonString(&d), head + R"("content":{}})");
    d.content = {{"a", "1"}};
    EXPECT_EQ(JSONBuilder::convertDebugInfoToJsonString(&d), head + R"("content":{"a":"1"}})");
    d.content = {{"a", "1"}, {"b", "quote \" slash \\ line\nbreak"}, {"c", "3"}};
    const auto text = JSONBuilder::convertDebugInfoToJsonString(&d);
    auto back = JSONBuilder::convertJsonStringToDict(text);
    EXPECT_EQ(back.size(), 13u);
    EXPECT_EQ(back["content"]["b"], "quote \" slash \\ line\nbreak");
    EXPECT_EQ(back["content"].size(), 3u);
    EXPECT_TRUE(back["type"].is_number_integer());
    EXPECT_EQ(caught([] { JSONBuilder::convertDebugInfoToJsonString(static_cast<const TestDebugInfo*>(nullptr)); }).reason(),
              "debugInfo cannot be nil.");
}

TEST(JSONBuilder, TextToDictionaryRefusesWhatIsNoObject) {
    const std::string wrapped = "Failed to convert json string to dictionary with error JSONBuilder(reason: \"Failed to "
                                "convert json string to dictionary.\").";
    for (const std::string& text : {std::string("[1,2]"), std::string("42"), std::string("{\"broken\":"), std::string(),
                                    "{\"a\":" + platform::testing::deepJsonHidingBrackets(100000) + "}",
                                    "{\"a\":" + platform::testing::deepJson(100000) + "}"})
        EXPECT_EQ(caught([&] { JSONBuilder::convertJsonStringToDict(text); }).reason(), wrapped) << text.substr(0, 20);
    EXPECT_EQ(caught([] { JSONBuilder::convertJsonStringToDict(std::nullopt); }).reason(), "jsonString cannot be nil.");
    EXPECT_EQ(JSONBuilder::convertJsonStringToDict(std::string(R"({"a":[1]})"))["a"][0], 1);
}

TEST(HttpRequestBuilder, EncryptedRequest) {
    platform::TestEnvironment env;
    TestEntity e;
    auto request = HttpRequestBuilder::buildRequest(&e, std::string("https://collector.example/logs"), std::string(""));
    ASSERT_TRUE(request);
    EXPECT_EQ(request->method, "POST");
    EXPECT_EQ(request->url, "https://collector.example/logs");
    ASSERT_EQ(request->headers.size(), 2u);
    EXPECT_EQ(request->headers[0], std::make_pair(std::string("Content-Type"), std::string("application/json")));
    EXPECT_EQ(request->headers[1], std::make_pair(std::string("App-Token"), std::string(""))) << "an empty token is kept";
    EXPECT_EQ(request->body, JSONBuilder::buildJson(&e));
}

TEST(HttpRequestBuilder, DebugInfoRequestHasNoHeaders) {
    TestDebugInfo d;
    auto request = HttpRequestBuilder::buildRequest(&d, std::string("https://collector.example/debug"));
    ASSERT_TRUE(request);
    EXPECT_EQ(request->method, "POST");
    EXPECT_TRUE(request->headers.empty());
    EXPECT_EQ(request->body, JSONBuilder::convertDebugInfoToJsonString(&d));
}

TEST(HttpRequestBuilder, RefusalsInOrder) {
    platform::TestEnvironment env;
    const TestEntity* noEntity = nullptr;
    const TestDebugInfo* noDebugInfo = nullptr;
    TestEntity e;
    TestDebugInfo d;
    const std::optional<std::string> url = "https://collector.example/x";
    struct Case {
        const char* reason;
        std::function<void()> call;
    };
    const Case cases[] = {
        {"encryptedEntity cannot be nil.", [&] { HttpRequestBuilder::buildRequest(noEntity, std::nullopt, std::nullopt); }},
        {"url cannot be nil.", [&] { HttpRequestBuilder::buildRequest(&e, std::nullopt, std::nullopt); }},
        {"appToken cannot be nil.", [&] { HttpRequestBuilder::buildRequest(&e, url, std::nullopt); }},
        {"debugInfo cannot be nil.", [&] { HttpRequestBuilder::buildRequest(noDebugInfo, std::nullopt); }},
        {"url cannot be nil.", [&] { HttpRequestBuilder::buildRequest(&d, std::nullopt); }},
        {"url is not a valid URL.", [&] { HttpRequestBuilder::buildRequest(&d, std::string("not a url")); }},
    };
    for (const auto& c : cases) {
        auto error = caught(c.call);
        EXPECT_EQ(error.errorCase(), ToolsExceptions::HttpRequestBuilder) << c.reason;
        EXPECT_EQ(error.reason(), c.reason);
    }
    e.timeStamp = "soon";
    auto wrapped = caught([&] { HttpRequestBuilder::buildRequest(&e, url, std::string("t")); });
    EXPECT_EQ(wrapped.reason().rfind("Failed to build EncryptedEntity request with error JSONBuilder(reason: \"", 0), 0u)
        << wrapped.reason();
}

}  // namespace
