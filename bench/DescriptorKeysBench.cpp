// Reading an application descriptor whose records carry many keys, as a hostile or generated one
// may: the cost must grow with the keys, not with their square. Each shape is read at 50,000 and
// 290,000 keys (the array of records is then near the 16 MiB a document may have); the time per
// key (the counter) stays about the same between the two.
#include "Device/ZEDidivuriv/ControlBase/JsonSkinReader.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace
{
using namespace QV;
namespace fs = std::filesystem;

// Documents of the given number of keys, beside the one record every descriptor has.
const std::function<std::string(long)> Shapes[] = {
    // One object of string values.
    [](long keys) {
        std::string text = "{\"skins\": [], \"unknown\": {";
        for (long i = 0; i < keys; ++i)
            text += (i == 0 ? "\"k" : ", \"k") + std::to_string(i) + "\": \"value\"";
        return text + "}}";
    },
    // One object whose values are records.
    [](long keys) {
        std::string text = "{\"skins\": [], \"unknown\": {";
        for (long i = 0; i < keys; ++i)
            text += (i == 0 ? "\"k" : ", \"k") + std::to_string(i) + "\": {\"id\": \"x\"}";
        return text + "}}";
    },
    // An array of records, one key each.
    [](long keys) {
        std::string text = "{\"skins\": [], \"unknown\": [";
        for (long i = 0; i < keys; ++i)
            text += (i == 0 ? "{\"k" : ", {\"k") + std::to_string(i) + "\": \"" + std::string(36, 'v') + "\"}";
        return text + "]}";
    },
};

void BM_DescriptorWithManyKeys(benchmark::State& state)
{
    const fs::path folder = fs::temp_directory_path() / ("descriptor-keys-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const long keys = state.range(1);
    std::ofstream(folder / "Application.dsc", std::ios::binary | std::ios::trunc)
        << Shapes[static_cast<std::size_t>(state.range(0))](keys);
    const WideString where(folder.string().c_str());
    for (auto _ : state)
    {
        RCPtr<LApplicationDescriptor> descriptor;
        ControlSkinMap controlSkins;
        if (LoadApplicationDescriptorJson(descriptor, controlSkins, where, u"Application.dsc", WideString()) != S_OK)
        {
            state.SkipWithError("the descriptor did not load");
            break;
        }
        benchmark::DoNotOptimize(descriptor.Get());
    }
    state.counters["per key"] =
        benchmark::Counter(static_cast<double>(keys), benchmark::Counter::kIsIterationInvariantRate |
                                                          benchmark::Counter::kInvert);
    fs::remove_all(folder);
}
BENCHMARK(BM_DescriptorWithManyKeys)
    ->ArgNames({"shape", "keys"})
    ->ArgsProduct({{0, 1, 2}, {50000, 290000}})
    ->Unit(benchmark::kMillisecond);
} // namespace
