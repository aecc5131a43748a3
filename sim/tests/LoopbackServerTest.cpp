#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "sim/LoopbackServer.h"

namespace sim {
namespace {

sockaddr_in loopbackAddress(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    return address;
}

bool canBind(int port) {
    const auto address = loopbackAddress(port);
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    if (fd >= 0) ::close(fd);
    return bound;
}

// A whole GET /ping over a fresh connection; false when the connection is refused.
bool sendRequest(int port) {
    const auto address = loopbackAddress(port);
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    bool answered = false;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
        const std::string request = "GET /ping HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
        if (::write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
            char buffer[256];
            answered = ::read(fd, buffer, sizeof(buffer)) > 0;  // the server answers before it closes
        }
    }
    ::close(fd);
    return answered;
}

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

// A suspended server refuses connections without giving its port away: under `ctest -j` another
// test's server could otherwise be given it and receive this test's requests.
TEST(LoopbackServer, ASuspendedServerKeepsItsPortAndRefusesUntilResumed) {
    LoopbackServer server;
    const int port = server.port();
    // Before any connection: a connection closed earlier would hold the port by itself a while.
    server.suspend();
    EXPECT_TRUE(server.suspended());
    EXPECT_FALSE(canBind(port)) << "the port is held while refusing";
    EXPECT_FALSE(sendRequest(port)) << "nothing listens";
    EXPECT_EQ(server.requestCount(), 0u);

    server.resume();
    EXPECT_FALSE(server.suspended());
    EXPECT_EQ(server.port(), port);
    ASSERT_TRUE(sendRequest(port));
    ASSERT_EQ(server.requestCount(), 1u);
    EXPECT_EQ(server.requests()[0].path, "/ping");

    // A second refusal after requests were served, and a second return.
    server.suspend();
    EXPECT_FALSE(canBind(port));
    EXPECT_FALSE(sendRequest(port));
    server.resume();
    EXPECT_TRUE(sendRequest(port));
    EXPECT_EQ(server.requestCount(), 2u);
}

}  // namespace
}  // namespace sim
