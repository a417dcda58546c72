// How reading, writing and freeing a skin grows with its records, shape by shape: each benchmark
// reads a generated source of N records through the product's loader and frees what it read (the
// free is part of the cost), and reports the fitted complexity, so that a shape that grows as a
// square shows it here; sizes double from step to step. JSON documents go through
// LoadApplicationDescriptorJson, the XML ones through the control factory's load, which falls back to them;
// the writer saves a model read from a generated document. SKIN_SHAPES_MORE_STEPS=k takes every shape k steps
// (x4 each) further, up to its format's bound, towards the largest documents the readers take.
#include "bench/SkinShapeDocuments.h"

#include "Device/ZEDidivuriv/Application/StringTable.h"
#include "Device/ZEDidivuriv/ControlBase/ControlFactory.h"
#include "Device/ZEDidivuriv/ControlBase/DockedPart.h"
#include "Device/ZEDidivuriv/ControlBase/JsonSkinReader.h"
#include "Device/ZEDidivuriv/ControlBase/JsonSkinWriter.h"
#include "Device/ZEDidivuriv/ControlBase/LookDescriptor.h"
#include "Device/ZEDidivuriv/ControlBase/SkinDescriptor.h"
#include "Device/ZEDidivuriv/ControlBase/VisualPartDescriptor.h"
#include "Device/ZEDidivuriv/ControlBase/XmlSkinReader.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <system_error>
#include <vector>

namespace
{
using namespace QV;
using namespace SkinShapes;
namespace fs = std::filesystem;

// The generated sources, written once per shape and size and removed when the program ends.
class Scratch
{
public:
    // Only builds the path; nothing is created on disk until a source is asked for. The process id
    // keeps two runs at the same time from writing into, or removing, each other's folder.
    Scratch() : mRoot(fs::temp_directory_path() / ("skin-shapes-" + std::to_string(getpid()))) {}
    // The error code overload is used because a throw from a destructor would end the program; a
    // folder that was never created is no error either.
    ~Scratch()
    {
        std::error_code ignored;
        fs::remove_all(mRoot, ignored);
    }
    // A copy would share the folder, and the first of the two to be destroyed would remove it
    // under the other.
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    const fs::path& Root() const { return mRoot; }

    // The folder of the source; sizes is the byte count of its documents.
    const fs::path& Source(const std::string& shape, long n, const std::function<SkinSource(long)>& generate,
                           std::size_t& bytes)
    {
        // The key, such as json-Parts-256, is both the map key and the folder name, so shape names
        // must differ within a family and must be usable as a folder name.
        const std::string key = shape + "-" + std::to_string(n);
        auto found = mSources.find(key);
        if (found == mSources.end())
        {
            const SkinSource source = generate(n);
            std::size_t total = 0;
            // Names with a slash lie in subfolders: they are written to disk with the rest but
            // left out of the byte count, so the throughput figure covers the top-level documents
            // alone.
            for (const auto& [name, text] : source)
                if (name.find('/') == std::string::npos)
                    total += text.size();
            WriteSkinSource(mRoot / key, source);
            found = mSources.emplace(key, std::make_pair(mRoot / key, total)).first;
        }
        // Set on the cached path too, since the caller starts from zero each time. The folder is
        // returned by reference, which stays good because a std::map does not move its entries
        // when others are added.
        bytes = found->second.second;
        return found->second.first;
    }

private:
    fs::path mRoot;
    std::map<std::string, std::pair<fs::path, std::size_t>> mSources;
};

// Built on the first call, which comes when a benchmark runs and not when it is registered;
// destroyed at normal program exit, which removes the folder.
Scratch& Sources()
{
    static Scratch scratch;
    return scratch;
}

WideString Wide(const std::string& text)
{
    return WideString(text.c_str());
}
WideString Wide(const fs::path& path)
{
    return Wide(path.string());
}

// The first read of each source, untimed: it is checked (a model that lacks what the source holds
// means the source was not read as the benchmark thinks, and the benchmark says so instead of
// measuring it), and its time is reported apart, as the cold read a program's start pays: some
// of what a read enters stays for the process (the string-table key catalogue), so the timed
// reads after it are the warm ones.
struct FirstRead
{
    // Empty when the source was read whole.
    std::string problem;
    // Stays 0 when the read was refused, and Report then leaves the counter out.
    double seconds = 0;
};

using Clock = std::chrono::steady_clock;

// Taken from a steady clock, so a change of the system time during a read cannot make the result
// negative.
double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// read: reads the source, adds the seconds of the read and of the free to seconds, and answers
// what is missing; it is run once per key.
const FirstRead& FirstReadOf(const std::string& key, const std::function<std::string(double& seconds)>& read)
{
    // The benchmark library may enter a benchmark function several times for one size while it
    // settles the iteration count. The static map makes the later entries reuse the first result,
    // so a warm read is not reported as the cold one.
    static std::map<std::string, FirstRead> reads;
    auto found = reads.find(key);
    if (found == reads.end())
    {
        // A problem is stored like a success, so a source that failed once is not read again on
        // the next entry for the same key.
        FirstRead first;
        first.problem = read(first.seconds);
        found = reads.emplace(key, first).first;
    }
    return found->second;
}

long MoreSteps()
{
    // Text that is not a number gives 0 through strtol, and a negative number is raised to 0, so
    // both mean the normal sizes.
    const char* text = std::getenv("SKIN_SHAPES_MORE_STEPS");
    return text != nullptr ? std::max(0L, std::strtol(text, nullptr, 10)) : 0;
}

// A shape's sizes: first to last (x4 each step), last taken further on request but never past
// the bound of the format.
struct Sizes
{
    long first;
    long last;
    long bound;

