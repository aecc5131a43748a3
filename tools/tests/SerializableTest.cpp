/*
 * Checks how objects derived from Serializable turn into JSON. Small classes list their fields
 * through listFields or replace toDictionary, and the tests compare what toDictionary, toJson and
 * toJsonString return with exact values. Base and derived classes show which listed fields count,
 * a holder shows nesting, and a class with a replaceable filler feeds in values that JSON cannot
 * hold. The last class changes keys and drops values through the format hooks.
 */
#include <cmath>
#include <limits>
#include <memory>
#include <optional>

#include <gtest/gtest.h>

#include "platform/foundation/Console.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/testing/TestEnvironment.h"
#include "tools/serialization/Serializable.h"
#include "platform/foundation/Notification.h"
#include <nlohmann/json.hpp>

using tools::Serializable;

namespace {

// A packet-like base with a word of its own, as the tag packets have.
class WordPacket : public Serializable {
public:
    // The two bytes differ, so a swapped byte order would show: 0x0102 prints as 258, 0x0201 would
    // print as 513.
    uint16_t mwPacketWord = 0x0102;

protected:
    void listFields(Fields& fields) const override { fields.forClass<WordPacket>().add("mwPacketWord", mwPacketWord); }
};

// Lists its fields under its own class and does not call the listFields of WordPacket.
class Position : public WordPacket {
public:
    bool mbFix = true;
    // Lies above the signed 8-bit range: read as a signed byte it would print as 200 - 256 = -56.
    uint8_t mbSatellites = 200;
    // Starts empty, so the key stays out of the JSON until a test assigns a number.
    std::optional<int32_t> miAltitude;
    double mdSpeed = 12.5;
    // Has no exact binary form; widened to double it is about 0.100000001490116, so the expected
    // 0.1 needs float-aware printing.
    float mfHeading = 0.1f;
    std::string msName = "tag";
    std::vector<uint16_t> mwaCells{1, 2};

protected:
    void listFields(Fields& fields) const override {
        fields.forClass<Position>()
            .add("mbFix", mbFix)
            .add("mbSatellites", mbSatellites)
            .add("miAltitude", miAltitude)
            .add("mdSpeed", mdSpeed)
            .add("mfHeading", mfHeading)
            .add("msName", msName)
            .add("mwaCells", mwaCells);
    }
};

// Declares nothing of its own.
class PlainPosition : public Position {};

// Bypasses listFields altogether, which lets the nesting test see whether a holder calls the
// virtual toDictionary of its members.
class CustomLog : public Serializable {
public:
    Dictionary toDictionary() const override { return {{"custom", true}}; }
};

class Holder : public Serializable {
public:
    std::shared_ptr<CustomLog> mLog = std::make_shared<CustomLog>();
    std::vector<std::shared_ptr<CustomLog>> mLogs{std::make_shared<CustomLog>(), std::make_shared<CustomLog>()};
    // An empty array and a null pointer are treated differently: this one gives [], while mMissing
    // gives no key.
    std::vector<std::shared_ptr<Position>> mEmpty;
    std::unique_ptr<Position> mMissing;
    platform::Data mData;
    platform::Date mDate{1.5};

protected:
    void listFields(Fields& fields) const override {
        fields.forClass<Holder>()
            .add("mLog", mLog)
            .add("mLogs", mLogs)
            .add("mEmpty", mEmpty)
            .add("mMissing", mMissing)
            .add("mData", mData)
            .add("mDate", mDate);
    }
};

enum class Mode { on, off };

// One field of a kind that JSON cannot hold, chosen per test.
class Troubled : public Serializable {
public:
    // Must be set before an object is converted, because listFields calls it unconditionally and
    // an empty std::function throws std::bad_function_call.
    std::function<void(Fields&)> fill;

protected:
    void listFields(Fields& fields) const override { fill(fields.forClass<Troubled>()); }
};

// Renames two fields onto one key and drops a value through formatValue.
class Renaming : public Serializable {
public:
    std::string formatKey(const std::string& name) const override { return name == "b" ? "a" : name; }
    std::optional<Value> formatValue(std::optional<Value> value, const std::string& forKey) const override {
        if (forKey == "drop") return std::nullopt;
        return value;
    }

protected:
    void listFields(Fields& fields) const override {
        // Traced through the hooks: "drop" yields no value, "a" stores 1, "b" is renamed to "a"
        // and replaces it with 2, and the last "drop" again yields nothing. That leaves {"a":2}.
        fields.forClass<Renaming>().add("drop", 0).add("a", 1).add("b", 2).add("drop", 3);
    }
};

TEST(Serializable, ListsOnlyTheFieldsOfTheObjectsOwnClassInOrder) {
    Position position;
    EXPECT_EQ(*position.toJsonString(),
              R"({"mbFix":true,"mbSatellites":200,"mdSpeed":12.5,"mfHeading":0.1,"msName":"tag","mwaCells":[1,2]})")
        << "no packet word of the base, no absent altitude, true not 1, 200 not -56, 0.1f written as 0.1";

    position.miAltitude = -3;
    EXPECT_EQ(position.toDictionary()["miAltitude"], -3) << "a present optional has its member";

    // PlainPosition inherits the listFields of Position, but the fields are listed for class
    // Position and the object is a PlainPosition, so none of them count.
    EXPECT_EQ(*PlainPosition().toJsonString(), "{}") << "a class that declares nothing yields nothing of its bases";
    EXPECT_EQ(*WordPacket().toJsonString(), R"({"mwPacketWord":258})");
    EXPECT_EQ(*Serializable().toJsonString(), "{}");
}

TEST(Serializable, NestsObjectsBuffersAndDates) {
    Holder holder;
    // 49 bytes are 16 groups of three and one byte over: 64 characters, then a line break, then
    // one padded group of four, 70 in total.
    holder.mData.bytes.assign(49, 0xFB);
    const auto dictionary = holder.toDictionary();
    EXPECT_EQ(dictionary["mLog"], Serializable::Value({{"custom", true}})) << "an override of toDictionary applies";
    EXPECT_EQ(dictionary["mLogs"].dump(), R"([{"custom":true},{"custom":true}])");
    EXPECT_EQ(dictionary["mEmpty"].dump(), "[]");
    EXPECT_FALSE(dictionary.contains("mMissing")) << "a null object is absent";
    EXPECT_EQ(dictionary["mDate"], 1.5);

    const std::string base64 = dictionary["mData"];
    ASSERT_EQ(base64.size(), 70u) << "64 characters, CR LF, 4 characters";
    // Starts at the last group of the first line. Three bytes 0xFB give the 6-bit values 62, 63,
    // 47, 59, or "+/v7"; the single one gives 62 and 48, or "+w" with padding.
    EXPECT_EQ(base64.substr(60), "+/v7\r\n+w==");
    EXPECT_NE(holder.toJsonString()->find(R"(\r\n)"), std::string::npos) << "the line break is escaped in the text";

    const auto pretty = holder.toJsonString(true);
    ASSERT_TRUE(pretty);
    EXPECT_NE(pretty->find('\n'), std::string::npos);
    // Both texts are parsed first, because they differ in white space and may only agree in
    // content.
    EXPECT_EQ(Serializable::Value::parse(*pretty), Serializable::Value::parse(*holder.toJsonString()));
}

TEST(Serializable, ValuesWithoutJsonFormGiveNothingSilently) {
    platform::TestEnvironment env;
    int posts = 0;
    platform::NotificationCenter::defaultCenter().addObserver(
        nullptr, Serializable::crashReporterLogEvent, [&](const platform::Notification&) { ++posts; });
    // Must exist before the conversions below, so that a line they print is caught and fails the
    // test.
    platform::Console::Capture capture;

    using Fields = Serializable::Fields;
    struct Row { const char* what; std::function<void(Fields&)> fill; };
    // The text rows use different kinds of bad UTF-8: 0xFF never occurs in it, C0 80 is an
    // overlong form of the zero character, and E2 82 is a three-byte sequence without its last
    // byte.
    const Row rows[] = {
        {"not a number", [](Fields& f) { f.add("x", std::numeric_limits<double>::quiet_NaN()); }},
        {"infinite float", [](Fields& f) { f.add("x", std::numeric_limits<float>::infinity()); }},
        {"array of dates", [](Fields& f) { f.add("x", std::vector<platform::Date>{{1.0}}); }},
        {"array of buffers", [](Fields& f) { f.add("x", std::vector<platform::Data>{{}}); }},
        {"enumeration value", [](Fields& f) { f.add("x", Mode::on); }},
        {"invalid UTF-8 text", [](Fields& f) { f.add("x", std::string("a\xFF")); }},
        {"invalid UTF-8 in an array", [](Fields& f) { f.add("x", std::vector<std::string>{"ok", "\xC0\x80"}); }},
        {"invalid UTF-8 key", [](Fields& f) { f.add("\xE2\x82", 1); }},
        {"NaN inside JSON", [](Fields& f) { f.add("x", nlohmann::json::array({std::nan("")})); }},
        {"null element of an object array", [](Fields& f) { f.add("x", std::vector<std::shared_ptr<CustomLog>>{nullptr}); }},
        {"nested object without JSON form", [](Fields& f) {
             // The NaN sits one level down, so the outer object has to lose its JSON form because
             // of a member's field.
             auto inner = std::make_shared<Troubled>();
             inner->fill = [](Fields& g) { g.add("y", std::nan("")); };
             f.add("x", inner);
         }},
    };
    for (const auto& r : rows) {
        Troubled object;
        object.fill = r.fill;
        // Building the dictionary must not throw even here; the missing JSON form shows in the
        // empty results of the two calls that follow.
        EXPECT_NO_THROW(object.toDictionary()) << r.what;
        EXPECT_FALSE(object.toJson()) << r.what;
        EXPECT_FALSE(object.toJsonString()) << r.what;
    }
    EXPECT_EQ(posts, 0);
    EXPECT_TRUE(capture.lines().empty());

    // The counterpart to the rows above: a null inside a JSON value is kept, whereas a null
    // element in an array of objects is refused.
    Troubled fine;
    fine.fill = [](Fields& f) {
        f.add("x", std::string("caf\xC3\xA9")).add("y", nlohmann::json{{"k", nullptr}}).add("z", std::vector<bool>{true});
    };
    EXPECT_EQ(*fine.toJsonString(), "{\"x\":\"caf\xC3\xA9\",\"y\":{\"k\":null},\"z\":[true]}")
        << "valid UTF-8, nulls and arrays of Booleans pass";
}

TEST(Serializable, FormatHooksDecideKeysAndValues) {
    EXPECT_EQ(*Renaming().toJsonString(), R"({"a":2})") << "the later field wins a shared key; an absent value removes";
}

}  // namespace
