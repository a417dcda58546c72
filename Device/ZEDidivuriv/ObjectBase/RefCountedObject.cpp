#include "Device/ZEDidivuriv/ObjectBase/RefCountedObject.h"

#include "Device/ZEDidivuriv/Utilities/Storage/String.h"

#if __has_include(<cxxabi.h>)
#include <cxxabi.h>
#endif

#include <cstdlib>
#include <memory>

namespace QV
{
std::string TypeName(const std::type_info& type)
{
#if __has_include(<cxxabi.h>)
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> readable(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), &std::free);
    if (status == 0 && readable)
        return readable.get();
#endif
    return type.name();
}

WideString LRefCountedObject::ToString() const
{
    const std::string name = TypeName(typeid(*this));
    return WideString("LRefCountedObject::ToString() not overridden. Returning TypeName: ") +
           WideString(name.c_str());
}

bool LRefCountedObject::IsSameObject(const LRefCountedObject* other) const
{
    return other == this;
}

int LRefCountedObject::AddRef() const
{
    return mRefCount.fetch_add(1) + 1;
}

int LRefCountedObject::Release() const
{
    LONG count = mRefCount.load();
    for (;;)
    {
        // Deciding whether this is the last outside reference and dropping it must be one step:
        // two holders releasing at once would otherwise both just decrement and leave the object
        // held only by its own members.
        const LONG internal = mInternalRefCount.load();
        if (internal > 0 && count - internal == 1)
        {
            LONG idle = 0;
            if (mInFinalRelease.compare_exchange_strong(idle, 1))
            {
                if (mRefCount.load() - mInternalRefCount.load() == 1)
                    return FinalRelease();
                // A reference arrived meanwhile; let whoever holds the last one run the final release.
                mInFinalRelease.store(0);
                count = mRefCount.load();
                continue;
            }
            // A final release is running (a member dropping its back-reference, or another thread).
        }
        if (mRefCount.compare_exchange_weak(count, count - 1))
        {
            if (count - 1 == 0)
                delete this;
            return count - 1;
        }
    }
}

int LRefCountedObject::FinalRelease() const
{
    if (mInternalRefCount.load() > 0)
        const_cast<LRefCountedObject*>(this)->ReleaseInternalReferences();
    // A member kept its reference or a new one appeared: a later release must be able to try again.
    if (mRefCount.load() != 1)
        mInFinalRelease.store(0);
    const LONG count = mRefCount.fetch_sub(1) - 1;
    if (count == 0)
        delete this;
    return count;
}

HRESULT LRefCountedObject::ReleaseInternalReferences()
{
    return mInternalRefCount.load() == 0 && mRefCount.load() == 1 ? S_OK : E_FAIL;
}

void LRefCountedObject::OnFinalRelease() {}

LRefCountedObject::~LRefCountedObject() = default;

void LRefCountedObject::SetUnshareable(bool unshareable)
{
    if (unshareable && mRefCount.load() > 1)
        ThrowRuntimeError(ErrorText(ErrorKind::RuntimeError).c_str());
    mShareable.store(!unshareable, std::memory_order_relaxed);
}
} // namespace QV
