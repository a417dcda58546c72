// How the skin editor's operations grow with the skin they work on: each benchmark reads a
// generated skin of N records through the product's loader, puts it beside the editor's own skin
// in the application the editor works on, and times one operation of the editor on it at growing
// N, reporting the fitted complexity, so that an operation that grows as a square shows it here.
// The panels and dialogs are made from the editor's own skin, as the editor makes them.
#include "bench/SkinShapeDocuments.h"

#include "Device/ZEDidivuriv/ControlBase/DescriptorEditing.h"
#include "Device/ZEDidivuriv/ControlBase/DockedPart.h"
#include "Device/ZEDidivuriv/ControlBase/JsonSkinReader.h"
#include "Device/ZEDidivuriv/ControlBase/LookDescriptor.h"
#include "Device/ZEDidivuriv/ControlBase/SkinDescriptor.h"
#include "Device/ZEDidivuriv/ControlBase/SkinValues.h"
#include "Device/ZEDidivuriv/ControlBase/VisualPartDescriptor.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/EditLookListDlg.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/EditorHarnessTestSupport.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/LocalisationSheet.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/NonClientListEditPanel.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/PartEditPanel.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace
{
using namespace QV;
using namespace QV::Testing;
using namespace SkinShapes;
namespace fs = std::filesystem;

WideString Wide(const std::string& text)
{
    return WideString(text.c_str());
}

// n control skins C0/D ..., each used by one control of the skin "Main": n control classes.
SkinSource JsonControlClasses(long n)
{
    JsonSections s;
    std::string children;
    for (long i = 0; i < n; ++i)
    {
        Add(s.controls, R"({"class":"C)" + Number(i) + R"(","skin":"D","lookList":["Plain"]})");
        Add(children, JsonSubControl("c" + Number(i), "C" + Number(i), "D", i));
    }
    s.mainSkin = R"("subControls":[)"
                 "\n" +
                 children + "]";
    return JsonSource(s);
}

// n looks L0 ..., each on its own image part P0 ... and, when asked, with its own non-client list
// F0 ... of one docked part, all used: the control skins K/Used0 ... hold them in look lists of at
// most MaxLookListEntries, and the skin "Main" has a control of each.
SkinSource JsonUsedRecords(long n, bool nonClientLists)
{
    JsonSections s;
    std::vector<std::string> lookLists(std::size_t((n + MaxLookListEntries - 1) / MaxLookListEntries));
    for (long i = 0; i < n; ++i)
    {
        const std::string number = Number(i);
        Add(s.parts, JsonImagePart("P" + number, i));
        std::string look = R"({"name":"L)" + number + R"(","clientPart":)" + JsonClientPart("P" + number, 0);
        if (nonClientLists)
        {
            Add(s.nonClientLists,
                R"({"name":"F)" + number + R"(","parts":[{"name":"Knob","offsetLeft":)" + number + "}]}");
            look += R"(,"nonClientList":"F)" + number + "\"";
        }
        Add(s.looks, look + "}");
        std::string& entries = lookLists[std::size_t(i / MaxLookListEntries)];
        entries += std::string(entries.empty() ? "" : ",") + R"("L)" + number + "\"";
    }
    std::string children;
    for (std::size_t k = 0; k < lookLists.size(); ++k)
    {
        const std::string skin = "Used" + Number(long(k));
        Add(s.controls, R"({"class":"K","skin":")" + skin + R"(","lookList":[)" + lookLists[k] + "]}");
        Add(children, JsonSubControl("used" + Number(long(k)), "K", skin));
    }
    s.mainSkin = R"("subControls":[)"
                 "\n" +
                 children + "]";
    return JsonSource(s);
}

SkinSource JsonUsedParts(long n)
{
    return JsonUsedRecords(n, false);
}
SkinSource JsonUsedNonClientLists(long n)
{
    return JsonUsedRecords(n, true);
}

