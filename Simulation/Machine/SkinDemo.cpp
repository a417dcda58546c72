/*
 * Loads the panel's application descriptor and prints how many records of each kind it holds.
 * SkinCounts walks from each control skin to its looks, and from there to parts and colorizers,
 * using sets so that a shared record counts once. SkinTour first walks the control skins, then
 * prints the totals, and last goes through the application skins, whose string tables still add to
 * the entry count. That is why this number is printed at the end.
 */
#include "Simulation/Machine/Demos.h"

#include "Device/ZEDidivuriv/ControlBase/ControlDescriptor.h"
#include "Device/ZEDidivuriv/ControlBase/JsonSkinReader.h"
#include "Device/ZEDidivuriv/ControlBase/LookDescriptor.h"
#include "Device/ZEDidivuriv/ControlBase/VisualPartDescriptor.h"

#include <cstdio>
#include <set>

namespace demo
{
namespace
{
using namespace QV;

// The records the model holds, found from the control skins' looks down to the colorizers.
struct SkinCounts
{
    // Records are told apart by address, not by content. The sets hold plain pointers without a
    // reference, so the loaded descriptor and skin map must outlive the counts.
    std::set<const LLookDescriptorBase*> looks;
    std::set<const LNonClientList*> nonClientLists;
    std::set<const LVisualPartDescriptor*> parts;
    std::set<const LColorizer*> colorizers;
    unsigned skinsWithChildren = 0;
    unsigned children = 0;
    // A running sum, unlike the sets: a table reached by two routes is added twice.
    unsigned stringEntries = 0;

    void AddPart(const ConstRCPtr<LVisualPartDescriptor>& part)
    {
        // Looks may lack a part, so callers pass on what they find and the null check is made
        // here.
        if (!part)
            return;
        parts.insert(part.Get());
        if (part->GetColorizer())
            colorizers.insert(part->GetColorizer().Get());
    }
    void AddLook(const LLookDescriptorBase& look)
    {
        // A look shared by several control skins is walked on the first visit only.
        if (!looks.insert(&look).second)
            return;
        if (look.GetClientArea())
            AddPart(look.GetClientArea()->GetPart());
        if (look.GetTextPlacement())
            AddPart(look.GetTextPlacement()->GetForegroundPart());
        // The insert is part of the condition, so the docked parts of a shared list are walked
        // once.
        if (const ConstRCPtr<LNonClientList>& list = look.GetNonClientList(); list && nonClientLists.insert(list.Get()).second)
            for (ULONG i = 0; i < list->GetDockedParts().GetCount(); ++i)
                AddPart(list->GetDockedParts().GetData()[i]->GetPart());
    }
    void AddControlSkin(const LSkinDescriptor& skin)
    {
        if (const RCPtr<LookList>& list = skin.GetLookList())
            for (ULONG i = 0; i < list->GetCount(); ++i)
                if (list->GetData()[i] && list->GetData()[i]->GetBaseLook())
                    AddLook(*list->GetData()[i]->GetBaseLook());
        if (const RCPtr<ControlDescriptorList>& list = skin.GetChildren(); list && list->GetCount() > 0)
        {
            // Counts the direct children only and takes in their string tables; it does not go
            // down to the children's own children.
            ++skinsWithChildren;
            children += list->GetCount();
            for (ULONG i = 0; i < list->GetCount(); ++i)
                AddStrings(list->GetData()[i]->stringTable);
        }
    }
    void AddStrings(const RCPtr<LStringTable>& table)
    {
        if (table)
            stringEntries += static_cast<unsigned>(table->GetEntryMap().size());
    }
};
} // namespace

void SkinTour(const TourSetup&)
{
    std::printf("== skin: the panel's application descriptor, loaded from the program's resources\n");
    RCPtr<LApplicationDescriptor> descriptor;
    ControlSkinMap controlSkins;
    if (LoadApplicationDescriptorJson(descriptor, controlSkins, u"::", u"Application.dsc", WideString()) != S_OK)
    {
        demo::Fail("the descriptor did not load");
        std::printf("\n");
        return;
    }
    SkinCounts counts;
    for (const auto& [key, skin] : controlSkins)
        counts.AddControlSkin(*skin);
    unsigned imageParts = 0;
    // A part with an image file name counts as an image and the rest are printed as colours: 10
    // parts with 4 file names give 4 on images and 6 colours.
    for (const LVisualPartDescriptor* part : counts.parts)
        imageParts += part->GetImage().fileName.IsEmpty() ? 0 : 1;
    unsigned textLooks = 0;
    for (const LLookDescriptorBase* look : counts.looks)
        textLooks += look->GetTextPlacement() ? 1 : 0;
    // Prints the first locale only, or 0 when the descriptor lists none.
    std::printf("  \"%s\", locale %lu\n", descriptor->GetName().ToNarrow().GetBuffer(),
                descriptor->locales.empty() ? 0ul : static_cast<unsigned long>(descriptor->locales.front()));
    std::printf("  %zu colorizers; %zu parts (%u on images, %zu colours); %zu non-client list\n",
                counts.colorizers.size(), counts.parts.size(), imageParts, counts.parts.size() - imageParts,
                counts.nonClientLists.size());
    std::printf("  %zu looks (%u with a label text); %zu control skins (%u with children, %u children)\n",
                counts.looks.size(), textLooks, controlSkins.size(), counts.skinsWithChildren, counts.children);
    for (ULONG s = 0; s < descriptor->GetSkins().GetCount(); ++s)
    {
        const LAppSkin& skin = *descriptor->GetSkins().GetData()[s];
        // Adds the tables of the application skin and of its top controls; the control skins'
        // children were added earlier by AddControlSkin.
        counts.AddStrings(skin.stringTable);
        std::printf("  skin \"%s\":", skin.GetName().name.ToNarrow().GetBuffer());
        for (ULONG i = 0; i < skin.GetChildren().GetCount(); ++i)
        {
            const LControlDescriptor& top = *skin.GetChildren().GetData()[i];
            counts.AddStrings(top.stringTable);
            std::printf(" %s (%s)", top.GetControlName().ToNarrow().GetBuffer(), top.GetName().ToNarrow().GetBuffer());
        }
        std::printf("\n");
    }
    std::printf("  %u string-table entries\n\n", counts.stringEntries);
}
} // namespace demo
