// An ASIO host on the simulated machine with the built client library: a VANTOR 8 is plugged,
// the host creates the ASIO driver through COM and drives it in the published order, printing
// each call's answer and the callbacks it received.
#include "Simulation/AsioHost/AsioHost.h"

#include "Platform/Kernel/KernelMachine.h"
#include "Simulation/Machine/SimulatedMachine.h"

#include <cstdio>

int main()
{
    using platform::Machine;
    Machine::Boot();
    sim::InstallPackage();
    sim::InstallClientLibrary(VELNOR_LIBRARY);
    sim::InstallAsiolink();
    int status = 1;
    if (NT_SUCCESS(sim::LoadDriver()))
    {
        {
            sim::VantorMachine machine;
            sim::PluggedDevice plugged;
            // The client library hands on the instance key as 16 bytes, so the name is 32 digits.
            if (NT_SUCCESS(machine.PlugVantor8(u"00112233445566778899AABBCCDDEEFF", &plugged)))
            {
                platform::Process process(platform::Bitness::Bits64);
                sim::AsioHost host(process);
                const HRESULT created = host.Load();
                std::printf("CoCreateInstance: 0x%08X\n", static_cast<unsigned>(created));
                if (SUCCEEDED(created))
                {
                    std::printf("driver name: \"%s\"\n", host.DriverName().c_str());
                    for (const sim::AsioCall& call : host.RunPublishedOrder(3))
                        std::printf("%-16s %ld\n", call.name.c_str(), static_cast<long>(call.result));
                    std::printf("error text: \"%s\"\n", host.ErrorMessage().c_str());
                    std::printf("callbacks: %zu\n", host.Callbacks().size());
                    status = 0;
                }
                host.Unload();
                machine.Unplug(plugged);
            }
        }
        sim::UnloadDriver();
    }
    sim::UninstallAsiolink();
    Machine::Shutdown();
    return status;
}
