// Windows sockets, the part the debug output uses: start-up, host names, IPv4 UDP datagrams.
// The names are the platform's and several are the host C library's too, so this header is
// never included beside the host's socket headers. Failures answer SOCKET_ERROR (or null, or
// INVALID_SOCKET) with the code for WSAGetLastError.
#pragma once

#include "Platform/Win32/Win32Types.h"

#include <cstdint>

using SOCKET = ULONG_PTR;
inline constexpr SOCKET INVALID_SOCKET = ~SOCKET{0};
constexpr int SOCKET_ERROR = -1;

constexpr int AF_INET = 2;
constexpr int SOCK_DGRAM = 2;
constexpr int IPPROTO_UDP = 17;
constexpr int SOL_SOCKET = 0xFFFF;
constexpr int SO_RCVTIMEO = 0x1006;
constexpr std::uint32_t INADDR_LOOPBACK = 0x7F000001;

constexpr int WSAEFAULT = 10014;
constexpr int WSAEINVAL = 10022;
constexpr int WSAEWOULDBLOCK = 10035;
constexpr int WSAENOTSOCK = 10038;
constexpr int WSAETIMEDOUT = 10060;
constexpr int WSANOTINITIALISED = 10093;
constexpr int WSAHOST_NOT_FOUND = 11001;

struct WSADATA
{
    std::uint16_t wVersion;
    std::uint16_t wHighVersion;
};

struct in_addr
{
    std::uint32_t s_addr; // network byte order
};

struct sockaddr
{
    std::uint16_t sa_family;
    char sa_data[14];
};

struct sockaddr_in
{
    std::int16_t sin_family;
    std::uint16_t sin_port; // network byte order
    in_addr sin_addr;
    char sin_zero[8];
};

struct hostent
{
    char* h_name;
    char** h_aliases;
    std::int16_t h_addrtype;
    std::int16_t h_length;
    char** h_addr_list; // null-terminated; each entry points at h_length bytes
};

constexpr std::uint16_t MAKEWORD(std::uint8_t low, std::uint8_t high) { return std::uint16_t(low | high << 8); }

// 0; each start-up needs one WSACleanup.
int WSAStartup(std::uint16_t version, WSADATA* data);
int WSACleanup();
int WSAGetLastError();

SOCKET socket(int family, int type, int protocol);
int closesocket(SOCKET s);
int bind(SOCKET s, const sockaddr* address, int addressBytes);
int getsockname(SOCKET s, sockaddr* address, int* addressBytes);
// SO_RCVTIMEO takes a DWORD of milliseconds.
int setsockopt(SOCKET s, int level, int name, const char* value, int valueBytes);
int sendto(SOCKET s, const char* data, int length, int flags, const sockaddr* to, int toBytes);
int recvfrom(SOCKET s, char* data, int length, int flags, sockaddr* from, int* fromBytes);

// The computer's name; SOCKET_ERROR (WSAEFAULT) when it does not fit.
int gethostname(char* name, int nameBytes);
// The IPv4 addresses of a name; null (WSAHOST_NOT_FOUND) when it has none. The record belongs
// to the calling thread until its next call.
hostent* gethostbyname(const char* name);
// Dotted-decimal text in a buffer of the calling thread.
char* inet_ntoa(in_addr address);
// INADDR_NONE (all ones) for text that is no dotted-decimal address.
std::uint32_t inet_addr(const char* text);
std::uint16_t htons(std::uint16_t value);
std::uint16_t ntohs(std::uint16_t value);
std::uint32_t htonl(std::uint32_t value);
