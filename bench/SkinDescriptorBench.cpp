// Loading the panel's shipped application descriptor from the program's resources into the skin
// model, as the panel does at start-up and the skin editor on each load: parsing, every record
// made through the model's registries, every control skin read. Goal: well under one 33 ms window
// tick.
#include "Device/ZEDidivuriv/ControlBase/JsonSkinReader.h"

#include <benchmark/benchmark.h>

namespace
{
using namespace QV;

void BM_LoadShippedDescriptor(benchmark::State& state)
{
    for (auto _ : state)
    {
        RCPtr<LApplicationDescriptor> descriptor;
        ControlSkinMap controlSkins;
        if (LoadApplicationDescriptorJson(descriptor, controlSkins, u"::", u"Application.dsc", WideString()) != S_OK)
        {
            state.SkipWithError("the shipped descriptor did not load");
            break;
        }
        benchmark::DoNotOptimize(descriptor.Get());
    }
}
BENCHMARK(BM_LoadShippedDescriptor)->Unit(benchmark::kMillisecond);
} // namespace
