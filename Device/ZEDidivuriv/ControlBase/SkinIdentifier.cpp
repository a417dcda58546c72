/*
 * Keeps one shared object for each identifier text, so that equal identifiers can be compared by
 * address. Both Get methods build a candidate and pass it to Intern, which answers the registered
 * object of the same text or registers the candidate. A control identifier is built on the skin
 * identifier it belongs to, which comes from its own registry in the same way.
 */
#include "Device/ZEDidivuriv/ControlBase/SkinIdentifier.h"

#include "Device/ZEDidivuriv/ControlBase/SkinValues.h"
#include "Device/ZEDidivuriv/Utilities/Storage/ClassInstanceRegistry.h"

namespace QV
{
namespace
{
SkinIdentifierRegistry& SkinRegistry()
{
    static SkinIdentifierRegistry registry;
    return registry;
}

ControlIdentifierRegistry& ControlRegistry()
{
    static ControlIdentifierRegistry registry;
    return registry;
}

// The registered identifier with the candidate's text, else the candidate, now registered.
template <class Identifier, class Registry>
ConstRCPtr<Identifier> Intern(Registry& registry, const RCPtr<Identifier>& candidate)
{
    const WideString& text = candidate->GetText();
    // The registry is kept sorted by text, so an equal entry can only be next to this position,
    // and inserting here preserves the order.
    const ULONG position =
        InsertionPosition(registry, [&](const Identifier& entry) { return entry.GetText() < text; });
    if (const Identifier* existing =
            NeighbourAt(registry, position, [&](const Identifier& entry) { return entry.GetText() == text; }))
        return ConstRCPtr<Identifier>(existing);
    Register(registry, position, ConstRCPtr<Identifier>(candidate));
    return candidate;
}
} // namespace

// Only the text gets the substitute for an empty class: skin "Dark" gives "-App-:Dark", while the
// class name itself stays empty.
LSkinIdentifier::LSkinIdentifier(const WideString& className, const WideString& skinName)
    : mClassName(className), mSkinName(skinName),
      mText((className.IsEmpty() ? WideString(u"-App-") : className) + WideString(u":") + skinName)
{
}

ConstRCPtr<LSkinIdentifier> LSkinIdentifier::Get(const WideString& className, const WideString& skinName)
{
    return Intern(SkinRegistry(), RCPtr<LSkinIdentifier>(new LSkinIdentifier(className, skinName)));
}

HRESULT LSkinIdentifier::ReleaseInternalReferences()
{
    return ReleaseRegisteredInstance(SkinRegistry(), *this);
}

const SkinIdentifierRegistry& LSkinIdentifier::GetRegistry()
{
    return SkinRegistry();
}

// Extends the skin's text: class "Button", skin "Dark" and control "ok" give "Button:Dark:ok".
LControlIdentifier::LControlIdentifier(const ConstRCPtr<LSkinIdentifier>& skinIdentifier,
                                       const WideString& controlName)
    : mControlName(controlName), mSkinIdentifier(skinIdentifier),
      mText(skinIdentifier->GetText() + WideString(u":") + controlName)
{
}

ConstRCPtr<LControlIdentifier> LControlIdentifier::Get(const WideString& className, const WideString& skinName,
                                                       const WideString& controlName)
{
    // Answered before the skin identifier is looked up, so an empty control name registers
    // nothing.
    if (controlName.IsEmpty())
        return nullptr;
    return Intern(ControlRegistry(), RCPtr<LControlIdentifier>(new LControlIdentifier(
                                         LSkinIdentifier::Get(className, skinName), controlName)));
}

HRESULT LControlIdentifier::ReleaseInternalReferences()
{
    return ReleaseRegisteredInstance(ControlRegistry(), *this);
}

const ControlIdentifierRegistry& LControlIdentifier::GetRegistry()
{
    return ControlRegistry();
}
} // namespace QV
