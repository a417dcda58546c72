// Read-only access to one registry key, named by root, path and view. The key is opened for
// each operation and closed after it, so an object holds no registry handle in between.
#pragma once

#include "Device/ZEDidivuriv/ObjectBase/Locks.h"
#include "Device/ZEDidivuriv/ObjectBase/RefCountedObject.h"
#include "Device/ZEDidivuriv/Utilities/Storage/StringArray.h"
#include "Device/ZEDidivuriv/Utilities/Storage/Variant.h"
#include "Platform/Win32/Registry.h"

namespace QV
{
class LRegistryKey : public virtual LRefCountedObject
{
public:
    // Root ids: 0 classes root, 1 current user, 2 local machine, 3 users; any other opens nothing.
    LRegistryKey(LONG root, const WideString& path, bool view64);
    ~LRegistryKey() override;

    // REG_SZ as UTF-8 text, REG_DWORD as an unsigned 32-bit value, other types read as a value
    // record. E_FAIL when the key or value is missing; once the value is found, 0 whatever its
    // data's reading or decoding gives.
    HRESULT GetValue(const WideString& name, VariantEx& value);
    // The direct sub-keys in the registry's order.
    HRESULT GetSubKeyNames(StringArray& names);
    // The sub-key spelled exactly so (case-sensitive), or null.
    RCPtr<LRegistryKey> OpenSubKey(const WideString& name);

    static HKEY GetRootHandle(LONG root);
    // For tests: whether the key is open now (it never is between operations).
    bool IsOpen();

private:
    // Opens the key on entry unless an outer scope did; closes what it opened on exit.
    class ScopedOpen
    {
    public:
        explicit ScopedOpen(LRegistryKey& key);
        ~ScopedOpen();
        ScopedOpen(const ScopedOpen&) = delete;
        ScopedOpen& operator=(const ScopedOpen&) = delete;
        bool IsOpen() const;

    private:
        LRegistryKey& mKey;
        bool mWasOpen;
    };

    static HKEY Closed();

    Mutex mLock;     // serialises the operations; ScopedOpen holds it
    HKEY mHandle;    // Closed() outside an operation; guarded by mLock
    const LONG mRoot;
    const WideString mPath;
    const bool mView64;
};

using LRegistryKeyRCPtr = RCPtr<LRegistryKey>;
} // namespace QV
