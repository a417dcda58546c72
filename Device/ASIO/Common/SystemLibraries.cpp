#include "Device/ASIO/Common/SystemEnvironment.h"

namespace asiolink
{
namespace
{
class NoLibrary final : public ClientLibrary
{
public:
    LONG FindDevices(std::vector<std::uint8_t>*, ULONG*) override { return -1; }
    LONG GetDeviceInfo(const DeviceId&, std::uint8_t*) override { return -1; }
    LONG ConnectDevice(const DeviceId&, AttachedCallback, void*) override { return -1; }
    LONG DisconnectDevice(const DeviceId&) override { return -1; }
};
class NoLibraries final : public ClientLibraries
{
public:
    std::unique_ptr<ClientLibrary> Make(const char*) override { return std::make_unique<NoLibrary>(); }
};
} // namespace

Environment SystemEnvironment()
{
    static SystemDeviceIo io;
    static SystemPackageRegistry registry;
    static NoLibraries libraries;
    return {&io, &registry, &libraries};
}
} // namespace asiolink
