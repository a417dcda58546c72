// The localisation spreadsheet's export and import over a descriptor of many string IDs in two
// languages; both should grow in proportion to the number of entries.
#include "Device/ZEDidivuriv/Controls/SkinEditor/LocalisationSheet.h"

#include <benchmark/benchmark.h>

#include <string>

namespace
{
using namespace QV;

constexpr ULONG French = 0x0C;

// Prepares the input of both benchmarks in one chain: a table of entries becomes a one-skin
// application, its export fills bytes, and those are recoded into utf16. Export needs only the
// application; import feeds utf16 back to the application it came from.
struct Sheet
{
    explicit Sheet(int entries)
    {
        StringTableEntries table;
        for (int i = 0; i < entries; ++i)
        {
            StringTableEntry entry;
            // The quotes and the tab here, and the line break in the English text, put characters
            // that tabular text commonly treats as special into every entry.
            entry.help = u"help \"quoted\"\twith a tab";
            entry.texts[LanguageEnglish] = u"English text\nwith a line";
            entry.texts[French] = u"Texte fran\u00e7ais";
            table.emplace(WideString(u"KEY_") + WideString::FromInt(i, 6), entry);
        }
        const AppSkinName main(u"Main", {});
        application = LApplicationDescriptor::Create(
            u"Panel", {LAppSkin::Create(main, nullptr, LStringTable::BuildFromEntries(table), {})});
        WideString message;
        SkinUtils::ExportStringTables(*application, bytes, message);
        // The conversion starts after the first three bytes of the export and, given no length,
        // relies on the terminating zero.
        const WideString wide(bytes.c_str() + 3);
        for (int i = 0; i < wide.GetLength(); ++i)
        {
            // Low byte first, then high: U+00E7 becomes E7 00.
            utf16.push_back(char(wide.GetBuffer()[i] & 0xFF));
            utf16.push_back(char(wide.GetBuffer()[i] >> 8));
        }
    }

    RCPtr<LApplicationDescriptor> application;
    std::string bytes;
    std::string utf16;
};

void BM_Export(benchmark::State& state)
{
    Sheet sheet(int(state.range(0)));
    for (auto _ : state)
    {
        // A fresh string each time, so no iteration starts with an earlier one's contents or
        // capacity.
        std::string bytes;
        WideString message;
        benchmark::DoNotOptimize(SkinUtils::ExportStringTables(*sheet.application, bytes, message));
    }
    state.SetComplexityN(state.range(0));
}
// Steps fall on powers of two between the bounds: 2500, 4096, 8192, 16384, 20000.
BENCHMARK(BM_Export)->RangeMultiplier(2)->Range(2500, 20000)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);

void BM_Import(benchmark::State& state)
{
    // Built before the loop, so the export and recoding stay out of the measured time.
    Sheet sheet(int(state.range(0)));
    for (auto _ : state)
    {
        LONG count = 0;
        WideString message;
        benchmark::DoNotOptimize(SkinUtils::ImportStringTables(*sheet.application, sheet.utf16.data(),
                                                               sheet.utf16.size(), count, message));
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_Import)->RangeMultiplier(2)->Range(2500, 20000)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);
} // namespace
