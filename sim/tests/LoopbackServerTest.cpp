#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "sim/LoopbackServer.h"

namespace sim {
namespace {

// Another process's server must not be able to take the port a test relies on being closed.
TEST(LoopbackServer, TheClosedPortStaysRefusedAndCannotBeTaken) {
    const int port = LoopbackServer::closedPort();
    EXPECT_EQ(LoopbackServer::closedPort(), port);

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));

    const int server = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(server, 0);
    EXPECT_NE(::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0) << "the port is held";
    ::close(server);

    const int client = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(client, 0);
    EXPECT_NE(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0) << "nothing listens";
    ::close(client);
}

}  // namespace
}  // namespace sim
