/*
 * Gives the Windows socket calls on top of the Host functions, for IPv4 UDP only. A socket call
 * turns its SOCKET into a host descriptor through HostOf, checks its arguments, and passes
 * addresses on as numbers in host byte order; a negative result becomes a Windows code through
 * FailHost. The start-up count and the set of open descriptors are shared by all threads, while
 * the last error, the host record and the dotted text are kept per thread. WSAStartup has to come
 * before socket, and the other socket calls accept only what socket returned.
 */
#include "Platform/Win32/Sockets.h"

#include "Platform/Win32/SocketsInternal.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace
{
std::atomic<int> gStartups{0};
// Written by SocketFail alone: success does not clear it, so it tells something only right after a
// failure.
thread_local int tLastSocketError = 0;

std::mutex gSocketsLock;
// Never deleted, so it can still be used while static objects are destroyed. Membership keeps the
// socket calls from acting on other open files of the process.
std::set<int>* gSockets = new std::set<int>; // guarded by gSocketsLock: the host descriptors we opened

// Returns SOCKET_ERROR so that callers can fail in one statement; those with another return type
// discard it with the comma operator.
int SocketFail(int error)
{
    tLastSocketError = error;
    return SOCKET_ERROR;
}

int FailHost(int negativeErrno) { return SocketFail(win32::detail::SocketErrorOf(negativeErrno)); }

bool Started() { return gStartups.load() > 0; }

// The host descriptor of one of our sockets, or -1.
int HostOf(SOCKET s)
{
    std::lock_guard guard(gSocketsLock);
    // The range is tested first, because the cast to int would cut a wide value such as
    // 0x100000003 down to descriptor 3.
    if (s > 0x7FFFFFFF || gSockets->count(static_cast<int>(s)) == 0)
        return -1;
    return static_cast<int>(s);
}

std::uint32_t Swap32(std::uint32_t v)
{
    // 0x7F000001 gives 0x7F from the first term and 0x01000000 from the last, together 0x0100007F.
    // Swapping twice restores the value.
    return (v >> 24) | ((v >> 8) & 0xFF00) | ((v << 8) & 0xFF0000) | (v << 24);
}

// Fills host and port in host byte order, and only when it returns true.
bool ReadAddress(const sockaddr* address, int bytes, std::uint32_t& host, std::uint16_t& port)
{
    if (address == nullptr || bytes < static_cast<int>(sizeof(sockaddr_in)))
        return false;
    sockaddr_in in;
    // Copied rather than read through a cast, as a sockaddr need not be aligned for a sockaddr_in.
    std::memcpy(&in, address, sizeof in);
    if (in.sin_family != AF_INET)
        return false;
    host = Swap32(in.sin_addr.s_addr);
    port = ntohs(in.sin_port);
    return true;
}

sockaddr_in AddressOf(std::uint32_t host, std::uint16_t port)
{
    // The braces also zero sin_zero, so no stale stack bytes are copied out to the caller.
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = htons(port);
    in.sin_addr.s_addr = htonl(host);
    return in;
}

// The record gethostbyname answers, one per thread as the platform keeps it.
struct HostRecord
{
    std::string name;
    std::vector<std::uint32_t> addresses; // network byte order
    // Points into addresses, so it has to be rebuilt whenever that vector changes.
    std::vector<char*> list;
    char* noAliases[1] = {nullptr};
    hostent entry{};
};
thread_local HostRecord tHost;
thread_local char tDotted[16];
} // namespace

int WSAStartup(std::uint16_t version, WSADATA* data)
{
    // Returns the code directly, without touching the thread's last error, and before the count
    // rises, so no WSACleanup is owed.
    if (data == nullptr)
        return WSAEFAULT;
    data->wVersion = version;
    data->wHighVersion = MAKEWORD(2, 2);
    ++gStartups;
    return 0;
}

int WSACleanup()
{
    int now = gStartups.load();
    // Keeps the count from falling below zero. If two threads clean up at a count of 1, the
    // loser's exchange fails, reloads now as 0 and ends the loop with WSANOTINITIALISED; on
    // success now still holds the old count.
    while (now > 0 && !gStartups.compare_exchange_weak(now, now - 1))
    {
    }
    return now > 0 ? 0 : SocketFail(WSANOTINITIALISED);
}

int WSAGetLastError() { return tLastSocketError; }

SOCKET socket(int family, int type, int protocol)
{
    if (!Started())
        return SocketFail(WSANOTINITIALISED), INVALID_SOCKET;
    // Protocol 0 is the default for the type, which for datagrams is UDP.
    if (family != AF_INET || type != SOCK_DGRAM || (protocol != 0 && protocol != IPPROTO_UDP))
        return SocketFail(WSAEINVAL), INVALID_SOCKET;
    const int fd = win32::detail::HostUdpSocket();
    if (fd < 0)
        return FailHost(fd), INVALID_SOCKET;
    std::lock_guard guard(gSocketsLock);
    gSockets->insert(fd);
    return static_cast<SOCKET>(fd);
}

int closesocket(SOCKET s)
{
    const int fd = HostOf(s);
    if (fd < 0)
        return SocketFail(WSAENOTSOCK);
    {
        std::lock_guard guard(gSocketsLock);
        // Erased before the close: the host may reuse the number at once for another thread's
        // socket, whose entry a later erase would remove.
        gSockets->erase(fd);
    }
    win32::detail::HostClose(fd);
    return 0;
}

int bind(SOCKET s, const sockaddr* address, int addressBytes)
{
    const int fd = HostOf(s);
    std::uint32_t host = 0;
    std::uint16_t port = 0;
    if (fd < 0)
        return SocketFail(WSAENOTSOCK);
    if (!ReadAddress(address, addressBytes, host, port))
        return SocketFail(WSAEFAULT);
    const int result = win32::detail::HostBind(fd, host, port);
    return result < 0 ? FailHost(result) : 0;
}

