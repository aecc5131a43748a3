// The tag script file: what it fills, and errors that name the file and the line at fault.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/testing/TestEnvironment.h"
#include "sim/tag/TagScriptReader.h"

namespace sim {
namespace {

using Bytes = std::vector<uint8_t>;

// Reads a text with a value for each member checked below, then an empty object. The "_comment"
// member raises no error, unlike the misspelt name in the next test. Hexadecimal texts may use
// either case and any spacing shown here: "55 61 12" and "5521 0276" both give whole bytes.
TEST(TagScriptReader, FillsEveryMemberAndKeepsDefaultsForMissingOnes) {
    const char* text = R"({
  "_comment": "two records in one chunk",
  "macDigits": "1234abCD",
  "key": "00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f",
  "challenge": "DEADBEEF",
  "accessGranted": 7, "accessRefused": 8,
  "version": {"product": 9, "transport": 10, "application": 11, "label": 47, "number": 4294967295, "bank": 1},
  "areaLogSize": 4096, "sentAcked": 12,
  "chunkBytes": 16,
  "slices": [3, 0, 7],
  "logRecords": ["55 61 12 10 27 00 00 26 00 01 02 34", "5521 0276"],
  "frameFaults": [{"frame": 2, "kind": "truncate"}, {"kind": "corrupt", "frame": 5}]
})";
    const TagScript script = TagScriptReader::parse(text, "tag.json");
    EXPECT_EQ(script.macDigits, "1234abCD");
    EXPECT_EQ(script.key, (Bytes{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}));
    EXPECT_EQ(script.challenge, (std::array<uint8_t, 4>{0xDE, 0xAD, 0xBE, 0xEF}));
    EXPECT_EQ(script.accessGranted, 7);
    EXPECT_EQ(script.accessRefused, 8);
    EXPECT_EQ(script.version.product, 9);
    EXPECT_EQ(script.version.transport, 10);
    EXPECT_EQ(script.version.application, 11);
    EXPECT_EQ(script.version.label, 47);
    // The largest value of 32 unsigned bits; reading it through a signed int would lose it.
    EXPECT_EQ(script.version.number, 4294967295u);
    EXPECT_EQ(script.version.bank, 1);
    EXPECT_EQ(script.areaLogSize, 4096u);
    EXPECT_EQ(script.sentAcked, 12u);
    EXPECT_EQ(script.chunkBytes, 16u);
    // Order counts, and a slice of 0 is kept rather than dropped.
    EXPECT_EQ(script.slices, (std::vector<std::size_t>{3, 0, 7}));
    EXPECT_EQ(script.logRecords, (std::vector<Bytes>{{0x55, 0x61, 0x12, 0x10, 0x27, 0x00, 0x00, 0x26, 0x00, 0x01, 0x02, 0x34},
                                                     {0x55, 0x21, 0x02, 0x76}}));
    // Has to be fatal: the next lines index both faults and would read past the end of a shorter
    // list.
    ASSERT_EQ(script.frameFaults.size(), 2u);
    EXPECT_EQ(script.frameFaults[0].frame, 2u);
    EXPECT_EQ(script.frameFaults[0].kind, TagScript::FrameFault::Kind::truncate);
    // This fault gives its kind before its frame, so the order of members in the text must not
    // matter.
    EXPECT_EQ(script.frameFaults[1].frame, 5u);
    EXPECT_EQ(script.frameFaults[1].kind, TagScript::FrameFault::Kind::corrupt);

    // Compared with a default-built TagScript, so a changed default needs no change here.
    const TagScript defaults = TagScriptReader::parse("{}", "empty.json");
    const TagScript plain;
    EXPECT_EQ(defaults.macDigits, plain.macDigits);
    EXPECT_EQ(defaults.key, plain.key);
    EXPECT_EQ(defaults.slices, plain.slices);
    EXPECT_EQ(defaults.chunkBytes, plain.chunkBytes);
    EXPECT_TRUE(defaults.logRecords.empty());
    EXPECT_TRUE(defaults.frameFaults.empty());
}

