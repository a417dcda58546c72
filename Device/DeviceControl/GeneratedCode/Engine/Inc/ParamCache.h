// The current values of the model's parameters, by index within the model and, below that, by
// a path of descriptors through sorted lists of [value, index, descriptor] entries.
#pragma once

#include "Device/ZEDidivuriv/ObjectBase/Locks.h"
#include "Device/ZEDidivuriv/ObjectBase/RefCountedObject.h"
#include "Device/ZEDidivuriv/Utilities/Storage/ParamContainers.h"
#include "Device/ZEDidivuriv/Utilities/Storage/Variant.h"

#include <memory>
#include <vector>

namespace QV
{
class LParamCache : public virtual LRefCountedObject
{
public:
    explicit LParamCache(LONG count);
    ~LParamCache() override;

    // 0 stored, 1 nothing changed (same value, or no entry to remove), -1 invalid key or path.
    // An empty value through a path removes that entry.
    virtual LONG SetValue(const ParamDescriptorEx& key, const VariantFast& value, bool notify);
    // 0 found, 1 no entry for the path, -1 invalid key or path or a slot that is no list; out
    // is cleared first in every case.
    virtual LONG GetValue(const ParamDescriptorEx& key, VariantFast& out);
    virtual LONG GetValueInto(const ParamDescriptorEx& key, IVariant& out);
    // Told by the root module once it has seeded the defaults; the cache needs nothing then.
    virtual void SetSeeded(bool seeded);
    // Called under the lock after a change stored with notify; E_NOTIMPL here.
    virtual LONG OnValueChanged(ULONG index, const IVariant& value);

    LONG GetCount() const { return mCount; }

private:
    using Path = std::vector<VariantFast>;

    // False for an invalid path: no steps, or a step that is empty or held by reference.
    static bool BuildPath(const VariantFast& descriptor, Path& path);
    bool IsValidList(const VariantFast& value, ULONG index) const;

    const LONG mCount;
    std::unique_ptr<VariantFast[]> mValues; // guarded by mLock
    FastMutex mLock;
};

using LParamCacheRCPtr = RCPtr<LParamCache>;
} // namespace QV
