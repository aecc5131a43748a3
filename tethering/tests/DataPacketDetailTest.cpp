/*
 * Checks both ways of building a size record: the default one, where sizes hold the not-foreseen
 * constant and names are empty strings, and the one with arguments, where six sizes are stored in
 * argument order.
 */
#include <gtest/gtest.h>

#include "tethering/packet/DataPacketDetail.h"

using tethering::DataPacketDetail;

TEST(DataPacketDetail, FreshRecordForeseesNothing) {
    DataPacketDetail d;
    for (int64_t size : {d.miRxGet, d.miRxSet, d.miRxStatus, d.miTxGet, d.miTxSet, d.miTxStatus})
        EXPECT_EQ(size, DataPacketDetail::DATA_PACKET_TYPE_NOT_FORESEEN);
    for (bool flag : {d.bRxGetDyn, d.bRxSetDyn, d.bRxStatusDyn, d.bTxGetDyn, d.bTxSetDyn, d.bTxStatusDyn, d.bTxChk,
                      d.bPersistent, d.compressed})
        EXPECT_FALSE(flag);
    EXPECT_EQ(d.msClassName, "");
    EXPECT_EQ(d.msQueueName, "");
    EXPECT_EQ(d.msQueueAckClassName, "");
}

TEST(DataPacketDetail, SizesConstructorTakesThemInOrderAndLeavesQueuesAbsent) {
    DataPacketDetail d(4, -1, 6, 2, -1, 0, "kvr.qlx.datapacket.X");
    EXPECT_EQ(d.miRxGet, 4);
    EXPECT_EQ(d.miRxSet, -1);
    EXPECT_EQ(d.miRxStatus, 6);
    EXPECT_EQ(d.miTxGet, 2);
    EXPECT_EQ(d.miTxSet, -1);
    EXPECT_EQ(d.miTxStatus, 0);
    EXPECT_EQ(d.msClassName, "kvr.qlx.datapacket.X");
    // An absent name differs from the empty string of a default record, so code testing these
    // optionals meets both states.
    EXPECT_EQ(d.msQueueName, std::nullopt);
    EXPECT_EQ(d.msQueueAckClassName, std::nullopt);
    EXPECT_FALSE(d.bPersistent);
}
