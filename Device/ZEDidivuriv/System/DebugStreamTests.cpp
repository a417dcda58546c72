/*
 * Checks where flushed text ends up, using a sink that collects debugger strings and a UDP socket
 * on this computer that reads the datagrams back. The tests write to streams of their own, but the
 * datagram destination and the current streams belong to the whole process. The datagram test
 * therefore resets the destination at its end, while the console test leaves the current streams
 * switched.
 */
#include "Device/ZEDidivuriv/System/DebugStream.h"

#include "Platform/Win32/Console.h"
#include "Platform/Win32/Debug.h"
#include "Platform/Win32/Sockets.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

namespace
{
class DebuggerCapture
{
public:
    DebuggerCapture()
    {
        // The sink keeps a pointer to this object, so the destructor has to remove it before the
        // strings are gone.
        win32::SetDebugOutputSink([this](const std::string& text) { strings.push_back(text); });
    }
    ~DebuggerCapture() { win32::SetDebugOutputSink(nullptr); }
    std::vector<std::string> strings;
};

TEST(DebugStream, ALongBulkWriteGoesOutInChunksOfTheBufferSize)
{
    DebuggerCapture capture;
    QV::basic_dostream<char> stream;
    const std::string text(3000, 'a');
    // 3000 is 1023 + 1023 + 954. The last part does not fill the buffer, so it appears only after
    // the flush.
    stream.write(text.data(), static_cast<std::streamsize>(text.size()));
    ASSERT_EQ(capture.strings.size(), 2u);
    EXPECT_EQ(capture.strings[0].size(), 1023u);
    EXPECT_EQ(capture.strings[1].size(), 1023u);
    stream.flush();
    ASSERT_EQ(capture.strings.size(), 3u);
    EXPECT_EQ(capture.strings[2].size(), 954u);
}

TEST(DebugStream, WideTextReachesTheDebuggerAsUtf8)
{
    DebuggerCapture capture;
    {
        QV::basic_dostream<WCHAR> stream;
        stream << u"Gr\u00FC\u00DFe";
    } // what is left goes out when the stream ends
    ASSERT_EQ(capture.strings.size(), 1u);
    // The two non-ASCII letters take two bytes each; the literal is split so that the final e is
    // not read as part of the hexadecimal escape.
    EXPECT_EQ(capture.strings[0], "Gr\xC3\xBC\xC3\x9F" "e");
}

// Listens on every address of this computer, the loopback address included.
class Receiver
{
public:
    Receiver()
    {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
        mSocket = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = 0; // any address
        // The port is still 0, so the system picks a free one, which getsockname reads back below.
        bind(mSocket, reinterpret_cast<sockaddr*>(&address), sizeof address);
        int size = sizeof address;
        getsockname(mSocket, reinterpret_cast<sockaddr*>(&address), &size);
        // Converted to host byte order, which SetDebugDatagramDestination expects.
        port = ntohs(address.sin_port);
        const DWORD limit = 5000; // a lost datagram fails the test instead of hanging it
        setsockopt(mSocket, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&limit), sizeof limit);
    }
    ~Receiver()
    {
        closesocket(mSocket);
        WSACleanup();
    }
    std::string Next()
    {
        char buffer[2048];
        const int n = recvfrom(mSocket, buffer, sizeof buffer, 0, nullptr, nullptr);
        // A timeout or error gives a text that no expected datagram has, so the comparison fails
        // with a readable message.
        return n < 0 ? std::string("<nothing>") : std::string(buffer, static_cast<std::size_t>(n));
    }
    std::uint16_t port = 0;

private:
    SOCKET mSocket;
};

// This computer's address as its own name resolves, or the loopback address.
std::string OwnAddress()
{
    char name[64] = {};
    // The same lookup and fallback as in SendDebugDatagram, so the expected address matches
    // however this computer's name resolves.
    const hostent* found = gethostname(name, sizeof name) == 0 ? gethostbyname(name) : nullptr;
    in_addr address{htonl(INADDR_LOOPBACK)};
    if (found != nullptr && found->h_addr_list[0] != nullptr)
        std::memcpy(&address, found->h_addr_list[0], sizeof address);
    return inet_ntoa(address);
}

struct DestinationCase
{
    const char* name;
    const char* host;
    // A function rather than a string, so the lookup runs inside the test, once sockets are
    // started.
    std::function<std::string()> announced; // the address the banner names
};

class DebugDatagrams : public testing::TestWithParam<DestinationCase>
{
};

TEST_P(DebugDatagrams, TheBannerNamesTheDestinationAndEachFlushFollows)
{
    // Must come before announced(), whose name lookup needs the WSAStartup made here. It also has
    // to be bound before the first flush, so that the datagrams wait in its queue.
    Receiver receiver;
    const std::string announced = GetParam().announced();
    QV::SetDebugDatagramDestination(GetParam().host, receiver.port);
    QV::basic_dostream<WCHAR> stream;
    stream << u"caf\u00E9";
    stream.flush();
    stream.flush(); // an empty flush sends nothing
    stream << u"second";
    stream.flush();
    EXPECT_EQ(receiver.Next(), "*** APPLICATION Launched on ");
    EXPECT_EQ(receiver.Next(), announced);
    EXPECT_EQ(receiver.Next(), "***\n");
    EXPECT_EQ(receiver.Next(), "caf\xC3\xA9");
    EXPECT_EQ(receiver.Next(), "second");
    // Closes the shared socket and turns datagrams off, so later flushes go to the debugger again.
    QV::SetDebugDatagramDestination(nullptr, -1);
}

// The .invalid domain is reserved and does not resolve, which forces the fallback to this
// computer's own address.
INSTANTIATE_TEST_SUITE_P(
    Table, DebugDatagrams,
    testing::Values(DestinationCase{"NamedHost", "localhost", [] { return std::string("127.0.0.1"); }},
                    DestinationCase{"NoHostIsThisComputer", nullptr, OwnAddress},
                    DestinationCase{"AnUnknownHostIsThisComputer", "no-such-host.invalid", OwnAddress}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DebugStream, TheConsoleKeepsFiveHundredLines)
{
    QV::OpenDebugConsole();
    CONSOLE_SCREEN_BUFFER_INFO info;
    ASSERT_TRUE(GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info));
    EXPECT_EQ(info.dwSize.Y, 500);
    // Only the narrow stream becomes std::cerr itself, so the addresses can be compared.
    EXPECT_EQ(&QV::DebugOut(), static_cast<std::basic_ostream<char>*>(&std::cerr));
    FreeConsole();
}
} // namespace
