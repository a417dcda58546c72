/*
 * Tests control descriptors and the layout descriptors under them: child order, sharing against
 * copying of skin descriptors, identities, cyclic trees, font resolution and equality. A typical
 * test builds a class definition with Parent, hangs children from Child on it, and reads the
 * result back by name or identity text. Where sharing matters, the tests compare object addresses
 * instead of contents, because a copy is equal to its source by value. The font test is the one
 * that needs an application shell, and it brings its own double.
 */
#include "Device/ZEDidivuriv/Application/ApplicationShellTestSupport.h"
#include "Device/ZEDidivuriv/ControlBase/ApplicationDescriptor.h"
#include "Device/ZEDidivuriv/ControlBase/SkinTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace QV
{
namespace
{
using Testing::Text;

// The other settings stay at their defaults, so two layouts made here differ in their order alone.
RCPtr<LLayoutDescriptor> LayoutWithOrder(LONG order)
{
    RCPtr<LLayoutDescriptor> layout(new LLayoutDescriptor());
    layout->lOrder = order;
    return layout;
}

// A class definition with a skin descriptor of its own.
RCPtr<LControlDescriptor> Parent(const char16_t* className = u"Framework.Panel", const char16_t* skin = u"Default")
{
    // The class name goes in as the descriptor's name while the class part of its identity stays
    // empty. That identity prints as "-App-:Default:panel".
    RCPtr<LControlDescriptor> parent = LControlDescriptor::Create(className, u"panel", u"", skin);
    // The skin descriptor carries the child list; without it InsertChild would answer E_FAIL and
    // GetChildren null.
    parent->AttachSkinDescriptor(LSkinDescriptor::Create(skin, className, u"", u"", u""));
    return parent;
}

// The child is identified under the parent's name and skin, for example
// "Framework.Panel:Default:ok", so the parent must already have a skin descriptor. A negative
// order leaves the child without a layout, which sorts it behind children that have one.
RCPtr<LControlDescriptor> Child(const LControlDescriptor& parent, const char16_t* name, LONG order)
{
    RCPtr<LControlDescriptor> child =
        LControlDescriptor::Create(u"Framework.Button", name, parent.GetName(), parent.GetSkinDescriptor()->GetSkinName());
    if (order >= 0)
        child->SetLayout(LayoutWithOrder(order));
    return child;
}

// Reads the child list without a null check, so the parent needs a skin descriptor.
std::vector<std::u16string> ChildNames(const LControlDescriptor& parent)
{
    std::vector<std::u16string> names;
    const ControlDescriptorList& children = *parent.GetChildren();
    for (ULONG i = 0; i < children.GetCount(); ++i)
        names.push_back(Text(children.GetData()[i]->GetControlName()));
    return names;
}

TEST(LayoutDescriptors, DefaultsEqualityAndIndependentClones)
{
    const RCPtr<LLayoutDescriptor> layout(new LLayoutDescriptor());
    EXPECT_EQ(layout->xPosition.referenceKind, PositionClient);
    EXPECT_EQ(layout->xSize.referenceKind, SizeSelf);
    EXPECT_EQ(layout->xSize.absOffset, 16.0);
    EXPECT_EQ(layout->ySize.absOffset, 40.0);
    EXPECT_TRUE(layout->clip && layout->visible && layout->enabled && layout->scalable);
    EXPECT_FALSE(layout->xDocked || layout->yDocked);

    layout->xMinimum.referenceName = u"Children";
    const RCPtr<LLayoutDescriptor> copy = layout->Clone();
    EXPECT_TRUE(*copy == *layout);
    // Writes into the clone's string in place: if both layouts shared one buffer, the source's
    // name would change too.
    copy->xMinimum.referenceName.SetCharAt(0, u'c');
    EXPECT_EQ(Text(layout->xMinimum.referenceName), u"Children") << "a clone's names are its own";
    EXPECT_FALSE(*copy == *layout);

    const RCPtr<LLayoutDescriptor> anchored = layout->Clone();
    // One differing anchor on the other axis is enough to make two layouts unequal.
    anchored->yPosition.anchor = 0.5f;
    EXPECT_FALSE(*anchored == *layout);
    const RCPtr<LLayoutDescriptor> notANumber = layout->Clone();
    notANumber->xSize.relOffset = std::numeric_limits<float>::quiet_NaN();
    // NaN is unequal to itself, so this layout differs even from itself. The comparison therefore
    // goes by value and takes no shortcut for two references to the same object.
    EXPECT_FALSE(*notANumber == *notANumber);
}

// The same children go in under three insertion orders and must end up in one and the same order.
TEST(ControlDescriptors, ChildrenKeepLayoutOrderThenNameWithoutLayoutLast)
{
    const std::vector<std::vector<std::pair<const char16_t*, LONG>>> insertions = {
        {{u"two", 2}, {u"zero", 0}, {u"one", 1}},
        {{u"one", 1}, {u"two", 2}, {u"zero", 0}},
        {{u"zero", 0}, {u"one", 1}, {u"two", 2}},
    };
    for (const auto& order : insertions)
    {
        RCPtr<LControlDescriptor> parent = Parent();
        // The child without a layout goes in first, so later children have to be placed in front
        // of it; plain appending would fail the test.
        parent->InsertChild(Child(*parent, u"free", -1));
        for (const auto& [name, lOrder] : order)
            parent->InsertChild(Child(*parent, name, lOrder));
        // Two children of order 5 leave the decision to the name. "B" (0x42) sorts before "a"
        // (0x61) although "a" went in first, so names compare by character code and not by
        // alphabet.
        parent->InsertChild(Child(*parent, u"a", 5));
        parent->InsertChild(Child(*parent, u"B", 5));
        EXPECT_EQ(ChildNames(*parent),
                  (std::vector<std::u16string>{u"zero", u"one", u"two", u"B", u"a", u"free"}));
    }
}

// Both children have the same order and name, so neither sorts before the other. The newer one
// takes index 0 and pushes the older to index 1, which is the one a search by name answers.
TEST(ControlDescriptors, AnEqualChildGoesInFrontAndFindIndexByNameFindsTheLast)
{
    RCPtr<LControlDescriptor> parent = Parent();
    RCPtr<LControlDescriptor> first = Child(*parent, u"same", 1);
    RCPtr<LControlDescriptor> second = Child(*parent, u"same", 1);
    parent->InsertChild(first);
    parent->InsertChild(second);
    EXPECT_EQ(parent->GetChildren()->GetData()[0].Get(), second.Get());
    EXPECT_EQ(parent->GetSkinDescriptor()->FindIndexByName(u"same"), 1);
    // The name search is case-sensitive and answers -1 when nothing matches.
    EXPECT_EQ(parent->GetSkinDescriptor()->FindIndexByName(u"SAME"), -1);
    RCPtr<LControlDescriptor> removed;
    // The removed child comes back through the second argument, still alive because the handle
    // holds it.
    parent->ForwardToChildList(0, removed);
    EXPECT_EQ(removed.Get(), second.Get());
}

TEST(ControlDescriptors, AttachingASkinDescriptorOfTheSameSkinSharesIt)
{
    RCPtr<LControlDescriptor> definition = Parent();
    definition->InsertChild(Child(*definition, u"ok", 0));
    // Starts with an empty name, so the name checked at the end can only come from an attached
    // skin descriptor's class.
    RCPtr<LControlDescriptor> user = LControlDescriptor::Create(u"", u"", u"", u"");
    // This first attachment puts the user in skin Default. The definition's child belongs to that
    // skin as well, so the second attachment can keep the very same object.
    user->AttachSkinDescriptor(LSkinDescriptor::Create(u"Default", u"Framework.Panel", u"", u"", u""));
    EXPECT_EQ(user->AttachSkinDescriptor(definition->GetSkinDescriptor()), 0);
    EXPECT_EQ(user->GetSkinDescriptor().Get(), definition->GetSkinDescriptor().Get());
    EXPECT_EQ(Text(user->GetName()), u"Framework.Panel");
}

TEST(ControlDescriptors, AttachingOneOfAnotherSkinCopiesAndReidentifiesTheChildren)
{
    RCPtr<LControlDescriptor> definition = Parent(u"Framework.Panel", u"Dark");
    // The child's class "Other" differs from the definition's class on purpose, so that
    // re-identification shows in the text checked below.
    RCPtr<LControlDescriptor> original = LControlDescriptor::Create(u"Framework.Button", u"ok", u"Other", u"Dark");
    original->SetLayout(LayoutWithOrder(0));
    // Goes straight into the list, so the child keeps its foreign identity and no child order is
    // applied.
    definition->GetChildren()->Add(original);

    RCPtr<LControlDescriptor> user = LControlDescriptor::Create(u"x", u"user", u"", u"Default");
    user->AttachSkinDescriptor(LSkinDescriptor::Create(u"Default", u"Framework.Panel", u"", u"", u""));
    EXPECT_EQ(user->AttachSkinDescriptor(definition->GetSkinDescriptor()), 0);
    EXPECT_NE(user->GetSkinDescriptor().Get(), definition->GetSkinDescriptor().Get());
    // The copy stays under the attached skin's identifier, Dark, but is tied to the control
    // identifier of the descriptor that now owns it.
    EXPECT_EQ(user->GetSkinDescriptor()->GetSkinIdentifier().Get(), definition->GetSkinDescriptor()->GetSkinIdentifier().Get());
    EXPECT_EQ(user->GetSkinDescriptor()->GetControlIdentifier().Get(), user->GetControlIdentifier().Get());
    ASSERT_EQ(user->GetChildren()->GetCount(), 1u);
    const RCPtr<LControlDescriptor>& copy = user->GetChildren()->GetData()[0];
    EXPECT_NE(copy.Get(), original.Get());
    // "Other:Dark:ok" has become "Framework.Panel:Dark:ok": class and skin both come from the
    // attached skin descriptor, not from the user's earlier skin Default.
    EXPECT_EQ(Text(copy->GetControlIdentifier()->ToString()), u"Framework.Panel:Dark:ok");
    EXPECT_EQ(copy->GetLayout().Get(), original->GetLayout().Get()) << "the copy shares its layout";
    EXPECT_EQ(definition->GetChildren()->GetCount(), 1u) << "the attached one keeps its children";
}

// The setters answer 0 for a change, 1 when the value is already current and E_INVALIDARG for an
// empty name.
TEST(ControlDescriptors, SetClassNameAndSetControlNameResults)
{
    RCPtr<LControlDescriptor> d = Parent();
    EXPECT_EQ(d->SetClassName(u""), E_INVALIDARG);
    EXPECT_EQ(d->SetClassName(u"Framework.Panel"), 1);
    EXPECT_EQ(d->SetClassName(u"Framework.Group"), 0);
    // A new class moves the skin identity from "Framework.Panel:Default" to
    // "Framework.Group:Default"; the skin part stays.
    EXPECT_EQ(Text(d->GetSkinDescriptor()->GetSkinIdentifier()->ToString()), u"Framework.Group:Default");

    EXPECT_EQ(d->SetControlName(u""), E_INVALIDARG);
    EXPECT_EQ(d->SetControlName(u"panel"), 1);
    EXPECT_EQ(d->SetControlName(u"renamed"), 0);
    // The class part still prints as "-App-", because SetClassName left the control's own identity
    // alone.
    EXPECT_EQ(Text(d->GetControlIdentifier()->ToString()), u"-App-:Default:renamed");
    // Descriptor and skin descriptor must hold the same identifier object after a rename.
    EXPECT_EQ(d->GetSkinDescriptor()->GetControlIdentifier().Get(), d->GetControlIdentifier().Get());
}

TEST(ControlDescriptors, SetControlNameWithoutIdentifierTakesClassAndSkinFromItsSkinDescriptor)
{
    // With an empty skin name no identifier is made, which is the case this test needs.
    RCPtr<LControlDescriptor> d = LControlDescriptor::Create(u"Framework.Knob", u"", u"", u"");
    ASSERT_FALSE(d->GetControlIdentifier());
    EXPECT_EQ(d->SetControlName(u"knob"), E_FAIL) << "nothing to name it by";
    // Now class and skin can be taken from the skin descriptor, so the same call that failed above
    // succeeds.
    d->AttachSkinDescriptor(LSkinDescriptor::Create(u"Default", u"Framework.Knob", u"", u"", u""));
    EXPECT_EQ(d->SetControlName(u"knob"), 0);
    EXPECT_EQ(Text(d->GetControlIdentifier()->ToString()), u"Framework.Knob:Default:knob");
    EXPECT_EQ(d->GetSkinDescriptor()->GetControlIdentifier().Get(), d->GetControlIdentifier().Get());
}

TEST(ControlDescriptors, WalksEndOnACyclicChildStructure)
{
    RCPtr<LControlDescriptor> parent = Parent();
    RCPtr<LControlDescriptor> child = Child(*parent, u"child", 0);
    // The child now shares the parent's skin descriptor and with it the child list. Inserting the
    // child into the parent therefore also makes it a child of itself.
    child->AttachSkinDescriptor(parent->GetSkinDescriptor());
    parent->InsertChild(child);
    ASSERT_EQ(child->GetChildren(), parent->GetChildren()) << "the child lists itself among its children";

    const ConstRCPtr<LControlIdentifier> absent = LControlIdentifier::Get(u"No", u"Such", u"thing");
    // A search for an absent identifier cannot stop early, so it ends only because visited
    // descriptors are not entered again.
    EXPECT_FALSE(parent->FindByIdentifier(absent));
    int visits = 0;
    WalkDescriptorTree(*parent, WalkOrder::ChildrenFirst, [&](LControlDescriptor&) { return ++visits, false; });
    // One visit for the parent and one for the child, although the child is reachable from itself.
    EXPECT_EQ(visits, 2);
    parent->stringTable = LStringTable::BuildFromEntries({});
    // Languages are set children first, so the parent's table is reached only if the descent into
    // the cycle ends.
    EXPECT_EQ(parent->SetStringTableLanguages(7, 9), 0);
    EXPECT_EQ(parent->stringTable->currentLanguage, 7u);

    RCPtr<LControlDescriptor> removed;
    // The child holds the skin descriptor whose list holds the child, a ring of counted
    // references. Taking the child out opens the ring so that both can be released.
    parent->ForwardToChildList(0, removed);
}

TEST(ControlDescriptors, FontSizesResolveAgainstTheInheritedSize)
{
    Testing::ApplicationShellDouble shell;
    shell.mDefaultFontFamily = u"Nunito";
    shell.mDefaultFontStyle = 2;
    // The inherited size is 9, as the case with size 0 shows. A relative 2 gives 2 * 9 = 18, and
    // 36 at scale 2; an absolute 12 gives 24 at scale 2. A relative 0.5 does not halve the size:
    // it leaves 9, or 18 at scale 2.
    const struct
    {
        float size;
        bool relative;
        float scale;
        float expected;
    } cases[] = {
        {0.5f, true, 1, 9}, {2, true, 1, 18}, {0, false, 1, 9}, {12, false, 1, 12},
        {0.5f, true, 2, 18}, {2, true, 2, 36}, {12, false, 2, 24},
    };
    RCPtr<LControlDescriptor> d = LControlDescriptor::Create(u"x", u"x", u"", u"");
    for (const auto& c : cases)
    {
        d->font->size = c.size;
        d->font->sizeIsRelative = c.relative;
        RCPtr<Testing::LRootWindowDouble> window = shell.AddRootWindow("main");
        window->mScale = c.scale;
        const ConstRCPtr<LFont> font = d->ResolveEffectiveFontDescriptor(window.Get());
        EXPECT_EQ(font->GetSize(), c.expected) << c.size << (c.relative ? " relative" : "") << " at " << c.scale;
        // The descriptor's own font sets neither family nor style here, so the shell's defaults
        // must come through.
        EXPECT_EQ(Text(font->GetFamily()), u"Nunito");
        EXPECT_EQ(font->GetStyle(), 2);
        // The next case adds its own window named "main", so this one is dropped first.
        shell.mRootWindows.clear();
    }
}

TEST(ControlDescriptors, EqualityFollowsIdentitiesLayoutsTablesFontsAndChildren)
{
    RCPtr<LControlDescriptor> parent = Parent();
    parent->InsertChild(Child(*parent, u"ok", 0));
    // An empty new name keeps the source's control name, so the copy has the same identity.
    RCPtr<LControlDescriptor> copy = LControlDescriptor::CloneWithName(*parent, u"");
    EXPECT_NE(copy->GetSkinDescriptor().Get(), parent->GetSkinDescriptor().Get());
    EXPECT_TRUE(parent->IsEqual(copy.Get())) << "same identities, shared children";
    // CloneWithName shares the font. Without a clone of its own, the edits below would change both
    // descriptors and they would stay equal.
    copy->font = copy->font->Clone();
    copy->font->sizeIsRelative = true;
    EXPECT_TRUE(parent->IsEqual(copy.Get())) << "the relative flag of size 0 does not count";
    copy->font->size = 2;
    EXPECT_FALSE(parent->IsEqual(copy.Get()));
    // Puts the shared font back first, so that the layout alone accounts for the next difference.
    copy->font = parent->font;
    copy->SetLayout(LayoutWithOrder(1));
    EXPECT_FALSE(parent->IsEqual(copy.Get()));
    EXPECT_FALSE(parent->IsEqual(nullptr));
}
TEST(ControlDescriptors, ADeepCopyOwnsWhatAnEditChangesDownToItsChildren)
{
    RCPtr<LControlDescriptor> parent = Parent();
    const RCPtr<LControlDescriptor> ok = Child(*parent, u"ok", 0);
    // The child gets a string table and parameters, so that each kind of object a deep copy must
    // duplicate is present.
    ok->stringTable = RCPtr<LStringTable>(new LStringTable(StringTableEntries{{u"LABEL", StringTableEntry{}}}));
    ok->createParams = LCreateParamTable::Create(CreateParamMap());
    parent->InsertChild(ok);
    const RCPtr<LControlDescriptor> copy = LControlDescriptor::CloneDeep(*parent, u"");
    ASSERT_EQ(copy->GetChildren()->GetCount(), 1u);
    const RCPtr<LControlDescriptor> copied = copy->GetChildren()->GetData()[0];
    EXPECT_NE(copy->GetChildren(), parent->GetChildren());
    EXPECT_NE(copied.Get(), ok.Get());
    EXPECT_NE(copied->stringTable.Get(), ok->stringTable.Get());
    EXPECT_NE(copied->createParams.Get(), ok->createParams.Get());
    EXPECT_NE(copied->font.Get(), ok->font.Get());
    EXPECT_NE(copied->GetLayout().Get(), ok->GetLayout().Get());
    // Separate objects throughout, yet equal by value.
    EXPECT_TRUE(parent->IsEqual(copy.Get()));

    // Each edit of the copy shows as a difference and leaves the source as it was.
    const struct
    {
        const char* what;
        std::function<void(LControlDescriptor& copy)> edit;
    } edits[] = {
        {"a child's text", [](LControlDescriptor& c) {
             c.GetChildren()->GetData()[0]->stringTable->SetEntry(u"LABEL", StringTableEntry{u"", {{9, u"OK"}}});
         }},
        {"a child's parameter", [](LControlDescriptor& c) {
             c.GetChildren()->GetData()[0]->createParams->Set(u"P", u"1", CreateParamInteger);
         }},
        {"a child's font", [](LControlDescriptor& c) { c.GetChildren()->GetData()[0]->font->size = 20; }},
        {"a child added", [](LControlDescriptor& c) { c.InsertChild(Child(c, u"cancel", 1)); }},
        {"a child removed", [](LControlDescriptor& c) {
             RCPtr<LControlDescriptor> removed;
             c.ForwardToChildList(0, removed);
         }},
    };
    for (const auto& entry : edits)
    {
        // Starts from a fresh copy, so an earlier edit cannot account for the difference expected
        // here.
        const RCPtr<LControlDescriptor> edited = LControlDescriptor::CloneDeep(*parent, u"");
        entry.edit(*edited);
        EXPECT_FALSE(parent->IsEqual(edited.Get())) << entry.what;
        // The first copy is left unedited and serves as a snapshot of the source; the checks below
        // compare the source's child against it.
        EXPECT_TRUE(parent->IsEqual(copy.Get())) << entry.what << " reached another copy";
        ASSERT_EQ(parent->GetChildren()->GetCount(), 1u) << entry.what;
        EXPECT_EQ(parent->GetChildren()->GetData()[0].Get(), ok.Get());
        EXPECT_TRUE(ok->stringTable->Compare(copied->stringTable.Get()) == 0) << entry.what;
        EXPECT_TRUE(ok->createParams->GetEntries().empty()) << entry.what;
        EXPECT_EQ(ok->font->size, copied->font->size) << entry.what;
    }
}

} // namespace
} // namespace QV
