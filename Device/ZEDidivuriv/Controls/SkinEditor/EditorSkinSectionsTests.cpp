// The editor's panels of sections that open and close, laid out by its skin: a closed section takes
// no room, the sections below it follow it up, and a panel ends at its last shown control, however
// its sections stand.
#include "Device/ZEDidivuriv/Controls/SkinEditor/ColorizerEditPanel.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/LookEditPanel.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/LookEditingTestSupport.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/NonClientListEditPanel.h"
#include "Device/ZEDidivuriv/Controls/SkinEditor/PartEditPanel.h"

#include "Device/ZEDidivuriv/ControlBase/DockedPart.h"
#include "Device/ZEDidivuriv/ControlBase/LookDescriptor.h"
#include "Device/ZEDidivuriv/ControlBase/LookTextDescriptor.h"
#include "Device/ZEDidivuriv/Controls/Framework/Button.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace QV
{
namespace
{
// Its own names within the folder's one unit.
namespace skin_sections
{
using namespace Testing;

// The most a panel may show of nothing, between two shown controls or below the last: the second
// row of the text header, which holds only the copy button, hidden while the look has no text.
constexpr double kMostUnshown = 24;

struct Span
{
    double top;
    double bottom;
};

// The vertical spans (in the panel's coordinates) of the shown controls that nothing shown covers
// within them, cut to the containers they lie in.
void ShownSpans(LControl& control, double top, Span within, std::vector<Span>& spans)
{
    const RectD rect = control.GetRect();
    const Span at{std::max(within.top, top + rect.y), std::min(within.bottom, top + rect.y + rect.height)};
    if (!(at.bottom > at.top) || !control.IsShown(false))
        return;
    const size_t before = spans.size();
    LControl::ChildControlList& children = control.GetChildren();
    for (ULONG i = 0; i < children.GetCount(); ++i)
        ShownSpans(*children.GetAt(i), top + rect.y - control.GetScrollOffset().y, at, spans);
    if (spans.size() == before)
        spans.push_back(at);
}

// The tallest stretch of the panel, between its top and its bottom, that shows no control.
double LargestUnshown(LControl& panel)
{
    std::vector<Span> spans;
    const double height = panel.GetRect().height;
    LControl::ChildControlList& children = panel.GetChildren();
    for (ULONG i = 0; i < children.GetCount(); ++i)
        ShownSpans(*children.GetAt(i), 0, Span{0, height}, spans);
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.top < b.top; });
    double largest = 0;
    double reached = 0;
    for (const Span& span : spans)
    {
        largest = std::max(largest, span.top - reached);
        reached = std::max(reached, span.bottom);
    }
    return std::max(largest, height - reached);
}

// A look without a non-client list, with or without a label text.
RCPtr<LLookDescriptor> PlainLook(bool withText, bool withDockedPart = false)
{
    DockedPartPlacement client;
    client.edgeFlags = 15;
    ConstRCPtr<LLookTextDescriptor> text;
    if (withText)
        text = ConstRCPtr<LLookTextDescriptor>(new LLookTextDescriptor(
            LookTextPlacement{}, ColourPart(4, 4, LColor(1, 0, 0, 1)), LFontDescriptor::CreateDefault()));
    ConstRCPtr<LNonClientList> list;
    if (withDockedPart)
    {
        DockedPartPlacement strip;
        strip.edgeFlags = DockedPartPlacement::EdgeTop;
        list = InternNonClientList({LDockedPart::Create(ColourPart(6, 3, LColor(0, 1, 0, 1)), strip)});
    }
    return LLookDescriptor::CreateForLook(
        CreateLookDescriptorBase(LDockedPart::Create(ColourPart(10, 10, LColor(0, 0, 1, 1)), client), list, text));
}

void Switch(const ControlRCPtr& panel, const char16_t* path, bool on)
{
    auto* button = dynamic_cast<LButton*>(FindChildControl(panel, path).Get());
    ASSERT_NE(button, nullptr) << Utf8(WideString(path));
    button->SetChecked(on);
}

constexpr const char16_t* ClientPartExpand = u"panelClientAreaDefinition/panelPart/panelNameCollapseButton/buttonExpandCollapse";
constexpr const char16_t* TextEnabled = u"panelTextDescriptor/panelHeader/buttonIsEnabled";
constexpr const char16_t* ListExpand = u"panelNonClientList/panelNameCollapseButton/buttonExpandCollapse";

struct SectionsCase
{
    const char* name;
    const char16_t* panel;
    // Brings the panel into the state to look at.
    std::function<void(const ControlRCPtr&)> set;
    // Nothing of the panel shows: no field in it would take an edit that anything reads.
    bool empty = false;
};

RCPtr<LFontDescriptor> Font()
{
    return LFontDescriptor::CreateDefault();
}

void LoadLook(const ControlRCPtr& panel, const RCPtr<LLookDescriptor>& look, bool overrides)
{
    auto* lookPanel = dynamic_cast<LLookEditPanel*>(panel.Get());
    ASSERT_NE(lookPanel, nullptr);
    ASSERT_EQ(lookPanel->LoadLook(look, overrides, Font()), S_OK);
}

const SectionsCase SectionsCases[] = {
    {"a look without text in base mode", u"panelLookEditor",
     [](const ControlRCPtr& p) { LoadLook(p, PlainLook(false), false); }},
    {"a look with a text in base mode", u"panelLookEditor",
     [](const ControlRCPtr& p) { LoadLook(p, PlainLook(true), false); }},
    {"a look whose text is switched on", u"panelLookEditor",
     [](const ControlRCPtr& p) {
         LoadLook(p, PlainLook(false), false);
         Switch(p, TextEnabled, true);
     }},
    {"a look whose client part's editors are open", u"panelLookEditor",
     [](const ControlRCPtr& p) {
         LoadLook(p, PlainLook(false), false);
         Switch(p, ClientPartExpand, true);
     }},
    {"a look whose docked part's editors are open", u"panelLookEditor",
     [](const ControlRCPtr& p) {
         LoadLook(p, PlainLook(false, true), false);
         Switch(p, ListExpand, true);
     }},
    {"a look's overrides, none set", u"panelLookEditor",
     [](const ControlRCPtr& p) { LoadLook(p, PlainLook(true), true); }},
    {"a hidden part", u"panelPart",
     [](const ControlRCPtr& p) { dynamic_cast<LPartEditPanel&>(*p).SetHidden(true); }, true},
    {"a hidden colour part", u"panelPart",
     [](const ControlRCPtr& p) {
         dynamic_cast<LPartEditPanel&>(*p).SetPartDescriptor(nullptr);
         dynamic_cast<LPartEditPanel&>(*p).SetHidden(true);
     },
     true},
    {"a part with its editors open", u"panelPart",
     [](const ControlRCPtr& p) {
         dynamic_cast<LPartEditPanel&>(*p).SetPartDescriptor(nullptr);
         Switch(p, u"panelNameCollapseButton/buttonExpandCollapse", true);
     }},
    {"an empty non-client list", u"panelNonClientList",
     [](const ControlRCPtr& p) {
         dynamic_cast<LNonClientListEditPanel&>(*p).SetNonClientList(nullptr, true, false);
     }},
    {"a collapsed colorizer", u"panelColorizer",
     [](const ControlRCPtr& p) { dynamic_cast<LColorizerEditPanel&>(*p).SetCollapsed(true); }, true},
    {"a collapsed colorizer that is on", u"panelColorizer",
     [](const ControlRCPtr& p) {
         auto& colorizer = dynamic_cast<LColorizerEditPanel&>(*p);
         colorizer.SetColorizer(LColorizer::CreateAnonymous(LColorizer::Solid, LColor(1, 0, 0, 1),
                                                            LColor(0, 0, 0, 0), 0, 0, 0, 0),
                                0.5f);
         colorizer.SetCollapsed(true);
     }},
    {"a gradient", u"panelColorizer",
     [](const ControlRCPtr& p) {
         dynamic_cast<LColorizerEditPanel&>(*p).SetColorizer(
             LColorizer::CreateAnonymous(LColorizer::LinearGradient, LColor(1, 0, 0, 1), LColor(0, 0, 1, 1), 0, 0, 0, 1),
             1.0f);
     }},
};

TEST(EditorSkinSections, APanelShowsNoStretchOfNothingAndEndsAtItsLastShownControl)
{
    for (const SectionsCase& c : SectionsCases)
    {
        SCOPED_TRACE(c.name);
        LookEditingWindow window;
        const ControlRCPtr panel = window.MakeFromSkin<LControl>(c.panel);
        ASSERT_TRUE(panel);
        window.SettleIdle();
        c.set(panel);
        window.SettleIdle();
        if (c.empty)
            EXPECT_EQ(panel->GetRect().height, 0);
        else
            EXPECT_GT(panel->GetRect().height, 0);
        EXPECT_LE(LargestUnshown(*panel), kMostUnshown) << "in a panel " << panel->GetRect().height << " high";
    }
}

// A section closed again gives back the room it took, and the sections below it move back up.
TEST(EditorSkinSections, ASectionOpenedAndClosedAgainGivesBackItsRoom)
{
    struct Toggle
    {
        const char* name;
        const char16_t* button;
        const char16_t* below;
    };
    const Toggle toggles[] = {
        {"the client part's editors", ClientPartExpand, u"panelNonClientList"},
        {"the text", TextEnabled, nullptr},
    };
    for (const Toggle& t : toggles)
    {
        SCOPED_TRACE(t.name);
        LookEditingWindow window;
        const ControlRCPtr panel = window.MakeFromSkin<LControl>(u"panelLookEditor");
        ASSERT_TRUE(panel);
        LoadLook(panel, PlainLook(false), false);
        window.SettleIdle();
        const double closed = panel->GetRect().height;
        const ControlRCPtr below = t.below ? FindChildControl(panel, t.below) : nullptr;
        const double belowAt = below ? below->GetRect().y : 0;
        Switch(panel, t.button, true);
        window.SettleIdle();
        EXPECT_GT(panel->GetRect().height, closed + 40) << "the section opened";
        if (below)
        {
            EXPECT_GT(below->GetRect().y, belowAt + 40) << "and what is below it moved down";
        }
        Switch(panel, t.button, false);
        window.SettleIdle();
        EXPECT_EQ(panel->GetRect().height, closed);
        if (below)
        {
            EXPECT_EQ(below->GetRect().y, belowAt);
        }
        EXPECT_LE(LargestUnshown(*panel), kMostUnshown);
    }
}
} // namespace skin_sections
} // namespace
} // namespace QV
