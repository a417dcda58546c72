// The identities of skinned controls: a (class, skin) pair and a (class, skin, control) triple,
// each interned once in a process-wide registry sorted by its text, so that identities compare
// by pointer. An identifier leaves its registry when nothing else holds it. Identifiers are
// immutable. User-interface thread only.
#pragma once

#include "Device/ZEDidivuriv/ObjectBase/RefCountedObject.h"
#include "Device/ZEDidivuriv/Utilities/Storage/InstanceRegistry.h"
#include "Device/ZEDidivuriv/Utilities/Storage/RCPtrArray.h"
#include "Device/ZEDidivuriv/Utilities/Storage/String.h"

namespace QV
{
class LSkinIdentifier;
class LControlIdentifier;
using SkinIdentifierRegistry = InstanceRegistry<LSkinIdentifier>;
using ControlIdentifierRegistry = InstanceRegistry<LControlIdentifier>;

class LSkinIdentifier : public virtual LRefCountedObject
{
public:
    // Never null; an empty class name is an application skin's.
    static ConstRCPtr<LSkinIdentifier> Get(const WideString& className, const WideString& skinName);

    // "class:skin", or "-App-:skin" for an empty class name.
    WideString ToString() const override { return mText; }
    const WideString& GetText() const { return mText; }
    const WideString& GetClassName() const { return mClassName; }
    const WideString& GetSkinName() const { return mSkinName; }
    HRESULT ReleaseInternalReferences() override;

    static const SkinIdentifierRegistry& GetRegistry();

protected:
    ~LSkinIdentifier() override = default;

private:
    LSkinIdentifier(const WideString& className, const WideString& skinName);

    WideString mClassName;
    WideString mSkinName;
    WideString mText;
};

class LControlIdentifier : public virtual LRefCountedObject
{
public:
    // Null for an empty control name, and then nothing is interned.
    static ConstRCPtr<LControlIdentifier> Get(const WideString& className, const WideString& skinName,
                                              const WideString& controlName);

    // The skin identifier's text, ":" and the control name.
    WideString ToString() const override { return mText; }
    const WideString& GetText() const { return mText; }
    const ConstRCPtr<LSkinIdentifier>& GetSkinIdentifier() const { return mSkinIdentifier; }
    const WideString& GetClassName() const { return mSkinIdentifier->GetClassName(); }
    const WideString& GetSkinName() const { return mSkinIdentifier->GetSkinName(); }
    const WideString& GetControlName() const { return mControlName; }
    HRESULT ReleaseInternalReferences() override;

    static const ControlIdentifierRegistry& GetRegistry();

protected:
    ~LControlIdentifier() override = default;

private:
    LControlIdentifier(const ConstRCPtr<LSkinIdentifier>& skinIdentifier, const WideString& controlName);

    WideString mControlName;
    ConstRCPtr<LSkinIdentifier> mSkinIdentifier;
    WideString mText;
};

// Orders identifiers by their text; the key order of string-table maps.
struct CompareByIdentityText
{
    bool operator()(const ConstRCPtr<LControlIdentifier>& a, const ConstRCPtr<LControlIdentifier>& b) const
    {
        return a->GetText() < b->GetText();
    }
};
} // namespace QV
