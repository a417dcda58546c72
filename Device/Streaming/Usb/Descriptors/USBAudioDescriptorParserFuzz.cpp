// Every query of the descriptor parser on arbitrary blocks. Input: the device descriptor's 18
// bytes, then the configuration block. String reads answer with pieces of the input, so the
// string conversion sees hostile descriptors too; the first device byte, when odd, adds an
// interface override.
#include "Platform/Kernel/KernelMachine.h"
#include "Device/Streaming/Usb/Descriptors/ParserSweep.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{
class InputStrings : public IUsbStringSource
{
public:
    InputStrings(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    PVOID ReadStringDescriptor(UCHAR index, ULONG* bytes) override
    {
        if (size_ == 0 || index % 5 == 4)
            return nullptr; // some strings are missing
        const size_t from = (index * 7u) % size_;
        const size_t length = std::min<size_t>(size_ - from, 1 + index % 64);
        auto* block = static_cast<UCHAR*>(ExAllocatePoolWithTag(NonPagedPoolNx, length + 2, PoolTag("MUSB")));
        if (!block)
            return nullptr;
        std::memcpy(block, data_ + from, length);
        block[length] = block[length + 1] = 0;
        *bytes = static_cast<ULONG>(length + 2);
        return block;
    }

private:
    const uint8_t* data_;
    size_t size_;
};

// An answer that broke a rule holding for any block fails the input.
void CheckSweep(const std::vector<std::string>& faults)
{
    if (faults.empty())
        return;
    for (const std::string& line : faults)
        std::fprintf(stderr, "sweep: %s\n", line.c_str());
    std::abort();
}

size_t LiveBlocks()
{
    size_t n = 0;
    for (const platform::PoolTagUsage& u : platform::Machine::LivePool())
        n += u.blocks;
    return n;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const size_t deviceBytes = std::min<size_t>(size, 18);
    // Exact-size copies, so that any read past either block is out of bounds.
    std::vector<uint8_t> device(data, data + deviceBytes);
    std::vector<uint8_t> configuration(data + deviceBytes, data + size);
    auto* deviceCopy = static_cast<UCHAR*>(std::malloc(device.size() + 1));
    auto* configurationCopy = static_cast<UCHAR*>(std::malloc(configuration.size() + 1));
    if (!device.empty())
        std::memcpy(deviceCopy, device.data(), device.size());
    if (!configuration.empty())
        std::memcpy(configurationCopy, configuration.data(), configuration.size());

    const UCHAR first = deviceBytes > 0 ? data[0] : 0;
    const InterfaceOverride overrides[] = {
        {deviceBytes > 1 ? data[1] : 0u, static_cast<UCHAR>(deviceBytes > 2 ? data[2] & 3 : 2)}};
    const ULONG overrideCount = first & 1;
    InputStrings strings(data, size);

    const size_t before = LiveBlocks();
    auto* parser = new USBAudioDescriptorParser();
    parser->Initialize(deviceCopy, static_cast<ULONG>(device.size()), configurationCopy,
                       static_cast<ULONG>(configuration.size()), &strings, first % 3, size % 2 == 0,
                       overrideCount, overrides);
    CheckSweep(SweepParser(*parser));
    // A second binding of the same blocks runs the cache check over the built records.
    parser->Initialize(deviceCopy, static_cast<ULONG>(device.size()), configurationCopy,
                       static_cast<ULONG>(configuration.size()), &strings, 2, true, overrideCount, overrides);
    CheckSweep(SweepParser(*parser));
    delete parser;
    if (LiveBlocks() != before)
        std::abort(); // pool leaked

    std::free(deviceCopy);
    std::free(configurationCopy);
    return 0;
}