int getsockname(SOCKET s, sockaddr* address, int* addressBytes)
{
    const int fd = HostOf(s);
    if (fd < 0)
        return SocketFail(WSAENOTSOCK);
    if (address == nullptr || addressBytes == nullptr || *addressBytes < static_cast<int>(sizeof(sockaddr_in)))
        return SocketFail(WSAEFAULT);
    std::uint16_t port = 0;
    if (const int result = win32::detail::HostLocalPort(fd, port); result < 0)
        return FailHost(result);
    // Only the port comes from the host; the address is given as 127.0.0.1.
    const sockaddr_in in = AddressOf(INADDR_LOOPBACK, port);
    std::memcpy(address, &in, sizeof in);
    *addressBytes = sizeof in;
    return 0;
}

int setsockopt(SOCKET s, int level, int name, const char* value, int valueBytes)
{
    const int fd = HostOf(s);
    if (fd < 0)
        return SocketFail(WSAENOTSOCK);
    if (level != SOL_SOCKET || name != SO_RCVTIMEO || value == nullptr || valueBytes < 4)
        return SocketFail(WSAEINVAL);
    DWORD milliseconds = 0;
    // The option arrives as bytes that may not be aligned for a DWORD, hence the copy.
    std::memcpy(&milliseconds, value, sizeof milliseconds);
    const int result = win32::detail::HostReceiveTimeout(fd, milliseconds);
    return result < 0 ? FailHost(result) : 0;
}

int sendto(SOCKET s, const char* data, int length, int, const sockaddr* to, int toBytes)
{
    const int fd = HostOf(s);
    std::uint32_t host = 0;
    std::uint16_t port = 0;
    if (fd < 0)
        return SocketFail(WSAENOTSOCK);
    // Null data is accepted with length 0, which sends an empty datagram.
    if ((data == nullptr && length != 0) || length < 0 || !ReadAddress(to, toBytes, host, port))
        return SocketFail(WSAEFAULT);
    const int sent = win32::detail::HostSendTo(fd, data, length, host, port);
    return sent < 0 ? FailHost(sent) : sent;
}

int recvfrom(SOCKET s, char* data, int length, int, sockaddr* from, int* fromBytes)
{
    const int fd = HostOf(s);
    if (fd < 0)
        return SocketFail(WSAENOTSOCK);
    if (data == nullptr || length < 0)
        return SocketFail(WSAEFAULT);
    std::uint32_t host = 0;
    std::uint16_t port = 0;
    const int received = win32::detail::HostReceiveFrom(fd, data, length, host, port);
    if (received < 0)
        return FailHost(received);
    // Without enough room for the sender's address, the address is left out and the datagram is
    // still returned.
    if (from != nullptr && fromBytes != nullptr && *fromBytes >= static_cast<int>(sizeof(sockaddr_in)))
    {
        const sockaddr_in in = AddressOf(host, port);
        std::memcpy(from, &in, sizeof in);
        *fromBytes = sizeof in;
    }
    return received;
}

int gethostname(char* name, int nameBytes)
{
    const std::string host = win32::detail::HostName();
    // The ending zero needs a byte too: a name of 8 characters needs room for 9.
    if (name == nullptr || nameBytes <= static_cast<int>(host.size()))
        return SocketFail(WSAEFAULT);
    std::memcpy(name, host.c_str(), host.size() + 1);
    return 0;
}

hostent* gethostbyname(const char* name)
{
    if (name == nullptr)
        return SocketFail(WSAEFAULT), nullptr;
    auto addresses = win32::detail::HostAddresses(name);
    if (addresses.empty())
        return SocketFail(WSAHOST_NOT_FOUND), nullptr;
    HostRecord& record = tHost;
    record.name = name;
    record.addresses.clear();
    for (std::uint32_t a : addresses)
        record.addresses.push_back(htonl(a));
    record.list.clear();
    // Pointers are taken only once addresses is complete, since a further push_back could move its
    // elements and leave the list dangling.
    for (auto& a : record.addresses)
        record.list.push_back(reinterpret_cast<char*>(&a));
    record.list.push_back(nullptr);
    record.entry = hostent{record.name.data(), record.noAliases, AF_INET, 4, record.list.data()};
    return &record.entry;
}

char* inet_ntoa(in_addr address)
{
    // An s_addr of 0x0100007F swaps to 0x7F000001, whose bytes from the top down print as
    // 127.0.0.1.
    const std::uint32_t host = Swap32(address.s_addr);
    std::snprintf(tDotted, sizeof tDotted, "%u.%u.%u.%u", host >> 24, (host >> 16) & 0xFF, (host >> 8) & 0xFF,
                  host & 0xFF);
    return tDotted;
}

std::uint32_t inet_addr(const char* text)
{
    unsigned parts[4];
    char end = 0;
    if (text == nullptr || std::sscanf(text, "%3u.%3u.%3u.%3u%c", &parts[0], &parts[1], &parts[2], &parts[3], &end) != 4)
        return 0xFFFFFFFF;
    std::uint32_t host = 0;
    for (unsigned p : parts)
    {
        if (p > 255)
            return 0xFFFFFFFF;
        host = host << 8 | p;
    }
    return htonl(host);
}

// The platform runs on little-endian processors only, as this host does.
std::uint16_t htons(std::uint16_t value) { return static_cast<std::uint16_t>(value >> 8 | value << 8); }
// Swapping two bytes undoes itself, so one function serves both directions.
std::uint16_t ntohs(std::uint16_t value) { return htons(value); }
std::uint32_t htonl(std::uint32_t value) { return Swap32(value); }
