/*
 * Checks how an XML table of packet rows is parsed into detail records found by id, and how queue
 * names are derived from row attributes and queue defaults. Tests mostly wrap a small body with
 * rows, build a configuration from that text and query it; others read the shipped resource or a
 * resource file they write themselves. A parsing fault does not escape the constructor: it becomes
 * a failure line on the console, and rows completed before it stay. An unknown id, in contrast,
 * makes getIdDetail throw. Records are shared within one configuration and separate between
 * configurations.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/foundation/Console.h"
#include "platform/testing/TestEnvironment.h"
#include "tethering/packet/DataPacketConfiguration.h"
#include "tethering/packet/Errors.h"

using tethering::DataPacketConfiguration;
using tethering::DataPacketDetail;
namespace Errors = tethering::Errors;

namespace {

class DataPacketConfigurationTest : public ::testing::Test {
protected:
    platform::TestEnvironment env;
    platform::Console::Capture console;

    // Turns the lookup's exception into a bool, and checks on the way that the error is
    // packetNotExist. An exception of another type is not caught here and fails the test.
    static bool found(const DataPacketConfiguration& config, int64_t id) {
        try {
            config.getIdDetail(id);
            return true;
        } catch (const Errors::DataPacketConfiguration& e) {
            EXPECT_EQ(e, Errors::DataPacketConfiguration::packetNotExist);
            return false;
        }
    }
};

// Supplies the single root element that XML requires, so a body may hold several rows or none.
std::string rows(const std::string& body) { return "<DataPacketConfiguration>" + body + "</DataPacketConfiguration>"; }

TEST_F(DataPacketConfigurationTest, FindsARowOnlyUnderItsPlainDecimalIdText) {
    struct Case { const char* what; const char* idText; int64_t lookup; bool expected; };
    // A lookup has to match the stored id text exactly. Looking for 12 means looking for the text
    // 12, so a row stored under 012 or +12 is present in the list yet out of reach of getIdDetail.
    const Case cases[] = {
        {"plain digits are found",            "12",  12, true},
        {"a leading zero is stored apart",    "012", 12, false},
        {"a sign is stored apart",            "+12", 12, false},
        {"a space is stored apart",           " 12", 12, false},
        {"zero is an id like any other",      "0",   0,  true},
        {"the largest id of the packet word", "16383", 16383, true},
    };
    for (const auto& c : cases) {
        DataPacketConfiguration config(rows(std::string("<DataPacket id=\"") + c.idText + "\"><class>a.B</class></DataPacket>"));
        EXPECT_EQ(found(config, c.lookup), c.expected) << c.what;
        EXPECT_EQ(config.getDataPacketList().count(c.idText), 1u) << c.what << ": the row is stored all the same";
    }
}

TEST_F(DataPacketConfigurationTest, LaterRowWithTheSameIdReplacesTheEarlierOne) {
    // Rows are keyed by id, so the second row takes the place of the first and the list keeps one
    // entry.
    DataPacketConfiguration config(rows(R"(<DataPacket id="7"><class>a.First</class></DataPacket>
                                           <DataPacket id="7"><class>a.Second</class></DataPacket>)"));
    EXPECT_EQ(config.getIdDetail(7)->msClassName, "a.Second");
    EXPECT_EQ(config.getDataPacketList().size(), 1u);
}

TEST_F(DataPacketConfigurationTest, RowWithoutIdIsSkippedWithEverythingInsideIt) {
    // A missing id and an empty id are treated alike.
    for (const char* skipped : {R"(<DataPacket>)", R"(<DataPacket id="">)"}) {
        DataPacketConfiguration config(rows(std::string(R"(<DataPacket id="3" persistent="true"><class>a.Kept</class>
                                                              <rx><get size="2"/></rx></DataPacket>)") +
                                            skipped +
                                            R"(<class>a.Lost</class><rx><get size="9" dyn="true"/></rx></DataPacket>)"));
        EXPECT_EQ(config.getDataPacketList().size(), 1u) << skipped;
        auto kept = config.getIdDetail(3);
        EXPECT_EQ(kept->msClassName, "a.Kept") << skipped;
        // If the contents of the skipped row were still applied, they would land in the row before
        // it: size 9 would overwrite 2 and the dynamic flag would be set.
        EXPECT_EQ(kept->miRxGet, 2) << skipped;
        EXPECT_FALSE(kept->bRxGetDyn) << skipped;
        EXPECT_EQ(config.getQueues().size(), 1u) << skipped << ": only the kept row's class took a queue";
    }
}

TEST_F(DataPacketConfigurationTest, ReadsSizesAndDynamicFlagsPerDirectionAndType) {
    // The same three element names occur under rx and tx, so the enclosing direction decides which
    // field is filled. The values differ between the two, which makes a mix-up visible.
    DataPacketConfiguration config(rows(R"(
        <DataPacket id="1"><class>a.P</class>
          <rx><get size="4" dyn="TRUE"/><set size="+6"/><status size="8" dyn="true"/></rx>
          <tx><get size="0"/><set size="-1" dyn="true"/><status size="3"/></tx>
        </DataPacket>
        <DataPacket id="2"><class>a.Q</class><tx><set size="5"/></tx></DataPacket>)"));
    auto d = config.getIdDetail(1);
    EXPECT_EQ(d->miRxGet, 4);
    EXPECT_FALSE(d->bRxGetDyn) << "only the exact text true marks a size dynamic";
    EXPECT_EQ(d->miRxSet, 6);
    EXPECT_EQ(d->miRxStatus, 8);
    EXPECT_TRUE(d->bRxStatusDyn);
    EXPECT_EQ(d->miTxGet, 0);
    // A negative size is stored as written, and its dynamic flag is read independently of it.
    EXPECT_EQ(d->miTxSet, -1);
    EXPECT_TRUE(d->bTxSetDyn);
    EXPECT_EQ(d->miTxStatus, 3);
    EXPECT_FALSE(d->bTxChk) << "the resource cannot set the checksum flag";

    // Row 2 has no rx element, so its receive sizes keep the marker for a type that is not
    // foreseen. Row 1's sizes must not carry over.
    auto noRx = config.getIdDetail(2);
    EXPECT_EQ(noRx->miRxGet, DataPacketDetail::DATA_PACKET_TYPE_NOT_FORESEEN);
    EXPECT_EQ(noRx->miRxSet, DataPacketDetail::DATA_PACKET_TYPE_NOT_FORESEEN);
    EXPECT_EQ(noRx->miRxStatus, DataPacketDetail::DATA_PACKET_TYPE_NOT_FORESEEN);
    EXPECT_EQ(noRx->miTxSet, 5);
}

TEST_F(DataPacketConfigurationTest, SizeThatIsNotDecimalIntegerTextIsIgnored) {
    struct Case { const char* text; int64_t expected; };
    // One optional sign followed by digits is accepted, with nothing before or after. Refused
    // texts leave the field at -1, which is why the accepted negative case uses -3. The last text
    // has twenty digits and does not fit in 64 bits; it is refused, not clamped or wrapped.
    const Case cases[] = {
        {"12", 12}, {"-3", -3}, {"+0", 0},
        {"", -1}, {"0x10", -1}, {"4 ", -1}, {" 4", -1}, {"4.0", -1}, {"+-4", -1}, {"++4", -1}, {"-", -1},
        {"99999999999999999999", -1},
    };
    for (const auto& c : cases) {
        DataPacketConfiguration config(
            rows(std::string(R"(<DataPacket id="1"><rx><status size=")") + c.text + R"("/></rx></DataPacket>)"));
        EXPECT_EQ(config.getIdDetail(1)->miRxStatus, c.expected) << "size text '" << c.text << "'";
    }
}

TEST_F(DataPacketConfigurationTest, StorageFlagsAreTrueOnlyForTheExactTextTrue) {
    struct Case { const char* attributes; bool persistent; bool compressed; };
    // An absent attribute counts as false, and the comparison is case-sensitive, so True and 1 are
    // false too. The fourth case sets one flag alone to show that the two are read separately.
    const Case cases[] = {
        {R"(persistent="true" compressed="true")", true, true},
        {R"(persistent="True" compressed="TRUE")", false, false},
        {R"(persistent="1")", false, false},
        {R"(persistent="true")", true, false},
        {"", false, false},
    };
    for (const auto& c : cases) {
        DataPacketConfiguration config(rows(std::string(R"(<DataPacket id="1" )") + c.attributes + "></DataPacket>"));
        auto d = config.getIdDetail(1);
        EXPECT_EQ(d->bPersistent, c.persistent) << c.attributes;
        EXPECT_EQ(d->compressed, c.compressed) << c.attributes;
    }
}

TEST_F(DataPacketConfigurationTest, RxAndTxMeanQueueDefaultsInsideQueueDefaultAndDirectionsInARow) {
    // The parser must know which element it is inside: text in rx or tx sets a default under
    // QueueDefault, while within a row the same tags just group the sizes. If the row's text were
    // taken, the receive default would no longer be inbox.
    DataPacketConfiguration config(rows(R"(
        <QueueDefault><rx>inbox</rx><tx>out</tx></QueueDefault>
        <DataPacket id="1"><class>a.P</class><rx>ignored<get size="2"/></rx><tx>also ignored</tx></DataPacket>)"));
    EXPECT_EQ(config.getQueueDefaultRx(), "inbox");
    EXPECT_EQ(config.getTopicDefaultTx(), "out");
    EXPECT_EQ(config.getIdDetail(1)->miRxGet, 2);
}

TEST_F(DataPacketConfigurationTest, DerivesEachRowsQueueFromPrefixDefaultAndAcknowledgementClass) {
    // A row without a queue uses the receive default, giving P.R. A row with both a queue and an
    // acknowledgement class gets the prefix, so Q becomes P.Q. A queue without such a class stays
    // as written.
    DataPacketConfiguration withPrefix(rows(R"(
        <QueueDefault><prefix>P</prefix><rx>R</rx></QueueDefault>
        <DataPacket id="1"><class>a.NoQueue</class></DataPacket>
        <DataPacket id="2" queue="Q" queueAckClass="A"><class>a.Acked</class></DataPacket>
        <DataPacket id="3" queue="Q"><class>a.Plain</class></DataPacket>
        <DataPacket id="4" queue="Q2" queueAckClass="A"><class>a.Acked2</class></DataPacket>)"));
    EXPECT_EQ(withPrefix.getIdDetail(1)->msQueueName, "P.R");
    EXPECT_EQ(withPrefix.getIdDetail(2)->msQueueName, "P.Q");
    EXPECT_EQ(withPrefix.getIdDetail(3)->msQueueName, "Q") << "no prefix without an acknowledgement class";
    // Queues are listed in the order of their rows, so moving a row changes this list.
    EXPECT_EQ(withPrefix.getQueues(), (std::vector<std::string>{"P.R", "P.Q", "Q", "P.Q2"}));
    // An acknowledgement class gathers the final, prefixed queue names of the rows that name it,
    // here rows 2 and 4.
    EXPECT_EQ(withPrefix.getAckProcessConf("A"), (std::vector<std::string>{"P.Q", "P.Q2"}));
    EXPECT_EQ(withPrefix.getAckProcessSet(), (std::vector<std::string>{"A"}));
    // An unknown class gives an empty list, unlike an unknown id, which throws.
    EXPECT_TRUE(withPrefix.getAckProcessConf("unknown").empty());
    EXPECT_EQ(withPrefix.getQueuePrefix(), "P");

    // Without a prefix the separating dot must be left out as well, so the result is R and not .R.
    DataPacketConfiguration noPrefix(rows(R"(<QueueDefault><rx>R</rx></QueueDefault>
        <DataPacket id="1"><class>a.NoQueue</class></DataPacket>)"));
    EXPECT_EQ(noPrefix.getIdDetail(1)->msQueueName, "R");
    EXPECT_EQ(noPrefix.getQueuePrefix(), "");

    DataPacketConfiguration noDefault(rows(R"(<DataPacket id="1"><class>a.NoQueue</class></DataPacket>)"));
    EXPECT_EQ(noDefault.getIdDetail(1)->msQueueName, "") << "no default receive queue leaves the queue empty";
}

TEST_F(DataPacketConfigurationTest, ComposedQueueGettersJoinThePrefixAndReportMissingDefaults) {
    // Each default has a different text, so a getter that returned its neighbour's value would
    // fail.
    DataPacketConfiguration full(rows(R"(<QueueDefault><prefix>P</prefix><tx>T</tx><txAck>TA</txAck><rx>R</rx>
                                         <smsTx>ST</smsTx><smsRx>SR</smsRx></QueueDefault>)"));
    EXPECT_EQ(full.getTopicDefaultTx(), "P.T");
    EXPECT_EQ(full.getTopicDefaultAckTx(), "P.TA");
    EXPECT_EQ(full.getQueueDefaultRx(), "P.R");
    EXPECT_EQ(full.getQueueSmsTx(), "P.ST");
    EXPECT_EQ(full.getQueueSmsRx(), "P.SR");

    DataPacketConfiguration noPrefix(rows("<QueueDefault><tx>T</tx></QueueDefault>"));
    EXPECT_EQ(noPrefix.getTopicDefaultTx(), "T");

    DataPacketConfiguration empty(rows(""));
    // Drops whatever the constructors above logged, since the console is compared as a complete
    // list of lines below.
    console.clear();
    EXPECT_EQ(empty.getTopicDefaultTx(), std::nullopt);
    EXPECT_EQ(empty.getTopicDefaultAckTx(), std::nullopt);
    EXPECT_EQ(empty.getQueueDefaultRx(), std::nullopt);
    EXPECT_EQ(empty.getQueueSmsTx(), std::nullopt);
    // This getter differs from the other four: with no default it returns an empty string and logs
    // nothing. Five calls therefore leave four lines.
    EXPECT_EQ(empty.getQueueSmsRx(), "");
    EXPECT_EQ(console.lines(), (std::vector<std::string>{"Error: getTopicDefaultTx", "Error: getTopicDefaultAckTx",
                                                         "Error: getQueueDefaultRx", "Error: getQueueSmsTx"}));
}

TEST_F(DataPacketConfigurationTest, QueueDefaultElementsOutsideQueueDefaultAreNotDefaults) {
    // The elements sit directly under the root, and the QueueDefault that follows is empty, so
    // neither text may be picked up.
    DataPacketConfiguration config(rows("<prefix>P</prefix><smsRx>S</smsRx><QueueDefault/>"));
    EXPECT_EQ(config.getQueuePrefix(), "");
    EXPECT_EQ(config.getQueueSmsRx(), "");
}

TEST_F(DataPacketConfigurationTest, GathersTextDeliveredInSeveralPieces) {
    // A character reference, a CDATA section and a line break each split the parser's text events.
    DataPacketConfiguration config(rows(R"(<QueueDefault><prefix>cor&#46;vane</prefix><rx>in<![CDATA[box]]></rx></QueueDefault>
        <DataPacket id="1"><class>kvr&#46;qlx.<![CDATA[datapacket]]>.
Name</class></DataPacket>)"));
    EXPECT_EQ(config.getQueuePrefix(), "cor.vane");
    EXPECT_EQ(config.getQueueDefaultRx(), "cor.vane.inbox");
    EXPECT_EQ(config.getIdDetail(1)->msClassName, "kvr.qlx.datapacket.\nName");
    // The class text arrives in several pieces, yet the row's queue may be added once, so it must
    // not be added per text event.
    EXPECT_EQ(config.getQueues(), (std::vector<std::string>{"cor.vane.inbox"})) << "one queue per class element";
}

TEST_F(DataPacketConfigurationTest, DocumentCutInTheMiddleKeepsTheRowsCompletedBeforeTheCut) {
    const std::string whole = rows(R"(<DataPacket id="1"><class>a.One</class></DataPacket>
        <DataPacket id="2"><class>a.Two</class><rx><get size="3"/></rx></DataPacket>)");
    // The cut falls six characters after the start of the rx tag: its four characters and two more
    // stay, ending inside the get tag. Row 1 is closed by then and row 2 is still open.
    const std::string cut = whole.substr(0, whole.find("<rx>") + 6);
    DataPacketConfiguration config(cut);
    EXPECT_TRUE(found(config, 1));
    EXPECT_FALSE(found(config, 2)) << "the row open at the cut is not stored";
    // Exactly one line is demanded before it is indexed; a fatal check is needed, as reading
    // element 0 of an empty list would be undefined.
    ASSERT_EQ(console.lines().size(), 1u);
    // Searching backwards from position 0 can match at the start alone, so this tests for a
    // prefix. The rest of the message is left open.
    EXPECT_EQ(console.lines()[0].rfind("failure error: ", 0), 0u) << console.lines()[0];
}

TEST_F(DataPacketConfigurationTest, RefusesDocumentTypeAndEntityDeclarations) {
    // The three documents cover an entity defined inline, an external document type and an
    // external entity. The second has an ordinary row that uses no entity, so the declaration by
    // itself must be enough to refuse the document.
    const char* documents[] = {
        R"(<!DOCTYPE c [<!ENTITY x "boom">]><c><DataPacket id="1"><class>&x;</class></DataPacket></c>)",
        R"(<!DOCTYPE c SYSTEM "file:///etc/passwd"><c><DataPacket id="1"><class>a.B</class></DataPacket></c>)",
        R"(<!DOCTYPE c [<!ENTITY x SYSTEM "file:///etc/passwd">]><c><DataPacket id="1"><class>&x;</class></DataPacket></c>)",
    };
    for (const char* document : documents) {
        // Without clearing, the failure line of the previous document would satisfy the check for
        // this one.
        console.clear();
        DataPacketConfiguration config(document);
        EXPECT_TRUE(config.getDataPacketList().empty()) << document;
        EXPECT_TRUE(console.contains("failure error: ")) << document;
    }
}

TEST_F(DataPacketConfigurationTest, EmptyOrGarbageDocumentGivesNoRows) {
    // Covers no input, text without markup, and tags closed in the wrong order. The constructor
    // must return in each case, and a later lookup must still report packetNotExist.
    for (const char* document : {"", "not xml", "<a><b></a>"}) {
        DataPacketConfiguration config(document);
        EXPECT_FALSE(found(config, 0)) << document;
        EXPECT_TRUE(config.getDataPacketList().empty()) << document;
    }
}

TEST_F(DataPacketConfigurationTest, LookupsShareOneRecordWithinAConfigurationButNotAcrossConfigurations) {
    // Each call makes a new configuration and also puts it in the static holder, so the first one
    // survives here just through the local variable.
    auto first = DataPacketConfiguration::getDataPacketConfiguration();
    auto second = DataPacketConfiguration::getDataPacketConfiguration();
    EXPECT_NE(first, second);
    EXPECT_EQ(DataPacketConfiguration::getMyConfiguration(), second) << "the holder keeps the last one made";

    DataPacketConfiguration config(rows(R"(<DataPacket id="5"><class>a.B</class></DataPacket>)"));
    auto one = config.getIdDetail(5);
    // The lookup returns a pointer to the stored record, not a copy, so this write is seen by
    // later lookups and through the list.
    one->miTxSet = 42;
    EXPECT_EQ(config.getIdDetail(5)->miTxSet, 42);
    EXPECT_EQ(config.getDataPacketList().at("5")->miTxSet, 42);
}

TEST_F(DataPacketConfigurationTest, ShippedResourceReadsCleanlyAndEachInstanceOwnsItsRecords) {
    // The default constructor reads the shipped resource, where the others in this file are given
    // their XML as text.
    DataPacketConfiguration shipped;
    EXPECT_FALSE(console.contains("failure error")) << "the shipped resource parses without fault";
    EXPECT_EQ(shipped.getQueueDefaultRx(), "corvane.j6.fromDevice");
    EXPECT_EQ(shipped.getTopicDefaultTx(), "corvane.j6.toDevice");
    EXPECT_EQ(shipped.getQueueSmsRx(), "corvane.j6.smsFromDevice");

    // Rows are the packet families'; whatever they are, a change in one instance stays there.
    auto a = DataPacketConfiguration::getDataPacketConfiguration();
    auto b = DataPacketConfiguration::getDataPacketConfiguration();
    // Equal sizes are required first, because the loop looks up each id of one instance in the
    // other.
    ASSERT_EQ(a->getDataPacketList().size(), b->getDataPacketList().size());
    for (const auto& [id, detail] : a->getDataPacketList()) {
        // Writes an unlikely size through one instance's record; finding it in the other would
        // mean that both hold the same record.
        detail->miRxGet = 12345;
        EXPECT_NE(b->getDataPacketList().at(id)->miRxGet, 12345) << id;
        EXPECT_NE(b->getDataPacketList().at(id), detail) << id;
    }
}

TEST_F(DataPacketConfigurationTest, FileNameAndPathAreKeptForCallers) {
    DataPacketConfiguration config(rows(""));
    // Until a name or path is set, the getters return these placeholder texts and not a real
    // location.
    EXPECT_EQ(config.getFileName(), "DP_CONFIGURATION_FILE_NAME_DEFAULT");
    EXPECT_EQ(config.getPath(), "DP_CONFIGURATION_FILE_PATH_DEFAULT");
    config.setFileName("other.xml");
    EXPECT_EQ(config.getFileName(), "other.xml");
    // Passing nullopt restores the default name; it does not leave the name empty.
    config.setFileName(std::nullopt);
    EXPECT_EQ(config.getFileName(), "DP_CONFIGURATION_FILE_NAME_DEFAULT");
    config.setPath("/somewhere");
    EXPECT_EQ(config.getPath(), "/somewhere");
}

// This test stands outside the fixture because the resource directory has to be set before the
// environment is created, and a fixture member would already exist when the body starts.
TEST(DataPacketConfigurationResource, ParsedOnceYetEveryInstanceGetsFreshRecords) {
    // mkdtemp overwrites the six X characters in place, so this has to be a writable array and not
    // a pointer to a literal.
    char pattern[] = "/tmp/corvane-resource-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    {
        // The inner scope closes the stream, so the text is fully on disk before a configuration
        // reads it.
        std::ofstream out(dir + "/dataPacketConfiguration.xml");
        out << rows(R"(<DataPacket id="9" persistent="true"><class>a.Nine</class><rx><status size="4"/></rx></DataPacket>)");
    }
    setenv("CORVANE_RESOURCES", dir.c_str(), 1);
    {
        // The environment lives in a scope of its own, so it is gone before the variable is unset
        // and the directory deleted.
        platform::TestEnvironment env;
        DataPacketConfiguration first;
        auto detail = first.getIdDetail(9);
        EXPECT_EQ(detail->miRxStatus, 4);
        EXPECT_TRUE(detail->bPersistent);
        detail->miRxStatus = 100;
        // With the file removed, the next configuration can get its rows only from what the first
        // read left in memory.
        std::filesystem::remove(dir + "/dataPacketConfiguration.xml");

        auto second = DataPacketConfiguration::getDataPacketConfiguration();
        // The first instance's record was changed to 100 before this one was made. Reading 4 shows
        // that new records come from unchanged data and not from the first instance.
        EXPECT_EQ(second->getIdDetail(9)->miRxStatus, 4) << "a change to one instance's record stays there";
        EXPECT_NE(second->getIdDetail(9), detail);
        EXPECT_EQ(first.getIdDetail(9)->miRxStatus, 100);
    }
    unsetenv("CORVANE_RESOURCES");
    std::filesystem::remove_all(dir);
}

}  // namespace