    long Largest() const
    {
        // With last at 16384 and two more steps the result is 65536 and then 262144. A shape whose
        // last equals its bound never enters the loop. The final minimum cuts a step that
        // overshoots, and also a last that is above the bound from the start. As the bound is at
        // most 2^24 where Unbounded is used, one more multiplication by 4 cannot overflow a long
        // there.
        long largest = last;
        for (long step = MoreSteps(); step > 0 && largest < bound; --step)
            largest *= 4;
        return std::min(largest, bound);
    }
};

// A bound far beyond any document the readers take.
constexpr long Unbounded = 1L << 24;

// The reason goes to the error stream as well: the benchmark library of Debian 12 (1.7.1) crashes
// when it fits the complexity of a benchmark none of whose sizes ran.
void Refuse(benchmark::State& state, const std::string& shape, long n, const std::string& why)
{
    std::fprintf(stderr, "%s/%ld: %s\n", shape.c_str(), n, why.c_str());
    // This marks the run as failed but does not leave the caller. Called before the timing loop,
    // it makes that loop run zero times; called inside, the caller must break out itself.
    state.SkipWithError(why.c_str());
}

// Called after the timing loop, when the iteration count is known. The default argument has zero
// seconds, so a caller without a first read gets no first_read_s counter.
void Report(benchmark::State& state, long n, std::size_t bytes, const FirstRead& first = FirstRead())
{
    state.SetComplexityN(n);
    if (first.seconds > 0)
        state.counters["first_read_s"] = first.seconds;
    // The library divides this by the elapsed time: 10 iterations over a 4096 byte source count as
    // 40960 bytes. The casts come before the product so that it is computed in 64 bits.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
    state.counters["bytes"] = static_cast<double>(bytes);
}

// ---- JSON ---------------------------------------------------------------------------------

struct JsonModel
{
    // The load fills both members, and together they are the model: letting go of both is the free
    // that the benchmarks time.
    RCPtr<LApplicationDescriptor> descriptor;
    ControlSkinMap controlSkins;
};

// Answers null both for a missing descriptor and for a skin that is not found, so a check can test
// one pointer. The second part of the name is left empty.
RCPtr<LAppSkin> SkinNamed(const RCPtr<LApplicationDescriptor>& descriptor, const char16_t* name)
{
    if (!descriptor)
        return nullptr;
    return descriptor->FindAppSkin(AppSkinName(WideString(name), {}));
}

// A null skin, a skin without a child list and an empty list all give 0. The checks compare with
// counts above zero, so each of these fails them.
ULONG ChildCount(const RCPtr<LSkinDescriptor>& skin)
{
    return skin && skin->GetChildren() ? skin->GetChildren()->GetCount() : 0;
}

// The third part of the key is left empty, so an entry stored with something in that part is not
// found here. A missing entry gives null and is not added to the map.
RCPtr<LSkinDescriptor> ControlSkin(const JsonModel& model, const WideString& className,
                                   const WideString& skinName)
{
    const auto found = model.controlSkins.find(ControlSkinKey{className, skinName, {}});
    return found != model.controlSkins.end() ? found->second : nullptr;
}

// Collects the entries into a list just to count them, which is affordable because it happens in
// the untimed check. The signed result compares directly with n.
LONG StringCount(const RCPtr<LStringTable>& table)
{
    if (!table)
        return 0;
    LStringTable::TextList entries;
    table->GetAllEntries(entries);
    return static_cast<LONG>(entries.GetCount());
}

// Counts the texts held under one key, not the keys of the table; an absent table or key gives 0.
std::size_t LanguageCount(const RCPtr<LStringTable>& table, const char16_t* key)
{
    StringTableEntry entry;
    return table && table->GetEntry(WideString(key), entry) ? entry.texts.size() : 0;
}

// Turns a condition into the form FirstRead keeps: an empty string for success, the description
// otherwise.
std::string Expect(bool holds, const std::string& what)
{
    return holds ? std::string() : what;
}

struct JsonShape
{
    // Goes into the benchmark's name, the folder of its source and the refusal messages.
    const char* name;
    std::function<SkinSource(long)> generate;
    // Beyond the load's success (the JSON reader takes a document whole or not at all): what the
    // model must hold; empty when it holds it.
    std::function<std::string(const JsonModel&, long)> check;
    Sizes sizes;
};

std::string NothingMore(const JsonModel&, long)
{
    return std::string();
}

// The vector is static because the registered benchmarks keep references to its elements and run
// long after registration; it must not be changed once they are registered.
const std::vector<JsonShape>& JsonShapes()
{
    static const std::vector<JsonShape> shapes = {
        {"Colorizers", JsonColorizers, NothingMore, {1 << 8, 1 << 14, Unbounded}},
        {"Parts", JsonParts, NothingMore, {1 << 8, 1 << 14, Unbounded}},
        {"AnonymousParts", JsonAnonymousParts, NothingMore, {1 << 8, 1 << 16, Unbounded}},
        {"DockedParts",
         [](long n) { return JsonDockedParts(n, Offsets::Ascending); },
         NothingMore,
         {1 << 6, 1 << 12, Unbounded}},
        {"DescendingDockedParts",
         [](long n) { return JsonDockedParts(n, Offsets::Descending); },
         NothingMore,
         {1 << 6, 1 << 16, Unbounded}},
        {"EqualDockedParts",
         [](long n) { return JsonDockedParts(n, Offsets::Equal); },
         NothingMore,
         {1 << 6, 1 << 16, Unbounded}},
        {"AnonymousEqualDockedParts",
         [](long n) { return JsonDockedParts(n, Offsets::Equal, "*Frame"); },
         NothingMore,
         {1 << 6, 1 << 14, Unbounded}},
        {"NonClientLists", JsonNonClientLists, NothingMore, {1 << 6, 1 << 12, Unbounded}},
        {"Looks", JsonLooks, NothingMore, {1 << 6, 1 << 12, Unbounded}},
        {"NullLookList",
         [](long n) { return JsonLookList(n, true); },
         [](const JsonModel& m, long n)
         {
             // The count must match exactly, so a list that was cut short or one with extra
             // entries is caught. A missing skin or list fails before it is dereferenced.
             const RCPtr<LSkinDescriptor> skin = ControlSkin(m, u"K", u"Long");
             return Expect(skin && skin->GetLookList() && skin->GetLookList()->GetCount() == ULONG(n),
                           "the look list of K/Long lacks entries");
         },
         {1 << 6, MaxLookListEntries, MaxLookListEntries}},
        {"NamedLookList",
         [](long n) { return JsonLookList(n, false); },
         [](const JsonModel& m, long n)
         {
             const RCPtr<LSkinDescriptor> skin = ControlSkin(m, u"K", u"Long");
             return Expect(skin && skin->GetLookList() && skin->GetLookList()->GetCount() == ULONG(n),
                           "the look list of K/Long lacks entries");
         },
         {1 << 6, MaxLookListEntries, MaxLookListEntries}},
        {"FullLookLists",
         JsonFullLookLists,
         [](const JsonModel& m, long n)
         {
             // Here n counts control skins, each with a list of the same fixed length, so the work
             // grows with n times MaxLookListEntries. Only the last is inspected: for n = 4 that
             // is S3.
             const RCPtr<LSkinDescriptor> skin = ControlSkin(m, u"K", Wide("S" + Number(n - 1)));
             return Expect(skin && skin->GetLookList() &&
                               skin->GetLookList()->GetCount() == ULONG(MaxLookListEntries),
                           "the last control skin lacks its look list");
         },
         {1 << 2, 1 << 8, Unbounded}},
        {"ControlSkins",
         JsonControlSkins,
         [](const JsonModel& m, long n)
         {
             // Names count from zero, so n = 256 looks for S255.
             return Expect(static_cast<bool>(ControlSkin(m, u"K", Wide("S" + Number(n - 1)))),
                           "the last control skin is missing");
         },
         {1 << 8, 1 << 16, Unbounded}},
        {"WideSkin",
         JsonWideSkin,
         [](const JsonModel& m, long n)
         {
             const RCPtr<LAppSkin> main = SkinNamed(m.descriptor, u"Main");
             return Expect(main && main->GetChildren().GetCount() == ULONG(n),
                           "the skin Main lacks controls");
         },
         {1 << 6, MaxControlsPerSkin - 1, MaxControlsPerSkin - 1}},
        {"WideControlSkin",
         JsonWideControlSkin,
         [](const JsonModel& m, long n)
         { return Expect(ChildCount(ControlSkin(m, u"K", u"Wide")) == ULONG(n), "K/Wide lacks controls"); },
         {1 << 6, MaxControlsPerSkin - 1, MaxControlsPerSkin - 1}},
        {"DeepControlSkins",
         JsonDeepControlSkins,
         [](const JsonModel& m, long n)
         {
             // For n = 4 this looks at S2, the last but one by number, which must hold exactly one
             // child. The index needs n to be at least 2; the sizes start at 4.
             return Expect(ChildCount(ControlSkin(m, u"K", Wide("S" + Number(n - 2)))) == 1,
                           "the chain of control skins is cut");
         },
         {1 << 2, 1 << 7, MaxControlSkinDepth / 2}},
        {"ForwardControlSkins",
         JsonForwardControlSkins,
         [](const JsonModel& m, long n)
         { return Expect(ChildCount(ControlSkin(m, u"K", u"Root")) == ULONG(n), "K/Root lacks controls"); },
         {1 << 6, MaxControlsPerSkin - 1, MaxControlsPerSkin - 1}},
        {"Strings",
         JsonStrings,
         [](const JsonModel& m, long n)
         {
             // The table must hold exactly n entries here, while the XML shape of the same name
             // expects n + 1.
             const RCPtr<LAppSkin> main = SkinNamed(m.descriptor, u"Main");
             return Expect(main && StringCount(main->stringTable) == n, "the string table lacks entries");
         },
         {1 << 8, 1 << 16, Unbounded}},
        {"StringLocales",
         JsonStringLocales,
         [](const JsonModel& m, long n)
         {
             // One key holds all the languages here, so n is the number of texts under TITLE and
             // not the number of keys.
             const RCPtr<LAppSkin> main = SkinNamed(m.descriptor, u"Main");
             return Expect(main && LanguageCount(main->stringTable, u"TITLE") == std::size_t(n),
                           "the string lacks languages");
         },
         {1 << 8, 1 << 18, Unbounded}},
        {"Locales",
         JsonLocales,
         [](const JsonModel& m, long n) {
             return Expect(m.descriptor && m.descriptor->locales.size() == std::size_t(n),
                           "locales are missing");
         },
         {1 << 8, 1 << 18, Unbounded}},
        {"Skins",
         JsonSkins,
         [](const JsonModel& m, long n) {
             // One skin more than n is expected: n = 64 must give 65.
             return Expect(m.descriptor && m.descriptor->GetSkins().GetCount() == ULONG(n + 1),
                           "skins are missing");
         },
         {1 << 6, 1 << 16, Unbounded}},
    };
    return shapes;
}

// Reads the document as the panel's start does, from its file: the file read, the parse, the
// model and the free of it.
HRESULT LoadJson(const fs::path& folder, JsonModel& model, SkinReadProblem* problem)
{
    // The problem pointer may be null: the timed reads pass null and use the result alone, while
    // the first read passes an object to obtain the reason.
    return LoadApplicationDescriptorJson(model.descriptor, model.controlSkins, Wide(folder),
                                         WideString(JsonDocumentName), WideString(), problem);
}

// The source is prepared and read once for checking before the timing loop starts, so writing
// files and inspecting the model do not enter the measured time.
void ReadJson(benchmark::State& state, const JsonShape& shape)
{
    const long n = static_cast<long>(state.range(0));
    std::size_t bytes = 0;
    // The prefix keeps this folder apart from that of an XML shape with the same name and size,
    // such as Parts.
    const fs::path& folder = Sources().Source(std::string("json-") + shape.name, n, shape.generate, bytes);
    const FirstRead& first = FirstReadOf(folder.string(),
                                         [&](double& seconds)
                                         {
                                             JsonModel model;
                                             SkinReadProblem problem;
                                             Clock::time_point start = Clock::now();
                                             // Returns before any time is added, so a refused read
                                             // leaves the seconds at 0.
                                             if (LoadJson(folder, model, &problem) != S_OK)
                                                 return "refused: " + problem.reason;
                                             // The clock is stopped here and started again after
                                             // the check, so the time the check takes is not
                                             // counted as reading or freeing.
                                             seconds += SecondsSince(start);
                                             const std::string missing = shape.check(model, n);
                                             start = Clock::now();
                                             // Assigning an empty model drops the references while
                                             // the clock runs. Leaving it to the destructor would
                                             // put the free after the last measurement.
                                             model = JsonModel();
                                             seconds += SecondsSince(start);
                                             return missing;
                                         });
    // No return is needed: after the refusal the timing loop below does not execute its body.
    if (!first.problem.empty())
        Refuse(state, shape.name, n, first.problem);
    for (auto _ : state)
    {
        // Declared inside the loop so that its destructor runs in each iteration; moved outside,
        // the free would no longer be timed as a separate step of each one.
        JsonModel model;
        if (LoadJson(folder, model, nullptr) != S_OK)
        {
            Refuse(state, shape.name, n, "refused after a first read was taken");
            break;
        }
    }
    Report(state, n, bytes, first);
}

// ---- XML ----------------------------------------------------------------------------------

struct XmlShape
{
    const char* name;
    std::function<SkinSource(long)> generate;
    // What the factory must hold after the load: an XML element that cannot be taken does nothing
    // rather than failing the document.
    std::function<std::string(LControlFactory&, long)> check;
    // Sizes differ from the JSON ones where the XML reader has other limits, as with
    // MaxXmlLookListEntries and MaxXmlDepth.
    Sizes sizes;
};

RCPtr<LAppSkin> XmlSkin(LControlFactory& factory, const char16_t* name)
{
    return SkinNamed(factory.GetApplicationDescriptor(), name);
}

// Looks for a control by name among the direct children of the skin Main; nested controls are not
// searched.
RCPtr<LControlDescriptor> TopLevel(LControlFactory& factory, const char16_t* name)
{
    const RCPtr<LAppSkin> main = XmlSkin(factory, u"Main");
    if (!main)
        return nullptr;
    // A negative index means not found and must be tested before it is used on the raw array.
    const LONG index = FindDescriptorIndexByName(*main, WideString(name));
    return index >= 0 ? main->GetChildren().GetData()[index] : nullptr;
}

// A null control is accepted, so the result of TopLevel can be passed straight in; each missing
// link gives 0.
ULONG LookListCount(const RCPtr<LControlDescriptor>& control)
{
    const RCPtr<LSkinDescriptor> skin = control ? control->GetSkinDescriptor() : nullptr;
    return skin && skin->GetLookList() ? skin->GetLookList()->GetCount() : 0;
}

// Shared by the three docked part shapes, which differ in offsets and names but must all end with
// n parts in the list of Framed. The factory is not used, as the look is found through a free
// function.
std::string XmlDockedCheck(LControlFactory&, long n)
{
    const ConstRCPtr<LLookDescriptorBase> look = FindLookDescriptorBase(WideString(u"Framed"), false);
    const ConstRCPtr<LNonClientList> list = look ? look->GetNonClientList() : nullptr;
    return Expect(list && list->GetDockedParts().GetCount() == ULONG(n),
                  "the list of Framed lacks docked parts");
}

const std::vector<XmlShape>& XmlShapes()
{
    static const std::vector<XmlShape> shapes = {
        {"Colorizers",
         XmlColorizers,
         [](LControlFactory&, long)
         {
             // The name does not depend on n. Finding it shows that the reader got as far as this
             // colorizer, not that each one before it was taken.
             return Expect(static_cast<bool>(FindPartDescriptor(WideString(u"LastColour"), false)),
                           "the last colorizer was not made");
         },
         {1 << 8, 1 << 14, Unbounded}},
        {"Parts",
         XmlParts,
         [](LControlFactory&, long n)
         {
             // Only the part with the highest number is looked up, P255 for n = 256, so an earlier
             // element that was passed over would not be noticed here.
             return Expect(static_cast<bool>(FindPartDescriptor(Wide("P" + Number(n - 1)), false)),
                           "the last part was not made");
         },
         {1 << 8, 1 << 14, Unbounded}},
        {"Looks",
         XmlLooks,
         [](LControlFactory&, long n)
         {
             return Expect(static_cast<bool>(FindLookDescriptorBase(Wide("L" + Number(n - 1)), false)),
                           "the last look was not made");
         },
         {1 << 6, 1 << 12, Unbounded}},
        {"DockedParts",
         [](long n) { return XmlDockedParts(n, Offsets::Ascending); },
         XmlDockedCheck,
         {1 << 6, 1 << 12, Unbounded}},
        {"EqualDockedParts",
         [](long n) { return XmlDockedParts(n, Offsets::Equal); },
         XmlDockedCheck,
         {1 << 6, 1 << 16, Unbounded}},
        {"AnonymousEqualDockedParts",
         [](long n) { return XmlDockedParts(n, Offsets::Equal, ""); },
         XmlDockedCheck,
         {1 << 6, 1 << 14, Unbounded}},
        {"NonClientLists",
         XmlNonClientLists,
         [](LControlFactory&, long n)
         {
             return Expect(static_cast<bool>(FindNonClientList(Wide("F" + Number(n - 1)), false)),
                           "the last non-client list was not made");
         },
         {1 << 6, 1 << 12, Unbounded}},
        {"LookListEntries",
         XmlLookListEntries,
         [](LControlFactory& f, long n) {
             return Expect(LookListCount(TopLevel(f, u"long")) == ULONG(n),
                           "the look list Long lacks entries");
         },
         {1 << 4, MaxXmlLookListEntries, MaxXmlLookListEntries}},
        {"LookLists",
         XmlLookLists,
         [](LControlFactory& f, long)
         { return Expect(LookListCount(TopLevel(f, u"last")) == 1, "the last look list was not made"); },
         {1 << 6, 1 << 16, Unbounded}},
        {"WideSkin",
         XmlWideSkin,
         [](LControlFactory& f, long n)
         {
             // The skin holds one control more than n, unlike the JSON shape: n = 64 must give 65.
             const RCPtr<LAppSkin> main = XmlSkin(f, u"Main");
             return Expect(main && main->GetChildren().GetCount() == ULONG(n + 1),
                           "the skin Main lacks controls");
         },
         {1 << 6, MaxControlsPerSkin - 1, MaxControlsPerSkin - 1}},
        {"DeepSkin",
         XmlDeepSkin,
         [](LControlFactory& f, long n)
         {
             // Follows the first child from c0 and counts the links, not the controls: a chain of
             // 4 controls gives 3. If c0 is missing the depth stays 0, which fails for each size
             // used, as they start at 4.
             long depth = 0;
             for (RCPtr<LControlDescriptor> c = TopLevel(f, u"c0");
                  c && ChildCount(c->GetSkinDescriptor()) > 0;
                  c = c->GetSkinDescriptor()->GetChildren()->GetData()[0])
                 ++depth;
             return Expect(depth == n - 1, "the chain of controls is cut");
         },
         {1 << 2, 1 << 7, MaxXmlDepth / 2}},
        {"Skins",
         XmlSkins,
         [](LControlFactory& f, long n)
         {
             const RCPtr<LApplicationDescriptor> d = f.GetApplicationDescriptor();
             return Expect(d && d->GetSkins().GetCount() == ULONG(n + 1), "skins are missing");
         },
         {1 << 6, 1 << 16, Unbounded}},
        {"Strings",
         XmlStrings,
         [](LControlFactory& f, long n)
         {
             // One entry beyond the n is expected, so n = 256 must give 257.
             const RCPtr<LAppSkin> main = XmlSkin(f, u"Main");
             return Expect(main && StringCount(main->stringTable) == n + 1, "the string table lacks entries");
         },
         {1 << 8, 1 << 16, Unbounded}},
        {"StringLocales",
         XmlStringLocales,
         [](LControlFactory& f, long n)
         {
             const RCPtr<LAppSkin> main = XmlSkin(f, u"Main");
             return Expect(main && LanguageCount(main->stringTable, u"MANY") == std::size_t(n),
                           "the string lacks languages");
         },
         {1 << 8, 1 << 18, Unbounded}},
    };
    return shapes;
}

// English, which every generated string table has.
constexpr LONG Language = 9;

// Follows the same steps as ReadJson, with a control factory as the owner of what was read.
void ReadXml(benchmark::State& state, const XmlShape& shape)
{
    const long n = static_cast<long>(state.range(0));
    std::size_t bytes = 0;
    const fs::path& folder = Sources().Source(std::string("xml-") + shape.name, n, shape.generate, bytes);
    // Shared by the first read and the timed ones so that both do the same work. The factory is
    // handed out through the parameter, which leaves the moment of its release to the caller.
    const auto load = [&folder](RCPtr<LControlFactory>& factory)
    {
        // A new factory for each load, so creating it is part of the measured cost and no
        // descriptor held by an earlier factory is reused.
        factory = LControlFactory::Create(WideString(XmlApplicationName), WideString());
        // A result of zero or more is success. The storage kind is tested as well, because a load
        // that succeeded from another format would measure the wrong reader.
        return factory->LoadApplicationDescriptor(Wide(folder), Language) >= 0 &&
               factory->GetStorageKind() == StorageXml;
    };
    const FirstRead& first = FirstReadOf(folder.string(),
                                         [&](double& seconds)
                                         {
                                             RCPtr<LControlFactory> factory;
                                             Clock::time_point start = Clock::now();
                                             // The explicit std::string is needed: the lambda's
                                             // return type is deduced, and a plain literal here
                                             // would not agree with the string returned at the
                                             // end.
                                             if (!load(factory))
                                                 return std::string("the XML skins were refused");
                                             seconds += SecondsSince(start);
                                             // Must come before the factory is released, since the
                                             // checks reach into it.
                                             const std::string missing = shape.check(*factory, n);
                                             start = Clock::now();
                                             // Drops the reference held here while the clock runs,
                                             // so the release is part of the reported first read.
                                             factory = nullptr;
                                             seconds += SecondsSince(start);
                                             return missing;
                                         });
    if (!first.problem.empty())
        Refuse(state, shape.name, n, first.problem);
    for (auto _ : state)
    {
        RCPtr<LControlFactory> factory;
        if (!load(factory))
        {
            Refuse(state, shape.name, n, "refused after a first read was taken");
            break;
        }
    }
    Report(state, n, bytes, first);
}

// ---- writer -------------------------------------------------------------------------------

struct WriteShape
{
    // There is no check member: for the writer a successful load of the source is enough.
    const char* name;
    std::function<SkinSource(long)> generate;
    Sizes sizes;
};

const std::vector<WriteShape>& WriteShapes()
{
    // UsedControlSkins stops at the limit on controls per skin, so asking for more steps does not
    // extend it; the other two can grow.
    static const std::vector<WriteShape> shapes = {
        {"UsedLooks", JsonUsedLooks, {1 << 6, 1 << 12, Unbounded}},
        {"UsedControlSkins", JsonUsedControlSkins, {1 << 6, MaxControlsPerSkin - 1, MaxControlsPerSkin - 1}},
        {"Strings", JsonStrings, {1 << 8, 1 << 16, Unbounded}},
    };
    return shapes;
}

// The model is read once; each iteration saves it whole, as the skin editor does, into a folder
// of its own.
void Write(benchmark::State& state, const WriteShape& shape)
{
    const long n = static_cast<long>(state.range(0));
    std::size_t bytes = 0;
    const fs::path& folder = Sources().Source(std::string("write-") + shape.name, n, shape.generate, bytes);
    // Loaded before the timing loop and kept until the function returns, so neither the read nor
    // the free of the model is in the measured time.
    JsonModel model;
    SkinReadProblem problem;
    if (LoadJson(folder, model, &problem) != S_OK)
    {
        // Unlike the read benchmarks this returns at once, so nothing is reported for a size whose
        // model could not be loaded.
        Refuse(state, shape.name, n, "refused: " + problem.reason);
        return;
    }
    // Lies under the scratch root, so it is removed with the sources. The prefix differs from that
    // of the source folder, so saving cannot overwrite the document that was read. All iterations
    // of one size save into this same folder.
    const fs::path target =
        Sources().Root() / ("written-" + std::string(shape.name) + "-" + std::to_string(n));
    for (auto _ : state)
        if (WriteApplicationDescriptor(model.descriptor, Wide(target), WideString(JsonDocumentName), true) !=
            S_OK)
        {
            Refuse(state, shape.name, n, "the model could not be written");
            break;
        }
    // The byte count is that of the source document, not of what was written, so the throughput is
    // relative to the input.
    Report(state, n, bytes);
}

// Works for each of the three shape types because it needs only name and sizes; run receives the
// state and the shape. The prefix and name are joined without a separator, as in BM_ReadJsonParts.
template <class Shape, class Run>
void RegisterShapes(const char* prefix, const std::vector<Shape>& shapes, Run run)
{
    // The lambda keeps a reference to the shape, so the vector passed in must outlive the
    // benchmark run. A range from 64 to 4096 gives seven sizes, doubling each time; an upper end
    // that is not a power of two is still run as the last size. The largest size is read from the
    // environment here, at registration.
    for (const Shape& shape : shapes)
        benchmark::RegisterBenchmark((std::string(prefix) + shape.name).c_str(),
                                     [&shape, run](benchmark::State& state) { run(state, shape); })
            ->RangeMultiplier(2)
            ->Range(shape.sizes.first, shape.sizes.Largest())
            ->Complexity()
            ->Unit(benchmark::kMillisecond);
}

// The variable exists for its initializer, which runs during static initialization and so
// registers everything before the benchmark run begins. No source is generated at this point; the
// shape tables only store the functions that will do it.
[[maybe_unused]] const bool registered = []
{
    RegisterShapes("BM_ReadJson", JsonShapes(), ReadJson);
    RegisterShapes("BM_ReadXml", XmlShapes(), ReadXml);
    RegisterShapes("BM_WriteJson", WriteShapes(), Write);
    return true;
}();
} // namespace
