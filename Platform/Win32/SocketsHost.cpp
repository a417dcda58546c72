/*
 * Makes the host's own socket calls, taking and giving plain integers in host byte order, so that
 * the host's socket types stay inside. A failed socket call returns a negated errno, which
 * SocketErrorOf turns into the Windows code; the two name look-ups return an empty result instead.
 * Nothing is kept between calls, so an open descriptor is the caller's to close.
 */
#include "Platform/Win32/SocketsInternal.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>

namespace win32::detail
{
namespace
{
sockaddr_in Address(std::uint32_t address, std::uint16_t port)
{
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = ::htonl(address);
    in.sin_port = ::htons(port);
    return in;
}

// The call it judges must be the last one made, before anything else can change errno.
int Result(int value) { return value < 0 ? -errno : value; }
} // namespace

int HostUdpSocket() { return Result(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP)); }

int HostClose(int fd) { return Result(::close(fd)); }

int HostBind(int fd, std::uint32_t address, std::uint16_t port)
{
    const sockaddr_in in = Address(address, port);
    return Result(::bind(fd, reinterpret_cast<const sockaddr*>(&in), sizeof in));
}

int HostLocalPort(int fd, std::uint16_t& port)
{
    sockaddr_in in{};
    socklen_t size = sizeof in;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&in), &size) != 0)
        return -errno;
    port = ::ntohs(in.sin_port);
    return 0;
}

int HostReceiveTimeout(int fd, std::uint32_t milliseconds)
{
    // 1500 ms becomes 1 s and 500000 microseconds. Zero means no limit to the host, so a receive
    // then waits until something arrives.
    timeval limit{static_cast<time_t>(milliseconds / 1000), static_cast<suseconds_t>(milliseconds % 1000 * 1000)};
    return Result(::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit));
}

int HostSendTo(int fd, const char* data, int length, std::uint32_t address, std::uint16_t port)
{
    const sockaddr_in in = Address(address, port);
    return Result(static_cast<int>(
        ::sendto(fd, data, static_cast<size_t>(length), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&in), sizeof in)));
}

int HostReceiveFrom(int fd, char* data, int length, std::uint32_t& address, std::uint16_t& port)
{
    sockaddr_in in{};
    socklen_t size = sizeof in;
    // A datagram longer than length loses its tail, and n counts only the bytes stored.
    const auto n = ::recvfrom(fd, data, static_cast<size_t>(length), 0, reinterpret_cast<sockaddr*>(&in), &size);
    if (n < 0)
        return -errno;
    address = ::ntohl(in.sin_addr.s_addr);
    port = ::ntohs(in.sin_port);
    return static_cast<int>(n);
}

std::string HostName()
{
    char name[256] = {};
    // The last byte is held back from the call and stays zero, so a name that fills the rest is
    // still terminated.
    if (::gethostname(name, sizeof name - 1) != 0)
        return {};
    return name;
}

std::vector<std::uint32_t> HostAddresses(const char* name)
{
    std::vector<std::uint32_t> out;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Without a socket type, getaddrinfo may list the same address once for each type.
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (name == nullptr || ::getaddrinfo(name, nullptr, &hints, &found) != 0)
        return out;
    for (addrinfo* a = found; a != nullptr; a = a->ai_next)
        if (a->ai_family == AF_INET)
            out.push_back(::ntohl(reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr.s_addr));
    ::freeaddrinfo(found);
    return out;
}

int SocketErrorOf(int negativeErrno)
{
    // Plain numbers, because Sockets.h, which names these codes, cannot be included beside the
    // host's socket headers. They must stay equal to its constants.
    switch (-negativeErrno)
    {
    case EAGAIN:
        return 10060; // a receive that timed out
    case EBADF:
    case ENOTSOCK:
        return 10038;
    case EFAULT:
        return 10014;
    default:
        return 10022;
    }
}
} // namespace win32::detail
