// The host's sockets behind Sockets.cpp, kept in a file of their own because the host's
// headers and the platform's declare the same names. Not for product code.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace win32::detail
{
// Results: >= 0 success, else a negative errno.
int HostUdpSocket();
int HostClose(int fd);
int HostBind(int fd, std::uint32_t address, std::uint16_t port); // host byte order
int HostLocalPort(int fd, std::uint16_t& port);
int HostReceiveTimeout(int fd, std::uint32_t milliseconds);
int HostSendTo(int fd, const char* data, int length, std::uint32_t address, std::uint16_t port);
int HostReceiveFrom(int fd, char* data, int length, std::uint32_t& address, std::uint16_t& port);
std::string HostName();
// IPv4 addresses in host byte order, empty when the name is unknown.
std::vector<std::uint32_t> HostAddresses(const char* name);
// The platform's error code for a negative errno.
int SocketErrorOf(int negativeErrno);
} // namespace win32::detail
