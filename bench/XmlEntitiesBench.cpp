// What refusing entities costs an XML skin's string tables of the size the fallback skin ships
// (8 MB): a document whose nested entities would expand to 768 MB of text is refused at its first
// declaration, and a plain one of the same size is read with the expansion guard on. Goal: the
// refusal under a millisecond; the plain read no slower than without the guard.
#include "Device/ZEDidivuriv/ControlBase/XmlStringTables.h"

#include <benchmark/benchmark.h>

#include <string>

namespace
{
using namespace QV;

constexpr std::size_t DocumentBytes = 8u << 20;

std::string EntityDocument()
{
    // 96 characters ten times over at each of seven levels: 768 million characters.
    std::string document = "<!DOCTYPE Strings [<!ENTITY e0 \"" + std::string(96, 'x') + "\">\n";
    for (int level = 1; level <= 7; ++level)
    {
        document += "<!ENTITY e" + std::to_string(level) + " \"";
        for (int i = 0; i < 10; ++i)
            document += "&e" + std::to_string(level - 1) + ";";
        document += "\">\n";
    }
    document += "]>\n<Strings><StringTable ID=\"|App\"><String ID=\"T\"><Locale LCID=\"1033\">&e7;</Locale>"
                "</String></StringTable><!-- ";
    document.append(DocumentBytes - document.size() - 64, '-');
    return document + " --></Strings>";
}

std::string PlainDocument()
{
    std::string document = "<Strings><StringTable ID=\"|App\">";
    for (int key = 0; document.size() < DocumentBytes - 128; ++key)
        document += "<String ID=\"K" + std::to_string(key) + "\"><Locale LCID=\"1033\">Text &amp; more " +
                    std::to_string(key) + "</Locale></String>";
    return document + "</StringTable></Strings>";
}

void Read(benchmark::State& state, const std::string& document, HRESULT expected)
{
    for (auto _ : state)
    {
        XmlStringTableReader reader(u"App");
        if (reader.Read(document.data(), document.size()) != expected)
        {
            state.SkipWithError("the document was not read as expected");
            break;
        }
        benchmark::DoNotOptimize(reader.GetTables().size());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document.size()));
}

void BM_RefuseStringTablesThatDeclareEntities(benchmark::State& state) { Read(state, EntityDocument(), E_FAIL); }
BENCHMARK(BM_RefuseStringTablesThatDeclareEntities)->Unit(benchmark::kMicrosecond);

void BM_ReadPlainStringTables(benchmark::State& state) { Read(state, PlainDocument(), S_OK); }
BENCHMARK(BM_ReadPlainStringTables)->Unit(benchmark::kMillisecond);
} // namespace
