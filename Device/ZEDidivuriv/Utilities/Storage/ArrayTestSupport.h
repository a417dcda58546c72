// Objects for the array, queue and pair tests: a counted item that can report its destruction.
#pragma once

#include "Device/ZEDidivuriv/ObjectBase/RefCountedObject.h"
#include "Device/ZEDidivuriv/Utilities/Storage/String.h"

#include <vector>

namespace QV::Testing
{
// Declared inside QV so that error texts name it as they name the framework's own classes.
class LItem : public virtual LRefCountedObject
{
public:
    explicit LItem(int value, std::vector<int>* destroyed = nullptr) : mValue(value), mDestroyed(destroyed) {}
    LItem(const LItem& other) : LRefCountedObject(other), mValue(other.mValue), mDestroyed(other.mDestroyed)
    {
    }

    // Copies for the unshare rule.
    RCPtr<LRefCountedObject> CreateCopy() const override
    {
        return RCPtr<LRefCountedObject>(new LItem(*this));
    }
    WideString ToString() const override
    {
        return WideString(u"item ") + WideString(static_cast<WCHAR>(u'0' + mValue % 10));
    }

    int Value() const { return mValue; }

protected:
    ~LItem() override
    {
        if (mDestroyed != nullptr)
            mDestroyed->push_back(mValue);
    }

private:
    int mValue;
    std::vector<int>* mDestroyed;
};

using ItemRCPtr = RCPtr<LItem>;
using ConstItemRCPtr = ConstRCPtr<LItem>;
} // namespace QV::Testing