// The generated skin read from its folder, and the editor's window over an application that holds
// the editor's own skin and the skins read. The folder goes when the skin does.
class EditedSkin
{
public:
    EditedSkin(const std::string& shape, long n, const std::function<SkinSource(long)>& generate)
        : mFolder(fs::temp_directory_path() /
                  ("skin-editor-shapes-" + std::to_string(getpid()) + "-" + shape + "-" + std::to_string(n)))
    {
        WriteSkinSource(mFolder, generate(n));
        SkinReadProblem problem;
        if (LoadApplicationDescriptorJson(mModel, mControlSkins, Wide(mFolder.string()),
                                          WideString(JsonDocumentName), WideString(), &problem) != S_OK)
        {
            failure = "the skin was not read: " + problem.reason;
            return;
        }
        window = std::make_unique<EditorPanelWindow>();
        if (!window->skin)
        {
            failure = "the editor's skin was not read";
            return;
        }
        std::vector<RCPtr<LAppSkin>> skins{window->skin};
        for (ULONG i = 0; i < mModel->GetSkins().GetCount(); ++i)
            skins.push_back(mModel->GetSkins().GetData()[i]);
        RCPtr<LApplicationDescriptor> application = LApplicationDescriptor::Create(u"Shapes", skins);
        application->locales = mModel->locales;
        window->kit.mFactory->SetApplicationDescriptor(application);
    }
    ~EditedSkin()
    {
        window.reset();
        mControlSkins.clear();
        mModel = nullptr;
        std::error_code ignored;
        fs::remove_all(mFolder, ignored);
    }
    EditedSkin(const EditedSkin&) = delete;
    EditedSkin& operator=(const EditedSkin&) = delete;

    RCPtr<LSkinDescriptor> ControlSkin(const char16_t* className, const char16_t* skinName) const
    {
        const auto found =
            mControlSkins.find(ControlSkinKey{WideString(className), WideString(skinName), {}});
        return found != mControlSkins.end() ? found->second : nullptr;
    }
    RCPtr<LApplicationDescriptor> Application() const
    {
        return window->kit.mFactory->GetApplicationDescriptor();
    }

    std::string failure;
    std::unique_ptr<EditorPanelWindow> window;

private:
    fs::path mFolder;
    RCPtr<LApplicationDescriptor> mModel;
    ControlSkinMap mControlSkins;
};

bool Refused(benchmark::State& state, const std::string& why)
{
    if (why.empty())
        return false;
    state.SkipWithError(why.c_str());
    return true;
}

// ---- the look-list dialog -----------------------------------------------------------------

// The dialog showing the look list of K/Used0, N entries over N looks.
struct LookListDialog
{
    explicit LookListDialog(long n) : skin("looks", n, JsonUsedParts)
    {
        if (!skin.failure.empty())
            return;
        dialog = skin.window->MakeFromSkin<LEditLookListDlg>(u"dialogEditLookList");
        const RCPtr<LSkinDescriptor> used = skin.ControlSkin(u"K", u"Used0");
        list = used ? used->GetLookList() : nullptr;
        if (!dialog || !list || list->GetCount() != ULONG(n))
            skin.failure = "the dialog or the look list is missing";
        else
            dialog->SetLookList(*list, nullptr);
    }
    EditedSkin skin;
    RCPtr<LEditLookListDlg> dialog;
    RCPtr<LookList> list;
};

void BM_OpenLookListDialog(benchmark::State& state)
{
    LookListDialog shown(long(state.range(0)));
    if (Refused(state, shown.skin.failure))
        return;
    for (auto _ : state)
        benchmark::DoNotOptimize(shown.dialog->SetLookList(*shown.list, nullptr));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_OpenLookListDialog)
    ->RangeMultiplier(4)
    ->Range(64, MaxLookListEntries)
    ->Complexity()
    ->Unit(benchmark::kMillisecond);

