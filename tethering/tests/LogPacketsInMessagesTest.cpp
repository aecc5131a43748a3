// A message holding a log chunk: which storage flags of the packet configuration apply to it.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "platform/testing/TestEnvironment.h"
#include "tethering/datapacket/logs/J6LogData.h"
#include "tethering/datapacket/logs/LogData.h"
#include "tethering/datapacket/logs/Reset.h"
#include "tethering/packet/Packets.h"

namespace tethering {
namespace {

class LogPacketsInMessages : public ::testing::Test {
protected:
    void SetUp() override {
        // The chunk's own id is neither persistent nor compressed; the reset packet's id is both.
        const auto folder = env.dataDirectory() / "resources";
        std::filesystem::create_directories(folder);
        std::ofstream(folder / "dataPacketConfiguration.xml")
            << "<DataPacketConfiguration>\n"
            << R"(<DataPacket id="9" persistent="true" compressed="true"><class>kvr.qlx.datapacket.Reset</class></DataPacket>)"
            << R"(<DataPacket id="14"><class>kvr.qlx.datapacket.J6LogData</class></DataPacket>)"
            << "\n</DataPacketConfiguration>\n";
        setenv("CORVANE_RESOURCES", folder.c_str(), 1);
        platform::SingletonResets::runAll();
    }
    void TearDown() override {
        unsetenv("CORVANE_RESOURCES");
        platform::SingletonResets::runAll();
    }

    // A message with one chunk of the given class whose one record holds a reset packet.
    template <typename Chunk>
    static Packets messageWithResetRecord() {
        auto record = std::make_shared<PacketsLog>();
        record->addDataPacket(std::make_shared<Reset>());
        auto chunk = std::make_shared<Chunk>(DataPacket::DP_TYPE_SET);
        chunk->setLog({record});
        Packets message;
        message.addDataPacket(chunk);
        return message;
    }

    platform::TestEnvironment env;
};

TEST_F(LogPacketsInMessages, GenericChunkIsJudgedByItsRecords) {
    const Packets message = messageWithResetRecord<LogData>();
    EXPECT_TRUE(message.isPersistent());
    EXPECT_TRUE(message.isCompressed());
}

TEST_F(LogPacketsInMessages, TagChunkIsJudgedByItsIdOnly) {
    const Packets message = messageWithResetRecord<J6LogData>();
    EXPECT_FALSE(message.isPersistent());
    EXPECT_FALSE(message.isCompressed());
}

}  // namespace
}  // namespace tethering
