#include "Simulation/AsioHost/AsioHost.h"

#include "Platform/Com/ComServers.h"
#include "Platform/Kernel/Format.h"
#include "Platform/Win32/Synchronization.h"
#include "Platform/Win32/Win32Machine.h"

#include <atomic>
#include <cstring>

namespace sim
{
namespace
{
constexpr CLSID kPackageClsid{0xcbd765d0, 0x3e45, 0x4fce, {0x80, 0x7f, 0x20, 0x7e, 0x98, 0x00, 0x55, 0xd5}};

// Callbacks carry no context: the host that made the buffers is the one they go to.
std::atomic<AsioHost*> gCurrent{nullptr};
constexpr int kSwitchWaits = 5000;
} // namespace

void InstallAsiolink(platform::Bitness bitness)
{
    com::RegisterInprocServer(kPackageClsid, platform::Utf8ToUtf16(ASIOLINK_IMAGE), bitness);
}

void UninstallAsiolink(platform::Bitness bitness)
{
    com::UnregisterInprocServer(kPackageClsid, bitness);
}

AsioHost::AsioHost(platform::Process& process) : mProcess(process)
{
    mCallbacks = {&AsioHost::OnBufferSwitch, &AsioHost::OnSampleRateDidChange, &AsioHost::OnMessage,
                  &AsioHost::OnBufferSwitchTimeInfo};
}

AsioHost::~AsioHost()
{
    Unload();
}

HRESULT AsioHost::Load()
{
    win32::ProcessScope in(mProcess);
    void* driver = nullptr;
    const HRESULT result = CoCreateInstance(kPackageClsid, nullptr, CLSCTX_INPROC_SERVER, kPackageClsid, &driver);
    mDriver = static_cast<IASIO*>(driver);
    return result;
}

std::vector<AsioCall> AsioHost::RunPublishedOrder(int switches)
{
    std::vector<AsioCall> calls;
    if (!mDriver)
        return calls;
    win32::ProcessScope in(mProcess);
    auto step = [&](const char* name, LONG result, LONG success) {
        calls.push_back({name, result});
        return result == success;
    };
    if (!step("init", mDriver->init(nullptr), ASIOTrue))
        return calls;
    char name[32] = {};
    mDriver->getDriverName(name);
    calls.push_back({"getDriverName", ASE_OK});
    calls.push_back({"getDriverVersion", mDriver->getDriverVersion()});
    LONG inputs = 0, outputs = 0;
    if (!step("getChannels", mDriver->getChannels(&inputs, &outputs), ASE_OK))
        return calls;
    LONG minimum = 0, maximum = 0, preferred = 0, granularity = 0;
    if (!step("getBufferSize", mDriver->getBufferSize(&minimum, &maximum, &preferred, &granularity), ASE_OK))
        return calls;
    mBuffers.clear();
    for (LONG c = 0; c < inputs; ++c)
        mBuffers.push_back({ASIOTrue, c, {nullptr, nullptr}});
    for (LONG c = 0; c < outputs; ++c)
        mBuffers.push_back({ASIOFalse, c, {nullptr, nullptr}});
    gCurrent = this;
    if (!step("createBuffers",
              mDriver->createBuffers(mBuffers.data(), static_cast<LONG>(mBuffers.size()), preferred, &mCallbacks),
              ASE_OK))
        return calls;
    if (step("start", mDriver->start(), ASE_OK))
    {
        auto switched = [&] {
            std::lock_guard g(mLock);
            int n = 0;
            for (auto& r : mRecorded)
                n += r.kind == AsioCallback::Kind::BufferSwitch || r.kind == AsioCallback::Kind::BufferSwitchTimeInfo;
            return n;
        };
        // A driver that never switches must not hold the host for ever.
        for (int waits = 0; switched() < switches && waits < kSwitchWaits; ++waits)
            Sleep(1);
        step("stop", mDriver->stop(), ASE_OK);
    }
    step("disposeBuffers", mDriver->disposeBuffers(), ASE_OK);
    return calls;
}

std::string AsioHost::DriverName()
{
    win32::ProcessScope in(mProcess);
    char name[32];
    std::memset(name, 'X', sizeof name);
    mDriver->getDriverName(name);
    return std::string(name, strnlen(name, sizeof name));
}

std::string AsioHost::ErrorMessage()
{
    win32::ProcessScope in(mProcess);
    char text[128];
    std::memset(text, 'X', sizeof text);
    mDriver->getErrorMessage(text);
    return std::string(text, strnlen(text, sizeof text));
}

void AsioHost::Unload()
{
    win32::ProcessScope in(mProcess);
    if (mDriver)
    {
        mDriver->Release();
        mDriver = nullptr;
    }
    AsioHost* self = this;
    gCurrent.compare_exchange_strong(self, nullptr);
    CoFreeUnusedLibraries();
}

std::vector<AsioCallback> AsioHost::Callbacks() const
{
    std::lock_guard g(mLock);
    return mRecorded;
}

void AsioHost::Record(const AsioCallback& callback)
{
    std::lock_guard g(mLock);
    mRecorded.push_back(callback);
}

void AsioHost::OnBufferSwitch(LONG index, ASIOBool direct)
{
    if (AsioHost* host = gCurrent)
        host->Record({AsioCallback::Kind::BufferSwitch, index, 0, 0, 0, direct});
}

void AsioHost::OnSampleRateDidChange(ASIOSampleRate rate)
{
    if (AsioHost* host = gCurrent)
        host->Record({AsioCallback::Kind::SampleRateDidChange, 0, 0, 0, rate, 0});
}

LONG AsioHost::OnMessage(LONG selector, LONG value, void*, double*)
{
    AsioHost* host = gCurrent;
    if (!host)
        return 0;
    host->Record({AsioCallback::Kind::Message, 0, selector, value, 0, 0});
    switch (selector)
    {
    case kAsioSelectorSupported:
        return value == kAsioResetRequest || value == kAsioBufferSizeChange || value == kAsioSupportsTimeInfo;
    case kAsioEngineVersion:
        return 2;
    case kAsioSupportsTimeInfo:
    case kAsioBufferSizeChange:
        return host->mTimeInfo ? 1 : 0;
    case kAsioResetRequest:
        return 1;
    }
    return 0;
}

ASIOTime* AsioHost::OnBufferSwitchTimeInfo(ASIOTime* time, LONG index, ASIOBool direct)
{
    if (AsioHost* host = gCurrent)
        host->Record({AsioCallback::Kind::BufferSwitchTimeInfo, index, 0, 0,
                      time ? time->timeInfo.sampleRate : 0, direct});
    return nullptr;
}
} // namespace sim