void BM_ReadLookListDialog(benchmark::State& state)
{
    LookListDialog shown(long(state.range(0)));
    if (Refused(state, shown.skin.failure))
        return;
    for (auto _ : state)
    {
        RCPtr<LookList> read;
        benchmark::DoNotOptimize(shown.dialog->GetLookList(read));
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ReadLookListDialog)
    ->RangeMultiplier(4)
    ->Range(64, MaxLookListEntries)
    ->Complexity()
    ->Unit(benchmark::kMillisecond);

// Insert After on the first row, then Remove Selected: the list the dialog ends with is as long.
void BM_InsertAndRemoveLookListRow(benchmark::State& state)
{
    LookListDialog shown(long(state.range(0)));
    if (Refused(state, shown.skin.failure))
        return;
    for (auto _ : state)
    {
        shown.dialog->GetList()->SetSelectedIndex(0, 0, true);
        benchmark::DoNotOptimize(shown.dialog->InsertLookCopy());
        benchmark::DoNotOptimize(shown.dialog->RemoveSelectedLook());
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_InsertAndRemoveLookListRow)
    ->RangeMultiplier(4)
    ->Range(64, MaxLookListEntries)
    ->Complexity()
    ->Unit(benchmark::kMillisecond);

// ---- the choices of the part and non-client list panels --------------------------------------

void BM_ShowPartInPanel(benchmark::State& state)
{
    const long n = long(state.range(0));
    EditedSkin skin("parts", n, JsonUsedParts);
    if (Refused(state, skin.failure))
        return;
    const RCPtr<LPartEditPanel> panel = skin.window->MakeFromSkin<LPartEditPanel>(u"panelPart");
    const ConstRCPtr<LVisualPartDescriptor> part = FindPartDescriptor(Wide("P" + Number(n / 2)), false);
    if (Refused(state, !panel ? "the panel is missing" : !part ? "the part is missing" : ""))
        return;
    for (auto _ : state)
        benchmark::DoNotOptimize(panel->SetPartDescriptor(part));
    state.SetComplexityN(n);
}
BENCHMARK(BM_ShowPartInPanel)
    ->RangeMultiplier(4)
    ->Range(256, 1 << 14)
    ->Complexity()
    ->Unit(benchmark::kMillisecond);

void BM_ShowNonClientListInPanel(benchmark::State& state)
{
    const long n = long(state.range(0));
    EditedSkin skin("lists", n, JsonUsedNonClientLists);
    if (Refused(state, skin.failure))
        return;
    const RCPtr<LNonClientListEditPanel> panel =
        skin.window->MakeFromSkin<LNonClientListEditPanel>(u"panelNonClientList");
    const ConstRCPtr<LNonClientList> list = FindNonClientList(Wide("F" + Number(n / 2)), false);
    if (Refused(state, !panel ? "the panel is missing" : !list ? "the list is missing" : ""))
        return;
    for (auto _ : state)
        benchmark::DoNotOptimize(panel->SetNonClientList(list, false, false));
    state.SetComplexityN(n);
}
BENCHMARK(BM_ShowNonClientListInPanel)
    ->RangeMultiplier(4)
    ->Range(256, 1 << 14)
    ->Complexity()
    ->Unit(benchmark::kMillisecond);

// ---- names and renames over the registries -------------------------------------------------

void BM_SkinNamesOfClass(benchmark::State& state)
{
    const long n = long(state.range(0));
    EditedSkin skin("skins", n, JsonControlSkins);
    if (Refused(state, skin.failure))
        return;
    std::vector<WideString> names;
    for (auto _ : state)
        benchmark::DoNotOptimize(GetSkinNamesOfClass(WideString(u"K"), names));
    if (names.size() < std::size_t(n))
        Refused(state, "skin names are missing");
    state.SetComplexityN(n);
}
BENCHMARK(BM_SkinNamesOfClass)
    ->RangeMultiplier(4)
    ->Range(256, 1 << 16)
    ->Complexity()
    ->Unit(benchmark::kMillisecond);

void BM_ControlClassNames(benchmark::State& state)
{
    const long n = long(state.range(0));
    EditedSkin skin("classes", n, JsonControlClasses);
    if (Refused(state, skin.failure))
        return;
    std::vector<WideString> names;
    for (auto _ : state)
        benchmark::DoNotOptimize(GetControlClassNames(names));
    if (names.size() < std::size_t(n))
        Refused(state, "class names are missing");
    state.SetComplexityN(n);
}
BENCHMARK(BM_ControlClassNames)
    ->RangeMultiplier(4)
    ->Range(256, 4096 * 2)
    ->Complexity()
    ->Unit(benchmark::kMillisecond);

// As the control edit dialog renames a class: leaving the editor's own descriptors alone; renamed
// back within the iteration.
void BM_RenameControlClass(benchmark::State& state)
{
    const long n = long(state.range(0));
    EditedSkin skin("renames", n, JsonControlClasses);
    if (Refused(state, skin.failure))
        return;
    const WideString name = Wide("C" + Number(n / 2));
    const WideString other = Wide("Renamed" + Number(n / 2));
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(RenameControlClass(name, other, EditorOwnDescriptors()));
        benchmark::DoNotOptimize(RenameControlClass(other, name, EditorOwnDescriptors()));
    }
    state.SetComplexityN(n);
}
BENCHMARK(BM_RenameControlClass)
    ->RangeMultiplier(4)
    ->Range(256, 4096 * 2)
    ->Complexity()
    ->Unit(benchmark::kMillisecond);

// The registry's names and those a skin-source folder lists, most of them the same.
void BM_CollectSkinNames(benchmark::State& state)
{
    const long n = long(state.range(0));
    std::vector<WideString> registered;
    std::vector<WideString> fromSource;
    for (long i = 0; i < n; ++i)
    {
        registered.push_back(Wide("L" + Number((i * 7919) % n)));
        fromSource.push_back(Wide("L" + Number(i + n / 8)));
    }
    std::vector<WideString> names;
    for (auto _ : state)
        benchmark::DoNotOptimize(CollectSkinNames(names, registered, false, fromSource));
    state.SetComplexityN(n);
}
BENCHMARK(BM_CollectSkinNames)
    ->RangeMultiplier(4)
    ->Range(256, 1 << 16)
    ->Complexity()
    ->Unit(benchmark::kMillisecond);

// ---- languages -----------------------------------------------------------------------------

// Two applications of the same N languages, listed in opposite orders.
void BM_CompareApplications(benchmark::State& state)
{
    const long n = long(state.range(0));
    EditedSkin skin("locales", n, JsonLocales);
    if (Refused(state, skin.failure))
        return;
    const RCPtr<LApplicationDescriptor> application = skin.Application();
    const auto& skins = application->GetSkins();
    const RCPtr<LApplicationDescriptor> copy = LApplicationDescriptor::Create(
        application->GetName(),
        std::vector<RCPtr<LAppSkin>>(skins.GetData(), skins.GetData() + skins.GetCount()));
    copy->locales = application->locales;
    std::reverse(copy->locales.begin(), copy->locales.end());
    bool equal = false;
    for (auto _ : state)
        benchmark::DoNotOptimize(equal = IsEqual(*application, *copy));
    if (!equal)
        Refused(state, "the copy differs");
    state.SetComplexityN(n);
}
BENCHMARK(BM_CompareApplications)
    ->RangeMultiplier(4)
    ->Range(256, 1 << 14)
    ->Complexity()
    ->Unit(benchmark::kMillisecond);

// The localisation sheet of a string in N languages.
void BM_ExportStringLocales(benchmark::State& state)
{
    const long n = long(state.range(0));
    EditedSkin skin("string-locales", n, JsonStringLocales);
    if (Refused(state, skin.failure))
        return;
    const RCPtr<LApplicationDescriptor> application = skin.Application();
    std::string bytes;
    for (auto _ : state)
    {
        WideString message;
        benchmark::DoNotOptimize(SkinUtils::ExportStringTables(*application, bytes, message));
    }
    state.SetComplexityN(n);
}
BENCHMARK(BM_ExportStringLocales)
    ->RangeMultiplier(4)
    ->Range(256, 1 << 14)
    ->Complexity()
    ->Unit(benchmark::kMillisecond);
} // namespace
