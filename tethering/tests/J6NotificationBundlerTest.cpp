/*
 * Checks that a bundle starts with id 0, no frame text and a base packet, and that it otherwise
 * shares the packet it is given.
 */
#include <gtest/gtest.h>

#include <memory>

#include "tethering/packet/J6NotificationBundler.h"

using tethering::DataPacket;
using tethering::J6NotificationBundler;

TEST(J6NotificationBundler, StartsEmptyWithAFreshBasePacket) {
    J6NotificationBundler bundle;
    EXPECT_EQ(bundle.PACKET_ID, 0);
    EXPECT_EQ(bundle.BLEFRAME, "");
    ASSERT_NE(bundle.PACKET, nullptr);
    EXPECT_EQ(bundle.PACKET->getDataPacket(), 0);
}

TEST(J6NotificationBundler, HoldsTheCallersPacketItself) {
    auto packet = std::make_shared<DataPacket>(DataPacket::DP_TYPE_GET, 4);
    J6NotificationBundler bundle(4, packet);
    // The type is changed after the bundle was made, so a copied packet would still answer GET.
    packet->setType(DataPacket::DP_TYPE_STATUS);
    EXPECT_EQ(bundle.PACKET->getType(), DataPacket::DP_TYPE_STATUS);
    EXPECT_EQ(bundle.BLEFRAME, "");

    J6NotificationBundler framed(4, packet, "0A0B");
    EXPECT_EQ(framed.PACKET, packet);
    EXPECT_EQ(framed.BLEFRAME, "0A0B");
}
