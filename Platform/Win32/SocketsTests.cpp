/*
 * Sends a datagram over loopback, looks up names and checks that sockets need a start-up. The
 * fixture pairs WSAStartup with WSACleanup around each of its tests, while the last test stands
 * outside it so that it can see a socket refused.
 */
#include "Platform/Win32/Sockets.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace
{
class Winsock : public testing::Test
{
protected:
    void SetUp() override
    {
        WSADATA data;
        ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
    }
    void TearDown() override { WSACleanup(); }
};

TEST_F(Winsock, ADatagramReachesALoopbackReceiverWhole)
{
    SOCKET receiver = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    ASSERT_NE(receiver, INVALID_SOCKET);
    // The zeroed sin_port asks bind for a free port. getsockname then writes the chosen one into
    // the same struct, which serves as the destination of sendto.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(receiver, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    int size = sizeof address;
    ASSERT_EQ(getsockname(receiver, reinterpret_cast<sockaddr*>(&address), &size), 0);
    ASSERT_NE(address.sin_port, 0);
    const DWORD limit = 5000; // a lost datagram fails the test instead of hanging it
    ASSERT_EQ(setsockopt(receiver, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&limit), sizeof limit), 0);

    SOCKET sender = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    const char text[] = "hello";
    // Length 5 leaves out the terminating null of text, so 5 bytes must arrive.
    ASSERT_EQ(sendto(sender, text, 5, 0, reinterpret_cast<sockaddr*>(&address), sizeof address), 5);
    char buffer[64];
    EXPECT_EQ(recvfrom(receiver, buffer, sizeof buffer, 0, nullptr, nullptr), 5);
    EXPECT_EQ(std::string(buffer, 5), "hello");
    EXPECT_EQ(closesocket(sender), 0);
    EXPECT_EQ(closesocket(receiver), 0);
    // The first close gave the handle up, so a second one has no socket to act on.
    EXPECT_EQ(closesocket(receiver), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
}

TEST_F(Winsock, NamesResolveToDottedAddresses)
{
    hostent* host = gethostbyname("localhost");
    ASSERT_NE(host, nullptr);
    in_addr first;
    std::memcpy(&first, host->h_addr_list[0], 4);
    EXPECT_EQ(std::string(inet_ntoa(first)), "127.0.0.1");
    // The .invalid domain is reserved and does not resolve.
    EXPECT_EQ(gethostbyname("no-such-host.invalid"), nullptr);
    EXPECT_EQ(WSAGetLastError(), WSAHOST_NOT_FOUND);
    EXPECT_EQ(inet_addr("127.0.0.1"), htonl(INADDR_LOOPBACK));
    // 300 does not fit in one byte of an address.
    EXPECT_EQ(inet_addr("300.0.0.1"), 0xFFFFFFFFu);
    char name[64];
    EXPECT_EQ(gethostname(name, sizeof name), 0);
    EXPECT_EQ(gethostname(name, 0), SOCKET_ERROR);
}

TEST(WinsockStartUp, SocketsNeedAStartUpFirst)
{
    EXPECT_EQ(socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP), INVALID_SOCKET);
    EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
}
} // namespace
