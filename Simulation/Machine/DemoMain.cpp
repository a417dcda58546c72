// The demo: the package's parts at work on the simulated machine, one tour after another.
#include "Simulation/Machine/Demos.h"
#include "Platform/Kernel/KernelMachine.h"
#include "Device/Streaming/Usb/Descriptors/USBAudioDescriptorParser.h"
#include "Simulation/Machine/UsbDemo.h"
#include "Simulation/Vantor8/Vantor8Descriptors.h"

#include <cstdio>
#include <cstring>

namespace
{
// The VANTOR 8's strings, handed over as the USB transport hands them: a pool block holding the
// descriptor and one zero unit.
class DescriptorSetStrings : public IUsbStringSource
{
public:
    explicit DescriptorSetStrings(const vantor8::DescriptorSet& set) : mSet(set) {}

    PVOID ReadStringDescriptor(UCHAR index, ULONG* bytes) override
    {
        const vantor8::Bytes d = mSet.StringDescriptorAt(index);
        if (d.empty())
            return nullptr;
        auto* block =
            static_cast<UCHAR*>(ExAllocatePoolWithTag(NonPagedPoolNx, d.size() + 2, PoolTag("MUSB")));
        if (!block)
            return nullptr;
        std::memcpy(block, d.data(), d.size());
        block[d.size()] = block[d.size() + 1] = 0;
        *bytes = static_cast<ULONG>(d.size() + 2);
        return block;
    }

private:
    const vantor8::DescriptorSet& mSet;
};

// Parses the VANTOR 8's descriptors, builds its configurations as the device profile does at
// start (naming mode 2, spy ports on) and prints the parser's and configurations' debugger dump.
void DescriptorTour()
{
    using platform::Machine;
    std::printf("== descriptor parser: the VANTOR 8's functions and stream configurations\n");
    Machine::Boot();
    {
        const vantor8::DescriptorSet set = vantor8::Vantor8Descriptors();
        DescriptorSetStrings strings(set);
        auto* parser = new USBAudioDescriptorParser();
        if (!parser)
        {
            Machine::Shutdown();
            return;
        }
        Machine::ClearDebugOutput();
        parser->Initialize(set.device.data(), static_cast<ULONG>(set.device.size()), set.configuration.data(),
                           static_cast<ULONG>(set.configuration.size()), &strings, 2, true, 0, nullptr);
        parser->SelectConfiguration(0);
        std::printf("  %u audio function(s), %u audio and %u MIDI configuration(s), audio class %u\n",
                    parser->GetAudioControlCount(), parser->GetConfigurationCount(kAudioConfiguration),
                    parser->GetConfigurationCount(kMidiConfiguration),
                    parser->GetAudioClassVersionOfKind(kAudioConfiguration));
        const StreamingInterfaces s = parser->GetStreamingInterfaces(0, 0);
        std::printf(
            "  render interface %d alternate %u, capture interface %d alternate %u, %u-bit samples\n\n",
            s.renderInterface, s.renderAlternate, s.captureInterface, s.captureAlternate,
            parser->GetSampleBitDepth(0));
        parser->Dump();
        std::fputs(Machine::DebugOutput().c_str(), stdout);
        delete parser;
    }
    Machine::Shutdown();
    std::printf("\n");
}
} // namespace

int main()
{
    std::printf("VANTOR 8 driver package on the simulated machine\n\n");
    demo::KernelTour();
    DescriptorTour();
    demo::UsbTour();
    demo::DriverTour();
    demo::AsioTour();
    demo::EngineToneTour();
    return 0;
}
