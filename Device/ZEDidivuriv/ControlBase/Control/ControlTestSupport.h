// Tools for tests of controls: descriptors built in code, a control factory behind a test
// application shell, a control class that logs its creation steps and counts its instances, and
// a spy that records the notifications it hears.
#pragma once

#include "Device/ZEDidivuriv/Application/ApplicationShellTestSupport.h"
#include "Device/ZEDidivuriv/ControlBase/ApplicationDescriptor.h"
#include "Device/ZEDidivuriv/ControlBase/Control/ControlClass.h"
#include "Device/ZEDidivuriv/ControlBase/ControlFactory.h"

#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace QV::Testing
{
// The skin every built descriptor belongs to.
inline constexpr const WCHAR* TestSkinName = u"TestSkin";
// The class the probe is registered under.
inline constexpr const WCHAR* ProbeClassName = u"Test.Probe";

// One control of a descriptor tree, with its layout, create parameters, English strings, font
// and children.
struct ControlSpec
{
    std::u16string name;
    std::u16string className = ProbeClassName;
    LONG lOrder = 0;
    LONG tabStop = 0;
    LONG zOrder = 0;
    bool clip = true;
    std::vector<std::pair<std::u16string, std::u16string>> params;
    std::vector<std::pair<std::u16string, std::u16string>> strings;
    // Null for the default font request.
    RCPtr<LFontDescriptor> font;
    bool inheritsFromParent = true;
    std::vector<ControlSpec> children;
};

inline RCPtr<LFontDescriptor> FontRequest(const WCHAR* family, float size, LONG style, bool relative = false)
{
    RCPtr<LFontDescriptor> font = LFontDescriptor::CreateDefault();
    font->family = family;
    font->size = size;
    font->style = style;
    font->sizeIsRelative = relative;
    return font;
}

// A layout placing the control at (x, y), width by height, in its parent's client area.
inline RCPtr<LLayoutDescriptor> ClientLayout(double x, double y, double width, double height)
{
    RCPtr<LLayoutDescriptor> layout(new LLayoutDescriptor());
    layout->xPosition = LayoutReference{0, PositionClient, WideString(), 0, x};
    layout->yPosition = LayoutReference{0, PositionClient, WideString(), 0, y};
    layout->xSize = LayoutReference{0, SizeSelf, WideString(), 0, width};
    layout->ySize = LayoutReference{0, SizeSelf, WideString(), 0, height};
    return layout;
}

inline RCPtr<LControlDescriptor> BuildDescriptor(const ControlSpec& spec)
{
    const WideString className(spec.className.c_str());
    const WideString name(spec.name.c_str());
    RCPtr<LControlDescriptor> descriptor =
        LControlDescriptor::Create(className, name, className, TestSkinName);
    descriptor->AttachSkinDescriptor(
        LSkinDescriptor::Create(TestSkinName, className, className, TestSkinName, name));
    RCPtr<LLayoutDescriptor> layout(new LLayoutDescriptor());
    layout->lOrder = spec.lOrder;
    layout->tabStop = spec.tabStop;
    layout->zOrder = spec.zOrder;
    layout->clip = spec.clip;
    descriptor->SetLayout(layout);
    if (!spec.params.empty())
    {
        CreateParamMap params;
        for (const auto& [key, value] : spec.params)
            params[WideString(key.c_str())] =
                CreateParamEntry{WideString(value.c_str()), WideString(u"String")};
        descriptor->createParams = LCreateParamTable::Create(params);
    }
    if (!spec.strings.empty())
    {
        StringTableEntries entries;
        for (const auto& [key, text] : spec.strings)
            entries[WideString(key.c_str())].texts[LanguageEnglish] = WideString(text.c_str());
        descriptor->stringTable = LStringTable::BuildFromEntries(entries);
        descriptor->stringTable->currentLanguage = LanguageEnglish;
    }
    if (spec.font)
        descriptor->font = spec.font;
    descriptor->inheritsFromParent = spec.inheritsFromParent;
    std::vector<RCPtr<LControlDescriptor>> children;
    for (const ControlSpec& child : spec.children)
        children.push_back(BuildDescriptor(child));
    descriptor->GetSkinDescriptor()->SetChildren(children);
    return descriptor;
}

// Storage that holds no skin: a factory made over it creates controls from descriptors built in
// code.
class EmptyJsonSkinStorage : public IJsonSkinStorage
{
public:
    void SetFolder(const WideString&) override {}
    HRESULT Load(RCPtr<LApplicationDescriptor>&, const WideString&) override { return E_FAIL; }
    HRESULT Save(const RCPtr<LApplicationDescriptor>&, const WideString&) override { return E_FAIL; }
    std::vector<WideString> GetImageFileNames() override { return {}; }
    WideString ResolveImagePath(const WideString&) override { return WideString(); }
    ConstRCPtr<LVisualPartDescriptor> LoadPart(const WideString&) override { return nullptr; }
    std::vector<WideString> GetPartNames() override { return {}; }
    ConstRCPtr<LNonClientList> LoadNonClientList(const WideString&) override { return nullptr; }
    std::vector<WideString> GetNonClientListNames() override { return {}; }
    ConstRCPtr<LLookDescriptorBase> LoadLook(const WideString&) override { return nullptr; }
    std::vector<WideString> GetLookNames() override { return {}; }
};

class EmptyXmlSkinStorage : public IXmlSkinStorage
{
public:
    void SetSource(const WideString&) override {}
    HRESULT LoadStringTables(const WideString&, const WideString&) override { return E_FAIL; }
    const XmlStringTableMap& GetStringTables() const override { return mTables; }
    HRESULT LoadSkins(const WideString&) override { return E_FAIL; }
    std::vector<RCPtr<LControlDescriptor>> GetSkinRoots() const override { return {}; }
    const WideString& GetInitialApplicationName() const override { return mName; }
    void ApplyApplicationStrings(const RCPtr<LControlDescriptor>&, LONG, const XmlStringTableMap&) override {}
    std::vector<WideString> GetImageFileNames() override { return {}; }
    WideString ResolveImagePath(const WideString&) override { return WideString(); }

private:
    XmlStringTableMap mTables;
    WideString mName;
};

// A control that writes its creation steps into a log and counts the probes alive.
class LProbeControl : public LControl
{
public:
    LProbeControl(const ControlRCPtr& parent, const WideString& name) : LControl(parent, name)
    {
        ++LiveCount();
        Log("construct", parent ? "under parent" : "top");
    }

    static int& LiveCount()
    {
        static int count = 0;
        return count;
    }
    // The log every probe writes to; none when null.
    static std::vector<std::string>*& CurrentLog()
    {
        static std::vector<std::string>* log = nullptr;
        return log;
    }

    HRESULT ApplyDescriptor(const RCPtr<LControlDescriptor>& descriptor) override
    {
        Log("ApplyDescriptor", GetStringTable() ? "with table" : "without table");
        return LControl::ApplyDescriptor(descriptor);
    }
    HRESULT CreateChildren(const RCPtr<LControlDescriptor>& descriptor) override
    {
        Log("CreateChildren");
        return LControl::CreateChildren(descriptor);
    }
    HRESULT Initialize() override
    {
        Log("Initialize");
        return LControl::Initialize();
    }
    HRESULT PostInitialize() override
    {
        Log("PostInitialize", IsInitialized() ? "initialized" : "not initialized");
        return LControl::PostInitialize();
    }
    HRESULT InvalidateRect(const ControlArea& area, bool clip) override
    {
        invalidated.push_back(area);
        return S_OK;
    }

    void Resize(double width, double height) { SetBounds({GetRect().x, GetRect().y}, {width, height}); }

    std::vector<ControlArea> invalidated;

protected:
    ~LProbeControl() override { --LiveCount(); }

private:
    void Log(const char* step, const char* detail = nullptr)
    {
        if (std::vector<std::string>* log = CurrentLog())
            log->push_back(GetName().ToNarrow().GetBuffer() + std::string(" ") + step +
                           (detail != nullptr ? std::string(" ") + detail : std::string()));
    }
};

// A control factory behind a test application shell, with the probe registered. The probes of
// its lifetime log into mLog.
class ControlFactoryFixture
{
public:
    ControlFactoryFixture()
        : mFactory(LControlFactory::Create(u"Test", std::make_unique<EmptyXmlSkinStorage>(),
                                           std::make_unique<EmptyJsonSkinStorage>(), WideString()))
    {
        mShell.mControlFactory = mFactory.Get();
        mFactory->RegisterControlClass(ProbeClassName, &LControl::Create<LProbeControl>);
        LProbeControl::CurrentLog() = &mLog;
    }
    ~ControlFactoryFixture() { LProbeControl::CurrentLog() = nullptr; }
    ControlFactoryFixture(const ControlFactoryFixture&) = delete;
    ControlFactoryFixture& operator=(const ControlFactoryFixture&) = delete;

    ControlRCPtr Create(const ControlSpec& spec, const ControlRCPtr& parent = nullptr)
    {
        return mFactory->CreateControl(BuildDescriptor(spec), parent);
    }

    // The current skin holds these top-level controls, which the factory finds by name.
    void SetSkinControls(const std::vector<ControlSpec>& specs)
    {
        std::vector<RCPtr<LControlDescriptor>> descriptors;
        for (const ControlSpec& spec : specs)
            descriptors.push_back(BuildDescriptor(spec));
        mFactory->SetApplicationDescriptor(LApplicationDescriptor::Create(
            u"Test", {LAppSkin::Create(AppSkinName(TestSkinName, {}), nullptr, nullptr, descriptors)}));
        mFactory->SetCurrentSkinIndex(0);
    }

    // What the factory makes a class of that name with; null for a name it does not know.
    ControlCreateFunction Registered(const WideString& name)
    {
        ControlCreateFunction create = nullptr;
        try
        {
            mFactory->GetControlCreateFunction(name, create);
        }
        catch (const std::exception&)
        {
            return nullptr;
        }
        return create;
    }

    ApplicationShellDouble mShell;
    RCPtr<LControlFactory> mFactory;
    std::vector<std::string> mLog;
};

// Records every notification it hears as "sender id parameter", the sender a control's name or
// "-" for any other distributor, the parameter its text or "-" for none.
class NotificationSpy : public LNotificationClient
{
public:
    HRESULT Watch(const NotificationDistributorRCPtr& distributor, const WCHAR* name, ULONG flags = 0)
    {
        return RegisterWithDistributor(distributor, name, flags) != nullptr ? S_OK : E_FAIL;
    }

    void ReceiveNotification(const NotificationDistributorRCPtr& distributor,
                             const ConstNotificationRCPtr& notification) override
    {
        const auto* control = dynamic_cast<const LControl*>(distributor.Get());
        std::string entry = control != nullptr ? control->GetName().ToNarrow().GetBuffer() : "-";
        entry += " " + std::string(GetIDText(notification->GetID()).ToNarrow().GetBuffer()) + " ";
        const RCPtr<LRefCountedObject>& parameter = notification->GetParameter();
        entry += parameter ? std::string(parameter->ToString().ToNarrow().GetBuffer()) : std::string("-");
        heard.push_back(entry);
    }

    std::vector<std::string> heard;
};
} // namespace QV::Testing
