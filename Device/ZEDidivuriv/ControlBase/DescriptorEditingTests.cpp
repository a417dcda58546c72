/*
 * Builds small descriptor trees in memory, runs the editing functions on them and checks the
 * returned count or result code together with the state left in the tree. The functions for class
 * names, skin names, renaming and propagation get no tree to search, just names or identifiers, so
 * the tests use class names beginning with "Ed" to tell their own descriptors from others.
 * Definition makes a class definition and AddChild puts controls into it, and most expectations
 * compare object pointers, because sharing or not sharing an object is what an edit must get
 * right. The look list tests add a fixture that supplies docked parts and a common base look.
 */
#include "Device/ZEDidivuriv/Application/ApplicationShellTestSupport.h"
#include "Device/ZEDidivuriv/ControlBase/DescriptorEditing.h"
#include "Device/ZEDidivuriv/ControlBase/SkinTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace QV
{
namespace
{
using Testing::Text;

// Keeps the order of the input, so a caller can check sorting and duplicates on the filtered
// result. An empty prefix matches at position 0 of any text and lets the whole list through.
std::vector<std::u16string> WithPrefix(const std::vector<WideString>& names, const std::u16string& prefix)
{
    std::vector<std::u16string> found;
    for (const WideString& name : names)
        if (Text(name).rfind(prefix, 0) == 0)
            found.push_back(Text(name));
    return found;
}

// A class definition with a skin descriptor of its own.
RCPtr<LControlDescriptor> Definition(const char16_t* className, const char16_t* skin,
                                     const char16_t* controlName)
{
    RCPtr<LControlDescriptor> parent = LControlDescriptor::Create(className, controlName, u"", skin);
    // The skin descriptor takes the skin first and the class second, the reverse of the order in
    // this helper's parameters. AddChild reads the skin name from it, so a parent without an
    // attached skin descriptor can't be given children that way.
    parent->AttachSkinDescriptor(LSkinDescriptor::Create(skin, className, u"", u"", u""));
    return parent;
}

RCPtr<LControlDescriptor> AddChild(LControlDescriptor& parent, const char16_t* className,
                                   const char16_t* name)
{
    // The parent's class and skin become part of the child's own identity: the child later answers
    // them from GetClassName and GetSkinName. That is why renaming or moving the parent must reach
    // its children too.
    RCPtr<LControlDescriptor> child = LControlDescriptor::Create(className, name, parent.GetName(),
                                                                 parent.GetSkinDescriptor()->GetSkinName());
    parent.InsertChild(child);
    return child;
}

TEST(DescriptorEditing, ClassNamesAreSortedByCodeUnitsWithoutDuplicates)
{
    const RCPtr<LControlDescriptor> b1 = LControlDescriptor::Create(u"EdB", u"x", u"", u"");
    const RCPtr<LControlDescriptor> a = LControlDescriptor::Create(u"Eda", u"y", u"", u"");
    const RCPtr<LControlDescriptor> b2 = LControlDescriptor::Create(u"EdB", u"z", u"", u"");
    // The leftover entry shows that the function replaces the content of the list and doesn't
    // append to it.
    std::vector<WideString> names{WideString(u"stale")};
    const LONG count = GetControlClassNames(names);
    EXPECT_EQ(count, static_cast<LONG>(names.size()));
    // By code units "EdB" comes before "Eda", since B is 0x42 and a is 0x61; an order that ignores
    // case would turn them round. The two descriptors of class EdB give one name.
    EXPECT_EQ(WithPrefix(names, u"Ed"), (std::vector<std::u16string>{u"EdB", u"Eda"}));
    EXPECT_TRUE(WithPrefix(names, u"stale").empty());
    for (const WideString& name : names)
        EXPECT_FALSE(name.IsEmpty());

    const RCPtr<LSkinDescriptor> s1 = LSkinDescriptor::Create(u"Zeta", u"EdPanel", u"", u"", u"");
    const RCPtr<LSkinDescriptor> s2 = LSkinDescriptor::Create(u"Alpha", u"EdPanel", u"", u"", u"");
    const RCPtr<LSkinDescriptor> s3 = LSkinDescriptor::Create(u"Zeta", u"EdPanel", u"", u"", u"");
    // This class merely starts with the name asked for below. Were classes matched by prefix, Beta
    // would be listed and the count would be 3.
    const RCPtr<LSkinDescriptor> s4 = LSkinDescriptor::Create(u"Beta", u"EdPanelOther", u"", u"", u"");
    EXPECT_EQ(GetSkinNamesOfClass(u"EdPanel", names), 2);
    // The empty prefix compares the complete list, so it also shows that the class names from the
    // first half are gone.
    EXPECT_EQ(WithPrefix(names, u""), (std::vector<std::u16string>{u"Alpha", u"Zeta"}));
}

TEST(DescriptorEditing, APathResolvesSkinThenTopLevelThenChildren)
{
    const RCPtr<LControlDescriptor> main =
        LControlDescriptor::CreateForAppSkin(u"EdWindow", u"main", AppSkinName());
    main->AttachSkinDescriptor(LSkinDescriptor::Create(u"Default", u"EdWindow", u"", u"", u""));
    const RCPtr<LControlDescriptor> panel = AddChild(*main, u"EdPanel", u"panel");
    // A decoy with the same class and control name as main, placed in the first of two skins that
    // have the same full name. Just the pointer tells which of the two a path has reached.
    const RCPtr<LControlDescriptor> early =
        LControlDescriptor::CreateForAppSkin(u"EdWindow", u"main", AppSkinName(u"Dark", {}));
    const RCPtr<LAppSkin> first = LAppSkin::Create(AppSkinName(u"Dark", {}), nullptr, nullptr, {early});
    const RCPtr<LAppSkin> second = LAppSkin::Create(AppSkinName(u"Dark", {}), nullptr, nullptr, {main});
    const RCPtr<LApplicationDescriptor> application = LApplicationDescriptor::Create(u"App", {first, second});
    // The first step of a path is the full name of a skin, so it is taken from the skin itself and
    // not written out as a literal.
    const std::u16string full = Text(second->GetName().GetFullName());

    const struct
    {
        const char* what;
        std::vector<std::u16string> names;
        HRESULT result;
        // What the list must hold afterwards, on failure too: a path that breaks at its third name
        // still leaves main, the part that was resolved before the break.
        std::vector<const LControlDescriptor*> found;
    } cases[] = {
        {"one name", {full}, E_INVALIDARG, {}},
        {"a wrong skin", {u"Light", u"main"}, E_FAIL, {}},
        {"a wrong second name", {full, u"other"}, E_FAIL, {}},
        {"a wrong third name", {full, u"main", u"nothing"}, E_FAIL, {main.Get()}},
        {"the later skin of a name, then a child",
         {full, u"main", u"panel"},
         S_OK,
         {main.Get(), panel.Get()}},
    };
    for (const auto& c : cases)
    {
        std::vector<WideString> names;
        for (const std::u16string& name : c.names)
            names.push_back(WideString(name.c_str()));
        // Starting with an unrelated descriptor shows that the list is emptied, even for the
        // one-name path that is refused with E_INVALIDARG.
        std::vector<RCPtr<LControlDescriptor>> descriptors{early};
        EXPECT_EQ(ResolveDescriptorPath(*application, names, descriptors), c.result) << c.what;
        std::vector<const LControlDescriptor*> found;
        for (const RCPtr<LControlDescriptor>& d : descriptors)
            found.push_back(d.Get());
        // Compared as plain pointers in path order, top-level descriptor first and its child after
        // it.
        EXPECT_EQ(found, c.found) << c.what;
    }
}

TEST(DescriptorEditing, ChildOrderMaximaKeepTheTabStopAtLeastZero)
{
    const RCPtr<LControlDescriptor> parent = Definition(u"EdOrders", u"Default", u"p");
    // The start value differs from all expected results, so an output left unwritten would show.
    LONG l = -9, t = -9, z = -9;
    EXPECT_EQ(GetChildOrderMaxima(*parent->GetSkinDescriptor(), l, t, z), S_OK);
    EXPECT_EQ((std::vector<LONG>{l, t, z}), (std::vector<LONG>{0, 0, 0})) << "no children";
    // The maxima per column are -3, -1 and -2. The tab stop is raised to 0 while the other two
    // stay negative, so those can't have started from zero once there are children.
    const LONG orders[][3] = {{-5, -1, -7}, {-3, -1, -2}};
    for (const auto& o : orders)
    {
        // A new layout for each child, since SetLayout is given the object itself and a single one
        // would end up with the last row for both children.
        RCPtr<LLayoutDescriptor> layout(new LLayoutDescriptor);
        layout->lOrder = o[0];
        layout->tabStop = o[1];
        layout->zOrder = o[2];
        AddChild(*parent, u"EdButton", u"b")->SetLayout(layout);
    }
    // A child without a layout must not count as zero, or the first and third maxima would come
    // out as 0 instead of -3 and -2.
    AddChild(*parent, u"EdButton", u"nolayout");
    EXPECT_EQ(GetChildOrderMaxima(*parent->GetSkinDescriptor(), l, t, z), S_OK);
    EXPECT_EQ((std::vector<LONG>{l, t, z}), (std::vector<LONG>{-3, 0, -2}));
}

// Reads the names in the current order of the child list, which is what a changed order is
// expected to affect. The parent must have a child list and no empty entries in it, as both are
// dereferenced.
std::vector<std::u16string> EditedChildNames(const LControlDescriptor& parent)
{
    std::vector<std::u16string> names;
    const ControlDescriptorList& children = *parent.GetChildren();
    for (ULONG i = 0; i < children.GetCount(); ++i)
        names.push_back(Text(children.GetData()[i]->GetControlName()));
    return names;
}

TEST(DescriptorEditing, AChildsNewOrderMovesItAndLeavesSharedLayoutsAlone)
{
    const RCPtr<LControlDescriptor> parent = Definition(u"EdSorted", u"Default", u"p");
    // One layout object goes to all three children and to a control outside the parent. With equal
    // orders the children stay as they were inserted.
    const RCPtr<LLayoutDescriptor> shared(new LLayoutDescriptor);
    for (const char16_t* name : {u"a", u"b", u"c"})
        AddChild(*parent, u"EdButton", name)->SetLayout(shared);
    const RCPtr<LControlDescriptor> elsewhere = LControlDescriptor::Create(u"EdButton", u"x", u"", u"");
    elsewhere->SetLayout(shared);
    EXPECT_EQ(EditedChildNames(*parent), (std::vector<std::u16string>{u"a", u"b", u"c"}));

    EXPECT_EQ(SetChildOrder(*parent, u"nothing", 1, 1, 1), E_FAIL);
    // The first number is the order that sorts: a gets 5 while b and c stay at 0, so a moves to
    // the end.
    EXPECT_EQ(SetChildOrder(*parent, u"a", 5, 2, 3), S_OK);
    EXPECT_EQ(EditedChildNames(*parent), (std::vector<std::u16string>{u"b", u"c", u"a"}));
    // Index 2 is where a stands after the move. The reference is read before the next call changes
    // the order again.
    const LLayoutDescriptor& moved = *parent->GetChildren()->GetData()[2]->GetLayout();
    EXPECT_EQ((std::vector<LONG>{moved.lOrder, moved.tabStop, moved.zOrder}), (std::vector<LONG>{5, 2, 3}));
    EXPECT_EQ(shared->lOrder, 0) << "the other holders of the layout keep their order";
    // With -1 the child goes below the zeros of b and c and returns to the front.
    EXPECT_EQ(SetChildOrder(*parent, u"a", -1, 0, 0), S_OK);
    EXPECT_EQ(EditedChildNames(*parent), (std::vector<std::u16string>{u"a", u"b", u"c"}));
}

TEST(DescriptorEditing, RenamingAClassRenamesDefinitionsAndReidentifiesItsControls)
{
    const RCPtr<LControlDescriptor> definition = Definition(u"EdOld", u"Default", u"def");
    const RCPtr<LControlDescriptor> child = AddChild(*definition, u"EdButton", u"ok");
    // A second definition of the same class. It is later passed as already visited, to show that
    // such a descriptor is left out of both the change and the count.
    const RCPtr<LControlDescriptor> kept = Definition(u"EdOld", u"Default", u"kept");

    // With an empty new name the call just counts. The result is 2 for the two definitions; the
    // button inside the first one adds nothing.
    EXPECT_EQ(RenameControlClass(u"EdOld", u"", {}), 2) << "counted";
    EXPECT_EQ(RenameControlClass(u"EdOld", u"EdOld", {}), 2);
    EXPECT_EQ(Text(definition->GetName()), u"EdOld") << "an empty or equal name changes nothing";
    EXPECT_EQ(Text(child->GetClassName()), u"EdOld");

    // One of the two definitions is listed as visited, so the count drops to 1.
    EXPECT_EQ(RenameControlClass(u"EdOld", u"EdNew", {kept.Get()}), 1);
    EXPECT_EQ(Text(definition->GetName()), u"EdNew");
    EXPECT_EQ(Text(definition->GetSkinDescriptor()->GetClassName()), u"EdNew");
    // The child has its own copy of the class name in its identity, so it has to follow the
    // definition, while its control name stays as it was.
    EXPECT_EQ(Text(child->GetClassName()), u"EdNew");
    EXPECT_EQ(Text(child->GetControlName()), u"ok");
    EXPECT_EQ(Text(kept->GetName()), u"EdOld") << "visited";
}

TEST(DescriptorEditing, MovingASkinMovesItsDefinitionsAndTheControlsDefinedInIt)
{
    const RCPtr<LControlDescriptor> definition = Definition(u"EdMove", u"Default", u"def");
    const RCPtr<LControlDescriptor> child = AddChild(*definition, u"EdButton", u"ok");
    const RCPtr<LControlDescriptor> kept = Definition(u"EdMove", u"Default", u"kept");
    kept->AttachSkinDescriptor(LSkinDescriptor::Create(u"Default", u"EdMove", u"", u"", u""));
    // Held across the move so that the untouched definition can be compared with the old
    // identifier afterwards.
    const ConstRCPtr<LSkinIdentifier> identifier = definition->GetSkinDescriptor()->GetSkinIdentifier();
    // Both definitions must have the same identifier object before the call. Otherwise the second
    // would stay behind for not matching, and the check on visited descriptors would prove
    // nothing.
    ASSERT_EQ(kept->GetSkinDescriptor()->GetSkinIdentifier().Get(), identifier.Get());

    EXPECT_EQ(RenameControlSkin(identifier, u"Moved", {kept.Get()}), 1);
    // The identifier's text is the class, a colon and the skin, so a move changes the second half
    // alone.
    EXPECT_EQ(Text(definition->GetSkinDescriptor()->GetSkinIdentifier()->GetText()), u"EdMove:Moved");
    EXPECT_EQ(Text(child->GetSkinName()), u"Moved");
    EXPECT_EQ(Text(child->GetClassName()), u"EdMove");
    EXPECT_EQ(Text(child->GetControlName()), u"ok");
    EXPECT_EQ(kept->GetSkinDescriptor()->GetSkinIdentifier().Get(), identifier.Get()) << "visited";
}

TEST(DescriptorEditing, PropagationGivesEachDescriptorItsOwnTablesLayoutAndFont)
{
    const RCPtr<LControlDescriptor> parent = Definition(u"EdHost", u"Default", u"host");
    const RCPtr<LControlDescriptor> source = AddChild(*parent, u"EdLabel", u"title");
    const RCPtr<LControlDescriptor> other = AddChild(*parent, u"EdLabel", u"title");
    const RCPtr<LControlDescriptor> equal = AddChild(*parent, u"EdLabel", u"title");
    const RCPtr<LControlDescriptor> visited = AddChild(*parent, u"EdLabel", u"title");
    // Same class, control name and parent give one identifier object for the children made here.
    // Propagation selects its targets by that identifier, so the rest of the test depends on it.
    ASSERT_EQ(other->GetControlIdentifier().Get(), source->GetControlIdentifier().Get());
    source->stringTable = LStringTable::BuildFromEntries({{WideString(u"K"), StringTableEntry{}}});
    // A value set by hand, so finding it in the target's table shows that the language was copied
    // along with the entries.
    source->stringTable->currentLanguage = 1031;
    source->font = LFontDescriptor::CreateDefault();
    source->font->size = 12;
    RCPtr<LLayoutDescriptor> layout(new LLayoutDescriptor);
    layout->zOrder = 4;
    source->SetLayout(layout);
    // The same values in a different object, which lets the test tell a kept layout from a
    // replaced one.
    const RCPtr<LLayoutDescriptor> equalLayout = layout->Clone();
    equal->SetLayout(equalLayout);

    // Four children match the identifier; the source and one more are passed as visited, which
    // leaves two to change.
    EXPECT_EQ(
        PropagateControlDescriptor(source->GetControlIdentifier(), *source, {visited.Get(), source.Get()}),
        2);
    ASSERT_TRUE(other->stringTable);
    EXPECT_NE(other->stringTable.Get(), equal->stringTable.Get()) << "each its own: an edit of one stays there";
    EXPECT_TRUE(other->stringTable->HasEqualEntries(*equal->stringTable));
    // The target must not hold the source's table either, or a later edit of the source would
    // change the target as well.
    EXPECT_NE(other->stringTable.Get(), source->stringTable.Get());
    EXPECT_EQ(other->stringTable->currentLanguage, 1031u);
    // The test never sets the second language on the source, so this is the value a newly built
    // table has.
    EXPECT_EQ(other->stringTable->secondLanguage, static_cast<ULONG>(LanguageEnglish));
    ASSERT_TRUE(other->font && equal->font);
    EXPECT_NE(other->font.Get(), equal->font.Get());
    EXPECT_EQ(other->font->size, 12);
    EXPECT_EQ(other->GetLayout()->zOrder, 4);
    EXPECT_NE(other->GetLayout().Get(), layout.Get());
    EXPECT_EQ(equal->GetLayout().Get(), equalLayout.Get()) << "an equal layout is kept";
    EXPECT_FALSE(visited->stringTable);
    // Holds with no font at all as well as with a font of another size; the size is read just when
    // there is a font.
    EXPECT_FALSE(visited->font && visited->font->size == 12);
}

// Gives the look list tests parts that differ in their left offset alone. LDockedPart::Create
// returns the registered object for equal values, so equal offsets yield the same pointer while
// the part is alive.
class LookLists : public ::testing::Test
{
protected:
    ConstRCPtr<LDockedPart> Part(LONG left)
    {
        DockedPartPlacement placement;
        placement.left = left;
        return LDockedPart::Create(face, placement);
    }

    // A negative offset makes an entry without an override. Zero is a real override, even though
    // it has the same placement as the base part.
    RCPtr<LLookDescriptor> Entry(LONG overrideLeft)
    {
        RCPtr<LLookDescriptor> entry = LLookDescriptor::CreateForLook(base);
        if (overrideLeft >= 0)
            entry->clientPart = Part(overrideLeft);
        return entry;
    }

    // Members are built in the order of declaration and destroyed in reverse. The two doubles
    // therefore exist before the face and the base look are created and outlive them; the base
    // look in turn needs the face, which Part reads.
    Testing::PartBitmapServiceDouble service;
    Testing::ApplicationShellDouble shell;
    ConstRCPtr<LVisualPartDescriptor> face = LVisualPartDescriptor::CreateNamedFromColorizer(
        u"edface", LColorizer::CreateAnonymous(LColorizer::Solid, LColor(0, 1, 0, 1), LColor(), 0, 0, 0, 0),
        {8, 8}, 0, 1, ImageRef());
    ConstRCPtr<LLookDescriptorBase> base = CreateLookDescriptorBase(Part(0), nullptr, nullptr);
};

TEST_F(LookLists, OverridesAreCopiedToEveryOtherEntryOnly)
{
    const RCPtr<LookList> list(new LookList);
    // The three entries share one part, since each asks for the same offset. The other list gets
    // the offsets 10, 11 and 12, so it is visible from which position a part was copied.
    for (LONG i = 0; i < 3; ++i)
        list->Add(Entry(1));
    // Position 1 lies between the copied positions 0 and 2 and must keep this part through both
    // calls.
    const ConstRCPtr<LDockedPart> keep = list->GetData()[1]->clientPart;
    const RCPtr<LookList> other(new LookList);
    for (LONG i = 0; i < 3; ++i)
        other->Add(Entry(10 + i));
    EXPECT_EQ(CopyLookListOverrides(*list, nullptr), E_INVALIDARG);
    EXPECT_EQ(CopyLookListOverrides(*list, other.Get()), S_OK);
    EXPECT_EQ(list->GetData()[0]->clientPart.Get(), other->GetData()[0]->clientPart.Get());
    EXPECT_EQ(list->GetData()[1]->clientPart.Get(), keep.Get());
    EXPECT_EQ(list->GetData()[2]->clientPart.Get(), other->GetData()[2]->clientPart.Get());

    // Leaves just position 0 on the other side. Position 2 is then still visited but has no
    // counterpart, while position 1 stays skipped.
    other->SetCount(1);
    EXPECT_EQ(CopyLookListOverrides(*list, other.Get()), S_OK);
    EXPECT_FALSE(list->GetData()[2]->clientPart) << "no entry on the other side clears the overrides";
    EXPECT_EQ(list->GetData()[1]->clientPart.Get(), keep.Get());
}

TEST_F(LookLists, APropagatedLookListKeepsEachPositionsOverrides)
{
    const RCPtr<LControlDescriptor> one = Definition(u"EdLooks", u"Default", u"one");
    const RCPtr<LControlDescriptor> two = Definition(u"EdLooks", u"Default", u"two");
    // Both definitions now refer to one skin descriptor object. The expected count below is still
    // 2.
    two->AttachSkinDescriptor(one->GetSkinDescriptor());
    const RCPtr<LookList> old(new LookList);
    old->Add(Entry(5));
    one->GetSkinDescriptor()->SetLookList(old);
    // The three entries cover the cases: an override meeting an older one at the same position, an
    // empty entry, and an entry past the end of the old list.
    const RCPtr<LookList> source(new LookList);
    source->Add(Entry(20));
    source->Add(RCPtr<LLookDescriptor>());
    source->Add(Entry(-1));
    EXPECT_EQ(PropagateLookList(one->GetSkinDescriptor()->GetSkinIdentifier(), *source, {}), 2);
    const RCPtr<LookList>& looks = one->GetSkinDescriptor()->GetLookList();
    ASSERT_EQ(looks->GetCount(), 3u);
    // The entries are copies, so editing the source later doesn't reach this list.
    EXPECT_NE(looks->GetData()[0].Get(), source->GetData()[0].Get());
    // The old part with offset 5 survives and the source's 20 is dropped, because overrides belong
    // to the position in the target.
    EXPECT_EQ(looks->GetData()[0]->clientPart.Get(), old->GetData()[0]->clientPart.Get());
    EXPECT_FALSE(looks->GetData()[1]);
    EXPECT_FALSE(looks->GetData()[2]->clientPart);
    // The base look comes from the source, as the old list had nothing at this position.
    EXPECT_EQ(looks->GetData()[2]->GetBaseLook().Get(), base.Get());
}

// Makes applications that differ just in the arguments given here; the skin name, its default font
// and its missing string table are the same in each.
RCPtr<LApplicationDescriptor> Application(const char16_t* name, const char16_t* suffix,
                                          std::vector<ULONG> locales)
{
    const RCPtr<LAppSkin> skin = LAppSkin::Create(AppSkinName(u"Dark", {WideString(suffix)}),
                                                  LFontDescriptor::CreateDefault(), nullptr, {});
    RCPtr<LApplicationDescriptor> application = LApplicationDescriptor::Create(name, {skin});
    application->locales = locales;
    return application;
}

TEST(DescriptorEditing, ApplicationsCompareSkinNamesWithoutCaseButTheirNameExactly)
{
    const RCPtr<LApplicationDescriptor> base = Application(u"App", u"Wide", {9, 1031});
    // Each case after the first changes one thing against the base, so a wrong result points at
    // the property that was compared wrongly.
    const struct
    {
        const char* what;
        RCPtr<LApplicationDescriptor> other;
        bool equal;
    } cases[] = {
        {"the same", Application(u"App", u"Wide", {9, 1031}), true},
        {"a suffix in another case", Application(u"App", u"WIDE", {9, 1031}), true},
        {"locales in another order", Application(u"App", u"Wide", {1031, 9}), true},
        {"the name in another case", Application(u"app", u"Wide", {9, 1031}), false},
        {"another suffix", Application(u"App", u"Narrow", {9, 1031}), false},
        {"another locale", Application(u"App", u"Wide", {9, 1036}), false},
        {"fewer locales", Application(u"App", u"Wide", {9}), false},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(IsEqual(*base, *c.other), c.equal) << c.what;
        // The reverse direction catches a comparison that looks for one side's locales in the
        // other: {9} is contained in {9, 1031}, but not the other way round.
        EXPECT_EQ(IsEqual(*c.other, *base), c.equal) << c.what;
    }
    const RCPtr<LApplicationDescriptor> tabled = Application(u"App", u"Wide", {9, 1031});
    // A table without entries is still a table. A comparison of the entries alone would find no
    // difference here.
    tabled->GetSkins().GetData()[0]->stringTable = LStringTable::BuildFromEntries({});
    EXPECT_FALSE(IsEqual(*base, *tabled)) << "one string table against none";
}
} // namespace
} // namespace QV