TEST(TagScriptReader, NamesTheFileAndTheLineOfWhatIsWrong) {
    // One faulty text with the full message it must raise; `what` only labels a failed case.
    struct Case {
        const char* what;
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"not JSON", "{\n  \"key\": \"00\",\n  \"slices\": [1 2]\n}", "tag.json:3: not JSON: syntax error"},
        {"cut short", "{\n  \"slices\": [1,\n", "tag.json:2: not JSON: syntax error"},
        {"empty file", "", "tag.json:1: not JSON: syntax error"},
        {"not an object", "[1]", "tag.json:1: a tag script must be an object"},
        {"misspelt member", "{\n  \"macDigits\": \"12345678\",\n  \"chunkbytes\": 4\n}", "tag.json:3: unknown member \"chunkbytes\""},
        {"key of 15 bytes", "{\n\n  \"key\": \"000102030405060708090a0b0c0d0e\"}",
         "tag.json:3: \"key\" must be a text of 32 hexadecimal digits"},
        {"key that is a number", "{\"key\": 5}", "tag.json:1: \"key\" must be a text of 32 hexadecimal digits"},
        {"challenge not hexadecimal", "{\"challenge\": \"0a0b0c0g\"}", "tag.json:1: \"challenge\" must be a text of 8 hexadecimal digits"},
        {"mac digits too short", "{\"macDigits\": \"1234\"}", "tag.json:1: \"macDigits\" must be a text of 8 hexadecimal digits"},
        {"record not starting with 55", "{\"logRecords\": [\n  \"55 21 02 76\",\n  \"21 02\"\n]}",
         "tag.json:3: a log record starts with 55"},
        {"record of an odd digit count", "{\"logRecords\": [\"55 2\"]}", "tag.json:1: \"logRecords/0\" must be a text of hexadecimal digits"},
        {"negative number", "{\n\"sentAcked\":\n -1\n}", "tag.json:3: \"sentAcked\" must be a whole number from 0 to 4294967295"},
        {"fraction", "{\"chunkBytes\": 2.5}", "tag.json:1: \"chunkBytes\" must be a whole number from 1 to 65535"},
        {"chunk of nothing", "{\"chunkBytes\": 0}", "tag.json:1: \"chunkBytes\" must be a whole number from 1 to 65535"},
        {"version byte too large", "{\"version\": {\n\"label\": 256}}", "tag.json:2: \"version/label\" must be a whole number from 0 to 255"},
        {"unknown version member", "{\"version\": {\"build\": 1}}", "tag.json:1: unknown member \"version/build\""},
        {"slices not a list", "{\"slices\": 20}", "tag.json:1: \"slices\" must be a list"},
        {"fault of no kind", "{\"frameFaults\": [{\"frame\": 1}]}", "tag.json:1: a frame fault has a \"frame\" and a \"kind\""},
        {"fault of an unknown kind", "{\"frameFaults\": [\n{\"frame\": 1,\n \"kind\": \"drop\"}]}",
         "tag.json:3: \"kind\" must be \"truncate\" or \"corrupt\""},
        {"fault at frame 0", "{\"frameFaults\": [{\"frame\": 0, \"kind\": \"corrupt\"}]}",
         "tag.json:1: \"frameFaults/0/frame\" must be a whole number from 1 to 4294967295"},
        {"nested too deeply", "{\"_x\": [[[[[[[[[[[[[[[[[[[[1]]]]]]]]]]]]]]]]]]]}", "tag.json:1: nested too deeply"},
    };
    for (const auto& c : cases) {
        try {
            // The name "tag.json" only labels the message here, as the text comes from memory.
            TagScriptReader::parse(c.text, "tag.json");
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const TagScriptError& e) {
            EXPECT_EQ(std::string(e.what()), c.error) << c.what;
        }
    }
}

TEST(TagScriptReader, ReadsAFileAndNamesAMissingOne) {
    platform::TestEnvironment env;
    const auto path = env.dataDirectory() / "tag.json";
    std::ofstream(path) << "{\n  \"macDigits\": \"87654321\",\n  \"chunkBytes\": \"many\"\n}\n";
    try {
        TagScriptReader::readFile(path);
        ADD_FAILURE() << "accepted";
    } catch (const TagScriptError& e) {
        // Here the message starts with the full path that was passed in, not the bare file name.
        EXPECT_EQ(std::string(e.what()), path.string() + ":3: \"chunkBytes\" must be a whole number from 1 to 65535");
    }
    // Opening the stream again empties the file first, so none of the faulty text remains.
    std::ofstream(path) << "{\"macDigits\": \"87654321\"}";
    EXPECT_EQ(TagScriptReader::readFile(path).macDigits, "87654321");
    try {
        TagScriptReader::readFile(env.dataDirectory() / "missing.json");
        ADD_FAILURE() << "accepted";
    } catch (const TagScriptError& e) {
        // Without a text there is no line to name, so the path is followed by the reason alone.
        EXPECT_EQ(std::string(e.what()), (env.dataDirectory() / "missing.json").string() + ": cannot be read");
    }
}

}  // namespace
}  // namespace sim
