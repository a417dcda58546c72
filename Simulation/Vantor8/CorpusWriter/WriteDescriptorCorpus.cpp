// Writes every block of the descriptor catalogue into a folder, one file each: the device
// descriptor's 18 bytes followed by the configuration block, the layout the parser's fuzz target
// reads.
//   vantor8_descriptor_corpus <folder>
#include "Simulation/Vantor8/DescriptorCatalogue.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    std::filesystem::path folder = argv[1];
    std::filesystem::create_directories(folder);
    for (const vantor8::NamedBlock& b : vantor8::DescriptorCatalogue())
    {
        vantor8::Bytes device = b.device;
        device.resize(18);
        std::ofstream f(folder / (b.name + ".bin"), std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(device.data()), static_cast<std::streamsize>(device.size()));
        f.write(reinterpret_cast<const char*>(b.configuration.data()),
                static_cast<std::streamsize>(b.configuration.size()));
    }
    return 0;
}
