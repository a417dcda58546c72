/*
 * Loads the application's descriptor from JSON or, failing that, from XML, and turns the control
 * descriptors in it into live controls. A descriptor has to be loaded or set before lookups find
 * anything; the current skin index then selects the skin they search. Creation goes from a
 * descriptor to the create function registered under its name, which is remembered in the
 * descriptor. The storage kind noted while loading decides which backend answers image queries,
 * while parts, non-client lists and looks come from the JSON backend. A factory made by Create
 * also registers itself as the skin record source.
 */
#include "Device/ZEDidivuriv/ControlBase/ControlFactory.h"

#include "Device/ZEDidivuriv/Application/BuiltinStrings.h"
#include "Device/ZEDidivuriv/Application/SkinVocabulary.h"
#include "Device/ZEDidivuriv/ControlBase/Control/Control.h"
#include "Device/ZEDidivuriv/ControlBase/JsonSkinStorage.h"
#include "Device/ZEDidivuriv/ControlBase/XmlSkinStorage.h"
#include "Device/ZEDidivuriv/Utilities/Graphics/Bitmap.h"
#include "Device/ZEDidivuriv/Utilities/Storage/FixedErrorText.h"

namespace QV
{
namespace
{
const WideString DescriptorFileName(SkinVocabulary::ApplicationDescriptorFile);
const WideString ResourceFolder(u"::");
constexpr float DefaultSkinFontSize = 9.0f;

[[noreturn]] void ThrowUnknownClass()
{
    // The place is passed as fixed text, so the message stays the same when this code moves.
    ThrowRuntimeErrorString(FixedPlaceErrorText(ErrorKind::RuntimeError,
                                                "QV::LControlFactory::GetControlCreateFunction",
                                                "Device\\ZEDidivuriv\\ControlBase\\ControlFactory", 54));
}

// A folder and a file name joined as the file system joins them.
WideString JoinPath(const WideString& folder, const char16_t* fileName)
{
    // Must come before the last character is read, since an empty folder has none. "skins" gives
    // "skins\Skins.xml", "skins/" gives "skins/Skins.xml", and an empty folder gives the bare file
    // name.
    if (folder.IsEmpty())
        return WideString(fileName);
    const char16_t last = folder.GetBuffer()[folder.GetLength() - 1];
    return folder + (last == u'\\' || last == u'/' ? WideString() : WideString(u"\\")) + WideString(fileName);
}
} // namespace

// Answers null without a shell, without a factory or before a descriptor is there, so callers have
// to check.
RCPtr<LApplicationDescriptor> GetCurrentApplicationDescriptor()
{
    IApplicationShell* shell = GetApplicationShell();
    LControlFactory* factory = shell != nullptr ? shell->GetControlFactory() : nullptr;
    return factory != nullptr ? factory->GetApplicationDescriptor() : nullptr;
}

LControlFactory::LControlFactory(const WideString& applicationName, std::unique_ptr<IXmlSkinStorage> xml,
                                 std::unique_ptr<IJsonSkinStorage> json, const WideString& skinSourceRoot)
    : mApplicationName(applicationName), mXml(std::move(xml)), mJson(std::move(json)), mSkinSourceRoot(skinSourceRoot)
{
}

LControlFactory::~LControlFactory()
{
    // The record source is registered as a plain pointer and would dangle after this. The
    // comparison keeps a newer factory's registration in place when an older factory goes.
    if (GetSkinRecordSource() == this)
        SetSkinRecordSource(nullptr);
}

RCPtr<LControlFactory> LControlFactory::Create(const WideString& applicationName, std::unique_ptr<IXmlSkinStorage> xml,
                                               std::unique_ptr<IJsonSkinStorage> json, const WideString& skinSourceRoot)
{
    // Later calls use both backends without a null check, so a missing one is refused here.
    if (!xml || !json)
        ThrowInvalidArgument(ErrorText(ErrorKind::InvalidArgument, "a storage backend is missing").c_str());
    RCPtr<LControlFactory> factory(
        new LControlFactory(applicationName, std::move(xml), std::move(json), skinSourceRoot));
    // Replaces the source set by an earlier factory: the one created last answers.
    SetSkinRecordSource(factory.Get());
    return factory;
}

// Builds the standard backends, both on the same source root, and leaves checks and registration
// to the other overload.
RCPtr<LControlFactory> LControlFactory::Create(const WideString& applicationName, const WideString& skinSourceRoot)
{
    return Create(applicationName, std::make_unique<XmlSkinStorage>(applicationName, skinSourceRoot),
                  std::make_unique<JsonSkinStorageBackend>(skinSourceRoot), skinSourceRoot);
}

HRESULT LControlFactory::LoadApplicationDescriptor(const WideString& source, LONG language)
{
    // An image that failed for the old model may be there for the new one.
    ForgetFailedBitmapNames();
    // A configured source root takes precedence over the source argument, for JSON only; the XML
    // fallback reads from the source itself.
    mJson->SetFolder(mSkinSourceRoot.IsEmpty() ? source : mSkinSourceRoot);
    HRESULT result = mJson->Load(mDescriptor, DescriptorFileName);
    // A non-negative result is not enough: without a descriptor the load falls through to XML as
    // well.
    if (result >= 0 && mDescriptor)
    {
        // The map is dropped afterwards. The call is made for its merging, which lets equal tables
        // under one identifier share a single object.
        StringTableMap tables;
        mDescriptor->CollectStringTables(tables, true);
        mDescriptor->SetLanguages(static_cast<ULONG>(language), LanguageEnglish);
        // Read back from the descriptor instead of taken from the argument, so the factory follows
        // the language the descriptor actually holds.
        mCurrentLanguage = static_cast<LONG>(mDescriptor->currentLanguage);
        mStorageKind = StorageJson;
    }
    else
    {
        result = LoadXml(source);
        // After a failure of both formats the kind is StorageNone, and image queries answer empty.
        mStorageKind = result >= 0 ? StorageXml : StorageNone;
    }
    // An index chosen for the previous model means nothing in the new one, so it goes back to the
    // first skin, even after a failed load.
    mCurrentSkinIndex = 0;
    return result;
}

// Builds the application descriptor from three XML sources, with one application skin for each
// usable skin root. The descriptor is assigned at the very end, so an early return leaves the one
// held on entry.
HRESULT LControlFactory::LoadXml(const WideString& source)
{
    mXml->SetSource(source);
    // The source "::" selects embedded resources, giving names such as "::APP_SKINS"; any other
    // source is a folder holding the XML files.
    const bool resources = source == ResourceFolder;
    const WideString applicationStrings =
        resources ? ResourceFolder + WideString(u"APP_STRINGS") : JoinPath(source, u"StringTables.xml");
    const WideString frameworkStrings =
        resources ? ResourceFolder + WideString(u"FRAMEWORK_STRINGS") : JoinPath(source, u"FrameworkStrings.xml");
    const WideString skins = resources ? ResourceFolder + WideString(u"APP_SKINS") : JoinPath(source, u"Skins.xml");

    HRESULT result = mXml->LoadStringTables(applicationStrings, frameworkStrings);
    if (result < 0)
        return result;
    // Strings are loaded before the skins because each skin root is given them in the loop below.
    const XmlStringTableMap tables = mXml->GetStringTables();
    result = mXml->LoadSkins(skins);
    if (result < 0)
        return result;

    std::vector<RCPtr<LAppSkin>> appSkins;
    for (const RCPtr<LControlDescriptor>& root : mXml->GetSkinRoots())
    {
        // The skin name and the child list below are read without further checks, so a root
        // lacking a skin descriptor has to be left out here.
        if (!root || !root->GetSkinDescriptor())
            continue;
        const AppSkinName name(root->GetSkinDescriptor()->GetSkinName(), {});
        RCPtr<LStringTable> table;
        auto found = tables.find({WideString(), mXml->GetInitialApplicationName()});
        if (found != tables.end() && found->second)
        {
            // The lookup finds the same table for each root. A copy gives each skin its own table,
            // so setting the language does not touch the loaded one.
            table = LStringTable::CopyOf(*found->second);
            table->currentLanguage = static_cast<ULONG>(mCurrentLanguage);
        }
        mXml->ApplyApplicationStrings(root, mCurrentLanguage, tables);
        // The new skin takes the root's font and its direct children; the root descriptor itself
        // is not passed on. The children are handed over as the same objects, not as copies.
        std::vector<RCPtr<LControlDescriptor>> children;
        const ControlDescriptorList& list = *root->GetChildren();
        for (ULONG i = 0; i < list.GetCount(); ++i)
            children.push_back(list.GetData()[i]);
        appSkins.push_back(LAppSkin::Create(name, root->font, table, children));
    }
    mDescriptor = LApplicationDescriptor::Create(mApplicationName, appSkins);
    return result;
}

HRESULT LControlFactory::RegisterControlClass(const WideString& className, ControlCreateFunction createFunction)
{
    // emplace keeps an existing entry, so the first registration of a class name stands and a
    // repeated one still answers 0.
    mClasses.emplace(className, createFunction);
    return 0;
}

// An unknown class is reported by an exception and not by a result code, so a return from here
// means the function was found.
HRESULT LControlFactory::GetControlCreateFunction(const WideString& className,
                                                  ControlCreateFunction& createFunction) const
{
    auto found = mClasses.find(className);
    if (found == mClasses.end())
        ThrowUnknownClass();
    createFunction = found->second;
    return 0;
}

// Looks the class up on first use and stores the function in the descriptor. A function already
// there wins over the registered one, which is how a clone can bring its own. The result is null
// when null was registered, so callers test it.
ControlCreateFunction LControlFactory::Resolve(LControlDescriptor& descriptor) const
{
    if (descriptor.createFunction == nullptr)
        GetControlCreateFunction(descriptor.GetName(), descriptor.createFunction);
    return descriptor.createFunction;
}

RCPtr<LControl> LControlFactory::CreateControl(const RCPtr<LControlDescriptor>& descriptor,
                                                      const RCPtr<LControl>& parent)
{
    RCPtr<LControl> control;
    if (!descriptor)
        return control;
    // The new control comes back through the first argument; it stays null without a create
    // function. A child gets a parent and no root window.
    if (ControlCreateFunction create = Resolve(*descriptor))
        create(control, parent, descriptor, nullptr);
    return control;
}

RCPtr<LControl> LControlFactory::CreateTopLevelControl(const RCPtr<LControlDescriptor>& descriptor,
                                                              const RCPtr<IRootWindow>& rootWindow)
{
    RCPtr<LControl> control;
    if (!descriptor)
        return control;
    if (ControlCreateFunction create = Resolve(*descriptor))
    {
        create(control, nullptr, descriptor, rootWindow);
        // The create function may leave the control null, so the window is set only on one that
        // was really made.
        if (control)
            control->SetRootWindow(rootWindow);
    }
    return control;
}

RCPtr<LControl> LControlFactory::CreateRootControl(const WideString& controlName,
                                                          const RCPtr<IRootWindow>& rootWindow,
                                                          const RCPtr<LAppSkin>& skin)
{
    const RCPtr<LControlDescriptor> descriptor = FindControlDescriptor(controlName, skin);
    if (!descriptor)
        return nullptr;
    // Writes to the stored layout, not to a copy: a root hidden in the skin is shown, and the
    // descriptor stays marked visible for later creations.
    if (descriptor->GetLayout())
        descriptor->GetLayout()->visible = true;
    return CreateTopLevelControl(descriptor, rootWindow);
}

const LAppSkin* LControlFactory::CurrentSkin() const
{
    // A negative index selects no skin, as one past the last does.
    if (!mDescriptor || mCurrentSkinIndex < 0 ||
        static_cast<ULONG>(mCurrentSkinIndex) >= mDescriptor->GetSkins().GetCount())
        return nullptr;
    // Not a counted reference: the pointer holds only as long as the descriptor keeps this skin.
    return mDescriptor->GetSkins().GetData()[mCurrentSkinIndex].Get();
}

RCPtr<LControlDescriptor> LControlFactory::FindControlDescriptor(const WideString& controlName,
                                                                 const RCPtr<LAppSkin>& skin) const
{
    // A valid current skin is required even when the caller names another skin to search;
    // otherwise the answer is null.
    const LAppSkin* current = CurrentSkin();
    if (current == nullptr)
        return nullptr;
    const LAppSkin& searched = skin ? *skin : *current;
    const RCPtrArray<LControlDescriptor, 1, 0>& children = searched.GetChildren();
    // Searches the skin's direct children, not deeper ones, and answers the first whose name
    // matches exactly.
    for (ULONG i = 0; i < children.GetCount(); ++i)
        if (children.GetData()[i] && children.GetData()[i]->GetControlName() == controlName)
            return children.GetData()[i];
    return nullptr;
}

RCPtr<LControlDescriptor> LControlFactory::CloneChildDescriptor(const RCPtr<LControlDescriptor>& source,
                                                                const RCPtr<LLayoutDescriptor>& layout,
                                                                const WideString& controlName)
{
    if (!source)
        return nullptr;
    RCPtr<LControlDescriptor> copy = LControlDescriptor::CloneWithName(*source, controlName);
    // SetLayout refuses null, so without a layout the copy keeps the one it shares with the
    // source. Setting one replaces the copy's reference and leaves the source's layout alone.
    copy->SetLayout(layout);
    return copy;
}

RCPtr<LControlDescriptor> LControlFactory::CloneChildDescriptorWithCreateFunction(
    const RCPtr<LControlDescriptor>& source, const RCPtr<LLayoutDescriptor>& layout, const WideString& controlName,
    ControlCreateFunction createFunction)
{
    if (!source)
        return nullptr;
    RCPtr<LControlDescriptor> copy = LControlDescriptor::CloneWithName(*source, controlName);
    if (layout)
        copy->SetLayout(layout);
    // Overrides the function copied from the source. With null, the class is looked up again when
    // the control is created.
    copy->createFunction = createFunction;
    return copy;
}

LONG LControlFactory::GetSkinCount() const
{
    return mDescriptor ? static_cast<LONG>(mDescriptor->GetSkins().GetCount()) : 0;
}

HRESULT LControlFactory::SetCurrentSkinIndex(LONG index)
{
    // Stored unchecked: an index outside the skin list is accepted here and later simply selects
    // no skin.
    mCurrentSkinIndex = index;
    return 0;
}

// Answers E_FAIL without a current skin, 1 when the skin's font sets nothing, and 0 when it sets
// at least one of family, size and style.
HRESULT LControlFactory::GetCurrentSkinFont(WideString& family, float& size, LONG& style) const
{
    const LAppSkin* skin = CurrentSkin();
    if (skin == nullptr)
        return E_FAIL;
    // Without a font none of the outputs is written, so the caller's values stand.
    if (!skin->font)
        return 1;
    const LFontDescriptor& font = *skin->font;
    HRESULT result = 1;
    if (!font.family.IsEmpty())
    {
        family = font.family;
        result = 0;
    }
    // Unlike family and style, the size is written whenever there is a font. A size of 12 gives 12
    // and result 0; a size of 0 or 0.5 gives 9 and does not count as set.
    size = font.size >= 1 ? font.size : DefaultSkinFontSize;
    if (font.size >= 1)
        result = 0;
    // A style of -1 stands for not set and leaves the caller's value as it is.
    if (font.style != -1)
    {
        style = font.style;
        result = 0;
    }
    return result;
}

// Null without a current skin, and also when the skin was built without a table.
RCPtr<LStringTable> LControlFactory::GetCurrentStringTable() const
{
    const LAppSkin* skin = CurrentSkin();
    return skin != nullptr ? skin->stringTable : nullptr;
}

RCPtr<LStringTable> LControlFactory::InitBuiltinStrings()
{
    return GetBuiltinStringTable();
}

HRESULT LControlFactory::ReskinRootControl(const RCPtr<LControl>& control)
{
    if (!control)
        return E_FAIL;
    // The control's name is looked up in the current skin, so the index has to be switched before
    // the control is reskinned.
    const RCPtr<LControlDescriptor> descriptor = FindControlDescriptor(control->GetName(), nullptr);
    if (!descriptor)
        return E_FAIL;
    return control->ApplyDescriptor(descriptor);
}

HRESULT LControlFactory::SetApplicationDescriptor(const RCPtr<LApplicationDescriptor>& descriptor)
{
    // As when loading, images that failed under the old model get another chance. The skin index
    // and the storage kind stay as they were, so an index beyond the new model's skins selects
    // none.
    ForgetFailedBitmapNames();
    mDescriptor = descriptor;
    return 0;
}

std::vector<WideString> LControlFactory::GetControlClassNames() const
{
    std::vector<WideString> names;
    names.reserve(mClasses.size());
    for (const auto& entry : mClasses)
        names.push_back(entry.first);
    return names;
}

HRESULT LControlFactory::SaveApplicationDescriptor(const RCPtr<LApplicationDescriptor>& descriptor)
{
    // Saving needs a configured source root; a model loaded from the source argument alone cannot
    // be written back. The descriptor saved is the argument, which need not be the current one.
    if (mSkinSourceRoot.IsEmpty())
        return E_FAIL;
    return mJson->Save(descriptor, DescriptorFileName);
}

std::vector<WideString> LControlFactory::GetImageFileNames()
{
    // Asks the backend that supplied the current model, since each knows its own image files.
    switch (mStorageKind)
    {
    case StorageJson:
        return mJson->GetImageFileNames();
    case StorageXml:
        return mXml->GetImageFileNames();
    default:
        return {};
    }
}

WideString LControlFactory::ResolveImagePath(const WideString& fileName)
{
    // The same choice of backend as for the file names; with nothing loaded the path is empty.
    switch (mStorageKind)
    {
    case StorageJson:
        return mJson->ResolveImagePath(fileName);
    case StorageXml:
        return mXml->ResolveImagePath(fileName);
    default:
        return WideString();
    }
}

// Goes to the JSON backend whatever the storage kind is, so it is asked even when the model came
// from XML. The same holds for the non-client lists and looks below.
ConstRCPtr<LVisualPartDescriptor> LControlFactory::LoadPart(const WideString& name)
{
    return mJson->LoadPart(name);
}

std::vector<WideString> LControlFactory::GetPartNames()
{
    return mJson->GetPartNames();
}

ConstRCPtr<LNonClientList> LControlFactory::LoadNonClientList(const WideString& name)
{
    return mJson->LoadNonClientList(name);
}

std::vector<WideString> LControlFactory::GetNonClientListNames()
{
    return mJson->GetNonClientListNames();
}

ConstRCPtr<LLookDescriptorBase> LControlFactory::LoadLook(const WideString& name)
{
    return mJson->LoadLook(name);
}

std::vector<WideString> LControlFactory::GetLookNames()
{
    return mJson->GetLookNames();
}
} // namespace QV
